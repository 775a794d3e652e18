// CoalescingCertVerifier: runs identical verifications that overlap in
// time once. A request whose parameters match a running job joins it and
// gets its outcome; after a configuration change or a change notice from
// below, running jobs finish for the requests they have, but new requests
// start new jobs.

#ifndef NET_CERT_COALESCING_CERT_VERIFIER_H_
#define NET_CERT_COALESCING_CERT_VERIFIER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/time/clock_source.h"
#include "net/cert/cert_verifier.h"

namespace net {

class CoalescingCertVerifier : public CertVerifier, public CertVerifierObserver {
 public:
  // `monotonic_clock` is the system's when null.
  explicit CoalescingCertVerifier(
      std::unique_ptr<CertVerifier> verifier,
      base::MonotonicClockSource* monotonic_clock = nullptr);
  ~CoalescingCertVerifier() override;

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

  void OnCertVerifierChanged() override;

  uint64_t requests() const { return requests_; }
  uint64_t inflight_joins() const { return inflight_joins_; }

 private:
  class Job;
  class CoalescingRequest;

  void MoveJoinableJobsToInflight();
  // Destroys the job.
  void RemoveJob(Job* job);

  std::map<CertVerifyRequestParams, std::unique_ptr<Job>> joinable_jobs_;
  std::vector<std::unique_ptr<Job>> inflight_jobs_;
  std::unique_ptr<CertVerifier> verifier_;
  base::MonotonicClockSource* const monotonic_clock_;
  uint64_t requests_ = 0;
  uint64_t inflight_joins_ = 0;
};

}  // namespace net

#endif  // NET_CERT_COALESCING_CERT_VERIFIER_H_
