// Conversion of a DER ECDSA-Sig-Value to the raw r || s form that
// WebAuthn and JOSE signatures use.

#ifndef NET_CERT_ECDSA_UTILS_H_
#define NET_CERT_ECDSA_UTILS_H_

#include <openssl/base.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace crypto {

class KeyPair;

// r then s, each as a big-endian number of the byte length of the group's
// order, left-padded with zeros. Nothing when `group` is null, `der` is
// not a DER ECDSA-Sig-Value or r or s does not fit.
std::optional<std::vector<uint8_t>> ConvertEcdsaDerSignatureToRaw(
    const EC_GROUP* group, std::span<const uint8_t> der);
// The same on the key's group; nothing when `key` holds no EC key.
std::optional<std::vector<uint8_t>> ConvertEcdsaDerSignatureToRaw(
    const KeyPair& key, std::span<const uint8_t> der);

}  // namespace crypto

#endif  // NET_CERT_ECDSA_UTILS_H_
