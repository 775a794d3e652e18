// CertStatus: the findings of a certificate verification as one 32-bit
// word. Bits 16 to 23 are informational; every other bit is an error.

#ifndef NET_CERT_CERT_STATUS_FLAGS_H_
#define NET_CERT_CERT_STATUS_FLAGS_H_

#include <cstdint>

namespace net {

using CertStatus = uint32_t;

// Each constant is one bit, so findings combine with OR. Some bits, such as 3 and 9, have no name
// here.
inline constexpr CertStatus CERT_STATUS_COMMON_NAME_INVALID = 1 << 0;
inline constexpr CertStatus CERT_STATUS_DATE_INVALID = 1 << 1;
inline constexpr CertStatus CERT_STATUS_AUTHORITY_INVALID = 1 << 2;
inline constexpr CertStatus CERT_STATUS_NO_REVOCATION_MECHANISM = 1 << 4;
inline constexpr CertStatus CERT_STATUS_UNABLE_TO_CHECK_REVOCATION = 1 << 5;
inline constexpr CertStatus CERT_STATUS_REVOKED = 1 << 6;
inline constexpr CertStatus CERT_STATUS_INVALID = 1 << 7;
inline constexpr CertStatus CERT_STATUS_WEAK_SIGNATURE_ALGORITHM = 1 << 8;
inline constexpr CertStatus CERT_STATUS_NON_UNIQUE_NAME = 1 << 10;
inline constexpr CertStatus CERT_STATUS_WEAK_KEY = 1 << 11;
inline constexpr CertStatus CERT_STATUS_PINNED_KEY_MISSING = 1 << 13;
inline constexpr CertStatus CERT_STATUS_NAME_CONSTRAINT_VIOLATION = 1 << 14;
inline constexpr CertStatus CERT_STATUS_VALIDITY_TOO_LONG = 1 << 15;
// From here to CERT_STATUS_IS_QWAC the bits lie in 16 to 23 and do not make a status an error.
inline constexpr CertStatus CERT_STATUS_IS_EV = 1 << 16;
inline constexpr CertStatus CERT_STATUS_REV_CHECKING_ENABLED = 1 << 17;
inline constexpr CertStatus CERT_STATUS_SHA1_SIGNATURE_PRESENT = 1 << 19;
inline constexpr CertStatus CERT_STATUS_KNOWN_INTERCEPTION_DETECTED = 1 << 21;
inline constexpr CertStatus CERT_STATUS_IS_QWAC = 1 << 22;
inline constexpr CertStatus CERT_STATUS_CERTIFICATE_TRANSPARENCY_REQUIRED =
    1 << 24;
// Unlike CERT_STATUS_KNOWN_INTERCEPTION_DETECTED at bit 21, this bit lies above the informational
// range and counts as an error.
inline constexpr CertStatus CERT_STATUS_KNOWN_INTERCEPTION_BLOCKED = 1 << 26;
inline constexpr CertStatus CERT_STATUS_SELF_SIGNED_LOCAL_NETWORK = 1 << 28;

// The 00 byte leaves out bits 16 to 23; unnamed bits outside it still count as errors.
inline constexpr CertStatus CERT_STATUS_ALL_ERRORS = 0xff00ffff;

// Informational bits neither cause nor hide an error: 0x00010000 alone gives false, 0x00010002
// gives true because of CERT_STATUS_DATE_INVALID.
constexpr bool IsCertStatusError(CertStatus status) {
  return (status & CERT_STATUS_ALL_ERRORS) != 0;
}

}  // namespace net

#endif  // NET_CERT_CERT_STATUS_FLAGS_H_
