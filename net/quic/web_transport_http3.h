// The QUIC library's WebTransport session on one CONNECT stream
// (WebTransport over HTTP/3, draft-02): it accepts the response, keeps the
// session's streams (QUIC streams HTTP/3 does not own, opened with the
// 0x41 signal or the 0x54 stream type and the session id), carries its
// datagrams as HTTP/3 datagrams of the CONNECT stream, reads and writes the
// CLOSE_WEBTRANSPORT_SESSION capsule, and reports to its visitor.

#ifndef NET_QUIC_WEB_TRANSPORT_HTTP3_H_
#define NET_QUIC_WEB_TRANSPORT_HTTP3_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/memory/weak_handle.h"
#include "net/quic/quic_connection.h"
#include "net/quic/quic_spdy_stream.h"

namespace net {

// The library's visitor of one WebTransport session.
class WebTransportSessionVisitor {
 public:
  virtual ~WebTransportSessionVisitor() = default;
  virtual void OnSessionReady() = 0;
  virtual void OnSessionClosed(uint32_t code, const std::string& reason) = 0;
  virtual void OnIncomingBidirectionalStreamAvailable() = 0;
  virtual void OnIncomingUnidirectionalStreamAvailable() = 0;
  virtual void OnDatagramReceived(std::string_view datagram) = 0;
  virtual void OnCanCreateNewOutgoingBidirectionalStream() = 0;
  virtual void OnCanCreateNewOutgoingUnidirectionalStream() = 0;
};

// The application error codes of WebTransport streams as they go in
// RESET_STREAM and STOP_SENDING (draft-02: a range of HTTP/3 codes that
// skips the reserved ones); nullopt for a wire code outside the range.
uint64_t WebTransportErrorToHttp3(uint32_t code);
std::optional<uint32_t> Http3ErrorToWebTransport(uint64_t wire_code);

// One stream of a session. The session destroys it when the library drops
// the QUIC stream; its visitor goes with it.
class WebTransportStream {
 public:
  class Visitor {
   public:
    virtual ~Visitor() = default;
    virtual void OnCanRead() = 0;
    virtual void OnCanWrite() = 0;
    virtual void OnResetReceived(uint32_t code) = 0;
    virtual void OnStopSendingReceived(uint32_t code) = 0;
    virtual void OnWriteSideFinished() = 0;
  };
  struct ReadResult {
    size_t bytes_read = 0;
    bool fin = false;
  };

  // More than this many bytes waiting below: CanWrite is false.
  static constexpr size_t kMaxBufferedBytes = 64 * 1024;

  WebTransportStream(QuicConnection* connection, QuicStreamId id,
                     bool can_read, bool can_write);
  WebTransportStream(const WebTransportStream&) = delete;
  WebTransportStream& operator=(const WebTransportStream&) = delete;
  ~WebTransportStream();

  QuicStreamId id() const { return id_; }
  size_t ReadableBytes() const { return received_.size() - read_offset_; }
  // Up to `size` bytes; `fin` once the peer's FIN has been read.
  [[nodiscard]] ReadResult Read(char* buffer, size_t size);
  bool CanWrite() const;
  // All of `data` (and the FIN), or nothing when writing is over.
  [[nodiscard]] bool Write(std::string_view data, bool fin);
  void SetVisitor(std::unique_ptr<Visitor> visitor);
  void ResetWithUserCode(uint32_t code);
  void SendStopSending(uint32_t code);
  void ResetDueToInternalError();
  // Ends a direction still open because its owner is gone.
  void MaybeResetDueToStreamObjectGone();
  base::WeakHandle<WebTransportStream> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }

  // From the session, as the library reports the QUIC stream.
  void OnData(std::string_view data, bool fin);
  void OnReset(uint64_t wire_code);
  void OnStopSending(uint64_t wire_code);
  void OnWriteDone();
  void OnCanWriteMore();
  // The library forgot the QUIC stream; `done` runs (posted) once the
  // reader has taken what is left.
  void OnLibraryClosed(std::function<void()> done);
  // Nothing left for a reader.
  bool Drained() const { return ReadableBytes() == 0 && (!read_open_ || fin_read_); }

 private:
  QuicConnection* const connection_;
  const QuicStreamId id_;
  std::string received_;
  size_t read_offset_ = 0;
  bool fin_received_ = false;
  bool fin_read_ = false;
  std::function<void()> on_drained_;
  bool read_open_;
  bool write_open_;
  std::unique_ptr<Visitor> visitor_;
  base::WeakHandleFactory<WebTransportStream> weak_factory_{this};
};

class WebTransportHttp3 : public QuicHttp3DatagramVisitor {
 public:
  explicit WebTransportHttp3(QuicSpdyStream* connect_stream);
  ~WebTransportHttp3() override;

  void SetVisitor(std::unique_ptr<WebTransportSessionVisitor> visitor);
  WebTransportSessionVisitor* visitor() const { return visitor_.get(); }
  // The outcome of each datagram sent, in order.
  void set_datagram_processed_callback(std::function<void(int)> callback) {
    datagram_processed_ = std::move(callback);
  }
  void HeadersReceived(const Http2HeaderBlock& headers);
  void CloseSession(uint32_t code, std::string_view reason);
  // The peer's close capsule, or the stream's end without one (code 0).
  void OnCloseReceived(uint32_t code, const std::string& reason);
  bool ready() const { return ready_; }
  bool close_sent() const { return close_sent_; }
  QuicStreamId id() const { return connect_stream_->id(); }

  // Streams.
  bool CanOpenNextOutgoingBidirectionalStream() const;
  bool CanOpenNextOutgoingUnidirectionalStream() const;
  // Null when the peer's credit is used up.
  WebTransportStream* OpenOutgoingBidirectionalStream();
  WebTransportStream* OpenOutgoingUnidirectionalStream();
  // The oldest incoming stream not yet taken, or null.
  WebTransportStream* AcceptIncomingBidirectionalStream();
  WebTransportStream* AcceptIncomingUnidirectionalStream();
  WebTransportStream* GetStream(QuicStreamId id) const;
  size_t stream_count() const { return streams_.size(); }

  // Datagrams: sent at once or queued by the connection; the outcome goes
  // to the datagram-processed callback.
  void SendOrQueueDatagram(std::string_view datagram);
  void SetDatagramMaxTimeInQueue(int64_t max_time_us);
  QuicConnectionStats GetConnectionStats() const;
  // The "wt-protocol" of the response, when the server chose one.
  const std::optional<std::string>& negotiated_subprotocol() const {
    return subprotocol_;
  }

  // From the client session.
  void OnIncomingStream(QuicStreamId id, bool unidirectional);
  void OnStreamData(QuicStreamId id, std::string_view data, bool fin);
  void OnStreamReset(QuicStreamId id, uint64_t wire_code);
  void OnStreamStopSending(QuicStreamId id, uint64_t wire_code);
  void OnStreamWriteDone(QuicStreamId id);
  void OnStreamCanWrite(QuicStreamId id);
  void OnStreamClosed(QuicStreamId id);
  // Capsules on the CONNECT stream, and its end.
  void OnCapsuleBytes(std::string_view bytes, bool fin);

  // QuicHttp3DatagramVisitor.
  void OnHttp3Datagram(QuicStreamId stream_id, std::string_view payload) override;

 private:
  WebTransportStream* Open(bool unidirectional);

  QuicSpdyStream* const connect_stream_;
  std::unique_ptr<WebTransportSessionVisitor> visitor_;
  std::function<void(int)> datagram_processed_;
  bool ready_ = false;
  bool close_sent_ = false;
  bool close_received_ = false;
  std::optional<std::string> subprotocol_;
  std::string capsules_;
  std::map<QuicStreamId, std::unique_ptr<WebTransportStream>> streams_;
  std::deque<QuicStreamId> incoming_bidirectional_;
  std::deque<QuicStreamId> incoming_unidirectional_;
  base::WeakHandleFactory<WebTransportHttp3> weak_factory_{this};
};

}  // namespace net

#endif  // NET_QUIC_WEB_TRANSPORT_HTTP3_H_
