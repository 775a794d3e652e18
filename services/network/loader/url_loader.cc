/*
 * Carries one network load from a client's request record to its completion status. Construction
 * wires up observers, checkers and the URL request, then control passes through upload file
 * opening, the trust token step and the resource scheduler before the request starts. A redirect
 * halts the request until FollowRedirect resumes it. A final response goes through the policy
 * checks and perhaps sniffing before its body is read toward the client's data pipe. Callbacks
 * bound to the loader hold weak handles, so they do nothing once it is gone. An ending reports a
 * status to the client if it can be reached, then DeleteSelf hands the loader to its delete
 * callback.
 */
#include "services/network/loader/url_loader.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"
#include "base/strings/string_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/task/task_traits.h"
#include "base/task/thread_pool.h"
#include "base/time/time.h"
#include "base/token.h"
#include "base/values.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/cert/cert_status_flags.h"
#include "net/log/net_log.h"
#include "net/log/net_log_source_type.h"
#include "net/log/net_log_event_type.h"
#include "net/base/mime_sniffer.h"
#include "net/base/net_errors.h"
#include "net/http/structured_headers.h"
#include "net/http/http_connection_info.h"
#include "net/http/http_stream.h"
#include "net/base/user_credentials.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/url_request/url_request_context.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "url/scheme_host_port_tuple.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/loader/fetch_metadata.h"
#include "services/network/loader/message_signatures.h"
#include "services/network/loader/parsed_headers_record.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/permissions_policy_record.h"
#include "services/network/loader/response_head_builder.h"
#include "services/network/sockets/tls_client_socket.h"
#include "services/network/loader/client_key_proxy.h"
#include "services/network/network_context/network_context.h"
#include "services/network/pervasive_resources/pervasive_resource_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_access_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_manager.h"
#include "services/network/public/cpp/parsed_headers.h"
#include "services/network/public/cpp/synthetic_response.h"
#include "services/network/public/bindings/body_fields.h"
#include "services/network/public/bindings/load_completion_status.h"
#include "services/network/public/bindings/resource_request_helpers.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

// Off by default, so response cookies are reported to the observer as soon as the response starts,
// main frames included.
constinit const base::Feature kDelayedCookieNotification{
    "DelayedCookieNotification", base::FEATURE_DISABLED_BY_DEFAULT};

// True only for a main-frame load with the feature on. DelegateResponseStarted passes the negation
// to ReportCookiesChanged as `call_observer`. The request type is tested first, so other loads
// return without a feature lookup.
bool DelaysCookieNotification(const net::IsolationInfo& isolation_info) {
  return isolation_info.request_type() ==
             net::IsolationInfo::RequestType::kMainFrame &&
         base::IsFeatureEnabled(kDelayedCookieNotification);
}

namespace {

// A source the caller names, when its type is one the event log knows (a
// log writer names every source's type).
std::optional<net::NetLogSource> NetLogSourceFromRecord(
    const std::optional<lumom::NetLogSource>& record) {
  // The bound is tested before the cast, so the enum never holds a value past its last entry: a
  // type equal to kNetLogSourceTypeCount is already refused. The two uses in the constructor treat
  // nullopt differently. The creation source falls back to a default one, while the reference
  // event is not logged at all.
  if (!record || record->type >= net::kNetLogSourceTypeCount)
    return std::nullopt;
  return net::NetLogSource(static_cast<net::NetLogSourceType>(record->type),
                           record->id);
}

// A fresh id for a CORS error this loader reports; readers refuse zero.
net::HttpRequestHeaders ToNetHeaders(
    const lumom::HttpRequestHeadersRecord& record) {
  net::HttpRequestHeaders headers;
  for (const lumom::HeaderPairRecord& pair : record.headers) {
    headers.Put(pair.name, pair.value.value);
  }
  return headers;
}

lumom::SiteForCookiesRecord ToSiteForCookiesRecord(
    const net::SiteForCookies& site) {
  lumom::SiteForCookiesRecord record;
  // The record's site stays at its default only when the site is null and schemefully_same is
  // false. A null site that is schemefully same still gets an origin written, built from its
  // SiteUrl().
  if (!site.IsNull() || site.schemefully_same()) {
    record.site.site =
        lumom::OriginToRecord(url::SecurityOrigin(site.SiteUrl()));
  }
  record.schemefully_same = site.schemefully_same();
  return record;
}

lumom::RedirectDescriptor ToRedirectRecord(const net::RedirectInfo& redirect) {
  lumom::RedirectDescriptor record;
  // The initiator is optional on both sides: a redirect without one leaves the record's field
  // unset, not filled with a placeholder origin.
  if (redirect.initiator) record.initiator = lumom::OriginToRecord(*redirect.initiator);
  record.status_code = static_cast<uint32_t>(redirect.status_code);
  record.new_method = redirect.new_method;
  record.new_url = redirect.new_url.spec();
  record.new_site_for_cookies =
      ToSiteForCookiesRecord(redirect.new_site_for_cookies);
  record.new_referrer = redirect.new_referrer;
  record.insecure_scheme_was_upgraded = redirect.insecure_scheme_was_upgraded;
  record.is_signed_exchange_fallback_redirect =
      redirect.is_signed_exchange_fallback;
  record.new_referrer_policy =
      static_cast<int32_t>(redirect.new_referrer_policy);
  return record;
}

// Hands the message-signature issues of a response to a developer-tools
// observer.
class SignatureIssueForwarder : public MessageSignatureIssueObserver {
 public:
  explicit SignatureIssueForwarder(lumom::DizIrireObserver* observer)
      : observer_(observer) {}
  // Converts the whole batch and makes one call to the observer, so the issues of one response
  // arrive together. The enum code travels as a plain int32_t.
  void OnMessageSignatureIssues(
      const std::string& request_id, const url::CanonicalURL& url,
      const std::vector<MessageSignatureIssue>& issues) override {
    std::vector<lumom::SignatureIssueRecord> records;
    records.reserve(issues.size());
    for (const MessageSignatureIssue& issue : issues) {
      records.push_back({static_cast<int32_t>(issue.code),
                         issue.signature_base, issue.integrity_assertions});
    }
    observer_->ReportSignatureIntegrityIssues(
        request_id, lumom::URLRecord{url.spec()}, records);
  }

 private:
  // Not owned. ContinueOnResponseStarted keeps the forwarder on its stack for the length of the
  // signature check, so the observer has to outlive only that call.
  lumom::DizIrireObserver* const observer_;
};

// Both values are cast without a range test, so the record's numbers must already name a
// CorpRequirement. Callers come here only with a client security state in hand; without one they
// use a default ClientPolicy.
ClientPolicy ToClientPolicy(const lumom::EmbedderPolicyRecord& record) {
  ClientPolicy policy;
  policy.value = static_cast<CorpRequirement>(record.value);
  policy.report_only_value =
      static_cast<CorpRequirement>(record.report_only_value);
  return policy;
}

}  // namespace

// What the resource scheduler reads of the loader's request.
class URLLoader::SchedulerView : public SchedulableRequest {
 public:
  // Holds plain pointers to a request the loader owns, so the view must not outlast it. `impl` is
  // null when the request is not a URLRequestImpl; the methods that need it then answer false or
  // 0, or log nothing.
  SchedulerView(net::URLRequest* request, net::URLRequestImpl* impl,
                int32_t traffic_annotation_hash)
      : request_(request),
        impl_(impl),
        traffic_annotation_hash_(traffic_annotation_hash) {}

  const url::CanonicalURL& CurrentURL() const override {
    return request_->current_url();
  }
  net::NetRequestPriority Priority() const override {
    return request_->priority();
  }
  void ChangePriority(net::NetRequestPriority priority) override {
    request_->SetPriority(priority);
  }
  int32_t LoadFlags() const override { return request_->load_flags(); }
  base::MonotonicTime CreationTime() const override {
    return request_->creation_time();
  }
  // What the context's server properties learned of the server from
  // earlier connections (HTTP/2, or an alternative service over QUIC).
  bool ServerSupportsPriorities() const override {
    // Each link of the chain may be null: the impl, its context, the context's properties. With
    // nothing known the answer is false, so the scheduler treats the server as one without
    // priorities. The request's network anonymization key is part of the question along with the
    // server's scheme, host and port.
    net::HttpServerProperties* properties =
        impl_ && impl_->context() ? impl_->context()->http_server_properties()
                                  : nullptr;
    if (!properties) return false;
    return properties->CanPrioritizeRequests(
        url::SchemeHostPortTuple(request_->current_url()),
        request_->isolation_info().network_anonymization_key());
  }
  int32_t TrafficAnnotationHash() const override {
    return traffic_annotation_hash_;
  }
  uint64_t TraceId() const override {
    return impl_ ? impl_->net_log().TraceId() : 0;
  }
  void LogStarted(std::string_view trigger) override {
    if (!impl_) return;
    impl_->net_log().AddEventWithStringParams(
        net::NetLogEventType::RESOURCE_SCHEDULER_REQUEST_STARTED, "trigger",
        trigger);
  }

 private:
  net::URLRequest* const request_;
  net::URLRequestImpl* const impl_;
  const int32_t traffic_annotation_hash_;
};

// Members are initialised from `request`, and the body then moves some of its pipes out, so a pipe
// taken here is no longer in the record afterwards. `factory_params` and several observers are
// plain pointers obtained from `context`, which therefore has to outlive the loader. The options
// must be settled before the checkers that receive `options_` are built, and the URL request must
// exist before anything is configured or registered on it.
URLLoader::URLLoader(URLLoaderContext& context, DeleteCallback delete_callback,
                     lumo::PendingReceiverHandle url_loader_receiver,
                     uint32_t options, lumom::URLRequestRecord& request,
                     lumo::PendingRemoteHandle client,
                     base::WeakHandle<lumom::URLLoaderClient> sync_client,
                     const lumom::TrafficAnnotation& traffic_annotation,
                     int32_t request_id, int32_t keepalive_request_size,
                     BodyRecorder* body_recorder)
    : url_request_context(context.GetUrlRequestContext()),
      delete_callback(std::move(delete_callback)),
      resource_type(request.resource_type),
      enable_load_timing(request.report_load_timing),
      factory_params(&context.GetFactoryParams()),
      coep_reporter(context.GetCoepReporter()),
      dip_reporter(context.GetDipReporter()),
      request_id_(request_id),
      keepalive_request_size(keepalive_request_size),
      keepalive(request.keepalive),
      do_not_prompt_for_login(request.do_not_prompt_for_login),
      sync_client_(std::move(sync_client)),
      writable_watcher(FROM_HERE, lumo::SimpleWatcher::ArmingPolicy::kManual,
                       base::GetCurrentSequencedTaskRunner(), "URLLoader"),
      peer_closed_watcher(FROM_HERE,
                          lumo::SimpleWatcher::ArmingPolicy::kManual,
                          base::GetCurrentSequencedTaskRunner(), "URLLoader"),
      orb_media_urls(&context.GetResourceBlockingState()->media_urls),
      dizirire_request_id(request.debug_request_id),
      options_(options),
      request_mode(request.mode),
      credentials_mode(request.credentials_mode),
      request_destination(request.destination),
      has_user_activation(request.trusted_params &&
                          request.trusted_params->has_user_activation),
      has_trusted_params(request.trusted_params.has_value()),
      is_ad_request_(request.is_ad_request),
      expected_public_keys(request.accept_signature_keys),
      fetch_window_id(request.auth_context_token),
      provide_data_use_updates(context.DataUseUpdatesEnabled()),
      body_recorder(body_recorder),
      traffic_annotation_hash_(
          static_cast<int32_t>(traffic_annotation.hash_code)),
      origin_access_list_(context.GetOriginAccessList()),
      scheduler_client_(context.GetSchedulerClient()) {
  CHECK(url_request_context);
  // Without a reporter the forwarder stays null, and the policy inputs for redirects and responses
  // then carry a null reporter pointer. The isolation-policy forwarder below follows the same
  // rule.
  if (coep_reporter) {
    coep_violations_ = std::make_unique<
        CorpViolationForwarder<lumom::CrossOriginEmbedderPolicyReporter>>(
        coep_reporter);
  }
  if (dip_reporter) {
    dip_violations_ = std::make_unique<
        CorpViolationForwarder<lumom::DocumentIsolationPolicyReporter>>(
        dip_reporter);
  }
  if (request.trusted_params && request.trusted_params->client_security_state)
    client_security_state = request.trusted_params->client_security_state;
  // A caller that brings its own cookies may put them among the plain or the CORS-exempt headers,
  // so both are searched. No Cookie header gives an empty string, which means it is the flag and
  // not the string that tells whether this mode is on.
  if (request.trusted_params && request.trusted_params->take_cookies_from_headers) {
    take_cookies_from_headers_ = true;
    caller_cookie_header_ =
        FindCookieHeader(request.headers, request.cors_exempt_headers)
            .value_or(std::string());
  }
  // An observer brought by the request wins over the factory's. The own_ member keeps the remote
  // alive, and the plain pointer beside it is what the rest of the loader calls, whichever source
  // it came from. The cookie, developer-tools and trust token observers below use the same
  // pairing. PassPipe takes the pipe out of the request, so this can be done once per request.
  if (request.trusted_params &&
      request.trusted_params->url_loader_network_observer.is_valid()) {
    own_network_observer_ =
        std::make_unique<lumom::URLLoaderNetworkServiceObserverRemote>(
            request.trusted_params->url_loader_network_observer.PassPipe(),
            base::GetCurrentSequencedTaskRunner());
    network_observer_ = own_network_observer_->operator->();
  } else {
    network_observer_ = context.GetURLLoaderNetworkServiceObserver();
  }
  // The parameters are stored even when the context gives no helper factory.
  // BeginTrustTokenOperationIfNecessary relies on that: parameters without a helper mean the load
  // must fail, while no parameters mean there is no token step.
  if (request.trust_token_params) {
    trust_token_params_ = request.trust_token_params;
    if (std::unique_ptr<TrustTokenRequestHelperFactory> factory =
            context.CreateTrustTokenHelperFactory()) {
      trust_token_helper =
          std::make_unique<TrustTokenLoaderInterceptor>(std::move(factory));
    }
  }
  if (request.trusted_params && request.trusted_params->cookie_observer.is_valid()) {
    own_cookie_observer_ = std::make_unique<lumom::CookieAccessObserverRemote>(
        request.trusted_params->cookie_observer.PassPipe(),
        base::GetCurrentSequencedTaskRunner());
    cookie_observer_ = own_cookie_observer_->operator->();
  } else {
    cookie_observer_ = context.GetCookieAccessObserver();
  }
  if (request.trusted_params &&
      request.trusted_params->dizirire_observer.is_valid()) {
    own_dizirire_observer_ = std::make_unique<lumom::DizIrireObserverRemote>(
        request.trusted_params->dizirire_observer.PassPipe(),
        base::GetCurrentSequencedTaskRunner());
    dizirire_observer_ = own_dizirire_observer_->operator->();
  } else {
    dizirire_observer_ = context.GetDizIrireObserver();
  }
  if (request.trusted_params &&
      request.trusted_params->trust_token_observer.is_valid()) {
    own_trust_token_observer_ =
        std::make_unique<lumom::TrustTokenAccessObserverRemote>(
            request.trusted_params->trust_token_observer.PassPipe(),
            base::GetCurrentSequencedTaskRunner());
    trust_token_observer_ = own_trust_token_observer_->operator->();
  } else {
    trust_token_observer_ = context.GetTrustTokenAccessObserver();
  }
  // This observer is held by shared pointer, not as a plain one, because the access callback
  // installed on the URL request further down shares ownership of the holder.
  if (request.trusted_params &&
      request.trusted_params->device_bound_session_observer.is_valid()) {
    device_bound_session_observer_ =
        std::make_shared<DeviceBoundSessionObserverHolder>(std::move(
            request.trusted_params->device_bound_session_observer));
  } else {
    device_bound_session_observer_ =
        context.GetDeviceBoundSessionObserverHolder();
  }
  if (request.trusted_params) {
    accept_ch_interceptor = AcceptCHFrameInterceptor::MaybeCreate(
        std::move(request.trusted_params->accept_ch_frame_observer),
        request.trusted_params->enabled_client_hints);
  }
  // A non-null checker marks a load that already carries a response from the browser.
  // OnReceivedRedirect and DelegateResponseStarted test it to decide on the fallback, so it has to
  // be set before the request can start.
  if (request.trusted_params &&
      request.trusted_params->provided_response_headers) {
    const std::vector<uint8_t>& raw =
        request.trusted_params->provided_response_headers->raw_headers;
    synthetic_response_checker = net::HttpResponseHeaders::CreateUncounted(
        std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }

  const auto runner = base::GetCurrentSequencedTaskRunner();
  // A caller in the same process may pass no receiver; then no message can reach the loader and no
  // disconnect is watched here. With a receiver, the closing of its pipe ends the load with
  // ERR_FAILED through OnConnectionError.
  if (url_loader_receiver.is_valid()) {
    receiver_ = std::make_unique<lumom::URLLoaderBindableReceiver>(
        this, std::move(url_loader_receiver), runner);
    receiver_->set_disconnect_handler(base::BindSingleUse(
        &URLLoader::OnConnectionError, weak_factory_.GetWeakHandle()));
  }
  // A client that goes away is seen when its body pipe closes or when the
  // loader's own pipe does; the client pipe itself has no handler.
  client_remote_.Bind(std::move(client), runner);

  // Sniffing needs body bytes that discarding throws away, so asking for both stops the process.
  if (options_ & ReadAndDiscardBody) {
    CHECK(!(options_ & SniffMimeType))
        << "SniffMimeType together with ReadAndDiscardBody";
    // ORB has to read the body as well. Here ORB wins and the load goes on without discarding,
    // which ContinueOnResponseStarted later insists on with a CHECK. This must come before the
    // discard buffer is considered and before `options_` is handed to the checkers.
    if (factory_params->orb_enabled) {
      LOG(WARNING) << "Disabling ReadAndDiscardBody because ORB is enabled";
      options_ &= ~uint32_t{0x202};
    }
  }
  // A load watched by developer tools asks for TLS details in both the response and certificate
  // errors. NotifyCompleted tests the second bit before it attaches the TLS record to a failed
  // load.
  if (dizirire_request_id) {
    options_ |= SendTlsInfoWithResponse | SendTlsInfoForCertificateError;
  }
  // The option first: asking the factory for its header client makes the
  // client's proxy, which only a load that uses it should cause.
  if (options_ & UseHeaderClient) {
    if (lumom::TrustedURLLoaderHeaderClient* factory_header_client =
            context.GetUrlLoaderHeaderClient())
      AttachHeaderClient(*factory_header_client, request);
  }

  // Parsed once for the checker, the request and the early permission ask.
  const url::CanonicalURL request_url(request.url.url);
  // The request's own state and the factory's are both offered, each as null when absent. The
  // result may be null too; `client_address` then stays empty, and the early permission question
  // returns at once.
  const lumom::ClientSecurityStateRecord* chosen_state =
      ChooseClientSecurityState(
          client_security_state ? &*client_security_state : nullptr,
          factory_params->client_security_state
              ? &*factory_params->client_security_state
              : nullptr);
  std::optional<ClientAddressState> client_address;
  if (chosen_state) {
    client_address = ClientAddressState{
        static_cast<IPAddressSpace>(chosen_state->ip_address_space),
        static_cast<LocalNetworkRequestPolicy>(
            chosen_state->network_access_policy)};
  }
  local_network_checker = std::make_unique<LocalNetworkAccessChecker>(
      request_url,
      OriginFromRecord(request.request_initiator), client_address,
      static_cast<IPAddressSpace>(request.required_ip_address_space),
      options_);
  shared_storage_helper = std::make_unique<SharedStorageRequestHelper>(
      request.shared_storage_writable, network_observer_);
  ad_auction_event_helper_ = std::make_unique<AdAuctionEventRecordHelper>(
      static_cast<AttributionEligibility>(request.attribution_eligibility),
      network_observer_);
  // A request that arrived in a message had its policy checked when it was
  // read; one handed over in-process by a caller that built it itself may
  // carry a policy no reader accepts, and then loads without one.
  if (request.permissions_policy) {
    PermissionsPolicy policy;
    if (ReadPermissionsPolicy(*request.permissions_policy, &policy))
      permissions_policy_ = std::move(policy);
  }
  // Asked while the request's body is still whole: OpenFilesForUpload later moves the chunked pipe
  // getter out of it.
  has_fetch_streaming_upload_body = IsReadOnlyOnceChunkedBody(request);

  // Tested against `options_` as adjusted above, so a load whose discard mode was turned off for
  // ORB allocates no buffer.
  if ((options_ & ReadAndDiscardBody) && !factory_params->orb_enabled) {
    discard_buffer = net::SizedNetBuffer::Create(size_t{kDiscardBufferSize});
  }

  // A trusted caller may name the event-log source the request is created
  // under.
  const net::NetLogSource create_source =
      NetLogSourceFromRecord(request.net_log_create_info)
          .value_or(net::NetLogSource());
  // The loader is the request's delegate from here on, but creating the request does not start it.
  // StartURLRequest does, after the upload, token and scheduler steps.
  url_request_ = url_request_context->CreateRequest(
      request_url,
      static_cast<net::NetRequestPriority>(request.priority), this,
      net::TrafficAnnotation{traffic_annotation_hash_}, false, create_source);
  // May be null when the context makes another kind of request. Later uses of it are guarded, and
  // what only the implementation class offers is then skipped.
  url_request_impl_ = dynamic_cast<net::URLRequestImpl*>(url_request_.get());
  AskEarlyLocalNetworkPermission(request_url,
                                 OriginFromRecord(request.request_initiator),
                                 client_address,
                                 static_cast<IPAddressSpace>(
                                     request.required_ip_address_space));
  TRACE_EVENT_INSTANT("loading", "URLLoader::URLLoader",
                      base::trace_event::Flow::ProcessScoped(NetLogTraceId()));
  ConfigureURLRequest(request, *factory_params, origin_access_list_,
                      url_request_.get(), context.GetPervasiveResourceChecker(),
                      &request_url);
  // A context with shared dictionaries lets the request offer one it holds
  // when the cookie settings allow reading it.
  SharedDictionaryManager* dictionaries = context.GetSharedDictionaryManager();
  const CookieSettings* cookie_settings = context.GetCookieSettings();
  net::URLRequestImpl* impl = url_request_impl_;
  // A dictionary can be offered only when the context has a manager, cookie settings exist to
  // judge access, and the request is a URLRequestImpl. The getter can still be null for these load
  // flags and destination; then no read check is installed either.
  if (dictionaries && cookie_settings && impl) {
    SharedDictionaryManager::DictionaryGetter getter =
        dictionaries->MakeDictionaryGetter(request.load_flags,
                                           request.destination);
    if (!getter.is_null()) {
      impl->SetSharedDictionaryGetter(std::move(getter));
      // Read checks report to the request's own observer when it brings
      // one, else to the factory's.
      std::shared_ptr<SharedDictionaryAccessChecker> checker =
          request.trusted_params &&
                  request.trusted_params->shared_dictionary_observer.is_valid()
              ? std::make_shared<SharedDictionaryAccessChecker>(
                    cookie_settings,
                    std::move(request.trusted_params->shared_dictionary_observer))
              : std::make_shared<SharedDictionaryAccessChecker>(
                    cookie_settings, context.GetSharedDictionaryAccessObserver());
      // The last answer is also kept for the completion metrics.
      impl->set_dictionary_read_allowed_callback(base::BindReusable(
          [](const std::shared_ptr<SharedDictionaryAccessChecker>& checker,
             net::URLRequest* url_request,
             const base::WeakHandle<URLLoader>& loader) {
            // Kept in a local because the check below takes a pointer to the key, which must stay
            // valid until that call returns.
            const std::optional<net::CookiePartitionKey> partition_key =
                url_request->cookie_partition_key();
            const bool allowed = checker->CheckAllowedToReadAndReport(
                url_request->current_url(), url_request->site_for_cookies(),
                url_request->isolation_info(),
                partition_key ? &*partition_key : nullptr);
            // Stored for the usage metrics in NotifyCompleted. The answer the request receives
            // does not depend on the loader still being there; only this copy does.
            if (loader) loader->shared_dictionary_allowed_ = allowed;
            return allowed;
          },
          std::move(checker), url_request_.get(),
          weak_factory_.GetWeakHandle()));
    }
  }
  // A load of a throttling profile registers its event-log source for as
  // long as the loader lives, so the throttling transaction finds the
  // profile's conditions.
  if (request.throttling_profile) {
    // Registered under the event-log source id of the request, so this can run only after
    // CreateRequest. The profile's 128-bit token arrives as two halves and is put together again
    // here.
    throttling_token_ = ThrottlingRegistrationToken::MaybeCreate(
        static_cast<int32_t>(url_request_->net_log_source().id),
        base::RandomToken(request.throttling_profile->high,
                          request.throttling_profile->low));
  }
  MakeDurableMessageFanOut(context, request);

  if (impl) {
    // Installed before the request can start, so the first hop's headers are reported as well. The
    // weak handles let the callbacks do nothing when the loader is gone.
    impl->SetRequestHeadersCallback(base::BindReusable(
        &URLLoader::OnRawRequestHeaders, weak_factory_.GetWeakHandle()));
    impl->SetEarlyResponseHeadersCallback(base::BindReusable(
        &URLLoader::OnEarlyHints, weak_factory_.GetWeakHandle()));
    // Only a debugging observer may see the headers as they came.
    if (dizirire_request_id) {
      impl->SetResponseHeadersCallback(base::BindReusable(
          &URLLoader::OnRawResponseHeaders, weak_factory_.GetWeakHandle()));
    }
    if (device_bound_session_observer_) {
      impl->set_device_bound_session_access_callback(
          DeviceBoundSessionObserverHolder::MakeAccessCallback(
              device_bound_session_observer_));
    }
  }

  // The source the caller's own work logs under links to this request.
  const std::optional<net::NetLogSource> reference =
      NetLogSourceFromRecord(request.net_log_reference_info);
  // Logged on the new request's own log, pointing back at the caller's source. Without a
  // reference, or without the implementation class that owns the log, there is no event.
  if (reference && impl) {
    net::SourcedNetLog log = impl->net_log();
    log.AddEventReferencingSource(net::NetLogEventType::CREATED_BY, *reference);
  }

  // A load with a body reaches the token step through SetUpUpload, once its files are open and the
  // stream is made; one without a body goes there directly. Exactly one of the two roads may be
  // taken, or the request would be scheduled twice.
  if (request.request_body) {
    OpenFilesForUpload(request, context.GetNetworkContextClient());
    return;
  }
  BeginTrustTokenOperationIfNecessary();
}

// The order matters. Waiting cookie details are sent while the members are intact; then the weak
// handles are invalidated, so that no callback enters a half-destroyed loader. The watchers stop
// next. The scheduled request is dropped explicitly because the scheduler was given the address of
// `scheduler_view_`, which points at the URL request, and both still exist at this point.
URLLoader::~URLLoader() {
  TRACE_EVENT_INSTANT("loading", "URLLoader::~URLLoader",
                      base::trace_event::Flow::ProcessScoped(NetLogTraceId()));
  SendPendingCookieAccessDetails();
  weak_factory_.InvalidateAll();
  writable_watcher.Cancel();
  peer_closed_watcher.Cancel();
  scheduled_request_.reset();
}

// Copies the body, collecting the paths of file elements on the way, and then either finishes the
// upload at once or has the files opened through `client`. The constructor calls this, so failures
// are posted and not reported inside the call.
void URLLoader::OpenFilesForUpload(lumom::URLRequestRecord& request,
                                   lumom::NetworkContextClient* client) {
  // The loader's own copy of the body: the request keeps its getters, by
  // clones for data pipes, except the chunked one, which only one load can
  // read.
  auto body = std::make_shared<RequestBodyRecord>();
  body->body_value = request.request_body->body_value;
  body->body_flag_1 = request.request_body->body_flag_1;
  body->body_flag_2 = request.request_body->body_flag_2;
  std::vector<base::FilePath> paths;
  // Sized first and filled in place: every element keeps its position.
  body->elements.resize(request.request_body->elements.size());
  for (size_t i = 0; i < body->elements.size(); ++i) {
    lumom::DataElement& element = request.request_body->elements[i];
    lumom::DataElement& copy = body->elements[i];
    if (const auto* bytes = std::get_if<lumom::BytesElement>(&element)) {
      // std::get works here because a freshly made element already holds a BytesElement. The other
      // kinds must be put in place with emplace first.
      std::get<lumom::BytesElement>(copy).bytes = bytes->bytes;
    } else if (const auto* file = std::get_if<lumom::FileElement>(&element)) {
      // Paths are gathered in body order. A body of bytes, file A, bytes, file B yields the paths
      // {A, B}, while the four elements keep their positions 0 to 3.
      paths.emplace_back(file->path.path);
      copy.emplace<lumom::FileElement>(*file);
    } else if (const auto* pipe =
                   std::get_if<lumom::DataPipeElement>(&element)) {
      copy.emplace<lumom::DataPipeElement>().data_pipe_getter =
          lumom::CloneDataPipeGetter(pipe->data_pipe_getter);
    } else {
      auto& chunked = std::get<lumom::ChunkedDataPipeElement>(element);
      auto& chunked_copy = copy.emplace<lumom::ChunkedDataPipeElement>();
      // Moved, not cloned: afterwards the request's own element has lost its getter, and the
      // loader's copy is the one that can read the body.
      chunked_copy.chunked_data_pipe_getter =
          std::move(chunked.chunked_data_pipe_getter);
      chunked_copy.chunked_flag = chunked.chunked_flag;
    }
  }
  const bool enable_upload_progress = request.enable_upload_progress;
  // With no file to open, the upload is set up inside this call. `file_opener` is still null then,
  // which tells SetUpUpload that there is no opener to delete and no blocked state to clear.
  if (paths.empty()) {
    SetUpUpload(std::move(body), enable_upload_progress, net::OK, {});
    return;
  }
  // The files are opened by the network context's client. Without one the load cannot obtain them
  // and fails as access denied, rather than sending a body with gaps.
  if (!client) {
    PostNotifyCompleted(FROM_HERE, net::ERR_ACCESS_DENIED);
    return;
  }
  url_request_->LogBlockedBy("Opening Files");
  // Stored in the member before Start is called, so that whenever the answer comes SetUpUpload
  // finds the opener, deletes it and ends the blocked state logged above. The body waits inside
  // the callback until then; if the loader goes first, the weak handle drops the call.
  file_opener = std::make_unique<FileOpenerForUpload>(
      std::move(paths), url_request_->url(), factory_params->process_id, client,
      base::BindSingleUse(&URLLoader::SetUpUpload,
                          weak_factory_.GetWeakHandle(), std::move(body),
                          enable_upload_progress));
  file_opener->Start();
}

// Reached in two ways: directly, when the body names no files, or as the opener's answer. On
// success it attaches the stream to the request and moves on to the token step. A failure to open
// files or to build the stream posts the completion and leaves the request unstarted.
void URLLoader::SetUpUpload(std::shared_ptr<RequestBodyRecord> body,
                            bool enable_upload_progress, int32_t net_error,
                            std::vector<base::File> opened_files) {
  if (file_opener) {
    // The opener is inside its own callback: it goes once that returns.
    base::GetCurrentSequencedTaskRunner()->DeleteSoon(FROM_HERE,
                                                      std::move(file_opener));
    url_request_->LogUnblocked();
  }
  if (net_error != net::OK) {
    PostNotifyCompleted(FROM_HERE, net_error);
    return;
  }
  // Stays empty for a body without files. Reading a file can block, so when there are files a
  // separate thread pool sequence that allows blocking is made for them.
  base::TaskRunnerRef<base::TaskRunner> file_task_runner;
  if (!opened_files.empty()) {
    file_task_runner = base::CreateThreadPoolSequencedTaskRunner(
        {base::MayBlock(), base::TaskPriority::USER_VISIBLE});
  }
  int error = net::OK;
  // Takes over the body, the files and the runner. A null stream means failure, with the reason in
  // `error`, which is why that variable is read only on that path.
  std::unique_ptr<net::UploadDataStream> stream =
      CreateUploadDataStream(std::move(body), std::move(opened_files),
                             std::move(file_task_runner), &error);
  if (!stream) {
    PostNotifyCompleted(FROM_HERE, error);
    return;
  }
  url_request_->set_upload(std::move(stream));
  // The tracker reads its progress from the request, so it is made after the stream is attached.
  // It exists only if the client asked for progress, and the other upload methods test for it
  // before use.
  if (enable_upload_progress) {
    upload_progress_tracker = std::make_unique<UploadProgressTracker>(
        FROM_HERE,
        base::BindReusable(&URLLoader::SendUploadProgress,
                           weak_factory_.GetWeakHandle()),
        url_request_.get(), base::GetCurrentSequencedTaskRunner());
  }
  BeginTrustTokenOperationIfNecessary();
}

// Makes a pipe, keeps one end as `header_client_` and passes the other to the factory's header
// client. If the far side closes its end, the load fails through OnConnectionError instead of
// waiting for an answer that cannot come.
void URLLoader::AttachHeaderClient(
    lumom::TrustedURLLoaderHeaderClient& factory_header_client,
    const lumom::URLRequestRecord& request) {
  lumo::ScopedHandle ours, theirs;
  CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  header_client_ = std::make_unique<lumom::TrustedHeaderClientRemote>(
      std::move(ours), base::GetCurrentSequencedTaskRunner());
  header_client_->client()->set_connection_error_handler(base::BindSingleUse(
      &URLLoader::OnConnectionError, weak_factory_.GetWeakHandle()));
  lumo::PendingReceiverHandle receiver(std::move(theirs));
  // A CORS preflight is introduced with a copy of the request, other loads by their request id
  // alone. Both calls consume the receiver, so only one of them may run.
  if (options_ & AsCorsPreflight) {
    // The header client gets a copy: the load keeps the request's pipes.
    lumom::URLRequestRecord copy = lumom::CloneResourceRequest(request);
    factory_header_client.AttachHeaderClientForRequest(copy,
                                                       std::move(receiver));
    return;
  }
  factory_header_client.AttachHeaderClient(request_id_, std::move(receiver));
}

// Each report carries an acknowledgement callback that leads back to the tracker, so the tracker
// learns when the client has taken it. A client that has been dropped or was never bound gets no
// report.
void URLLoader::SendUploadProgress(uint64_t position, uint64_t size) {
  if (!client_reachable()) return;
  client()->OnUploadProgress(
      static_cast<int64_t>(position), static_cast<int64_t>(size),
      base::BindSingleUse(&URLLoader::OnUploadProgressAck,
                          weak_factory_.GetWeakHandle()));
}

// An acknowledgement may arrive after UploadFinished has removed the tracker; it is then ignored.
void URLLoader::OnUploadProgressAck() {
  if (upload_progress_tracker) upload_progress_tracker->OnAckReceived();
}

// Called when the response begins and again at completion. The reset makes the second call do
// nothing, while a load that fails before its response still closes the upload here.
void URLLoader::UploadFinished() {
  if (!upload_progress_tracker) return;
  upload_progress_tracker->OnUploadCompleted();
  upload_progress_tracker.reset();
}

// Both the plain path and the token path add the shared-storage header and then call
// ScheduleStart. The plain path does so here; the token path does it in
// OnDoneBeginningTrustTokenOperation, once the helper has answered.
void URLLoader::BeginTrustTokenOperationIfNecessary() {
  if (!trust_token_params_) {
    shared_storage_helper->AddWritableHeader(*url_request_);
    ScheduleStart();
    return;
  }
  // The factories refuse token operations where no store exists; a load
  // that gets here anyway fails instead of stopping the process.
  if (!trust_token_helper) {
    PostNotifyCompleted(FROM_HERE, net::ERR_TRUST_TOKEN_OPERATION_FAILED);
    return;
  }
  TokenOperationParams params;
  params.type =
      static_cast<TrustTokenOperationType>(trust_token_params_->operation);
  params.redemption_option = trust_token_params_->refresh_policy;
  for (const lumom::OriginRecord& issuer : trust_token_params_->issuers)
    params.issuers.push_back(OriginFromRecord(issuer));
  // The flags the operation needs are added to those already set, not put in their place, and
  // before the request can start.
  url_request_->SetLoadFlags(url_request_->load_flags() |
                             TrustTokenLoaderInterceptor::ExtraLoadFlags(params));
  // The helper gets the names of the headers already on the request, without their values.
  std::vector<std::string> header_names;
  net::HttpRequestHeaders::Cursor cursor(url_request_->extra_request_headers());
  while (cursor.Advance()) header_names.push_back(cursor.name());
  // The developer-tools observer takes no report of token operations, so
  // the helper gets no report callback.
  trust_token_helper->BeginOperation(
      params.type, url_request_->current_url(),
      url_request_->isolation_info().top_frame_origin().value_or(
          url::SecurityOrigin()),
      header_names, params,
      url_request_impl_ ? url_request_impl_->net_log() : net::SourcedNetLog(),
      base::BindSingleUse(
          [](const base::WeakHandle<URLLoader>& self) {
            // Decided when the helper asks, not when the operation begins. If the loader has gone
            // or nobody observes token access, an empty observer is returned; otherwise the
            // observer reports through ReportTrustTokenAccess, again by weak handle.
            URLLoader* loader = self.get();
            if (!loader || !loader->trust_token_observer_)
              return TrustTokenLoaderInterceptor::AccessObserver();
            return TrustTokenLoaderInterceptor::AccessObserver(
                base::BindReusable(&URLLoader::ReportTrustTokenAccess, self));
          },
          weak_factory_.GetWeakHandle()),
      base::BindSingleUse(
          [] { return TrustTokenLoaderInterceptor::ReportCallback(); }),
      base::BindSingleUse(&URLLoader::OnDoneBeginningTrustTokenOperation,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::ReportTrustTokenAccess(const TokenAccessDetails& details) {
  if (!trust_token_observer_) return;
  const lumom::OriginRecord origin = lumom::OriginToRecord(details.origin);
  lumom::TrustTokenAccess access;
  // The alternatives are chosen by index because issuance and redemption share one record type, so
  // a choice by type would be ambiguous. A blocked redemption on origin A with issuer B becomes
  // alternative 1 holding {A, B, true}; signing becomes alternative 2, which has no peer.
  switch (details.type) {
    case TrustTokenOperationType::kIssuance:
    case TrustTokenOperationType::kRedemption: {
      lumom::TrustTokenAccessWithPeer with_peer{origin, std::nullopt,
                                                details.blocked};
      // The issuer is optional; without one the report still goes out, with an empty peer origin.
      if (details.issuer)
        with_peer.peer_origin = lumom::OriginToRecord(*details.issuer);
      if (details.type == TrustTokenOperationType::kIssuance) {
        access.emplace<0>(std::move(with_peer));
      } else {
        access.emplace<1>(std::move(with_peer));
      }
      break;
    }
    case TrustTokenOperationType::kSigning:
      access.emplace<2>(
          lumom::TrustTokenAccessOwnOrigin{origin, details.blocked});
      break;
  }
  trust_token_observer_->ReportTrustTokenAccess(access);
}

void URLLoader::OnDoneBeginningTrustTokenOperation(
    std::optional<net::HttpRequestHeaders> headers, int net_error) {
  // Success needs both net::OK and a set of headers. An error is passed on unchanged, while
  // net::OK without headers is turned into ERR_TRUST_TOKEN_OPERATION_FAILED, so that the client
  // does not see a failed load as a success.
  if (net_error != net::OK || !headers) {
    PostNotifyCompleted(FROM_HERE, net_error != net::OK
                            ? net_error
                            : net::ERR_TRUST_TOKEN_OPERATION_FAILED);
    return;
  }
  net::HttpRequestHeaders::Cursor cursor(*headers);
  while (cursor.Advance())
    url_request_->SetExtraHeader(cursor.name(), cursor.value(), true);
  // Done after the token headers are on the request and just before scheduling, mirroring the path
  // without token parameters.
  shared_storage_helper->AddWritableHeader(*url_request_);
  ScheduleStart();
}

void URLLoader::OnDoneFinalizingTrustTokenOperation(int net_error) {
  // The lines leave the member before anything else happens, so neither the error path nor a later
  // step finds old lines in it.
  TrustTokenResponseHeaders lines = std::move(trust_token_response_lines_);
  trust_token_response_lines_.clear();
  // This runs as a callback of the helper and not under the constructor, so the load is completed
  // directly. NotifyCompleted ends by deleting the loader, which makes the return necessary.
  if (net_error != net::OK) {
    NotifyCompleted(net_error);
    return;
  }
  // The helper took its own headers out of the lines; the client's head is
  // rebuilt from what is left, under the same status line.
  if (response && response->headers) {
    const std::vector<uint8_t>& raw = response->headers->raw_headers;
    std::string block(
        net::HttpResponseHeaders(
            std::string_view(reinterpret_cast<const char*>(raw.data()),
                             raw.size()))
            .StatusLine());
    // The raw form separates lines with a zero byte and ends with an extra one. A status line of
    // HTTP/1.1 200 OK with the single header A: b becomes "HTTP/1.1 200 OK", zero, "A: b", zero,
    // zero. With no lines left, the block is the status line followed by two zeros.
    block.push_back('\0');
    for (const auto& [name, value] : lines) {
      block.append(name);
      block.append(": ");
      block.append(value);
      block.push_back('\0');
    }
    block.push_back('\0');
    // Parsed again rather than copied straight into the record, so the client's head holds the
    // header class's own raw form of the shortened block.
    const net::HttpResponseHeaders trimmed(block);
    const std::string& text = trimmed.raw_headers();
    response->headers->raw_headers.assign(text.begin(), text.end());
  }
  ProcessSharedStorageThen(
      base::BindSingleUse(&URLLoader::ContinueOnResponseStarted,
                          weak_factory_.GetWeakHandle()));
}

// Runs `next` after shared-storage writes have been handed on, or at once when the response has
// none. Both the redirect path and the final response path come through here, each with its own
// continuation.
void URLLoader::ProcessSharedStorageThen(base::SingleUseClosure next) {
  // Only a response with the write header needs its head read again.
  const net::HttpResponseHeaders* received = url_request_->response_headers();
  if (!received || !received->JoinedValue(kSharedStorageWriteHeader)) {
    std::move(next).Run();
    return;
  }
  // Set before the helper is called, because RunAfterSharedStorage takes the continuation from
  // here. While it is set, FollowRedirect also treats the redirect as not yet announced and
  // refuses it.
  after_shared_storage_ = std::move(next);
  std::shared_ptr<net::HttpResponseHeaders> headers;
  if (response && response->headers) {
    const std::vector<uint8_t>& raw = response->headers->raw_headers;
    headers = net::HttpResponseHeaders::CreateUncounted(std::string_view(
        reinterpret_cast<const char*>(raw.data()), raw.size()));
  }
  // The return value says who continues: true means the callback will run the continuation later,
  // false means it has to be run here. Running it in both cases would send the head twice if the
  // member were not emptied first.
  const bool later = shared_storage_helper->ProcessResponse(
      headers.get(), url::SecurityOrigin(url_request_->current_url()),
      base::BindSingleUse(&URLLoader::RunAfterSharedStorage,
                          weak_factory_.GetWeakHandle()));
  // The helper edits a parsed copy, so the result is written back to the client's head. This comes
  // before the direct run of the continuation below, which passes that head on.
  if (headers) {
    const std::string& raw = headers->raw_headers();
    response->headers->raw_headers.assign(raw.begin(), raw.end());
  }
  if (!later) RunAfterSharedStorage();
}

void URLLoader::MaybeReportAdAuctionEvent() {
  // A request without a usable policy is judged by an empty one, which
  // lets no origin record events, rather than trusted to have one.
  static const PermissionsPolicy kNoPolicy;
  ad_auction_event_helper_->MaybeReportEventRecord(
      *url_request_, permissions_policy_ ? &*permissions_policy_ : &kNoPolicy);
}

void URLLoader::RunAfterSharedStorage() {
  // Taken first: an in-process client may follow the redirect from inside
  // the call it starts.
  base::SingleUseClosure next = std::move(after_shared_storage_);
  if (next) std::move(next).Run();
}

void URLLoader::SendRedirectToClient(const net::RedirectInfo& redirect_info) {
  client()->OnRedirect(ToRedirectRecord(redirect_info), *response);
}

// Starts the request now or leaves it to the scheduler. Without a scheduler client there is
// nothing to wait for.
void URLLoader::ScheduleStart() {
  TRACE_EVENT("loading", "URLLoader::ScheduleStart",
              base::trace_event::Flow::ProcessScoped(NetLogTraceId()));
  if (!scheduler_client_) {
    StartURLRequest();
    return;
  }
  // Made before ScheduleRequest, which receives its address. Its presence also tells SetPriority
  // that the scheduler already knows this load.
  scheduler_view_ =
      std::make_unique<SchedulerView>(url_request_.get(), url_request_impl_,
                                      traffic_annotation_hash_);
  scheduled_request_ = scheduler_client_->ScheduleRequest(
      (options_ & Synchronous) != 0, scheduler_view_.get());
  // Installed before WillStart, since a deferred request has no other way to be started from here.
  // On resuming, the deferred mark and the blocked log state are cleared before the request
  // starts.
  scheduled_request_->set_resume_callback(base::BindSingleUse(
      [](const base::WeakHandle<URLLoader>& loader) {
        URLLoader* self = loader.get();
        if (!self) return;
        self->deferred_by_scheduler_ = false;
        self->url_request_->LogUnblocked();
        self->StartURLRequest();
      },
      weak_factory_.GetWeakHandle()));
  // WillStart decides through this flag. If it stays false the request starts inside this call; if
  // it becomes true the load is logged as blocked and StartURLRequest runs from the resume
  // callback instead, so the request starts once either way.
  bool defer = false;
  scheduled_request_->WillStart(&defer);
  if (defer) {
    deferred_by_scheduler_ = true;
    url_request_->LogBlockedBy("ResourceScheduler");
    return;
  }
  StartURLRequest();
}

void URLLoader::StartURLRequest() { url_request_->Start(); }

void URLLoader::SetPriority(int32_t priority, int32_t intra_priority_value) {
  if (!url_request_ || !scheduler_client_) return;
  // The range is tested before the cast to the enum: 0 and 5 are accepted, while -1 and 6 are
  // dropped without an error and leave the priority as it was.
  if (priority < 0 || priority > 5) return;
  if (!scheduler_view_) {
    // Not scheduled yet (its upload files or token operation are still
    // pending): the request itself takes the priority, which scheduling
    // then starts from, as the scheduler does for a request it has not met.
    url_request_->SetPriority(static_cast<net::NetRequestPriority>(priority));
    return;
  }
  scheduler_client_->ReprioritizeRequest(
      scheduler_view_.get(), static_cast<net::NetRequestPriority>(priority),
      intra_priority_value);
}

// Resumes a redirect that DelegateReceivedRedirect deferred. It first brings the headers and
// per-hop state in line with the next URL, then applies the caller's changes, and lets the request
// go on last. Any refusal completes the load, after which the loader may no longer exist.
void URLLoader::FollowRedirect(
    const std::vector<std::string>& removed_headers,
    const lumom::HttpRequestHeadersRecord& modified_headers,
    const lumom::HttpRequestHeadersRecord& modified_cors_exempt_headers,
    const std::optional<lumom::URLRecord>& new_url) {
  // A redirect still waiting for the shared-storage observer has not been
  // announced: no client can follow it yet.
  if (!pending_redirect_url || after_shared_storage_) {
    // A client's message must not stop the process: the message is
    // reported and the load fails.
    if (lumo::MessageDispatchContext::Current()) {
      // There is a message to report only while one is being dispatched. A call made directly in
      // the same process skips the report but fails the load in the same way.
      lumo::ReportBadMessageForCurrent(
          "URLLoader: FollowRedirect without a pending redirect");
    }
    NotifyCompleted(net::ERR_INVALID_ARGUMENT);
    return;
  }
  // Computed again for each hop, and cleared when the credentials mode is not "include". This has
  // to come before the fetch metadata is applied, because that step reads the status back from the
  // request.
  if (url_request_impl_) {
    url_request_impl_->SetStorageAccessStatus(
        static_cast<cors::CredentialsMode>(credentials_mode) ==
                cors::CredentialsMode::kInclude
            ? url_request_impl_->ComputeStorageAccessStatus()
            : std::nullopt);
  }
  // Works on a copy: headers are stripped and fetch metadata is written into it by pointer, and
  // the finished set then goes back to the request in one call.
  net::HttpRequestHeaders headers = url_request_->extra_request_headers();
  StripSecureContextHeaders(url_request_->current_url(), *pending_redirect_url,
                            &headers);
  FetchMetadataRequest fetch;
  fetch.headers = &headers;
  fetch.url_chain = &url_request_->url_chain();
  fetch.initiator = url_request_->initiator();
  fetch.mode = static_cast<cors::RequestMode>(request_mode);
  fetch.has_user_activation = has_user_activation;
  fetch.destination = request_destination;
  fetch.credentials_mode = static_cast<cors::CredentialsMode>(credentials_mode);
  fetch.trust_initiator_by_access_rules =
      factory_params->trust_initiator_by_access_rules;
  fetch.access_rules = origin_access_list_;
  fetch.isolation_info = &url_request_->isolation_info();
  // Recomputed above; a request without the delegate's road has none.
  fetch.storage_access_status_computed = true;
  if (url_request_impl_)
    fetch.storage_access_status = url_request_impl_->storage_access_status();
  ApplyFetchMetadataHeaders(fetch, *pending_redirect_url);
  url_request_->SetExtraRequestHeaders(headers);

  // Raw header reporting is tracked per hop. Without this reset the next hop would look as if it
  // had already been reported, and its head could claim extra info that was sent for the previous
  // one.
  emitted_raw_request_info = false;
  raw_response_reported = false;
  request_line_length_ = 0;
  request_headers_size_ = 0;
  raw_response_headers_.reset();

  const net::HttpRequestHeaders modified = ToNetHeaders(modified_headers);
  const net::HttpRequestHeaders modified_exempt =
      ToNetHeaders(modified_cors_exempt_headers);
  // Both sets come from the caller and are tested before either is merged. One refused header
  // fails the whole load; it is not dropped while the rest goes through.
  if (!cors::AreRequestHeadersSafe(modified) ||
      !cors::AreRequestHeadersSafe(modified_exempt)) {
    NotifyCompleted(net::ERR_INVALID_ARGUMENT);
    return;
  }
  // DelegateReceivedRedirect emptied the old value, so cookies supplied by the caller apply to one
  // hop only. For the next hop they must come again in the changed headers, or the header is
  // empty.
  if (take_cookies_from_headers_) {
    caller_cookie_header_ =
        FindCookieHeader(modified_headers, modified_cors_exempt_headers)
            .value_or(std::string());
  }
  net::HttpRequestHeaders merged = modified;
  merged.AddAllFrom(modified_exempt);
  // The checker is prepared for the next target: the caller's new URL when one is given, otherwise
  // the URL the redirect named. It reads `pending_redirect_url`, so it has to run before that is
  // cleared.
  local_network_checker->ResetForRedirect(
      new_url ? url::CanonicalURL(new_url->url) : *pending_redirect_url);
  shared_storage_helper->UpdateWritableEligible(removed_headers, merged);
  // Cleared before the request goes on. A second FollowRedirect for the same hop then finds
  // nothing pending and is refused, and a URL stored by the next redirect cannot be wiped by a
  // late reset.
  pending_redirect_url.reset();

  url_request_->FollowDeferredRedirect(removed_headers, merged);
}

void URLLoader::OnReceivedRedirect(net::URLRequest* request,
                                   const net::RedirectInfo& redirect_info,
                                   bool* defer_redirect) {
  TRACE_EVENT("loading", "URLLoader::OnReceivedRedirect",
              base::trace_event::Flow::ProcessScoped(NetLogTraceId()),
              "new_url", redirect_info.new_url.spec());
  DelegateReceivedRedirect(request, redirect_info, defer_redirect);
}

// Raises the local network permission question before any connection exists, when the URL alone
// reveals the target's address space. It neither delays nor decides the load. It does nothing
// without a client state, under a policy other than LocalNetworkPermission, or without an observer
// to ask.
void URLLoader::AskEarlyLocalNetworkPermission(
    const url::CanonicalURL& url, std::optional<url::SecurityOrigin> initiator,
    const std::optional<ClientAddressState>& client,
    IPAddressSpace required_space) {
  if (!client ||
      client->policy != LocalNetworkRequestPolicy::LocalNetworkPermission ||
      !network_observer_) {
    return;
  }
  const std::optional<IPAddressSpace> target = TargetSpaceFromURL(url);
  if (!target) return;
  // A checker of its own: the load's checker keeps no trace of this look.
  LocalNetworkAccessChecker checker(url, std::move(initiator), client,
                                    required_space, options_);
  // A look that yields any other result, allowed or refused, raises no question here.
  if (checker.CheckSpace(*target) !=
      LocalNetworkAccessResult::kLNAPermissionRequired)
    return;
  // The answer is only logged; the connection check asks again.
  network_observer_->AskPrivateNetworkPermission(
      static_cast<int32_t>(net::TransportInfo::Type::kDirect),
      static_cast<int32_t>(*target),
      base::BindSingleUse(
          [](base::WeakHandle<URLLoader> loader, IPAddressSpace space,
             IPAddressSpace client_space, int32_t answer) {
            // The log belongs to the request implementation, so the loader must still exist and
            // have one. The address spaces are bound by value, because the `client` argument does
            // not last until the answer arrives.
            if (!loader || !loader->url_request_impl_) return;
            LogLocalNetworkPermissionAnswer(
                &loader->url_request_impl_->net_log(), space,
                static_cast<int32_t>(net::TransportInfo::Type::kDirect),
                answer, client_space);
          },
          weak_factory_.GetWeakHandle(), *target, client->space));
}

uint64_t URLLoader::NetLogTraceId() const {
  return url_request_impl_ ? url_request_impl_->net_log().TraceId() : 0;
}

// Defers each redirect, so that the request rests until FollowRedirect is called. The head is
// built first, while the request still describes the hop that answered; then the policy check
// runs, and only afterwards is the request changed for the new URL.
void URLLoader::DelegateReceivedRedirect(net::URLRequest* request,
                                         const net::RedirectInfo& redirect_info,
                                         bool* defer_redirect) {
  CHECK_EQ(request, url_request_.get());
  pending_redirect_url = redirect_info.new_url;
  *defer_redirect = true;
  response = BuildResponseHead();
  ReportRawResponse();
  ReportCookiesChanged(/*call_observer=*/false);

  // The resource policy applies to redirect responses as well as final ones. The original URL is
  // the front of the chain: after A to B to C it is A, while the current URL is the hop that sent
  // this response.
  const ResourcePolicyInputs policy_inputs{
      .current_url = &url_request_->current_url(),
      .original_url = &url_request_->url_chain().front(),
      .initiator = url_request_->initiator(),
      .headers = url_request_->response_headers(),
      .request_include_credentials = url_request_->allow_credentials(),
      .mode = static_cast<cors::RequestMode>(request_mode),
      .destination = request_destination,
      .embedder_policy =
          factory_params->client_security_state
              ? ToClientPolicy(factory_params->client_security_state
                                   ->cross_origin_embedder_policy)
              : ClientPolicy(),
      .embedder_policy_reporter = coep_violations_.get(),
      .isolation_policy =
          factory_params->client_security_state
              ? ToClientPolicy(factory_params->client_security_state
                                   ->document_isolation_policy)
              : ClientPolicy(),
      .isolation_policy_reporter = dip_violations_.get(),
  };
  if (const std::optional<ResponseBlockReason> reason =
          ResourcePolicyCheck(policy_inputs)) {
    // The blocked status goes out before the loader deletes itself, and the return follows at once
    // because members may be gone after DeleteSelf.
    CompleteBlockedResponse(net::ERR_BLOCKED_BY_RESPONSE, false,
                            static_cast<int32_t>(*reason));
    DeleteSelf();
    return;
  }

  // Worked out again for the new URL, since whether credentials may be sent can change from one
  // hop to the next.
  ApplyCredentialsMode(
      redirect_info.new_url,
      factory_params->client_security_state
          ? &*factory_params->client_security_state
          : nullptr,
      static_cast<cors::RequestMode>(request_mode),
      static_cast<cors::CredentialsMode>(credentials_mode),
      url_request_->initiator(), url_request_.get());
  // Cookie state belongs to a single hop. `returned_cookies` may be emptied only now, after
  // BuildResponseHead has copied it into the head's inputs.
  url_request_->RemoveExtraHeader("Cookie");
  caller_cookie_header_.clear();
  returned_cookies.clear();
  // Compares the hop that answered with the one to come. A redirect to another origin clears two
  // override bits and keeps the rest, so 0x83 becomes 0x01; within one origin the overrides stay
  // as they are.
  if (!url::SecurityOrigin::IsSameOriginURLs(url_request_->current_url(),
                                             redirect_info.new_url)) {
    url_request_->set_cookie_setting_overrides(
        url_request_->cookie_setting_overrides() & ~uint64_t{0x82});
  }
  // Whether this hop's raw request went to the developer-tools observer,
  // whose extra reports the client then pairs with this head.
  response->emitted_extra_info = emitted_raw_request_info;
  // A load that carries the browser's own response never follows one.
  if (synthetic_response_checker) {
    PerformSyntheticResponseFallback();
    return;
  }
  MaybeReportAdAuctionEvent();
  // A redirect may carry writes too; the client hears of it once they are
  // handed on, and its head never shows them.
  ProcessSharedStorageThen(base::BindSingleUse(&URLLoader::SendRedirectToClient,
                                               weak_factory_.GetWeakHandle(),
                                               redirect_info));
}

void URLLoader::OnResponseStarted(net::URLRequest* request, int net_error) {
  DelegateResponseStarted(request, net_error);
}

// Handles the start of the final response. Cookies are reported first, even for an error. A good
// response then gets its head and passes through the trust token step, if there is one, and the
// shared-storage step before ContinueOnResponseStarted.
void URLLoader::DelegateResponseStarted(net::URLRequest* request,
                                        int net_error) {
  CHECK_EQ(request, url_request_.get());
  has_received_response = true;
  if (keepalive) {
    base::RecordHistogramExactLinear("FetchKeepAlive.Requests2.Network", 1, 2);
  }
  // A response that starts with an error may still have stored cookies:
  // the observer hears of them either way.
  ReportCookiesChanged(
      /*call_observer=*/!DelaysCookieNotification(
          url_request_->isolation_info()));
  // Leaves before a head is built, so NotifyCompleted must cope with a load that has none.
  if (net_error != net::OK) {
    NotifyCompleted(net_error);
    return;
  }
  response = BuildResponseHead();
  ReportRawResponse();
  // The browser's response was used on the assumption that the server would send matching headers.
  // If they differ, the fallback takes over and the normal response path stops here.
  if (synthetic_response_checker && url_request_->response_headers() &&
      !IsHeaderConsistent(*url_request_->response_headers(),
                          *synthetic_response_checker)) {
    PerformSyntheticResponseFallback();
    return;
  }
  MaybeReportAdAuctionEvent();
  // The header lines are copied out one by one, with repeated names kept as separate lines, so
  // that the helper can remove its own. The load goes on in OnDoneFinalizingTrustTokenOperation,
  // hence the return.
  if (trust_token_helper && url_request_->response_headers()) {
    size_t position = 0;
    std::string_view name, value;
    while (url_request_->response_headers()->NextLine(&position, &name, &value))
      trust_token_response_lines_.emplace_back(std::string(name),
                                               std::string(value));
    trust_token_helper->FinalizeOperation(
        &trust_token_response_lines_,
        base::BindSingleUse(&URLLoader::OnDoneFinalizingTrustTokenOperation,
                            weak_factory_.GetWeakHandle()));
    return;
  }
  ProcessSharedStorageThen(
      base::BindSingleUse(&URLLoader::ContinueOnResponseStarted,
                          weak_factory_.GetWeakHandle()));
}

// Used for redirects and final responses alike. It reads the request as it stands, so it has to be
// called before the state of the current hop is cleared or changed.
std::unique_ptr<lumom::URLResponseInfo> URLLoader::BuildResponseHead() {
  ResponseHeadInputs inputs;
  inputs.returned_cookies = returned_cookies;
  // No address space has been checked when no connection was judged, and the head then says
  // kUnknown.
  inputs.response_address_space =
      local_network_checker->last_checked_space().value_or(
          IPAddressSpace::kUnknown);
  inputs.client_address_space = local_network_checker->ClientAddressSpace();
  inputs.options = options_;
  inputs.include_load_timing = enable_load_timing;
  inputs.include_trusted_timing = has_trusted_params;
  inputs.now = base::MonotonicNow();
  inputs.dizirire_observer = dizirire_observer_;
  inputs.dizirire_request_id = dizirire_request_id;
  inputs.activate_storage_access = ActivateStorageAccessLoadAnswer();
  std::unique_ptr<lumom::URLResponseInfo> head =
      BuildResponseHeadFromRequest(*url_request_, inputs);
  // A head that asks for client hints says whether a connection of this
  // load already announced some in an ACCEPT_CH frame.
  if (head->parsed_headers && head->parsed_headers->accept_ch)
    head->accept_ch_frame_seen = accept_ch_frame_seen;
  return head;
}

bool URLLoader::ActivateStorageAccessLoadAnswer() {
  const net::HttpResponseHeaders* headers = url_request_->response_headers();
  if (!headers || !url_request_impl_) return false;
  const std::optional<std::string> value =
      headers->JoinedValue("activate-storage-access");
  if (!value) return false;
  const std::optional<net::ParameterizedItem> item =
      net::ParseStructuredItem(*value);
  // Parameters do not matter; a quoted "load" is a string, not the token.
  if (!item || item->item.type != net::StructuredItem::Type::kToken ||
      item->item.text != "load") {
    return false;
  }
  const std::optional<int32_t>& status =
      url_request_impl_->StoredOrComputedStorageAccessStatus();
  // 1 inactive or 2 active: the client may activate storage access.
  const bool activate = status && (*status == 1 || *status == 2);
  // Recorded only when the response did ask with the load token. Status 1 or 2 gives sample 2;
  // another status or none gives sample 1. The 3 is the exclusive upper bound.
  base::RecordHistogramExactLinear(
      "API.StorageAccessHeader.ActivateStorageAccessLoadOutcome",
      activate ? 2 : 1, 3);
  return activate;
}

// Takes a response whose head is ready through the body pipe, resource policy, message signatures,
// the auction-only header and ORB, then decides on MIME sniffing and how reading begins. Each
// block ends the load and returns at once, so no step after a blocked one touches the loader.
void URLLoader::ContinueOnResponseStarted() {
  reported_total_encoded_bytes = url_request_->GetTotalReceivedBytes();
  UploadFinished();

  // The pipe must exist before the checks below, because CompleteBlockedResponse insists on a
  // consumer handle unless the body is discarded or the response was already sent. A pipe that is
  // already there is reused. Failure to make one ends the load with ERR_INSUFFICIENT_RESOURCES.
  if (!(options_ & ReadAndDiscardBody)) {
    if (!response_body_stream.is_valid() &&
        CreateBodyPipe(BodyPipeCapacity(url_request_->ExpectedContentSize()),
                       &response_body_stream,
                       &consumer_handle) != LUMO_RESULT_OK) {
      NotifyCompleted(net::ERR_INSUFFICIENT_RESOURCES);
      return;
    }
    peer_closed_watcher.Watch(
        response_body_stream.get(), LUMO_HANDLE_SIGNAL_PEER_CLOSED,
        lumo::kSignalsSatisfied,
        base::BindReusable(
            [](const base::WeakHandle<URLLoader>& loader, LumoResult,
               const LumoHandleSignalsState&) {
              if (URLLoader* self = loader.get()) self->OnBodyPipeClosed();
            },
            weak_factory_.GetWeakHandle()));
    // The watchers use manual arming, so setting a watch is not enough. This one is armed now, so
    // that a client closing its end is noticed even while nothing is being written. The writable
    // watcher is set up below but not armed here.
    peer_closed_watcher.ArmOrNotify();
    writable_watcher.Watch(
        response_body_stream.get(), LUMO_HANDLE_SIGNAL_WRITABLE,
        lumo::kSignalsSatisfied,
        base::BindReusable(
            [](const base::WeakHandle<URLLoader>& loader, LumoResult result,
               const LumoHandleSignalsState&) {
              if (URLLoader* self = loader.get())
                self->OnBodyPipeWritable(result);
            },
            weak_factory_.GetWeakHandle()));
  }

  const ResourcePolicyInputs policy_inputs{
      .current_url = &url_request_->current_url(),
      .original_url = &url_request_->url_chain().front(),
      .initiator = url_request_->initiator(),
      .headers = url_request_->response_headers(),
      .request_include_credentials = url_request_->allow_credentials(),
      .mode = static_cast<cors::RequestMode>(request_mode),
      .destination = request_destination,
      .embedder_policy =
          factory_params->client_security_state
              ? ToClientPolicy(factory_params->client_security_state
                                   ->cross_origin_embedder_policy)
              : ClientPolicy(),
      .embedder_policy_reporter = coep_violations_.get(),
      .isolation_policy =
          factory_params->client_security_state
              ? ToClientPolicy(factory_params->client_security_state
                                   ->document_isolation_policy)
              : ClientPolicy(),
      .isolation_policy_reporter = dip_violations_.get(),
  };
  if (const std::optional<ResponseBlockReason> reason =
          ResourcePolicyCheck(policy_inputs)) {
    CompleteBlockedResponse(net::ERR_BLOCKED_BY_RESPONSE, false,
                            static_cast<int32_t>(*reason));
    // The connection is closed while the loader still owns the request; after DeleteSelf the
    // request may be gone. The later blocks keep the same order of status, abort, delete.
    url_request_->AbortAndCloseConnection();
    DeleteSelf();
    return;
  }

  // Without a developer-tools observer the check gets a null issue observer but still runs and can
  // still block the response.
  std::optional<SignatureIssueForwarder> signature_issues;
  if (dizirire_observer_) signature_issues.emplace(dizirire_observer_);
  if (const std::optional<int32_t> reason = CheckResponseMessageSignatures(
          SignedRequestInfoFrom(*url_request_),
          url_request_->response_headers(), expected_public_keys,
          signature_issues ? &*signature_issues : nullptr,
          dizirire_request_id.value_or(""),
          base::DefaultClocks::Get<base::WallClockSource>())) {
    CompleteBlockedResponse(net::ERR_BLOCKED_BY_RESPONSE, false, *reason);
    url_request_->AbortAndCloseConnection();
    DeleteSelf();
    return;
  }

  // Responses meant only for an ad auction never reach untrusted clients.
  if (!factory_params->is_trusted && url_request_->response_headers()) {
    const net::HttpResponseHeaders* headers = url_request_->response_headers();
    // The older header name is read only when the first is absent, so a first header with another
    // value settles the matter. Length 4 together with the case-insensitive prefix amounts to a
    // whole-value match: "True" blocks, "true;x" does not.
    std::optional<std::string> value = headers->JoinedValue("Ad-Auction-Only");
    if (!value) value = headers->JoinedValue("X-FLEDGE-Auction-Only");
    if (value && value->size() == 4 &&
        base::HasPrefix(*value, "true",
                        base::CaseSensitivity::kInsensitiveAscii)) {
      CompleteBlockedResponse(net::ERR_BLOCKED_BY_RESPONSE, false,
                              std::nullopt);
      url_request_->AbortAndCloseConnection();
      DeleteSelf();
      return;
    }
  }

  if (factory_params->orb_enabled) {
    CHECK(!(options_ & ReadAndDiscardBody))
        << "ORB reads the body it may block";
    // An initiator that the access list explicitly allows to reach the current URL skips ORB
    // altogether: no analyzer is made and the body is not sniffed for it. A load without an
    // initiator, or without a list, is analyzed.
    const std::optional<url::SecurityOrigin>& initiator =
        url_request_->initiator();
    const bool allowed_by_access_list =
        initiator && origin_access_list_ &&
        origin_access_list_->CheckAccessState(
            *initiator, url_request_->current_url()) ==
            cors::OriginAccessState::kAllowed;
    if (!allowed_by_access_list) {
      orb_analyzer = OrbResponseAnalyzer::Create(orb_media_urls);
      orb_sniffing_needed = true;
      OrbResponseHead head;
      head.headers = url_request_->response_headers();
      head.content_length = response->content_length;
      // The head alone may settle the question. When HandleOrbDecision returns true this method is
      // finished; otherwise the load continues, with `orb_sniffing_needed` telling the steps below
      // whether the body must still be looked at.
      const OrbDecision decision = orb_analyzer->EvaluateResponseHead(
          url_request_->current_url(), initiator, request_mode,
          request_destination, head);
      if (HandleOrbDecision(decision)) return;
    }
  }

  if (options_ & SniffMimeType) {
    // When the type should be sniffed, the declared one is kept as a hint. When it should not, a
    // declared type stays as it is and an empty one becomes text/plain.
    if (cors::ShouldSniffContent(url_request_->current_url(),
                                 url_request_->response_headers(),
                                 response->mime_type)) {
      mime_sniffing_needed = true;
      VLOG(1) << "Will sniff content for mime type: "
              << url_request_->current_url().spec();
      mime_type_hint_ = response->mime_type;
    } else if (response->mime_type.empty()) {
      response->mime_type = "text/plain";
    }
  }

  const std::vector<net::ContentCodingType> codings =
      url_request_->ClientDecodingCodings();
  if (body_recorder) body_recorder->OnBodyEncodings(codings);
  KeepDurableMessageDecodingTypes(codings);
  // Content codings listed here are left for the client to decode. With gzip and no sniffer
  // waiting, the encoded bytes can be read and passed on as they are; only gzip together with ORB
  // or MIME sniffing needs the partial decoder.
  if (codings.empty() || (!orb_sniffing_needed && !mime_sniffing_needed)) {
    StartReading();
    return;
  }
  // The client decodes the body, but the sniffers need decoded bytes.
  partial_decoder = std::make_unique<PartialDecoder>(
      base::BindReusable(
          [](const base::WeakHandle<URLLoader>& loader, net::NetBuffer* buffer,
             int size) {
            // The decoder pulls encoded bytes through this function. If the loader is gone there
            // is no request to read from, and the read reports ERR_ABORTED.
            URLLoader* self = loader.get();
            if (!self) return static_cast<int>(net::ERR_ABORTED);
            return self->url_request_->Read(buffer, size);
          },
          weak_factory_.GetWeakHandle()),
      codings, partial_decode_limit);
  RunPartialDecoding();
}

// Shared by the loader's own receiver and the header client: losing either pipe ends the load.
void URLLoader::OnConnectionError() { NotifyCompleted(net::ERR_FAILED); }

// Used where the failing step may run inside the constructor. Completing there would run the
// delete callback before the creator has the finished loader, so the completion is left to a later
// task, and the weak handle cancels it if the loader goes first.
void URLLoader::PostNotifyCompleted(const base::SourceLocation& from_here,
                                    int error) {
  // Posted under the step that fails, so traces name it.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      from_here, base::BindSingleUse(&URLLoader::NotifyCompleted,
                                     weak_factory_.GetWeakHandle(), error));
}

// The general end of a load, for success and failure. It records metrics and data use, sends the
// client its status and then deletes the loader, so a caller must return without touching members.
// Metrics and data use are handled even when the client can no longer be reached.
void URLLoader::NotifyCompleted(int error) {
  UploadFinished();
  const int64_t received = url_request_->GetTotalReceivedBytes();
  const int64_t sent = url_request_->GetTotalSentBytes();
  CHECK_GE(received, 0);
  CHECK_GE(sent, 0);
  if (received > 0) {
    // The histogram takes a 32-bit sample, so larger counts are clamped before the cast:
    // 3,000,000,000 bytes are recorded as 2,147,483,647. The sent bytes below are treated the same
    // way.
    base::RecordHistogramCustomCounts(
        "DataUse.BytesReceived3.Delegate",
        static_cast<int32_t>(std::min<int64_t>(received, 2147483647)), 50,
        10000000, 50);
    // A load may receive bytes without trying a write; raising the count to 1 avoids a division by
    // zero. Integer division rounds down: 3 blocked writes out of 8 attempts give 300 / 8 = 37
    // percent.
    write_attempts = std::max(write_attempts, 1);
    const int32_t blocked_percent = blocked_writes * 100 / write_attempts;
    base::RecordHistogramPercentage(
        "Net.URLLoader.ProportionOfWritesBlockedByLumo", blocked_percent);
    if (slop_bucket_used) {
      base::RecordHistogramPercentage(
          "Net.URLLoader.SlopBucket.ProportionOfWritesBlockedByLumo.All",
          blocked_percent);
      const int32_t cache_status =
          url_request_->http_response_info().cache_status;
      if (cache_status != 3 && cache_status != 4) {
        base::RecordHistogramPercentage(
            "Net.URLLoader.SlopBucket.ProportionOfWritesBlockedByLumo.NoCache",
            blocked_percent);
      }
    }
  }
  if (sent > 0) {
    base::RecordHistogramCustomCounts(
        "DataUse.BytesSent3.Delegate",
        static_cast<int32_t>(std::min<int64_t>(sent, 2147483647)), 1, 1000000,
        50);
  }
  RecordSharedDictionaryUsageMetrics(error, request_destination,
                                     url_request_->http_response_info(),
                                     shared_dictionary_allowed_);
  // Reported only if bytes moved in at least one direction, so a load that ends before touching
  // the network makes no report.
  if ((received > 0 || sent > 0) && network_observer_ &&
      provide_data_use_updates) {
    network_observer_->ReportDataUse(traffic_annotation_hash_,
                                     lumom::ByteCountRecord{received},
                                     lumom::ByteCountRecord{sent});
  }

  if (client_reachable()) {
    // Taken before the calls to the client, so that the loader can tell afterwards whether it
    // survived them.
    base::WeakHandle<URLLoader> alive = weak_factory_.GetWeakHandle();
    // Still holding the consumer end means the client has not received the response with its body
    // pipe. It has to get that before the completion status.
    if (consumer_handle.is_valid()) SendResponseToClient();
    // The address space mismatch reaches the client only as a plain ERR_FAILED. The metrics above
    // used the error unchanged.
    lumom::LoadCompletionStatus status = lumom::CompletionStatusForError(
        error == net::ERR_INCONSISTENT_IP_ADDRESS_SPACE ? net::ERR_FAILED
                                                         : error);
    net::NetErrorDetails details;
    url_request_->PopulateNetErrorDetails(&details);
    // A QUIC failure says which QUIC error closed the connection.
    if (error == net::ERR_QUIC_PROTOCOL_ERROR)
      status.extended_error_code = details.quic_connection_error;
    status.resolve_error_info = {details.resolve_error_info.error,
                                 details.resolve_error_info.is_secure_network_error};
    status.exists_in_cache = url_request_->http_response_info().was_cached;
    status.total_received_bytes = received;
    status.raw_body_bytes = url_request_->GetRawBodyBytes();
    status.decoded_body_length = total_written_bytes;
    status.cors_error_status = blocked_status;
    if (trust_token_helper) {
      if (const std::optional<TrustTokenOperationStatus> token_status =
              trust_token_helper->last_status()) {
        status.private_state_token_status = static_cast<int32_t>(*token_status);
      }
    }
    // A load that failed on its certificate tells the client why.
    const net::SSLInfo& ssl_info = url_request_->http_response_info().ssl_info;
    // Three things are needed: the option, a certificate, and a certificate status that counts as
    // an error. A load that failed for another reason carries no TLS record here.
    if ((options_ & SendTlsInfoForCertificateError) && ssl_info.cert &&
        net::IsCertStatusError(ssl_info.cert_status)) {
      status.ssl_info = SSLInfoToRecord(ssl_info);
    }
    client()->OnComplete(status);
    // An in-process client may end the load's owner inside the call.
    if (!alive) return;
  }
  // Also reached when there is no client left, so an abandoned load does not linger.
  DeleteSelf();
}

// Ends a load that was stopped by a policy. It reports the status and drops the client but does
// not delete the loader: callers abort the connection if needed and then call DeleteSelf.
void URLLoader::CompleteBlockedResponse(int error,
                                        bool should_report_orb_blocking,
                                        std::optional<int32_t> reason) {
  // Applies once the final response has started, so a block on a redirect is exempt, having no
  // body pipe yet. After that there must be a head, and a body pipe unless the body is discarded
  // or the response was already sent.
  if (has_received_response) {
    CHECK(response);
    CHECK(consumer_handle.is_valid() || (options_ & ReadAndDiscardBody) ||
          response_sent_);
  }
  if (client_reachable()) {
    lumom::LoadCompletionStatus status = lumom::CompletionStatusForError(error);
    status.report_orb_blocking = should_report_orb_blocking;
    if (reason) status.blocking_reason = lumom::BlockedReasonRecord{*reason};
    client()->OnComplete(status);
  }
  // From here on client_reachable() is false, so whatever still happens before deletion cannot
  // send the client a second completion.
  DropClient();
}

void URLLoader::DeleteSelf() {
  // The callback is single-use: moving it out leaves the member empty, so a second call stops at
  // this CHECK. The callback may destroy the loader before it returns, and nothing may follow it
  // here.
  CHECK(delete_callback) << "a loader deletes itself once";
  std::move(delete_callback).Run(this);
}

lumom::URLLoaderClient* URLLoader::client() {
  // An in-process client is called directly and takes precedence over the pipe. Its handle is
  // weak, so when that client is gone the call goes to the remote, which must be bound; methods
  // that may run late test client_reachable() first.
  if (lumom::URLLoaderClient* in_process = sync_client_.get())
    return in_process;
  CHECK(client_remote_.is_bound());
  return client_remote_.get();
}

// The dropped flag is tested first and is final. Otherwise either a living in-process client or a
// bound pipe is enough.
bool URLLoader::client_reachable() {
  if (client_dropped_) return false;
  return sync_client_.get() || client_remote_.is_bound();
}

// Both roads to the client are cut along with setting the flag: the in-process handle is emptied
// and the pipe end is closed.
void URLLoader::DropClient() {
  client_dropped_ = true;
  sync_client_ = base::WeakHandle<lumom::URLLoaderClient>();
  client_remote_.reset();
}

}  // namespace network
