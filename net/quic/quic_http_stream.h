// QuicHttpStream: one HTTP request and its response over one
// bidirectional stream of a client QUIC session.

#ifndef NET_QUIC_QUIC_HTTP_STREAM_H_
#define NET_QUIC_QUIC_HTTP_STREAM_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/quic/quic_argentor_client_session.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/spdy/multiplexed_http_stream.h"

namespace net {

// The connection protocol a response over `version` reports; a version
// outside the known ones stops the process.
int32_t ConnectionInfoFromQuicVersion(QuicVersion version);
// The HTTP/3 urgency of a request priority: HIGHEST is 0, THROTTLED 5.
int QuicPriorityFor(NetRequestPriority priority);

// The parameters of a request's header events
// (HTTP_TRANSACTION_QUIC_SEND_REQUEST_HEADERS and the stream's own): the
// request's header block (values redacted for `mode`), its priority
// ({"quic_priority_type": "http", "quic_priority_urgency",
// "quic_priority_incremental"}, or "web_transport" with
// "web_transport_session_id", "web_transport_send_group_number" and
// "web_transport_send_order") and "quic_stream_id".
base::DictValue QuicRequestNetLogParams(QuicStreamId stream_id,
                                        const Http2HeaderBlock& headers,
                                        NetLogCaptureMode mode,
                                        const QuicStreamPriority& priority);

class QuicHttpStream : public MultiplexedHttpStream {
 public:
  // The body goes out in chunks of the upload size clamped to these.
  static constexpr int kMinBodyChunk = 10 * 1452;
  static constexpr int kMaxBodyChunk = 256 * 1452;

  QuicHttpStream(std::unique_ptr<QuicClientSession::Handle> session,
                 std::set<std::string> dns_aliases);
  ~QuicHttpStream() override;

  // HttpStream.
  void RegisterRequest(const HttpRequestInfo* request_info) override;
  [[nodiscard]] int InitializeStream(bool can_send_early,
                                     NetRequestPriority priority,
                                     const SourcedNetLog& net_log,
                                     NetCompletionCallback callback) override;
  [[nodiscard]] int SendRequest(const HttpRequestHeaders& request_headers,
                                HttpResponseInfo* response,
                                NetCompletionCallback callback) override;
  [[nodiscard]] int ReadResponseHeaders(
      NetCompletionCallback callback) override;
  [[nodiscard]] int ReadResponseBody(NetBuffer* buf, int buf_len,
                                     NetCompletionCallback callback) override;
  void Close(bool not_reusable) override;
  bool IsResponseBodyComplete() const override;
  bool IsConnectionReused() const override;
  int64_t GetTotalReceivedBytes() const override;
  int64_t GetTotalSentBytes() const override;
  bool GetLoadTimingInfo(LoadTimingRecord* load_timing) const override;
  // QUIC to the host and port of the session's destination.
  bool GetAlternativeService(
      AlternativeService* alternative_service) const override;
  void PopulateInternalTimingInfo(
      HttpStreamInternalTiming* timing) const override {
    FillLoadTimingDetails(timing);
  }
  // The stream's part of the internal timing record: when the first
  // headers, the first non-informational headers and the first early hints
  // began to arrive, and how long its request waited for stream credit.
  // Nothing once the stream is gone.
  void FillLoadTimingDetails(HttpStreamInternalTiming* timing) const;
  void PopulateNetErrorDetails(NetErrorDetails* details) override;
  void SetPriority(NetRequestPriority priority) override { priority_ = priority; }
  void SetRequestIdempotency(Idempotency idempotency) override;
  std::optional<QuicErrorDetails> GetQuicErrorDetails() const override;
  // The traffic annotation the stream was requested with; none without a
  // stream.
  std::optional<int32_t> stream_traffic_annotation_for_testing() const;
  const std::set<std::string>& GetDnsAliases() const override {
    return dns_aliases_;
  }
  std::string_view GetAcceptChViaAlps() const override;

  // The size of the body chunks of the request being sent; 0 without a
  // body.
  int body_chunk_size() const { return raw_body_buffer_ ? raw_body_buffer_->size() : 0; }

 private:
  enum class State {
    kNone = 0,
    kRequestStream = 1,
    kRequestStreamComplete = 2,
    kSetRequestPriority = 3,
    kSendHeaders = 4,
    kSendHeadersComplete = 5,
    kReadRequestBody = 6,
    kReadRequestBodyComplete = 7,
    kSendBody = 8,
    kSendBodyComplete = 9,
    kOpen = 10,
  };

  [[nodiscard]] int DoLoop(int rv);
  [[nodiscard]] int DoRequestStreamComplete(int rv);
  // The HTTP/3 priority of the request: the urgency of its priority and
  // its incremental flag.
  HttpStreamPriority StreamPriority() const;
  void DoSetRequestPriority();
  [[nodiscard]] int DoSendHeaders();
  [[nodiscard]] int DoReadRequestBody();
  [[nodiscard]] int DoReadRequestBodyComplete(int rv);
  [[nodiscard]] int DoSendBody();
  [[nodiscard]] int DoSendBodyComplete(int rv);
  void OnIOComplete(int rv);
  void OnReadResponseHeadersComplete(int rv);
  [[nodiscard]] int ProcessResponseHeaders();
  void ReadTrailingHeaders();
  void OnReadTrailingHeadersComplete(int rv);
  void OnReadBodyComplete(int rv);
  [[nodiscard]] int HandleReadComplete(int rv);
  void ResetStream();
  void DoCallback(int rv);
  int MapStreamError(int rv) const;
  int GetResponseStatus();
  int ComputeResponseStatus() const;

  QuicClientSession::Handle* const quic_session_;
  State next_state_ = State::kNone;
  std::unique_ptr<QuicArgentorClientStream::Handle> stream_;
  const HttpRequestInfo* request_info_ = nullptr;
  bool can_send_early_ = false;
  UploadDataStream* request_body_stream_ = nullptr;
  base::WallTime request_time_;
  NetRequestPriority priority_ = NetRequestPriority::IDLE;
  HttpResponseInfo* response_info_ = nullptr;
  bool has_response_status_ = false;
  int response_status_ = ERR_UNEXPECTED;
  Http2HeaderBlock request_headers_;
  Http2HeaderBlock response_header_block_;
  Http2HeaderBlock trailing_header_block_;
  bool response_headers_received_ = false;
  int64_t headers_bytes_received_ = 0;
  int64_t headers_bytes_sent_ = 0;
  int64_t closed_stream_received_bytes_ = 0;
  int64_t closed_stream_sent_bytes_ = 0;
  bool closed_is_first_stream_ = false;
  QuicErrorCode connection_error_ = QUIC_NO_ERROR;
  QuicRstStreamErrorCode stream_error_ = QUIC_STREAM_NO_ERROR;
  uint64_t connection_wire_error_ = 0;
  uint64_t ietf_application_error_ = 0;
  NetCompletionCallback callback_;
  NetBufferRef<NetBuffer> user_buffer_;
  int user_buffer_len_ = 0;
  NetBufferRef<SizedNetBuffer> raw_body_buffer_;
  int body_bytes_pending_ = 0;
  int body_bytes_offset_ = 0;
  SourcedNetLog stream_net_log_ = SourcedNetLog::Unbound();
  int session_error_ = ERR_UNEXPECTED;
  // How long the stream request waited for the session's stream credit.
  base::TimeDelta stream_limit_pending_delay_;
  bool in_loop_ = false;
  ConnectTiming connect_timing_;
  const std::set<std::string> dns_aliases_;
  base::WeakHandleFactory<QuicHttpStream> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_HTTP_STREAM_H_
