// One HTTP/2 stream of a client session: its state machine, its request
// and response header blocks, both flow-control windows and the body
// chunk being sent. It does no IO: the session builds its frames when the
// write queue reaches them and hands it every frame received for it.
//
// The session creates, activates and destroys streams; users hold weak
// handles and hear of the stream through a Delegate.

#ifndef NET_SPDY_SPDY_STREAM_H_
#define NET_SPDY_SPDY_STREAM_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "base/values.h"
#include "net/base/net_buffer.h"
#include "net/base/net_errors.h"
#include "net/base/request_priority.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/pools/stream_socket_handle.h"
#include "net/spdy/spdy_buffer.h"
#include "net/spdy/spdy_buffer_producer.h"
#include "net/spdy/spdy_protocol.h"
#include "net/spdy/spdy_write_queue.h"
#include "url/canonical_url.h"

namespace net {

class IPEndPoint;
class SpdySession;
struct SSLInfo;

enum SpdyStreamType {
  // Bytes both ways after the headers: tunnels and the like.
  SPDY_BIDIRECTIONAL_STREAM = 0,
  // An ordinary HTTP request and its response.
  SPDY_REQUEST_RESPONSE_STREAM = 1,
};

enum SpdySendStatus {
  MORE_DATA_TO_SEND = 0,
  // The last frame sent carries END_STREAM.
  NO_MORE_DATA_TO_SEND = 1,
};

class SpdyStream {
 public:
  class Delegate {
   public:
    virtual void OnHeadersSent() = 0;
    virtual void OnEarlyHintsReceived(const Http2HeaderBlock& headers) = 0;
    virtual void OnHeadersReceived(const Http2HeaderBlock& headers) = 0;
    // Null for the end of the stream.
    virtual void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) = 0;
    virtual void OnDataSent() = 0;
    virtual void OnTrailers(const Http2HeaderBlock& trailers) = 0;
    // The stream is gone: drop the handle.
    virtual void OnClose(int status) = 0;
    virtual bool CanGreaseFrameType() const = 0;
    virtual NetLogSource SourceDependency() const = 0;

   protected:
    virtual ~Delegate() = default;
  };

  enum ShouldRequeueStream { Requeue = 0, DoNotRequeue = 1 };

  enum State {
    STATE_IDLE = 0,
    STATE_OPEN = 1,
    STATE_HALF_CLOSED_LOCAL = 2,
    STATE_HALF_CLOSED_REMOTE = 3,
    STATE_RESERVED_REMOTE = 4,
    STATE_CLOSED = 5,
  };

  enum ResponseState {
    READY_FOR_HEADERS = 0,
    READY_FOR_DATA_OR_TRAILERS = 1,
    TRAILERS_RECEIVED = 2,
  };

  SpdyStream(SpdyStreamType type, base::WeakHandle<SpdySession> session,
             url::CanonicalURL url, NetRequestPriority priority,
             int32_t initial_send_window_size,
             int32_t max_recv_window_size, SourcedNetLog net_log,
             TrafficAnnotation traffic_annotation,
             bool detect_broken_connection);
  // A stream of no session, for code that only reads its id and priority
  // (the write queue and its tests).
  explicit SpdyStream(NetRequestPriority priority);
  ~SpdyStream();

  SpdyStream(const SpdyStream&) = delete;
  SpdyStream& operator=(const SpdyStream&) = delete;

  // For users.
  void SetDelegate(Delegate* delegate);
  void DetachDelegate();
  [[nodiscard]] int SendRequestHeaders(Http2HeaderBlock headers,
                                       SpdySendStatus status);
  void SendData(NetBuffer* data, int length, SpdySendStatus status);
  void Close();
  void SetPriority(NetRequestPriority priority);

  // For the session.
  std::unique_ptr<std::string> ProduceHeadersFrame();
  // Takes the block: final headers are kept without a copy.
  void OnHeadersReceived(Http2HeaderBlock headers,
                         base::WallTime response_time,
                         base::MonotonicTime recv_first_byte_time);
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer);
  void OnPaddingConsumed(size_t length);
  void OnFrameWriteComplete(uint8_t frame_type, size_t frame_size);
  void OnClose(int status);
  [[nodiscard]] bool AdjustSendWindowSize(int32_t delta);
  void IncreaseSendWindowSize(int32_t delta);
  void DecreaseRecvWindowSize(int32_t delta);
  void IncreaseRecvWindowSize(int32_t delta);
  ShouldRequeueStream PossiblyResumeIfSendStalled();
  void AddRawReceivedBytes(size_t bytes);
  void AddRawSentBytes(size_t bytes);
  void set_send_stalled_by_flow_control(bool stalled) {
    send_stalled_by_flow_control_ = stalled;
  }
  void set_stream_id(uint32_t stream_id) { stream_id_ = stream_id; }

  static std::string DescribeState(int state);
  // {"stream_id", "io_state", "send_stalled_by_flow_control",
  // "pending_send_status"}: what the session lists for an active stream.
  base::DictValue GetInfoAsValue() const;

  uint32_t stream_id() const { return stream_id_; }
  // False until the stream has an id; then the session's answer with this
  // stream's header times.
  bool GetLoadTimingInfo(LoadTimingRecord* record) const;
  // The session's socket-level answers; a stream whose session is gone
  // answers as one without a socket (ERR_SOCKET_NOT_CONNECTED, no TLS
  // information, no protocol, never used).
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const;
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const;
  bool GetSSLInfo(SSLInfo* ssl_info) const;
  int GetNegotiatedProtocol() const;
  bool WasEverUsed() const;
  // When the request was made: the stream's creation unless its user sets
  // the moment it sent the request.
  base::WallTime request_time() const { return request_time_; }
  // When the session received the response headers that were kept (null
  // before them).
  base::WallTime response_time() const { return response_time_; }
  void set_request_time(base::WallTime request_time) {
    request_time_ = request_time;
  }
  SpdyStreamType type() const { return type_; }
  const url::CanonicalURL& url() const { return url_; }
  NetRequestPriority priority() const { return priority_; }
  int32_t send_window_size() const { return send_window_size_; }
  int32_t recv_window_size() const { return recv_window_size_; }
  bool send_stalled_by_flow_control() const {
    return send_stalled_by_flow_control_;
  }
  const Http2HeaderBlock& response_headers() const {
    return response_headers_;
  }
  ResponseState response_state() const { return response_state_; }
  State io_state() const { return io_state_; }
  int64_t raw_received_bytes() const { return raw_received_bytes_; }
  int64_t raw_sent_bytes() const { return raw_sent_bytes_; }
  uint32_t recv_bytes() const { return recv_bytes_; }
  bool IsClosed() const { return io_state_ == STATE_CLOSED; }
  bool IsIdle() const { return io_state_ == STATE_IDLE; }
  bool IsHalfClosedRemote() const {
    return io_state_ == STATE_HALF_CLOSED_REMOTE;
  }
  bool IsLocallyClosed() const {
    return io_state_ == STATE_HALF_CLOSED_LOCAL || io_state_ == STATE_CLOSED;
  }
  bool detect_broken_connection() const { return detect_broken_connection_; }
  TrafficAnnotation traffic_annotation() const { return traffic_annotation_; }
  const SourcedNetLog& net_log() const { return net_log_; }
  base::MonotonicTime send_time() const { return send_time_; }
  base::MonotonicTime recv_first_byte_time() const {
    return recv_first_byte_time_;
  }
  base::MonotonicTime non_informational_first_byte_time() const {
    return non_informational_first_byte_time_;
  }
  base::MonotonicTime first_early_hints_time() const {
    return first_early_hints_time_;
  }

  base::WeakHandle<SpdyStream> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

 private:
  void QueueNextDataFrame();
  void SaveResponseHeaders(Http2HeaderBlock headers);
  void ProcessEarlyHints(const Http2HeaderBlock& headers);
  // Logs the violation and resets the stream with `error`.
  void LogStreamError(NetError error, const std::string& description);
  void ResetWithError(NetError error, const std::string& description);
  void OnWriteBufferConsumed(size_t frame_payload_size, size_t consume_size,
                             SpdyBuffer::ConsumeSource source);
  void CancelWithError(NetError error);
  void UpdateRecvWindowLog(int32_t delta);
  void UpdateSendWindowLog(int32_t delta);
  base::MonotonicTime Now() const;

  const SpdyStreamType type_;
  uint32_t stream_id_ = 0;
  const url::CanonicalURL url_;
  NetRequestPriority priority_;
  bool send_stalled_by_flow_control_ = false;
  int32_t send_window_size_;
  const int32_t max_recv_window_size_;
  int32_t recv_window_size_;
  int32_t unacked_recv_window_bytes_ = 0;
  base::MonotonicTime last_recv_window_update_;
  const base::WeakHandle<SpdySession> session_;
  Delegate* delegate_ = nullptr;
  bool request_headers_valid_ = false;
  Http2HeaderBlock request_headers_;
  // The body chunk being sent, and how much of it is written.
  NetBufferRef<NetBuffer> pending_send_data_;
  size_t pending_send_length_ = 0;
  size_t pending_send_offset_ = 0;
  SpdySendStatus pending_send_status_ = MORE_DATA_TO_SEND;
  base::WallTime request_time_ = base::WallClockNow();
  Http2HeaderBlock response_headers_;
  ResponseState response_state_ = READY_FOR_HEADERS;
  base::WallTime response_time_;
  State io_state_ = STATE_IDLE;
  SourcedNetLog net_log_;
  base::MonotonicTime send_time_;
  base::MonotonicTime recv_first_byte_time_;
  base::MonotonicTime recv_last_byte_time_;
  base::MonotonicTime non_informational_first_byte_time_;
  base::MonotonicTime first_early_hints_time_;
  int64_t raw_received_bytes_ = 0;
  int64_t raw_sent_bytes_ = 0;
  uint32_t recv_bytes_ = 0;
  bool write_handler_guard_ = false;
  const TrafficAnnotation traffic_annotation_;
  const bool detect_broken_connection_;
  base::WeakHandleFactory<SpdyStream> weak_factory_{this};
};

// Builds a stream's HEADERS frame when the write queue reaches it, so the
// stream id and priority are those of that moment.
class HeadersBufferProducer : public SpdyBufferProducer {
 public:
  explicit HeadersBufferProducer(base::WeakHandle<SpdyStream> stream)
      : stream_(std::move(stream)) {}
  std::unique_ptr<SpdyBuffer> ProduceBuffer() override;

 private:
  base::WeakHandle<SpdyStream> stream_;
};

}  // namespace net

#endif  // NET_SPDY_SPDY_STREAM_H_
