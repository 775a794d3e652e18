// HttpStreamFactory::Job: one attempt to obtain a stream along one route.
// A job reuses an available HTTP/2 session for its key when there is one;
// otherwise it asks the socket pool manager for a TCP (or TLS) socket to
// its destination and wraps it in an HttpBasicStream, or, when TLS
// negotiated "h2", turns the socket into a pooled HTTP/2 session and opens
// a SpdyHttpStream on it. It reports exactly one outcome to its delegate,
// the job controller, from a posted task.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_JOB_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_JOB_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "net/http/network/http_stream_factory.h"
#include "net/quic/quic_session_key.h"
#include "net/quic/quic_version.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/spdy/spdy_session_key.h"
#include "net/spdy/spdy_session_pool.h"

namespace net {

// The kinds of jobs; the text is the net-log "type".
enum class JobType : int32_t {
  MAIN = 0,
  ALTERNATIVE = 1,
  DNS_ALPN_H3 = 2,
  PRECONNECT = 3,
  PRECONNECT_DNS_ALPN_H3 = 4,
  WEBSOCKET_OVER_HTTP3 = 5,
};
// "main", "alternative", ...; empty for any other value.
const char* JobTypeText(JobType type);

// How a job's state loop ended, for the session-creation histograms.
struct JobSessionOutcome {
  int result = 0;
  bool quic = false;
  // The job used a session that was there before it.
  bool reused = false;
  bool preconnect = false;
  // A preconnect that asked for DNS HTTPS ALPN.
  bool dns_alpn_h3 = false;
  std::string host;
  int32_t traffic_annotation_hash = -1;
};
// "Net.SessionCreate." + "Quic" or "Spdy" (+ ".TalvioHost" for the main
// hosts) ".HasTrafficAnnotation" and ".TrafficAnnotation" for a new session;
// for preconnects to the main hosts also the
// "Net.SessionCreate.TalvioSearch.Preconnect2" histograms.
void RecordJobSessionHistograms(const JobSessionOutcome& outcome);

class QuicSessionRequest;
class WebSocketHandshakeStreamCreateHelper;

class HttpStreamFactory::Job : public SpdySessionRequest::Delegate {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnStreamReady(Job* job) = 0;
    virtual void OnBidirectionalStreamImplReady(Job* job) = 0;
    virtual void OnStreamFailed(Job* job, int status) = 0;
    virtual void OnCertificateError(Job* job, int status,
                                    const SSLInfo& ssl_info) = 0;
    virtual void OnNeedsClientAuth(Job* job,
                                   SSLCertRequestInfo* cert_info) = 0;
    virtual void OnNeedsProxyAuth(Job* job,
                                  const HttpResponseInfo& proxy_response,
                                  const ProxyInfo& proxy_info,
                                  HttpAuthController* auth_controller) = 0;
    virtual void OnPreconnectsComplete(Job* job, int result) = 0;
    virtual void AddConnectionAttemptsToRequest(
        Job* job, const ConnectionAttempts& attempts) = 0;
    virtual void OnConnectionInitialized(Job* job, int rv) = 0;
    virtual bool ShouldWait(Job* job) = 0;
    // A QUIC job's session request is pending: a main job held back for it
    // may go on after `delay`.
    virtual void MaybeSetWaitTimeForMainJob(base::TimeDelta delay) = 0;
    // A QUIC job's host resolution for `destination` ended, at these times
    // (null when unknown).
    virtual void OnQuicHostResolution(
        const url::SchemeHostPortTuple& /*destination*/,
        base::MonotonicTime /*start*/, base::MonotonicTime /*end*/) {}
    // A QUIC job's connection failed on the default network and it tries
    // another.
    virtual void OnFailedOnDefaultNetwork(Job* /*job*/) {}
    virtual SourcedNetLog* GetNetLog() = 0;
    // What makes the stream of a WebSocket job (null for other requests).
    virtual WebSocketHandshakeStreamCreateHelper*
    websocket_handshake_stream_create_helper() {
      return nullptr;
    }
  };

  Job(Delegate* delegate, JobType job_type, HttpNetworkSession* session,
      const StreamRequestInfo& request_info, NetRequestPriority priority,
      const ProxyInfo& proxy_info,
      const std::vector<AllowedBadCert>& allowed_bad_certs,
      url::SchemeHostPortTuple destination, NextProto alternative_protocol,
      bool is_websocket, bool enable_ip_based_pooling, NetLog* net_log);
  // Waits this long for another job's HTTP/2 session before connecting.
  inline static constexpr base::TimeDelta kHttp2Throttle =
      base::TimeDelta::FromMilliseconds(300);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  ~Job() override;

  void Start(StreamType stream_type);
  void Preconnect(int num_streams);
  // Continues a job waiting in WAIT_COMPLETE.
  virtual void Resume();
  void Orphan();
  void SetPriority(NetRequestPriority priority);
  LoadState GetLoadState() const;
  [[nodiscard]] int RestartTunnelWithProxyAuth();

  bool TargettedSocketGroupHasActiveSocket() const;
  // Whether the HTTP/2 session pool could serve this job at once.
  bool HasAvailableSpdySession() const;
  // Whether the QUIC session pool could serve this QUIC job at once with
  // a session it already has.
  bool HasAvailableQuicSession() const;
  // Whether the stream went onto an HTTP/2 session that already existed.
  bool using_existing_spdy_session() const {
    return using_existing_spdy_session_;
  }
  const SpdySessionKey& spdy_session_key() const { return spdy_session_key_; }

  // Whether a request for `url` goes to the chain's only proxy as a plain
  // GET with the full URL instead of through a tunnel: an "http" URL and
  // one HTTP or HTTPS proxy.
  static bool IsGetToProxy(const ProxyChain& proxy_chain,
                           const url::CanonicalURL& url);
  // The key of the HTTP/2 session that may carry a request for
  // `origin_url`: a plain "http" GET through one HTTPS proxy pools on the
  // proxy's session, everything else on the origin's.
  static SpdySessionKey GetSpdySessionKey(const ProxyChain& proxy_chain,
                                          const url::CanonicalURL& origin_url,
                                          const StreamRequestInfo& request_info);
  // The same with the origin of `origin_url` already worked out.
  static SpdySessionKey GetSpdySessionKey(
      const ProxyChain& proxy_chain, const url::CanonicalURL& origin_url,
      const url::SchemeHostPortTuple& origin,
      const StreamRequestInfo& request_info);

  // SpdySessionRequest::Delegate:
  void OnSpdySessionAvailable(
      base::WeakHandle<SpdySession> spdy_session) override;
  std::unique_ptr<HttpStream> ReleaseStream() { return std::move(stream_); }
  std::unique_ptr<BidirectionalStreamImpl> ReleaseBidirectionalStreamImpl() {
    return std::move(bidirectional_stream_impl_);
  }

  JobType job_type() const { return job_type_; }
  NextProto negotiated_protocol() const { return negotiated_protocol_; }
  const ProxyInfo& proxy_info() const { return proxy_info_; }
  const NetErrorDetails& net_error_details() const {
    return net_error_details_;
  }
  const ResolutionErrorInfo& resolve_error_info() const {
    return resolve_error_info_;
  }
  // A job to a QUIC alternative asks the QUIC session pool instead of the
  // socket pools.
  bool using_quic() const { return using_quic_; }
  bool using_existing_quic_session() const {
    return using_existing_quic_session_;
  }
  // The version a QUIC job asks for; set before `Start`.
  void set_quic_version(QuicVersion version) { quic_version_ = version; }
  bool should_reconsider_proxy() const { return should_reconsider_proxy_; }
  SourcedNetLog net_log() const { return net_log_; }
  const url::SchemeHostPortTuple& destination() const { return destination_; }
  bool is_done() const { return next_state_ == STATE_DONE; }
  // Held back by its controller, waiting for Resume.
  bool is_waiting() const { return next_state_ == STATE_WAIT_COMPLETE; }

 private:
  enum State {
    STATE_START = 0,
    STATE_WAIT = 1,
    STATE_WAIT_COMPLETE = 2,
    STATE_INIT_CONNECTION = 3,
    STATE_INIT_CONNECTION_COMPLETE = 4,
    STATE_WAITING_USER_ACTION = 5,
    STATE_CREATE_STREAM = 6,
    STATE_CREATE_STREAM_COMPLETE = 7,
    STATE_DONE = 8,
    STATE_NONE = 9,
  };

  bool IsPreconnecting() const;
  // How the job's work ended, for the session-creation histograms.
  JobSessionOutcome SessionOutcome(int result) const;
  void OnIOComplete(int result);
  void RunLoop(int result);
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoStart();
  [[nodiscard]] int DoWait();
  [[nodiscard]] int DoWaitComplete(int result);
  // Begins the init-connection event and tells the controller what
  // DoInitConnectionImpl started.
  [[nodiscard]] int DoInitConnection();
  [[nodiscard]] int DoInitConnectionImpl();
  [[nodiscard]] int DoInitConnectionComplete(int result);
  [[nodiscard]] int DoCreateStream();
  [[nodiscard]] int DoInitQuicConnection();
  [[nodiscard]] int CreateQuicStream();
  void OnQuicHostResolution(int rv);
  void OnQuicSessionCreated(int rv);
  void OnFailedOnDefaultNetwork(int rv);
  // A failed QUIC job through a QUIC proxy: whether the next proxy chain
  // may be tried (should_reconsider_proxy), and the error to report.
  int MaybeReconsiderQuicProxy(int result);
  QuicSessionKey GetQuicSessionKey() const;
  [[nodiscard]] int DoCreateStreamComplete(int result);
  bool CanUseExistingSpdySession() const;
  bool ShouldThrottleConnectForSpdy() const;
  void ResumeInitConnection();
  [[nodiscard]] int CreateSpdyStream();
  // The request's keep-alive observer hears of the sessions of its key.
  void MaybeRegisterKeepAliveObserver();
  // A preconnect ended without a session for the keep-alive observer.
  void MaybeNotifyKeepAliveConnectionFailed();
  // `handle`: an idle socket of the group the pool handed out, or none.
  void OnPreconnectSocketsComplete(bool success,
                                   std::unique_ptr<ClientSocketHandle> handle);
  // Leaves the stream on `existing_spdy_session_`.
  [[nodiscard]] int SetSpdyHttpStream(bool is_existing_session);
  url::SchemeHostPortTuple SpdyServer() const;
  void OnNeedsProxyAuthCallback(const HttpResponseInfo& response,
                                HttpAuthController* auth_controller,
                                base::SingleUseClosure restart_with_auth);

  // `posted_at`: when the task was posted, for the delay histogram.
  void OnStreamReadyCallback(base::MonotonicTime posted_at);
  void OnBidirectionalStreamImplReadyCallback();
  void OnStreamFailedCallback(int result);
  void OnCertificateErrorCallback(int result, const SSLInfo& ssl_info);
  void OnNeedsClientAuthCallback(SSLCertRequestInfo* cert_info);
  void OnPreconnectsComplete(int result);

  const StreamRequestInfo request_info_;
  // The origin of the request's URL, worked out once for the job's life.
  const url::SchemeHostPortTuple request_origin_;
  NetRequestPriority priority_;
  const ProxyInfo proxy_info_;
  const std::vector<AllowedBadCert> allowed_bad_certs_;
  SourcedNetLog net_log_;
  std::unique_ptr<ClientSocketHandle> connection_;
  HttpNetworkSession* const session_;
  State next_state_ = STATE_NONE;
  bool started_ = false;
  const url::SchemeHostPortTuple destination_;
  Delegate* const delegate_;
  const JobType job_type_;
  const bool is_websocket_;
  const bool using_ssl_;
  const bool enable_ip_based_pooling_;
  const SpdySessionKey spdy_session_key_;
  base::WeakHandle<SpdySession> existing_spdy_session_;
  std::unique_ptr<SpdySessionRequest> spdy_session_request_;
  const bool using_quic_;
  // An HTTP/2 alternative over TCP: its connection must negotiate HTTP/2.
  const bool expect_spdy_;
  QuicVersion quic_version_ = kQuicVersionRfcV1;
  std::unique_ptr<QuicSessionRequest> quic_request_;
  bool using_existing_quic_session_ = false;
  // The QUIC request still has this news to give.
  bool expect_on_quic_host_resolution_ = false;
  bool expect_on_quic_session_created_ = false;
  bool init_connection_already_resumed_ = false;
  bool using_existing_spdy_session_ = false;
  bool should_reconsider_proxy_ = false;
  bool establishing_tunnel_ = false;
  std::unique_ptr<HttpStream> stream_;
  std::unique_ptr<BidirectionalStreamImpl> bidirectional_stream_impl_;
  NextProto negotiated_protocol_ = NextProto::kProtoUnknown;
  int num_streams_ = 0;
  StreamType stream_type_ = StreamType::BIDIRECTIONAL_STREAM;
  base::SingleUseClosure restart_with_auth_callback_;
  NetErrorDetails net_error_details_;
  ResolutionErrorInfo resolve_error_info_;
  base::WeakHandleFactory<Job> weak_factory_{this};
};

// Makes the jobs of the controllers; replaceable in tests.
class HttpStreamFactory::JobFactory {
 public:
  JobFactory() = default;
  virtual ~JobFactory() = default;

  virtual std::unique_ptr<Job> CreateJob(
      Job::Delegate* delegate, JobType job_type, HttpNetworkSession* session,
      const StreamRequestInfo& request_info, NetRequestPriority priority,
      const ProxyInfo& proxy_info,
      const std::vector<AllowedBadCert>& allowed_bad_certs,
      url::SchemeHostPortTuple destination, NextProto alternative_protocol,
      bool is_websocket, bool enable_ip_based_pooling, NetLog* net_log);
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_FACTORY_JOB_H_
