// Tests of qualified website authentication certificates (QWACs): the
// qualified statements, the policies of one- and two-QWACs, and the
// binding key purpose of a two-QWAC.

#ifndef NET_CERT_QWAC_H_
#define NET_CERT_QWAC_H_

#include <set>

#include "net/cert/pki/input.h"
#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/pki/path_builder.h"
#include "net/cert/pki/simple_path_builder_delegate.h"

namespace net {

// 0 not a QWAC, 1 some markers but not all, 2 a QWAC.
enum class QwacStatus : int32_t { kNotQwac = 0, kInconsistent = 1, kHas = 2 };

namespace cert_errors {
inline constexpr char kPathLacksQwacPolicies[] =
    "Path does not have QWAC policies";
}  // namespace cert_errors

QwacStatus GetQcStatementsStatus(const pki::ParsedCertificate& cert);
QwacStatus Get1QwacPolicyStatus(const std::set<pki::der::Input>& policies);
QwacStatus Get2QwacPolicyStatus(const std::set<pki::der::Input>& policies);
QwacStatus Get2QwacEkuStatus(const pki::ParsedCertificate& cert);

// The certificate's policy identifiers (none without the extension).
std::set<pki::der::Input> PoliciesOf(const pki::ParsedCertificate& cert);

// Path building for QWACs: no deadline, and only the QWAC policy test.
class QwacPathDelegate : public pki::SimplePathBuilderDelegate {
 public:
  explicit QwacPathDelegate(bool two_qwac)
      : SimplePathBuilderDelegate(1024, DigestPolicy::kStrong),
        two_qwac_(two_qwac) {}
  void CheckPathAfterVerification(const pki::CertPathBuilder&,
                                  pki::CertPathBuilderResultPath* path) override;
  bool IsDeadlineExpired() override { return false; }

 private:
  const bool two_qwac_;
};

}  // namespace net

#endif  // NET_CERT_QWAC_H_
