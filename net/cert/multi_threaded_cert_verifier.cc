/*
 * Runs blocking certificate checks on pool threads and brings the results back to the calling
 * thread. Verify creates an InternalRequest, links it into the verifier's list and posts a job
 * that shares a ResultHelper with its reply. The worker fills the helper, and OnJobComplete
 * delivers it if the request still exists and has its callback. The caller owns the request and
 * cancels delivery by destroying it, while the verifier keeps only plain pointers, so each side
 * has to cope with the other going first. Jobs hold their own reference to the procedure, which
 * can thus be replaced while they run.
 */
#include "net/cert/multi_threaded_cert_verifier.h"

#include <algorithm>
#include <string>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "base/threading/thread_restrictions.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verifier_histograms.h"

namespace net {
namespace {

// A check may block for long on the network, so shutdown does not wait for one that is running.
const base::TaskTraits kWorkerTraits(
    base::MayBlock(), base::TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN);

constexpr MakerHistogramNames kWorkerTime{
    "Net.CertVerifier.DoVerifyOnWorkerThreadTime",
    "Net.CertVerifier.DoVerifyOnWorkerThreadTime.TalvioWithAlpnH3",
    "Net.CertVerifier.DoVerifyOnWorkerThreadTime.Talvio"};
constexpr MakerHistogramNames kRequestDuration{
    "Net.MultiThreadedCertVerifier.RequestDuration",
    "Net.MultiThreadedCertVerifier.RequestDuration.TalvioWithAlpnH3",
    "Net.MultiThreadedCertVerifier.RequestDuration.Talvio"};

using ResultHelper = MultiThreadedCertVerifier::ResultHelper;

// On a worker: the blocking procedure, timed.
void DoVerifyOnWorkerThread(std::shared_ptr<CertVerifyProc> proc,
                            CertVerifyRequestParams params, int flags,
                            SourcedNetLog net_log,
                            std::shared_ptr<ResultHelper> out) {
  TRACE_EVENT("net", "DoVerifyOnWorkerThread");
  // This is the default clock and not the one given to the verifier. The time measured here leaves
  // out the wait for a free thread, which the request duration includes.
  base::MonotonicClockSource* clock =
      base::DefaultClocks::Get<base::MonotonicClockSource>();
  const base::MonotonicTime begun = clock->Now();
  {
    // The procedure may wait on synchronisation primitives, which pool tasks are otherwise not
    // allowed to do. The scope ends with the call, so the permission covers nothing else.
    base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow_wait;
    out->error = proc->Verify(params.certificate(), params.hostname(),
                              params.ocsp_response(), params.sct_list(), flags,
                              &out->result, net_log);
  }
  RecordVerifyTimeWithMakerVariants(kWorkerTime, params.hostname(),
              clock->Now() - begun);
}

X509CertificateRef DoVerify2QwacBindingOnWorkerThread(
    const CertVerifyProc& proc, const std::string& binding,
    const std::string& hostname, const X509CertificateRef& tls_certificate,
    const SourcedNetLog& net_log) {
  TRACE_EVENT("net", "DoVerify2QwacBindingOnWorkerThread");
  return proc.Verify2QwacBinding(binding, hostname,
                                 tls_certificate->LeafBytes(), net_log);
}

}  // namespace

// One pending check, owned by the caller and linked into the verifier's list. Either may be
// destroyed first: the destructor unlinks the request from a living verifier, and Abandon cuts the
// tie when the verifier goes first.
class MultiThreadedCertVerifier::InternalRequest : public CertVerifierRequest {
 public:
  InternalRequest(std::list<InternalRequest*>* requests,
                  NetCompletionCallback callback, CertVerifyResult* result)
      : requests_(requests), callback_(std::move(callback)), result_(result) {
    requests_->push_back(this);
    // Iterators of a std::list stay valid while other elements come and go, so the request can
    // later remove itself without a search.
    link_ = std::prev(requests_->end());
  }

  ~InternalRequest() override {
    // A request whose verifier is gone no longer has a callback, and must
    // not touch the verifier's list.
    if (callback_) requests_->erase(link_);
  }

  base::WeakHandle<InternalRequest> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  void Deliver(const ResultHelper& helper) {
    // Unlinking comes before the callback, which may destroy this request or the whole verifier.
    // For the same reason nothing may touch a member after Run.
    requests_->erase(link_);
    *result_ = helper.result;
    std::move(callback_).Run(helper.error);
  }

  // The verifier is going away: never deliver, never unlink.
  void Abandon() { callback_ = NetCompletionCallback(); }
  bool has_callback() const { return static_cast<bool>(callback_); }

 private:
  // Points into the verifier, so it dangles once the verifier is gone. Abandon empties
  // `callback_`, which tells the destructor to leave the list alone.
  std::list<InternalRequest*>* const requests_;
  std::list<InternalRequest*>::iterator link_;
  NetCompletionCallback callback_;
  // The caller's object, written only in Deliver. It must live until the callback runs or the
  // request is destroyed.
  CertVerifyResult* const result_;
  // Declared last so that it is destroyed first, before the members a handle could lead to.
  base::WeakHandleFactory<InternalRequest> weak_factory_{this};
};

MultiThreadedCertVerifier::MultiThreadedCertVerifier(
    std::shared_ptr<CertVerifyProc> verify_proc,
    std::shared_ptr<CertVerifyProcFactory> factory,
    base::MonotonicClockSource* monotonic_clock)
    : verify_proc_(std::move(verify_proc)),
      verify_proc_factory_(std::move(factory)),
      monotonic_clock_(
          monotonic_clock
              ? monotonic_clock
              : base::DefaultClocks::Get<base::MonotonicClockSource>()) {
  CHECK(verify_proc_);
  CHECK(verify_proc_factory_);
}

MultiThreadedCertVerifier::~MultiThreadedCertVerifier() {
  // The requests belong to their callers and may live on, so they are cut loose here and not
  // deleted.
  for (InternalRequest* request : requests_) request->Abandon();
  requests_.clear();
}

// On the network thread, even when the request was cancelled.
void MultiThreadedCertVerifier::OnJobComplete(
    base::WeakHandle<InternalRequest> request, const std::string& hostname,
    base::MonotonicTime start, base::MonotonicClockSource* clock,
    const SourcedNetLog& net_log, const ResultHelper& helper) {
  // Closes the event that Verify began. The log and the histogram come before the look at the
  // request, so cancelled checks are counted too.
  SourcedNetLog(net_log).EndEvent(NetLogEventType::CERT_VERIFIER_TASK);
  RecordVerifyTimeWithMakerVariants(kRequestDuration, hostname,
              clock->Now() - start);
  // The handle yields null once the request has been destroyed. A living request without a
  // callback has lost its verifier, and its result is dropped.
  if (InternalRequest* live = request.get()) {
    if (live->has_callback()) live->Deliver(helper);
  }
}

int MultiThreadedCertVerifier::ProcFlagsFor(const CertVerifierConfig& config,
                                            int request_flags) {
  int flags = 0;
  if (config.rev_checking_enabled)
    flags |= CertVerifyProcFlags::VERIFY_REV_CHECKING_ENABLED;
  if (config.rev_checking_required_local_anchors)
    flags |= CertVerifyProcFlags::VERIFY_REV_CHECKING_REQUIRED_LOCAL_ANCHORS;
  // Keeps the two lowest request bits and moves them up two places: 1 becomes 4, 2 becomes 8, 3
  // becomes 12, and 5 becomes 4 because its higher bit is dropped.
  return flags | (request_flags & 3) << 2;
}

int MultiThreadedCertVerifier::Verify(
    const CertVerifyRequestParams& params, CertVerifyResult* verify_result,
    NetCompletionCallback callback,
    std::unique_ptr<CertVerifierRequest>* out_request,
    const SourcedNetLog& net_log) {
  // A missing certificate stops the process, while the bad arguments tested below return an error
  // before a request exists, and the callback does not run.
  CHECK(params.certificate());
  // Destroys any request the caller still holds there, which cancels it before the new one starts.
  out_request->reset();
  if (!verify_result || !callback || params.hostname().empty())
    return ERR_INVALID_ARGUMENT;

  auto request = std::make_unique<InternalRequest>(
      &requests_, std::move(callback), verify_result);
  SourcedNetLog task_log = SourcedNetLog::Make(
      net_log.net_log(), NetLogSourceType::CERT_VERIFIER_TASK);
  task_log.BeginEvent(NetLogEventType::CERT_VERIFIER_TASK);
  SourcedNetLog(net_log).AddEventReferencingSource(
      NetLogEventType::CERT_VERIFIER_TASK_BOUND, task_log.source());

  // The flags are fixed now, so a later SetConfig does not affect this check.
  const int flags = ProcFlagsFor(config_, params.flags());
  const base::MonotonicTime start = monotonic_clock_->Now();
  // Shared by the job and the reply, so the worker has somewhere to write even after the request
  // and the caller's result object are gone.
  auto helper = std::make_shared<ResultHelper>();
  // Traces name the task after the request's start, where it begins.
  base::PostTaskToThreadPoolAndReply(
      base::SourceLocation("Start", __FILE__, __LINE__), kWorkerTraits,
      base::BindSingleUse(&DoVerifyOnWorkerThread, verify_proc_, params, flags,
                          task_log, helper),
      base::BindSingleUse(
          [](base::WeakHandle<InternalRequest> weak, std::string hostname,
             base::MonotonicTime started, base::MonotonicClockSource* clock,
             SourcedNetLog log, std::shared_ptr<ResultHelper> done) {
            OnJobComplete(std::move(weak), hostname, started, clock, log,
                          *done);
          },
          request->GetWeakHandle(), params.hostname(), start, monotonic_clock_,
          task_log, helper));
  *out_request = std::move(request);
  // Every accepted request finishes through its callback, even one that the procedure decides at
  // once.
  return ERR_IO_PENDING;
}

// No request object is made here, so the call cannot be cancelled. The reply does not depend on
// the verifier, and `callback` runs even after the verifier is destroyed, so it must not rely on
// it. `tls_certificate` must not be null, as the worker reads its leaf bytes.
void MultiThreadedCertVerifier::Verify2QwacBinding(
    const std::string& binding, const std::string& hostname,
    const X509CertificateRef& tls_certificate, QwacCallback callback,
    const SourcedNetLog& net_log) {
  CHECK(callback);
  auto out = std::make_shared<X509CertificateRef>();
  base::PostTaskToThreadPoolAndReply(
      FROM_HERE, kWorkerTraits,
      base::BindSingleUse(
          [](std::shared_ptr<CertVerifyProc> proc, std::string b,
             std::string host, X509CertificateRef cert, SourcedNetLog log,
             std::shared_ptr<X509CertificateRef> result) {
            *result =
                DoVerify2QwacBindingOnWorkerThread(*proc, b, host, cert, log);
          },
          verify_proc_, binding, hostname, tls_certificate, net_log, out),
      base::BindSingleUse(
          [](QwacCallback done, std::shared_ptr<X509CertificateRef> result) {
            std::move(done).Run(std::move(*result));
          },
          std::move(callback), out));
}

void MultiThreadedCertVerifier::SetConfig(const CertVerifierConfig& config) {
  config_ = config;
}

void MultiThreadedCertVerifier::AddObserver(CertVerifierObserver* observer) {
  // Duplicates are not filtered: an observer added twice is told twice, and one RemoveObserver
  // takes out both entries.
  observers_.push_back(observer);
}

void MultiThreadedCertVerifier::RemoveObserver(CertVerifierObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer),
                   observers_.end());
}

void MultiThreadedCertVerifier::UpdateVerifyProcData(
    const CertVerifyProcImplParams& impl_params,
    const CertVerifyProcInstanceParams& instance_params) {
  // Jobs already posted keep the old procedure alive and finish with it. The new one is in place
  // before observers are told, so a check started from a notification uses it.
  verify_proc_ =
      verify_proc_factory_->CreateCertVerifyProc(impl_params, instance_params);
  CHECK(verify_proc_);
  // Observers may remove themselves while being told: tell a snapshot, and
  // skip any that left meanwhile.
  const std::vector<CertVerifierObserver*> snapshot = observers_;
  for (CertVerifierObserver* observer : snapshot) {
    // The pointer is looked up before it is used, because an observer that has left may already be
    // destroyed. With A, B and C listed, if A removes B, then B is skipped and C is still told.
    // One added during the round is not told.
    if (std::find(observers_.begin(), observers_.end(), observer) !=
        observers_.end()) {
      observer->OnCertVerifierChanged();
    }
  }
}

}  // namespace net
