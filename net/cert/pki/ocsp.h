#ifndef NET_CERT_PKI_OCSP_H_
#define NET_CERT_PKI_OCSP_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "net/cert/pki/input.h"
#include "net/cert/pki/parse_values.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/pki/signature_algorithm.h"

namespace net::pki {

// The revocation status an OCSP check gives. The numbers are stored with
// verification results.
enum class OCSPRevocationStatus { GOOD = 0, REVOKED = 1, UNKNOWN = 2 };

// How the check of a response went; stored with verification results
// beside the status, so the numbers do not change.
enum class OCSPResponseDetails {
  NOT_CHECKED = 0,
  MISSING = 1,
  // A response for the certificate was found and its status is the answer.
  PROVIDED = 2,
  ERROR_RESPONSE = 3,  // responseStatus other than successful
  BAD_PRODUCED_AT = 4,  // outside the delegated responder's validity
  NO_MATCHING_RESPONSE = 5,
  INVALID_DATE = 6,  // too old, expired or not yet valid
  PARSE_RESPONSE_ERROR = 7,
  PARSE_RESPONSE_DATA_ERROR = 8,
  UNHANDLED_CRITICAL_EXTENSION = 9,
  // Signed by no key that may answer for the issuer.
  UNVERIFIED_RESPONSE = 10,
};

// OCSPResponse (RFC 6960 4.2.1): the status and, for successful ones, the
// response bytes.
struct OCSPResponse {
  enum class ResponseStatus : uint8_t {
    SUCCESSFUL = 0,
    MALFORMED_REQUEST = 1,
    INTERNAL_ERROR = 2,
    TRY_LATER = 3,
    SIG_REQUIRED = 5,
    UNAUTHORIZED = 6,
  };
  ResponseStatus status = ResponseStatus::SUCCESSFUL;
  // BasicOCSPResponse parts.
  der::Input data;  // the ResponseData TLV (what is signed)
  std::optional<SignatureAlgorithm> signature_algorithm;
  der::BitString signature;
  std::vector<der::Input> certs;  // Certificate TLVs
};

// ResponderID: by name (Name TLV content) or by the SHA-1 of the key.
struct OCSPResponderID {
  enum class Type { NAME, KEY_HASH };
  Type type = Type::NAME;
  der::Input name;
  der::Input key_hash;
};

struct OCSPCertID {
  DigestAlgorithm hash_algorithm = DigestAlgorithm::kSha1;
  der::Input issuer_name_hash;
  der::Input issuer_key_hash;
  der::Input serial_number;  // INTEGER content
};

struct OCSPSingleResponse {
  OCSPCertID cert_id;
  OCSPRevocationStatus status = OCSPRevocationStatus::UNKNOWN;
  std::optional<der::GeneralizedTime> revocation_time;
  der::GeneralizedTime this_update;
  std::optional<der::GeneralizedTime> next_update;
  bool has_critical_extension = false;
};

struct OCSPResponseData {
  OCSPResponderID responder_id;
  der::GeneralizedTime produced_at;
  std::vector<OCSPSingleResponse> responses;
  bool has_critical_extension = false;
};

// The outer structure; a successful response must carry a basic response.
[[nodiscard]] bool ParseOCSPResponse(der::Input raw, OCSPResponse* out);
// ResponseData TLV; only version 1 is known.
[[nodiscard]] bool ParseOCSPResponseData(der::Input raw, OCSPResponseData* out);

// Checks a DER OCSP response for `cert`, issued by `issuer`, at
// `verify_time` (seconds since 1970). With `max_age_seconds` the
// response's thisUpdate may be at most that old. The response must be
// signed by the issuer, or by a responder certificate it carries that the
// issuer signed for OCSP signing. A response that cannot be relied on
// gives UNKNOWN, with the reason in `details`.
[[nodiscard]] OCSPRevocationStatus CheckOCSP(
    der::Input raw_response, const ParsedCertificate& cert,
    const ParsedCertificate& issuer, int64_t verify_time,
    std::optional<int64_t> max_age_seconds, OCSPResponseDetails* details);

}  // namespace net::pki

#endif  // NET_CERT_PKI_OCSP_H_
