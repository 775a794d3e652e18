/*
 * Runs a WebTransport session over one HTTP/3 CONNECT stream, with its data streams as raw streams
 * of the same QUIC connection. Events come in by stream id, are looked up in streams_ and passed
 * to the stream object, which buffers data and tells its visitor; writes and resets go straight to
 * the connection. Streams the server opens are queued until accepted, and are announced only once
 * a 2xx answer has made the session ready. Closing travels as a capsule in the body of the CONNECT
 * stream. The session owns the stream objects, and callers get plain pointers to them.
 */
#include "net/quic/web_transport_http3.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/functional/bind.h"
#include "base/task/single_thread_task_runner.h"
#include "net/quic/quic_spdy_client_session_base.h"
#include "net/quic/quic_varint.h"

namespace net {

namespace {

// The close capsule's type (CLOSE_WEBTRANSPORT_SESSION).
constexpr uint64_t kCloseWebTransportSessionCapsule = 0x2843;
// What opens a stream of a session: the signal of a bidirectional stream
// and the type of a unidirectional one, each before the session id.
constexpr uint64_t kWebTransportBidiSignal = 0x41;
constexpr uint64_t kWebTransportUniStreamType = 0x54;
// The first HTTP/3 code of WebTransport's application errors, and
// H3_INTERNAL_ERROR.
constexpr uint64_t kWebTransportErrorFirst = 0x52e4a40fa8db;
constexpr uint64_t kH3InternalError = 0x102;

}  // namespace

// Skips the reserved code that follows every 30 usable ones: 29 maps to first + 29, but 30 maps to
// first + 30 + 1 = first + 31.
uint64_t WebTransportErrorToHttp3(uint32_t code) {
  return kWebTransportErrorFirst + code + code / 0x1e;
}

// The inverse of WebTransportErrorToHttp3; codes outside the range, and reserved ones inside it,
// give no value.
std::optional<uint32_t> Http3ErrorToWebTransport(uint64_t wire_code) {
  if (wire_code < kWebTransportErrorFirst ||
      wire_code > WebTransportErrorToHttp3(UINT32_MAX)) {
    return std::nullopt;
  }
  const uint64_t shifted = wire_code - kWebTransportErrorFirst;
  // Every 0x1f-th code is a reserved one.
  if ((wire_code - 0x21) % 0x1f == 0) return std::nullopt;
  // Takes the skipped codes out again: a distance of 31 gives 31 - 31 / 31 = 30.
  return static_cast<uint32_t>(shifted - shifted / 0x1f);
}

// WebTransportStream -------------------------------------------------

WebTransportStream::WebTransportStream(QuicConnection* connection,
                                       QuicStreamId id, bool can_read,
                                       bool can_write)
    : connection_(connection), id_(id), read_open_(can_read), write_open_(can_write) {}

WebTransportStream::~WebTransportStream() = default;

// Copies at most `size` bytes and may be called again for the rest. The fin is reported once no
// bytes are left, so a read of nothing can still return it.
WebTransportStream::ReadResult WebTransportStream::Read(char* buffer, size_t size) {
  ReadResult result;
  result.bytes_read = std::min(size, ReadableBytes());
  if (result.bytes_read > 0) {
    std::memcpy(buffer, received_.data() + read_offset_, result.bytes_read);
    read_offset_ += result.bytes_read;
    // Consumed bytes are skipped by offset rather than erased on each read; the buffer is emptied
    // when the reader has caught up.
    if (read_offset_ == received_.size()) {
      received_.clear();
      read_offset_ = 0;
    }
    // Credit is returned for bytes actually taken, so a slow reader holds the sender back.
    connection_->OnStreamDataConsumed(id_, result.bytes_read);
  }
  result.fin = fin_received_ && ReadableBytes() == 0;
  if (result.fin) fin_read_ = true;
  if (on_drained_ && Drained()) {
    // The callback ends in OnStreamClosed, which destroys this stream. Posting it lets this Read
    // and its caller finish first, and the exchange makes sure it is posted once.
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse(
                       [](std::function<void()> done) { done(); },
                       std::exchange(on_drained_, nullptr)));
  }
  return result;
}

// The read side stays as it is, so that buffered bytes can still be read; `done` is run from a
// later Read that drains the stream.
void WebTransportStream::OnLibraryClosed(std::function<void()> done) {
  write_open_ = false;
  on_drained_ = std::move(done);
}

// Besides an open side, this asks for less than kMaxBufferedBytes waiting in the connection. Write
// does not test that limit, so callers hold back by asking here first.
bool WebTransportStream::CanWrite() const {
  return write_open_ && connection_->connected() &&
         connection_->RawStreamBufferedBytes(id_) < kMaxBufferedBytes;
}

bool WebTransportStream::Write(std::string_view data, bool fin) {
  if (!write_open_ || !connection_->connected()) return false;
  connection_->WriteRawStream(id_, data, fin);
  // The fin closes the write side: later writes return false and later resets do nothing.
  if (fin) write_open_ = false;
  return true;
}

void WebTransportStream::SetVisitor(std::unique_ptr<Visitor> visitor) {
  visitor_ = std::move(visitor);
}

void WebTransportStream::ResetWithUserCode(uint32_t code) {
  if (!write_open_) return;
  write_open_ = false;
  connection_->ResetRawStreamWrite(id_, WebTransportErrorToHttp3(code));
}

// Once the read side is closed here, OnData drops what still arrives and returns its credit.
void WebTransportStream::SendStopSending(uint32_t code) {
  if (!read_open_) return;
  read_open_ = false;
  connection_->StopRawStreamRead(id_, WebTransportErrorToHttp3(code));
}

void WebTransportStream::ResetDueToInternalError() {
  if (write_open_) connection_->ResetRawStreamWrite(id_, kH3InternalError);
  if (read_open_) connection_->StopRawStreamRead(id_, kH3InternalError);
  write_open_ = read_open_ = false;
}

// Ends both sides with application code 0, unlike ResetDueToInternalError. After a fin the peer
// has nothing more to send, so reading is not stopped then.
void WebTransportStream::MaybeResetDueToStreamObjectGone() {
  if (write_open_) connection_->ResetRawStreamWrite(id_, WebTransportErrorToHttp3(0));
  if (read_open_ && !fin_received_)
    connection_->StopRawStreamRead(id_, WebTransportErrorToHttp3(0));
  write_open_ = read_open_ = false;
}

void WebTransportStream::OnData(std::string_view data, bool fin) {
  if (!read_open_) {
    // Nobody reads any more: the credit goes back at once.
    if (!data.empty()) connection_->OnStreamDataConsumed(id_, data.size());
    return;
  }
  received_.append(data);
  if (fin) fin_received_ = true;
  // Called for an empty piece too, so that a lone fin reaches the reader. Without a visitor the
  // bytes wait in received_.
  if (visitor_) visitor_->OnCanRead();
}

void WebTransportStream::OnReset(uint64_t wire_code) {
  read_open_ = false;
  // A wire code with no application meaning is reported as 0.
  if (visitor_) visitor_->OnResetReceived(Http3ErrorToWebTransport(wire_code).value_or(0));
}

void WebTransportStream::OnStopSending(uint64_t wire_code) {
  write_open_ = false;
  if (visitor_)
    visitor_->OnStopSendingReceived(Http3ErrorToWebTransport(wire_code).value_or(0));
}

void WebTransportStream::OnWriteDone() {
  if (visitor_) visitor_->OnWriteSideFinished();
}

void WebTransportStream::OnCanWriteMore() {
  if (visitor_ && CanWrite()) visitor_->OnCanWrite();
}

// WebTransportHttp3 ---------------------------------------------------

WebTransportHttp3::WebTransportHttp3(QuicSpdyStream* connect_stream)
    : connect_stream_(connect_stream) {
  // The destructor unregisters through the same pointer, so the CONNECT stream must outlive this
  // object.
  connect_stream_->RegisterHttp3DatagramVisitor(this);
}

WebTransportHttp3::~WebTransportHttp3() {
  connect_stream_->UnregisterHttp3DatagramVisitor();
  // The streams' visitors hear of their end before the session goes.
  streams_.clear();
}

void WebTransportHttp3::SetVisitor(
    std::unique_ptr<WebTransportSessionVisitor> visitor) {
  visitor_ = std::move(visitor);
}

void WebTransportHttp3::HeadersReceived(const Http2HeaderBlock& headers) {
  const std::string* status = headers.Find(":status");
  // Any other answer leaves the session not ready, and the visitor is not told from here.
  if (!status || status->size() != 3 || (*status)[0] != '2') return;
  if (const std::string* protocol = headers.Find("wt-protocol")) {
    // A structured-field string.
    std::string value = *protocol;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    subprotocol_ = value;
  }
  // Set after the subprotocol and before the visitor is called, so the visitor can read the one
  // and open streams from inside OnSessionReady.
  ready_ = true;
  if (visitor_) visitor_->OnSessionReady();
  // Streams the server opened before its answer arrived.
  if (visitor_ && !incoming_bidirectional_.empty())
    visitor_->OnIncomingBidirectionalStreamAvailable();
  if (visitor_ && !incoming_unidirectional_.empty())
    visitor_->OnIncomingUnidirectionalStreamAvailable();
}

// The payload is the code as four big-endian bytes, then the reason: 258 with "bye" gives 0, 0, 1,
// 2 and three letters, length 7. The fin ends the CONNECT stream's sending side, and a second call
// does nothing.
void WebTransportHttp3::CloseSession(uint32_t code, std::string_view reason) {
  if (close_sent_) return;
  close_sent_ = true;
  std::string payload;
  for (int shift = 24; shift >= 0; shift -= 8)
    payload.push_back(static_cast<char>((code >> shift) & 255));
  payload.append(reason);
  std::string capsule;
  AppendQuicVarInt(&capsule, kCloseWebTransportSessionCapsule);
  AppendQuicVarInt(&capsule, payload.size());
  capsule += payload;
  connect_stream_->WriteOrBufferBody(capsule, /*fin=*/true);
}

void WebTransportHttp3::OnCloseReceived(uint32_t code, const std::string& reason) {
  if (close_received_) return;
  close_received_ = true;
  if (visitor_) visitor_->OnSessionClosed(code, reason);
}

// Capsules may arrive in pieces, so bytes are collected and an incomplete capsule stays for the
// next call.
void WebTransportHttp3::OnCapsuleBytes(std::string_view bytes, bool fin) {
  capsules_.append(bytes);
  for (;;) {
    std::string_view rest = capsules_;
    uint64_t type = 0, length = 0;
    if (!ReadQuicVarInt(&rest, &type) || !ReadQuicVarInt(&rest, &length) ||
        rest.size() < length) {
      break;
    }
    const std::string payload(rest.substr(0, length));
    // The payload was copied first because `rest` points into this buffer. The count is header
    // plus payload: a close capsule of length 7 has a 2-byte type and a 1-byte length, so 3 + 7 =
    // 10 bytes go.
    capsules_.erase(0, capsules_.size() - rest.size() + length);
    if (type == kCloseWebTransportSessionCapsule && payload.size() >= 4) {
      uint32_t code = 0;
      // Without the cast, a byte of 128 or more could be sign-extended and spoil the higher bits.
      for (int i = 0; i < 4; ++i) code = (code << 8) | static_cast<uint8_t>(payload[i]);
      OnCloseReceived(code, payload.substr(4));
    }
    // Other capsules are ignored.
  }
  // An end without a close capsule counts as a close with code 0 and no reason. After a capsule
  // this does nothing, as the first close wins.
  if (fin) OnCloseReceived(0, "");
}

bool WebTransportHttp3::CanOpenNextOutgoingBidirectionalStream() const {
  return ready_ && connect_stream_->spdy_session()->CanOpenNextOutgoingBidirectionalStream() &&
         connect_stream_->spdy_session()->connection()->CanOpenRawStream(false);
}

bool WebTransportHttp3::CanOpenNextOutgoingUnidirectionalStream() const {
  return ready_ && connect_stream_->spdy_session()->connection()->CanOpenRawStream(true);
}

// Returns null when a limit is reached or the connection gives no id. The caller does not own the
// result.
WebTransportStream* WebTransportHttp3::Open(bool unidirectional) {
  QuicSpdyClientSessionBase* session = connect_stream_->spdy_session();
  QuicConnection* connection = session->connection();
  if (unidirectional ? !CanOpenNextOutgoingUnidirectionalStream()
                     : !CanOpenNextOutgoingBidirectionalStream()) {
    return nullptr;
  }
  const int64_t raw_id = connection->OpenRawStream(unidirectional);
  if (raw_id < 0) return nullptr;
  const QuicStreamId id = static_cast<QuicStreamId>(raw_id);
  // A bidirectional stream takes the session's next id, as the library
  // numbered it.
  if (!unidirectional) session->TakeNextOutgoingBidirectionalStreamId();
  auto stream = std::make_unique<WebTransportStream>(connection, id,
                                                     !unidirectional, true);
  // Written before the caller gets the stream, so it precedes all application data. Both markers
  // are above 63 and take two varint bytes; with CONNECT stream id 0 the prefix is three bytes.
  std::string prefix;
  AppendQuicVarInt(&prefix, unidirectional ? kWebTransportUniStreamType
                                           : kWebTransportBidiSignal);
  AppendQuicVarInt(&prefix, connect_stream_->id());
  connection->WriteRawStream(id, prefix, false);
  WebTransportStream* raw = stream.get();
  streams_[id] = std::move(stream);
  return raw;
}

WebTransportStream* WebTransportHttp3::OpenOutgoingBidirectionalStream() {
  return Open(false);
}

WebTransportStream* WebTransportHttp3::OpenOutgoingUnidirectionalStream() {
  return Open(true);
}

WebTransportStream* WebTransportHttp3::AcceptIncomingBidirectionalStream() {
  while (!incoming_bidirectional_.empty()) {
    const QuicStreamId id = incoming_bidirectional_.front();
    incoming_bidirectional_.pop_front();
    // A stream may have closed while its id was queued, since closing does not touch the queue;
    // such ids are skipped.
    if (WebTransportStream* stream = GetStream(id)) return stream;
  }
  return nullptr;
}

WebTransportStream* WebTransportHttp3::AcceptIncomingUnidirectionalStream() {
  while (!incoming_unidirectional_.empty()) {
    const QuicStreamId id = incoming_unidirectional_.front();
    incoming_unidirectional_.pop_front();
    if (WebTransportStream* stream = GetStream(id)) return stream;
  }
  return nullptr;
}

WebTransportStream* WebTransportHttp3::GetStream(QuicStreamId id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

void WebTransportHttp3::SendOrQueueDatagram(std::string_view datagram) {
  const QuicDatagramStatus status = connect_stream_->SendHttp3Datagram(datagram);
  // The outcome is reported before this call returns.
  if (datagram_processed_) datagram_processed_(static_cast<int>(status));
}

void WebTransportHttp3::SetDatagramMaxTimeInQueue(int64_t max_time_us) {
  connect_stream_->spdy_session()->connection()->SetDatagramMaxTimeInQueue(
      max_time_us);
}

QuicConnectionStats WebTransportHttp3::GetConnectionStats() const {
  return connect_stream_->spdy_session()->connection()->GetStats();
}

void WebTransportHttp3::OnIncomingStream(QuicStreamId id, bool unidirectional) {
  // The stream is stored even before the session is ready, so its data is buffered;
  // HeadersReceived announces it later.
  streams_[id] = std::make_unique<WebTransportStream>(
      connect_stream_->spdy_session()->connection(), id, true, !unidirectional);
  (unidirectional ? incoming_unidirectional_ : incoming_bidirectional_).push_back(id);
  if (!ready_ || !visitor_) return;
  if (unidirectional)
    visitor_->OnIncomingUnidirectionalStreamAvailable();
  else
    visitor_->OnIncomingBidirectionalStreamAvailable();
}

void WebTransportHttp3::OnStreamData(QuicStreamId id, std::string_view data,
                                     bool fin) {
  // Events for an id no longer in the map are dropped.
  if (WebTransportStream* stream = GetStream(id)) stream->OnData(data, fin);
}

void WebTransportHttp3::OnStreamReset(QuicStreamId id, uint64_t wire_code) {
  if (WebTransportStream* stream = GetStream(id)) stream->OnReset(wire_code);
}

void WebTransportHttp3::OnStreamStopSending(QuicStreamId id, uint64_t wire_code) {
  if (WebTransportStream* stream = GetStream(id)) stream->OnStopSending(wire_code);
}

void WebTransportHttp3::OnStreamWriteDone(QuicStreamId id) {
  if (WebTransportStream* stream = GetStream(id)) stream->OnWriteDone();
}

void WebTransportHttp3::OnStreamCanWrite(QuicStreamId id) {
  if (WebTransportStream* stream = GetStream(id)) stream->OnCanWriteMore();
}

void WebTransportHttp3::OnStreamClosed(QuicStreamId id) {
  // The stream (and its visitor) goes; a reader still holding data has
  // had it announced already.
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  if (!it->second->Drained()) {
    // Bytes the reader has not taken stay readable; the stream goes once
    // they are read.
    it->second->OnLibraryClosed(
        [session = weak_factory_.GetWeakHandle(), id] {
          if (session) session->OnStreamClosed(id);
        });
    return;
  }
  // Moved out before the erase, so when the stream and its visitor are destroyed at the end of
  // this function the map no longer holds the id.
  std::unique_ptr<WebTransportStream> stream = std::move(it->second);
  streams_.erase(it);
}

void WebTransportHttp3::OnHttp3Datagram(QuicStreamId, std::string_view payload) {
  if (visitor_) visitor_->OnDatagramReceived(payload);
}

}  // namespace net
