// The QUIC library's HTTP/3 request stream. The library keeps the stream's
// receive buffer, FIN state, buffered writes and header state; a subclass
// decides what the stream does with what arrives through the hooks. The
// backend drives the entry points at the bottom (nghttp3's stream
// callbacks behind them).

#ifndef NET_QUIC_QUIC_SPDY_STREAM_H_
#define NET_QUIC_QUIC_SPDY_STREAM_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/time/time.h"
#include "net/quic/quic_connection.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

class QuicSpdyClientSessionBase;

// Receives the HTTP/3 datagrams of one stream.
class QuicHttp3DatagramVisitor {
 public:
  virtual ~QuicHttp3DatagramVisitor() = default;
  virtual void OnHttp3Datagram(QuicStreamId stream_id,
                               std::string_view payload) = 0;
};

enum class QuicStreamType : int32_t {
  kBidirectional = 0,
  kReadUnidirectional = 1,
  kWriteUnidirectional = 2,
};

// The priority of an HTTP/3 request stream (RFC 9218): urgency 0 (most
// urgent) to 7, 3 by default, and whether its response may be used as it
// arrives.
struct HttpStreamPriority {
  static constexpr int kDefaultUrgency = 3;
  int urgency = kDefaultUrgency;
  bool incremental = false;
  bool operator==(const HttpStreamPriority&) const = default;
};

// The priority of a WebTransport stream within its session.
struct WebTransportStreamPriority {
  uint64_t session_id = 0;
  uint64_t send_group_number = 0;
  int64_t send_order = 0;
  bool operator==(const WebTransportStreamPriority&) const = default;
};

using QuicStreamPriority =
    std::variant<HttpStreamPriority, WebTransportStreamPriority>;

// A decoded header list in arrival order.
using QuicHeaderList = std::vector<std::pair<std::string, std::string>>;

// Copies `list` into `block`, refusing a name or value with NUL, CR or LF,
// an empty or upper-case name and a content-length that is not a decimal
// number; `content_length` gets that value (-1 when absent).
[[nodiscard]] bool CopyAndValidateHeaders(const QuicHeaderList& list,
                                          int64_t* content_length,
                                          Http2HeaderBlock* block);

class QuicSpdyStream {
 public:
  QuicSpdyStream(QuicStreamId id, QuicSpdyClientSessionBase* session,
                 QuicStreamType type);
  QuicSpdyStream(const QuicSpdyStream&) = delete;
  QuicSpdyStream& operator=(const QuicSpdyStream&) = delete;
  virtual ~QuicSpdyStream();

  // Hooks, in the library's order, with the backend calls behind them.
  // Buffered data may be written again; the base writes it (ngtcp2's
  // extend_max_stream_data and acked_stream_data_offset callbacks).
  virtual void OnCanWrite();
  // The stream closes; the base tells the session, which then destroys the
  // stream from a posted task.
  virtual void OnClose();
  // Body bytes or the FIN arrived (nghttp3's recv_data and end_stream).
  virtual void OnBodyAvailable() = 0;
  // Writes the header block; returns the bytes written
  // (nghttp3_conn_submit_request).
  virtual size_t WriteHeaders(Http2HeaderBlock headers, bool fin);
  // A header block arrived before any other (nghttp3's recv_header and
  // end_headers): the base marks the headers decompressed and takes the
  // FIN.
  virtual void OnInitialHeadersComplete(bool fin, size_t frame_len,
                                        const QuicHeaderList& list);
  // The peer acknowledged every byte this side wrote and its FIN (nghttp3's
  // acked_stream_data for the last bytes of a body that ended).
  virtual void OnWriteSideInDataRecvdState() {}
  // A header block after the body (nghttp3's recv_trailer and
  // end_trailers): the base validates it as trailers (which must carry
  // the FIN; the stream is reset otherwise).
  virtual void OnTrailingHeadersComplete(bool fin, size_t frame_len,
                                         const QuicHeaderList& list);

  // Queries and operations of the library.
  QuicStreamId id() const { return id_; }
  QuicStreamType type() const { return type_; }
  QuicSpdyClientSessionBase* spdy_session() const { return session_; }
  bool fin_sent() const { return fin_sent_; }
  bool fin_received() const { return fin_received_; }
  QuicRstStreamErrorCode stream_error() const { return stream_error_; }
  QuicErrorCode connection_error() const { return connection_error_; }
  // The code the connection's close carried on the wire.
  uint64_t connection_wire_error() const { return connection_wire_error_; }
  uint64_t ietf_application_error() const { return application_error_; }
  // A STREAM frame of this stream came in, with `length` bytes at
  // `offset`; one that brings no byte not received before is a duplicate
  // (a retransmission the peer need not have sent).
  void OnStreamFrameReceived(uint64_t offset, uint64_t length);
  int num_frames_received() const { return num_frames_received_; }
  int num_duplicate_frames_received() const { return num_duplicate_frames_received_; }
  uint64_t stream_bytes_read() const { return bytes_read_; }
  uint64_t stream_bytes_written() const { return bytes_written_; }
  uint64_t NumBytesConsumed() const { return consumed_; }
  bool IsDoneReading() const;
  bool HasBytesToRead() const { return read_offset_ < received_.size(); }
  bool read_side_closed() const { return read_side_closed_; }
  // Copies up to `length` received bytes and consumes them.
  size_t Readv(char* buffer, size_t length);

  bool headers_decompressed() const { return headers_decompressed_; }
  // False lets another header block count as the initial one (1xx).
  void set_headers_decompressed(bool value) { headers_decompressed_ = value; }
  bool FinishedReadingHeaders() const { return headers_decompressed_ && header_list_consumed_; }
  void ConsumeHeaderList() { header_list_consumed_ = true; }
  bool trailers_decompressed() const { return trailers_decompressed_; }
  const Http2HeaderBlock& received_trailers() const { return trailers_; }
  void MarkTrailersConsumed() {
    trailers_consumed_ = true;
    CloseIfDone();
  }
  bool trailers_consumed() const { return trailers_consumed_; }
  // Set by the backend when it measured how long header decoding waited.
  std::optional<base::TimeDelta> header_decoding_delay() const {
    return header_decoding_delay_;
  }

  const QuicStreamPriority& priority() const { return priority_; }
  // Keeps the stream's priority. An HTTP priority other than the default
  // reaches the peer as a PRIORITY_UPDATE frame once the request is on the
  // wire: with the headers when it is set before them, at once after
  // (nghttp3_conn_set_stream_priority).
  void SetPriority(const QuicStreamPriority& priority);

  // Writes body bytes, buffering them while the stream is write-blocked.
  void WriteOrBufferBody(std::string_view data, bool fin);
  bool HasBufferedData() const { return !buffered_.empty() || buffered_fin_; }
  // The user has read the FIN; the stream may close.
  void OnFinRead() { CloseIfDone(); }
  // One HTTP/3 datagram on this stream (context id and payload as given),
  // sent as a DATAGRAM frame behind the stream's quarter id.
  [[nodiscard]] QuicDatagramStatus SendHttp3Datagram(std::string_view payload);
  void RegisterHttp3DatagramVisitor(QuicHttp3DatagramVisitor* visitor) {
    datagram_visitor_ = visitor;
  }
  void UnregisterHttp3DatagramVisitor() { datagram_visitor_ = nullptr; }
  // An HTTP/3 datagram of this stream arrived: its visitor gets it.
  void OnHttp3DatagramReceived(std::string_view payload) {
    if (datagram_visitor_) datagram_visitor_->OnHttp3Datagram(id_, payload);
  }
  const std::vector<std::string>& sent_datagrams() const {
    return sent_datagrams_;
  }
  // Sends RST_STREAM with `code` and closes the stream.
  void Reset(QuicRstStreamErrorCode code);

  // Backend entry points.
  void OnHeadersDecoded(bool fin, size_t frame_len, const QuicHeaderList& list);
  void OnStreamData(std::string_view data, bool fin);
  void OnStreamReset(QuicRstStreamErrorCode code, uint64_t application_error);
  void OnConnectionClosed(QuicErrorCode error, uint64_t wire_error = 0);
  void SetWriteBlocked(bool blocked) { write_blocked_ = blocked; }
  void OnWriteUnblocked();
  void set_header_decoding_delay(base::TimeDelta delay) {
    header_decoding_delay_ = delay;
  }
  const std::vector<Http2HeaderBlock>& written_headers() const {
    return written_headers_;
  }

 private:
  void CloseIfDone();
  // Frees the storage of bytes the reader has taken.
  void DropReadBytes();

  const QuicStreamId id_;
  QuicSpdyClientSessionBase* const session_;
  const QuicStreamType type_;
  bool closed_ = false;
  bool fin_sent_ = false;
  bool fin_received_ = false;
  bool read_side_closed_ = false;
  QuicRstStreamErrorCode stream_error_ = QUIC_STREAM_NO_ERROR;
  QuicErrorCode connection_error_ = QUIC_NO_ERROR;
  uint64_t connection_wire_error_ = 0;
  uint64_t application_error_ = 0;
  // Received bytes from `read_offset_` on are still unread; the bytes
  // before it are dropped once it is worth the move, so the buffer holds
  // what the reader lags behind, never the whole body.
  std::string received_;
  size_t read_offset_ = 0;
  // The byte ranges STREAM frames brought, disjoint and merged, start to
  // end; the frames, and those that brought nothing new.
  std::map<uint64_t, uint64_t> received_ranges_;
  int num_frames_received_ = 0;
  int num_duplicate_frames_received_ = 0;
  uint64_t consumed_ = 0;
  uint64_t bytes_read_ = 0;
  uint64_t bytes_written_ = 0;
  bool write_blocked_ = false;
  std::string buffered_;
  bool buffered_fin_ = false;
  bool headers_decompressed_ = false;
  bool header_list_consumed_ = false;
  bool trailers_decompressed_ = false;
  bool trailers_consumed_ = false;
  Http2HeaderBlock trailers_;
  std::optional<base::TimeDelta> header_decoding_delay_;
  std::vector<Http2HeaderBlock> written_headers_;
  QuicStreamPriority priority_ = HttpStreamPriority();
  QuicHttp3DatagramVisitor* datagram_visitor_ = nullptr;
  std::vector<std::string> sent_datagrams_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SPDY_STREAM_H_
