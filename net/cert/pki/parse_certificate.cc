/*
 * Takes DER certificates and their extensions apart into typed fields, without checking any
 * signature. The output of one stage is the input of the next: ParseCertificate cuts out the TBS
 * part, ParseTbsCertificate finds the extensions TLV in it, ParseExtensions splits that into
 * values by OID, and the remaining functions each decode one kind of value. Fields are read
 * strictly in order, and HasMore is checked at the end of a structure so that trailing data is
 * refused. Many results refer into the input, which must outlive them.
 */
#include "net/cert/pki/parse_certificate.h"

#include <algorithm>

#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parser.h"

namespace net::pki {

namespace {

using der::ContextSpecificConstructed;
using der::ContextSpecificPrimitive;

// Checks the content as well as the tag, so a malformed OID is refused where it is read and is
// never stored for later comparison.
bool ReadOid(der::Parser* parser, der::Input* oid) {
  return parser->ReadTag(der::kOid, oid) && der::IsValidOid(*oid);
}

// version [0] EXPLICIT Version DEFAULT v1. DER omits the default, so an
// explicit v1 is refused.
bool ParseVersion(der::Parser* tbs, CertificateVersion* out,
                  CertErrors* errors) {
  std::optional<der::Input> wrapped;
  if (!tbs->ReadOptionalTag(ContextSpecificConstructed(0), &wrapped)) {
    return false;
  }
  if (!wrapped) {
    *out = CertificateVersion::V1;
    // An absent version is the normal form of v1.
    return true;
  }
  der::Parser parser(*wrapped);
  uint64_t version;
  // The encoded number is one less than the version: 1 means v2 and 2 means v3, so anything above
  // 2 is unknown.
  if (!parser.ReadUint64(&version) || parser.HasMore() || version > 2) {
    errors->AddError(cert_errors::kFailedParsingVersion);
    return false;
  }
  if (version == 0) {
    errors->AddError(cert_errors::kVersionExplicitlyV1);
    return false;
  }
  *out = version == 1 ? CertificateVersion::V2 : CertificateVersion::V3;
  return true;
}

// `allow_invalid` waives the encoding, sign and length rules but not the first one: an empty
// serial is refused in either mode.
bool VerifySerialNumber(der::Input serial, bool allow_invalid,
                        CertErrors* errors) {
  bool negative;
  if (serial.empty()) {
    errors->AddError(cert_errors::kSerialNumberNotValidInteger);
    return false;
  }
  if (allow_invalid) return true;
  // This call also fills in `negative`, so it has to come before the sign test below.
  if (!der::IsValidInteger(serial, &negative)) {
    errors->AddError(cert_errors::kSerialNumberNotValidInteger);
    return false;
  }
  if (negative) {
    errors->AddError(cert_errors::kSerialNumberIsNegative);
    return false;
  }
  // RFC 5280 4.1.2.2 allows at most 20 octets.
  if (serial.size() > 20) {
    // The count is of content octets and includes a leading zero kept for the sign. A 20-octet
    // number with its top bit set therefore takes 21 and is refused.
    errors->AddError(cert_errors::kSerialNumberLengthOver20);
    return false;
  }
  return true;
}

// ReadTime takes either of the two time types used in certificates and gives a GeneralizedTime, so
// later comparisons deal with one type.
bool ParseValidity(der::Input validity_tlv, der::GeneralizedTime* not_before,
                   der::GeneralizedTime* not_after) {
  der::Parser outer(validity_tlv);
  der::Parser validity;
  return outer.ReadSequence(&validity) && !outer.HasMore() &&
         validity.ReadTime(not_before) && validity.ReadTime(not_after) &&
         !validity.HasMore();
}

// The tag is implicit and replaces that of the BIT STRING. The value read is thus the bare
// content, which is why it goes to ParseBitString and not through ReadBitString.
bool ReadOptionalUniqueId(der::Parser* tbs, unsigned number,
                          std::optional<der::BitString>* out) {
  std::optional<der::Input> value;
  if (!tbs->ReadOptionalTag(ContextSpecificPrimitive(number), &value)) {
    return false;
  }
  // `out` is left as it was, so an absent ID stays nullopt in a fresh result.
  if (!value) return true;
  *out = der::ParseBitString(*value);
  return out->has_value();
}

// Reads an element with its tag and length kept, after peeking to make sure of the tag. ReadTag
// would drop the header, yet signatures over the TBS part and hashes of a Name need it. When the
// tag differs, the parser does not move on.
bool ReadTlvOfTag(der::Parser* parser, der::Tag tag, der::Input* out) {
  der::Tag actual;
  der::Input ignored;
  return parser->PeekTagAndValue(&actual, &ignored) && actual == tag &&
         parser->ReadRawTLV(out);
}

// The fields after the version and serial, in order.
bool ParseTbsBody(der::Parser* tbs, ParsedTbsCertificate* out,
                  CertErrors* errors) {
  der::Input validity_tlv;
  // No specific error is added for these two fields; the general one from ParseTbsCertificate
  // covers them.
  if (!ReadTlvOfTag(tbs, der::kSequence, &out->signature_algorithm_tlv) ||
      !ReadTlvOfTag(tbs, der::kSequence, &out->issuer_tlv)) {
    return false;
  }
  // Validity is decoded at once, while the names and the key are kept as raw TLVs for others to
  // interpret.
  if (!ReadTlvOfTag(tbs, der::kSequence, &validity_tlv) ||
      !ParseValidity(validity_tlv, &out->validity_not_before,
                     &out->validity_not_after)) {
    errors->AddError(cert_errors::kFailedParsingValidity);
    return false;
  }
  if (!ReadTlvOfTag(tbs, der::kSequence, &out->subject_tlv)) return false;
  if (!ReadTlvOfTag(tbs, der::kSequence, &out->spki_tlv)) {
    errors->AddError(cert_errors::kFailedParsingSpki);
    return false;
  }
  if (!ReadOptionalUniqueId(tbs, 1, &out->issuer_unique_id) ||
      !ReadOptionalUniqueId(tbs, 2, &out->subject_unique_id)) {
    return false;
  }
  // Relies on `out->version`, so ParseVersion must have filled it in before this function runs.
  const bool has_unique_ids =
      out->issuer_unique_id.has_value() || out->subject_unique_id.has_value();
  // Unique IDs came with v2, so v2 and v3 may carry them. Extensions, further down, need v3.
  if (has_unique_ids && out->version == CertificateVersion::V1) {
    errors->AddError(cert_errors::kUnexpectedUniqueIds);
    return false;
  }
  std::optional<der::Input> extensions;
  if (!tbs->ReadOptionalTag(ContextSpecificConstructed(3), &extensions)) {
    return false;
  }
  if (extensions) {
    if (out->version != CertificateVersion::V3) {
      errors->AddError(cert_errors::kUnexpectedExtensions);
      return false;
    }
    der::Parser wrapper(*extensions);
    der::Input extensions_tlv;
    // The explicit tag must hold one SEQUENCE and nothing else. Its entries are not looked at
    // here: a malformed entry passes this point and is caught when the TLV is given to
    // ParseExtensions.
    if (!ReadTlvOfTag(&wrapper, der::kSequence, &extensions_tlv) ||
        wrapper.HasMore()) {
      errors->AddError(cert_errors::kFailedParsingExtensions);
      return false;
    }
    out->extensions_tlv = extensions_tlv;
  }
  // Anything after the extensions, or a field out of its place, is still unread at this point and
  // so fails the parse.
  return !tbs->HasMore();
}

// Splits one extension into its OID, critical flag and value. The value is the content of the
// OCTET STRING, which is the form the per-extension parsers below expect.
bool ParseExtension(der::Input tlv, ParsedExtension* out) {
  der::Parser outer(tlv);
  der::Parser extension;
  if (!outer.ReadSequence(&extension) || outer.HasMore() ||
      !ReadOid(&extension, &out->oid)) {
    return false;
  }
  std::optional<der::Input> critical;
  if (!extension.ReadOptionalTag(der::kBool, &critical)) return false;
  out->critical = false;
  // critical BOOLEAN DEFAULT FALSE: DER omits an explicit FALSE.
  if (critical && (!der::ParseBool(*critical, &out->critical) ||
                   !out->critical)) {
    // Reached for a malformed BOOLEAN and for an explicit FALSE alike; a critical field that is
    // present must be TRUE.
    return false;
  }
  return extension.ReadTag(der::kOctetString, &out->value) &&
         !extension.HasMore();
}

// Called only when something follows the policy OID. A qualifier list that is present must not be
// empty, so an empty SEQUENCE is refused while a missing one is fine.
bool ParsePolicyQualifiers(der::Parser* information,
                           std::vector<PolicyQualifierInfo>* out) {
  der::Parser qualifiers;
  if (!information->ReadSequence(&qualifiers) || !qualifiers.HasMore()) {
    return false;
  }
  while (qualifiers.HasMore()) {
    der::Parser qualifier;
    PolicyQualifierInfo info;
    if (!qualifiers.ReadSequence(&qualifier) ||
        !ReadOid(&qualifier, &info.qualifier_oid) ||
        !qualifier.ReadRawTLV(&info.qualifier) || qualifier.HasMore()) {
      return false;
    }
    // The qualifier stays a raw TLV, because its type depends on the OID beside it.
    out->push_back(info);
  }
  return true;
}

bool ParseDistributionPointName(der::Input value,
                                ParsedDistributionPoint* point) {
  der::Parser parser(value);
  der::Input full_name;
  // Only fullName [0]; nameRelativeToCRLIssuer [1] is refused here.
  if (!parser.ReadTag(ContextSpecificConstructed(0), &full_name) ||
      parser.HasMore()) {
    return false;
  }
  // Errors from the names are collected here and dropped: this function reports failure through
  // its return value alone.
  CertErrors errors;
  point->distribution_point_fullname =
      GeneralNames::CreateFromValue(full_name, &errors);
  return point->distribution_point_fullname != nullptr;
}

// Decodes one point of the list. The reasons are an implicit BIT STRING and use a primitive tag;
// the other two fields hold structures and use constructed ones.
bool ParseDistributionPoint(der::Parser* points,
                            ParsedDistributionPoint* point) {
  der::Parser parser;
  std::optional<der::Input> name, reasons, issuer;
  if (!points->ReadSequence(&parser) ||
      !parser.ReadOptionalTag(ContextSpecificConstructed(0), &name) ||
      !parser.ReadOptionalTag(ContextSpecificPrimitive(1), &reasons) ||
      !parser.ReadOptionalTag(ContextSpecificConstructed(2), &issuer) ||
      parser.HasMore()) {
    return false;
  }
  // RFC 5280 4.2.1.13: a point names a location, an issuer or both.
  if (!name && !issuer) return false;
  // With just an issuer given, the full name stays unset, so users of the point must be ready for
  // that.
  if (name && !ParseDistributionPointName(*name, point)) return false;
  if (reasons) {
    point->reasons = der::ParseBitString(*reasons);
    if (!point->reasons) return false;
  }
  if (issuer) {
    CertErrors errors;
    // The names are parsed merely to prove them well formed. What is stored is the raw content, to
    // be parsed again by whoever needs it.
    if (!GeneralNames::CreateFromValue(*issuer, &errors)) return false;
    point->crl_issuer = issuer;
  }
  return true;
}

}  // namespace

// Splits a certificate into its three outer parts without looking inside them. The first two
// outputs are written as they are read, so after false they may hold data that must not be used.
bool ParseCertificate(der::Input certificate_tlv,
                      der::Input* tbs_certificate_tlv,
                      der::Input* signature_algorithm_tlv,
                      der::BitString* signature_value, CertErrors* errors) {
  der::Parser outer(certificate_tlv);
  der::Parser certificate;
  if (!outer.ReadSequence(&certificate) || outer.HasMore() ||
      !ReadTlvOfTag(&certificate, der::kSequence, tbs_certificate_tlv) ||
      !ReadTlvOfTag(&certificate, der::kSequence, signature_algorithm_tlv)) {
    errors->AddError(cert_errors::kFailedParsingCertificate);
    return false;
  }
  std::optional<der::BitString> signature = certificate.ReadBitString();
  // Covers both a bad BIT STRING and data after it, since the signature is the last field of the
  // certificate.
  if (!signature || certificate.HasMore()) {
    errors->AddError(cert_errors::kFailedParsingSignatureValue);
    return false;
  }
  *signature_value = *signature;
  return true;
}

// Works on a local result and copies it out at the end, so `out` is unchanged after a failure. The
// general error is added after any specific one, so the list goes from the cause to the structure
// that contains it.
bool ParseTbsCertificate(der::Input tbs_tlv,
                         const ParseCertificateOptions& options,
                         ParsedTbsCertificate* out, CertErrors* errors) {
  der::Parser outer(tbs_tlv);
  der::Parser tbs;
  ParsedTbsCertificate result;
  // The && chain follows the order of the fields, and each step consumes what the next must not
  // see. Reordering would break the reading, and ParseTbsBody also needs the version to be known.
  const bool ok =
      outer.ReadSequence(&tbs) && !outer.HasMore() &&
      ParseVersion(&tbs, &result.version, errors) &&
      tbs.ReadTag(der::kInteger, &result.serial_number) &&
      VerifySerialNumber(result.serial_number,
                         options.allow_invalid_serial_numbers, errors) &&
      ParseTbsBody(&tbs, &result, errors);
  if (!ok) {
    errors->AddError(cert_errors::kFailedParsingTbsCertificate);
    return false;
  }
  *out = result;
  return true;
}

// Produces a map from OID to extension. Unknown OIDs are kept, critical or not: judging them is
// left to the caller, as ReadOptionalExtensions does for OCSP.
bool ParseExtensions(der::Input extensions_tlv,
                     std::map<der::Input, ParsedExtension>* extensions) {
  der::Parser outer(extensions_tlv);
  der::Parser sequence;
  // SIZE (1..MAX)
  if (!outer.ReadSequence(&sequence) || outer.HasMore() ||
      !sequence.HasMore()) {
    return false;
  }
  std::map<der::Input, ParsedExtension> result;
  while (sequence.HasMore()) {
    der::Input tlv;
    ParsedExtension extension;
    // emplace refuses a key that is already there, so a repeated extension fails the whole list.
    // Otherwise the first or the last copy would win silently.
    if (!sequence.ReadRawTLV(&tlv) || !ParseExtension(tlv, &extension) ||
        !result.emplace(extension.oid, extension).second) {
      return false;
    }
  }
  *extensions = std::move(result);
  return true;
}

// An empty SEQUENCE is valid and means not a CA, with no path length limit.
bool ParseBasicConstraints(der::Input value, ParsedBasicConstraints* out) {
  der::Parser outer(value);
  der::Parser sequence;
  if (!outer.ReadSequence(&sequence) || outer.HasMore()) return false;
  std::optional<der::Input> ca;
  if (!sequence.ReadOptionalTag(der::kBool, &ca)) return false;
  bool is_ca = false;
  // cA BOOLEAN DEFAULT FALSE: an explicit FALSE is not DER.
  if (ca && (!der::ParseBool(*ca, &is_ca) || !is_ca)) return false;
  std::optional<der::Input> path_len;
  if (!sequence.ReadOptionalTag(der::kInteger, &path_len) ||
      sequence.HasMore()) {
    return false;
  }
  ParsedBasicConstraints result;
  result.is_ca = is_ca;
  if (path_len) {
    uint8_t length;
    // A length that does not fit eight bits is refused and not clipped: 255 passes and 256 fails.
    if (!der::ParseUint8(*path_len, &length)) return false;
    result.path_len = length;
  }
  *out = result;
  return true;
}

bool ParseKeyUsage(der::Input value, der::BitString* out) {
  der::Parser parser(value);
  std::optional<der::BitString> bits = parser.ReadBitString();
  // Testing for empty content first separates a BIT STRING with no octets from one with only zero
  // octets, which the loop below handles.
  if (!bits || parser.HasMore() || bits->bytes().empty()) return false;
  // DER would also drop trailing zero bits, but roots in wide use carry a
  // trailing zero octet, so only an empty set of usages is refused.
  for (uint8_t byte : bits->bytes()) {
    // One set bit anywhere is enough. Octets 0x06 0x00 pass at the first, while 0x00 0x00 runs out
    // of the loop and is refused.
    if (byte != 0) {
      *out = *bits;
      return true;
    }
  }
  return false;
}

// Keeps the OIDs in their order and does not remove repeats. An empty list is refused, so success
// means at least one usage.
bool ParseEKUExtension(der::Input value, std::vector<der::Input>* oids) {
  der::Parser outer(value);
  der::Parser sequence;
  if (!outer.ReadSequence(&sequence) || outer.HasMore() ||
      !sequence.HasMore()) {
    return false;
  }
  std::vector<der::Input> result;
  while (sequence.HasMore()) {
    der::Input oid;
    if (!ReadOid(&sequence, &oid)) return false;
    result.push_back(oid);
  }
  *oids = std::move(result);
  return true;
}

// Failures gather in `ok` and leave through one exit, so kFailedParsingPolicies is added exactly
// once, whichever check failed.
bool ParseCertificatePoliciesExtension(
    der::Input value, std::vector<PolicyInformation>* policies,
    CertErrors* errors) {
  der::Parser outer(value);
  der::Parser sequence;
  std::vector<PolicyInformation> result;
  bool ok = outer.ReadSequence(&sequence) && !outer.HasMore() &&
            sequence.HasMore();
  while (ok && sequence.HasMore()) {
    der::Parser information;
    PolicyInformation policy;
    // Qualifiers are parsed only if something follows the OID. The last HasMore then refuses data
    // after them.
    ok = sequence.ReadSequence(&information) &&
         ReadOid(&information, &policy.policy_oid) &&
         (!information.HasMore() ||
          ParsePolicyQualifiers(&information, &policy.policy_qualifiers)) &&
         !information.HasMore();
    // The same policy OID may not appear twice. `ok` stays false once it is false, so the entry
    // pushed afterwards never reaches the caller.
    for (const PolicyInformation& seen : result) {
      ok = ok && seen.policy_oid != policy.policy_oid;
    }
    result.push_back(std::move(policy));
  }
  if (!ok) {
    errors->AddError(cert_errors::kFailedParsingPolicies);
    return false;
  }
  *policies = std::move(result);
  return true;
}

// Gives the policy OIDs alone. The qualifiers are still parsed in full, so a malformed one fails
// here too, and `policy_oids` is cleared only after that succeeded.
bool ParseCertificatePoliciesExtensionOids(der::Input value,
                                           std::vector<der::Input>* policy_oids,
                                           CertErrors* errors) {
  std::vector<PolicyInformation> policies;
  if (!ParseCertificatePoliciesExtension(value, &policies, errors)) {
    return false;
  }
  policy_oids->clear();
  for (const PolicyInformation& policy : policies) {
    policy_oids->push_back(policy.policy_oid);
  }
  return true;
}

// Both fields are optional, but at least one must be there. They are kept as optionals because 0
// means the constraint applies at once, while absence means there is none.
bool ParsePolicyConstraints(der::Input value, ParsedPolicyConstraints* out) {
  der::Parser outer(value);
  der::Parser sequence;
  if (!outer.ReadSequence(&sequence) || outer.HasMore()) return false;
  ParsedPolicyConstraints result;
  std::optional<der::Input> require;
  std::optional<der::Input> inhibit;
  if (!sequence.ReadOptionalTag(ContextSpecificPrimitive(0), &require) ||
      !sequence.ReadOptionalTag(ContextSpecificPrimitive(1), &inhibit) ||
      sequence.HasMore() || (!require && !inhibit)) {
    return false;
  }
  uint8_t skip;
  if (require) {
    // The tags are implicit, so what was read is bare INTEGER content and goes straight to
    // ParseUint8.
    if (!der::ParseUint8(*require, &skip)) return false;
    result.require_explicit_policy = skip;
  }
  if (inhibit) {
    if (!der::ParseUint8(*inhibit, &skip)) return false;
    result.inhibit_policy_mapping = skip;
  }
  *out = result;
  return true;
}

// The result is a list and not a map, because one issuer policy may be mapped to several subject
// policies.
bool ParsePolicyMappings(der::Input value,
                         std::vector<ParsedPolicyMapping>* out) {
  der::Parser outer(value);
  der::Parser sequence;
  if (!outer.ReadSequence(&sequence) || outer.HasMore() ||
      !sequence.HasMore()) {
    return false;
  }
  std::vector<ParsedPolicyMapping> result;
  while (sequence.HasMore()) {
    der::Parser pair;
    ParsedPolicyMapping mapping;
    if (!sequence.ReadSequence(&pair) ||
        !ReadOid(&pair, &mapping.issuer_domain_policy) ||
        !ReadOid(&pair, &mapping.subject_domain_policy) || pair.HasMore()) {
      return false;
    }
    result.push_back(mapping);
  }
  *out = std::move(result);
  return true;
}

// `skip_certs` may already be written when trailing data makes this return false, so it must not
// be read after a failure.
bool ParseInhibitAnyPolicy(der::Input value, uint8_t* skip_certs) {
  der::Parser parser(value);
  return parser.ReadUint8(skip_certs) && !parser.HasMore();
}

bool ParseAuthorityInfoAccess(
    der::Input value, std::vector<AuthorityInfoAccessDescription>* out) {
  der::Parser outer(value);
  der::Parser sequence;
  if (!outer.ReadSequence(&sequence) || outer.HasMore() ||
      !sequence.HasMore()) {
    return false;
  }
  std::vector<AuthorityInfoAccessDescription> result;
  while (sequence.HasMore()) {
    der::Parser description;
    AuthorityInfoAccessDescription entry;
    if (!sequence.ReadSequence(&description) ||
        !ReadOid(&description, &entry.access_method_oid) ||
        !description.ReadRawTLV(&entry.access_location) ||
        description.HasMore()) {
      return false;
    }
    result.push_back(entry);
  }
  *out = std::move(result);
  return true;
}

// Sorts the URIs by access method and ignores entries with other methods. It appends to both lists
// without clearing them. The string views refer into `value`, so that buffer must outlive them.
bool ParseAuthorityInfoAccessURIs(der::Input value,
                                  std::vector<std::string_view>* ca_issuers,
                                  std::vector<std::string_view>* ocsp) {
  std::vector<AuthorityInfoAccessDescription> descriptions;
  if (!ParseAuthorityInfoAccess(value, &descriptions)) return false;
  for (const AuthorityInfoAccessDescription& entry : descriptions) {
    der::Parser location(entry.access_location);
    der::Input uri;
    // Locations of other kinds are valid but name nothing to fetch.
    if (!location.ReadTag(ContextSpecificPrimitive(6), &uri)) continue;
    if (entry.access_method_oid == der::Input(kAdCaIssuersOid)) {
      ca_issuers->push_back(uri.AsStringView());
    } else if (entry.access_method_oid == der::Input(kAdOcspOid)) {
      ocsp->push_back(uri.AsStringView());
    }
  }
  return true;
}

// One malformed point fails the whole extension, and `out` then keeps its old content.
bool ParseCrlDistributionPoints(der::Input value,
                                std::vector<ParsedDistributionPoint>* out) {
  der::Parser outer(value);
  der::Parser sequence;
  if (!outer.ReadSequence(&sequence) || outer.HasMore() ||
      !sequence.HasMore()) {
    return false;
  }
  std::vector<ParsedDistributionPoint> result;
  while (sequence.HasMore()) {
    ParsedDistributionPoint point;
    if (!ParseDistributionPoint(&sequence, &point)) return false;
    result.push_back(std::move(point));
  }
  *out = std::move(result);
  return true;
}

// Returns the identifier without its OCTET STRING header, the same bare form in which
// ParseAuthorityKeyIdentifier stores its key identifier, so the two can be compared directly.
bool ParseSubjectKeyIdentifier(der::Input value, der::Input* key_identifier) {
  der::Parser parser(value);
  return parser.ReadTag(der::kOctetString, key_identifier) &&
         !parser.HasMore();
}

// All three fields are optional and an empty SEQUENCE is accepted, so success does not promise a
// key identifier.
bool ParseAuthorityKeyIdentifier(der::Input value,
                                 ParsedAuthorityKeyIdentifier* out) {
  der::Parser outer(value);
  der::Parser sequence;
  ParsedAuthorityKeyIdentifier result;
  if (!outer.ReadSequence(&sequence) || outer.HasMore() ||
      !sequence.ReadOptionalTag(ContextSpecificPrimitive(0),
                                &result.key_identifier) ||
      !sequence.ReadOptionalTag(ContextSpecificConstructed(1),
                                &result.authority_cert_issuer) ||
      !sequence.ReadOptionalTag(ContextSpecificPrimitive(2),
                                &result.authority_cert_serial_number) ||
      sequence.HasMore()) {
    return false;
  }
  // Issuer and serial number together name one certificate, so one without the other is refused.
  if (result.authority_cert_issuer.has_value() !=
      result.authority_cert_serial_number.has_value()) {
    return false;
  }
  if (result.authority_cert_issuer) {
    CertErrors errors;
    bool negative;
    // Both fields are checked for form, and the raw inputs are what the result keeps. The sign of
    // the serial is not judged here.
    if (!GeneralNames::CreateFromValue(*result.authority_cert_issuer,
                                       &errors) ||
        !der::IsValidInteger(*result.authority_cert_serial_number,
                             &negative)) {
      return false;
    }
  }
  *out = result;
  return true;
}

}  // namespace net::pki
