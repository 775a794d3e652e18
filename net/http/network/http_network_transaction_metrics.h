// What a network transaction records about itself for measurement: the
// stream-request metrics, the stream-initialisation blocking histograms,
// the WebSocket fallback result and the process's log of repeated GET
// requests. None of it changes what the transaction does.

#ifndef NET_HTTP_NETWORK_HTTP_NETWORK_TRANSACTION_METRICS_H_
#define NET_HTTP_NETWORK_HTTP_NETWORK_TRANSACTION_METRICS_H_

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "base/trace_event/trace_event.h"
#include "net/base/ip_endpoint.h"
#include "net/http/network/http_stream_request.h"
#include "net/ssl/ssl_config.h"

namespace net {

// "H1" for unknown and HTTP/1.1, "H2", "H3".
const char* ProtocolShortName(NextProto protocol);
// "Unknown", "H1", "H2", "H3".
const char* ProtocolShortNameOrUnknown(NextProto protocol);

// What one finished stream request of a transaction reports.
struct StreamRequestMetrics {
  int result = 0;
  // The URL's host is one of the maker's primary hosts.
  bool primary_host = false;
  // From the transaction's start (or its latest resend) to the completion.
  base::TimeDelta elapsed;
  bool websocket_handshake = false;
  NextProto negotiated_protocol = NextProto::kProtoUnknown;
  // The stream's remote endpoint, when it could give one.
  std::optional<IPEndPoint> remote_endpoint;
  // From the stream request's start to its completion, when it was timed.
  std::optional<base::TimeDelta> create_stream_delay;
  std::optional<StreamCompletionDetails> completion_details;
  // The stream says its connection carried an earlier request.
  bool connection_reused = false;
};

// The completion-time and error histograms, and on success the protocol,
// address family, stream-creation time and session-source histograms.
void RecordStreamRequestMetrics(const StreamRequestMetrics& metrics);

// Opens the trace scope of a stream request's completion: its result and,
// from the completion details when there are any, the negotiated protocol
// and the session source when known.
void OpenCreateStreamCompleteScope(
    std::optional<base::trace_event::ScopedTraceSlice>* scope,
    base::trace_event::Flow flow, int result,
    const std::optional<StreamCompletionDetails>& details);

// Whether InitializeStream was pending, and for how long. For a primary
// host "TalvioHost." follows the base name directly.
void RecordInitializeStreamBlocked(bool primary_host, NextProto protocol,
                                   bool blocked);
void RecordInitializeStreamBlockTime(bool primary_host, NextProto protocol,
                                     base::TimeDelta blocked_for);

// How a WebSocket handshake ended, by the protocol of its connection.
enum class WebSocketFallbackResult : int32_t {
  kSuccessHttp11 = 0,
  kSuccessHttp2 = 1,
  kSuccessHttp11AfterFallback = 2,
  kFailure = 3,
  kFailureAfterFallback = 4,
  kSuccessHttp3 = 5,
};
inline constexpr int32_t kWebSocketFallbackResultBoundary = 6;

// None for a connection protocol of the "Other" family.
std::optional<WebSocketFallbackResult> WebSocketFallbackResultOf(
    int result, int32_t connection_protocol, bool after_http11_fallback);
void RecordWebSocketFallbackResult(int result, int32_t connection_protocol,
                                   bool after_http11_fallback);

// GET requests by URL, kept 10 seconds, so that a request repeated within
// that time records the interval since the previous one. The transactions
// of every session share the process's log, so a request repeated through
// another request context counts too. Used on the network sequence only.
class DuplicateRequestLog {
 public:
  static constexpr base::TimeDelta kWindow = base::TimeDelta::FromSeconds(10);
  static constexpr base::TimeDelta kPruneDelay =
      base::TimeDelta::FromSeconds(20);

  // Whether the feature "LogDuplicateRequests" (off by default) is on.
  static bool IsEnabled();

  // The process's log, made on first use and never destroyed.
  static DuplicateRequestLog* ForProcess();

  // `clock` (not owned) reads the send times; null is the system clock.
  explicit DuplicateRequestLog(base::MonotonicClockSource* clock = nullptr);
  DuplicateRequestLog(const DuplicateRequestLog&) = delete;
  DuplicateRequestLog& operator=(const DuplicateRequestLog&) = delete;
  ~DuplicateRequestLog();

  void Add(const std::string& url, bool main_frame, bool primary_host);

  // Forgets every entry, stops the prune timer and reads times from
  // `clock` from now on (null: the system clock), so that a test of the
  // process's log starts from nothing.
  void ResetForTesting(base::MonotonicClockSource* clock);

  size_t size() const { return entries_.size(); }
  bool timer_running() const { return timer_.IsRunning(); }

 private:
  struct Entry {
    base::MonotonicTime sent;
    std::string url;
  };

  base::MonotonicTime Now() const;
  void StartTimer();
  void Prune();

  base::MonotonicClockSource* clock_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::list<Entry>::iterator> newest_;
  base::OneShotTimer timer_;
};

}  // namespace net

#endif  // NET_HTTP_NETWORK_HTTP_NETWORK_TRANSACTION_METRICS_H_
