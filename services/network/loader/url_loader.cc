#include "services/network/loader/url_loader.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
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
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/base/mime_sniffer.h"
#include "net/base/net_errors.h"
#include "net/http/http_connection_info.h"
#include "net/base/user_credentials.h"
#include "net/ssl/ssl_cert_request_info.h"
#include "net/url_request/url_request_context.h"
#include "net/url_request/url_request_impl.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/loader/fetch_metadata.h"
#include "services/network/loader/message_signatures.h"
#include "services/network/loader/parsed_headers_record.h"
#include "services/network/loader/request_setup.h"
#include "services/network/loader/client_key_proxy.h"
#include "services/network/network_context/network_context.h"
#include "services/network/pervasive_resources/pervasive_resource_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_access_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_manager.h"
#include "services/network/public/cpp/parsed_headers.h"
#include "services/network/public/cpp/synthetic_response.h"
#include "services/network/public/bindings/body_fields.h"

namespace network {

namespace {

// A fresh id for a CORS error this loader reports; readers refuse zero.
lumom::TokenRecord NewCorsErrorId() {
  const base::RandomToken id = base::RandomToken::CreateRandom();
  return lumom::TokenRecord{id.high(), id.low()};
}

// The CORS error value a local-network blocking result is reported with, 0
// for none.
int32_t LocalNetworkCorsError(LocalNetworkAccessResult result) {
  const std::optional<LocalNetworkErrorKind> kind =
      LocalNetworkAccessErrorKind(result);
  return kind ? static_cast<int32_t>(*kind) : 0;
}

constexpr uint32_t kDefaultPipeOptionsSize = 16;

// A data pipe of one-byte elements and `capacity` bytes.
LumoResult CreateBodyPipe(uint32_t capacity, lumo::ScopedHandle* producer,
                          lumo::ScopedHandle* consumer) {
  const uint32_t options[4] = {kDefaultPipeOptionsSize, 0, 1, capacity};
  LumoHandle producer_handle = 0, consumer_handle = 0;
  const LumoResult result = lumo::SystemThunks::Entry136(
      options, &producer_handle, &consumer_handle);
  if (result != LUMO_RESULT_OK) return result;
  *producer = lumo::ScopedHandle(producer_handle);
  *consumer = lumo::ScopedHandle(consumer_handle);
  return LUMO_RESULT_OK;
}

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
  if (!site.IsNull() || site.schemefully_same()) {
    record.site.site =
        OriginToRecord(url::SecurityOrigin(site.SiteUrl()));
  }
  record.schemefully_same = site.schemefully_same();
  return record;
}

lumom::RedirectDescriptor ToRedirectRecord(const net::RedirectInfo& redirect) {
  lumom::RedirectDescriptor record;
  if (redirect.initiator) record.initiator = OriginToRecord(*redirect.initiator);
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
  lumom::DizIrireObserver* const observer_;
};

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
  SchedulerView(net::URLRequest* request, int32_t traffic_annotation_hash)
      : request_(request), traffic_annotation_hash_(traffic_annotation_hash) {}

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
  // Nothing tells this stack about a server's priority support before the
  // request connects.
  bool ServerSupportsPriorities() const override { return false; }
  int32_t TrafficAnnotationHash() const override {
    return traffic_annotation_hash_;
  }
  void LogStarted(std::string_view trigger) override {
    VLOG(1) << "Request started by the scheduler: " << trigger;
  }

 private:
  net::URLRequest* const request_;
  const int32_t traffic_annotation_hash_;
};

URLLoader::URLLoader(URLLoaderContext& context, DeleteCallback delete_callback,
                     lumo::PendingReceiverHandle url_loader_receiver,
                     uint32_t options, lumom::URLRequestRecord& request,
                     lumo::PendingRemoteHandle client,
                     base::WeakHandle<lumom::URLLoaderClient> sync_client,
                     const lumom::TrafficAnnotation& traffic_annotation,
                     int32_t request_id, int32_t keepalive_request_size,
                     BodyRecorder* body_recorder)
    : url_request_context(context.GetUrlRequestContext()),
      network_context_client(context.GetNetworkContextClient()),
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
  if (request.trusted_params && request.trusted_params->client_security_state)
    client_security_state = request.trusted_params->client_security_state;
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
  if (request.trusted_params) {
    accept_ch_interceptor = AcceptCHFrameInterceptor::MaybeCreate(
        std::move(request.trusted_params->accept_ch_frame_observer),
        request.trusted_params->enabled_client_hints);
  }
  if (request.trusted_params &&
      request.trusted_params->provided_response_headers) {
    const std::vector<uint8_t>& raw =
        request.trusted_params->provided_response_headers->raw_headers;
    synthetic_response_checker = net::HttpResponseHeaders::CreateUncounted(
        std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  }

  const auto runner = base::GetCurrentSequencedTaskRunner();
  if (url_loader_receiver.is_valid()) {
    receiver_ = std::make_unique<lumom::URLLoaderReceiver>(
        this, url_loader_receiver.PassPipe(), runner);
    receiver_->client()->set_connection_error_handler(base::BindSingleUse(
        &URLLoader::OnConnectionError, weak_factory_.GetWeakHandle()));
  }
  if (client.is_valid()) {
    client_remote_ = std::make_unique<lumom::URLLoaderClientRemote>(
        client.PassPipe(), runner);
    client_remote_->client()->set_connection_error_handler(base::BindSingleUse(
        &URLLoader::OnConnectionError, weak_factory_.GetWeakHandle()));
  }

  if (options_ & ReadAndDiscardBody) {
    CHECK(!(options_ & SniffMimeType))
        << "SniffMimeType together with ReadAndDiscardBody";
    if (factory_params->orb_enabled) {
      LOG(WARNING) << "Disabling ReadAndDiscardBody because ORB is enabled";
      options_ &= ~uint32_t{0x202};
    }
  }
  if (dizirire_request_id) {
    options_ |= SendTlsInfoWithResponse | SendTlsInfoForCertificateError;
  }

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
      url::CanonicalURL(request.url.url),
      OriginFromRecord(request.request_initiator), client_address,
      static_cast<IPAddressSpace>(request.required_ip_address_space),
      options_);
  shared_storage_helper = std::make_unique<SharedStorageRequestHelper>(
      request.shared_storage_writable, network_observer_);
  has_fetch_streaming_upload_body = IsReadOnlyOnceChunkedBody(request);

  if ((options_ & ReadAndDiscardBody) && !factory_params->orb_enabled) {
    discard_buffer = net::SizedNetBuffer::Create(size_t{kDiscardBufferSize});
  }

  url_request_ = url_request_context->CreateRequest(
      url::CanonicalURL(request.url.url),
      static_cast<net::NetRequestPriority>(request.priority), this,
      net::TrafficAnnotation{traffic_annotation_hash_}, false,
      net::NetLogSource());
  url_request_impl_ = dynamic_cast<net::URLRequestImpl*>(url_request_.get());
  ConfigureURLRequest(request, *factory_params, origin_access_list_,
                      url_request_.get());
  // The response of a pervasive resource may be cached once for all sites.
  if (PervasiveResourceChecker* checker = context.GetPervasiveResourceChecker()) {
    const std::optional<net::CookiePartitionKey> partition_key =
        url_request_->cookie_partition_key();
    url_request_->set_is_shared_resource(checker->IsSharedResource(
        request, url_request_->isolation_info().top_frame_origin(),
        partition_key ? &*partition_key : nullptr));
  }
  // A context with shared dictionaries lets the request offer one it holds
  // when the cookie settings allow reading it.
  SharedDictionaryManager* dictionaries = context.GetSharedDictionaryManager();
  const CookieSettings* cookie_settings = context.GetCookieSettings();
  net::URLRequestImpl* impl = url_request_impl_;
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
      impl->set_dictionary_read_allowed_callback(base::BindReusable(
          [](const std::shared_ptr<SharedDictionaryAccessChecker>& checker,
             net::URLRequest* url_request) {
            const std::optional<net::CookiePartitionKey> partition_key =
                url_request->cookie_partition_key();
            return checker->CheckAllowedToReadAndReport(
                url_request->current_url(), url_request->site_for_cookies(),
                url_request->isolation_info(),
                partition_key ? &*partition_key : nullptr);
          },
          std::move(checker), url_request_.get()));
    }
  }
  // A load of a throttling profile registers its event-log source for as
  // long as the loader lives, so the throttling transaction finds the
  // profile's conditions.
  if (request.throttling_profile) {
    throttling_token_ = ThrottlingRegistrationToken::MaybeCreate(
        static_cast<int32_t>(url_request_->net_log_source().id),
        base::RandomToken(request.throttling_profile->high,
                          request.throttling_profile->low));
  }

  if (impl) {
    impl->SetRequestHeadersCallback(base::BindReusable(
        &URLLoader::OnRawRequestHeaders, weak_factory_.GetWeakHandle()));
    impl->SetEarlyResponseHeadersCallback(base::BindReusable(
        &URLLoader::OnEarlyHints, weak_factory_.GetWeakHandle()));
    // Only a debugging observer may see the headers as they came.
    if (dizirire_request_id) {
      impl->SetResponseHeadersCallback(base::BindReusable(
          &URLLoader::OnRawResponseHeaders, weak_factory_.GetWeakHandle()));
    }
  }

  if (request.request_body) {
    OpenFilesForUpload(request);
    return;
  }
  BeginTrustTokenOperationIfNecessary();
}

URLLoader::~URLLoader() {
  SendPendingCookieAccessDetails();
  weak_factory_.InvalidateAll();
  writable_watcher.Cancel();
  peer_closed_watcher.Cancel();
  scheduled_request_.reset();
}

void URLLoader::OpenFilesForUpload(lumom::URLRequestRecord& request) {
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
      std::get<lumom::BytesElement>(copy).bytes = bytes->bytes;
    } else if (const auto* file = std::get_if<lumom::FileElement>(&element)) {
      paths.emplace_back(file->path.path);
      copy.emplace<lumom::FileElement>(*file);
    } else if (const auto* pipe =
                   std::get_if<lumom::DataPipeElement>(&element)) {
      copy.emplace<lumom::DataPipeElement>().data_pipe_getter =
          lumom::CloneDataPipeGetter(pipe->data_pipe_getter);
    } else {
      auto& chunked = std::get<lumom::ChunkedDataPipeElement>(element);
      auto& chunked_copy = copy.emplace<lumom::ChunkedDataPipeElement>();
      chunked_copy.chunked_data_pipe_getter =
          std::move(chunked.chunked_data_pipe_getter);
      chunked_copy.chunked_flag = chunked.chunked_flag;
    }
  }
  const bool enable_upload_progress = request.enable_upload_progress;
  if (paths.empty()) {
    SetUpUpload(std::move(body), enable_upload_progress, net::OK, {});
    return;
  }
  if (!network_context_client) {
    PostNotifyCompleted(net::ERR_ACCESS_DENIED);
    return;
  }
  url_request_->LogBlockedBy("Opening Files");
  file_opener = std::make_unique<FileOpenerForUpload>(
      std::move(paths), url_request_->url(), factory_params->process_id,
      network_context_client,
      base::BindSingleUse(&URLLoader::SetUpUpload,
                          weak_factory_.GetWeakHandle(), std::move(body),
                          enable_upload_progress));
  file_opener->Start();
}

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
    PostNotifyCompleted(net_error);
    return;
  }
  base::TaskRunnerRef<base::TaskRunner> file_task_runner;
  if (!opened_files.empty()) {
    file_task_runner = base::CreateThreadPoolSequencedTaskRunner(
        {base::MayBlock(), base::TaskPriority::USER_VISIBLE});
  }
  int error = net::OK;
  std::unique_ptr<net::UploadDataStream> stream =
      CreateUploadDataStream(std::move(body), std::move(opened_files),
                             std::move(file_task_runner), &error);
  if (!stream) {
    PostNotifyCompleted(error);
    return;
  }
  url_request_->set_upload(std::move(stream));
  if (enable_upload_progress) {
    upload_progress_tracker = std::make_unique<UploadProgressTracker>(
        FROM_HERE,
        base::BindReusable(&URLLoader::SendUploadProgress,
                           weak_factory_.GetWeakHandle()),
        url_request_.get(), base::GetCurrentSequencedTaskRunner());
  }
  BeginTrustTokenOperationIfNecessary();
}

void URLLoader::SendUploadProgress(uint64_t position, uint64_t size) {
  if (!client_reachable()) return;
  client()->OnUploadProgress(
      static_cast<int64_t>(position), static_cast<int64_t>(size),
      base::BindSingleUse(&URLLoader::OnUploadProgressAck,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::OnUploadProgressAck() {
  if (upload_progress_tracker) upload_progress_tracker->OnAckReceived();
}

void URLLoader::UploadFinished() {
  if (!upload_progress_tracker) return;
  upload_progress_tracker->OnUploadCompleted();
  upload_progress_tracker.reset();
}

void URLLoader::BeginTrustTokenOperationIfNecessary() {
  if (!trust_token_params_) {
    shared_storage_helper->AddWritableHeader(*url_request_);
    ScheduleStart();
    return;
  }
  // The factories refuse token operations where no store exists; a load
  // that gets here anyway fails instead of stopping the process.
  if (!trust_token_helper) {
    PostNotifyCompleted(net::ERR_TRUST_TOKEN_OPERATION_FAILED);
    return;
  }
  TokenOperationParams params;
  params.type =
      static_cast<TrustTokenOperationType>(trust_token_params_->operation);
  params.redemption_option = trust_token_params_->refresh_policy;
  for (const lumom::OriginRecord& issuer : trust_token_params_->issuers)
    params.issuers.push_back(OriginFromRecord(issuer));
  url_request_->SetLoadFlags(url_request_->load_flags() |
                             TrustTokenLoaderInterceptor::ExtraLoadFlags(params));
  std::vector<std::string> header_names;
  net::HttpRequestHeaders::Cursor cursor(url_request_->extra_request_headers());
  while (cursor.Advance()) header_names.push_back(cursor.name());
  // This service has no token-access or debugging observer to tell.
  trust_token_helper->BeginOperation(
      params.type, url_request_->current_url(),
      url_request_->isolation_info().top_frame_origin().value_or(
          url::SecurityOrigin()),
      header_names, params,
      base::BindSingleUse(
          [] { return TrustTokenLoaderInterceptor::AccessObserver(); }),
      base::BindSingleUse(
          [] { return TrustTokenLoaderInterceptor::ReportCallback(); }),
      base::BindSingleUse(&URLLoader::OnDoneBeginningTrustTokenOperation,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::OnDoneBeginningTrustTokenOperation(
    std::optional<net::HttpRequestHeaders> headers, int net_error) {
  if (net_error != net::OK || !headers) {
    PostNotifyCompleted(net_error != net::OK
                            ? net_error
                            : net::ERR_TRUST_TOKEN_OPERATION_FAILED);
    return;
  }
  net::HttpRequestHeaders::Cursor cursor(*headers);
  while (cursor.Advance())
    url_request_->SetExtraHeader(cursor.name(), cursor.value(), true);
  shared_storage_helper->AddWritableHeader(*url_request_);
  ScheduleStart();
}

void URLLoader::OnDoneFinalizingTrustTokenOperation(int net_error) {
  TrustTokenResponseHeaders lines = std::move(trust_token_response_lines_);
  trust_token_response_lines_.clear();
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
    block.push_back('\0');
    for (const auto& [name, value] : lines) {
      block.append(name);
      block.append(": ");
      block.append(value);
      block.push_back('\0');
    }
    block.push_back('\0');
    const net::HttpResponseHeaders trimmed(block);
    const std::string& text = trimmed.raw_headers();
    response->headers->raw_headers.assign(text.begin(), text.end());
  }
  ProcessSharedStorageThen(
      base::BindSingleUse(&URLLoader::ContinueOnResponseStarted,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::ProcessSharedStorageThen(base::SingleUseClosure next) {
  // Only a response with the write header needs its head read again.
  const net::HttpResponseHeaders* received = url_request_->response_headers();
  if (!received || !received->JoinedValue(kSharedStorageWriteHeader)) {
    std::move(next).Run();
    return;
  }
  after_shared_storage_ = std::move(next);
  std::shared_ptr<net::HttpResponseHeaders> headers;
  if (response && response->headers) {
    const std::vector<uint8_t>& raw = response->headers->raw_headers;
    headers = net::HttpResponseHeaders::CreateUncounted(std::string_view(
        reinterpret_cast<const char*>(raw.data()), raw.size()));
  }
  const bool later = shared_storage_helper->ProcessResponse(
      headers.get(), url::SecurityOrigin(url_request_->current_url()),
      base::BindSingleUse(&URLLoader::RunAfterSharedStorage,
                          weak_factory_.GetWeakHandle()));
  if (headers) {
    const std::string& raw = headers->raw_headers();
    response->headers->raw_headers.assign(raw.begin(), raw.end());
  }
  if (!later) RunAfterSharedStorage();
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

void URLLoader::ScheduleStart() {
  if (!scheduler_client_) {
    StartURLRequest();
    return;
  }
  scheduler_view_ =
      std::make_unique<SchedulerView>(url_request_.get(), traffic_annotation_hash_);
  scheduled_request_ = scheduler_client_->ScheduleRequest(
      (options_ & Synchronous) != 0, scheduler_view_.get());
  scheduled_request_->set_resume_callback(base::BindSingleUse(
      [](const base::WeakHandle<URLLoader>& loader) {
        URLLoader* self = loader.get();
        if (!self) return;
        self->deferred_by_scheduler_ = false;
        self->url_request_->LogUnblocked();
        self->StartURLRequest();
      },
      weak_factory_.GetWeakHandle()));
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
  if (!url_request_ || !scheduler_client_ || !scheduler_view_) return;
  if (priority < 0 || priority > 5) return;
  scheduler_client_->ReprioritizeRequest(
      scheduler_view_.get(), static_cast<net::NetRequestPriority>(priority),
      intra_priority_value);
}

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
      lumo::ReportBadMessageForCurrent(
          "URLLoader: FollowRedirect without a pending redirect");
    }
    NotifyCompleted(net::ERR_INVALID_ARGUMENT);
    return;
  }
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
  ApplyFetchMetadataHeaders(fetch, *pending_redirect_url);
  url_request_->SetExtraRequestHeaders(headers);

  emitted_raw_request_info = false;
  raw_response_reported = false;
  request_line_length_ = 0;
  request_headers_size_ = 0;
  raw_response_headers_.reset();

  const net::HttpRequestHeaders modified = ToNetHeaders(modified_headers);
  const net::HttpRequestHeaders modified_exempt =
      ToNetHeaders(modified_cors_exempt_headers);
  if (!cors::AreRequestHeadersSafe(modified) ||
      !cors::AreRequestHeadersSafe(modified_exempt)) {
    NotifyCompleted(net::ERR_INVALID_ARGUMENT);
    return;
  }
  net::HttpRequestHeaders merged = modified;
  merged.AddAllFrom(modified_exempt);
  local_network_checker->ResetForRedirect(
      new_url ? url::CanonicalURL(new_url->url) : *pending_redirect_url);
  shared_storage_helper->UpdateWritableEligible(removed_headers, merged);
  pending_redirect_url.reset();

  url_request_->FollowDeferredRedirect(removed_headers, merged);
}

void URLLoader::OnReceivedRedirect(net::URLRequest* request,
                                   const net::RedirectInfo& redirect_info,
                                   bool* defer_redirect) {
  DelegateReceivedRedirect(request, redirect_info, defer_redirect);
}

void URLLoader::DelegateReceivedRedirect(net::URLRequest* request,
                                         const net::RedirectInfo& redirect_info,
                                         bool* defer_redirect) {
  CHECK_EQ(request, url_request_.get());
  pending_redirect_url = redirect_info.new_url;
  *defer_redirect = true;
  response = BuildResponseHead();
  ReportRawResponse();
  ReportCookiesChanged(/*call_observer=*/false);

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
      .isolation_policy =
          factory_params->client_security_state
              ? ToClientPolicy(factory_params->client_security_state
                                   ->document_isolation_policy)
              : ClientPolicy(),
  };
  if (const std::optional<ResponseBlockReason> reason =
          ResourcePolicyCheck(policy_inputs)) {
    CompleteBlockedResponse(net::ERR_BLOCKED_BY_RESPONSE, false,
                            static_cast<int32_t>(*reason));
    DeleteSelf();
    return;
  }

  ApplyCredentialsMode(
      redirect_info.new_url,
      factory_params->client_security_state
          ? &*factory_params->client_security_state
          : nullptr,
      static_cast<cors::RequestMode>(request_mode),
      static_cast<cors::CredentialsMode>(credentials_mode),
      url_request_->initiator(), url_request_.get());
  url_request_->RemoveExtraHeader("Cookie");
  caller_cookie_header.clear();
  returned_cookies.clear();
  if (!url::SecurityOrigin::IsSameOriginURLs(url_request_->current_url(),
                                             redirect_info.new_url)) {
    url_request_->set_cookie_setting_overrides(
        url_request_->cookie_setting_overrides() & ~0x82);
  }
  // A load that carries the browser's own response never follows one.
  if (synthetic_response_checker) {
    PerformSyntheticResponseFallback();
    return;
  }
  // A redirect may carry writes too; the client hears of it once they are
  // handed on, and its head never shows them.
  ProcessSharedStorageThen(base::BindSingleUse(&URLLoader::SendRedirectToClient,
                                               weak_factory_.GetWeakHandle(),
                                               redirect_info));
}

void URLLoader::OnAuthRequired(net::URLRequest* request) {
  CHECK_EQ(request, url_request_.get());
  // A streamed upload body cannot be sent again.
  if (has_fetch_streaming_upload_body) {
    NotifyCompleted(net::ERR_FAILED);
    return;
  }
  net::URLRequestImpl* impl = url_request_impl_;
  std::optional<net::AuthChallengeDetails> challenge =
      impl ? impl->auth_challenge() : std::nullopt;
  if (!network_observer_ || do_not_prompt_for_login || !challenge) {
    AnswerAuthChallenge(std::nullopt);
    return;
  }
  lumo::ScopedHandle ours, theirs;
  CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  auth_responder_ = std::make_unique<lumom::AuthChallengeResponderReceiver>(
      this, std::move(ours), base::GetCurrentSequencedTaskRunner());
  auth_responder_->client()->set_connection_error_handler(base::BindSingleUse(
      &URLLoader::OnAuthResponderClosed, weak_factory_.GetWeakHandle()));
  lumom::AuthChallengeRecord record;
  record.is_proxy = challenge->is_proxy;
  record.challenger = lumom::SchemeHostPortRecord{
      challenge->challenger.scheme(), challenge->challenger.host(),
      challenge->challenger.port()};
  record.scheme = challenge->scheme;
  record.realm = challenge->realm;
  record.challenge = challenge->challenge;
  record.path = challenge->path;
  network_observer_->RequestAuthCredentials(
      fetch_window_id, request_id_, first_auth_attempt,
      lumom::URLRecord{url_request_->url_chain().back().spec()}, record,
      URLRequestResponseHeaders(*url_request_),
      lumo::PendingRemoteHandle(std::move(theirs), 0));
  first_auth_attempt = false;
}

void URLLoader::OnAuthResponderClosed() {
  // Every load ends with one completion: an unanswered question fails it.
  auth_responder_.reset();
  NotifyCompleted(net::ERR_FAILED);
}

void URLLoader::AnswerAuthChallenge(
    const std::optional<lumom::AuthCredentialsRecord>& credentials) {
  auth_responder_.reset();
  // The challenge's response may have set cookies; they are told with the
  // final response.
  ReportCookiesChanged(/*call_observer=*/false);
  net::URLRequestImpl* impl = url_request_impl_;
  if (!credentials || !impl) {
    // The response with the challenge is read as it is.
    url_request_->CancelAuth();
    return;
  }
  impl->SupplyCredentials(net::UserCredentials(
      std::u16string(credentials->username.units.begin(),
                     credentials->username.units.end()),
      std::u16string(credentials->password.units.begin(),
                     credentials->password.units.end())));
}

int URLLoader::OnConnected(net::URLRequest* request,
                           const net::TransportInfo& info,
                           net::NetCompletionCallback callback) {
  return DelegateConnected(request, info, std::move(callback));
}

int URLLoader::DelegateConnected(net::URLRequest* request,
                                 const net::TransportInfo& info,
                                 net::NetCompletionCallback callback) {
  CHECK_EQ(request, url_request_.get());
  CHECK(!url_request_->url_chain().empty());
  ResponseTransport transport;
  transport.type = static_cast<int32_t>(info.type);
  transport.endpoint = info.endpoint;
  const LocalNetworkAccessResult result =
      local_network_checker->Check(transport);
  const IPAddressSpace resource_space =
      local_network_checker->last_checked_space().value_or(
          IPAddressSpace::kUnknown);
  ReportPrivateNetworkConnection(resource_space);
  ReportLocalNetworkRequest(result, resource_space);
  switch (result) {
    case LocalNetworkAccessResult::kAllowedMissingClientSecurityState:
    case LocalNetworkAccessResult::kAllowedNoLessPublic:
    case LocalNetworkAccessResult::kAllowedByPolicyAllow:
    case LocalNetworkAccessResult::kAllowedByPolicyWarn:
    case LocalNetworkAccessResult::kAllowedPotentiallyTrustworthySameOrigin:
    case LocalNetworkAccessResult::kLNAAllowedByPolicyWarn:
      return ProcessAcceptCHFrameOnConnected(info, std::move(callback));
    case LocalNetworkAccessResult::kBlockedByRequiredIpAddressSpaceMismatch:
    case LocalNetworkAccessResult::kBlockedByInconsistentIpAddressSpace: {
      lumom::CorsFailureRecord status;
      status.error_id = NewCorsErrorId();
      status.cors_error = LocalNetworkCorsError(result);
      status.resource_address_space = static_cast<int32_t>(resource_space);
      status.expected_address_space = static_cast<int32_t>(
          result ==
                  LocalNetworkAccessResult::
                      kBlockedByRequiredIpAddressSpaceMismatch
              ? local_network_checker->required_space()
              : local_network_checker->ClientAddressSpace());
      blocked_status = status;
      return net::ERR_INCONSISTENT_IP_ADDRESS_SPACE;
    }
    default:
      break;
  }
  // A transport of this stack is never a cache: every other blocking
  // result fails the connection. Without an observer nobody can grant the
  // permission a request may need.
  lumom::CorsFailureRecord status;
  status.error_id = NewCorsErrorId();
  status.cors_error = LocalNetworkCorsError(result);
  status.resource_address_space = static_cast<int32_t>(resource_space);
  blocked_status = status;
  return net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS;
}

int URLLoader::ProcessAcceptCHFrameOnConnected(
    const net::TransportInfo& info, net::NetCompletionCallback callback) {
  if (info.negotiated_protocol == net::NextProto::kProtoHTTP2) {
    base::RecordHistogramBoolean("Net.URLLoader.AcceptCHFrameReceivedOnHttp2",
                                 !info.accept_ch_frame.empty());
  } else if (info.negotiated_protocol == net::NextProto::kProtoQUIC) {
    base::RecordHistogramBoolean("Net.URLLoader.AcceptCHFrameReceivedOnHttp3",
                                 !info.accept_ch_frame.empty());
  }
  if (!info.accept_ch_frame.empty()) accept_ch_frame_seen = true;
  if (!accept_ch_interceptor) return net::OK;
  return accept_ch_interceptor->OnConnected(
      url_request_->url(), info.accept_ch_frame,
      url_request_->extra_request_headers(), std::move(callback));
}

void URLLoader::OnCertificateRequested(
    net::URLRequest* request, const net::SSLCertRequestInfo& cert_request_info) {
  DelegateCertificateRequested(request, cert_request_info);
}

void URLLoader::DelegateCertificateRequested(
    net::URLRequest* request, const net::SSLCertRequestInfo& cert_request_info) {
  CHECK_EQ(request, url_request_.get());
  if (!network_observer_) {
    client_certificate_responder_.reset();
    url_request_->CancelWithError(net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
    return;
  }
  lumo::ScopedHandle ours, theirs;
  CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  client_certificate_responder_ =
      std::make_unique<lumom::ClientCertificateResponderReceiver>(
          this, std::move(ours), base::GetCurrentSequencedTaskRunner());
  client_certificate_responder_->client()->set_connection_error_handler(
      base::BindSingleUse(&URLLoader::CancelLoad,
                          weak_factory_.GetWeakHandle()));
  lumom::CertificateRequestRecord record;
  record.host_and_port =
      lumom::HostPortRecord{cert_request_info.host_and_port.host(),
                            cert_request_info.host_and_port.port()};
  record.is_proxy = cert_request_info.is_proxy;
  record.cert_authorities = cert_request_info.cert_authorities;
  record.signature_algorithms = cert_request_info.signature_algorithms;
  network_observer_->RequestClientCertificate(
      fetch_window_id, record, lumo::PendingRemoteHandle(std::move(theirs), 0));
}

void URLLoader::ProceedWithCertificate(
    const lumom::X509CertificateRecord& certificate,
    const std::string& provider_name,
    const std::vector<uint16_t>& algorithm_preferences,
    lumo::PendingRemoteHandle ssl_private_key) {
  client_certificate_responder_.reset();
  net::URLRequestImpl* impl = url_request_impl_;
  net::X509CertificateRef client_cert = CertificateFromRecord(certificate);
  if (!impl || !client_cert || !ssl_private_key.is_valid()) {
    url_request_->CancelWithError(net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
    return;
  }
  impl->ContinueWithCertificate(
      std::move(client_cert),
      MakeClientKeyProxy(provider_name, algorithm_preferences,
                         std::move(ssl_private_key)));
}

void URLLoader::ProceedWithoutCertificate() {
  client_certificate_responder_.reset();
  net::URLRequestImpl* impl = url_request_impl_;
  if (!impl) {
    url_request_->CancelWithError(net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
    return;
  }
  impl->ContinueWithCertificate(nullptr, nullptr);
}

void URLLoader::CancelLoad() {
  client_certificate_responder_.reset();
  url_request_->CancelWithError(net::ERR_SSL_CLIENT_AUTH_CERT_NEEDED);
}

void URLLoader::OnSSLCertificateError(net::URLRequest* request, int net_error,
                                      const net::SSLInfo& /*ssl_info*/,
                                      bool is_fatal) {
  DelegateSslCertificateError(request, net_error, is_fatal);
}

void URLLoader::DelegateSslCertificateError(net::URLRequest* request,
                                            int net_error, bool is_fatal) {
  CHECK_EQ(request, url_request_.get());
  if (!network_observer_) {
    OnSslCertificateErrorResponse(net_error);
    return;
  }
  // The request keeps the connection's TLS details to itself: the observer
  // gets the error, the URL and the fatal flag.
  network_observer_->ReportCertificateError(
      lumom::URLRecord{url_request_->url_chain().back().spec()}, net_error,
      is_fatal, lumom::SSLInfoRecord{},
      base::BindSingleUse(&URLLoader::OnSslCertificateErrorResponse,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::OnSslCertificateErrorResponse(int net_error) {
  net::URLRequestImpl* impl = url_request_impl_;
  if (net_error == net::OK && impl) {
    impl->ContinueDespiteLastError();
    return;
  }
  url_request_->CancelWithError(net_error == net::OK ? net::ERR_FAILED
                                                     : net_error);
}

void URLLoader::OnLocalNetworkAccessPermissionRequired(
    net::URLRequest* request) {
  DelegateLocalNetworkAccessPermissionRequired(request);
}

void URLLoader::DelegateLocalNetworkAccessPermissionRequired(
    net::URLRequest* request) {
  CHECK_EQ(request, url_request_.get());
  CHECK(!local_network_permission_pending);
  if (!network_observer_) {
    url_request_->CancelWithError(net::ERR_LOCAL_NETWORK_PERMISSION_MISSING);
    return;
  }
  local_network_permission_pending = true;
  network_observer_->AskLocalNetworkPermission(
      base::BindSingleUse(&URLLoader::OnLocalNetworkPermissionResponse,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::OnLocalNetworkPermissionResponse(bool granted) {
  local_network_permission_pending = false;
  net::URLRequestImpl* impl = url_request_impl_;
  if (!impl) {
    url_request_->CancelWithError(net::ERR_LOCAL_NETWORK_PERMISSION_MISSING);
    return;
  }
  if (granted) {
    impl->GrantLocalNetworkAccess();
  } else {
    impl->DenyLocalNetworkAccess();
  }
}

void URLLoader::OnResponseStarted(net::URLRequest* request, int net_error) {
  DelegateResponseStarted(request, net_error);
}

void URLLoader::DelegateResponseStarted(net::URLRequest* request,
                                        int net_error) {
  CHECK_EQ(request, url_request_.get());
  has_received_response = true;
  if (keepalive) {
    base::RecordHistogramExactLinear("FetchKeepAlive.Requests2.Network", 1, 2);
  }
  if (net_error != net::OK) {
    NotifyCompleted(net_error);
    return;
  }
  response = BuildResponseHead();
  ReportRawResponse();
  ReportCookiesChanged(/*call_observer=*/true);
  if (synthetic_response_checker && url_request_->response_headers() &&
      !IsHeaderConsistent(*url_request_->response_headers(),
                          *synthetic_response_checker)) {
    PerformSyntheticResponseFallback();
    return;
  }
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

namespace {

// Whether an observer hears of a cookie with `verdict`: an included one,
// one with a warning other than the tentative secure-scheme one, and one
// kept out by the user's settings, a non-ASCII domain, a port or scheme
// mismatch or the third-party phase-out.
bool IsReportableCookieAccess(net::CookieInclusionVerdict verdict) {
  verdict.RemoveWarningReason(
      net::CookieInclusionVerdict::WARN_TENTATIVELY_ALLOWING_SECURE_SOURCE_SCHEME);
  if (verdict.IsInclude() || verdict.ShouldWarn()) return true;
  for (const int32_t reason :
       {net::CookieInclusionVerdict::EXCLUDE_USER_PREFERENCES,
        net::CookieInclusionVerdict::EXCLUDE_DOMAIN_NON_ASCII,
        net::CookieInclusionVerdict::EXCLUDE_PORT_MISMATCH,
        net::CookieInclusionVerdict::EXCLUDE_SCHEME_MISMATCH,
        net::CookieInclusionVerdict::EXCLUDE_THIRD_PARTY_PHASEOUT}) {
    if (verdict.HasExclusionReason(reason)) return true;
  }
  return false;
}

}  // namespace

void URLLoader::QueueCookieAccessDetails(
    int32_t type,
    std::vector<lumom::CookieOrLineWithAccessResultRecord> cookies) {
  if (cookies.empty()) return;
  CookieAccessDetails details;
  details.type = type;
  details.cookie_list = std::move(cookies);
  const net::IsolationInfo& isolation = url_request_->isolation_info();
  details.url.url = url_request_->current_url().spec();
  details.site_for_cookies = SiteForCookiesToRecord(isolation.site_for_cookies());
  details.top_frame_origin = OriginToRecord(
      isolation.top_frame_origin().value_or(url::SecurityOrigin()));
  details.dizirire_request_id = dizirire_request_id;
  details.is_ad_tagged = is_ad_request_;
  details.cookie_setting_overrides.bits =
      static_cast<uint64_t>(url_request_->cookie_setting_overrides());
  pending_cookie_access_details.push_back(std::move(details));
}

void URLLoader::ReportCookiesChanged(bool call_observer) {
  if (!cookie_observer_) return;
  std::vector<lumom::CookieOrLineWithAccessResultRecord> changed;
  for (const net::CookieAndLineOutcome& stored :
       url_request_->maybe_stored_cookies()) {
    if (!IsReportableCookieAccess(stored.outcome.verdict)) continue;
    changed.push_back(
        {stored.cookie
             ? lumom::CookieOrLineRecord(StoredCookieToRecord(*stored.cookie))
             : lumom::CookieOrLineRecord(stored.cookie_line),
         AccessOutcomeToRecord(stored.outcome)});
  }
  QueueCookieAccessDetails(1, std::move(changed));
  if (call_observer) SendPendingCookieAccessDetails();
}

namespace {

std::vector<lumom::StringPairRecord> HeaderPairs(
    const net::HttpResponseHeaders& headers) {
  std::vector<lumom::StringPairRecord> pairs;
  size_t position = 0;
  std::string_view name, value;
  while (headers.NextLine(&position, &name, &value))
    pairs.push_back({std::string(name), std::string(value)});
  return pairs;
}

// Whether a connection of protocol value `connection_info` carries its
// headers as text: every kind but the QUIC ones (5, and 10 to 42).
bool IsTextHeaderConnection(int32_t connection_info) {
  return (connection_info >= 0 && connection_info <= 4) ||
         (connection_info >= 6 && connection_info <= 9);
}

}  // namespace

void URLLoader::OnRawRequestHeaders(const net::RawRequestHeaders& headers) {
  if (!emitted_raw_request_info && dizirire_observer_ && dizirire_request_id) {
    std::vector<lumom::StringPairRecord> pairs;
    pairs.reserve(headers.headers.size());
    for (const auto& [name, value] : headers.headers)
      pairs.push_back({name, value});
    // The time the headers went out stands for the connection's timing.
    dizirire_observer_->ReportRequestSent(
        *dizirire_request_id,
        CookiesWithOutcomeToRecords(url_request_->maybe_sent_cookies()), pairs,
        WallTimeToRecord(base::WallClockNow()), {}, client_security_state,
        std::nullopt, std::nullopt);
    emitted_raw_request_info = true;
  }
  request_line_length_ = static_cast<int64_t>(headers.request_line.size());
  int64_t size = 0;
  for (const auto& [name, value] : headers.headers)
    size += 4 + static_cast<int64_t>(name.size() + value.size());
  request_headers_size_ = size;
  if (cookie_observer_) {
    std::vector<lumom::CookieOrLineWithAccessResultRecord> read;
    for (const net::CookieWithOutcome& sent :
         url_request_->maybe_sent_cookies()) {
      if (!IsReportableCookieAccess(sent.outcome.verdict)) continue;
      read.push_back({lumom::CookieOrLineRecord(StoredCookieToRecord(sent.cookie)),
                      AccessOutcomeToRecord(sent.outcome)});
    }
    QueueCookieAccessDetails(0, std::move(read));
  }
}

void URLLoader::ReportRawResponse() {
  const net::HttpResponseHeaders* current = url_request_->response_headers();
  if (!emitted_raw_request_info || !dizirire_observer_ ||
      !dizirire_request_id || !current) {
    return;
  }
  const net::HttpResponseHeaders& headers =
      raw_response_headers_ ? *raw_response_headers_ : *current;
  std::vector<lumom::StringPairRecord> pairs = HeaderPairs(headers);
  const net::HttpResponseInfo& info = url_request_->http_response_info();
  std::optional<std::string> text;
  // Headers that came as a binary block have no text of their own.
  if (IsTextHeaderConnection(info.connection_info) &&
      !info.was_fetched_via_spdy) {
    text = headers.StatusLine();
    for (const lumom::StringPairRecord& pair : pairs)
      *text += "\r\n" + pair.first + ": " + pair.second;
    *text += "\r\n";
  }
  raw_response_reported = true;
  std::vector<lumom::CookieLineWithAccessResultRecord> stored;
  for (const net::CookieAndLineOutcome& cookie :
       url_request_->maybe_stored_cookies()) {
    stored.push_back(
        {cookie.cookie ? std::optional<lumom::StoredCookieRecord>(
                             StoredCookieToRecord(*cookie.cookie))
                       : std::nullopt,
         cookie.cookie_line, AccessOutcomeToRecord(cookie.outcome)});
  }
  const std::optional<net::CookiePartitionKey> partition_key =
      url_request_->cookie_partition_key();
  dizirire_observer_->ReportResponseReceived(
      *dizirire_request_id, stored, pairs, text,
      static_cast<int32_t>(local_network_checker->last_checked_space().value_or(
          IPAddressSpace::kUnknown)),
      headers.response_code(),
      partition_key ? std::optional<lumom::CookiePartitionKeyRecord>(
                          PartitionKeyToRecord(*partition_key))
                    : std::nullopt);
}

void URLLoader::ReportLocalNetworkRequest(LocalNetworkAccessResult result,
                                          IPAddressSpace resource_space) {
  const bool warning =
      result == LocalNetworkAccessResult::kAllowedByPolicyWarn ||
      result == LocalNetworkAccessResult::kLNAAllowedByPolicyWarn;
  if (!dizirire_observer_ ||
      (!warning && result != LocalNetworkAccessResult::kBlockedByPolicyBlock)) {
    return;
  }
  dizirire_observer_->ReportAddressSpaceViolation(
      dizirire_request_id,
      lumom::URLRecord{url_request_->url_chain().back().spec()}, warning,
      static_cast<int32_t>(resource_space), client_security_state);
}

void URLLoader::ReportPrivateNetworkConnection(IPAddressSpace resource_space) {
  if (!network_observer_ || (resource_space != IPAddressSpace::kLoopback &&
                             resource_space != IPAddressSpace::kLocal)) {
    return;
  }
  network_observer_->ReportPrivateNetworkRequest(
      lumom::URLRecord{url_request_->url_chain().back().spec()},
      static_cast<int32_t>(local_network_checker->ClientAddressSpace()),
      static_cast<int32_t>(resource_space),
      static_cast<int32_t>(local_network_checker->required_space()));
}

void URLLoader::OnEarlyHints(
    std::shared_ptr<const net::HttpResponseHeaders> headers) {
  if (!headers) return;
  const url::CanonicalURL& url = url_request_->url_chain().back();
  lumom::EarlyHintsInfo hints;
  hints.headers = ToParsedHeaderSet(*BuildParsedHeaders(headers.get(), url));
  hints.referrer_policy = cors::ParseReferrerPolicyHeader(headers.get());
  std::optional<ResponseTransport> transport;
  net::IPEndPoint endpoint;
  net::URLRequestImpl* impl = url_request_impl_;
  if (impl && impl->RemoteEndpoint(&endpoint)) {
    transport.emplace();
    transport->endpoint = endpoint;
  }
  hints.ip_address_space = static_cast<int32_t>(
      ResponseAddressSpace(url, transport, /*treat_as_public_address=*/false));
  if (client_reachable()) client()->OnEarlyHints(hints);
  if (dizirire_observer_ && dizirire_request_id) {
    dizirire_observer_->ReportEarlyHintsHeaders(*dizirire_request_id,
                                                HeaderPairs(*headers));
  }
}

void URLLoader::OnRawResponseHeaders(
    std::shared_ptr<const net::HttpResponseHeaders> headers) {
  raw_response_headers_ = std::move(headers);
}

void URLLoader::SendPendingCookieAccessDetails() {
  if (!cookie_observer_ || pending_cookie_access_details.empty()) return;
  cookie_observer_->OnCookiesAccessed(std::move(pending_cookie_access_details));
  pending_cookie_access_details.clear();
}

std::unique_ptr<lumom::URLResponseInfo> URLLoader::BuildResponseHead() {
  ResponseHeadInputs inputs;
  inputs.returned_cookies = returned_cookies;
  inputs.response_address_space =
      local_network_checker->last_checked_space().value_or(
          IPAddressSpace::kUnknown);
  inputs.client_address_space = local_network_checker->ClientAddressSpace();
  inputs.options = options_;
  inputs.include_load_timing = enable_load_timing;
  inputs.now = base::MonotonicNow();
  inputs.dizirire_observer = dizirire_observer_;
  inputs.dizirire_request_id = dizirire_request_id;
  return BuildResponseHeadFromRequest(*url_request_, inputs);
}

void URLLoader::ContinueOnResponseStarted() {
  reported_total_encoded_bytes = url_request_->GetTotalReceivedBytes();
  UploadFinished();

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
      .isolation_policy =
          factory_params->client_security_state
              ? ToClientPolicy(factory_params->client_security_state
                                   ->document_isolation_policy)
              : ClientPolicy(),
  };
  if (const std::optional<ResponseBlockReason> reason =
          ResourcePolicyCheck(policy_inputs)) {
    CompleteBlockedResponse(net::ERR_BLOCKED_BY_RESPONSE, false,
                            static_cast<int32_t>(*reason));
    url_request_->CancelWithError(net::ERR_ABORTED);
    DeleteSelf();
    return;
  }

  std::optional<SignatureIssueForwarder> signature_issues;
  if (dizirire_observer_) signature_issues.emplace(dizirire_observer_);
  if (const std::optional<int32_t> reason = CheckResponseMessageSignatures(
          SignedRequestInfoFrom(*url_request_),
          url_request_->response_headers(), expected_public_keys,
          signature_issues ? &*signature_issues : nullptr,
          dizirire_request_id.value_or(""),
          base::DefaultClocks::Get<base::WallClockSource>())) {
    CompleteBlockedResponse(net::ERR_BLOCKED_BY_RESPONSE, false, *reason);
    url_request_->CancelWithError(net::ERR_ABORTED);
    DeleteSelf();
    return;
  }

  // Responses meant only for an ad auction never reach untrusted clients.
  if (!factory_params->is_trusted && url_request_->response_headers()) {
    const net::HttpResponseHeaders* headers = url_request_->response_headers();
    std::optional<std::string> value = headers->JoinedValue("Ad-Auction-Only");
    if (!value) value = headers->JoinedValue("X-FLEDGE-Auction-Only");
    if (value && value->size() == 4 &&
        base::HasPrefix(*value, "true",
                        base::CaseSensitivity::kInsensitiveAscii)) {
      CompleteBlockedResponse(net::ERR_BLOCKED_BY_RESPONSE, false,
                              std::nullopt);
      url_request_->CancelWithError(net::ERR_ABORTED);
      DeleteSelf();
      return;
    }
  }

  if (factory_params->orb_enabled) {
    CHECK(!(options_ & ReadAndDiscardBody))
        << "ORB reads the body it may block";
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
      const OrbDecision decision = orb_analyzer->EvaluateResponseHead(
          url_request_->current_url(), initiator, request_mode,
          request_destination, head);
      if (HandleOrbDecision(decision)) return;
    }
  }

  if (options_ & SniffMimeType) {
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
  if (codings.empty() || (!orb_sniffing_needed && !mime_sniffing_needed)) {
    StartReading();
    return;
  }
  // The client decodes the body, but the sniffers need decoded bytes.
  partial_decoder = std::make_unique<PartialDecoder>(
      base::BindReusable(
          [](const base::WeakHandle<URLLoader>& loader, net::NetBuffer* buffer,
             int size) {
            URLLoader* self = loader.get();
            if (!self) return static_cast<int>(net::ERR_ABORTED);
            return self->url_request_->Read(buffer, size);
          },
          weak_factory_.GetWeakHandle()),
      codings, partial_decode_limit);
  RunPartialDecoding();
}

void URLLoader::RunPartialDecoding() {
  while (partial_decoder) {
    const int result = partial_decoder->Read(base::BindSingleUse(
        &URLLoader::OnPartialDecoderRead, weak_factory_.GetWeakHandle()));
    if (result == net::ERR_IO_PENDING) return;
    CheckPartialDecoderResult(result);
    if (partial_decoder_result) {
      StartReading();
      return;
    }
  }
}

void URLLoader::OnPartialDecoderRead(int result) {
  CheckPartialDecoderResult(result);
  if (partial_decoder_result) {
    StartReading();
  } else if (partial_decoder) {
    RunPartialDecoding();
  }
}

void URLLoader::CheckPartialDecoderResult(int result) {
  if (result < 0) {
    partial_decoder.reset();
    base::GetCurrentSequencedTaskRunner()->PostTask(
        base::SourceLocation("CheckPartialDecoderResult", __FILE__, __LINE__),
        base::BindSingleUse(&URLLoader::NotifyCompleted,
                            weak_factory_.GetWeakHandle(), result));
    return;
  }
  const bool finished = result == 0 || !partial_decoder->HasRemainingBuffer();
  const std::span<const uint8_t> decoded = partial_decoder->DecodedData();
  const size_t k = std::min<size_t>(decoded.size(), kSniffLimit);
  const std::string_view data(reinterpret_cast<const char*>(decoded.data()), k);
  if (mime_sniffing_needed) SniffBodyMimeType(data, finished);
  if (orb_sniffing_needed) {
    OrbDecision decision =
        result == 0 ? OrbDecision::kNeedMoreData
                    : orb_analyzer->EvaluateBodyPrefix(decoded.first(k));
    if (finished && decision == OrbDecision::kNeedMoreData) {
      decision = orb_analyzer->EvaluateEndOfSniffing();
    }
    if (HandleOrbDecision(decision)) {
      partial_decoder.reset();
      return;
    }
    if (orb_sniffing_needed) return;
  }
  if (!mime_sniffing_needed) {
    partial_decoder_result = partial_decoder->TakeResult();
    partial_decoder.reset();
  }
}

bool URLLoader::HandleOrbDecision(OrbDecision decision) {
  switch (decision) {
    case OrbDecision::kAllow:
      orb_analyzer.reset();
      orb_sniffing_needed = false;
      return false;
    case OrbDecision::kBlock:
      BlockResponseForOrb();
      orb_analyzer.reset();
      orb_sniffing_needed = false;
      return true;
    case OrbDecision::kNeedMoreData:
      return false;
  }
  return false;
}

void URLLoader::BlockResponseForOrb() {
  // Nothing more goes into the body pipe.
  writable_watcher.Cancel();
  peer_closed_watcher.Cancel();
  StripBlockedResponseHead(response.get());
  const bool empty_response = orb_analyzer->GetBlockedResponseHandling() ==
                              OrbBlockedResponseHandling::kEmptyResponse;
  if (empty_response) {
    lumo::ScopedHandle producer, consumer;
    if (CreateBodyPipe(1, &producer, &consumer) != LUMO_RESULT_OK) {
      base::GetCurrentSequencedTaskRunner()->PostTask(
          base::SourceLocation("BlockResponseForOrb", __FILE__, __LINE__),
          base::BindSingleUse(&URLLoader::NotifyCompleted,
                              weak_factory_.GetWeakHandle(),
                              static_cast<int>(net::ERR_INSUFFICIENT_RESOURCES)));
      return;
    }
    producer.reset();
    client()->OnResponse(*response, std::move(consumer), std::nullopt);
  }
  const bool should_report = orb_analyzer->ShouldReportBlock();
  orb_analyzer.reset();
  CompleteBlockedResponse(empty_response ? net::OK : net::ERR_BLOCKED_BY_ORB,
                          should_report, std::nullopt);
  url_request_->CancelWithError(net::ERR_ABORTED);
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("BlockResponseForOrb", __FILE__, __LINE__),
      base::BindSingleUse(&URLLoader::DeleteSelf,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::PerformSyntheticResponseFallback() {
  TRACE_EVENT("loading", "URLLoader::PerformSyntheticResponseFallback");
  url_request_->CancelWithError(net::ERR_ABORTED);
  response = std::make_unique<lumom::URLResponseInfo>();
  const std::shared_ptr<net::HttpResponseHeaders> headers =
      net::HttpResponseHeaders::TryCreate(
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n");
  const std::string& raw = headers->raw_headers();
  response->headers =
      lumom::ResponseHeadersRecord{std::vector<uint8_t>(raw.begin(), raw.end())};
  // The load got no body pipe from its caller and has made none yet: the
  // page needs one.
  if (!response_body_stream.is_valid() &&
      CreateBodyPipe(DataPipeCapacity(1), &response_body_stream,
                     &consumer_handle) != LUMO_RESULT_OK) {
    NotifyCompleted(net::ERR_INSUFFICIENT_RESOURCES);
    return;
  }
  const SyntheticFallbackWriteResult written =
      WriteSyntheticFallbackBody(response_body_stream.get());
  if (written.result != LUMO_RESULT_OK) {
    NotifyCompleted(net::ERR_INSUFFICIENT_RESOURCES);
    return;
  }
  total_written_bytes += written.bytes_written;
  SendResponseToClient();
  NotifyCompleted(net::OK);
}

void URLLoader::StartReading() {
  if (!mime_sniffing_needed && !orb_sniffing_needed) {
    if (response->mime_type == "application/atom+xml" ||
        response->mime_type == "application/rss+xml") {
      response->mime_type = "text/plain";
    }
    SendResponseToClient();
  }
  ReadMore();
}

void URLLoader::SendResponseToClient() {
  CHECK(response);
  response_sent_ = true;
  client()->OnResponse(*response, std::move(consumer_handle), std::nullopt);
}

void URLLoader::ReadMore() {
  CHECK_NE(read_state, kReadInProgress);
  read_state = kReadIdle;
  // The raw bytes the partial decoder read go first; when they end the
  // body, so does the load.
  while (partial_decoder_result) {
    if (!partial_decoder_result->HasRawData()) {
      if (partial_decoder_result->has_final_status) {
        NotifyCompleted(partial_decoder_result->final_status);
        return;
      }
      partial_decoder_result.reset();
      break;
    }
    const LumoResult result =
        PipeWriteRegion::Begin(&response_body_stream, &pending_write);
    if (result == LUMO_RESULT_SHOULD_WAIT) {
      writable_watcher.ArmOrNotify();
      return;
    }
    if (result != LUMO_RESULT_OK) {
      NotifyCompleted(net::ERR_FAILED);
      return;
    }
    pending_write_size = pending_write->size();
    const size_t copied = partial_decoder_result->ConsumeRawData(
        pending_write->data(), pending_write_size);
    CHECK_GT(copied, 0u) << "a partial-decoder result that gave no byte";
    RecordBody(pending_write->data(), copied);
    pending_write_offset = static_cast<uint32_t>(copied);
    CompletePendingWrite(true);
  }
  if (options_ & ReadAndDiscardBody) {
    read_state = kReadInProgress;
    const int rv =
        url_request_->Read(discard_buffer.get(), discard_buffer->size());
    if (rv != net::ERR_IO_PENDING) DidRead(rv, true, false);
    return;
  }
  if (!pending_write) {
    ++write_attempts;
    const LumoResult result =
        PipeWriteRegion::Begin(&response_body_stream, &pending_write);
    if (result == LUMO_RESULT_SHOULD_WAIT) {
      SlopBucket* pool = SlopBucket::Get();
      if (pool->feature_enabled() && !slop_bucket) {
        slop_bucket = pool->MaybeCreateRequestBuffer(url_request_.get());
        slop_bucket_used = true;
      }
      std::optional<int32_t> slop_result;
      if (slop_bucket && !slop_bucket->read_pending() &&
          !slop_bucket->read_finished()) {
        slop_result = slop_bucket->ReadIntoChunk();
      }
      if (slop_result) {
        read_state = kReadInProgress;
        if (*slop_result != net::ERR_IO_PENDING) {
          base::WeakHandle<URLLoader> alive = weak_factory_.GetWeakHandle();
          DidRead(*slop_result, true, true);
          if (!alive) return;
        }
      } else {
        ++blocked_writes;
      }
      writable_watcher.ArmOrNotify();
      return;
    }
    if (result != LUMO_RESULT_OK) {
      NotifyCompleted(net::ERR_FAILED);
      return;
    }
    pending_write_size = pending_write->size();
    if (slop_bucket) {
      const size_t drained =
          slop_bucket->Drain(pending_write->data(), pending_write_size);
      if (drained > 0) {
        RecordBody(pending_write->data(), drained);
        pending_write_offset = static_cast<uint32_t>(drained);
        CompletePendingWrite(true);
        ReadMoreAsync();
        return;
      }
      if (slop_bucket->read_pending()) {
        CompletePendingWrite(true);
        return;
      }
      if (slop_bucket->read_finished()) {
        if (body_recorder) body_recorder->OnBodyEnd();
        CompletePendingWrite(true);
        NotifyCompleted(slop_bucket->read_result());
        return;
      }
    }
  }
  read_state = kReadInProgress;
  auto buffer =
      net::MakeNetBuffer<PipeRegionNetBuffer>(pending_write, pending_write_offset);
  const int rv = url_request_->Read(
      buffer.get(), static_cast<int>(pending_write_size - pending_write_offset));
  if (rv != net::ERR_IO_PENDING) DidRead(rv, true, false);
}

void URLLoader::ReadMoreAsync() {
  CHECK_EQ(read_state, kReadIdle);
  read_state = kReadPosted;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation("ReadMoreAsync", __FILE__, __LINE__),
      base::BindSingleUse(&URLLoader::ReadMore,
                          weak_factory_.GetWeakHandle()));
}

void URLLoader::OnReadCompleted(net::URLRequest* request, int bytes_read) {
  DelegateReadCompleted(request, bytes_read);
}

void URLLoader::DelegateReadCompleted(net::URLRequest* request,
                                      int bytes_read) {
  CHECK_EQ(request, url_request_.get());
  // A blocked load has told its client and only waits for its posted
  // deletion; the cancelled request's last word is not needed.
  if (client_dropped_) return;
  if (partial_decoder && partial_decoder->raw_source()->has_pending_read()) {
    partial_decoder->raw_source()->CompletePendingRead(bytes_read);
    return;
  }
  if (slop_bucket && slop_bucket->read_pending()) {
    slop_bucket->OnReadCompleted(bytes_read);
    DidRead(bytes_read, false, true);
    return;
  }
  DidRead(bytes_read, false, false);
}

void URLLoader::SniffBodyMimeType(std::string_view data, bool finished) {
  std::string sniffed;
  const bool final = net::SniffContentType(data, url_request_->current_url(),
                                           mime_type_hint_, false, &sniffed);
  response->mime_type = sniffed;
  // The head's did-MIME-sniff flag has no named place in this record.
  mime_sniffing_needed = !final && !finished;
}

void URLLoader::RecordBody(const char* data, size_t size) {
  if (body_recorder) body_recorder->OnBodyChunk(std::string_view(data, size));
}

void URLLoader::DidRead(int num_bytes, bool completed_synchronously,
                        bool into_slop_bucket) {
  CHECK_EQ(read_state, kReadInProgress);
  read_state = kReadIdle;
  const uint32_t offset_before = pending_write_offset;
  // Bytes read into the slop bucket are recorded when they are drained into
  // the pipe, so the recorder sees the body once and in order.
  if (body_recorder && pending_write && !into_slop_bucket) {
    if (num_bytes <= 0) {
      body_recorder->OnBodyEnd();
    } else {
      RecordBody(pending_write->data() + offset_before,
                 static_cast<size_t>(num_bytes));
    }
  }
  if (num_bytes > 0 && !into_slop_bucket && pending_write) {
    pending_write_offset += static_cast<uint32_t>(num_bytes);
  }
  if (num_bytes > 0 && response_sent_) {
    const int64_t total = url_request_->GetTotalReceivedBytes();
    if ((dizirire_request_id || is_ad_request_) &&
        total != reported_total_encoded_bytes) {
      client()->OnTransferSize(
          static_cast<int32_t>(total - reported_total_encoded_bytes));
    }
    reported_total_encoded_bytes = total;
  }
  if (!response_sent_) {
    CHECK(!into_slop_bucket) << "a slop-bucket read before the head was sent";
    if (pending_write) {
      const uint32_t k = std::min(pending_write_offset, kSniffLimit);
      // Sniffing ends at 1024 bytes, at the end of the body, or when the
      // open write has no room left.
      const bool finished = pending_write_offset >= kSniffLimit ||
                            num_bytes <= 0 ||
                            pending_write_offset >= pending_write_size;
      const std::string_view data(pending_write->data(), k);
      if (mime_sniffing_needed) SniffBodyMimeType(data, finished);
      if (orb_sniffing_needed) {
        OrbDecision decision =
            k > offset_before
                ? orb_analyzer->EvaluateBodyPrefix(std::span<const uint8_t>(
                      reinterpret_cast<const uint8_t*>(data.data()), k))
                : OrbDecision::kNeedMoreData;
        if (finished && decision == OrbDecision::kNeedMoreData) {
          decision = orb_analyzer->EvaluateEndOfSniffing();
        }
        if (HandleOrbDecision(decision)) return;
      }
    }
    if ((mime_sniffing_needed || orb_sniffing_needed) && num_bytes > 0) {
      // The sniffed bytes stay in the open write while more arrive.
      read_state = kReadInProgress;
      auto buffer = net::MakeNetBuffer<PipeRegionNetBuffer>(
          pending_write, pending_write_offset);
      const int rv = url_request_->Read(
          buffer.get(),
          static_cast<int>(pending_write_size - pending_write_offset));
      if (rv != net::ERR_IO_PENDING) DidRead(rv, true, false);
      return;
    }
    mime_sniffing_needed = false;
    orb_sniffing_needed = false;
    if (response->mime_type == "application/atom+xml" ||
        response->mime_type == "application/rss+xml") {
      response->mime_type = "text/plain";
    }
    SendResponseToClient();
  }
  if (num_bytes > 0) {
    if (!into_slop_bucket) CompletePendingWrite(true);
    if (completed_synchronously) {
      ReadMoreAsync();
    } else {
      ReadMore();
    }
    return;
  }
  if (pending_write) {
    CompletePendingWrite(num_bytes == 0);
    NotifyCompleted(num_bytes);
    return;
  }
  if (!into_slop_bucket) NotifyCompleted(num_bytes);
}

void URLLoader::CompletePendingWrite(bool success) {
  if (!pending_write) return;
  if (success) {
    response_body_stream = pending_write->Complete(pending_write_offset);
    total_written_bytes += pending_write_offset;
  }
  pending_write.reset();
  pending_write_offset = 0;
  pending_write_size = 0;
}

void URLLoader::OnBodyPipeWritable(LumoResult result) {
  if (result != LUMO_RESULT_OK) {
    NotifyCompleted(net::ERR_FAILED);
    return;
  }
  if (read_state == kReadIdle) ReadMore();
}

void URLLoader::OnBodyPipeClosed() { NotifyCompleted(net::ERR_FAILED); }

void URLLoader::OnConnectionError() { NotifyCompleted(net::ERR_FAILED); }

void URLLoader::PostNotifyCompleted(int error) {
  base::GetCurrentSequencedTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(&URLLoader::NotifyCompleted,
                                     weak_factory_.GetWeakHandle(), error));
}

void URLLoader::NotifyCompleted(int error) {
  UploadFinished();
  const int64_t received = url_request_->GetTotalReceivedBytes();
  const int64_t sent = url_request_->GetTotalSentBytes();
  CHECK_GE(received, 0);
  CHECK_GE(sent, 0);
  if (received > 0) {
    base::RecordHistogramCustomCounts(
        "DataUse.BytesReceived3.Delegate",
        static_cast<int32_t>(std::min<int64_t>(received, 2147483647)), 50,
        10000000, 50);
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
                                     url_request_->http_response_info(), false);

  if (client_reachable()) {
    base::WeakHandle<URLLoader> alive = weak_factory_.GetWeakHandle();
    if (consumer_handle.is_valid()) SendResponseToClient();
    lumom::LoadCompletionStatus status;
    status.error_code = error == net::ERR_INCONSISTENT_IP_ADDRESS_SPACE
                            ? net::ERR_FAILED
                            : error;
    status.exists_in_cache = url_request_->http_response_info().was_cached;
    status.completion_time = ToTimeRecord(base::MonotonicNow());
    status.total_received_bytes = received;
    status.raw_body_bytes = url_request_->GetRawBodyBytes();
    status.decoded_body_length = total_written_bytes;
    status.cors_error_status = blocked_status;
    client()->OnComplete(status);
    // An in-process client may end the load's owner inside the call.
    if (!alive) return;
  }
  DeleteSelf();
}

void URLLoader::CompleteBlockedResponse(int error,
                                        bool should_report_orb_blocking,
                                        std::optional<int32_t> reason) {
  if (has_received_response) {
    CHECK(response);
    CHECK(consumer_handle.is_valid() || (options_ & ReadAndDiscardBody) ||
          response_sent_);
  }
  if (client_reachable()) {
    lumom::LoadCompletionStatus status;
    status.error_code = error;
    status.completion_time = ToTimeRecord(base::MonotonicNow());
    status.report_orb_blocking = should_report_orb_blocking;
    if (reason) status.blocking_reason = lumom::BlockedReasonRecord{*reason};
    client()->OnComplete(status);
  }
  DropClient();
}

void URLLoader::DeleteSelf() {
  CHECK(delete_callback) << "a loader deletes itself once";
  std::move(delete_callback).Run(this);
}

lumom::URLLoaderClient* URLLoader::client() {
  if (lumom::URLLoaderClient* in_process = sync_client_.get())
    return in_process;
  CHECK(client_remote_);
  return client_remote_->operator->();
}

bool URLLoader::client_reachable() {
  if (client_dropped_) return false;
  return sync_client_.get() || client_remote_;
}

void URLLoader::DropClient() {
  client_dropped_ = true;
  sync_client_ = base::WeakHandle<lumom::URLLoaderClient>();
  client_remote_.reset();
}

}  // namespace network
