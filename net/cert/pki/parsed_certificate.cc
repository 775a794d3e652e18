/*
 * Builds an immutable certificate object from DER in one pass: outer structure, TBS fields,
 * normalized names, then the extensions it knows. Each stage reads what the one before it stored,
 * and a failure in a checked stage makes Create return null, so callers never see a partly filled
 * object. Parsed fields refer to bytes in the buffer the object owns, which ties their lifetime to
 * it. Reasons for failure are collected in the caller's CertErrors.
 */
#include "net/cert/pki/parsed_certificate.h"

#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parser.h"
#include "net/cert/pki/verify_name_match.h"

namespace net::pki {

namespace {

// Normalization works on the content of the name, so the outer SEQUENCE is removed first. Data
// after that SEQUENCE is refused.
bool NormalizeNameTlv(der::Input name_tlv, std::string* out,
                      CertErrors* errors) {
  der::Parser parser(name_tlv);
  der::Input value;
  if (!parser.ReadTag(der::kSequence, &value) || parser.HasMore()) {
    errors->AddError(cert_errors::kFailedParsingName);
    return false;
  }
  return NormalizeName(value, out, errors);
}

// Empty means a SEQUENCE without content. A name that cannot be read gives false, though Create
// has already refused such a subject by the time this is called.
bool IsEmptyName(der::Input name_tlv) {
  der::Parser parser(name_tlv);
  der::Input value;
  return parser.ReadTag(der::kSequence, &value) && value.empty();
}

}  // namespace

std::shared_ptr<const ParsedCertificate> ParsedCertificate::Create(
    bssl::UniquePtr<CRYPTO_BUFFER> buffer,
    const ParseCertificateOptions& options, CertErrors* errors) {
  std::shared_ptr<ParsedCertificate> result(new ParsedCertificate());
  // The view is taken before the buffer is moved, because `buffer` is null afterwards. Moving the
  // owner does not move the bytes, so the view stays valid. The buffer must not be null.
  result->cert_ = der::Input(CRYPTO_BUFFER_data(buffer.get()),
                             CRYPTO_BUFFER_len(buffer.get()));
  result->buffer_ = std::move(buffer);
  // Order matters: ParseCertificate fills tbs_certificate_tlv_, which ParseTbsCertificate then
  // reads. The short circuit skips the second when the first fails.
  if (!ParseCertificate(result->cert_, &result->tbs_certificate_tlv_,
                        &result->signature_algorithm_tlv_,
                        &result->signature_value_, errors) ||
      !ParseTbsCertificate(result->tbs_certificate_tlv_, options,
                           &result->tbs_, errors)) {
    return nullptr;
  }
  // The result is stored without a check, so this step does not make Create fail.
  result->signature_algorithm_ =
      ParseSignatureAlgorithm(result->signature_algorithm_tlv_);
  // A malformed name leaves two errors, one from the helper for the cause and one here telling
  // which of the two names it was.
  if (!NormalizeNameTlv(result->tbs_.subject_tlv, &result->normalized_subject_,
                        errors)) {
    errors->AddError(cert_errors::kFailedNormalizingSubject);
    return nullptr;
  }
  if (!NormalizeNameTlv(result->tbs_.issuer_tlv, &result->normalized_issuer_,
                        errors)) {
    errors->AddError(cert_errors::kFailedNormalizingIssuer);
    return nullptr;
  }
  // Has to run after the TBS fields are filled, since it reads the extensions and the subject from
  // them.
  if (!result->ParseExtensionsOfInterest(errors)) return nullptr;
  return result;
}

std::shared_ptr<const ParsedCertificate> ParsedCertificate::CreateFromBytes(
    der::Input der, const ParseCertificateOptions& options,
    CertErrors* errors) {
  // Copies the bytes, so the caller may release its own after this returns. The null argument
  // means no buffer pool is used.
  bssl::UniquePtr<CRYPTO_BUFFER> buffer(
      CRYPTO_BUFFER_new(der.data(), der.size(), nullptr));
  if (!buffer) {
    errors->AddError(cert_errors::kFailedParsingCertificate);
    return nullptr;
  }
  return Create(std::move(buffer), options, errors);
}

// The pointer refers into extensions_ and is valid only as long as the certificate. Null means the
// extension is absent.
const ParsedExtension* ParsedCertificate::GetExtension(der::Input oid) const {
  const auto it = extensions_.find(oid);
  return it == extensions_.end() ? nullptr : &it->second;
}

// Looks up known extensions one by one and stops at the first that fails. Optional members are
// given a value just before parsing, so on success a set member means the extension was present. A
// failure can leave one half filled, which is harmless because Create then drops the object.
bool ParsedCertificate::ParseExtensionsOfInterest(CertErrors* errors) {
  // Extensions are optional; without them the members keep their defaults and the certificate is
  // still accepted.
  if (!tbs_.extensions_tlv) return true;
  // Must come first: GetExtension searches the map filled here.
  if (!ParseExtensions(*tbs_.extensions_tlv, &extensions_)) {
    errors->AddError(cert_errors::kFailedParsingExtensions);
    return false;
  }
  if (const ParsedExtension* e = GetExtension(der::Input(kBasicConstraintsOid))) {
    basic_constraints_.emplace();
    if (!ParseBasicConstraints(e->value, &*basic_constraints_)) {
      errors->AddError(cert_errors::kFailedParsingBasicConstraints);
      return false;
    }
  }
  if (const ParsedExtension* e = GetExtension(der::Input(kKeyUsageOid))) {
    key_usage_.emplace();
    if (!ParseKeyUsage(e->value, &*key_usage_)) {
      errors->AddError(cert_errors::kFailedParsingKeyUsage);
      return false;
    }
  }
  if (const ParsedExtension* e = GetExtension(der::Input(kExtKeyUsageOid))) {
    extended_key_usage_.emplace();
    if (!ParseEKUExtension(e->value, &*extended_key_usage_)) {
      errors->AddError(cert_errors::kFailedParsingEku);
      return false;
    }
  }
  if (const ParsedExtension* e = GetExtension(der::Input(kSubjectAltNameOid))) {
    // The error list goes to the parser too, so its own details may precede the general error
    // added below.
    subject_alt_names_ = GeneralNames::Create(e->value, errors);
    if (!subject_alt_names_) {
      errors->AddError(cert_errors::kFailedParsingSubjectAltName);
      return false;
    }
    // RFC 5280 4.1.2.6: with an empty subject the names live only here.
    if (IsEmptyName(tbs_.subject_tlv) && !e->critical) {
      errors->AddError(cert_errors::kSubjectAltNameNotCritical);
      return false;
    }
  }
  if (const ParsedExtension* e = GetExtension(der::Input(kNameConstraintsOid))) {
    // Criticality is passed along with the value. No error is added here on failure; reporting is
    // left to Create, which receives the list.
    name_constraints_ = NameConstraints::Create(e->value, e->critical, errors);
    if (!name_constraints_) return false;
  }
  if (const ParsedExtension* e =
          GetExtension(der::Input(kCertificatePoliciesOid))) {
    policy_oids_.emplace();
    // As with name constraints, the parser gets the error list and nothing is added here.
    if (!ParseCertificatePoliciesExtensionOids(e->value, &*policy_oids_,
                                               errors)) {
      return false;
    }
  }
  if (const ParsedExtension* e =
          GetExtension(der::Input(kPolicyConstraintsOid))) {
    policy_constraints_.emplace();
    if (!ParsePolicyConstraints(e->value, &*policy_constraints_)) {
      errors->AddError(cert_errors::kFailedParsingPolicyConstraints);
      return false;
    }
  }
  if (const ParsedExtension* e = GetExtension(der::Input(kPolicyMappingsOid))) {
    policy_mappings_.emplace();
    if (!ParsePolicyMappings(e->value, &*policy_mappings_)) {
      errors->AddError(cert_errors::kFailedParsingPolicyMappings);
      return false;
    }
  }
  if (const ParsedExtension* e =
          GetExtension(der::Input(kInhibitAnyPolicyOid))) {
    inhibit_any_policy_.emplace();
    if (!ParseInhibitAnyPolicy(e->value, &*inhibit_any_policy_)) {
      errors->AddError(cert_errors::kFailedParsingInhibitAnyPolicy);
      return false;
    }
  }
  if (const ParsedExtension* e =
          GetExtension(der::Input(kAuthorityInfoAccessOid))) {
    // Recorded apart from the URI lists, so an extension that yields no URIs can still be told
    // from an absent one.
    has_aia_ = true;
    if (!ParseAuthorityInfoAccessURIs(e->value, &ca_issuers_uris_,
                                      &ocsp_uris_)) {
      errors->AddError(cert_errors::kFailedParsingAia);
      return false;
    }
  }
  if (const ParsedExtension* e =
          GetExtension(der::Input(kCrlDistributionPointsOid))) {
    // No presence flag is set here, unlike for authority information access; the parser fills the
    // list directly.
    if (!ParseCrlDistributionPoints(e->value, &crl_distribution_points_)) {
      errors->AddError(cert_errors::kFailedParsingCrlDistributionPoints);
      return false;
    }
  }
  if (const ParsedExtension* e =
          GetExtension(der::Input(kSubjectKeyIdentifierOid))) {
    subject_key_identifier_.emplace();
    if (!ParseSubjectKeyIdentifier(e->value, &*subject_key_identifier_)) {
      errors->AddError(cert_errors::kFailedParsingSubjectKeyIdentifier);
      return false;
    }
  }
  if (const ParsedExtension* e =
          GetExtension(der::Input(kAuthorityKeyIdentifierOid))) {
    authority_key_identifier_.emplace();
    if (!ParseAuthorityKeyIdentifier(e->value, &*authority_key_identifier_)) {
      errors->AddError(cert_errors::kFailedParsingAuthorityKeyIdentifier);
      return false;
    }
  }
  // Extensions not looked up above, critical ones included, cause no failure here and stay
  // reachable through GetExtension.
  return true;
}

}  // namespace net::pki
