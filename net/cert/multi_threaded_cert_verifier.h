// MultiThreadedCertVerifier: the innermost verifier layer. Each request is
// one task on the thread pool running the blocking procedure; the outcome
// comes back to the network thread as a reply. It owns the configuration
// and the procedure, which a factory can replace at run time.

#ifndef NET_CERT_MULTI_THREADED_CERT_VERIFIER_H_
#define NET_CERT_MULTI_THREADED_CERT_VERIFIER_H_

#include <list>
#include <memory>
#include <vector>

#include "base/memory/weak_handle.h"
#include "base/time/clock_source.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier.h"
#include "net/cert/cert_verify_proc.h"

namespace net {

// Makes procedures; the verifier keeps it to replace its procedure later.
class CertVerifyProcFactory {
 public:
  virtual ~CertVerifyProcFactory() = default;
  virtual std::shared_ptr<CertVerifyProc> CreateCertVerifyProc(
      const CertVerifyProcImplParams& impl_params,
      const CertVerifyProcInstanceParams& instance_params) = 0;
};

class MultiThreadedCertVerifier : public CertVerifier {
 public:
  // Neither may be null.
  MultiThreadedCertVerifier(std::shared_ptr<CertVerifyProc> verify_proc,
                            std::shared_ptr<CertVerifyProcFactory> factory,
                            base::MonotonicClockSource* monotonic_clock = nullptr);
  ~MultiThreadedCertVerifier() override;

  // Never completes at once, except with ERR_INVALID_ARGUMENT.
  [[nodiscard]] int Verify(const CertVerifyRequestParams& params,
                           CertVerifyResult* verify_result,
                           NetCompletionCallback callback,
                           std::unique_ptr<CertVerifierRequest>* out_request,
                           const SourcedNetLog& net_log) override;
  void Verify2QwacBinding(const std::string& binding,
                          const std::string& hostname,
                          const X509CertificateRef& tls_certificate,
                          QwacCallback callback,
                          const SourcedNetLog& net_log) override;
  void SetConfig(const CertVerifierConfig& config) override;
  void AddObserver(CertVerifierObserver* observer) override;
  void RemoveObserver(CertVerifierObserver* observer) override;

  // A new procedure from the factory; tasks already running finish with
  // the old one. Every observer is told.
  void UpdateVerifyProcData(const CertVerifyProcImplParams& impl_params,
                            const CertVerifyProcInstanceParams& instance_params);

  // The procedure flags for a request's flags under `config`.
  static int ProcFlagsFor(const CertVerifierConfig& config, int request_flags);

  // Made on the worker, read by the reply on the network thread.
  struct ResultHelper {
    int error = ERR_FAILED;
    CertVerifyResult result;
  };

 private:
  class InternalRequest;

  // The reply of a worker task: delivers to the request when it still
  // exists and has its callback.
  static void OnJobComplete(base::WeakHandle<InternalRequest> request,
                            const std::string& hostname,
                            base::MonotonicTime start,
                            base::MonotonicClockSource* clock,
                            const SourcedNetLog& net_log,
                            const ResultHelper& helper);

  std::vector<CertVerifierObserver*> observers_;
  CertVerifierConfig config_;
  std::shared_ptr<CertVerifyProc> verify_proc_;
  std::shared_ptr<CertVerifyProcFactory> verify_proc_factory_;
  base::MonotonicClockSource* const monotonic_clock_;
  std::list<InternalRequest*> requests_;
};

}  // namespace net

#endif  // NET_CERT_MULTI_THREADED_CERT_VERIFIER_H_
