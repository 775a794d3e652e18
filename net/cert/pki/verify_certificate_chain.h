#ifndef NET_CERT_PKI_VERIFY_CERTIFICATE_CHAIN_H_
#define NET_CERT_PKI_VERIFY_CERTIFICATE_CHAIN_H_

#include <openssl/evp.h>

#include <set>

#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/cert_issuer_source.h"
#include "net/cert/pki/parse_values.h"
#include "net/cert/pki/signature_algorithm.h"
#include "net/cert/pki/trust_store.h"

namespace net::pki {

// What the target's key is to be used for. The strict forms refuse a
// target whose extended key usage offers only anyExtendedKeyUsage and
// require a key usage fit for the purpose.
enum class KeyPurpose {
  ANY_EKU,
  SERVER_AUTH,
  CLIENT_AUTH,
  SERVER_AUTH_STRICT,
  CLIENT_AUTH_STRICT,
};

enum class InitialExplicitPolicy { kFalse, kTrue };
enum class InitialPolicyMappingInhibit { kFalse, kTrue };
enum class InitialAnyPolicyInhibit { kFalse, kTrue };

// The caller's say in which algorithms and keys are good enough.
class VerifyCertificateChainDelegate {
 public:
  virtual ~VerifyCertificateChainDelegate() = default;
  // May add an error or warning that says why.
  virtual bool IsSignatureAlgorithmAcceptable(SignatureAlgorithm algorithm,
                                              CertErrors* errors) = 0;
  virtual bool IsPublicKeyAcceptable(EVP_PKEY* public_key,
                                     CertErrors* errors) = 0;
  // Whether a target carrying the critical precertificate poison extension
  // is acceptable; by default it is an unknown critical extension.
  [[nodiscard]] virtual bool AcceptPreCertificates() { return false; }
};

// Validates one path (RFC 5280 section 6.1): `certs` runs from the target
// to the last certificate, whose trust is `last_cert_trust`. Every problem
// goes into `errors` against the certificate it concerns (index as in
// `certs`) or, for the path as a whole, into its other errors; the path is
// valid when no high-severity error was added. The policy inputs are those
// of RFC 5280 6.1.1; the resulting user-constrained policy set (6.1.6) is
// stored when `user_constrained_policy_set` is not null.
void VerifyCertificateChain(
    const ParsedCertificateList& certs, const CertificateTrust& last_cert_trust,
    VerifyCertificateChainDelegate* delegate, const der::GeneralizedTime& time,
    KeyPurpose required_key_purpose,
    InitialExplicitPolicy initial_explicit_policy,
    const std::set<der::Input>& user_initial_policy_set,
    InitialPolicyMappingInhibit initial_policy_mapping_inhibit,
    InitialAnyPolicyInhibit initial_any_policy_inhibit,
    std::set<der::Input>* user_constrained_policy_set, CertPathErrors* errors);

// The subject equals the issuer (after normalisation).
bool IsSelfIssued(const ParsedCertificate& cert);

// Self-issued and the signature verifies under the certificate's own key.
[[nodiscard]] bool VerifyCertificateIsSelfSigned(const ParsedCertificate& cert,
                                                 CertErrors* errors);

}  // namespace net::pki

#endif  // NET_CERT_PKI_VERIFY_CERTIFICATE_CHAIN_H_
