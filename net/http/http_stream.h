// HttpStream: one request and response exchange on a connection, as the
// network transaction drives it. The HTTP/1 implementation is
// HttpBasicStream; the HTTP/2 and QUIC streams implement the same
// interface when they join.
//
// Calling order: RegisterRequest, InitializeStream, SendRequest,
// ReadResponseHeaders (again after each 1xx), ReadResponseBody until 0 or
// an error, then Close (or Drain, or RenewStreamForAuth). Each operation
// answers OK, a byte count, an error or ERR_IO_PENDING, and then runs its
// callback once later.

#ifndef NET_HTTP_HTTP_STREAM_H_
#define NET_HTTP_HTTP_STREAM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "net/base/ip_endpoint.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/base/request_priority.h"
#include "net/base/request_timing_details.h"
#include "net/dns/resolution_records.h"
#include "net/http/http_request_info.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/ssl/ssl_config.h"

namespace net {

struct AlternativeService;
class HttpNetworkSession;
class HttpRequestHeaders;
struct HttpResponseInfo;

// The request line and header pairs a stream actually sent.
struct RawRequestHeaders {
  std::vector<std::pair<std::string, std::string>> headers;
  std::string request_line;
};
using RequestHeadersCallback =
    base::ReusableCallback<void(const RawRequestHeaders&)>;

// What went wrong below the transaction, beyond the error code.
struct NetErrorDetails {
  // The connection kind (HttpResponseInfo's connection-protocol values).
  int32_t connection_info = 0;
  bool quic_broken = false;
  int32_t quic_connection_error = 0;
  // Who closed the QUIC connection (0 the peer, 1 this side), and what its
  // session saw of migration.
  int32_t quic_close_source = 1;
  bool quic_port_migration_detected = false;
  bool quic_connection_migration_attempted = false;
  bool quic_connection_migration_successful = false;
  // Why the destination's name did not resolve, when that failed the
  // stream.
  ResolutionErrorInfo resolve_error_info;
};

// How a stream over QUIC ended, as far as it knows: the connection's and
// the stream's error codes as the library gave them, and the session's
// network notifications (made default, disconnected, connected, path
// degrading) counted since the stream's session handle was made.
struct QuicErrorDetails {
  int32_t connection_error = 0;
  int32_t stream_error = 0;
  uint64_t connection_wire_error = 0;
  uint64_t ietf_application_error = 0;
  uint32_t network_made_default = 0;
  uint32_t network_disconnected = 0;
  uint32_t network_connected = 0;
  uint32_t path_degrading = 0;
  friend bool operator==(const QuicErrorDetails&, const QuicErrorDetails&) = default;
};

// The streams and transactions fill the request's timing details record
// under this name.
using HttpStreamInternalTiming = RequestTimingDetails;

class HttpStream {
 public:
  HttpStream() = default;
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;
  virtual ~HttpStream() = default;

  // `request_info` must stay alive until InitializeStream.
  virtual void RegisterRequest(const HttpRequestInfo* request_info) = 0;
  [[nodiscard]] virtual int InitializeStream(
      bool can_send_early, NetRequestPriority priority,
      const SourcedNetLog& net_log, NetCompletionCallback callback) = 0;
  // `response` must outlive the exchange; its headers are filled when the
  // response headers arrive.
  [[nodiscard]] virtual int SendRequest(
      const HttpRequestHeaders& request_headers, HttpResponseInfo* response,
      NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int ReadResponseHeaders(
      NetCompletionCallback callback) = 0;
  [[nodiscard]] virtual int ReadResponseBody(
      NetBuffer* buf, int buf_len, NetCompletionCallback callback) = 0;
  // Gives the connection up; `not_reusable` forbids its reuse.
  virtual void Close(bool not_reusable) = 0;
  virtual bool IsResponseBodyComplete() const = 0;
  virtual bool IsConnectionReused() const = 0;
  virtual void SetConnectionReused() = 0;
  virtual bool CanReuseConnection() const = 0;
  virtual int64_t GetTotalReceivedBytes() const = 0;
  virtual int64_t GetTotalSentBytes() const = 0;
  virtual bool GetLoadTimingInfo(LoadTimingRecord* load_timing) const = 0;
  virtual void PopulateInternalTimingInfo(
      HttpStreamInternalTiming* timing) const = 0;
  virtual void GetSSLInfo(SSLInfo* ssl_info) = 0;
  // True, with `alternative_service` filled, when the stream runs over an
  // alternative service of its origin.
  virtual bool GetAlternativeService(
      AlternativeService* /*alternative_service*/) const {
    return false;
  }
  [[nodiscard]] virtual int GetRemoteEndpoint(IPEndPoint* endpoint) = 0;
  // The stream hands itself to a body drainer that `session` owns: the
  // caller gives up its ownership first (`stream.release()->Drain(...)`).
  virtual void Drain(HttpNetworkSession* session) = 0;
  virtual void PopulateNetErrorDetails(NetErrorDetails* details) = 0;
  virtual void SetPriority(NetRequestPriority priority) = 0;
  // A fresh stream on the same connection for an authentication restart,
  // or null.
  virtual std::unique_ptr<HttpStream> RenewStreamForAuth() = 0;
  virtual void SetRequestHeadersCallback(RequestHeadersCallback callback) = 0;
  virtual void SetRequestIdempotency(Idempotency idempotency) = 0;
  virtual const std::set<std::string>& GetDnsAliases() const = 0;
  virtual std::string_view GetAcceptChViaAlps() const = 0;
  // Present for streams over QUIC only.
  virtual std::optional<QuicErrorDetails> GetQuicErrorDetails() const = 0;
  // Told once the server is known to require HTTP/1.1.
  virtual void RequireHttp11() {}
};

}  // namespace net

#endif  // NET_HTTP_HTTP_STREAM_H_
