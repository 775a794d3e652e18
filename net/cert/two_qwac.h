// A two-QWAC certificate binding: a detached JSON Web Signature, made with
// the key of a qualified website certificate (the 2-QWAC), over a header
// that lists hashes of the TLS certificates it vouches for.

#ifndef NET_CERT_TWO_QWAC_H_
#define NET_CERT_TWO_QWAC_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/cert/x509_certificate.h"

namespace net {

class TwoQwacCertBinding {
 public:
  enum class SigAlg : int32_t { kRs256 = 0, kPs256 = 1, kEs256 = 2 };
  enum class HashAlg : int32_t { kSha256 = 1, kSha384 = 2, kSha512 = 3 };

  // The binding, or the text saying why the JWS is not one.
  static std::variant<TwoQwacCertBinding, std::string> Parse(
      std::string_view jws);

  // The signature verifies under the 2-QWAC's key.
  bool VerifySignature() const;
  // Some bound hash is that of the certificate's base64url text.
  bool BindsTlsCert(std::span<const uint8_t> tls_certificate_der) const;

  // Its "exp" lies before the time (seconds since 1970); a binding without
  // one never expires.
  bool HasExpiredAt(int64_t unix_seconds) const;

  const X509CertificateRef& two_qwac_cert() const { return two_qwac_cert_; }

 private:
  TwoQwacCertBinding() = default;

  SigAlg sig_alg_ = SigAlg::kRs256;
  X509CertificateRef two_qwac_cert_;
  HashAlg hash_alg_ = HashAlg::kSha256;
  std::vector<std::string> bound_cert_hashes_;
  std::string header_string_;
  std::string signature_;
  std::optional<double> expiry_;
};

}  // namespace net

#endif  // NET_CERT_TWO_QWAC_H_
