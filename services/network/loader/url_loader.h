// URLLoader: the network service's loader of one resource. It turns one
// request record into one URL request, starts it when the resource
// scheduler allows, reports redirects and waits for the client to follow
// them, builds the response head, streams the body into a data pipe with
// back-pressure (sniffing the MIME type on the first bytes when asked), and
// ends every load with exactly one OnComplete before its factory deletes
// it through the delete callback.
//
// Before the body flows, the loader runs the response checks: resource
// policy, message signatures, auction-only responses and, for cross-origin
// "no-cors" loads of a factory that asks for it, opaque response blocking,
// which may sniff the first body bytes (decoded first when the client
// decodes the body itself). A load that carries the headers the browser
// already served is checked against them and falls back to a reloading
// page when they differ.
//
// A loader lives on one sequence. Work posted to itself goes through its
// weak handle and does nothing once it is gone.

#ifndef SERVICES_NETWORK_LOADER_URL_LOADER_H_
#define SERVICES_NETWORK_LOADER_URL_LOADER_H_

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/net_buffer.h"
#include "net/filter/content_coding_type.h"
#include "net/http/http_stream.h"
#include "net/url_request/url_request.h"
#include "services/network/attribution/ad_auction_event_record_helper.h"
#include "services/network/attribution/shared_storage_request_helper.h"
#include "services/network/loader/accept_ch_frame_interceptor.h"
#include "services/network/loader/fetch_metadata.h"
#include "services/network/loader/file_opener_for_upload.h"
#include "services/network/loader/local_network_access.h"
#include "services/network/loader/orb_response_analyzer.h"
#include "services/network/loader/partial_decoder.h"
#include "services/network/loader/pipe_regions.h"
#include "services/network/loader/request_body_record.h"
#include "services/network/loader/resource_scheduler.h"
#include "services/network/loader/response_head_builder.h"
#include "services/network/loader/slop_bucket.h"
#include "services/network/throttling/throttling_registration.h"
#include "services/network/loader/upload_progress_tracker.h"
#include "services/network/network_context/durable_messages.h"
#include "services/network/loader/url_loader_context.h"
#include "services/network/public/bindings/client_responders.lumom.h"
#include "services/network/public/bindings/cookie_observers.lumom.h"
#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/bindings/url_loader_network_service_observer.lumom.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "services/network/trust_tokens/trust_token_loader_interceptor.h"

namespace net {
class URLRequestImpl;
}  // namespace net

namespace network {

// One report to a cookie-access observer: kind 0 cookies a request sent,
// 1 cookies a response tried to store.
using CookieAccessDetails = lumom::CookieAccessDetailsRecord;

// Keeps the cookie reports of a main frame's load until the loader goes.
extern const base::Feature kDelayedCookieNotification;

// Whether the cookie reports collected when a response starts wait for the
// loader's end instead of going out at once: for a main-frame request
// while kDelayedCookieNotification is on.
bool DelaysCookieNotification(const net::IsolationInfo& isolation_info);

// Receives a copy of the body a loader streams to its client: first the
// content codings the client gets it in, then each chunk in order as it goes
// into the body pipe, then the end of the body. A loader holds its recorder
// without owning it; the recorder must outlive the loads it records.
class BodyRecorder {
 public:
  virtual ~BodyRecorder() = default;
  virtual void OnBodyEncodings(
      const std::vector<net::ContentCodingType>& codings) = 0;
  virtual void OnBodyChunk(std::string_view chunk) = 0;
  virtual void OnBodyEnd() = 0;
};

class URLLoader : public lumom::URLLoader,
                  public net::URLRequestDelegate,
                  public lumom::AuthChallengeResponder,
                  public lumom::ClientCertificateResponder {
 public:
  using DeleteCallback = base::SingleUseCallback<void(URLLoader* loader)>;

  // Read states.
  static constexpr int32_t kReadIdle = 0;
  static constexpr int32_t kReadPosted = 1;
  static constexpr int32_t kReadInProgress = 2;
  // Bytes sniffing looks at, at most.
  static constexpr uint32_t kSniffLimit = 1024;
  static constexpr uint32_t kDiscardBufferSize = 131072;

  // Called by the service URL loader factory only. `sync_client`, when it
  // is valid, receives the client calls in place of `client`.
  // `body_recorder`, when not null, gets a copy of the body.
  URLLoader(URLLoaderContext& context, DeleteCallback delete_callback,
            lumo::PendingReceiverHandle url_loader_receiver, uint32_t options,
            lumom::URLRequestRecord& request,
            lumo::PendingRemoteHandle client,
            base::WeakHandle<lumom::URLLoaderClient> sync_client,
            const lumom::TrafficAnnotation& traffic_annotation,
            int32_t request_id, int32_t keepalive_request_size,
            BodyRecorder* body_recorder = nullptr);
  URLLoader(const URLLoader&) = delete;
  URLLoader& operator=(const URLLoader&) = delete;
  ~URLLoader() override;

  // lumom::URLLoader:
  void FollowRedirect(
      const std::vector<std::string>& removed_headers,
      const lumom::HttpRequestHeadersRecord& modified_headers,
      const lumom::HttpRequestHeadersRecord& modified_cors_exempt_headers,
      const std::optional<lumom::URLRecord>& new_url) override;
  void SetPriority(int32_t priority, int32_t intra_priority_value) override;

  // net::URLRequestDelegate, each handed to the loader's own operation.
  void OnReceivedRedirect(net::URLRequest* request,
                          const net::RedirectInfo& redirect_info,
                          bool* defer_redirect) override;
  void OnAuthRequired(net::URLRequest* request) override;
  [[nodiscard]] int OnConnected(net::URLRequest* request,
                                const net::TransportInfo& info,
                                net::NetCompletionCallback callback) override;
  void OnCertificateRequested(
      net::URLRequest* request,
      const net::SSLCertRequestInfo& cert_request_info) override;
  void OnSSLCertificateError(net::URLRequest* request, int net_error,
                             const net::SSLInfo& ssl_info,
                             bool is_fatal) override;
  void OnLocalNetworkAccessPermissionRequired(
      net::URLRequest* request) override;
  void OnResponseStarted(net::URLRequest* request, int net_error) override;
  void OnReadCompleted(net::URLRequest* request, int bytes_read) override;

  // The responders the observer answers through, each bound only while its
  // question is open.
  // lumom::AuthChallengeResponder:
  void AnswerAuthChallenge(
      const std::optional<lumom::AuthCredentialsRecord>& credentials) override;
  void OnAuthCredentials(
      const std::optional<lumom::AuthCredentialsRecord>& credentials) {
    AnswerAuthChallenge(credentials);
  }
  // lumom::ClientCertificateResponder:
  void ProceedWithCertificate(
      const lumom::X509CertificateRecord& certificate,
      const std::string& provider_name,
      const std::vector<uint16_t>& algorithm_preferences,
      lumo::PendingRemoteHandle ssl_private_key) override;
  void ProceedWithoutCertificate() override;
  void CancelLoad() override;
  // The loader's own names of the three answers.
  void ContinueWithCertificate(
      const lumom::X509CertificateRecord& certificate,
      const std::string& provider_name,
      const std::vector<uint16_t>& algorithm_preferences,
      lumo::PendingRemoteHandle ssl_private_key) {
    ProceedWithCertificate(certificate, provider_name, algorithm_preferences,
                           std::move(ssl_private_key));
  }
  void ContinueWithoutCertificate() { ProceedWithoutCertificate(); }
  void CancelRequest() { CancelLoad(); }

  int32_t request_id() const { return request_id_; }
  uint32_t options() const { return options_; }
  net::URLRequest* url_request() const { return url_request_.get(); }
  const lumom::OriginatingProcessId& process_id() const {
    return factory_params->process_id;
  }
  // The sizes of the request the current hop sent: its request line, and
  // four bytes for each header besides its name and value; 0 before it is
  // sent.
  int64_t request_line_length() const { return request_line_length_; }
  int64_t request_headers_size() const { return request_headers_size_; }
  // The current hop's response headers as received, kept only for a load
  // with a developer-tools id; null otherwise or before they arrive.
  const net::HttpResponseHeaders* raw_response_headers() const {
    return raw_response_headers_.get();
  }
  // The cookie reports not yet sent to the cookie-access observer.
  const std::vector<CookieAccessDetails>& pending_cookie_access_details_for_testing()
      const {
    return pending_cookie_access_details;
  }
  // The caller's "Cookie" value for the current hop, kept only when its
  // trusted parameters ask for it.
  const std::string& caller_cookie_header() const {
    return caller_cookie_header_;
  }
  // Whether the scheduler still holds the request back.
  bool deferred_by_scheduler() const { return deferred_by_scheduler_; }

  // Whether the loader calls its client in process.
  bool has_sync_client_for_testing() const { return sync_client_.get(); }
  net::URLRequest* url_request_for_testing() const { return url_request_.get(); }

 private:
  class SchedulerView;

  [[nodiscard]] int DelegateConnected(net::URLRequest* request,
                                      const net::TransportInfo& info,
                                      net::NetCompletionCallback callback);
  void DelegateReceivedRedirect(net::URLRequest* request,
                                const net::RedirectInfo& redirect_info,
                                bool* defer_redirect);
  void DelegateCertificateRequested(
      net::URLRequest* request,
      const net::SSLCertRequestInfo& cert_request_info);
  void DelegateLocalNetworkAccessPermissionRequired(net::URLRequest* request);
  void DelegateSslCertificateError(net::URLRequest* request, int net_error,
                                   const net::SSLInfo& ssl_info,
                                   bool is_fatal);
  // The observer's answer: OK goes on despite the error, any other error
  // cancels with it and keeps `ssl_info` for the completion.
  void OnSslCertificateErrorResponse(const net::SSLInfo& ssl_info,
                                     int net_error);
  void OnLocalNetworkPermissionResponse(bool granted);
  // A connection whose check wants the user's permission: the observer is
  // asked about `space`; its answer completes `callback`.
  void AskConnectionLocalNetworkPermission(const net::TransportInfo& info,
                                           IPAddressSpace space,
                                           net::NetCompletionCallback callback);
  void OnConnectionLocalNetworkPermission(const net::TransportInfo& info,
                                          IPAddressSpace space,
                                          net::NetCompletionCallback callback,
                                          int32_t answer);
  void OnAuthResponderClosed();
  void DelegateResponseStarted(net::URLRequest* request, int net_error);
  void DelegateReadCompleted(net::URLRequest* request, int bytes_read);

  // When the client's policy asks for local-network permission and the URL
  // alone names a space the check would need permission for, asks the
  // network observer at once; the answer goes to the request's network log.
  void AskEarlyLocalNetworkPermission(
      const url::CanonicalURL& url, std::optional<url::SecurityOrigin> initiator,
      const std::optional<ClientAddressState>& client,
      IPAddressSpace required_space);
  // The trace id of the URL request's network log; 0 before the request.

  uint64_t NetLogTraceId() const;
  // Whether the response's "activate-storage-access" header asks to load
  // with storage access and the request's status allows it.
  [[nodiscard]] bool ActivateStorageAccessLoadAnswer();

  [[nodiscard]] int ProcessAcceptCHFrameOnConnected(
      const net::TransportInfo& info, net::NetCompletionCallback callback);
  // Opens the body's files, if any, then sets the upload up.
  // `client` is the context's client of the moment, or null; the loader
  // does not keep it, since the context may replace its client at any
  // time.
  void OpenFilesForUpload(lumom::URLRequestRecord& request,
                          lumom::NetworkContextClient* client);
  void SetUpUpload(std::shared_ptr<RequestBodyRecord> body,
                   bool enable_upload_progress, int32_t net_error,
                   std::vector<base::File> opened_files);
  void SendUploadProgress(uint64_t position, uint64_t size);
  void OnUploadProgressAck();
  void UploadFinished();
  // Gives the load a trusted header client of its own, attached through
  // the factory's: as a CORS preflight's when the options say so.
  void AttachHeaderClient(lumom::TrustedURLLoaderHeaderClient& factory_client,
                          const lumom::URLRequestRecord& request);
  // Begins the request's private-state-token operation, if it has one,
  // before the request is scheduled.
  void BeginTrustTokenOperationIfNecessary();
  // Tells the private-state-token access observer of the operation's
  // access.
  void ReportTrustTokenAccess(const TokenAccessDetails& details);
  // The headers the operation adds, or the error that ends the load.
  void OnDoneBeginningTrustTokenOperation(
      std::optional<net::HttpRequestHeaders> headers, int net_error);
  // Success gives the client the head the helper trimmed.
  void OnDoneFinalizingTrustTokenOperation(int net_error);
  // Hands the "Shared-Storage-Write" header of the current response (a
  // redirect's or the final one) to the shared-storage helper and takes it
  // out of the head the client gets; `next` runs once the helper has
  // finished, at once or when the observer answers.
  void ProcessSharedStorageThen(base::SingleUseClosure next);
  // Reports an "Ad-Auction-Record-Event" header of the current response.
  void MaybeReportAdAuctionEvent();
  void RunAfterSharedStorage();
  void SendRedirectToClient(const net::RedirectInfo& redirect_info);
  void ScheduleStart();
  void StartURLRequest();

  std::unique_ptr<lumom::URLResponseInfo> BuildResponseHead();
  void ContinueOnResponseStarted();
  void StartReading();
  void SendResponseToClient();
  void ReadMore();
  void ReadMoreAsync();
  // Gives `size` bytes at `data` to the body recorder, when there is one.
  void RecordBody(const char* data, size_t size);
  // The durable-message collectors of the request's debugging clients:
  // made at construction when any apply, then fed every body read, the
  // body's end and the final head's content-decoding types.
  void MakeDurableMessageFanOut(URLLoaderContext& context,
                                const lumom::URLRequestRecord& request);
  // One body read into the open write (or the discard buffer) at `offset`;
  // a result below 1 ends the body.
  void FeedDurableMessagesFromRead(int num_bytes, uint32_t offset);
  void FeedDurableMessages(const char* data, size_t size);
  void FinishDurableMessages();
  void KeepDurableMessageDecodingTypes(
      const std::vector<net::ContentCodingType>& codings);
  void SendDurableMessageDecodingTypes();
  void DidRead(int num_bytes, bool completed_synchronously,
               bool into_slop_bucket);
  void CompletePendingWrite(bool success);
  void OnBodyPipeWritable(LumoResult result);
  void OnBodyPipeClosed();
  // MIME sniffing of the first `length` bytes of `data`; `finished` ends it.
  void SniffBodyMimeType(std::string_view data, bool finished);
  // Answers whether the response was blocked.
  [[nodiscard]] bool HandleOrbDecision(OrbDecision decision);
  void BlockResponseForOrb();
  void RunPartialDecoding();
  void OnPartialDecoderRead(int result);
  void CheckPartialDecoderResult(int result);
  void PerformSyntheticResponseFallback();

  // The request hooks: the headers a hop sent, and those it received.
  void OnRawRequestHeaders(const net::RawRequestHeaders& headers);
  void OnRawResponseHeaders(
      std::shared_ptr<const net::HttpResponseHeaders> headers);
  // The headers of a 103 response of the current hop: the client gets the
  // parsed hints, and the developer-tools observer of a load with an id
  // every header line.
  void OnEarlyHints(std::shared_ptr<const net::HttpResponseHeaders> headers);
  // Queues one change report of the cookies the current hop's response
  // tried to store that are worth reporting; with `call_observer`, sends
  // every queued report in one call. Nothing without a cookie observer.
  void ReportCookiesChanged(bool call_observer);
  // Queues one report of `type` (0 read, 1 change) of `cookies` for the
  // current URL; nothing when `cookies` is empty.
  void QueueCookieAccessDetails(
      int32_t type,
      std::vector<lumom::CookieOrLineWithAccessResultRecord> cookies);
  // Tells the developer-tools observer of the current hop's response, once
  // its request went out; a redirect and the final response each call it.
  void ReportRawResponse();
  // Tells the developer-tools observer that the connection check of the
  // current hop let a local-network request through with a warning
  // (results 3 and 14) or blocked it by policy (5).
  void ReportLocalNetworkRequest(LocalNetworkAccessResult result,
                                 IPAddressSpace resource_space);
  // Tells the network observer that the current hop connected to a
  // loopback or local address; nothing for other spaces.
  void ReportPrivateNetworkConnection(IPAddressSpace resource_space);
  void SendPendingCookieAccessDetails();

  void NotifyCompleted(int error);
  void PostNotifyCompleted(const base::SourceLocation& from_here, int error);
  void CompleteBlockedResponse(int error, bool should_report_orb_blocking,
                               std::optional<int32_t> reason);
  void DeleteSelf();
  void OnConnectionError();

  // The client: the in-process one when it is still there, else the pipe.
  lumom::URLLoaderClient* client();
  bool client_reachable();
  void DropClient();

  // Fields of the load, named as the loader's design names them.
  net::URLRequestContext* const url_request_context;
  DeleteCallback delete_callback;
  const int32_t resource_type;
  const bool enable_load_timing;
  bool has_received_response = false;
  const lumom::URLLoaderFactoryParams* const factory_params;
  lumom::CrossOriginEmbedderPolicyReporter* const coep_reporter;
  lumom::DocumentIsolationPolicyReporter* const dip_reporter;
  // The two reporters as the resource-policy checks report to them; null
  // without the reporter.
  std::unique_ptr<CorpViolationReporter> coep_violations_;
  std::unique_ptr<CorpViolationReporter> dip_violations_;
  const int32_t request_id_;
  const int32_t keepalive_request_size;
  const bool keepalive;
  std::optional<lumom::ClientSecurityStateRecord> client_security_state;
  const bool do_not_prompt_for_login;
  std::unique_ptr<net::URLRequest> url_request_;
  // The request's own implementation, taken once; null for a test's
  // scripted request, which has none of the implementation's hooks.
  net::URLRequestImpl* url_request_impl_ = nullptr;
  // Bound to the caller's pending receiver, when it gave one.
  std::unique_ptr<lumom::URLLoaderBindableReceiver> receiver_;
  // Unbound when the caller gave no client pipe, and once dropped.
  lumom::URLLoaderClientBindableRemote client_remote_;
  base::WeakHandle<lumom::URLLoaderClient> sync_client_;
  bool client_dropped_ = false;

  // The body pipe.
  int64_t total_written_bytes = 0;
  lumo::ScopedHandle response_body_stream;
  std::shared_ptr<PipeWriteRegion> pending_write;
  uint32_t pending_write_size = 0;
  uint32_t pending_write_offset = 0;
  lumo::SimpleWatcher writable_watcher;
  lumo::SimpleWatcher peer_closed_watcher;
  net::NetBufferRef<net::NetBuffer> discard_buffer;
  int32_t read_state = kReadIdle;
  // The head went to the client.
  bool response_sent_ = false;

  std::optional<lumom::CorsFailureRecord> blocked_status;
  std::unique_ptr<lumom::URLResponseInfo> response;
  lumo::ScopedHandle consumer_handle;
  bool orb_sniffing_needed = false;
  bool mime_sniffing_needed = false;
  std::string mime_type_hint_;
  std::unique_ptr<OrbResponseAnalyzer> orb_analyzer;
  OrbMediaUrlSet* const orb_media_urls;
  std::optional<url::CanonicalURL> pending_redirect_url;
  std::optional<std::string> dizirire_request_id;
  uint32_t options_;
  int64_t reported_total_encoded_bytes = 0;
  const int32_t request_mode;
  const int32_t credentials_mode;
  const int32_t request_destination;
  const bool has_user_activation;
  // The request came with trusted parameters: its heads carry the trusted
  // connect timing.
  const bool has_trusted_params;
  const bool is_ad_request_;
  std::vector<std::vector<uint8_t>> expected_public_keys;
  bool first_auth_attempt = true;
  std::optional<lumom::TokenRecord> fetch_window_id;
  std::unique_ptr<LocalNetworkAccessChecker> local_network_checker;
  bool has_fetch_streaming_upload_body = false;
  std::unique_ptr<FileOpenerForUpload> file_opener;
  // The request's private-state-token operation and the helper that runs
  // it; the helper exists only where the context has a token store.
  std::optional<lumom::TrustTokenParamsRecord> trust_token_params_;
  std::unique_ptr<TrustTokenLoaderInterceptor> trust_token_helper;
  // The response's header lines while the helper finalizes on them.
  TrustTokenResponseHeaders trust_token_response_lines_;
  std::unique_ptr<UploadProgressTracker> upload_progress_tracker;
  bool emitted_raw_request_info = false;
  bool raw_response_reported = false;
  int64_t request_line_length_ = 0;
  int64_t request_headers_size_ = 0;
  std::shared_ptr<const net::HttpResponseHeaders> raw_response_headers_;
  bool accept_ch_frame_seen = false;
  // Made only when the request's trusted parameters name an observer.
  std::unique_ptr<AcceptCHFrameInterceptor> accept_ch_interceptor;
  const bool provide_data_use_updates;
  int32_t write_attempts = 0;
  int32_t blocked_writes = 0;
  bool slop_bucket_used = false;
  std::unique_ptr<SlopRequestBuffer> slop_bucket;
  std::unique_ptr<PartialDecoder> partial_decoder;
  std::optional<PartialDecoderResult> partial_decoder_result;
  uint32_t partial_decode_limit = kSniffLimit;
  // Not owned; null when nothing records the body.
  BodyRecorder* const body_recorder;
  // The headers the browser already served for this request, from the
  // trusted parameters; null without them.
  std::shared_ptr<const net::HttpResponseHeaders> synthetic_response_checker;
  bool local_network_permission_pending = false;
  // The request's own observer, else the factory's; null without either.
  std::unique_ptr<lumom::URLLoaderNetworkServiceObserverRemote>
      own_network_observer_;
  lumom::URLLoaderNetworkServiceObserver* network_observer_ = nullptr;
  std::unique_ptr<lumom::AuthChallengeResponderReceiver> auth_responder_;
  std::unique_ptr<lumom::ClientCertificateResponderReceiver>
      client_certificate_responder_;
  // Marks eligible requests writable and hands shared-storage writes of
  // their responses to the network observer.
  std::unique_ptr<SharedStorageRequestHelper> shared_storage_helper;
  // What goes on once the helper has handled a response's writes.
  base::SingleUseClosure after_shared_storage_;
  // Hands the ad-auction event records of redirects and the response to
  // the network observer.
  std::unique_ptr<AdAuctionEventRecordHelper> ad_auction_event_helper_;
  // The request's permissions policy; none when it carries none or one
  // that makes no policy.
  std::optional<PermissionsPolicy> permissions_policy_;
  // The request's own cookie-access observer, else the factory's; null
  // without either.
  std::unique_ptr<lumom::CookieAccessObserverRemote> own_cookie_observer_;
  lumom::CookieAccessObserver* cookie_observer_ = nullptr;
  // The request's own developer-tools observer, else the factory's; null
  // without either.
  std::unique_ptr<lumom::DizIrireObserverRemote> own_dizirire_observer_;
  lumom::DizIrireObserver* dizirire_observer_ = nullptr;
  // The request's own private-state-token access observer, else the
  // factory's; null without either.
  std::unique_ptr<lumom::TrustTokenAccessObserverRemote>
      own_trust_token_observer_;
  lumom::TrustTokenAccessObserver* trust_token_observer_ = nullptr;
  // The device-bound-session access observer the request stack reports the
  // load's session accesses to: the request's own, else the factory's;
  // null without either.
  std::shared_ptr<DeviceBoundSessionObserverHolder>
      device_bound_session_observer_;
  // The load's own trusted header client, held for the life of the load
  // and only watched: its loss ends the load. Bound only for a load that
  // asked for one through a factory that has one.
  std::unique_ptr<lumom::TrustedHeaderClientRemote> header_client_;
  std::vector<CookieAccessDetails> pending_cookie_access_details;
  std::vector<std::pair<std::string, std::string>> returned_cookies;
  // Whether the trusted caller asked for its own "Cookie" header to be
  // kept, and the value kept for the current hop (empty without one). The
  // header itself goes out with the caller's other headers either way.
  bool take_cookies_from_headers_ = false;
  std::string caller_cookie_header_;
  // The shared-dictionary checker's last answer for this load: whether it
  // may read a dictionary it holds.
  bool shared_dictionary_allowed_ = false;
  const int32_t traffic_annotation_hash_;
  const cors::OriginAccessRules* const origin_access_list_;

  // The scheduler's view of the request and its handle on it.
  SchedulerClientRef scheduler_client_;
  std::unique_ptr<SchedulerView> scheduler_view_;
  std::unique_ptr<ScheduledResourceRequest> scheduled_request_;
  bool deferred_by_scheduler_ = false;
  // The registration of the request's source with its throttling profile.
  std::unique_ptr<ThrottlingRegistrationToken> throttling_token_;
  // Null when no debugging client collects this request's body.
  std::unique_ptr<DurableMessageCollectorFanOut> durable_messages_;
  // The head's content-decoding types, kept until the head is final.
  std::vector<int32_t> durable_decoding_types_;

  base::WeakHandleFactory<URLLoader> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_URL_LOADER_H_
