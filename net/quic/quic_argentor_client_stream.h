// QuicArgentorClientStream: the client side of one HTTP/3 request stream,
// and the Handle its single user holds. The handle outlives the stream:
// once the stream is gone it answers from a saved copy of the final state,
// and every stream event becomes either an immediate result or exactly one
// later run of the callback the user gave.

#ifndef NET_QUIC_QUIC_ARGENTOR_CLIENT_STREAM_H_
#define NET_QUIC_QUIC_ARGENTOR_CLIENT_STREAM_H_

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "base/values.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/sourced_net_log.h"
#include "net/quic/quic_server_id.h"
#include "net/quic/quic_spdy_stream.h"

namespace net {

class QuicClientSession;

// {"headers", "quic_stream_id", "fin"} of a response header block read.
base::DictValue ClientStreamHeadersNetLogParams(const Http2HeaderBlock& headers,
                                                QuicStreamId stream_id, bool fin,
                                                NetLogCaptureMode mode);

// The base of the request stream and of the WebSocket-over-HTTP/3 stream.
class QuicClientStreamBase : public QuicSpdyStream {
 public:
  QuicClientStreamBase(QuicStreamId id, QuicSpdyClientSessionBase* session,
                       QuicStreamType type)
      : QuicSpdyStream(id, session, type) {}

  // The session failed the stream with `net_error`.
  virtual void OnError(int /*net_error*/) {}
  virtual bool CanMigrateToCellularNetwork() { return can_migrate_to_cellular_; }

 protected:
  bool can_migrate_to_cellular_ = true;
};

class QuicArgentorClientStream : public QuicClientStreamBase {
 public:
  class Handle;

  QuicArgentorClientStream(QuicStreamId id, QuicClientSession* session,
                           QuicServerId server_id, QuicStreamType type,
                           const SourcedNetLog& net_log,
                           std::optional<int32_t> traffic_annotation);
  ~QuicArgentorClientStream() override;

  // The new handle becomes the stream's; the traffic annotation must be set.
  std::unique_ptr<Handle> CreateHandle();

  // Library hooks.
  void OnCanWrite() override;
  void OnClose() override;
  void OnBodyAvailable() override;
  size_t WriteHeaders(Http2HeaderBlock headers, bool fin) override;
  void OnInitialHeadersComplete(bool fin, size_t frame_len,
                                const QuicHeaderList& list) override;
  void OnTrailingHeadersComplete(bool fin, size_t frame_len,
                                 const QuicHeaderList& list) override;
  void OnError(int net_error) override;

 private:
  struct EarlyHint {
    Http2HeaderBlock headers;
    size_t frame_len;
  };

  // -1 when none is waiting; else the frame length.
  [[nodiscard]] int DeliverEarlyHints(Http2HeaderBlock* headers);
  [[nodiscard]] int DeliverInitialHeaders(Http2HeaderBlock* headers);
  [[nodiscard]] bool DeliverTrailingHeaders(Http2HeaderBlock* headers,
                                            int* frame_len);
  [[nodiscard]] int ReadInto(NetBuffer* buffer, int length);
  // Whether nothing is left buffered.
  [[nodiscard]] bool WritevStreamData(
      const std::vector<NetBufferRef<NetBuffer>>& buffers,
      const std::vector<int>& lengths, bool fin);
  void NotifyHandleOfInitialHeadersAvailableLater();
  void NotifyHandleOfInitialHeadersAvailable();
  void NotifyHandleOfTrailingHeadersAvailableLater();
  void NotifyHandleOfTrailingHeadersAvailable();
  void NotifyHandleOfDataAvailableLater();
  void NotifyHandleOfDataAvailable();
  void LogHeaders(NetLogEventType type, const Http2HeaderBlock& headers) const;

  SourcedNetLog net_log_;
  Handle* handle_ = nullptr;
  bool initial_headers_sent_ = false;
  QuicClientSession* const session_;
  const QuicServerId server_id_;
  bool initial_headers_arrived_ = false;
  bool headers_delivered_ = false;
  // A data notice is posted and has not run yet: data arriving meanwhile is
  // announced by it (the handle reads all there is), so no other is posted.
  bool data_notice_pending_ = false;
  Http2HeaderBlock initial_headers_;
  size_t initial_headers_frame_len_ = 0;
  size_t trailing_headers_frame_len_ = 0;
  // A list: empty, as nearly always, it holds no memory, where a deque
  // would take two blocks for every stream.
  using EarlyHintsQueue = std::list<EarlyHint>;
  EarlyHintsQueue early_hints_;
  const std::optional<int32_t> traffic_annotation_;
  // The data notice, bound once to the weak handle: a long body posts one
  // for nearly every packet, and each shares this instead of binding anew.
  base::ReusableClosure data_notice_;
  base::WeakHandleFactory<QuicArgentorClientStream> weak_factory_{this};
};

class QuicArgentorClientStream::Handle {
 public:
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  // Detaches from the stream, taking back the datagram visitor registered
  // through this handle (it may die with the handle's owner); does not
  // reset the stream.
  ~Handle();

  bool IsOpen() const { return stream_ != nullptr; }
  // False while one of the handle's own operations runs: callbacks are
  // then stored, not run.
  bool may_invoke_callbacks() const { return may_invoke_callbacks_; }
  // The stream's log (kept after the stream is gone).
  const SourcedNetLog& net_log() const { return net_log_; }
  // Frame length of a 103 block or of the final headers; -1 pending.
  [[nodiscard]] int ReadInitialHeaders(Http2HeaderBlock* headers,
                                       NetCompletionCallback callback);
  // Bytes read (0 at the end); -1 pending.
  [[nodiscard]] int ReadBody(NetBuffer* buffer, int length,
                             NetCompletionCallback callback);
  [[nodiscard]] int ReadTrailingHeaders(Http2HeaderBlock* headers,
                                        NetCompletionCallback callback);
  // Bytes of the header frame written; 0 without a stream, or the stream's
  // net error once it has closed.
  [[nodiscard]] int WriteHeaders(Http2HeaderBlock headers, bool fin);
  // 0, or -1 while the library holds buffered data.
  [[nodiscard]] int WriteStreamData(std::string_view data, bool fin,
                                    NetCompletionCallback callback);
  [[nodiscard]] int WritevStreamData(
      const std::vector<NetBufferRef<NetBuffer>>& buffers,
      const std::vector<int>& lengths, bool fin,
      NetCompletionCallback callback);
  // One UDP payload as an HTTP/3 datagram: 0, dropped when the session
  // has no datagram support; ERR_CONNECTION_CLOSED when refused.
  [[nodiscard]] int WriteConnectUdpPayload(std::string_view packet);
  void RegisterDatagramVisitor(QuicHttp3DatagramVisitor* visitor);
  void UnregisterDatagramVisitor();
  size_t LargestDatagramPayload() const;
  void OnFinRead();
  void Reset(QuicRstStreamErrorCode code);
  void DisableMigrationToCellular();
  // A live stream takes the priority; see QuicSpdyStream::SetPriority.
  void SetPriority(const QuicStreamPriority& priority);
  // The session pool's side's name for the same.
  void DisableConnectionMigrationToCellularNetwork() {
    DisableMigrationToCellular();
  }
  void SetIdempotency(int32_t idempotency) { idempotency_ = idempotency; }
  int32_t idempotency() const { return idempotency_; }

  bool IsDoneReading() const;
  bool IsFirstStream() const;
  QuicStreamId StreamId() const;
  QuicErrorCode ConnectionError() const;
  QuicRstStreamErrorCode StreamError() const;
  uint64_t ConnectionWireError() const;
  uint64_t connection_wire_error() const { return ConnectionWireError(); }
  uint64_t ApplicationError() const;
  bool fin_sent() const;
  bool fin_received() const;
  uint64_t BytesRead() const;
  uint64_t BytesWritten() const;
  uint64_t BytesConsumed() const;
  bool HasBytesToRead() const;
  bool CanMigrateToCellularNetwork() const;
  int net_error() const { return net_error_; }
  std::optional<int32_t> TrafficAnnotation() const {
    return traffic_annotation_;
  }
  base::MonotonicTime FirstEarlyHintsTime() const {
    return first_early_hints_time_;
  }
  base::MonotonicTime HeadersReceivedStartTime() const {
    return headers_received_start_time_;
  }

 private:
  friend class QuicArgentorClientStream;

  explicit Handle(QuicArgentorClientStream* stream);

  void OnEarlyHintsAvailable();
  void OnInitialHeadersAvailable();
  void OnTrailingHeadersAvailable();
  void OnDataAvailable();
  void OnCanWrite();
  void OnClose();
  void OnError(int error);
  void InvokeCallbacksOnClose(int error);
  void ResetAndRun(NetCompletionCallback callback, int rv);
  // Keeps `callback` in `slot` for a later completion; only an operation
  // that suppresses callbacks may do so.
  void SaveCallback(NetCompletionCallback callback, NetCompletionCallback& slot);
  [[nodiscard]] int HandleIOComplete(int rv) const;
  void SaveState();

  // Clears may_invoke_callbacks_ for the life of an operation.
  class ScopedNoCallbacks;

  QuicArgentorClientStream* stream_;
  bool may_invoke_callbacks_ = true;
  NetCompletionCallback read_headers_callback_;
  Http2HeaderBlock* read_headers_buffer_ = nullptr;
  NetCompletionCallback read_body_callback_;
  NetBufferRef<NetBuffer> read_body_buffer_;
  int read_body_buffer_len_ = 0;
  NetCompletionCallback write_callback_;
  QuicStreamId id_ = 0;
  QuicErrorCode connection_error_ = QUIC_NO_ERROR;
  QuicRstStreamErrorCode stream_error_ = QUIC_STREAM_NO_ERROR;
  uint64_t connection_wire_error_ = 0;
  uint64_t ietf_application_error_ = 0;
  bool fin_sent_ = false;
  bool fin_received_ = false;
  uint64_t stream_bytes_read_ = 0;
  uint64_t stream_bytes_written_ = 0;
  bool is_done_reading_ = false;
  bool is_first_stream_ = false;
  uint64_t num_bytes_consumed_ = 0;
  int32_t idempotency_ = 0;
  bool datagram_visitor_registered_ = false;
  int net_error_;
  SourcedNetLog net_log_;
  base::MonotonicTime first_early_hints_time_;
  base::MonotonicTime headers_received_start_time_;
  std::optional<int32_t> traffic_annotation_;
  base::WeakHandleFactory<Handle> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_QUIC_ARGENTOR_CLIENT_STREAM_H_
