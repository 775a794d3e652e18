// The pool's jobs: one per session key without a usable session. Every
// request for that key attaches to it and hears its result. The direct
// job resolves the host, pools by address when it can, and otherwise runs
// one attempt to the first endpoint with a usable QUIC version.

#ifndef NET_QUIC_QUIC_SESSION_POOL_JOB_H_
#define NET_QUIC_QUIC_SESSION_POOL_JOB_H_

#include <memory>
#include <set>

#include "base/memory/weak_handle.h"
#include "net/base/net_completion_callback.h"
#include "net/base/request_priority.h"
#include "net/dns/host_resolver.h"
#include "net/quic/quic_session_attempt.h"
#include "net/quic/quic_session_pool.h"

namespace net {

class QuicSessionRequest;

class QuicSessionPool::Job : public QuicSessionAttemptDelegate {
 public:
  Job(QuicSessionPool* pool, QuicSessionAliasKey key,
      NetRequestPriority priority, const SourcedNetLog& net_log);
  ~Job() override;

  // OK, an error, or ERR_IO_PENDING and `callback` once.
  virtual int Run(NetCompletionCallback callback) = 0;
  virtual void PopulateNetErrorDetails(NetErrorDetails* details) const = 0;
  virtual void SetRequestExpectations(QuicSessionRequest* request) = 0;
  virtual void UpdatePriority(NetRequestPriority /*old_priority*/,
                              NetRequestPriority /*new_priority*/) {}

  void AddRequest(QuicSessionRequest* request);
  void RemoveRequest(QuicSessionRequest* request);
  const std::set<QuicSessionRequest*>& requests() const { return requests_; }
  void set_completed() { completed_ = true; }

  // QuicSessionAttemptDelegate.
  QuicSessionPool* GetQuicSessionPool() override { return pool_; }
  const QuicSessionAliasKey& GetKey() override { return key_; }
  const SourcedNetLog& GetNetLog() override { return net_log_; }
  void OnConnectionFailedOnDefaultNetwork() override;
  void OnQuicSessionCreationComplete(int rv) override;

 protected:
  QuicSessionPool* const pool_;
  const QuicSessionAliasKey key_;
  const NetRequestPriority priority_;
  const SourcedNetLog net_log_;

 private:
  std::set<QuicSessionRequest*> requests_;
  bool completed_ = false;
};

class QuicSessionPool::DirectJob : public QuicSessionPool::Job {
 public:
  DirectJob(QuicSessionPool* pool, QuicVersion version,
            HostResolver* host_resolver, QuicSessionAliasKey key,
            bool retry_on_alternate_network_before_handshake,
            NetRequestPriority priority, bool use_dns_aliases,
            const SourcedNetLog& net_log);
  ~DirectJob() override;

  int Run(NetCompletionCallback callback) override;
  void PopulateNetErrorDetails(NetErrorDetails* details) const override;
  void SetRequestExpectations(QuicSessionRequest* request) override;
  void UpdatePriority(NetRequestPriority old_priority,
                      NetRequestPriority new_priority) override;

 private:
  enum class State {
    kNone = 0,
    kResolveHost = 1,
    kResolveHostComplete = 2,
    kAttemptSession = 3,
  };

  int DoLoop(int rv);
  int DoResolveHost();
  int DoResolveHostComplete(int rv);
  int DoAttemptSession();
  void OnResolveHostComplete(int rv);
  void OnSessionAttemptComplete(int rv);
  // The version this job would use for `group`; 0 when none fits.
  QuicVersion SelectVersion(const ResolvedEndpointGroup& group) const;

  State next_state_ = State::kNone;
  const QuicVersion version_;
  HostResolver* const host_resolver_;
  const bool use_dns_aliases_;
  const bool retry_on_alternate_network_before_handshake_;
  bool host_resolution_finished_ = false;
  NetCompletionCallback callback_;
  std::unique_ptr<HostResolveRequest> resolve_request_;
  base::MonotonicTime dns_resolution_start_;
  base::MonotonicTime dns_resolution_end_;
  std::unique_ptr<QuicSessionAttempt> session_attempt_;
  base::WeakHandleFactory<DirectJob> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SESSION_POOL_JOB_H_
