/*
 * Turns each stream request or preconnect into a JobController, keeps it in a map and destroys it
 * when it reports that it is done. The three public request methods differ in stream type and
 * WebSocket helper and meet in RequestStreamInternal; PreconnectStreams builds its controller by
 * itself, with no delegate. Controllers get raw pointers to the session and the job factory, so
 * both must outlive them. Apart from that, the Alt-Svc methods turn a response header into stored
 * alternative services for its origin.
 */
#include "net/http/network/http_stream_factory.h"

#include <utility>

#include "base/check.h"
#include "net/upload/upload_data_stream.h"
#include "net/http/server_properties/alt_svc_header_parser.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/http/network/http_network_session.h"
#include "net/http/server_properties/http_server_properties.h"
#include "net/http/http_response_headers.h"
#include "net/http/network/http_stream_factory_job.h"
#include "net/http/network/http_stream_factory_job_controller.h"
#include "net/quic/quic_session_pool.h"

namespace net {

namespace {

// The session's QUIC parameter; the main job waits when there is no QUIC.
bool DelayMainJobWithAvailableSpdySession(HttpNetworkSession* session) {
  QuicSessionPool* quic = session->quic_session_pool();
  return !quic || quic->params().delay_main_job_with_available_spdy_session;
}

}  // namespace

StreamRequestInfo::StreamRequestInfo() = default;

// HTTP/1 is ruled out only by an upload stream that does not allow it; a request without a body
// may use it. The stream is asked here and not kept.
StreamRequestInfo::StreamRequestInfo(const HttpRequestInfo& request_info)
    : url(request_info.url),
      method(request_info.method),
      network_anonymization_key(request_info.network_anonymization_key),
      traffic_annotation_hash(request_info.traffic_annotation_hash),
      is_http1_allowed(!request_info.upload_data_stream ||
                       request_info.upload_data_stream->AllowsHttp1()),
      load_flags(request_info.load_flags),
      privacy_mode(request_info.privacy_mode),
      secure_dns_policy(request_info.secure_dns_policy),
      target_network(request_info.target_network),
      connection_management_config(
          request_info.connection_management_config) {}

StreamRequestInfo::StreamRequestInfo(const StreamRequestInfo&) = default;
StreamRequestInfo& StreamRequestInfo::operator=(const StreamRequestInfo&) =
    default;
StreamRequestInfo::~StreamRequestInfo() = default;

HttpStreamFactory::HttpStreamFactory(HttpNetworkSession* session)
    : session_(session), job_factory_(std::make_unique<JobFactory>()) {}

HttpStreamFactory::~HttpStreamFactory() {
  // Controllers first: their jobs may still use the job factory.
  job_controllers_.clear();
  job_factory_.reset();
}

void HttpStreamFactory::SetJobFactoryForTesting(
    std::unique_ptr<JobFactory> job_factory) {
  // The old factory is freed here, while existing controllers were given a raw pointer to it, so
  // set the new one before the first request or preconnect.
  job_factory_ = std::move(job_factory);
}

std::unique_ptr<HttpStreamRequest> HttpStreamFactory::RequestStream(
    const HttpRequestInfo& request_info, NetRequestPriority priority,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    HttpStreamRequestDelegate* delegate, bool enable_ip_based_pooling,
    bool enable_alternative_services, const SourcedNetLog& net_log) {
  return RequestStreamInternal(request_info, priority, allowed_bad_certs,
                               delegate, StreamType::HTTP_STREAM,
                               /*websocket_create_helper=*/nullptr,
                               enable_ip_based_pooling,
                               enable_alternative_services, net_log);
}

std::unique_ptr<HttpStreamRequest>
HttpStreamFactory::RequestWebSocketHandshakeStream(
    const HttpRequestInfo& request_info, NetRequestPriority priority,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    HttpStreamRequestDelegate* delegate,
    WebSocketHandshakeStreamCreateHelper* create_helper,
    bool enable_ip_based_pooling, bool enable_alternative_services,
    const SourcedNetLog& net_log) {
  CHECK(create_helper);
  // Still HTTP_STREAM: the non-null helper, not the stream type, is what marks the request as a
  // WebSocket one.
  return RequestStreamInternal(request_info, priority, allowed_bad_certs,
                               delegate, StreamType::HTTP_STREAM, create_helper,
                               enable_ip_based_pooling,
                               enable_alternative_services, net_log);
}

std::unique_ptr<HttpStreamRequest>
HttpStreamFactory::RequestBidirectionalStreamImpl(
    const HttpRequestInfo& request_info, NetRequestPriority priority,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    HttpStreamRequestDelegate* delegate, bool enable_ip_based_pooling,
    bool enable_alternative_services, const SourcedNetLog& net_log) {
  return RequestStreamInternal(request_info, priority, allowed_bad_certs,
                               delegate, StreamType::BIDIRECTIONAL_STREAM,
                               /*websocket_create_helper=*/nullptr,
                               enable_ip_based_pooling,
                               enable_alternative_services, net_log);
}

std::unique_ptr<HttpStreamRequest> HttpStreamFactory::RequestStreamInternal(
    const HttpRequestInfo& request_info, NetRequestPriority priority,
    const std::vector<AllowedBadCert>& allowed_bad_certs,
    HttpStreamRequestDelegate* delegate, StreamType stream_type,
    WebSocketHandshakeStreamCreateHelper* websocket_create_helper,
    bool enable_ip_based_pooling, bool enable_alternative_services,
    const SourcedNetLog& net_log) {
  auto controller = std::make_unique<JobController>(
      this, delegate, session_, job_factory_.get(), request_info,
      /*is_preconnect=*/false,
      /*is_websocket=*/websocket_create_helper != nullptr,
      enable_ip_based_pooling,
      enable_alternative_services,
      DelayMainJobWithAvailableSpdySession(session_), allowed_bad_certs);
  // Taken before the move below; the controller stays at the same heap address, so the pointer is
  // good both as map key and for the calls.
  JobController* raw = controller.get();
  raw->set_websocket_handshake_stream_create_helper(websocket_create_helper);
  CHECK(!job_controllers_.contains(raw));
  // The map must own the controller before Start runs: OnJobControllerComplete looks it up and
  // CHECKs that it is there.
  job_controllers_.emplace(raw, std::move(controller));
  return raw->Start(delegate, net_log, stream_type, priority);
}

void HttpStreamFactory::PreconnectStreams(int num_streams,
                                          const HttpRequestInfo& request_info,
                                          base::SingleUseClosure callback) {
  // No controller is made for an invalid URL. The callback still runs, before this method returns,
  // so a caller waiting on it is not left hanging.
  if (!request_info.url.is_valid()) {
    if (callback) std::move(callback).Run();
    return;
  }
  // Nobody waits for a stream, so the delegate is null and Preconnect takes the place of Start.
  // With no caller to choose, IP-based pooling and alternative services are both on and no bad
  // certificate is allowed.
  auto controller = std::make_unique<JobController>(
      this, nullptr, session_, job_factory_.get(), request_info,
      /*is_preconnect=*/true, /*is_websocket=*/false,
      /*enable_ip_based_pooling=*/true, /*enable_alternative_services=*/true,
      DelayMainJobWithAvailableSpdySession(session_),
      std::vector<AllowedBadCert>());
  JobController* raw = controller.get();
  job_controllers_.emplace(raw, std::move(controller));
  raw->Preconnect(num_streams, std::move(callback));
}

void HttpStreamFactory::ReadAltSvcHeader(
    HttpNetworkSession* session,
    const NetworkAnonymizationKey& network_anonymization_key,
    const HttpResponseHeaders& headers, const url::CanonicalURL& url) {
  if (!headers.Contains("Alt-Svc")) return;
  ProcessAlternativeServices(session, network_anonymization_key, &headers,
                             url::SchemeHostPortTuple(url));
}

void HttpStreamFactory::OnJobControllerComplete(JobController* controller) {
  auto it = job_controllers_.find(controller);
  CHECK(it != job_controllers_.end());
  // Ownership leaves the map first and the controller dies when `owned` goes out of scope, so it
  // is no longer counted or findable while its destructor runs. The caller must not use the
  // controller after this returns.
  std::unique_ptr<JobController> owned = std::move(it->second);
  job_controllers_.erase(it);
}

void HttpStreamFactory::ProcessAlternativeServices(
    HttpNetworkSession* session,
    const NetworkAnonymizationKey& network_anonymization_key,
    const HttpResponseHeaders* headers,
    const url::SchemeHostPortTuple& http_server) {
  if (!headers) return;
  const std::optional<std::string> value = headers->GetNormalizedHeader("alt-svc");
  if (!value) return;
  const std::optional<std::vector<AltSvcEntry>> entries =
      ParseAltSvcHeader(*value);
  // Stops only when the parser gives no result; an empty list goes on and replaces what is stored
  // for the origin.
  if (!entries) return;
  // The net:: prefix is needed: inside the class, the plain name finds this member function rather
  // than the namespace's. That one turns the parsed entries into services, given what the session
  // has enabled.
  session->http_server_properties()->SetAlternativeServices(
      http_server, network_anonymization_key,
      net::ProcessAlternativeServices(
          *entries, session->params().enable_http2,
          session->IsQuicEnabled(),
          session->quic_session_pool()->params().supported_versions));
}

}  // namespace net
