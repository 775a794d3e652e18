// StreamSocketHandle: holds one connected socket with how it was obtained
// and its connect timing. ClientSocketHandle and the stream pool's handles
// build on it.

#ifndef NET_SOCKET_POOLS_STREAM_SOCKET_HANDLE_H_
#define NET_SOCKET_POOLS_STREAM_SOCKET_HANDLE_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "net/dns/host_resolver.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/stream_socket.h"

namespace net {

class HigherLayeredPool;

// When the phases of one request happened; null times did not happen (or
// are unknown). The socket handle fills the socket's part, the stream and
// the transaction theirs, and the URL request its start.
struct LoadTimingRecord {
  uint32_t socket_log_id = 0;
  bool socket_reused = false;
  base::WallTime request_start_time;
  base::MonotonicTime request_start;
  base::MonotonicTime proxy_resolve_start;
  base::MonotonicTime proxy_resolve_end;
  ConnectTiming connect_timing;
  base::MonotonicTime send_start;
  base::MonotonicTime send_end;
  base::MonotonicTime receive_headers_start;
  base::MonotonicTime receive_non_informational_headers_start;
  base::MonotonicTime receive_headers_end;
  base::MonotonicTime first_early_hints_time;
};

class StreamSocketHandle {
 public:
  enum class SocketReuseType : int32_t {
    kUnused = 0,      // fresh from a connect job
    kUnusedIdle = 1,  // never used, from the idle list
    kReusedIdle = 2,  // used before, from the idle list
  };

  StreamSocketHandle();
  StreamSocketHandle(const StreamSocketHandle&) = delete;
  StreamSocketHandle& operator=(const StreamSocketHandle&) = delete;
  virtual ~StreamSocketHandle();

  virtual void AddHigherLayeredPool(HigherLayeredPool* /*higher_pool*/) {}
  virtual void RemoveHigherLayeredPool(HigherLayeredPool* /*higher_pool*/) {}
  virtual void Reset() = 0;
  virtual bool IsPoolStalled() const = 0;

  // Replaces (and destroys) a socket held before.
  void SetSocket(std::unique_ptr<StreamSocket> socket);
  std::unique_ptr<StreamSocket> TakeSocket() { return std::move(socket_); }
  StreamSocket* socket() const { return socket_.get(); }

  // False without a socket. The connect timing is copied only for a socket
  // that was not reused.
  bool GetLoadTimingInfo(bool is_reused, LoadTimingRecord* record) const;

  bool is_initialized() const { return is_initialized_; }
  void set_is_initialized(bool initialized) { is_initialized_ = initialized; }
  SocketReuseType reuse_type() const { return reuse_type_; }
  void set_reuse_type(SocketReuseType type) { reuse_type_ = type; }
  const ConnectTiming& connect_timing() const { return connect_timing_; }
  void set_connect_timing(const ConnectTiming& timing) {
    connect_timing_ = timing;
  }
  const std::optional<ResolutionDetails>& resolution_details() const {
    return resolution_details_;
  }
  void set_resolution_details(std::optional<ResolutionDetails> details) {
    resolution_details_ = std::move(details);
  }

 private:
  bool is_initialized_ = false;
  std::unique_ptr<StreamSocket> socket_;
  SocketReuseType reuse_type_ = SocketReuseType::kUnused;
  ConnectTiming connect_timing_;
  std::optional<ResolutionDetails> resolution_details_;
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_STREAM_SOCKET_HANDLE_H_
