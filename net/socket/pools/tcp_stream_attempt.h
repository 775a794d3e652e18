// Stream attempts: one connection step to one IPEndPoint that the stream
// pool already chose. Unlike connect jobs they do not resolve, have no
// overall job limit and report to one completion callback.
// TcpStreamAttempt makes a TCP connection within 60 s.

#ifndef NET_SOCKET_POOLS_TCP_STREAM_ATTEMPT_H_
#define NET_SOCKET_POOLS_TCP_STREAM_ATTEMPT_H_

#include <memory>
#include <optional>
#include <string_view>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "base/trace_event/trace_event.h"
#include "base/values.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_completion_callback.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/connect_job.h"
#include "net/socket/socket_factory.h"
#include "net/socket/stream_socket.h"

namespace net {

struct SSLCertRequestInfo;

// Non-owning references from the HTTP session; they outlive the attempts.
struct StreamAttemptParams {
  SocketFactory* client_socket_factory = nullptr;
  SSLClientContext* ssl_client_context = nullptr;
  // Must stay null.
  void* socket_performance_watcher_factory = nullptr;
  NetworkQualityEstimator* network_quality_estimator = nullptr;
  NetLog* net_log = nullptr;
  // The clock of the time limit and timing; the default clock when null.
  base::MonotonicClockSource* tick_clock = nullptr;
};

// Why the pool closed or abandoned an attempt.
enum class StreamSocketCloseReason : int32_t {
  kUnspecified = 0,
  kCloseAllConnections = 1,
  kIpAddressChanged = 2,
  kSslConfigChanged = 3,
  kCannotUseTcpBasedProtocols = 4,
  kSpdySessionCreated = 5,
  kQuicSessionCreated = 6,
  kUsingExistingSpdySession = 7,
  kUsingExistingQuicSession = 8,
  kAbort = 9,
  kAttemptManagerDraining = 10,
};
std::string_view StreamSocketCloseReasonText(StreamSocketCloseReason reason);

class StreamAttempt {
 public:
  // `track`: the trace track the owner records this attempt on; without
  // one the attempt has a track of its own.
  StreamAttempt(const StreamAttemptParams* params, IPEndPoint ip_endpoint,
                const SourcedNetLog* net_log, NetLogSourceType source_type,
                NetLogEventType alive_event_type,
                std::optional<base::trace_event::Track> track = std::nullopt);
  StreamAttempt(const StreamAttempt&) = delete;
  StreamAttempt& operator=(const StreamAttempt&) = delete;
  // Logs ERR_ABORTED first when still pending.
  virtual ~StreamAttempt();

  // OK, an error, or ERR_IO_PENDING (then `callback` runs once, later).
  [[nodiscard]] int Start(NetCompletionCallback callback);
  std::unique_ptr<StreamSocket> ReleaseStreamSocket() {
    return std::move(stream_socket_);
  }
  // At most once.
  void SetCancelReason(StreamSocketCloseReason reason);

  virtual LoadState GetLoadState() const = 0;
  virtual base::DictValue GetInfoAsValue() const = 0;
  virtual SSLCertRequestInfo* GetCertRequestInfo() { return nullptr; }

  const IPEndPoint& ip_endpoint() const { return ip_endpoint_; }
  const SourcedNetLog& net_log() const { return net_log_; }
  SourcedNetLog& net_log() { return net_log_; }
  const ConnectTiming& connect_timing() const { return connect_timing_; }
  const base::trace_event::Track& trace_track() const { return trace_track_; }

 protected:
  [[nodiscard]] virtual int StartInternal() = 0;
  virtual base::DictValue GetNetLogStartParams() const = 0;

  const StreamAttemptParams* params() const { return params_; }
  ConnectTiming& mutable_connect_timing() { return connect_timing_; }
  StreamSocket* stream_socket() const { return stream_socket_.get(); }
  void SetStreamSocket(std::unique_ptr<StreamSocket> socket) {
    stream_socket_ = std::move(socket);
  }
  void NotifyOfCompletion(int rv);
  base::MonotonicClockSource* tick_clock() const { return tick_clock_; }

 private:
  void LogCompletion(int rv);

  const StreamAttemptParams* const params_;
  const IPEndPoint ip_endpoint_;
  const base::trace_event::Track trace_track_;
  base::MonotonicClockSource* const tick_clock_;
  SourcedNetLog net_log_;
  const NetLogEventType alive_event_type_;
  NetCompletionCallback callback_;
  std::unique_ptr<StreamSocket> stream_socket_;
  ConnectTiming connect_timing_;
  std::optional<StreamSocketCloseReason> cancel_reason_;
};

class TcpStreamAttempt final : public StreamAttempt {
 public:
  static constexpr base::TimeDelta kTcpHandshakeTimeout =
      base::TimeDelta::FromSeconds(60);

  TcpStreamAttempt(
      const StreamAttemptParams* params, IPEndPoint ip_endpoint,
      const SourcedNetLog* net_log = nullptr,
      std::optional<base::trace_event::Track> track = std::nullopt);
  ~TcpStreamAttempt() override;

  LoadState GetLoadState() const override;
  base::DictValue GetInfoAsValue() const override;

 private:
  enum class State : int32_t { kNone = 0, kConnecting = 1 };

  [[nodiscard]] int StartInternal() override;
  base::DictValue GetNetLogStartParams() const override;
  void HandleCompletion(int rv);
  void OnIOComplete(int rv);
  void OnTimeout();
  // Ends the "TcpConnect" slice when one is open.
  void EndTraceSlice(int rv);

  State next_state_ = State::kNone;
  base::OneShotTimer timer_;
  bool trace_slice_open_ = false;
};

}  // namespace net

#endif  // NET_SOCKET_POOLS_TCP_STREAM_ATTEMPT_H_
