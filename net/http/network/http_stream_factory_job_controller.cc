/*
 * Carries one stream request or preconnect through proxy resolution, the choice of an alternative
 * service and a race between jobs. Start and Preconnect enter a small state loop; once it has
 * created the jobs, they drive the controller through the Job::Delegate callbacks. The first job
 * with news the request must hear is bound to it, and the others are dropped or left running as
 * orphans to learn whether their service works. A main job may be held back meanwhile, governed by
 * a blocked flag, a wait time and a delayed task. A proxy failure can discard the jobs and
 * re-enter the loop with the next chain.
 */
#include "net/http/network/http_stream_factory_job_controller.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_handle.h"
#include "base/task/single_thread_task_runner.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/dns/host_resolver.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/network/http_stream_pool.h"
#include "net/http/network/http_stream_pool_request_info.h"
#include "net/log/net_log.h"
#include "net/proxy_resolution/proxy_resolution_service.h"
#include "net/quic/quic_session_pool.h"

namespace net {

namespace {

// The destination of a request to `origin`: WebSocket schemes become their
// HTTP ones.
url::SchemeHostPortTuple DestinationOf(const url::SchemeHostPortTuple& origin) {
  const std::string& scheme = origin.scheme();
  if (scheme != "ws" && scheme != "wss") return origin;
  return url::SchemeHostPortTuple(
      scheme == "ws" ? "http" : "https", origin.host(), origin.port(),
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

void RecordProxyType(const ProxyInfo& proxy_info, bool success) {
  // A decision left without chains (failed resolution, or no proxy the jobs
  // can speak to) counts as direct: no proxy was used.
  int sample = 1;
  // A chain of several hops records nothing, because one sample can name just one scheme. A
  // single-hop chain records the scheme of its proxy.
  if (!proxy_info.is_empty() && !proxy_info.is_direct()) {
    const ProxyChain& chain = proxy_info.proxy_chain();
    if (!chain.IsValid() || chain.length() > 1) return;
    sample = static_cast<int>(chain.First().scheme());
  }
  // One static handle per outcome, indexed by success as 0 or 1, so the two histogram names never
  // share a handle.
  static base::HistogramHandle proxy_types[2];
  base::RecordHistogramExactLinear(
      proxy_types[success],
      success ? "Net.HttpJob.ProxyTypeSuccess" : "Net.HttpJob.ProxyTypeFailed",
      sample, 64);
}

// While this is off, MaybeCreateWebSocketOverHttp3Job makes no job, and a WebSocket request runs
// on the other jobs.
constinit const base::Feature kEnableWebsocketsOverHttp3{
    "EnableWebsocketsOverHttp3", base::FEATURE_DISABLED_BY_DEFAULT};

}  // namespace

// request_origin_ is built from the member request_info_, not from the parameter, so request_info_
// must stay declared before it in the class. The delegate given here is replaced by the one passed
// to Start; a preconnect keeps it, and passes it on when an alternative service is chosen.
HttpStreamFactory::JobController::JobController(
    HttpStreamFactory* factory, HttpStreamRequestDelegate* delegate,
    HttpNetworkSession* session, JobFactory* job_factory,
    const HttpRequestInfo& request_info, bool is_preconnect, bool is_websocket,
    bool enable_ip_based_pooling, bool enable_alternative_services,
    bool delay_main_job_with_available_spdy_session,
    const std::vector<AllowedBadCert>& allowed_bad_certs)
    : factory_(factory),
      session_(session),
      job_factory_(job_factory),
      delegate_(delegate),
      is_preconnect_(is_preconnect),
      is_websocket_(is_websocket),
      enable_ip_based_pooling_(enable_ip_based_pooling),
      enable_alternative_services_(enable_alternative_services),
      delay_main_job_with_available_spdy_session_(
          delay_main_job_with_available_spdy_session),
      request_info_(request_info),
      request_origin_(request_info_.url),
      allowed_bad_certs_(allowed_bad_certs),
      net_log_(SourcedNetLog::Make(session->net_log(),
                                   NetLogSourceType::HTTP_STREAM_JOB_CONTROLLER)) {
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP_STREAM_JOB_CONTROLLER, net_log_.source(),
        NetLogEventPhase::BEGIN,
        StreamRequestNetLogParams(request_info.url, is_preconnect,
                                  request_info.privacy_mode,
                                  allowed_bad_certs));
  }
}

// The jobs hold this controller as their delegate, so they are destroyed here, while the other
// members still exist. The raw bound_job_ pointer is cleared first so that it never points at a
// destroyed job, and the closing log event comes last so that it follows whatever the jobs log as
// they go.
HttpStreamFactory::JobController::~JobController() {
  bound_job_ = nullptr;
  alternative_job_.reset();
  dns_alpn_h3_job_.reset();
  websocket_over_h3_job_.reset();
  preconnect_backup_job_.reset();
  main_job_.reset();
  if (net_log_.IsCapturing())
    net_log_.EndEvent(NetLogEventType::HTTP_STREAM_JOB_CONTROLLER);
}

// Serves one request at a time, as the CHECK enforces. The caller owns the returned request and
// the controller keeps a raw pointer, which OnRequestComplete clears. That pointer, the stream
// type and the priority must be in place before the loop runs, because the loop may create and
// start the jobs, or hand the request to the stream pool, before this returns.
std::unique_ptr<HttpStreamRequest> HttpStreamFactory::JobController::Start(
    HttpStreamRequestDelegate* delegate, const SourcedNetLog& source_net_log,
    StreamType stream_type, NetRequestPriority priority) {
  CHECK(!request_);
  delegate_ = delegate;
  stream_type_ = stream_type;
  priority_ = priority;
  auto request =
      std::make_unique<HttpStreamRequest>(this, source_net_log, stream_type);
  request_ = request.get();
  SourcedNetLog caller_log = source_net_log;
  caller_log.AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_JOB_CONTROLLER_BOUND, net_log_.source());
  net_log_.AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_JOB_CONTROLLER_BOUND,
      source_net_log.source());
  RunLoop(OK);
  return request;
}

// The callback runs whether the preconnect finishes, fails before a job exists or is handed to the
// stream pool. The stream count is stored because a backup job may later need to preconnect the
// same number.
void HttpStreamFactory::JobController::Preconnect(
    int num_streams, base::SingleUseClosure callback) {
  CHECK(is_preconnect_);
  stream_type_ = StreamType::HTTP_STREAM;
  num_streams_ = num_streams;
  preconnect_callback_ = std::move(callback);
  RunLoop(OK);
}

LoadState HttpStreamFactory::JobController::GetLoadState() const {
  // DoResolveProxy sets this state before it asks the service, so it is the state seen while a
  // resolution is pending, when no jobs exist yet.
  if (next_state_ == STATE_RESOLVE_PROXY_COMPLETE) {
    return proxy_resolve_request_
               ? static_cast<LoadState>(proxy_resolve_request_->GetLoadState())
               : LoadState::RESOLVING_PROXY_FOR_URL;
  }
  if (bound_job_) return bound_job_->GetLoadState();
  if (main_job_) return main_job_->GetLoadState();
  if (alternative_job_) return alternative_job_->GetLoadState();
  if (dns_alpn_h3_job_) return dns_alpn_h3_job_->GetLoadState();
  return LoadState::IDLE;
}

// Cuts the tie to the request. Without a bound job nobody is left to use a result, so the racing
// jobs are dropped; with one, that job alone goes and the orphans carry on. request_ must be null
// before the last call, which otherwise stops short of telling the factory. The factory may
// destroy this controller there, so nothing may follow it.
void HttpStreamFactory::JobController::OnRequestComplete() {
  if (switched_to_http_stream_pool_) return;
  request_ = nullptr;
  delegate_ = nullptr;
  if (!job_bound_) {
    alternative_job_.reset();
    main_job_.reset();
    dns_alpn_h3_job_.reset();
    websocket_over_h3_job_.reset();
  } else {
    // An orphaned job keeps running to learn whether its service works.
    ResetJob(bound_job_);
    bound_job_ = nullptr;
  }
  MaybeNotifyFactoryOfCompletion();
}

int HttpStreamFactory::JobController::RestartTunnelWithProxyAuth() {
  // OnNeedsProxyAuth binds the job that met the challenge, so the bound job is the one whose
  // tunnel is waiting for credentials. Calling this before such a challenge has bound a job fails
  // the CHECK.
  CHECK(bound_job_);
  return bound_job_->RestartTunnelWithProxyAuth();
}

void HttpStreamFactory::JobController::SetPriority(
    NetRequestPriority priority) {
  // Kept as well as passed on, because jobs made later for another proxy chain and the tasks
  // posted by this controller take their priority from here.
  priority_ = priority;
  for (Job* job : {main_job_.get(), alternative_job_.get(),
                   dns_alpn_h3_job_.get(), websocket_over_h3_job_.get(),
                   preconnect_backup_job_.get()}) {
    if (job) job->SetPriority(priority);
  }
}

// Destroys the job in whichever slot holds it; null or an unknown pointer does nothing. bound_job_
// is left as it is, so a caller that drops the bound job must clear it too.
void HttpStreamFactory::JobController::ResetJob(Job* job) {
  if (!job) return;
  for (std::unique_ptr<Job>* slot :
       {&main_job_, &alternative_job_, &dns_alpn_h3_job_,
        &websocket_over_h3_job_, &preconnect_backup_job_}) {
    if (slot->get() == job) {
      slot->reset();
      return;
    }
  }
}

void HttpStreamFactory::JobController::OnIOComplete(int result) {
  RunLoop(result);
}

// Four endings are told apart here. A pending result waits for OnIOComplete, a switch to the
// stream pool finishes the controller, an error is reported from a posted task, and plain OK means
// that jobs were set going and will report through the delegate methods.
void HttpStreamFactory::JobController::RunLoop(int result) {
  const int rv = DoLoop(result);
  if (rv == ERR_IO_PENDING) return;
  if (switched_to_http_stream_pool_) {
    MaybeNotifyFactoryOfCompletion();
    return;
  }
  if (rv != OK) {
    // Failures reach the delegate one task later, never synchronously.
    CHECK(!main_job_ && !alternative_job_);
    // The weak handle turns the task into nothing if the controller is destroyed before it runs.
    StreamFactoryJobControllerTaskRunner(priority_)->PostTask(
        FROM_HERE,
        base::BindSingleUse(&JobController::NotifyRequestFailed,
                            weak_factory_.GetWeakHandle(), rv));
  }
}

// Each step names its successor in next_state_, which is cleared beforehand so that a step naming
// none ends the loop. When a step returns ERR_IO_PENDING its successor stays set, and the next
// RunLoop call resumes there with the result. Entering with no state set fails the CHECK in the
// default branch.
int HttpStreamFactory::JobController::DoLoop(int result) {
  int rv = result;
  do {
    const State state = next_state_;
    next_state_ = STATE_NONE;
    switch (state) {
      case STATE_RESOLVE_PROXY:
        CHECK_EQ(OK, rv);
        rv = DoResolveProxy();
        break;
      case STATE_RESOLVE_PROXY_COMPLETE:
        rv = DoResolveProxyComplete(rv);
        break;
      case STATE_CREATE_JOBS:
        CHECK_EQ(OK, rv);
        rv = DoCreateJobs();
        break;
      default:
        CHECK(false) << "bad controller state " << state;
    }
  } while (next_state_ != STATE_NONE && rv != ERR_IO_PENDING);
  return rv;
}

int HttpStreamFactory::JobController::DoResolveProxy() {
  // Set before the service is asked: if the answer comes later through OnIOComplete, the loop must
  // find this state waiting. An immediate answer goes to the same state through the loop itself.
  next_state_ = STATE_RESOLVE_PROXY_COMPLETE;
  ProxyResolutionService* service = session_->proxy_resolution_service();
  if (!service || (request_info_.load_flags & kLoadFlagBypassProxy) != 0) {
    proxy_info_ = ProxyInfo::Direct();
    return OK;
  }
  return service->ResolveProxyForUrl(
      request_info_.url, request_info_.method,
      request_info_.network_anonymization_key, &proxy_info_,
      base::BindSingleUse(&JobController::OnIOComplete,
                          weak_factory_.GetWeakHandle()),
      &proxy_resolve_request_, net_log_, priority_);
}

// Reached from two sides: after a resolution, and from OnStreamFailed once
// ReconsiderProxyAfterError has moved proxy_info_ to the next chain. In the second case rv is OK
// and no request is outstanding, yet the emptiness checks and the scheme filter still apply to
// what remains of the list.
int HttpStreamFactory::JobController::DoResolveProxyComplete(int rv) {
  proxy_resolve_request_.reset();
  // Logged for a failed resolution too, with an empty chain, so the log
  // shows the resolution ended.
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP_STREAM_JOB_CONTROLLER_PROXY_SERVER_RESOLVED,
        net_log_.source(), NetLogEventPhase::NONE,
        ProxyChainNetLogParams(&proxy_info_));
  }
  // A resolution that failed leaves no chain to try.
  if (rv == OK && proxy_info_.is_empty()) rv = ERR_NO_SUPPORTED_PROXIES;
  if (rv != OK) return rv;
  // Only proxies the jobs can speak to stay; QUIC ones only while QUIC is
  // on, and never for a WebSocket.
  int32_t schemes = static_cast<int32_t>(ProxyEndpointScheme::Http) |
                    static_cast<int32_t>(ProxyEndpointScheme::Https) |
                    static_cast<int32_t>(ProxyEndpointScheme::Socks4) |
                    static_cast<int32_t>(ProxyEndpointScheme::Socks5);
  if (session_->IsQuicEnabled() && !is_websocket_)
    schemes |= static_cast<int32_t>(ProxyEndpointScheme::Quic);
  proxy_info_.RemoveProxiesWithoutScheme(schemes);
  // The filter can empty a list that was not empty before. With QUIC disabled, for instance, a
  // list made up of QUIC proxies alone ends here with an error instead of going on without a
  // proxy.
  if (proxy_info_.is_empty()) return ERR_NO_SUPPORTED_PROXIES;
  next_state_ = STATE_CREATE_JOBS;
  return OK;
}

// Needs the resolved proxy, since the chain is one of the inputs, and must come before either
// SwitchToHttpStreamPool or the job creation, which both read the stored choice. The controller's
// own switch for alternative services overrides the one taken from the session.
void HttpStreamFactory::JobController::ChooseAltSvcForRequest() {
  AltSvcChoiceSettings settings = AltSvcChoiceSettings::FromSession(session_);
  settings.enable_alternative_services = enable_alternative_services_;
  settings.proxy_chain = proxy_info_.is_direct() ? ProxyChain::Direct()
                                                 : proxy_info_.proxy_chain();
  // The net:: qualifier is required: inside this method the plain name would find the member of
  // the same name, which hides the free function.
  AltSvcChoice choice =
      net::ChooseAltSvcForRequest(request_info_, &request_origin_, settings,
                                  session_->http_server_properties(),
                                  delegate_, &net_log_);
  alternative_service_info_ = std::move(choice.info);
  advertised_alt_svc_state_ = choice.advertised_quic_state;
}

// The order of the advertised list decides, not the order of the supported one. If the service
// advertises versions A, B and the pool supports C, B, A, the result is A. The fallback takes the
// first supported version, so the supported list must not be empty.
QuicVersion HttpStreamFactory::JobController::SelectAlternativeQuicVersion()
    const {
  // The versions the session's QUIC pool was configured with.
  const std::vector<QuicVersion>& supported =
      session_->quic_session_pool()->params().supported_versions;
  for (QuicVersion advertised : alternative_service_info_.advertised_versions()) {
    if (std::find(supported.begin(), supported.end(), advertised) !=
        supported.end()) {
      return advertised;
    }
  }
  // The choice keeps only entries with a supported version; an entry
  // without versions gets the first one.
  return supported.front();
}

// The pool takes over just for direct, non-WebSocket requests for a plain HTTP stream. Preconnects
// qualify as well, because Preconnect sets that stream type. Anything proxied or bidirectional
// stays with the jobs.
bool HttpStreamFactory::JobController::ShouldSwitchToHttpStreamPool() const {
  HostResolver* resolver = session_->host_resolver();
  return resolver && resolver->IsHappyEyeballsV3Enabled() &&
         proxy_info_.is_direct() && !is_websocket_ &&
         stream_type_ == StreamType::HTTP_STREAM;
}

void HttpStreamFactory::JobController::SwitchToHttpStreamPool() {
  CHECK(ShouldSwitchToHttpStreamPool());
  // From here on OnRequestComplete does nothing, and MaybeNotifyFactoryOfCompletion reports
  // without looking at jobs, of which none were created.
  switched_to_http_stream_pool_ = true;
  url::SchemeHostPortTuple origin = request_origin_;
  const HttpNetworkSessionParams& params = session_->params();
  const uint16_t fixed_port = origin.scheme() == "https"
                                  ? params.testing_fixed_https_port
                                  : params.testing_fixed_http_port;
  if (fixed_port != 0) {
    origin = url::SchemeHostPortTuple(
        origin.scheme(), origin.host(), fixed_port,
        url::SchemeHostPortTuple::kAlreadyCanonicalized);
  }
  // A request that may not use HTTP/1 is limited to HTTP/2 and QUIC. Otherwise the unknown
  // protocol is added to the full set, so that a connection without a negotiated protocol is
  // acceptable too.
  const AlpnProtocolSet allowed_alpns =
      request_info_.is_http1_allowed
          ? kAllAlpnProtocols | AlpnBit(NextProto::kProtoUnknown)
          : AlpnBit(NextProto::kProtoHTTP2) | AlpnBit(NextProto::kProtoQUIC);
  HttpStreamPoolRequestInfo pool_request_info(
      std::move(origin),
      request_info_.privacy_mode, request_info_.network_anonymization_key,
      request_info_.secure_dns_policy,
      (request_info_.load_flags & kLoadFlagDisableCertNetworkFetches) != 0,
      alternative_service_info_, advertised_alt_svc_state_, allowed_alpns,
      request_info_.load_flags, proxy_info_, request_info_.target_network,
      net_log_);
  HttpStreamPool* pool = session_->http_stream_pool();
  if (is_preconnect_) {
    // This controller is gone before a pending preconnect ends: the pool's
    // callback owns the closure.
    auto closure = std::make_shared<base::SingleUseClosure>(
        std::move(preconnect_callback_));
    const int rv = pool->Preconnect(
        std::move(pool_request_info), static_cast<size_t>(num_streams_),
        base::BindSingleUse(
            [](std::shared_ptr<base::SingleUseClosure> closure, int) {
              if (*closure) std::move(*closure).Run();
            },
            closure));
    // The pool's callback is for a pending result. One that is known at once is finished here,
    // through the same shared closure. The test also covers a preconnect that was given no
    // callback.
    if (rv != ERR_IO_PENDING && *closure) std::move(*closure).Run();
    return;
  }
  // Copied out because the members are cleared before the pool is called, so whatever happens
  // during that call finds a controller that no longer has a request.
  HttpStreamRequest* request = request_;
  HttpStreamRequestDelegate* delegate = delegate_;
  // The pool serves the request from now on.
  request_ = nullptr;
  delegate_ = nullptr;
  pool->RequestStream(request, delegate, std::move(pool_request_info),
                      priority_, allowed_bad_certs_, enable_ip_based_pooling_,
                      enable_alternative_services_);
}

// The broken mark is looked up under the same service and network anonymization key that
// ReportBrokenAlternativeService uses. An HTTP/3 failure recorded there therefore keeps later
// requests from racing a DNS job for as long as the mark lasts.
bool HttpStreamFactory::JobController::IsDnsAlpnH3Enabled(
    const url::SchemeHostPortTuple& destination) const {
  QuicSessionPool* quic_pool = session_->quic_session_pool();
  return !session_->ShouldForceQuic(destination, proxy_info_, is_websocket_) &&
         enable_alternative_services_ &&
         session_->params().use_dns_https_svcb_alpn &&
         request_info_.url.HasScheme("https") && session_->IsQuicEnabled() &&
         quic_pool && quic_pool->can_create_sessions() &&
         proxy_info_.is_direct() &&
         !session_->http_server_properties()->IsAlternativeServiceBroken(
             DnsAlpnH3Service(), request_info_.network_anonymization_key);
}

// HTTP/3 learnt from DNS is tracked as a QUIC service on the origin's own host and port.
// DoCreateJobs compares an advertised alternative with this value to notice that both jobs would
// go to the same place.
AlternativeService HttpStreamFactory::JobController::DnsAlpnH3Service() const {
  return AlternativeService(NextProto::kProtoQUIC, request_origin_.host(),
                            request_origin_.port());
}

url::SchemeHostPortTuple HttpStreamFactory::JobController::AlternativeDestination(
    const url::SchemeHostPortTuple& destination) const {
  const AlternativeService& service =
      alternative_service_info_.alternative_service();
  return url::SchemeHostPortTuple(
      destination.scheme(),
      service.host.empty() ? destination.host() : service.host, service.port,
      url::SchemeHostPortTuple::kAlreadyCanonicalized);
}

// Starts one preconnect and keeps at most one more in reserve. The first job is made before the
// choice is settled because it is the one asked about an existing QUIC session: if it has one,
// there is no point in warming the alternative. The outcome arrives through OnPreconnectsComplete,
// so OK here says just that the work was started.
int HttpStreamFactory::JobController::CreatePreconnectJobs(
    const url::SchemeHostPortTuple& destination, bool dns_alpn_h3_enabled) {
  std::unique_ptr<Job> job = job_factory_->CreateJob(
      this,
      dns_alpn_h3_enabled ? JobType::PRECONNECT_DNS_ALPN_H3
                          : JobType::PRECONNECT,
      session_, request_info_, NetRequestPriority::IDLE, proxy_info_,
      allowed_bad_certs_, destination, NextProto::kProtoUnknown, is_websocket_,
      enable_ip_based_pooling_, session_->net_log());
  const NextProto alternative_protocol = alternative_service_info_.protocol();
  // A QUIC alternative needs a QUIC pool that can make sessions.
  const bool usable_alternative =
      alternative_protocol == NextProto::kProtoHTTP2 ||
      (alternative_protocol == NextProto::kProtoQUIC &&
       session_->quic_session_pool()->can_create_sessions());
  if (usable_alternative && !job->HasAvailableQuicSession()) {
    // Warm the alternative instead.
    job = job_factory_->CreateJob(
        this, JobType::PRECONNECT, session_, request_info_,
        NetRequestPriority::IDLE, proxy_info_, allowed_bad_certs_,
        AlternativeDestination(destination), alternative_protocol,
        is_websocket_, enable_ip_based_pooling_, session_->net_log());
    if (alternative_protocol == NextProto::kProtoQUIC)
      job->set_quic_version(SelectAlternativeQuicVersion());
  } else if (dns_alpn_h3_enabled) {
    // Created but not started. OnPreconnectsComplete runs it if the DNS preconnect finds that no
    // matching protocol is advertised.
    preconnect_backup_job_ = job_factory_->CreateJob(
        this, JobType::PRECONNECT, session_, request_info_,
        NetRequestPriority::IDLE, proxy_info_, allowed_bad_certs_, destination,
        NextProto::kProtoUnknown, is_websocket_, enable_ip_based_pooling_,
        session_->net_log());
  }
  // The preconnect sits in the main job's slot before it starts because OnPreconnectsComplete
  // insists that the reporting job is found there.
  main_job_ = std::move(job);
  main_job_->Preconnect(num_streams_);
  return OK;
}

// The job is built first so that it can be asked whether a usable QUIC session already exists. If
// there is none it is discarded when this returns, so a WebSocket does not open a new QUIC
// connection through this job; the log records why it was skipped.
void HttpStreamFactory::JobController::MaybeCreateWebSocketOverHttp3Job(
    const url::SchemeHostPortTuple& destination) {
  QuicSessionPool* quic_pool = session_->quic_session_pool();
  if (!is_websocket_ || !session_->IsQuicEnabled() || !quic_pool ||
      !base::IsFeatureEnabled(kEnableWebsocketsOverHttp3) ||
      !proxy_info_.is_direct()) {
    return;
  }
  std::unique_ptr<Job> job = job_factory_->CreateJob(
      this, JobType::WEBSOCKET_OVER_HTTP3, session_, request_info_, priority_,
      proxy_info_, allowed_bad_certs_, destination, NextProto::kProtoQUIC,
      is_websocket_, enable_ip_based_pooling_, session_->net_log());
  const std::string url_text = request_info_.url.spec();
  if (job->HasAvailableQuicSession()) {
    websocket_over_h3_job_ = std::move(job);
    net_log_.AddEventWithStringParams(
        NetLogEventType::HTTP_STREAM_JOB_CONTROLLER_WS_OVER_H3_CREATED,
        "destination", url_text);
    return;
  }
  if (net_log_.IsCapturing()) {
    base::DictValue params;
    params.SetString("destination", url_text);
    params.SetString("reason", "no_existing_session_with_extended_connect");
    net_log_.net_log()->AddEntryNow(
        NetLogEventType::HTTP_STREAM_JOB_CONTROLLER_WS_OVER_H3_SKIPPED,
        net_log_.source(), NetLogEventPhase::NONE, std::move(params));
  }
}

int HttpStreamFactory::JobController::DoCreateJobs() {
  CHECK(!websocket_over_h3_job_);
  url::SchemeHostPortTuple destination = DestinationOf(request_origin_);
  // The choice is made before the switch to the pool is considered, because the pool is handed the
  // chosen service and its advertised state as well.
  ChooseAltSvcForRequest();
  if (ShouldSwitchToHttpStreamPool()) {
    SwitchToHttpStreamPool();
    return OK;
  }
  const bool dns_alpn_h3_enabled = IsDnsAlpnH3Enabled(destination);
  if (is_preconnect_) return CreatePreconnectJobs(destination, dns_alpn_h3_enabled);
  MaybeCreateWebSocketOverHttp3Job(destination);
  main_job_ = job_factory_->CreateJob(
      this, JobType::MAIN, session_, request_info_, priority_, proxy_info_,
      allowed_bad_certs_, destination, NextProto::kProtoUnknown, is_websocket_,
      enable_ip_based_pooling_, session_->net_log());
  const NextProto alternative_protocol = alternative_service_info_.protocol();
  // A QUIC alternative needs a QUIC pool that can make sessions.
  const bool quic_alternative =
      alternative_protocol == NextProto::kProtoQUIC &&
      session_->quic_session_pool()->can_create_sessions();
  // An alternative is raced only against a main job that does not use QUIC itself. The same test
  // guards the DNS job further down.
  if (!main_job_->using_quic() &&
      (alternative_protocol == NextProto::kProtoHTTP2 || quic_alternative)) {
    alternative_job_ = job_factory_->CreateJob(
        this, JobType::ALTERNATIVE, session_, request_info_, priority_,
        proxy_info_, allowed_bad_certs_, AlternativeDestination(destination),
        alternative_protocol, is_websocket_, enable_ip_based_pooling_,
        session_->net_log());
    if (quic_alternative)
      alternative_job_->set_quic_version(SelectAlternativeQuicVersion());
  }
  if (dns_alpn_h3_enabled && !main_job_->using_quic()) {
    dns_alpn_h3_job_ = job_factory_->CreateJob(
        this, JobType::DNS_ALPN_H3, session_, request_info_, priority_,
        proxy_info_, allowed_bad_certs_, destination, NextProto::kProtoUnknown,
        is_websocket_, enable_ip_based_pooling_, session_->net_log());
  }
  // Jobs that could only compete for nothing go.
  if (!websocket_over_h3_job_) {
    // A DNS job with a session at hand can serve the request at once, so its rivals are removed
    // before they start. If that does not apply, the DNS job is the one to go when the alternative
    // has a session ready or names the same service, since both would then make the same attempt.
    if (dns_alpn_h3_job_ && dns_alpn_h3_job_->HasAvailableQuicSession()) {
      main_job_.reset();
      alternative_job_.reset();
    }
    if (alternative_job_ && dns_alpn_h3_job_ &&
        (alternative_job_->HasAvailableQuicSession() ||
         alternative_service_info_.alternative_service() == DnsAlpnH3Service())) {
      dns_alpn_h3_job_.reset();
    }
  }
  // The main job waits while an alternative may still win, unless it could
  // reuse a connection at once where only DNS may advertise HTTP/3.
  main_job_is_blocked_ =
      main_job_ &&
      (alternative_job_ || websocket_over_h3_job_ ||
       (dns_alpn_h3_job_ && !main_job_->TargettedSocketGroupHasActiveSocket() &&
        !main_job_->HasAvailableSpdySession()));
  // main_job_is_blocked_ has to be settled before this point, because the jobs consult the
  // controller once they run. The main job starts last, so anything the others decide about its
  // wait while starting is already in place when it calls ShouldWait.
  if (alternative_job_) alternative_job_->Start(stream_type_);
  if (dns_alpn_h3_job_) dns_alpn_h3_job_->Start(stream_type_);
  if (websocket_over_h3_job_) websocket_over_h3_job_->Start(stream_type_);
  if (main_job_) main_job_->Start(stream_type_);
  return OK;
}

void HttpStreamFactory::JobController::NotifyRequestFailed(int rv) {
  if (is_preconnect_) {
    // A preconnect that could not start is over; the factory may destroy
    // this controller once told.
    if (preconnect_callback_) std::move(preconnect_callback_).Run();
    MaybeNotifyFactoryOfCompletion();
    return;
  }
  // The request may have ended between the posting of this task and its run; then there is nobody
  // to tell.
  if (!request_) return;
  RecordProxyType(proxy_info_, false);
  // No job was created, so there are no connection details or resolution errors to pass on, and
  // empty ones are sent.
  delegate_->OnStreamFailed(rv, NetErrorDetails(), proxy_info_,
                            ResolutionErrorInfo());
}

// While the race is open and the request exists, no job counts as an orphan. Once one is bound the
// others are orphans, and without a request every job is, the bound one included.
bool HttpStreamFactory::JobController::IsJobOrphaned(Job* job) const {
  return !request_ || (job_bound_ && bound_job_ != job);
}

// Settles the race, once per set of jobs; ReconsiderProxyAfterError clears job_bound_ before a new
// set is made. Callers check job_bound_ first, since a job bound earlier by a certificate or
// authentication callback may report again.
void HttpStreamFactory::JobController::BindJob(Job* job) {
  CHECK(request_);
  CHECK(job);
  CHECK(!job_bound_);
  job_bound_ = true;
  bound_job_ = job;
  request_->net_log().AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_REQUEST_BOUND_TO_JOB,
      job->net_log().source());
  job->net_log().AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_JOB_BOUND_TO_REQUEST,
      request_->net_log().source());
  net_log_.AddEventReferencingSource(
      NetLogEventType::HTTP_STREAM_JOB_BOUND_TO_REQUEST,
      request_->net_log().source());
  if (job == main_job_.get()) {
    // Kept running only to learn whether the alternatives work.
    if (alternative_job_) alternative_job_->Orphan();
    if (dns_alpn_h3_job_) dns_alpn_h3_job_->Orphan();
    // Not kept as an orphan: it runs on a QUIC session that already existed, and no broken-service
    // report is made from its result.
    websocket_over_h3_job_.reset();
  } else if (job == alternative_job_.get()) {
    // A job that worked only off the default network leaves the main job
    // running: its result says whether the default network serves.
    if (!dns_alpn_h3_job_ && !alternative_job_failed_on_default_network_)
      main_job_.reset();
    // The main job stays alive beside this orphan, because its error decides whether a failure of
    // the DNS job is held against the service or put down to the origin.
    if (dns_alpn_h3_job_) dns_alpn_h3_job_->Orphan();
  } else if (job == dns_alpn_h3_job_.get()) {
    if (!alternative_job_ && !dns_alpn_h3_job_failed_on_default_network_)
      main_job_.reset();
    if (alternative_job_) alternative_job_->Orphan();
  } else if (job == websocket_over_h3_job_.get()) {
    main_job_.reset();
  }
}

// Must run before BindJob, which may destroy the main job. When an alternative on a new session
// beats the main job, both slots are still filled here and the usage becomes 1; after binding, the
// main slot could be empty and the value would stay 7.
void HttpStreamFactory::JobController::MarkRequestComplete(Job* job) {
  if (!request_) return;
  StreamCompletionDetails details;
  details.negotiated_protocol = job->negotiated_protocol();
  details.alternate_protocol_usage = 7;
  if ((main_job_ && alternative_job_) || dns_alpn_h3_job_) {
    if (job == main_job_.get()) {
      details.alternate_protocol_usage = 2;
    } else if (job == alternative_job_.get()) {
      details.alternate_protocol_usage =
          job->using_existing_quic_session() ? 0 : 1;
    } else if (job == dns_alpn_h3_job_.get()) {
      details.alternate_protocol_usage =
          job->using_existing_quic_session() ? 5 : 6;
    }
  }
  details.advertised_alt_svc_state = advertised_alt_svc_state_;
  // Only QUIC and HTTP/2 sessions are shared between requests, so the source is left unset for
  // other protocols.
  if (details.negotiated_protocol == NextProto::kProtoQUIC) {
    details.session_source = job->using_existing_quic_session()
                                 ? SessionSource::kExisting
                                 : SessionSource::kNew;
  }
  if (details.negotiated_protocol == NextProto::kProtoHTTP2) {
    details.session_source = job->using_existing_spdy_session()
                                 ? SessionSource::kExisting
                                 : SessionSource::kNew;
  }
  request_->Complete(details);
  HistogramAlternateProtocolUsage(
      details.alternate_protocol_usage,
      IsMakerHost(request_origin_.host()));
}

void HttpStreamFactory::JobController::OnStreamReady(Job* job) {
  // An orphan's stream is not released; it is destroyed together with the job that owns it.
  if (IsJobOrphaned(job)) {
    OnOrphanedJobComplete(job);
    return;
  }
  std::unique_ptr<HttpStream> stream = job->ReleaseStream();
  CHECK(stream);
  MarkRequestComplete(job);
  if (!request_) return;
  // The job is already bound if it stopped earlier for a certificate, a client certificate or
  // proxy credentials and has now gone on to succeed.
  if (!job_bound_) BindJob(job);
  RecordProxyType(job->proxy_info(), true);
  // The delegate may destroy the request, and with it this controller.
  if (is_websocket_) {
    delegate_->OnWebSocketStreamReady(job->proxy_info(), std::move(stream));
    return;
  }
  delegate_->OnStreamReady(job->proxy_info(), std::move(stream));
}

void HttpStreamFactory::JobController::OnBidirectionalStreamImplReady(
    Job* job) {
  if (IsJobOrphaned(job)) {
    OnOrphanedJobComplete(job);
    return;
  }
  std::unique_ptr<BidirectionalStreamImpl> stream =
      job->ReleaseBidirectionalStreamImpl();
  CHECK(stream);
  MarkRequestComplete(job);
  if (!request_) return;
  if (!job_bound_) BindJob(job);
  RecordProxyType(job->proxy_info(), true);
  // The delegate may destroy the request, and with it this controller.
  delegate_->OnBidirectionalStreamImplReady(job->proxy_info(),
                                            std::move(stream));
}

// Suppose the main job is waiting and the alternative fails. The error is stored, the main job is
// released with no delay, and with two jobs counted the alternative is dropped silently. If the
// main job then fails too, the count is one, so it is bound, may try the next proxy chain, and
// otherwise passes its error to the delegate.
void HttpStreamFactory::JobController::OnStreamFailed(Job* job, int status) {
  if (job == main_job_.get()) {
    main_job_net_error_ = status;
  } else if (job == alternative_job_.get()) {
    alternative_job_net_error_ = status;
  } else if (job == dns_alpn_h3_job_.get()) {
    dns_alpn_h3_job_net_error_ = status;
  }
  // Done before the orphan and race checks, since those return early and the main job may be the
  // one left to serve the request.
  MaybeResumeMainJob(job, base::TimeDelta());
  if (IsJobOrphaned(job)) {
    OnOrphanedJobComplete(job);
    return;
  }
  if (!request_) return;
  if (!job_bound_ && JobCount() >= 2) {
    // Another job still races: this one goes without a word.
    ResetJob(job);
    return;
  }
  if (!job_bound_) BindJob(job);
  // On a successful fallback this destroys the job, so job must not be used again on the path that
  // re-enters the loop. The state tested next is the sign that this happened.
  status = ReconsiderProxyAfterError(job, status);
  if (next_state_ == STATE_RESOLVE_PROXY_COMPLETE) {
    // The jobs are gone; the loop makes new ones for the next chain.
    RunLoop(status);
    return;
  }
  // A failed request has no completion record: only a stream completes it.
  RecordProxyType(job->proxy_info(), false);
  delegate_->OnStreamFailed(status, job->net_error_details(),
                            job->proxy_info(), job->resolve_error_info());
}

void HttpStreamFactory::JobController::OnCertificateError(
    Job* job, int status, const SSLInfo& ssl_info) {
  MaybeResumeMainJob(job, base::TimeDelta());
  if (IsJobOrphaned(job)) {
    OnOrphanedJobComplete(job);
    return;
  }
  // Unlike a plain failure, this ends the race even while other jobs are running: the delegate
  // must answer for this particular job, so it is bound at once.
  if (!job_bound_) BindJob(job);
  delegate_->OnCertificateError(status, ssl_info);
}

void HttpStreamFactory::JobController::OnNeedsClientAuth(
    Job* job, SSLCertRequestInfo* cert_info) {
  MaybeResumeMainJob(job, base::TimeDelta());
  if (IsJobOrphaned(job)) {
    OnOrphanedJobComplete(job);
    return;
  }
  if (!job_bound_) BindJob(job);
  delegate_->OnNeedsClientAuth(cert_info);
}

void HttpStreamFactory::JobController::OnNeedsProxyAuth(
    Job* job, const HttpResponseInfo& proxy_response,
    const ProxyInfo& proxy_info, HttpAuthController* auth_controller) {
  MaybeResumeMainJob(job, base::TimeDelta());
  if (IsJobOrphaned(job)) {
    OnOrphanedJobComplete(job);
    return;
  }
  if (!job_bound_) BindJob(job);
  delegate_->OnNeedsProxyAuth(proxy_response, proxy_info, auth_controller);
}

void HttpStreamFactory::JobController::OnPreconnectsComplete(Job* job,
                                                             int result) {
  CHECK_EQ(job, main_job_.get());
  if (result == ERR_DNS_NO_MATCHING_SUPPORTED_ALPN && preconnect_backup_job_) {
    // DNS advertised no HTTP/3: the plain preconnect runs instead.
    main_job_ = std::move(preconnect_backup_job_);
    main_job_->Preconnect(num_streams_);
    return;
  }
  main_job_.reset();
  preconnect_backup_job_.reset();
  main_job_net_error_ = OK;
  alternative_job_net_error_ = OK;
  dns_alpn_h3_job_net_error_ = OK;
  alternative_job_failed_on_default_network_ = false;
  dns_alpn_h3_job_failed_on_default_network_ = false;
  // Run before the factory is notified, because the factory may destroy this controller and the
  // callback with it.
  if (preconnect_callback_) std::move(preconnect_callback_).Run();
  MaybeNotifyFactoryOfCompletion();
}

void HttpStreamFactory::JobController::AddConnectionAttemptsToRequest(
    Job* job, const ConnectionAttempts& attempts) {
  if (is_preconnect_ || IsJobOrphaned(job)) return;
  request_->AddConnectionAttempts(attempts);
}

void HttpStreamFactory::JobController::OnConnectionInitialized(Job* job,
                                                               int rv) {
  // Anything but OK ends the block, ERR_IO_PENDING included. The main job is then released after
  // the wait chosen so far instead of depending on how the other job's connection turns out.
  if (rv != OK) MaybeResumeMainJob(job, main_job_wait_time_);
}

// The flag matters even if the job succeeds afterwards. BindJob then keeps the main job running,
// and ReportBrokenAlternativeService marks the service broken until the default network changes.
void HttpStreamFactory::JobController::OnFailedOnDefaultNetwork(Job* job) {
  if (job == alternative_job_.get()) {
    alternative_job_failed_on_default_network_ = true;
  } else {
    dns_alpn_h3_job_failed_on_default_network_ = true;
  }
}

void HttpStreamFactory::JobController::MaybeSetWaitTimeForMainJob(
    base::TimeDelta delay) {
  // Only the first QUIC job to ask decides, and only while the main job is
  // still held back for it.
  if (!main_job_ || !main_job_is_blocked_) return;
  const bool has_spdy = main_job_->HasAvailableSpdySession();
  // A main job that could go at once over an HTTP/2 session need not wait
  // for QUIC, unless the session asked for the wait anyway. Otherwise it
  // waits no longer than QUIC is likely to need, never more than
  // kMaxDelayTimeForMainJob, and not at all where QUIC has not been seen
  // to work.
  main_job_wait_time_ = has_spdy && !delay_main_job_with_available_spdy_session_
                            ? base::TimeDelta()
                            : std::min(delay, kMaxDelayTimeForMainJob);
  base::RecordHistogramTimes(
      has_spdy ? "Net.HttpJob.MainJobWaitTimeWithAvailableSpdySession"
               : "Net.HttpJob.MainJobWaitTimeWithoutAvailableSpdySession",
      main_job_wait_time_);
  // From now on the wait is bounded: the main job starts when it has passed
  // even if the QUIC job never reports.
  main_job_is_blocked_ = false;
  // If the main job is already waiting, its timer starts now. If it has not asked yet, ShouldWait
  // starts the timer with the stored wait time when it does.
  if (main_job_->is_waiting()) ResumeMainJobLater(main_job_wait_time_);
}

void HttpStreamFactory::JobController::OnQuicHostResolution(
    const url::SchemeHostPortTuple& destination, base::MonotonicTime start,
    base::MonotonicTime end) {
  // Only a resolution of the origin itself stands for the request's DNS
  // times; an alternative's host is another name.
  if (!request_ || start.IsNull() || end.IsNull()) return;
  // The origin is converted first so that a wss request matches the https destination its jobs
  // were given.
  if (destination != DestinationOf(request_origin_)) return;
  request_->SetDnsResolutionTimeOverrides(start, end);
}

// Answering true parks the main job until Resume. While it is blocked no timer is set, so its
// release depends on another job reporting. Once unblocked it either goes straight on, with a zero
// wait, or starts its own timer here. Other jobs never wait.
bool HttpStreamFactory::JobController::ShouldWait(Job* job) {
  if (job != main_job_.get()) return false;
  if (main_job_is_blocked_) return true;
  if (main_job_wait_time_.IsZero()) return false;
  ResumeMainJobLater(main_job_wait_time_);
  return true;
}

void HttpStreamFactory::JobController::MaybeResumeMainJob(
    Job* job, base::TimeDelta delay) {
  if (job == main_job_.get() || !main_job_) return;
  // The alternative job still decides while it races.
  if (job == dns_alpn_h3_job_.get() && alternative_job_) return;
  // Cleared even if the main job has not reached its wait yet, so that it is not parked without a
  // timer later. In that case the delay is not stored, and ShouldWait uses the wait time already
  // set.
  main_job_is_blocked_ = false;
  if (!main_job_->is_waiting()) return;
  main_job_wait_time_ = delay;
  ResumeMainJobLater(delay);
}

void HttpStreamFactory::JobController::ResumeMainJobLater(
    base::TimeDelta delay) {
  net_log_.AddEventWithInt64Params(NetLogEventType::HTTP_STREAM_JOB_DELAYED,
                                   "delay", delay.InMilliseconds());
  // The newest delay replaces any earlier one. If a 300 ms wait is running when the alternative
  // fails, the zero-delay task takes over and the old task does nothing. Resume tasks have a weak
  // factory of their own, so cancelling them leaves the proxy callback and the failure task
  // intact.
  resume_weak_factory_.InvalidateAll();
  StreamFactoryJobControllerTaskRunner(priority_)->PostDelayedTask(
      FROM_HERE,
      base::BindSingleUse(&JobController::ResumeMainJob,
                          resume_weak_factory_.GetWeakHandle()),
      delay);
}

// Takes effect once per set of jobs. The main job is tested because BindJob may have dropped it
// after the task was posted. The wait time is zeroed before Resume, so a main job that has not
// asked yet will pass ShouldWait without a second delay.
void HttpStreamFactory::JobController::ResumeMainJob() {
  if (main_job_is_resumed_) return;
  main_job_is_resumed_ = true;
  if (main_job_) {
    main_job_->net_log().AddEventWithInt64Params(
        NetLogEventType::HTTP_STREAM_JOB_RESUMED, "delay",
        main_job_wait_time_.InMilliseconds());
  }
  main_job_wait_time_ = base::TimeDelta();
  if (main_job_ && main_job_->is_waiting()) main_job_->Resume();
}

// The preconnect backup is left out because it is held in reserve and is not racing.
int HttpStreamFactory::JobController::JobCount() const {
  return (main_job_ ? 1 : 0) + (alternative_job_ ? 1 : 0) +
         (dns_alpn_h3_job_ ? 1 : 0) + (websocket_over_h3_job_ ? 1 : 0);
}

// Returns OK only when another chain is ready and the old jobs are gone; otherwise the error comes
// back and the jobs are untouched. A request that bypasses proxies has no list to fall back on, so
// its error stands.
int HttpStreamFactory::JobController::ReconsiderProxyAfterError(Job* job,
                                                                int error) {
  if (!job->should_reconsider_proxy() ||
      (request_info_.load_flags & kLoadFlagBypassProxy) != 0) {
    return error;
  }
  // A client certificate chosen for a proxy of the failed chain may be
  // why it failed; the next attempt asks again.
  if (!proxy_info_.is_direct()) {
    for (const ProxyEndpoint& hop : proxy_info_.proxy_chain().GetHopList()) {
      // Only these two kinds of proxy are reached over a secure connection that can ask for a
      // client certificate, so the other hops have nothing to clear.
      if (hop.scheme() == ProxyEndpointScheme::Https ||
          hop.scheme() == ProxyEndpointScheme::Quic) {
        session_->ssl_client_context()->ClearClientCertificate(
            hop.host_and_port());
      }
    }
  }
  if (!proxy_info_.Fallback(error, net_log_)) return error;
  // The failed job's chain is marked bad in the decision, which the next
  // job carries to the service on success.
  job_bound_ = false;
  bound_job_ = nullptr;
  dns_alpn_h3_job_.reset();
  alternative_job_.reset();
  main_job_.reset();
  main_job_net_error_ = OK;
  alternative_job_net_error_ = OK;
  dns_alpn_h3_job_net_error_ = OK;
  alternative_job_failed_on_default_network_ = false;
  dns_alpn_h3_job_failed_on_default_network_ = false;
  // A resume task left over from the old jobs would otherwise release the new main job too early.
  // The resumed flag is reset as well, since ResumeMainJob would ignore the new job while it is
  // set.
  resume_weak_factory_.InvalidateAll();
  main_job_is_resumed_ = false;
  main_job_is_blocked_ = false;
  // Skips a new resolution, because proxy_info_ already holds the next chain. OnStreamFailed sees
  // this state and runs the loop.
  next_state_ = STATE_RESOLVE_PROXY_COMPLETE;
  return OK;
}

// Destroys the reporting job and possibly this controller too, so callers return straight after it
// and touch neither.
void HttpStreamFactory::JobController::OnOrphanedJobComplete(Job* job) {
  ResetJob(job);
  MaybeNotifyFactoryOfCompletion();
}

void HttpStreamFactory::JobController::MaybeNotifyFactoryOfCompletion() {
  if (switched_to_http_stream_pool_) {
    factory_->OnJobControllerComplete(this);
    return;
  }
  if (main_job_ || alternative_job_ || dns_alpn_h3_job_) return;
  // The verdict waits until these jobs are gone because it depends on how the main job ended as
  // well. A service whose job never ran still has the error OK and no failed-network flag, so
  // nothing is reported for it.
  ReportBrokenAlternativeService(
      alternative_service_info_.alternative_service(),
      alternative_job_net_error_, alternative_job_failed_on_default_network_,
      "Net.AlternateServiceFailed");
  ReportBrokenAlternativeService(DnsAlpnH3Service(), dns_alpn_h3_job_net_error_,
                                 dns_alpn_h3_job_failed_on_default_network_,
                                 "Net.AlternateServiceForDnsAlpnH3Failed");
  // Cleared so that the same failure is not reported twice: if the request still exists this
  // returns without telling the factory, and the method runs again when the request ends.
  main_job_net_error_ = OK;
  alternative_job_net_error_ = OK;
  dns_alpn_h3_job_net_error_ = OK;
  alternative_job_failed_on_default_network_ = false;
  dns_alpn_h3_job_failed_on_default_network_ = false;
  if (request_) return;
  factory_->OnJobControllerComplete(this);
}

void HttpStreamFactory::JobController::ReportBrokenAlternativeService(
    const AlternativeService& service, int error, bool failed_on_default_network,
    std::string_view histogram_name) {
  // Nothing is learnt when the origin itself failed too.
  if ((error == OK && !failed_on_default_network) ||
      error == ERR_DNS_NO_MATCHING_SUPPORTED_ALPN || main_job_net_error_ != OK) {
    return;
  }
  // The job worked, but only away from the default network. The service itself is therefore sound,
  // and the mark lasts just until that network changes.
  if (error == OK) {
    session_->http_server_properties()
        ->MarkAlternativeServiceBrokenUntilDefaultNetworkChanges(
            service, request_info_.network_anonymization_key);
    return;
  }
  // These errors describe the local network, not the service, so they leave no mark.
  if (error == ERR_INTERNET_DISCONNECTED || error == ERR_NETWORK_CHANGED)
    return;
  // When origin and service share a host, a failed lookup says nothing about the alternative in
  // particular. If the origin is a.test and the service is on b.test, the same error does count
  // against the service.
  if (error == ERR_NAME_NOT_RESOLVED &&
      request_origin_.host() == service.host) {
    return;
  }
  // Net errors are negative, so the sign is turned to give a positive sample.
  base::RecordHistogramSparse(histogram_name, -error);
  HistogramBrokenAlternateProtocolLocation(
      BROKEN_ALTERNATE_PROTOCOL_LOCATION_HTTP_STREAM_FACTORY_JOB_CONTROLLER);
  session_->http_server_properties()->MarkAlternativeServiceBroken(
      service, request_info_.network_anonymization_key);
}

}  // namespace net
