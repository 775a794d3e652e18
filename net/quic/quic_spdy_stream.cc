/*
 * Moves an HTTP/3 request stream from headers through body to trailers and decides when it may
 * close. Decoded headers, body bytes and resets come in through the backend entry points, which
 * update shared state and call the virtual hooks; received bytes wait in one buffer until a reader
 * takes them. Writes go straight to the connection, or into a second buffer while the stream is
 * blocked. Both directions meet in one check that asks the session to close the stream once each
 * side has its FIN and nothing is left to read, write or take.
 */
#include "net/quic/quic_spdy_stream.h"

#include <algorithm>
#include <cstring>

#include "net/http/http_util.h"
#include "net/quic/quic_spdy_client_session_base.h"
#include "net/quic/quic_varint.h"

namespace net {

namespace {

bool IsValidHeaderName(std::string_view name) {
  return !name.empty() && HttpText::IsHeaderValue(name) &&
         std::none_of(name.begin(), name.end(),
                      [](char c) { return c >= 'A' && c <= 'Z'; });
}

bool ParseContentLength(std::string_view text, int64_t* value) {
  // Eighteen digits stay below the int64_t maximum of about 9.2e18, so the loop cannot overflow. A
  // sign or a space fails the digit test.
  if (text.empty() || text.size() > 18) return false;
  int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

}  // namespace

bool CopyAndValidateHeaders(const QuicHeaderList& list, int64_t* content_length,
                            Http2HeaderBlock* block) {
  *content_length = -1;
  // Fields gather in a local block, so a refusal halfway leaves the caller's `block` untouched.
  // `content_length` has no such protection and may already hold a parsed value when false is
  // returned.
  Http2HeaderBlock copy;
  for (const auto& [name, value] : list) {
    if (!IsValidHeaderName(name) || !HttpText::IsHeaderValue(value)) return false;
    if (name == "content-length") {
      int64_t parsed = 0;
      if (!ParseContentLength(value, &parsed)) return false;
      // Repeats are compared as numbers: "12" twice passes, "1" then "2" is refused.
      if (*content_length >= 0 && *content_length != parsed) return false;
      *content_length = parsed;
    }
    copy.AppendValueOrAddHeader(name, value);
  }
  *block = std::move(copy);
  return true;
}

QuicSpdyStream::QuicSpdyStream(QuicStreamId id,
                               QuicSpdyClientSessionBase* session,
                               QuicStreamType type)
    : id_(id), session_(session), type_(type) {
  // A read-unidirectional stream has nothing to send.
  if (type_ == QuicStreamType::kReadUnidirectional) fin_sent_ = true;
}

QuicSpdyStream::~QuicSpdyStream() = default;

void QuicSpdyStream::OnCanWrite() {
  if (write_blocked_) return;
  // A buffered FIN with no bytes still needs a write, so either one is enough to call the
  // connection.
  if (!buffered_.empty() || buffered_fin_)
    session_->connection()->WriteStreamBody(id_, buffered_, buffered_fin_);
  bytes_written_ += buffered_.size();
  buffered_.clear();
  if (buffered_fin_) {
    buffered_fin_ = false;
    fin_sent_ = true;
    CloseIfDone();
  }
}

void QuicSpdyStream::OnClose() {
  closed_ = true;
  session_->OnStreamClosed(id_);
}

size_t QuicSpdyStream::WriteHeaders(Http2HeaderBlock headers, bool fin) {
  size_t length = 0;
  // The sum counts names and values before any compression, and must be taken before `headers` is
  // moved away below.
  for (const auto& [name, value] : headers) length += name.size() + value.size();
  session_->connection()->SubmitRequestHeaders(id_, headers, fin);
  written_headers_.push_back(std::move(headers));
  // Sent only after the request is submitted. A WebTransport priority gives a null `http` and
  // sends nothing.
  if (const auto* http = std::get_if<HttpStreamPriority>(&priority_);
      http && *http != HttpStreamPriority()) {
    session_->connection()->SetStreamPriority(id_, http->urgency,
                                              http->incremental);
  }
  if (fin) {
    fin_sent_ = true;
    CloseIfDone();
  }
  return length;
}

void QuicSpdyStream::SetPriority(const QuicStreamPriority& priority) {
  if (priority == priority_) return;
  priority_ = priority;
  // Before the headers the priority goes out with them.
  const auto* http = std::get_if<HttpStreamPriority>(&priority_);
  // The new value is stored even when nothing is sent; WriteHeaders picks it up later if no
  // headers have gone out yet.
  if (!http || written_headers_.empty() || closed_) return;
  session_->connection()->SetStreamPriority(id_, http->urgency, http->incremental);
}

void QuicSpdyStream::OnInitialHeadersComplete(bool fin, size_t /*frame_len*/,
                                              const QuicHeaderList& /*list*/) {
  headers_decompressed_ = true;
  if (fin) fin_received_ = true;
}

void QuicSpdyStream::OnTrailingHeadersComplete(bool fin, size_t /*frame_len*/,
                                               const QuicHeaderList& list) {
  int64_t content_length = -1;
  // An empty list passes the validation, so it needs its own test. The FIN is tested first, so a
  // block without one never touches `trailers_`.
  if (!fin || !CopyAndValidateHeaders(list, &content_length, &trailers_) ||
      list.empty()) {
    Reset(QUIC_BAD_APPLICATION_PAYLOAD);
    return;
  }
  trailers_decompressed_ = true;
  fin_received_ = true;
}

bool QuicSpdyStream::IsDoneReading() const {
  // A reset closes the read side without finishing the reading.
  return fin_received_ && !HasBytesToRead() &&
         (trailers_.empty() || trailers_consumed_);
}

size_t QuicSpdyStream::Readv(char* buffer, size_t length) {
  // `count` is fixed before DropReadBytes, which may reset `read_offset_` to zero.
  const size_t count =
      std::min<size_t>(length, received_.size() - read_offset_);
  std::memcpy(buffer, received_.data() + read_offset_, count);
  read_offset_ += count;
  DropReadBytes();
  consumed_ += count;
  bytes_read_ += count;
  if (count > 0) session_->connection()->OnStreamDataConsumed(id_, count);
  // A read that returns 0 gets here too, so reading at the end of the body can also close the
  // stream.
  if (fin_received_ && !HasBytesToRead()) CloseIfDone();
  return count;
}

void QuicSpdyStream::DropReadBytes() {
  // All read: the buffer's storage serves the next data as it is.
  if (read_offset_ == received_.size()) {
    received_.clear();
    read_offset_ = 0;
    return;
  }
  // A reader that lags keeps part: move it down once the read part is the
  // larger, so each byte moves at most about once.
  constexpr size_t kMinDrop = 64 * 1024;
  // With 200,000 bytes held, 90,000 read leaves the buffer alone, while 100,000 read moves the
  // other 100,000 down.
  if (read_offset_ >= kMinDrop && read_offset_ * 2 >= received_.size()) {
    received_.erase(0, read_offset_);
    read_offset_ = 0;
  }
}

void QuicSpdyStream::WriteOrBufferBody(std::string_view data, bool fin) {
  // Data already buffered forces buffering even when the stream is no longer blocked; a direct
  // write would overtake the earlier bytes.
  if (write_blocked_ || HasBufferedData()) {
    buffered_.append(data);
    buffered_fin_ = buffered_fin_ || fin;
    return;
  }
  session_->connection()->WriteStreamBody(id_, data, fin);
  bytes_written_ += data.size();
  if (fin) {
    fin_sent_ = true;
    CloseIfDone();
  }
}

QuicDatagramStatus QuicSpdyStream::SendHttp3Datagram(std::string_view payload) {
  if (!session_->SupportsH3Datagram()) return QuicDatagramStatus::kUnsupported;
  if (payload.size() > session_->GetGuaranteedLargestMessagePayload())
    return QuicDatagramStatus::kTooLarge;
  // RFC 9297: the quarter stream id, then the payload.
  std::string frame;
  // Request stream ids are multiples of four, so stream 8 is sent as 2.
  AppendQuicVarInt(&frame, id_ / 4);
  frame.append(payload);
  const QuicDatagramStatus status =
      session_->connection()->SendDatagram(std::move(frame));
  if (status == QuicDatagramStatus::kSuccess) sent_datagrams_.emplace_back(payload);
  return status;
}

void QuicSpdyStream::Reset(QuicRstStreamErrorCode code) {
  if (closed_) return;
  stream_error_ = code;
  read_side_closed_ = true;
  session_->connection()->ResetStream(id_, static_cast<uint64_t>(code));
  session_->CloseStream(id_);
}

void QuicSpdyStream::OnHeadersDecoded(bool fin, size_t frame_len,
                                      const QuicHeaderList& list) {
  if (closed_) return;
  // The flag alone tells the two kinds of block apart, so clearing it after an interim response
  // makes the next block count as initial again.
  if (!headers_decompressed_)
    OnInitialHeadersComplete(fin, frame_len, list);
  else
    OnTrailingHeadersComplete(fin, frame_len, list);
}

void QuicSpdyStream::OnStreamFrameReceived(uint64_t offset, uint64_t length) {
  // A peer that scatters small frames over the flow-control window must
  // not grow the record without bound: past this many gaps, ranges that
  // touch none recorded are counted but not kept.
  constexpr size_t kMaxRanges = 256;
  ++num_frames_received_;
  // An empty frame, such as a bare FIN, counts as a frame but not as a duplicate.
  if (length == 0) return;
  const uint64_t end = offset + length;
  // The first range that ends at or after `offset`, merging from the one
  // before when it reaches `offset`.
  auto it = received_ranges_.upper_bound(offset);
  if (it != received_ranges_.begin()) {
    auto before = std::prev(it);
    if (before->second >= offset) it = before;
  }
  // Touching ranges are always merged, so bytes that are all recorded lie within a single range.
  if (it != received_ranges_.end() && it->first <= offset && it->second >= end) {
    ++num_duplicate_frames_received_;
    return;
  }
  uint64_t start = offset;
  uint64_t stop = end;
  // With 0-10 and 20-30 recorded, a frame for 10-20 touches both: they are erased and 0-30 takes
  // their place.
  while (it != received_ranges_.end() && it->first <= end) {
    start = std::min(start, it->first);
    stop = std::max(stop, it->second);
    it = received_ranges_.erase(it);
  }
  // A frame that merged has erased at least one entry, so the map is below the limit by then and
  // the result is kept. The map never exceeds 256 entries.
  if (stop == end && start == offset && received_ranges_.size() >= kMaxRanges) return;
  received_ranges_.emplace(start, stop);
}

void QuicSpdyStream::OnStreamData(std::string_view data, bool fin) {
  if (closed_) return;
  received_.append(data);
  if (fin) fin_received_ = true;
  OnBodyAvailable();
}

void QuicSpdyStream::OnStreamReset(QuicRstStreamErrorCode code,
                                   uint64_t application_error) {
  // The first close wins: later codes do not overwrite the recorded ones. Unlike Reset, nothing is
  // sent to the peer.
  if (closed_) return;
  stream_error_ = code;
  application_error_ = application_error;
  read_side_closed_ = true;
  session_->CloseStream(id_);
}

void QuicSpdyStream::OnConnectionClosed(QuicErrorCode error,
                                        uint64_t wire_error) {
  if (closed_) return;
  connection_error_ = error;
  connection_wire_error_ = wire_error;
  read_side_closed_ = true;
  session_->CloseStream(id_);
}

void QuicSpdyStream::OnWriteUnblocked() {
  // Must be cleared first, since OnCanWrite returns at once while the stream is blocked.
  write_blocked_ = false;
  OnCanWrite();
}

void QuicSpdyStream::CloseIfDone() {
  // Trailers not yet taken keep the stream: closing would lose them.
  if (!closed_ && fin_sent_ && fin_received_ && !HasBytesToRead() &&
      !HasBufferedData() && (!trailers_decompressed_ || trailers_consumed_))
    session_->CloseStream(id_);
}

}  // namespace net
