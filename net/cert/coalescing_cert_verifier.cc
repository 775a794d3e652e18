/*
 * Lets verifications with equal parameters share one running job, so that the wrapped verifier
 * does the work once. Verify looks the parameters up in joinable_jobs_, starts a Job if none is
 * there, and hands the caller a CoalescingRequest attached to it. When the inner verification
 * finishes, OnVerifyComplete passes the result to the attached requests one by one and then has
 * the parent destroy the job. The parent owns jobs, callers own requests, and the two sides hold
 * raw pointers to each other, so the side that dies first must cut the link.
 */
#include "net/cert/coalescing_cert_verifier.h"

#include <algorithm>
#include <list>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/memory/weak_handle.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/cert/pki/pem.h"
#include "net/log/net_log.h"
#include "net/log/net_log_values.h"

namespace net {
namespace {

void RecordLatency(const char* name, base::TimeDelta elapsed) {
  base::RecordHistogramCustomTimes(name, elapsed,
                                   base::TimeDelta::FromMilliseconds(1),
                                   base::TimeDelta::FromMinutes(10), 100);
}

}  // namespace

class CoalescingCertVerifier::Job {
 public:
  Job(CoalescingCertVerifier* parent, const CertVerifyRequestParams& params,
      NetLog* net_log, bool is_first_job)
      : parent_(parent),
        params_(params),
        net_log_(SourcedNetLog::Make(net_log,
                                     NetLogSourceType::CERT_VERIFIER_JOB)),
        is_first_job_(is_first_job) {}

  // Cancels a running inner verification; attached requests are aborted
  // and their callbacks dropped.
  ~Job();

  const SourcedNetLog& net_log() const { return net_log_; }
  const CertVerifyResult& verify_result() const { return verify_result_; }

  int Start(CertVerifier* verifier);
  void AddRequest(CoalescingRequest* request) {
    attached_requests_.push_back(request);
  }
  // A cancelled request leaves; the last one to leave takes the job along.
  void DetachRequest(CoalescingRequest* request);

 private:
  void OnVerifyComplete(int result);
  void RecordMetrics() const;
  void EndEvent(int result) {
    if (!net_log_.IsCapturing()) return;
    net_log_.net_log()->AddEntry(
        NetLogEventType::CERT_VERIFIER_JOB, net_log_.source(),
        NetLogEventPhase::END,
        [&](NetLogCaptureMode) { return verify_result_.ToValue(result); });
  }
  // Closes the event that Start began when the job stops early. Callers test pending_request_
  // first, since a finished job has already gone through EndEvent.
  void LogCancelled() {
    net_log_.AddEntry(NetLogEventType::CANCELLED);
    net_log_.EndEvent(NetLogEventType::CERT_VERIFIER_JOB);
  }

  CoalescingCertVerifier* const parent_;
  const CertVerifyRequestParams params_;
  SourcedNetLog net_log_;
  const bool is_first_job_;
  CertVerifyResult verify_result_;
  base::MonotonicTime start_time_;
  // Reset on completion, so a value still held here tells the destructor and DetachRequest that
  // the verification was cut short.
  std::unique_ptr<CertVerifierRequest> pending_request_;
  // Not owned: callers hold the requests, and one that is destroyed early takes itself off this
  // list.
  std::list<CoalescingRequest*> attached_requests_;
  base::WeakHandleFactory<Job> weak_factory_{this};
};

// One caller's handle on a shared job. job_ is non-null only while an outcome is still owed;
// destroying the handle in that time withdraws this caller and leaves the others attached.
class CoalescingCertVerifier::CoalescingRequest : public CertVerifierRequest {
 public:
  CoalescingRequest(Job* job, CertVerifyResult* result,
                    NetCompletionCallback callback,
                    const SourcedNetLog& net_log)
      : job_(job),
        result_(result),
        callback_(std::move(callback)),
        net_log_(net_log) {
    net_log_.BeginEvent(NetLogEventType::CERT_VERIFIER_REQUEST);
    net_log_.AddEventReferencingSource(
        NetLogEventType::CERT_VERIFIER_REQUEST_BOUND_TO_JOB,
        job->net_log().source());
  }

  ~CoalescingRequest() override {
    if (!job_) return;
    LogCancelled();
    // DetachRequest may destroy the job, so job_ is cleared beforehand and the call goes through a
    // local copy.
    Job* job = std::exchange(job_, nullptr);
    job->DetachRequest(this);
  }

  // The callback runs last because it may destroy this request. By then job_ is null, so the
  // destructor does not try to detach from a job that has already taken the request off its list.
  void Complete(int result) {
    *result_ = job_->verify_result();
    job_ = nullptr;
    net_log_.EndEvent(NetLogEventType::CERT_VERIFIER_REQUEST);
    std::move(callback_).Run(result);
  }

  // Runs when the job dies before the request. The callback is dropped without being run, and the
  // null job_ keeps the later destructor away from freed memory.
  void OnJobAbort() {
    LogCancelled();
    job_ = nullptr;
    callback_ = NetCompletionCallback();
  }

 private:
  void LogCancelled() {
    net_log_.AddEntry(NetLogEventType::CANCELLED);
    net_log_.EndEvent(NetLogEventType::CERT_VERIFIER_REQUEST);
  }

  Job* job_;
  CertVerifyResult* const result_;
  NetCompletionCallback callback_;
  SourcedNetLog net_log_;
};

// Finds work left only when the parent is destroyed, be it during a verification or from a
// callback halfway through the list. After a normal completion or the last detach, both steps have
// nothing to do.
CoalescingCertVerifier::Job::~Job() {
  if (pending_request_) {
    LogCancelled();
    pending_request_.reset();
  }
  while (!attached_requests_.empty()) {
    CoalescingRequest* request = attached_requests_.front();
    attached_requests_.pop_front();
    request->OnJobAbort();
  }
}

// Any result but ERR_IO_PENDING means the job ended inside this call, so its metrics and END entry
// are written here; a pending job writes them in OnVerifyComplete.
int CoalescingCertVerifier::Job::Start(CertVerifier* verifier) {
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        NetLogEventType::CERT_VERIFIER_JOB, net_log_.source(),
        NetLogEventPhase::BEGIN, [&](NetLogCaptureMode) {
          base::DictValue params;
          params.SetList("certificates",
                         params_.certificate()->ChainToNetLogList());
          if (!params_.ocsp_response().empty()) {
            params.SetString("stapled_ocsp_response",
                             pki::PEMEncode(params_.ocsp_response(),
                                            "NETLOG OCSP RESPONSE"));
          }
          if (!params_.sct_list().empty()) {
            params.SetString(
                "tls_sct_list",
                pki::PEMEncode(params_.sct_list(), "NETLOG SCT LIST"));
          }
          params.Set("host", NetLogStringValue(params_.hostname()));
          params.SetInt("verifier_flags", params_.flags());
          return params;
        });
  }
  verify_result_.Reset();
  start_time_ = parent_->monotonic_clock_->Now();
  // The inner request is owned here: destroying it cancels the completion,
  // so the raw receiver never outlives the job.
  const int result = verifier->Verify(
      params_, &verify_result_,
      base::BindSingleUse(&Job::OnVerifyComplete, this), &pending_request_,
      net_log_);
  if (result != ERR_IO_PENDING) {
    pending_request_.reset();
    RecordMetrics();
    EndEvent(result);
  }
  return result;
}

// With three requests attached, the first two to leave only shorten the list; the third cancels
// the inner verification and has the parent delete this job. No member may be touched after
// RemoveJob.
void CoalescingCertVerifier::Job::DetachRequest(CoalescingRequest* request) {
  attached_requests_.remove(request);
  if (!attached_requests_.empty()) return;
  if (pending_request_) {
    LogCancelled();
    pending_request_.reset();
  }
  parent_->RemoveJob(this);
}

void CoalescingCertVerifier::Job::OnVerifyComplete(int result) {
  RecordMetrics();
  // Cleared before any callback runs, so that a job torn down from inside one is not logged as
  // cancelled after it has finished.
  pending_request_.reset();
  EndEvent(result);
  // A callback may destroy the verifier and with it this job.
  base::WeakHandle<Job> alive = weak_factory_.GetWeakHandle();
  // A callback may call Verify again with the same parameters. While this job is still joinable,
  // the new request lands on this list and a later round serves it with the same result.
  while (!attached_requests_.empty()) {
    CoalescingRequest* request = attached_requests_.front();
    attached_requests_.pop_front();
    request->Complete(result);
    // The job can also go when a callback destroys the last other attached request, since
    // DetachRequest then removes it.
    if (!alive.IsValid()) return;
  }
  parent_->RemoveJob(this);
}

void CoalescingCertVerifier::Job::RecordMetrics() const {
  const base::TimeDelta elapsed =
      parent_->monotonic_clock_->Now() - start_time_;
  RecordLatency("Net.CertVerifier_Job_Latency", elapsed);
  if (is_first_job_) RecordLatency("Net.CertVerifier_First_Job_Latency", elapsed);
}

CoalescingCertVerifier::CoalescingCertVerifier(
    std::unique_ptr<CertVerifier> verifier,
    base::MonotonicClockSource* monotonic_clock)
    : verifier_(std::move(verifier)),
      monotonic_clock_(
          monotonic_clock
              ? monotonic_clock
              : base::DefaultClocks::Get<base::MonotonicClockSource>()) {
  // Subscribing makes changes below reach OnCertVerifierChanged.
  verifier_->AddObserver(this);
}

// Unsubscribing needs verifier_ alive, so it comes first. Clearing the containers runs the job
// destructors, which turn requests still held by callers into inert handles.
CoalescingCertVerifier::~CoalescingCertVerifier() {
  verifier_->RemoveObserver(this);
  verifier_.reset();
  inflight_jobs_.clear();
  joinable_jobs_.clear();
}

// A synchronous answer is returned directly, with *out_request left empty and the callback unused.
// Otherwise `verify_result` must stay valid until the callback has run or the request is
// destroyed, because Complete writes through it.
int CoalescingCertVerifier::Verify(
    const CertVerifyRequestParams& params, CertVerifyResult* verify_result,
    NetCompletionCallback callback,
    std::unique_ptr<CertVerifierRequest>* out_request,
    const SourcedNetLog& net_log) {
  // Cancels an earlier request still in the slot. Doing so before the lookup keeps the new call
  // from joining a job that this reset is about to destroy.
  out_request->reset();
  ++requests_;
  Job* job = nullptr;
  auto found = joinable_jobs_.find(params);
  if (found != joinable_jobs_.end()) {
    ++inflight_joins_;
    job = found->second.get();
  } else {
    // requests_ was incremented above, so it equals 1 only for the first call on this verifier.
    auto created = std::make_unique<Job>(this, params, net_log.net_log(),
                                         requests_ == 1);
    const int result = created->Start(verifier_.get());
    // The job is not in the map yet, so one that finished at once simply dies here and can never
    // be joined.
    if (result != ERR_IO_PENDING) {
      *verify_result = created->verify_result();
      return result;
    }
    job = created.get();
    joinable_jobs_[params] = std::move(created);
  }
  auto request = std::make_unique<CoalescingRequest>(
      job, verify_result, std::move(callback), net_log);
  job->AddRequest(request.get());
  *out_request = std::move(request);
  return ERR_IO_PENDING;
}

void CoalescingCertVerifier::Verify2QwacBinding(
    const std::string& binding, const std::string& hostname,
    const X509CertificateRef& tls_certificate, QwacCallback callback,
    const SourcedNetLog& net_log) {
  verifier_->Verify2QwacBinding(binding, hostname, tls_certificate,
                                std::move(callback), net_log);
}

void CoalescingCertVerifier::SetConfig(const CertVerifierConfig& config) {
  verifier_->SetConfig(config);
  MoveJoinableJobsToInflight();
}

void CoalescingCertVerifier::AddObserver(CertVerifierObserver* observer) {
  verifier_->AddObserver(observer);
}

void CoalescingCertVerifier::RemoveObserver(CertVerifierObserver* observer) {
  verifier_->RemoveObserver(observer);
}

void CoalescingCertVerifier::OnCertVerifierChanged() {
  MoveJoinableJobsToInflight();
}

// Jobs stay alive because their requests point at them, but Verify no longer finds them. The clear
// is needed as well: the moved-from entries hold null pointers that a lookup would take for
// running jobs.
void CoalescingCertVerifier::MoveJoinableJobsToInflight() {
  for (auto& [params, job] : joinable_jobs_)
    inflight_jobs_.push_back(std::move(job));
  joinable_jobs_.clear();
}

// Compares addresses, not parameters: after a move to inflight_jobs_, a newer job with equal
// parameters may be in the map and must survive.
void CoalescingCertVerifier::RemoveJob(Job* job) {
  for (auto it = joinable_jobs_.begin(); it != joinable_jobs_.end(); ++it) {
    if (it->second.get() == job) {
      joinable_jobs_.erase(it);
      return;
    }
  }
  auto it = std::find_if(inflight_jobs_.begin(), inflight_jobs_.end(),
                         [&](const auto& held) { return held.get() == job; });
  CHECK(it != inflight_jobs_.end()) << "a job the verifier does not hold";
  inflight_jobs_.erase(it);
}

}  // namespace net
