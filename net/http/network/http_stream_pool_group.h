// HttpStreamPool::Group: everything the stream pool knows about one
// destination key: idle HTTP/1 sockets waiting for reuse, the number of
// sockets handed out, a socket generation that retires sockets made under
// an old TLS configuration, and the attempt manager that makes new
// connections for the group's jobs.

#ifndef NET_HTTP_NETWORK_HTTP_STREAM_POOL_GROUP_H_
#define NET_HTTP_NETWORK_HTTP_STREAM_POOL_GROUP_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/http/http_stream.h"
#include "net/http/network/http_stream_key.h"
#include "net/http/network/http_stream_pool.h"
#include "net/http/network/http_stream_pool_job.h"
#include "net/quic/quic_version.h"
#include "net/socket/pools/client_socket_handle.h"

namespace net {

// The handle of a socket the group handed out; the socket goes back to the
// group when the handle lets it go.
class HttpStreamPoolHandle : public ClientSocketHandle {
 public:
  HttpStreamPoolHandle(base::WeakHandle<HttpStreamPool::Group> group,
                       std::unique_ptr<StreamSocket> socket,
                       uint64_t generation);
  ~HttpStreamPoolHandle() override;

  void Reset() override;
  bool IsPoolStalled() const override;

 private:
  void ReleaseToGroup();

  base::WeakHandle<HttpStreamPool::Group> group_;
  const uint64_t generation_;
  bool released_ = false;
};

class HttpStreamPool::Group {
 public:
  enum class CleanupMode { kTimeoutOnly, kForce };

  Group(HttpStreamPool* pool, HttpStreamKey key);
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;
  ~Group();

  std::unique_ptr<Job> CreateJob(Job::Delegate* delegate,
                                 QuicVersion quic_version,
                                 NextProto expected_protocol,
                                 const SourcedNetLog& request_net_log);
  AttemptManager* GetOrCreateAttemptManager(const Job* job);
  void OnAttemptManagerShuttingDown(AttemptManager* manager);
  void OnAttemptManagerComplete(AttemptManager* manager);

  std::unique_ptr<HttpStreamPoolHandle> CreateHandle(
      std::unique_ptr<StreamSocket> socket,
      StreamSocketHandle::SocketReuseType reuse_type,
      const ConnectTiming& connect_timing);
  std::unique_ptr<HttpStream> CreateTextBasedStream(
      std::unique_ptr<StreamSocket> socket,
      StreamSocketHandle::SocketReuseType reuse_type,
      const ConnectTiming& connect_timing);
  // `socket` is null when the handle's socket was closed while out.
  void ReleaseStreamSocket(std::unique_ptr<StreamSocket> socket,
                           uint64_t generation);
  void AddIdleStreamSocket(std::unique_ptr<StreamSocket> socket);
  std::unique_ptr<StreamSocket> GetIdleStreamSocket();
  bool CloseOneIdleStreamSocket();

  void Refresh(std::string_view reason, StreamCloseReason close_reason);
  void FlushWithError(int error, StreamCloseReason close_reason,
                      std::string_view reason);
  void CloseIdleStreams(std::string_view reason);
  void ProcessPendingRequest();
  std::optional<NetRequestPriority> GetPriorityIfStalledByPoolLimit() const;

  bool ReachedMaxStreamLimit() const;
  uint64_t ActiveStreamSocketCount() const;
  uint64_t IdleStreamSocketCount() const { return idle_sockets_.size(); }
  uint64_t HandedOutStreamSocketCount() const { return handed_out_count_; }
  uint64_t ConnectingStreamSocketCount() const;
  bool IsEmpty() const;
  void MaybeComplete();
  void MaybeCompleteLater();
  // Empty with its completion posted and not yet run: the pool's
  // consistency check, which may run first, does not count it as a group
  // left behind.
  bool completion_posted() const { return completion_posted_; }
  base::DictValue GetInfoAsValue() const;

  HttpStreamPool* pool() const { return pool_; }
  const HttpStreamKey& stream_key() const { return stream_key_; }
  const SpdySessionKey& spdy_session_key() const { return spdy_session_key_; }
  bool force_quic() const { return force_quic_; }
  AttemptManager* attempt_manager() const { return attempt_manager_.get(); }
  uint64_t generation() const { return generation_; }
  SourcedNetLog& net_log() { return net_log_; }

 private:
  struct IdleStreamSocket {
    std::unique_ptr<StreamSocket> socket;
    base::MonotonicTime time_became_idle;
  };

  // The reason an idle socket can no longer be used, if any.
  std::optional<std::string_view> IsIdleStreamSocketUsable(
      const IdleStreamSocket& idle) const;
  void CleanupIdleStreamSockets(CleanupMode mode, std::string_view reason);
  void CloseIdleEntry(std::list<IdleStreamSocket>::iterator it,
                      std::string_view reason);

  HttpStreamPool* const pool_;
  const HttpStreamKey stream_key_;
  const SpdySessionKey spdy_session_key_;
  SourcedNetLog net_log_;
  const bool force_quic_;
  uint64_t handed_out_count_ = 0;
  uint64_t generation_ = 0;
  bool completion_posted_ = false;
  std::list<IdleStreamSocket> idle_sockets_;
  std::unique_ptr<AttemptManager> attempt_manager_;
  std::unique_ptr<AttemptManager> quic_preconnect_manager_;
  std::map<const AttemptManager*, std::unique_ptr<AttemptManager>>
      retiring_managers_;
  base::WeakHandleFactory<Group> weak_factory_{this};
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_STREAM_POOL_GROUP_H_
