#ifndef NET_CERT_PKI_VERIFY_SIGNED_DATA_H_
#define NET_CERT_PKI_VERIFY_SIGNED_DATA_H_

#include <openssl/evp.h>

#include "net/cert/pki/input.h"
#include "net/cert/pki/parse_values.h"
#include "net/cert/pki/signature_algorithm.h"

namespace net::pki {

// Parses a SubjectPublicKeyInfo TLV into a key; the whole input must be the
// structure.
[[nodiscard]] bool ParsePublicKey(der::Input spki_tlv,
                                  bssl::UniquePtr<EVP_PKEY>* out);

// Whether `signature` is a valid signature by `public_key` over
// `signed_data` under `algorithm`. The key's type must match the
// algorithm's (an RSA key never verifies an ECDSA signature), and the
// signature must fill whole octets.
[[nodiscard]] bool VerifySignedData(SignatureAlgorithm algorithm,
                                    der::Input signed_data,
                                    const der::BitString& signature,
                                    EVP_PKEY* public_key);
[[nodiscard]] bool VerifySignedData(SignatureAlgorithm algorithm,
                                    der::Input signed_data,
                                    const der::BitString& signature,
                                    der::Input spki_tlv);

}  // namespace net::pki

#endif  // NET_CERT_PKI_VERIFY_SIGNED_DATA_H_
