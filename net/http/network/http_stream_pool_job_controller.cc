/*
 * Serves one stream request or preconnect for an origin, from an existing QUIC session, HTTP/2
 * session or idle socket if possible and otherwise by starting jobs. A request can race an origin
 * job against a job for the advertised alternative service. The first stream wins, an ordinary
 * failure waits until neither job can still deliver, and a certificate error or client certificate
 * request ends the race. Job callbacks post their report through a weak handle, so the request's
 * delegate runs on a fresh stack. Job results are stored apart from the jobs and decide at the end
 * whether the alternative is marked broken.
 */
#include "net/http/network/http_stream_pool_job_controller.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/base/port_util.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_pool_attempt_manager.h"
#include "net/http/network/http_stream_pool_group.h"
#include "net/http/network/http_stream_pool_quic_attempt.h"
#include "net/quic/quic_session_pool.h"
#include "net/spdy/spdy_http_stream.h"
#include "net/spdy/spdy_session_pool.h"

namespace net {

namespace {

// The text becomes the last part of a histogram name in CallRequestComplete, so changing a string
// here starts a new metric rather than renaming the old one.
std::string_view ProtocolText(NextProto protocol) {
  switch (protocol) {
    case NextProto::kProtoHTTP11:
      return "http/1.1";
    case NextProto::kProtoHTTP2:
      return "h2";
    case NextProto::kProtoQUIC:
      return "quic";
    default:
      return "unknown";
  }
}

// Among the versions the session's QUIC pool speaks: the first one the
// server advertised, or the first of them when it advertised none.
QuicVersion SelectQuicVersion(HttpNetworkSession& session,
                              const AlternativeServiceInfo& info) {
  // 0 stands for "no QUIC version" throughout this class; HandleStreamRequest and Preconnect test
  // for it before they try QUIC on the origin.
  if (info.protocol() != NextProto::kProtoQUIC) return 0;
  const std::vector<QuicVersion>& supported =
      session.quic_session_pool()->params().supported_versions;
  if (supported.empty()) return 0;
  if (info.advertised_versions().empty()) return supported.front();
  // The server's order decides, not ours: with A and B supported in that order and B, A
  // advertised, the result is B. If nothing matches, the result is 0 and there is no fallback to a
  // version of our own.
  for (QuicVersion version : info.advertised_versions()) {
    if (std::find(supported.begin(), supported.end(), version) !=
        supported.end()) {
      return version;
    }
  }
  return 0;
}

}  // namespace

HttpStreamPool::JobController::JobController(
    HttpStreamPool* pool, HttpStreamPoolRequestInfo request_info,
    NetRequestPriority priority, std::vector<AllowedBadCert> allowed_bad_certs,
    bool enable_ip_based_pooling, bool enable_alternative_services)
    : pool_(pool),
      priority_(priority),
      allowed_bad_certs_(std::move(allowed_bad_certs)),
      enable_ip_based_pooling_(enable_ip_based_pooling),
      enable_alternative_services_(enable_alternative_services),
      respect_limits_((request_info.load_flags & kLoadFlagIgnoreLimits) == 0),
      allowed_alpns_(request_info.allowed_alpns),
      proxy_info_(request_info.proxy_info),
      alternative_service_info_(request_info.alternative_service_info),
      advertised_alt_svc_state_(request_info.advertised_alt_svc_state),
      origin_key_(request_info.destination, request_info.privacy_mode,
                  request_info.network_anonymization_key,
                  request_info.secure_dns_policy,
                  request_info.disable_cert_network_fetches,
                  request_info.target_network),
      net_log_(request_info.net_log),
      created_time_(pool->Now()) {
  // Runs in the body because it reads members set by the initializer list, among them origin_key_,
  // allowed_alpns_ and the alternative service info. The QUIC version choice at the end of this
  // constructor depends on its result.
  alternative_ = CalculateAlternative();
  TRACE_EVENT_INSTANT("net", "JobController::JobController", "destination",
                      origin_key_.destination().Serialize());
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetString("origin_destination", origin_key_.destination().Serialize());
    if (alternative_) {
      params.SetString("alternative_destination",
                 alternative_->stream_key.GetResolutionHost().Serialize());
    }
    params.SetBool("enable_ip_based_pooling_for_h2", enable_ip_based_pooling_);
    params.SetBool("enable_alternative_services", enable_alternative_services_);
    params.SetBool("respect_limits", respect_limits_);
    AddNetLogEntry(net_log_,
        NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_ALIVE,
        NetLogEventPhase::BEGIN, std::move(params));
  }
  // Job controllers handle direct connections only. The alternative is checked against a direct
  // proxy decision too, and RestartTunnelWithProxyAuth relies on no tunnel ever existing.
  CHECK(proxy_info_.is_direct());
  // An alternative on the origin's own host and port: the origin's job
  // itself may try QUIC.
  if (!alternative_ &&
      alternative_service_info_.protocol() == NextProto::kProtoQUIC) {
    // alternative_ is also empty when alternative services are disabled or QUIC is not among the
    // allowed protocols, so a nonzero version does not by itself permit QUIC. Both places that
    // start a QUIC-only origin job therefore ask CanMakeOriginQuicJob first.
    origin_quic_version_ =
        SelectQuicVersion(*pool_->session(), alternative_service_info_);
  }
}

HttpStreamPool::JobController::~JobController() {
  TRACE_EVENT_INSTANT("net", "JobController::~JobController");
  if (net_log_.IsCapturing())
    net_log_.EndEvent(NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_ALIVE);
  // Invalidated before anything else is torn down, so a report still waiting in the task queue
  // does nothing when its turn comes. The jobs follow while this object is still whole, because
  // they point back to it as their delegate.
  weak_factory_.InvalidateAll();
  stream_result_.reset();
  alternative_job_.reset();
  origin_job_.reset();
}

// Returns the alternative endpoint worth racing against the origin, or nothing if alternative
// services are off, none was advertised, its protocol is not allowed or it is the origin itself.
std::optional<HttpStreamPool::JobController::Alternative>
HttpStreamPool::JobController::CalculateAlternative() const {
  const NextProto protocol = alternative_service_info_.protocol();
  if (!enable_alternative_services_ || protocol == NextProto::kProtoUnknown)
    return std::nullopt;
  CHECK(protocol == NextProto::kProtoHTTP2 || protocol == NextProto::kProtoQUIC);
  if (!(allowed_alpns_ & AlpnBit(protocol))) return std::nullopt;
  const AlternativeService& service =
      alternative_service_info_.alternative_service();
  const std::string& host =
      service.host.empty() ? origin_key_.destination().host() : service.host;
  const url::SchemeHostPortTuple destination(
      "https", host, service.port,
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
  if (destination == origin_key_.destination()) return std::nullopt;
  // Where QUIC is forced for the alternative's destination, an HTTP/2 connection to it must not be
  // raced, so the alternative is dropped.
  if (protocol == NextProto::kProtoHTTP2 &&
      pool_->session()->ShouldForceQuic(destination, ProxyDecision::Direct(),
                                        /*is_websocket=*/false)) {
    return std::nullopt;
  }
  // The key keeps the origin as its destination and names the alternative service in addition.
  // That gives the alternative a group of its own, apart from the origin's, with the same privacy
  // and network isolation settings.
  Alternative alternative{
      HttpStreamKey(origin_key_.destination(), origin_key_.privacy_mode(),
                    origin_key_.network_anonymization_key(),
                    origin_key_.secure_dns_policy(),
                    origin_key_.disable_cert_network_fetches(),
                    origin_key_.target_network(),
                    AlternativeService(protocol, host, service.port)),
      protocol,
      SelectQuicVersion(*pool_->session(), alternative_service_info_)};
  return alternative;
}

void HttpStreamPool::JobController::PostTask(
    const base::SourceLocation& from_here, base::SingleUseClosure task) {
  // The task runner is picked from the priority at the time of posting; a later SetPriority
  // affects only tasks posted after it.
  StreamPoolTaskRunner(priority_)->PostTask(from_here, std::move(task));
}

void HttpStreamPool::JobController::HandleStreamRequest(
    HttpStreamRequest* request, HttpStreamRequestDelegate* delegate) {
  TRACE_EVENT("net", "JobController::HandleStreamRequest");
  CHECK(request);
  // A controller takes one stream request in its life as a helper; the request and delegate
  // pointers are not owned and are cleared in OnRequestComplete.
  CHECK(!delegate_ && !stream_request_);
  request->set_helper(this);
  stream_request_ = request;
  delegate_ = delegate;

  if (!IsPortAllowed(origin_key_.destination().port())) {
    // Posted even though the failure is already known, so that the delegate is not called back
    // while its caller is still inside HandleStreamRequest.
    PostTask(FROM_HERE,
             base::BindSingleUse(&JobController::CallOnStreamFailed,
                                 weak_factory_.GetWeakHandle(), ERR_UNSAFE_PORT,
                                 NetErrorDetails(), ResolutionErrorInfo()));
    return;
  }

  stream_result_ = CreateStreamFromExistingSession();
  if (stream_result_) {
    TRACE_EVENT_INSTANT("net", "JobController::HandleStreamRequest",
                        "negotiated_protocol",
                        static_cast<int>(stream_result_->protocol));
    // The request is served without QUIC, but the origin may speak it, so a QUIC session is
    // prepared for later requests. A nonzero origin_quic_version_ implies that there is no
    // alternative_, which keeps the check in CallOnPreconnectComplete that no alternative job
    // exists true.
    if (stream_result_->protocol != NextProto::kProtoQUIC &&
        origin_quic_version_ != 0 && CanMakeOriginQuicJob()) {
      StartOriginQuicPreconnect();
    }
    CHECK(!request_complete_time_);
    // Also marks that the request has its outcome. OnStreamReady and OnStreamFailed test it,
    // because stream_result_ is emptied again on delivery.
    request_complete_time_ = pool_->Now();
    PostTask(FROM_HERE,
             base::BindSingleUse(&JobController::CallRequestComplete,
                                 weak_factory_.GetWeakHandle()));
    return;
  }

  // With no alternative to wait for, OK is stored as if it had finished. A failing origin job then
  // reports at once, and MaybeMarkAlternativeServiceBroken finds no error to act on.
  if (!MaybeStartAlternativeJob()) alternative_job_result_ = OK;
  // An alternative served at once from an existing session needs no race.
  if (alternative_job_ && alternative_job_result_ == OK) return;
  // If the alternative failed inside its own Start(), its error is already stored but nothing has
  // been reported, and the origin job still decides the request.
  origin_job_ = pool_->GetOrCreateGroup(origin_key_)
                    .CreateJob(this, origin_quic_version_,
                               NextProto::kProtoUnknown, net_log_);
  origin_job_->Start();
}

// Tries the origin's QUIC session, the alternative's QUIC session, an HTTP/2 session and finally
// an idle socket of the origin's group. Returns nothing if a new connection is needed.
std::optional<HttpStreamPool::JobController::StreamResult>
HttpStreamPool::JobController::CreateStreamFromExistingSession() {
  if (QuicSessionProvider* quic = pool_->quic_session_provider()) {
    const HttpStreamKey* alternative_key =
        alternative_ && alternative_->protocol == NextProto::kProtoQUIC
            ? &alternative_->stream_key
            : nullptr;
    for (const HttpStreamKey* key : {&origin_key_, alternative_key}) {
      if (!key || !pool_->CanReuseQuicSession(*key, enable_alternative_services_))
        continue;
      std::unique_ptr<HttpStream> stream = quic->CreateStream(*key);
      // A session that looked reusable may still yield no stream; the search then goes on to the
      // next key and after that to HTTP/2.
      if (!stream) continue;
      if (net_log_.IsCapturing()) {
        net_log_.AddEntry(
            NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_FOUND_EXISTING_QUIC_SESSION);
      }
      return StreamResult{std::move(stream), NextProto::kProtoQUIC, true};
    }
  }

  const SpdySessionKey spdy_key = origin_key_.CalculateSpdySessionKey();
  base::WeakHandle<SpdySession> spdy_session = pool_->FindAvailableSpdySession(
      origin_key_, spdy_key, enable_ip_based_pooling_, net_log_);
  if (spdy_session.get()) {
    if (net_log_.IsCapturing()) {
      net_log_.AddEntry(
          NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_FOUND_EXISTING_SPDY_SESSION);
    }
    auto stream = std::make_unique<SpdyHttpStream>(
        spdy_session, net_log_.source(),
        pool_->session()->spdy_session_pool()->GetDnsAliasesForSessionKey(
            spdy_key));
    return StreamResult{std::move(stream), NextProto::kProtoHTTP2, true};
  }

  Group& group = pool_->GetOrCreateGroup(origin_key_);
  std::unique_ptr<StreamSocket> socket = group.GetIdleStreamSocket();
  if (!socket) {
    // The lookup above may have created this group just to ask for a socket, so a group left
    // without work gets the chance to complete. Later steps fetch the group again by key instead
    // of keeping this reference.
    group.MaybeCompleteLater();
    return std::nullopt;
  }
  const NextProto protocol = static_cast<NextProto>(socket->NegotiatedProtocol());
  // An idle socket may come from a preconnect and never have carried a request, which is reported
  // differently from real reuse.
  const auto reuse = socket->WasUsed()
                         ? StreamSocketHandle::SocketReuseType::kReusedIdle
                         : StreamSocketHandle::SocketReuseType::kUnusedIdle;
  // The timing is left empty because this request did no connecting. session_existed stays empty
  // as well, so the completion details get no session source.
  return StreamResult{group.CreateTextBasedStream(std::move(socket), reuse,
                                                  ConnectTiming()),
                      protocol, std::nullopt};
}

bool HttpStreamPool::JobController::MaybeStartAlternativeJob() {
  if (!alternative_) return false;
  const AlternativeService& service =
      *alternative_->stream_key.alternative_service();
  // The port comes from the server's advertisement, so it needs its own check besides the one on
  // the origin's port. A blocked port only removes the alternative; the request continues on the
  // origin.
  if (!IsPortAllowed(service.port)) {
    if (net_log_.IsCapturing()) {
      net_log_.AddEventWithIntParams(
          NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_SKIPPED_ALTSVC_RESTRICTED_PORT,
          "port", service.port);
    }
    return false;
  }
  Group& group = pool_->GetOrCreateGroup(alternative_->stream_key);
  if (group.IdleStreamSocketCount() > 0) return false;
  // A QUIC alternative this stack cannot try (no QUIC sessions, QUIC
  // broken for it) is left out: the origin runs alone.
  if (Job::AllowedAlpns(*this, group, alternative_->protocol) == 0) {
    group.MaybeCompleteLater();
    return false;
  }
  alternative_job_ = group.CreateJob(this, alternative_->quic_version,
                                     alternative_->protocol, net_log_);
  // alternative_job_ must be assigned before this call: the job can report from inside Start(),
  // and SetJobResult checks the reporting job against the member.
  alternative_job_->Start();
  return true;
}

// Asks whether a job restricted to QUIC would have any protocol left to use, which must hold
// before such a job is created.
bool HttpStreamPool::JobController::CanMakeOriginQuicJob() {
  Group& group = pool_->GetOrCreateGroup(origin_key_);
  if (Job::AllowedAlpns(*this, group, NextProto::kProtoQUIC) != 0) return true;
  group.MaybeCompleteLater();
  return false;
}

void HttpStreamPool::JobController::StartOriginQuicPreconnect() {
  // HandleStreamRequest has nobody to notify, so it gets a callback that does nothing. Preconnect
  // must store its own callback before calling this method.
  if (!preconnect_callback_) preconnect_callback_ = base::BindSingleUse([](int) {});
  origin_job_ = std::make_unique<Job>(
      this, Job::Kind::kQuicPreconnect, &pool_->GetOrCreateGroup(origin_key_),
      origin_quic_version_, NextProto::kProtoQUIC, net_log_, 1);
  origin_job_->Start();
}

// Returns OK or an error at once, in which case the callback is dropped without being run; it runs
// later only after ERR_IO_PENDING. The alternative service is not tried here, so at most an origin
// job is started.
int HttpStreamPool::JobController::Preconnect(size_t num_streams,
                                              NetCompletionCallback callback) {
  TRACE_EVENT("net", "JobController::Preconnect");
  num_streams = std::min(num_streams, kMaxPreconnectStreams);
  if (!IsPortAllowed(origin_key_.destination().port())) return ERR_UNSAFE_PORT;
  if (pool_->quic_session_provider() &&
      pool_->CanReuseQuicSession(origin_key_, enable_alternative_services_)) {
    if (net_log_.IsCapturing()) {
      net_log_.AddEntry(
          NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_FOUND_EXISTING_QUIC_SESSION);
    }
    return OK;
  }
  // When QUIC can be tried, a single QUIC session is prepared whatever num_streams says, since one
  // session carries many streams.
  if (origin_quic_version_ != 0 && CanMakeOriginQuicJob()) {
    preconnect_callback_ = std::move(callback);
    StartOriginQuicPreconnect();
    return ERR_IO_PENDING;
  }
  if (pool_->FindAvailableSpdySession(origin_key_,
                                      origin_key_.CalculateSpdySessionKey(),
                                      /*enable_ip_based_pooling=*/true,
                                      SourcedNetLog())
          .get()) {
    if (net_log_.IsCapturing()) {
      net_log_.AddEntry(
          NetLogEventType::HTTP_STREAM_POOL_JOB_CONTROLLER_FOUND_EXISTING_SPDY_SESSION);
    }
    return OK;
  }
  Group& group = pool_->GetOrCreateGroup(origin_key_);
  // Sockets in use count as well as idle ones. With num_streams 4, one idle and three handed out
  // are enough; with one idle and two handed out a job is started, and it is given the full 4
  // rather than the missing 1.
  if (group.IdleStreamSocketCount() + group.HandedOutStreamSocketCount() >=
      num_streams) {
    group.MaybeCompleteLater();
    return OK;
  }
  preconnect_callback_ = std::move(callback);
  origin_job_ = std::make_unique<Job>(this, Job::Kind::kPreconnect, &group,
                                      origin_quic_version_,
                                      NextProto::kProtoUnknown, net_log_,
                                      num_streams);
  origin_job_->Start();
  return ERR_IO_PENDING;
}

// The job must still be owned by this controller: a pointer that matches neither member fails the
// check.
void HttpStreamPool::JobController::SetJobResult(Job* job, int result) {
  if (job == origin_job_.get()) {
    origin_job_result_ = result;
  } else {
    CHECK_EQ(job, alternative_job_.get());
    alternative_job_result_ = result;
  }
}

void HttpStreamPool::JobController::OnStreamReady(
    Job* job, std::unique_ptr<HttpStream> stream, NextProto negotiated_protocol,
    std::optional<bool> session_existed) {
  TRACE_EVENT_INSTANT("net", "JobController::OnStreamReady");
  // Recorded even if the stream is then dropped, so an alternative that succeeds after the origin
  // has won is not taken for a broken one.
  SetJobResult(job, OK);
  // The first stream wins; a later one is dropped, also once the first was
  // handed over to a delegate that keeps its request.
  if (stream_result_ || request_complete_time_) return;
  // The stream waits here until the posted task runs. The losing job is not cancelled at this
  // point; it can go on until OnRequestComplete and leave its result.
  stream_result_ =
      StreamResult{std::move(stream), negotiated_protocol, session_existed};
  request_complete_time_ = pool_->Now();
  PostTask(FROM_HERE,
           base::BindSingleUse(&JobController::CallRequestComplete,
                               weak_factory_.GetWeakHandle()));
}

void HttpStreamPool::JobController::CallRequestComplete() {
  CHECK(stream_request_ && delegate_ && stream_result_ &&
        request_complete_time_);
  base::RecordHistogramLongTimes(
      "Net.HttpStreamPool.JobControllerRequestCompleteTime2." +
          std::string(ProtocolText(stream_result_->protocol)),
      pool_->Now() - created_time_);
  // Measures only the wait between the outcome and this task, whereas the histogram above covers
  // the whole time since the controller was created.
  base::RecordHistogramTimes(
      "Net.HttpStreamPool.JobControllerCallRequestCompleteDelay",
      pool_->Now() - *request_complete_time_);
  StreamCompletionDetails details;
  details.negotiated_protocol = stream_result_->protocol;
  details.alternate_protocol_usage = 7;
  // The session source is filled in only if the winner knew it; for an idle socket it stays unset.
  if (stream_result_->session_existed) {
    details.session_source = *stream_result_->session_existed
                                 ? SessionSource::kExisting
                                 : SessionSource::kNew;
  }
  details.advertised_alt_svc_state = advertised_alt_svc_state_;
  stream_request_->Complete(details);
  std::unique_ptr<HttpStream> stream = std::move(stream_result_->stream);
  stream_result_.reset();
  // The delegate may destroy the request, and with it this controller.
  delegate_->OnStreamReady(proxy_info_, std::move(stream));
}

void HttpStreamPool::JobController::OnStreamFailed(
    Job* job, int status, const NetErrorDetails& details,
    ResolutionErrorInfo resolve_error_info) {
  TRACE_EVENT_INSTANT("net", "JobController::OnStreamFailed", "result", status);
  // Attempts are added for every failed job, including one whose error is not reported because the
  // other job is still running.
  if (stream_request_) stream_request_->AddConnectionAttempts(job->connection_attempts());
  const bool is_origin = job == origin_job_.get();
  SetJobResult(job, status);
  // The other job's stream was taken already: the request has its outcome.
  if (request_complete_time_) return;
  // The job that finishes last reports.
  if (is_origin ? !alternative_job_result_.has_value()
                : !origin_job_result_.has_value()) {
    return;
  }
  PostTask(FROM_HERE,
           base::BindSingleUse(&JobController::CallOnStreamFailed,
                               weak_factory_.GetWeakHandle(), status, details,
                               resolve_error_info));
}

void HttpStreamPool::JobController::CallOnStreamFailed(
    int status, NetErrorDetails details,
    ResolutionErrorInfo resolve_error_info) {
  // The weak handle covers a destroyed controller; this covers one that still exists but whose
  // request was completed in the meantime.
  if (!delegate_) return;
  delegate_->OnStreamFailed(status, details, proxy_info_, resolve_error_info);
}

void HttpStreamPool::JobController::OnCertificateError(
    Job* job, int status, const SSLInfo& ssl_info) {
  TRACE_EVENT_INSTANT("net", "JobController::OnCertificateError");
  if (stream_request_) stream_request_->AddConnectionAttempts(job->connection_attempts());
  // The delegate has to decide about the certificate, so the race ends: the other job is destroyed
  // and the reporting one is kept. No result is stored, so a certificate error on the alternative
  // does not mark it broken.
  if (job == origin_job_.get()) {
    alternative_job_.reset();
  } else {
    origin_job_.reset();
  }
  PostTask(FROM_HERE,
           base::BindSingleUse(&JobController::CallOnCertificateError,
                               weak_factory_.GetWeakHandle(), status,
                               ssl_info));
}

void HttpStreamPool::JobController::CallOnCertificateError(int status,
                                                           SSLInfo ssl_info) {
  if (delegate_) delegate_->OnCertificateError(status, ssl_info);
}

void HttpStreamPool::JobController::OnNeedsClientAuth(
    Job* job, std::shared_ptr<SSLCertRequestInfo> cert_info) {
  TRACE_EVENT_INSTANT("net", "JobController::OnNeedsClientAuth");
  if (stream_request_) stream_request_->AddConnectionAttempts(job->connection_attempts());
  // Ends the race as for a certificate error, since the request cannot go on before the delegate
  // has dealt with the client certificate.
  if (job == origin_job_.get()) {
    alternative_job_.reset();
  } else {
    origin_job_.reset();
  }
  PostTask(FROM_HERE,
           base::BindSingleUse(&JobController::CallOnNeedsClientAuth,
                               weak_factory_.GetWeakHandle(),
                               std::move(cert_info)));
}

void HttpStreamPool::JobController::CallOnNeedsClientAuth(
    std::shared_ptr<SSLCertRequestInfo> cert_info) {
  // The delegate gets a raw pointer; the shared_ptr parameter keeps the object alive for the
  // duration of this call.
  if (delegate_) delegate_->OnNeedsClientAuth(cert_info.get());
}

void HttpStreamPool::JobController::OnPreconnectComplete(Job* job,
                                                         int status) {
  TRACE_EVENT_INSTANT("net", "JobController::OnPreconnectComplete", "result",
                      status);
  // The job is still on the stack here, and CallOnPreconnectComplete destroys it, so that step has
  // to wait for a separate task. The raw job pointer is bound only to be compared there.
  PostTask(FROM_HERE,
           base::BindSingleUse(&JobController::CallOnPreconnectComplete,
                               weak_factory_.GetWeakHandle(), job, status));
}

void HttpStreamPool::JobController::CallOnPreconnectComplete(Job* job,
                                                             int status) {
  // Preconnects run on the origin job alone, so any other job reporting here means that the
  // controller's state is corrupt.
  CHECK(!alternative_job_);
  CHECK_EQ(job, origin_job_.get());
  origin_job_.reset();
  // For a pool preconnect the callback first destroys this controller:
  // it runs from the stack, not from a member.
  NetCompletionCallback callback = std::move(preconnect_callback_);
  if (callback) std::move(callback).Run(status);
}

LoadState HttpStreamPool::JobController::GetLoadState() const {
  CHECK(stream_request_);
  if (stream_request_->completion_details() || (!origin_job_ && !alternative_job_))
    return LoadState::IDLE;
  // While both jobs run, the origin's state is the one shown; the alternative's is used only if
  // there is no origin job.
  const Job* job = origin_job_ ? origin_job_.get() : alternative_job_.get();
  return job->attempt_manager() ? job->attempt_manager()->GetLoadState()
                                : LoadState::IDLE;
}

void HttpStreamPool::JobController::OnRequestComplete() {
  // Cleared first, so that a report already posted finds no delegate to call.
  delegate_ = nullptr;
  stream_request_ = nullptr;
  origin_job_.reset();
  alternative_job_.reset();
  // Works after the jobs are gone because it reads only the stored results. It must come before
  // the pool is told, since the pool may then drop this controller.
  MaybeMarkAlternativeServiceBroken();
  pool_->OnJobControllerComplete(this);
}

int HttpStreamPool::JobController::RestartTunnelWithProxyAuth() {
  CHECK(false) << "the stream pool never makes proxy tunnels";
  return ERR_UNEXPECTED;
}

void HttpStreamPool::JobController::SetPriority(NetRequestPriority priority) {
  // Stored as well as passed on, because PostTask picks its task runner from this member.
  priority_ = priority;
  if (origin_job_) origin_job_->SetPriority(priority);
  if (alternative_job_) alternative_job_->SetPriority(priority);
}

// Marks the alternative broken only if it failed while the origin did not. If both failed, the
// network itself may be at fault, so nothing is marked. An origin without a result, for instance
// one still running when the request ended, does not prevent the marking.
void HttpStreamPool::JobController::MaybeMarkAlternativeServiceBroken() {
  if (!alternative_job_result_ || *alternative_job_result_ == OK) return;
  if (origin_job_result_ && *origin_job_result_ != OK) return;
  if (!ErrorMarksAlternativeBroken(*alternative_job_result_)) return;
  // An error result can only come from an alternative job, and such a job is started only when
  // alternative_ is set.
  CHECK(alternative_);
  pool_->session()->http_server_properties()->MarkAlternativeServiceBroken(
      alternative_service_info_.alternative_service(),
      alternative_->stream_key.network_anonymization_key());
}

base::DictValue HttpStreamPool::JobController::GetInfoAsValue() const {
  base::DictValue value;
  value.SetDict("origin_stream_key", origin_key_.ToValue());
  if (alternative_)
    value.SetDict("alternative_stream_key", alternative_->stream_key.ToValue());
  value.SetInt("elapsed_ms",
            static_cast<int>((pool_->Now() - created_time_).InMilliseconds()));
  return value;
}

}  // namespace net
