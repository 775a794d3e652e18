// TransportClientSocketPool: the pool that ordinary connections of an HTTP
// session come from, one per proxy chain. Requests are served from the
// group's idle sockets or queued in their group while connect jobs run,
// within a per-group limit, a per-pool limit (plus the randomised extra
// capacity) and the caller's choice to ignore limits.
//
// Jobs belong to their group, not to one request: a job is lent to the
// highest-priority request that needs one, so a late HIGHEST request takes
// over a job started for an earlier LOW one, and whichever job finishes
// first serves the head of the queue. Every asynchronous completion reaches
// the caller from a posted task; cancelling a request drops a completion
// that is posted but has not run yet.
//
//   TransportClientSocketPool pool(256, 6, base::TimeDelta::FromSeconds(60),
//                                  ProxyChain::Direct(), false, {}, &common,
//                                  true);
//   ClientSocketHandle handle;
//   handle.Init(key, params, std::nullopt, priority, SocketTag(),
//               RespectLimits::kEnabled, callback, {}, &pool, net_log);

#ifndef NET_SOCKET_POOLS_TRANSPORT_CLIENT_SOCKET_POOL_H_
#define NET_SOCKET_POOLS_TRANSPORT_CLIENT_SOCKET_POOL_H_

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/feature_list.h"
#include "base/memory/weak_handle.h"
#include "base/synchronization/lock.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/network_change_notifier.h"
#include "net/socket/pools/client_socket_pool.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/ssl/ssl_client_context.h"

namespace net {

extern const base::Feature kPermitTcpSocketPoolConnectBackupJobs;
extern const base::Feature kMaintainConnectionsOnIpv6TempAddrChange;
extern const base::Feature kEnableErrorCodePropagationForPreconnect;

// Collects one result per preconnect slot; the run that fills the last slot
// hands the list to the done callback (outside the lock).
class PreconnectResultBarrier {
 public:
  using DoneCallback = base::SingleUseCallback<void(std::vector<int>)>;
  // Runs `done` at once with an empty list when `slots` is 0.
  static std::shared_ptr<PreconnectResultBarrier> Create(size_t slots,
                                                         DoneCallback done);
  void Run(int result);

 private:
  PreconnectResultBarrier(size_t slots, DoneCallback done);

  base::Lock lock_;
  size_t remaining_;
  std::vector<int> results_;
  DoneCallback done_;
};

class TransportClientSocketPool : public ClientSocketPool,
                                  public IPAddressChangeObserver,
                                  public SSLClientContext::Observer {
 public:
  // The idle limit of sockets that carried traffic before.
  static constexpr base::TimeDelta kUsedIdleSocketTimeout =
      base::TimeDelta::FromSeconds(300);
  // How long a group's first job may run before a backup job races it.
  static constexpr base::TimeDelta kBackupJobDelay =
      base::TimeDelta::FromMilliseconds(250);

  TransportClientSocketPool(uint64_t max_sockets,
                            uint64_t max_sockets_per_group,
                            base::TimeDelta unused_idle_socket_timeout,
                            const ProxyChain& proxy_chain,
                            bool is_for_websockets,
                            SocketPoolAdditionalCapacity additional_capacity,
                            const ConnectJobCommonParams* common_params,
                            bool cleanup_on_ip_address_change = true,
                            std::unique_ptr<ConnectJobFactory> factory =
                                nullptr);
  TransportClientSocketPool(const TransportClientSocketPool&) = delete;
  TransportClientSocketPool& operator=(const TransportClientSocketPool&) =
      delete;
  // Flushes with ERR_ABORTED; no higher-layered pool may remain.
  ~TransportClientSocketPool() override;

  // ClientSocketPool:
  bool IsStalled() const override;
  void AddHigherLayeredPool(HigherLayeredPool* higher_pool) override;
  void RemoveHigherLayeredPool(HigherLayeredPool* higher_pool) override;
  [[nodiscard]] int RequestSocket(
      const GroupKey& group_key, SocketParamsRef params,
      const std::optional<TrafficAnnotation>& proxy_annotation,
      NetRequestPriority priority, const SocketTag& socket_tag,
      RespectLimits respect_limits, ClientSocketHandle* handle,
      NetCompletionCallback callback,
      const ProxyAuthCallback& proxy_auth_callback,
      const SourcedNetLog& net_log) override;
  [[nodiscard]] int RequestSockets(
      const GroupKey& group_key, SocketParamsRef params,
      const std::optional<TrafficAnnotation>& proxy_annotation, int num_sockets,
      PreconnectCompletionCallback callback,
      const SourcedNetLog& net_log) override;
  void SetPriority(const GroupKey& group_key, ClientSocketHandle* handle,
                   NetRequestPriority priority) override;
  void CancelRequest(const GroupKey& group_key, ClientSocketHandle* handle,
                     bool cancel_connect_job) override;
  void ReleaseSocket(const GroupKey& group_key,
                     std::unique_ptr<StreamSocket> socket,
                     int64_t group_generation) override;
  void FlushWithError(int error, std::string_view reason) override;
  void CloseIdleSockets(std::string_view reason) override;
  void CloseIdleSocketsInGroup(const GroupKey& group_key,
                               std::string_view reason) override;
  size_t IdleSocketCount() const override { return idle_socket_count_; }
  size_t IdleSocketCountInGroup(const GroupKey& group_key) const override;
  LoadState GetLoadState(const GroupKey& group_key,
                         const ClientSocketHandle* handle) const override;
  base::DictValue GetInfoAsValue(std::string_view name,
                                 std::string_view type) const override;
  bool HasActiveSocket(const GroupKey& group_key) const override;
  uint64_t TotalSocketCount() const override;

  // IPAddressChangeObserver: the notifier of this program gives no kind.
  void OnIPAddressChanged() override { OnIPAddressChangedOfKind(0); }
  // Kind 2 is an IPv6 temporary-address change, which keeps connections.
  void OnIPAddressChangedOfKind(int32_t kind);
  // From the TLS client context: 0 configuration, 1 certificate database,
  // 2 certificate verifier changed.
  void OnSSLConfigChanged(int32_t change_type);
  // SSLClientContext::Observer.
  void OnSSLConfigChanged(
      SSLClientContext::SSLConfigChangeType change_type) override {
    OnSSLConfigChanged(static_cast<int32_t>(change_type));
  }
  void OnSSLConfigForServersChanged(
      const std::set<HostAndPort>& servers) override;

  // Counters, for callers that size things and for tests.
  uint64_t handed_out_socket_count() const { return handed_out_count_; }
  uint64_t connecting_socket_count() const { return connecting_count_; }
  uint64_t max_sockets_per_group() const { return max_sockets_per_group_; }
  size_t NumActiveSocketsInGroup(const GroupKey& group_key) const;
  size_t NumConnectJobsInGroup(const GroupKey& group_key) const;
  size_t NumUnboundRequestsInGroup(const GroupKey& group_key) const;
  size_t NumNeverAssignedConnectJobsInGroup(const GroupKey& group_key) const;
  bool HasGroup(const GroupKey& group_key) const;
  void set_used_idle_socket_timeout(base::TimeDelta timeout) {
    used_idle_socket_timeout_ = timeout;
  }

 private:
  class Group;

  struct Request {
    ClientSocketHandle* handle = nullptr;  // null for a preconnect
    NetCompletionCallback callback;
    ProxyAuthCallback proxy_auth_callback;
    NetRequestPriority priority = NetRequestPriority::IDLE;
    RespectLimits respect_limits = RespectLimits::kEnabled;
    RequestFlags flags = kNormal;
    SocketParamsRef params;
    std::optional<TrafficAnnotation> proxy_annotation;
    SourcedNetLog net_log;
    SocketTag socket_tag;
    ConnectJob* job = nullptr;  // lent, not owned
  };

  // One FIFO list per priority; the head is the front of the highest
  // non-empty list.
  class RequestQueue {
   public:
    void Insert(std::unique_ptr<Request> request);
    // The requests in service order.
    std::vector<Request*> InOrder() const;
    Request* Head() const;
    std::unique_ptr<Request> Remove(const Request* request);
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    std::array<std::list<std::unique_ptr<Request>>, 6> lists_;
    size_t size_ = 0;
  };

  struct IdleSocket {
    std::unique_ptr<StreamSocket> socket;
    base::MonotonicTime start;
  };

  struct BoundRequest {
    std::unique_ptr<ConnectJob> job;
    std::unique_ptr<Request> request;
    int64_t generation = 0;
    int pending_error = 0;
  };

  class Group : public ConnectJobDelegate {
   public:
    Group(const GroupKey& key, TransportClientSocketPool* pool);
    ~Group() override;

    void OnConnectJobComplete(int result, ConnectJob* job) override;
    void OnNeedsProxyAuth(const HttpResponseInfo& response,
                          HttpAuthController* auth_controller,
                          base::SingleUseClosure restart_with_auth,
                          ConnectJob* job) override;

    size_t NumActiveSocketSlots() const;
    bool HasAvailableSocketSlot(uint64_t max_per_group) const;
    bool CanUseAdditionalSocketSlot(uint64_t max_per_group) const;
    bool IsEmpty() const;
    NetRequestPriority TopPendingPriority() const;

    void AddJob(std::unique_ptr<ConnectJob> job, bool is_preconnect);
    std::unique_ptr<ConnectJob> RemoveUnboundJob(ConnectJob* job);
    void RemoveAllUnboundJobs();
    void InsertUnboundRequest(std::unique_ptr<Request> request);
    std::unique_ptr<Request> RemoveUnboundRequest(Request* request);
    std::unique_ptr<Request> PopNextUnboundRequest();
    Request* FindUnboundRequest(const ClientSocketHandle* handle) const;
    // Null when no queued request has `handle`.
    std::unique_ptr<Request> FindAndRemoveUnboundRequest(
        const ClientSocketHandle* handle);
    [[nodiscard]] bool TryToUseNeverAssignedConnectJob();
    ConnectJob* GetConnectJobForHandle(const ClientSocketHandle* handle) const;
    void SetPriority(ClientSocketHandle* handle, NetRequestPriority priority);
    std::unique_ptr<BoundRequest> FindAndRemoveBoundRequestForConnectJob(
        ConnectJob* job);
    std::unique_ptr<BoundRequest> FindAndRemoveBoundRequest(
        const ClientSocketHandle* handle);
    Request* BindRequestToConnectJob(ConnectJob* job);

    const GroupKey& key() const { return key_; }
    std::list<IdleSocket>& idle_sockets() { return idle_sockets_; }
    const std::list<IdleSocket>& idle_sockets() const { return idle_sockets_; }
    const std::list<std::unique_ptr<ConnectJob>>& jobs() const {
      return jobs_;
    }
    const RequestQueue& unbound_requests() const { return unbound_requests_; }
    std::list<BoundRequest>& bound_requests() { return bound_requests_; }
    size_t never_assigned_job_count() const {
      return never_assigned_job_count_;
    }
    size_t active_socket_count() const { return active_socket_count_; }
    void IncrementActiveSocketCount() { ++active_socket_count_; }
    void DecrementActiveSocketCount();
    base::OneShotTimer& backup_job_timer() { return backup_job_timer_; }
    const base::OneShotTimer& backup_job_timer() const {
      return backup_job_timer_;
    }
    int64_t generation() const { return generation_; }
    void IncrementGeneration() { ++generation_; }

   private:
    void TryToAssignUnassignedJob(ConnectJob* job);
    void TryToAssignJobToRequest(Request* request);
    static void AssignJob(ConnectJob* job, Request* request);

    const GroupKey key_;
    TransportClientSocketPool* const pool_;
    size_t never_assigned_job_count_ = 0;
    std::list<IdleSocket> idle_sockets_;
    std::list<std::unique_ptr<ConnectJob>> jobs_;
    std::list<ConnectJob*> unassigned_jobs_;
    RequestQueue unbound_requests_;
    size_t active_socket_count_ = 0;
    base::OneShotTimer backup_job_timer_;
    std::list<BoundRequest> bound_requests_;
    int64_t generation_ = 0;
  };

  using GroupMap = std::map<GroupKey, std::unique_ptr<Group>>;

  struct PendingCallback {
    NetCompletionCallback callback;
    int result = 0;
  };

  // Request side.
  [[nodiscard]] int RequestSocketInternal(
      const GroupKey& key, Request& request,
      std::shared_ptr<PreconnectResultBarrier> barrier);
  [[nodiscard]] bool AssignIdleSocketToRequest(Request& request, Group* group);
  void HandOutSocket(std::unique_ptr<StreamSocket> socket,
                     StreamSocketHandle::SocketReuseType reuse_type,
                     const ConnectTiming& timing,
                     std::optional<ResolutionDetails> details,
                     ClientSocketHandle* handle, base::TimeDelta idle_time,
                     Group* group, SourcedNetLog& net_log);
  void OnConnectJobComplete(Group* group, int result, ConnectJob* job);
  void OnNeedsProxyAuth(Group* group, const HttpResponseInfo& response,
                        HttpAuthController* auth_controller,
                        base::SingleUseClosure restart_with_auth,
                        ConnectJob* job);
  void OnAvailableSocketSlot(const GroupKey& key, Group* group);
  void ProcessPendingRequest(const GroupKey& key, Group* group);
  void CheckForStalledSocketGroups();
  Group* FindTopStalledGroup() const;
  void TryToCloseSocketsInLayeredPools();
  void InvokeUserCallbackLater(ClientSocketHandle* handle,
                               NetCompletionCallback callback, int rv,
                               const SocketTag& tag);
  void InvokeUserCallback(ClientSocketHandle* handle);
  Group* GetOrCreateGroup(const GroupKey& key);
  Group* FindGroup(const GroupKey& key) const;
  void RemoveGroup(const GroupKey& key);
  void RemoveGroupIfEmpty(Group* group);
  void DecrementConnectingCount(size_t n = 1);

  // Idle side.
  void AddIdleSocket(std::unique_ptr<StreamSocket> socket, Group* group);
  void CleanupIdleSockets(bool force, std::string_view reason);
  void CleanupIdleSocketsInGroup(bool force, Group* group,
                                 base::MonotonicTime now,
                                 std::string_view reason);
  [[nodiscard]] bool CloseOneIdleSocketExceptInGroup(const Group* except);
  void RefreshGroup(Group* group, base::MonotonicTime now,
                    std::string_view reason);
  void CancelAllConnectJobs();
  void CancelAllRequestsWithError(int error);
  void StartBackupJobTimer(const GroupKey& key);
  void OnBackupJobTimerFired(const GroupKey& key);

  // Preconnects.
  void OnPreconnectConnectJobComplete(PreconnectCompletionCallback callback,
                                      const GroupKey& key,
                                      SocketParamsRef params,
                                      std::optional<TrafficAnnotation>
                                          proxy_annotation,
                                      SourcedNetLog net_log,
                                      std::vector<int> results);

  base::MonotonicTime Now() const { return tick_clock_->Now(); }

  GroupMap group_map_;
  using PendingCallbackMap =
      std::map<const ClientSocketHandle*, PendingCallback>;
  PendingCallbackMap pending_callback_map_;
  uint64_t idle_socket_count_ = 0;
  uint64_t connecting_count_ = 0;
  uint64_t handed_out_count_ = 0;
  const uint64_t max_sockets_per_group_;
  const base::TimeDelta unused_idle_socket_timeout_;
  base::TimeDelta used_idle_socket_timeout_ = kUsedIdleSocketTimeout;
  const bool cleanup_on_ip_address_change_;
  const bool connect_backup_jobs_enabled_;
  std::set<HigherLayeredPool*> higher_pools_;
  SSLClientContext* const ssl_client_context_;
  base::MonotonicClockSource* const tick_clock_;
  base::WeakHandleFactory<TransportClientSocketPool> weak_factory_{this};
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_TRANSPORT_CLIENT_SOCKET_POOL_H_
