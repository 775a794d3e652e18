/*
 * Decides what a DER OCSP response says about one certificate. CheckOCSP drives the rest: it
 * parses the outer structure, then the signed ResponseData inside it, then has VerifySigner settle
 * whose key made the signature, and only after that looks for an answer that names the certificate
 * and is in date. The parsed structures refer into the caller's bytes, so that buffer must outlive
 * them. Parsers return false on the first malformed field and may leave their output half written,
 * so an output is usable only after true.
 */
#include "net/cert/pki/ocsp.h"

#include <openssl/digest.h>

#include <algorithm>
#include <map>
#include <string>

#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/parse_certificate.h"
#include "net/cert/pki/parser.h"
#include "net/cert/pki/verify_name_match.h"
#include "net/cert/pki/verify_signed_data.h"

namespace net::pki {

namespace {

using der::ContextSpecificConstructed;
using der::ContextSpecificPrimitive;

// id-pkix-ocsp-basic and id-pkix-ocsp-nonce.
constexpr uint8_t kBasicResponseOid[] = {0x2b, 0x06, 0x01, 0x05, 0x05,
                                         0x07, 0x30, 0x01, 0x01};
constexpr uint8_t kNonceOid[] = {0x2b, 0x06, 0x01, 0x05, 0x05,
                                 0x07, 0x30, 0x01, 0x02};

// Accepts the GeneralizedTime tag alone; a UTCTime fails the parse. Whatever follows the time in
// the parser is left for the caller to check.
bool ReadGeneralizedTime(der::Parser* parser, der::GeneralizedTime* out) {
  der::Input value;
  return parser->ReadTag(der::kGeneralizedTime, &value) &&
         der::ParseGeneralizedTime(value, out);
}

// An [n] EXPLICIT Extensions; only the nonce is understood, so any other
// critical extension makes the structure unusable.
bool ReadOptionalExtensions(der::Parser* parser, unsigned number,
                            bool* has_critical) {
  std::optional<der::Input> wrapped;
  if (!parser->ReadOptionalTag(ContextSpecificConstructed(number), &wrapped)) {
    return false;
  }
  *has_critical = false;
  // Extensions are optional, so their absence is success with the flag already cleared.
  if (!wrapped) return true;
  der::Parser inner(*wrapped);
  der::Input extensions_tlv;
  std::map<der::Input, ParsedExtension> extensions;
  // The explicit tag must wrap exactly one TLV. ParseExtensions also refuses an empty list and
  // repeated OIDs, so both make the enclosing structure fail.
  if (!inner.ReadRawTLV(&extensions_tlv) || inner.HasMore() ||
      !ParseExtensions(extensions_tlv, &extensions)) {
    return false;
  }
  // An unknown critical extension is recorded and not treated as a parse failure, which lets
  // CheckOCSP report UNHANDLED_CRITICAL_EXTENSION instead of a parse error.
  for (const auto& [oid, extension] : extensions) {
    if (extension.critical && oid != der::Input(kNonceOid)) *has_critical = true;
  }
  return true;
}

// The caller has already taken the outer tag off: `tag` is that tag and `tag_and_value` holds just
// the content inside it.
bool ParseResponderId(der::Input tag_and_value, der::Tag tag,
                      OCSPResponderID* out) {
  der::Parser parser(tag_and_value);
  if (tag == ContextSpecificConstructed(1)) {
    out->type = OCSPResponderID::Type::NAME;
    // The name is stored without its SEQUENCE header, the same form NameContent produces for the
    // certificate side of the comparison.
    return parser.ReadTag(der::kSequence, &out->name) && !parser.HasMore();
  }
  if (tag == ContextSpecificConstructed(2)) {
    out->type = OCSPResponderID::Type::KEY_HASH;
    // A SHA-1 digest has 20 octets, so a key hash of another length could never match and is
    // refused here.
    return parser.ReadTag(der::kOctetString, &out->key_hash) &&
           !parser.HasMore() && out->key_hash.size() == 20;
  }
  return false;
}

// A hash algorithm that is not recognised fails the parse of the whole ResponseData, even if the
// entry concerns some other certificate.
bool ParseCertId(der::Parser* parser, OCSPCertID* out) {
  der::Parser sequence;
  der::Input algorithm;
  if (!parser->ReadSequence(&sequence) || !sequence.ReadRawTLV(&algorithm)) {
    return false;
  }
  const std::optional<DigestAlgorithm> digest = ParseHashAlgorithm(algorithm);
  bool negative;
  // kNone has to be refused: Digest returns an empty string for it, which would equal an empty
  // hash taken from the response.
  if (!digest || *digest == DigestAlgorithm::kNone ||
      !sequence.ReadTag(der::kOctetString, &out->issuer_name_hash) ||
      !sequence.ReadTag(der::kOctetString, &out->issuer_key_hash) ||
      !sequence.ReadTag(der::kInteger, &out->serial_number) ||
      sequence.HasMore() || !der::IsValidInteger(out->serial_number, &negative)) {
    return false;
  }
  out->hash_algorithm = *digest;
  return true;
}

// CertStatus is a choice told apart by its tag: [0] good, [1] revoked, [2] unknown. Good and
// unknown are implicit NULLs, hence the primitive tags and the demand for empty content; revoked
// is a structure, hence the constructed tag.
bool ParseCertStatus(der::Parser* parser, OCSPSingleResponse* out) {
  der::Tag tag;
  der::Input value;
  if (!parser->ReadTagAndValue(&tag, &value)) return false;
  if (tag == ContextSpecificPrimitive(0)) {
    out->status = OCSPRevocationStatus::GOOD;
    return value.empty();
  }
  if (tag == ContextSpecificPrimitive(2)) {
    out->status = OCSPRevocationStatus::UNKNOWN;
    return value.empty();
  }
  if (tag != ContextSpecificConstructed(1)) return false;
  out->status = OCSPRevocationStatus::REVOKED;
  der::Parser revoked(value);
  der::GeneralizedTime time;
  if (!ReadGeneralizedTime(&revoked, &time)) return false;
  out->revocation_time = time;
  // The reason is stepped over and not kept, so a certificate on hold and one with a compromised
  // key both come out as REVOKED.
  std::optional<der::Input> reason;
  return revoked.ReadOptionalTag(ContextSpecificConstructed(0), &reason) &&
         !revoked.HasMore();
}

// Reads the fields in their fixed order. next_update is assigned only when present, so `out` must
// be a fresh object, or a value from an earlier entry would survive.
bool ParseSingleResponse(der::Parser* parser, OCSPSingleResponse* out) {
  der::Parser sequence;
  if (!parser->ReadSequence(&sequence) || !ParseCertId(&sequence, &out->cert_id) ||
      !ParseCertStatus(&sequence, out) ||
      !ReadGeneralizedTime(&sequence, &out->this_update)) {
    return false;
  }
  std::optional<der::Input> next_update;
  if (!sequence.ReadOptionalTag(ContextSpecificConstructed(0), &next_update)) {
    return false;
  }
  if (next_update) {
    der::Parser wrapped(*next_update);
    der::GeneralizedTime time;
    if (!ReadGeneralizedTime(&wrapped, &time) || wrapped.HasMore()) return false;
    out->next_update = time;
  }
  return ReadOptionalExtensions(&sequence, 1, &out->has_critical_extension) &&
         !sequence.HasMore();
}

// Returns the raw digest octets, not hex, so that the result can be compared directly with the
// octets of a hash field.
std::string Digest(DigestAlgorithm algorithm, der::Input data) {
  const EVP_MD* md = nullptr;
  switch (algorithm) {
    case DigestAlgorithm::kSha1: md = EVP_sha1(); break;
    case DigestAlgorithm::kSha256: md = EVP_sha256(); break;
    case DigestAlgorithm::kSha384: md = EVP_sha384(); break;
    case DigestAlgorithm::kSha512: md = EVP_sha512(); break;
    case DigestAlgorithm::kNone: return {};
  }
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!EVP_Digest(data.data(), data.size(), out, &size, md, nullptr)) return {};
  return std::string(reinterpret_cast<const char*>(out), size);
}

// The subjectPublicKey bits of a SubjectPublicKeyInfo, which key hashes
// cover (without tag, length and unused-bits octet).
std::optional<der::Input> PublicKeyBits(der::Input spki_tlv) {
  der::Parser outer(spki_tlv);
  der::Parser spki;
  // The algorithm identifier comes before the key bits and is skipped, since key hashes do not
  // cover it.
  if (!outer.ReadSequence(&spki) || !spki.SkipTag(der::kSequence)) {
    return std::nullopt;
  }
  const std::optional<der::BitString> bits = spki.ReadBitString();
  // The hash runs over whole octets, so a key whose last octet is only partly used has no defined
  // input and gives nullopt.
  if (!bits || bits->unused_bits() != 0) return std::nullopt;
  return bits->bytes();
}

// Strips the SEQUENCE header from a Name, because the responder name it is compared with was
// stored without one.
std::optional<der::Input> NameContent(der::Input name_tlv) {
  der::Parser parser(name_tlv);
  der::Input content;
  if (!parser.ReadTag(der::kSequence, &content) || parser.HasMore()) {
    return std::nullopt;
  }
  return content;
}

// Tells whether a certificate is the one the response claims as its signer. This is no proof of
// anything until VerifyResponseSignature has succeeded with the same certificate.
bool MatchesResponderId(const ParsedCertificate& cert,
                        const OCSPResponderID& id) {
  if (id.type == OCSPResponderID::Type::NAME) {
    const std::optional<der::Input> subject = NameContent(cert.tbs().subject_tlv);
    return subject && VerifyNameMatch(*subject, id.name);
  }
  const std::optional<der::Input> key = PublicKeyBits(cert.tbs().spki_tlv);
  // ResponderID fixes SHA-1 for the key hash, whichever algorithm the CertIDs in the response use.
  return key && Digest(DigestAlgorithm::kSha1, *key) == id.key_hash.AsString();
}

// signature_algorithm is empty when ParseOCSPResponse met an algorithm it could not parse. That
// counts as a failed signature here, so CheckOCSP reports UNVERIFIED_RESPONSE and not a parse
// error.
bool VerifyResponseSignature(const OCSPResponse& response,
                             const ParsedCertificate& signer) {
  return response.signature_algorithm &&
         VerifySignedData(*response.signature_algorithm, response.data,
                          response.signature, signer.tbs().spki_tlv);
}

// Both ends are inclusive: a time equal to validity_not_before or to validity_not_after passes.
bool InValidity(const ParsedCertificate& cert,
                const der::GeneralizedTime& time) {
  return !(time < cert.tbs().validity_not_before) &&
         !(cert.tbs().validity_not_after < time);
}

// RFC 6960 4.2.2.2: the issuer itself, or a certificate in the response
// that the issuer signed and marked for OCSP signing.
OCSPResponseDetails VerifySigner(const OCSPResponse& response,
                                 const OCSPResponseData& data,
                                 const ParsedCertificate& issuer) {
  // Once the responder ID names the issuer, the issuer's key decides alone; the certificates
  // carried in the response are not tried after a failure.
  if (MatchesResponderId(issuer, data.responder_id)) {
    return VerifyResponseSignature(response, issuer)
               ? OCSPResponseDetails::PROVIDED
               : OCSPResponseDetails::UNVERIFIED_RESPONSE;
  }
  for (const der::Input& der_cert : response.certs) {
    CertErrors errors;
    const auto responder =
        ParsedCertificate::CreateFromBytes(der_cert, {}, &errors);
    // The cheap comparisons come before the signature check on the certificate. The issuer's own
    // key must have signed it, so a responder reached through a further intermediate is passed
    // over.
    if (!responder || !MatchesResponderId(*responder, data.responder_id) ||
        responder->normalized_issuer() != issuer.normalized_subject() ||
        !responder->signature_algorithm() ||
        !VerifySignedData(*responder->signature_algorithm(),
                          responder->tbs_certificate_tlv(),
                          responder->signature_value(),
                          issuer.tbs().spki_tlv)) {
      continue;
    }
    const auto& eku = responder->extended_key_usage();
    // A missing extended key usage is not read as permission for everything: the OCSP signing OID
    // itself must be listed. Without this test, any ordinary certificate from the same issuer
    // could answer for its siblings.
    if (!eku || std::find(eku->begin(), eku->end(),
                          der::Input(kOcspSigningOid)) == eku->end()) {
      continue;
    }
    // The search goes on after a failure, because another carried certificate may have the same
    // name and a different key.
    if (!VerifyResponseSignature(response, *responder)) continue;
    // The first certificate whose key verifies the response settles the result. Its validity is
    // compared with the time the response was produced, not with the verification time.
    return InValidity(*responder, data.produced_at)
               ? OCSPResponseDetails::PROVIDED
               : OCSPResponseDetails::BAD_PRODUCED_AT;
  }
  return OCSPResponseDetails::UNVERIFIED_RESPONSE;
}

// A serial number is unique only within one issuer, so the hashes of the issuer's name and key
// must match too. The name hash covers the whole Name TLV, while the key hash covers the bare key
// bits. Comparing serials first avoids hashing for entries about other certificates.
bool MatchesCertId(const OCSPCertID& id, const ParsedCertificate& cert,
                   der::Input issuer_key_bits) {
  return id.serial_number == cert.tbs().serial_number &&
         Digest(id.hash_algorithm, cert.tbs().issuer_tlv) ==
             id.issuer_name_hash.AsString() &&
         Digest(id.hash_algorithm, issuer_key_bits) ==
             id.issuer_key_hash.AsString();
}

// Both limits apply when both are present. With a maximum age of 604800 seconds, a response
// exactly that old still passes and one a second older does not.
bool IsFresh(const OCSPSingleResponse& response, int64_t verify_time,
             std::optional<int64_t> max_age_seconds) {
  int64_t this_update;
  // A thisUpdate later than the verification time is refused with no allowance for clock
  // differences. It also means the age computed below is never negative.
  if (!der::GeneralizedTimeToPosixTime(response.this_update, &this_update) ||
      this_update > verify_time) {
    return false;
  }
  if (max_age_seconds && verify_time - this_update > *max_age_seconds) {
    return false;
  }
  if (response.next_update) {
    int64_t next_update;
    // nextUpdate is exclusive: a response whose nextUpdate equals the verification time has
    // already expired.
    if (!der::GeneralizedTimeToPosixTime(*response.next_update, &next_update) ||
        next_update < this_update || next_update <= verify_time) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool ParseOCSPResponse(der::Input raw, OCSPResponse* out) {
  der::Parser outer(raw);
  der::Parser response;
  der::Input status;
  if (!outer.ReadSequence(&response) || outer.HasMore() ||
      !response.ReadTag(der::kEnumerated, &status) || status.size() != 1) {
    return false;
  }
  switch (status[0]) {
    // The protocol leaves 4 unassigned. Listing the values before the cast keeps `status` to the
    // enumerators of ResponseStatus.
    case 0: case 1: case 2: case 3: case 5: case 6:
      out->status = static_cast<OCSPResponse::ResponseStatus>(status[0]);
      break;
    default:
      return false;
  }
  std::optional<der::Input> bytes;
  if (!response.ReadOptionalTag(ContextSpecificConstructed(0), &bytes) ||
      response.HasMore()) {
    return false;
  }
  // An error status is a successful parse with no basic response read, so callers must look at
  // `status` before they use `data`.
  if (out->status != OCSPResponse::ResponseStatus::SUCCESSFUL) return true;
  if (!bytes) return false;
  der::Parser wrapped(*bytes);
  der::Parser response_bytes;
  der::Input type;
  der::Input basic_der;
  if (!wrapped.ReadSequence(&response_bytes) || wrapped.HasMore() ||
      !response_bytes.ReadTag(der::kOid, &type) ||
      type != der::Input(kBasicResponseOid) ||
      !response_bytes.ReadTag(der::kOctetString, &basic_der) ||
      response_bytes.HasMore()) {
    return false;
  }
  der::Parser basic_outer(basic_der);
  der::Parser basic;
  der::Input algorithm;
  // ReadRawTLV keeps the tag and length of ResponseData, which the signature covers together with
  // the content.
  if (!basic_outer.ReadSequence(&basic) || basic_outer.HasMore() ||
      !basic.ReadRawTLV(&out->data) || !basic.ReadRawTLV(&algorithm)) {
    return false;
  }
  out->signature_algorithm = ParseSignatureAlgorithm(algorithm);
  const std::optional<der::BitString> signature = basic.ReadBitString();
  if (!signature) return false;
  out->signature = *signature;
  std::optional<der::Input> certs;
  if (!basic.ReadOptionalTag(ContextSpecificConstructed(0), &certs) ||
      basic.HasMore()) {
    return false;
  }
  out->certs.clear();
  if (certs) {
    der::Parser certs_outer(*certs);
    der::Parser list;
    if (!certs_outer.ReadSequence(&list) || certs_outer.HasMore()) return false;
    while (list.HasMore()) {
      der::Input cert;
      if (!list.ReadRawTLV(&cert)) return false;
      // Certificates are stored unparsed. A malformed one is therefore no error here; VerifySigner
      // skips it and tries the next.
      out->certs.push_back(cert);
    }
  }
  return true;
}

bool ParseOCSPResponseData(der::Input raw, OCSPResponseData* out) {
  der::Parser outer(raw);
  der::Parser data;
  if (!outer.ReadSequence(&data) || outer.HasMore()) return false;
  std::optional<der::Input> version;
  if (!data.ReadOptionalTag(ContextSpecificConstructed(0), &version)) {
    return false;
  }
  if (version) {
    // DER leaves out the default, so a present version is not v1 and so
    // is one this code does not know.
    return false;
  }
  der::Tag tag;
  der::Input responder;
  if (!data.ReadTagAndValue(&tag, &responder) ||
      !ParseResponderId(responder, tag, &out->responder_id) ||
      !ReadGeneralizedTime(&data, &out->produced_at)) {
    return false;
  }
  der::Parser responses;
  if (!data.ReadSequence(&responses)) return false;
  // Clearing first lets a caller reuse one OCSPResponseData. An empty list is accepted and ends as
  // NO_MATCHING_RESPONSE in CheckOCSP.
  out->responses.clear();
  while (responses.HasMore()) {
    OCSPSingleResponse single;
    if (!ParseSingleResponse(&responses, &single)) return false;
    out->responses.push_back(single);
  }
  return ReadOptionalExtensions(&data, 1, &out->has_critical_extension) &&
         !data.HasMore();
}

OCSPRevocationStatus CheckOCSP(der::Input raw_response,
                               const ParsedCertificate& cert,
                               const ParsedCertificate& issuer,
                               int64_t verify_time,
                               std::optional<int64_t> max_age_seconds,
                               OCSPResponseDetails* details) {
  const auto fail = [details](OCSPResponseDetails reason) {
    *details = reason;
    return OCSPRevocationStatus::UNKNOWN;
  };
  OCSPResponse response;
  if (!ParseOCSPResponse(raw_response, &response)) {
    return fail(OCSPResponseDetails::PARSE_RESPONSE_ERROR);
  }
  if (response.status != OCSPResponse::ResponseStatus::SUCCESSFUL) {
    return fail(OCSPResponseDetails::ERROR_RESPONSE);
  }
  OCSPResponseData data;
  if (!ParseOCSPResponseData(response.data, &data)) {
    return fail(OCSPResponseDetails::PARSE_RESPONSE_DATA_ERROR);
  }
  if (data.has_critical_extension) {
    return fail(OCSPResponseDetails::UNHANDLED_CRITICAL_EXTENSION);
  }
  // Nothing in the single responses is consulted until the signer is settled, so an unverified
  // response cannot yield GOOD or REVOKED.
  const OCSPResponseDetails signer = VerifySigner(response, data, issuer);
  if (signer != OCSPResponseDetails::PROVIDED) return fail(signer);
  const std::optional<der::Input> issuer_key =
      PublicKeyBits(issuer.tbs().spki_tlv);
  if (!issuer_key) return fail(OCSPResponseDetails::NO_MATCHING_RESPONSE);

  // The two flags separate the failures after the loop: no entry for this certificate, or entries
  // that are all out of date.
  bool matched = false;
  bool fresh = false;
  OCSPRevocationStatus status = OCSPRevocationStatus::UNKNOWN;
  for (const OCSPSingleResponse& single : data.responses) {
    if (!MatchesCertId(single.cert_id, cert, *issuer_key)) continue;
    matched = true;
    if (single.has_critical_extension) {
      return fail(OCSPResponseDetails::UNHANDLED_CRITICAL_EXTENSION);
    }
    // A stale entry is skipped and does not end the search, since a later entry for the same
    // certificate may be in date.
    if (!IsFresh(single, verify_time, max_age_seconds)) continue;
    fresh = true;
    // A revocation in any usable answer outweighs a good one.
    if (single.status == OCSPRevocationStatus::REVOKED ||
        (single.status == OCSPRevocationStatus::GOOD &&
         status == OCSPRevocationStatus::UNKNOWN)) {
      // The order of entries does not matter: GOOD then REVOKED moves to REVOKED, and REVOKED then
      // GOOD stays there, because GOOD can replace only UNKNOWN.
      status = single.status;
    }
  }
  if (!matched) return fail(OCSPResponseDetails::NO_MATCHING_RESPONSE);
  if (!fresh) return fail(OCSPResponseDetails::INVALID_DATE);
  *details = OCSPResponseDetails::PROVIDED;
  // UNKNOWN can be returned here as well, with PROVIDED in `details`: the responder itself said it
  // does not know the certificate. Callers need `details` to tell that from a failed check.
  return status;
}

}  // namespace net::pki
