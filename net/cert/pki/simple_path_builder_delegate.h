#ifndef NET_CERT_PKI_SIMPLE_PATH_BUILDER_DELEGATE_H_
#define NET_CERT_PKI_SIMPLE_PATH_BUILDER_DELEGATE_H_

#include <cstdint>
#include <functional>

#include "net/cert/pki/path_builder.h"

namespace net::pki {

// The plain delegate: RSA keys of at least a given size, the NIST curves
// P-256, P-384 and P-521 and Ed25519; SHA-1 signatures only under the weak
// digest policy; no further path checks, no debug log. A deadline, when
// set, is read against the clock the caller gives, so that tests can move
// time on their own.
class SimplePathBuilderDelegate : public CertPathBuilderDelegate {
 public:
  enum class DigestPolicy { kStrong, kWeakAllowSha1 };
  using Clock = std::function<int64_t()>;

  SimplePathBuilderDelegate(size_t min_rsa_modulus_length_bits,
                            DigestPolicy digest_policy)
      : min_rsa_modulus_length_bits_(min_rsa_modulus_length_bits),
        digest_policy_(digest_policy) {}

  // The deadline expires once `clock` reads a value past it.
  void SetDeadline(int64_t deadline, Clock clock) {
    deadline_ = deadline;
    clock_ = std::move(clock);
  }

  bool IsSignatureAlgorithmAcceptable(SignatureAlgorithm algorithm,
                                      CertErrors* errors) override;
  bool IsPublicKeyAcceptable(EVP_PKEY* public_key, CertErrors* errors) override;
  void CheckPathAfterVerification(const CertPathBuilder&,
                                  CertPathBuilderResultPath*) override {}
  bool IsDeadlineExpired() override {
    return clock_ && clock_() > deadline_;
  }
  bool IsDebugLogEnabled() override { return false; }
  void DebugLog(std::string_view) override {}

 private:
  const size_t min_rsa_modulus_length_bits_;
  const DigestPolicy digest_policy_;
  int64_t deadline_ = 0;
  Clock clock_;
};

}  // namespace net::pki

#endif  // NET_CERT_PKI_SIMPLE_PATH_BUILDER_DELEGATE_H_
