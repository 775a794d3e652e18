/*
 * Turns a DER ECDSA signature into two fixed-width numbers, one after the other. The overload for
 * a key finds the key's group and passes it to the overload that does the work.
 */
#include "net/cert/ecdsa_utils.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include "net/cert/keypair.h"

namespace crypto {

std::optional<std::vector<uint8_t>> ConvertEcdsaDerSignatureToRaw(
    const EC_GROUP* group, std::span<const uint8_t> der) {
  // The destructor runs on each return below, so a failed parse leaves nothing in the thread's
  // OpenSSL error queue.
  struct ClearErrorsOnReturn {
    ~ClearErrorsOnReturn() { ERR_clear_error(); }
  } clear;
  if (!group) return std::nullopt;
  bssl::UniquePtr<ECDSA_SIG> sig(ECDSA_SIG_from_bytes(der.data(), der.size()));
  if (!sig) return std::nullopt;
  // Rounds bits up to bytes: an order of 256 bits gives 32, one of 521 bits gives 66.
  const size_t n = (BN_num_bits(EC_GROUP_get0_order(group)) + 7) / 8;
  std::vector<uint8_t> raw(2 * n);
  if (!BN_bn2bin_padded(raw.data(), n, sig->r) ||
      !BN_bn2bin_padded(raw.data() + n, n, sig->s)) {
    return std::nullopt;
  }
  return raw;
}

std::optional<std::vector<uint8_t>> ConvertEcdsaDerSignatureToRaw(
    const KeyPair& key, std::span<const uint8_t> der) {
  const EC_KEY* ec_key = EVP_PKEY_get0_EC_KEY(key.key());
  if (!ec_key) {
    // The guard in the other overload is not reached on this path.
    ERR_clear_error();
    return std::nullopt;
  }
  return ConvertEcdsaDerSignatureToRaw(EC_KEY_get0_group(ec_key), der);
}

}  // namespace crypto
