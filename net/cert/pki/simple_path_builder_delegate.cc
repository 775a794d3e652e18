/*
 * Decides whether a signature algorithm or a public key may be used, from limits fixed at
 * construction; the two checks share no changing state, so their order does not matter.
 */
#include "net/cert/pki/simple_path_builder_delegate.h"

#include <openssl/ec.h>
#include <openssl/ec_key.h>
#include <openssl/nid.h>
#include <openssl/rsa.h>

#include <string>

#include "net/cert/pki/common_cert_errors.h"

namespace net::pki {

bool SimplePathBuilderDelegate::IsSignatureAlgorithmAcceptable(
    SignatureAlgorithm algorithm, CertErrors*) {
  const bool sha1 = algorithm == SignatureAlgorithm::kRsaPkcs1Sha1 ||
                    algorithm == SignatureAlgorithm::kEcdsaSha1;
  return !sha1 || digest_policy_ == DigestPolicy::kWeakAllowSha1;
}

bool SimplePathBuilderDelegate::IsPublicKeyAcceptable(EVP_PKEY* public_key,
                                                      CertErrors* errors) {
  switch (EVP_PKEY_id(public_key)) {
    case EVP_PKEY_RSA: {
      const size_t bits = RSA_bits(EVP_PKEY_get0_RSA(public_key));
      // The minimum itself passes: with a limit of 2048, a 2048-bit modulus is accepted and a
      // 2047-bit one is refused with an error giving its size.
      if (bits < min_rsa_modulus_length_bits_) {
        errors->AddError(cert_errors::kUnacceptablePublicKey,
                         "RSA modulus bits: " + std::to_string(bits));
        return false;
      }
      return true;
    }
    case EVP_PKEY_EC: {
      const EC_GROUP* group =
          EC_KEY_get0_group(EVP_PKEY_get0_EC_KEY(public_key));
      // A key without a group gets NID_undef, which matches none of the curves below, so it is
      // refused.
      const int curve = group ? EC_GROUP_get_curve_name(group) : NID_undef;
      return curve == NID_X9_62_prime256v1 || curve == NID_secp384r1 ||
             curve == NID_secp521r1;
    }
    case EVP_PKEY_ED25519:
      return true;
    default:
      return false;
  }
}

}  // namespace net::pki
