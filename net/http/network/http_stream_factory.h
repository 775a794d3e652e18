// HttpStreamFactory: where a network transaction asks for a stream. For
// each request it makes one JobController, which resolves the proxy,
// decides which Jobs (connection attempts) to race and hands the winner's
// stream to the caller's HttpStreamRequestDelegate; the caller holds the
// returned HttpStreamRequest while it waits. One factory per session.
//

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/network_anonymization_key.h"
#include "net/base/privacy_mode.h"
#include "net/base/request_priority.h"
#include "net/dns/resolution_records.h"
#include "net/http/http_request_info.h"
#include "net/http/network/http_stream_request.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/client_socket_pool.h"
#include "url/canonical_url.h"
#include "url/scheme_host_port_tuple.h"

namespace net {

class HttpNetworkSession;
class HttpResponseHeaders;
class WebSocketHandshakeStreamCreateHelper;

// The part of an HttpRequestInfo that controllers and jobs keep.
struct StreamRequestInfo {
  StreamRequestInfo();
  explicit StreamRequestInfo(const HttpRequestInfo& request_info);
  StreamRequestInfo(const StreamRequestInfo&);
  StreamRequestInfo& operator=(const StreamRequestInfo&);
  ~StreamRequestInfo();

  url::CanonicalURL url;
  std::string method;
  NetworkAnonymizationKey network_anonymization_key;
  int32_t traffic_annotation_hash = -1;
  bool is_http1_allowed = true;
  int32_t load_flags = 0;
  PrivacyMode privacy_mode = PrivacyMode::kDisabled;
  SecureDnsPolicy secure_dns_policy = SecureDnsPolicy::kAllow;
  NetworkHandle target_network = kInvalidNetworkHandle;
  std::optional<ConnectionManagementConfig> connection_management_config;
};

// Load flags this subsystem reads.
inline constexpr int32_t kLoadFlagBypassProxy = 0x80;

class HttpStreamFactory {
 public:
  class Job;
  class JobController;
  class JobFactory;

  explicit HttpStreamFactory(HttpNetworkSession* session);
  HttpStreamFactory(const HttpStreamFactory&) = delete;
  HttpStreamFactory& operator=(const HttpStreamFactory&) = delete;
  virtual ~HttpStreamFactory();

  // Stores the alternative services a response's Alt-Svc header names
  // for `http_server` ("clear" forgets them; a malformed value changes
  // nothing). Called by the transaction for every response it reads.
  static void ProcessAlternativeServices(
      HttpNetworkSession* session,
      const NetworkAnonymizationKey& network_anonymization_key,
      const HttpResponseHeaders* headers,
      const url::SchemeHostPortTuple& http_server);

  std::unique_ptr<HttpStreamRequest> RequestStream(
      const HttpRequestInfo& request_info, NetRequestPriority priority,
      const std::vector<AllowedBadCert>& allowed_bad_certs,
      HttpStreamRequestDelegate* delegate, bool enable_ip_based_pooling,
      bool enable_alternative_services, const SourcedNetLog& net_log);

  // The same road for a WebSocket handshake: `create_helper` (must outlive
  // the request) makes the stream, which the delegate gets through
  // OnWebSocketStreamReady.
  std::unique_ptr<HttpStreamRequest> RequestWebSocketHandshakeStream(
      const HttpRequestInfo& request_info, NetRequestPriority priority,
      const std::vector<AllowedBadCert>& allowed_bad_certs,
      HttpStreamRequestDelegate* delegate,
      WebSocketHandshakeStreamCreateHelper* create_helper,
      bool enable_ip_based_pooling, bool enable_alternative_services,
      const SourcedNetLog& net_log);

  // The same road for a bidirectional stream: the delegate gets
  // OnBidirectionalStreamImplReady, or OnStreamFailed with ERR_FAILED when
  // the connection offers no multiplexed stream.
  std::unique_ptr<HttpStreamRequest> RequestBidirectionalStreamImpl(
      const HttpRequestInfo& request_info, NetRequestPriority priority,
      const std::vector<AllowedBadCert>& allowed_bad_certs,
      HttpStreamRequestDelegate* delegate, bool enable_ip_based_pooling,
      bool enable_alternative_services, const SourcedNetLog& net_log);

  // Opens up to `num_streams` connections; `callback` (may be empty) runs
  // once the preconnect is over.
  void PreconnectStreams(int num_streams, const HttpRequestInfo& request_info,
                         base::SingleUseClosure callback);

  // Stores the alternative services that the response's Alt-Svc header
  // names for the origin of `url` (see ProcessAlternativeServices); a
  // response without the header changes nothing and works out no origin.
  void ReadAltSvcHeader(
      HttpNetworkSession* session,
      const NetworkAnonymizationKey& network_anonymization_key,
      const HttpResponseHeaders& headers, const url::CanonicalURL& url);

  // A controller that has nothing left to do: removed and destroyed.
  void OnJobControllerComplete(JobController* controller);

  size_t num_job_controllers() const { return job_controllers_.size(); }
  HttpNetworkSession* session() const { return session_; }
  // Replaces the job factory (tests).
  void SetJobFactoryForTesting(std::unique_ptr<JobFactory> job_factory);

 private:
  std::unique_ptr<HttpStreamRequest> RequestStreamInternal(
      const HttpRequestInfo& request_info, NetRequestPriority priority,
      const std::vector<AllowedBadCert>& allowed_bad_certs,
      HttpStreamRequestDelegate* delegate, StreamType stream_type,
      WebSocketHandshakeStreamCreateHelper* websocket_create_helper,
      bool enable_ip_based_pooling, bool enable_alternative_services,
      const SourcedNetLog& net_log);

  HttpNetworkSession* const session_;
  std::unique_ptr<JobFactory> job_factory_;
  std::map<JobController*, std::unique_ptr<JobController>> job_controllers_;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_H_
