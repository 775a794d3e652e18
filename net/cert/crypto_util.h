// Small helpers of the crypto layer: the SubjectPublicKeyInfo of a DER
// certificate without parsing the rest, constant-time comparison, zeroing
// that the compiler keeps, and the retry predicate of the hardware-backed
// key service.

#ifndef NET_CERT_CRYPTO_UTIL_H_
#define NET_CERT_CRYPTO_UTIL_H_

#include <cstdint>
#include <span>

namespace crypto {

// The whole SubjectPublicKeyInfo element (tag and length included) of a
// DER certificate, pointing into `der`. False when an element before it
// is missing.
[[nodiscard]] bool ExtractSpkiFromDerCert(std::span<const uint8_t> der,
                                          std::span<const uint8_t>* spki);

// Equal lengths and equal bytes, compared in constant time.
bool SecureMemEqual(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Zeroes the bytes in a way the compiler may not drop.
void SecureZero(std::span<uint8_t> buffer);

// Whether an error of the hardware-backed key service (kinds 1-9) is one
// that this predicate selects: all but 6 and 9. Any other kind stops the
// process.
bool KeyServiceErrorPredicate(int kind);

}  // namespace crypto

#endif  // NET_CERT_CRYPTO_UTIL_H_
