/*
 * Walks a DER certificate just far enough to reach its public key, and wraps the library's
 * constant-time comparison and its zeroing. The functions are independent of each other and share
 * no state.
 */
#include "net/cert/crypto_util.h"

#include <openssl/bytestring.h>
#include <openssl/mem.h>

#include "base/check.h"

namespace crypto {

bool ExtractSpkiFromDerCert(std::span<const uint8_t> der,
                            std::span<const uint8_t>* spki) {
  CBS input, certificate, tbs, skipped, element;
  CBS_init(&input, der.data(), der.size());
  if (!CBS_get_asn1(&input, &certificate, CBS_ASN1_SEQUENCE) ||
      !CBS_get_asn1(&certificate, &tbs, CBS_ASN1_SEQUENCE) ||
      !CBS_get_optional_asn1(
          &tbs, nullptr, nullptr,
          CBS_ASN1_CONSTRUCTED | CBS_ASN1_CONTEXT_SPECIFIC | 0) ||
      !CBS_get_asn1(&tbs, &skipped, CBS_ASN1_INTEGER)) {
    return false;
  }
  // signature, issuer, validity, subject.
  for (int i = 0; i < 4; ++i) {
    // Each pass consumes one element from the front of `tbs`, so after four passes the key is
    // next.
    if (!CBS_get_asn1(&tbs, &skipped, CBS_ASN1_SEQUENCE)) return false;
  }
  // The _element form keeps the tag and length in the result, where CBS_get_asn1 would strip them.
  // `*spki` is written only after this succeeds.
  if (!CBS_get_asn1_element(&tbs, &element, CBS_ASN1_SEQUENCE)) return false;
  *spki = std::span(CBS_data(&element), CBS_len(&element));
  return true;
}

bool SecureMemEqual(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  // The lengths must match first, since CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() &&
         CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void SecureZero(std::span<uint8_t> buffer) {
  OPENSSL_cleanse(buffer.data(), buffer.size());
}

bool KeyServiceErrorPredicate(int kind) {
  CHECK(kind >= 1 && kind <= 9) << "unknown key service error " << kind;
  return kind != 6 && kind != 9;
}

}  // namespace crypto
