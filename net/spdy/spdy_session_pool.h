// Owns the HTTP/2 sessions of one HTTP network session and decides which
// may serve a new request: the session of the request's key, or, through
// IP pooling, a session to the same address whose certificate covers the
// request's host. Requests for a key whose session is being set up wait
// here; one of them (the blocking one) makes the connection.

#ifndef NET_SPDY_SPDY_SESSION_POOL_H_
#define NET_SPDY_SPDY_SESSION_POOL_H_

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/base/network_change_notifier.h"
#include "net/dns/resolution_records.h"
#include "net/http/connection_management_config.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/pool_peers.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/spdy/spdy_session.h"
#include "net/spdy/spdy_session_key.h"
#include "net/ssl/ssl_client_context.h"

namespace net {

class SpdySessionPool;

// Off by default: the pool keeps no keep-alive observers.
extern const base::Feature kConnectionKeepAliveForHttp2;
// A session made on a bare socket (an HTTPS proxy's) passes the same
// transport security and handshake-settings checks as one made on a pooled
// socket handle.
extern const base::Feature kSpdySessionForProxyAdditionalChecks;

// A caller's wait for a session of its key. Destroying a request still in
// its pool withdraws it.
class SpdySessionRequest {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnSpdySessionAvailable(
        base::WeakHandle<SpdySession> spdy_session) = 0;
  };

  SpdySessionRequest(const SpdySessionKey& key, bool enable_ip_based_pooling,
                     bool is_websocket, bool is_blocking_request_for_session,
                     Delegate* delegate, SpdySessionPool* pool);
  ~SpdySessionRequest();
  SpdySessionRequest(const SpdySessionRequest&) = delete;
  SpdySessionRequest& operator=(const SpdySessionRequest&) = delete;

  const SpdySessionKey& key() const { return key_; }
  bool enable_ip_based_pooling() const { return enable_ip_based_pooling_; }
  bool is_websocket() const { return is_websocket_; }
  bool is_blocking_request_for_session() const {
    return is_blocking_request_for_session_;
  }
  Delegate* delegate() { return delegate_; }
  void OnRemovedFromPool() { pool_ = nullptr; }

 private:
  const SpdySessionKey key_;
  const bool enable_ip_based_pooling_;
  const bool is_websocket_;
  const bool is_blocking_request_for_session_;
  Delegate* const delegate_;
  SpdySessionPool* pool_;
};

class SpdySessionPool : public SpdySessionPoolPeer,
                        public SpdySessionOwner,
                        public IPAddressChangeObserver,
                        public SSLClientContext::Observer {
 public:
  // `params` is the template of every session: the key and log text are
  // filled per session. `ssl_client_context` may be null.
  SpdySessionPool(SpdySessionParams params,
                  SSLClientContext* ssl_client_context,
                  bool cleanup_sessions_on_ip_address_changed,
                  bool go_away_on_ip_change);
  ~SpdySessionPool() override;
  SpdySessionPool(const SpdySessionPool&) = delete;
  SpdySessionPool& operator=(const SpdySessionPool&) = delete;

  // The session available for `key`, or empty. A session reached through
  // IP pooling is returned only when `enable_ip_based_pooling`.
  base::WeakHandle<SpdySession> FindAvailableSession(
      const SpdySessionKey& key, bool enable_ip_based_pooling,
      bool is_websocket, SourcedNetLog net_log);
  // An available session, or empty and `*request` to wait with; the first
  // request of a key blocks (its caller connects), the others wait, and
  // `on_blocking_request_destroyed` (may be null) runs for them when the
  // blocking one goes without a session.
  base::WeakHandle<SpdySession> RequestSession(
      const SpdySessionKey& key, bool enable_ip_based_pooling,
      bool is_websocket, SourcedNetLog net_log,
      base::ReusableClosure on_blocking_request_destroyed,
      SpdySessionRequest::Delegate* delegate,
      std::unique_ptr<SpdySessionRequest>* request, bool* is_blocking);
  void RemoveRequestForSpdySession(SpdySessionRequest* request);

  bool HasAvailableSession(const SpdySessionKey& key,
                           bool enable_ip_based_pooling,
                           bool is_websocket) const;
  // For the stream pool, which resolves hosts itself: a session connected
  // to one of `endpoint`'s addresses (IPv6 first) that may serve `key`,
  // which is then mapped to it with `dns_aliases`; empty when none. `key`
  // must have no available session.
  base::WeakHandle<SpdySession> FindMatchingIpSessionForServiceEndpoint(
      const SpdySessionKey& key, const ServiceEndpoint& endpoint,
      const std::set<std::string>& dns_aliases);
  std::set<std::string> GetDnsAliasesForSessionKey(
      const SpdySessionKey& key) const;

  // Takes the handle's socket into a new session, available under `key`
  // once its transport security and handshake settings pass; `initiator`
  // says whether a preconnect made it. The
  // configuration's keep-alive observer, if any, joins the key's list.
  [[nodiscard]] int CreateAvailableSessionFromSocketHandle(
      const SpdySessionKey& key, std::unique_ptr<StreamSocketHandle> handle,
      SourcedNetLog net_log, base::WeakHandle<SpdySession>* session,
      const std::optional<ConnectionManagementConfig>& keep_alive_config =
          std::nullopt,
      SessionCreationInitiator initiator = SessionCreationInitiator::kOther);

  // The same for a socket of no socket pool (a proxy connect job's): the
  // checks run only while kSpdySessionForProxyAdditionalChecks is on.
  [[nodiscard]] int CreateAvailableSessionFromSocket(
      const SpdySessionKey& key, std::unique_ptr<StreamSocketHandle> handle,
      SourcedNetLog net_log, base::WeakHandle<SpdySession>* session);

  // While keep-alive is on, `observer` hears when sessions of `key` close
  // and when one is refused. Each observer joins a key's list once; dead
  // handles leave it when the list is next told something.
  void RegisterKeepAliveObserver(
      const SpdySessionKey& key,
      base::WeakHandle<ConnectionKeepAliveObserver> observer);
  bool connection_keep_alive_enabled() const {
    return connection_keep_alive_enabled_;
  }
  // The feature cannot be switched on in this program; tests turn the
  // behaviour on here.
  void set_connection_keep_alive_enabled_for_testing(bool enabled) {
    connection_keep_alive_enabled_ = enabled;
  }

  // SpdySessionPoolPeer:
  bool HasPendingRequestForSession(const SpdySessionKey& key) override;
  [[nodiscard]] bool FindAvailableSession(const SpdySessionKey& key,
                                          bool* supports_websockets) override;
  [[nodiscard]] bool OnHostResolutionCompleteShared(
      const SpdySessionKey& key, bool is_websocket,
      const EndpointMetadata& metadata,
      const std::vector<IPEndPoint>& addresses,
      const std::set<std::string>& aliases) override;

  // SpdySessionOwner:
  void MakeSessionUnavailable(base::WeakHandle<SpdySession> session) override;
  void RemoveUnavailableSession(base::WeakHandle<SpdySession> session) override;

  void CloseCurrentSessions(NetError error);
  void CloseCurrentIdleSessions(const std::string& description);
  void CloseAllSessions();
  void MakeCurrentSessionsGoingAway(NetError error);

  // IPAddressChangeObserver:
  void OnIPAddressChanged() override;
  // SSLClientContext::Observer:
  void OnSSLConfigChanged(
      SSLClientContext::SSLConfigChangeType change_type) override;
  void OnSSLConfigForServersChanged(
      const std::set<HostAndPort>& servers) override;

  base::ListValue SpdySessionPoolInfoToValue() const;
  size_t session_count() const { return sessions_.size(); }

 private:
  struct RequestInfoForKey {
    RequestInfoForKey();
    ~RequestInfoForKey();
    bool has_blocking_request = false;
    std::set<SpdySessionRequest*> request_set;
    std::vector<base::ReusableClosure> deferred_callbacks;
  };
  using AvailableSessionMap =
      std::map<SpdySessionKey, base::WeakHandle<SpdySession>>;

  // A new session for `key`; a key pooled onto another session leaves it.
  std::unique_ptr<SpdySession> CreateSession(
      const SpdySessionKey& key,
      const std::optional<ConnectionManagementConfig>& keep_alive_config,
      SessionCreationInitiator initiator);
  // Makes `session` the key's available one; with the checks, refuses it
  // for inadequate transport security or bad handshake settings.
  [[nodiscard]] int InsertSession(const SpdySessionKey& key,
                                  std::unique_ptr<SpdySession> session,
                                  SourcedNetLog net_log,
                                  bool perform_post_insertion_checks,
                                  base::WeakHandle<SpdySession>* out);
  void UpdatePendingRequests(const SpdySessionKey& key);
  void RemoveRequestInternal(
      std::map<SpdySessionKey, RequestInfoForKey>::iterator it,
      SpdySessionRequest* request);
  void PostUpdatePendingRequests(const SpdySessionKey& key);
  void MapKeyToAvailableSession(const SpdySessionKey& key,
                                base::WeakHandle<SpdySession> session,
                                std::set<std::string> dns_aliases);
  void UnmapKey(const SpdySessionKey& key);
  void RemoveAliases(const SpdySessionKey& key);
  void CloseCurrentSessionsHelper(NetError error,
                                  const std::string& description,
                                  bool idle_only);
  void RetireSessions(bool (*matches)(const SpdySession&,
                                      const std::set<HostAndPort>&),
                      const std::set<HostAndPort>& servers, NetError error);
  std::vector<base::WeakHandle<SpdySession>> SessionSnapshot() const;
  void NotifyKeepAliveSessionClosed(const SpdySession& session);
  void NotifyKeepAliveConnectionFailed(const SpdySessionKey& key);
  // The key's live observers, with the dead ones dropped from its list.
  std::vector<base::WeakHandle<ConnectionKeepAliveObserver>>
  LiveKeepAliveObservers(const SpdySessionKey& key);

  const SpdySessionParams params_;
  SSLClientContext* const ssl_client_context_;
  const bool cleanup_sessions_on_ip_address_changed_;
  const bool go_away_on_ip_change_;
  std::map<SpdySession*, std::unique_ptr<SpdySession>> sessions_;
  AvailableSessionMap available_sessions_;
  std::multimap<IPEndPoint, SpdySessionKey> aliases_;
  std::map<SpdySessionKey, std::set<std::string>> dns_aliases_by_session_key_;
  std::map<SpdySessionKey, RequestInfoForKey> spdy_session_request_map_;
  bool connection_keep_alive_enabled_;
  std::map<SpdySessionKey,
           std::vector<base::WeakHandle<ConnectionKeepAliveObserver>>>
      keep_alive_observers_;
  base::WeakHandleFactory<SpdySessionPool> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SPDY_SPDY_SESSION_POOL_H_
