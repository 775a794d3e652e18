// The default certificate verifier of a request context: a caching
// verifier over a coalescing one over the multi-threaded one, which runs
// the built-in procedure over the compiled-in roots and the user's
// certificate database on thread-pool workers.

#ifndef NET_CERT_CERT_VERIFIER_CHAIN_H_
#define NET_CERT_CERT_VERIFIER_CHAIN_H_

#include <memory>

#include "net/cert/cert_verifier.h"
#include "net/cert/cert_verify_proc.h"
#include "net/cert/multi_threaded_cert_verifier.h"

namespace net {

// Builds the built-in procedure: null CT, the compiled-in root store (or
// the data set of the parameters) and the platform store.
class BuiltinCertVerifyProcFactory : public CertVerifyProcFactory {
 public:
  std::shared_ptr<CertVerifyProc> CreateCertVerifyProc(
      const CertVerifyProcImplParams& impl_params,
      const CertVerifyProcInstanceParams& instance_params) override;
};

// The chain with the default parameters.
std::unique_ptr<CertVerifier> MakeDefaultVerifierChain();
// The same chain from given parameters (tests supply roots and clocks).
std::unique_ptr<CertVerifier> MakeVerifierChain(
    const CertVerifyProcImplParams& impl_params,
    const CertVerifyProcInstanceParams& instance_params);

}  // namespace net

#endif  // NET_CERT_CERT_VERIFIER_CHAIN_H_
