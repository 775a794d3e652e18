// What the ngtcp2 connection does beside nghttp3: it reads the peer's
// SETTINGS and ORIGIN frames off its control stream, adds
// SETTINGS_H3_DATAGRAM to our own, carries HTTP/3 datagrams in DATAGRAM
// frames, and keeps the streams nghttp3 does not own (WebTransport's)
// itself.

#include "net/quic/ngtcp2/ngtcp2_quic_connection.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "net/quic/ngtcp2/ngtcp2_quic_connection_internal.h"
#include "net/quic/quic_http3_logger.h"
#include "net/quic/quic_varint.h"

namespace net {

using namespace ngtcp2_internal;

namespace {

// RFC 9114: stream and frame types.
constexpr uint64_t kControlStreamType = 0x00;
constexpr uint64_t kQpackEncoderStreamType = 0x02;
constexpr uint64_t kQpackDecoderStreamType = 0x03;
constexpr uint64_t kSettingsFrameType = 0x04;
// RFC 9412: the server's ORIGIN frame on its control stream, and the
// longest one gathered (far more than the origins a session keeps).
constexpr uint64_t kOriginFrameType = 0x0c;
constexpr uint64_t kMaxOriginFrameLength = 16 * 1024;
// WebTransport over HTTP/3 draft-02.
constexpr uint64_t kSettingsEnableWebTransport = 0x2b603742;
// WebTransport over HTTP/3: a unidirectional stream's type and the signal
// that opens a bidirectional stream, each followed by the session id.
constexpr uint64_t kWebTransportUniStream = 0x54;
constexpr uint64_t kWebTransportBidiStream = 0x41;

// The largest overhead of a 1-RTT packet around one DATAGRAM frame: the
// short header with a 20-byte connection id and a 4-byte packet number,
// the AEAD tag, and the frame's type and length.
constexpr size_t kDatagramPacketOverhead = 1 + 20 + 4 + 16 + 1 + 8;

}  // namespace

struct Ngtcp2QuicConnection::Extensions {
  // Hands bytes of an HTTP/3 stream to nghttp3 and returns the credit of
  // what it consumed.
  static int FeedNghttp3(Ngtcp2QuicConnection* self, int64_t id, bool fin,
                         const uint8_t* data, size_t length) {
    const nghttp3_ssize consumed =
        nghttp3_conn_read_stream(self->h3_, id, data, length, fin);
    if (consumed < 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    // Frame bytes are consumed at once; body bytes when the stream's
    // reader takes them (OnStreamDataConsumed).
    if (!self->ExtendStreamCredit(id, static_cast<size_t>(consumed)))
      return NGTCP2_ERR_CALLBACK_FAILURE;
    return 0;
  }

  // Shuts a peer's stream of a kind it may not open; a stream the library
  // cannot shut fails the connection (the callback's answer).
  [[nodiscard]] static int Refuse(Ngtcp2QuicConnection* self, int64_t id) {
    self->peer_streams_.erase(id);
    const int rv = (id & 2) == 0
                       ? ngtcp2_conn_shutdown_stream(
                             self->conn_, id, NGHTTP3_H3_STREAM_CREATION_ERROR)
                       : ngtcp2_conn_shutdown_stream_read(
                             self->conn_, id, NGHTTP3_H3_STREAM_CREATION_ERROR);
    if (rv != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    self->WriteSoon();
    return 0;
  }

  // A bidirectional stream of the peer's that is no WebTransport stream:
  // a server opens no request streams, and whether that ends the stream
  // or the connection is the session's to say. Its hooks may close the
  // connection, which the library cannot take from inside its own
  // callback, so the session is asked once the library call is over.
  static int AskSession(Ngtcp2QuicConnection* self, int64_t id, PeerStream& peer) {
    peer.awaiting_session = true;
    peer.prefix.clear();
    self->incoming_streams_pending_.push_back(id);
    return 0;
  }

  using ControlRead = PeerStream::ControlRead;

  // The control stream's bytes after its type, as they come: the SETTINGS
  // frame (which must come first), then the frames after it. False when a
  // frame breaks HTTP/3's framing.
  [[nodiscard]] static bool ReadControlStream(Ngtcp2QuicConnection* self,
                                              PeerStream& peer, std::string_view bytes) {
    while (!bytes.empty() || peer.control_read == ControlRead::kOriginPayload) {
      switch (peer.control_read) {
        case ControlRead::kNotControl:
        case ControlRead::kStopped:
          return true;
        case ControlRead::kSettings:
          return ReadSettings(self, peer, bytes);
        case ControlRead::kFrameHeader:
          ReadFrameHeader(self, peer, &bytes);
          break;
        case ControlRead::kOriginPayload:
          if (!ReadOriginPayload(self, peer, &bytes)) return false;
          // A payload still short of its length waits for more bytes.
          if (peer.control_read == ControlRead::kOriginPayload) return true;
          break;
        case ControlRead::kSkip: {
          const size_t skipped = static_cast<size_t>(
              std::min<uint64_t>(peer.control_left, bytes.size()));
          bytes.remove_prefix(skipped);
          peer.control_left -= skipped;
          if (peer.control_left == 0) peer.control_read = ControlRead::kFrameHeader;
          break;
        }
      }
    }
    return true;
  }

  // Gathers the SETTINGS frame until it is whole, then reads on after it.
  [[nodiscard]] static bool ReadSettings(Ngtcp2QuicConnection* self, PeerStream& peer,
                                         std::string_view bytes) {
    peer.control_bytes.append(bytes);
    std::string_view rest = peer.control_bytes;
    uint64_t type = 0, length = 0;
    if (!ReadQuicVarInt(&rest, &type)) return true;
    if (type != kSettingsFrameType) {
      // nghttp3 closes the connection over it.
      peer.control_read = ControlRead::kStopped;
      peer.control_bytes.clear();
      return true;
    }
    if (!ReadQuicVarInt(&rest, &length) || rest.size() < length) return true;
    std::string_view payload = rest.substr(0, length);
    std::vector<std::pair<uint64_t, uint64_t>> settings;
    while (!payload.empty()) {
      uint64_t identifier = 0, value = 0;
      if (!ReadQuicVarInt(&payload, &identifier) ||
          !ReadQuicVarInt(&payload, &value)) {
        break;
      }
      settings.emplace_back(identifier, value);
    }
    const std::string after(rest.substr(length));
    peer.control_read = ControlRead::kFrameHeader;
    peer.control_bytes.clear();
    self->peer_settings_ = std::move(settings);
    ReportPeerSettings(self);
    return ReadControlStream(self, peer, after);
  }

  // A frame's type and length, which may come split over reads: at most
  // two 8-byte integers are held back.
  static void ReadFrameHeader(Ngtcp2QuicConnection* self, PeerStream& peer,
                              std::string_view* bytes) {
    constexpr size_t kLongestHeader = 16;
    const size_t held = peer.control_bytes.size();
    const size_t taken = std::min(bytes->size(), kLongestHeader - held);
    peer.control_bytes.append(bytes->substr(0, taken));
    std::string_view header = peer.control_bytes;
    uint64_t type = 0, length = 0;
    if (!ReadQuicVarInt(&header, &type) || !ReadQuicVarInt(&header, &length)) {
      bytes->remove_prefix(taken);
      return;
    }
    // Of what was taken, only the header's own bytes are used up.
    bytes->remove_prefix(peer.control_bytes.size() - header.size() - held);
    peer.control_bytes.clear();
    peer.control_left = length;
    // An ORIGIN frame longer than any sane list of origins is passed over
    // unread, as is every frame of a session that takes no ORIGIN frames
    // (for which the type is as unknown as it is to nghttp3).
    const bool wanted = type == kOriginFrameType && length <= kMaxOriginFrameLength &&
                        self->session_ && self->session_->AcceptsOriginFrames();
    peer.control_read = wanted ? ControlRead::kOriginPayload : ControlRead::kSkip;
  }

  // Gathers an ORIGIN frame's payload; once it is whole, its origins are
  // kept for the session. False for a payload that does not hold whole
  // entries.
  [[nodiscard]] static bool ReadOriginPayload(Ngtcp2QuicConnection* self,
                                              PeerStream& peer, std::string_view* bytes) {
    const size_t taken =
        static_cast<size_t>(std::min<uint64_t>(peer.control_left, bytes->size()));
    peer.control_bytes.append(bytes->substr(0, taken));
    bytes->remove_prefix(taken);
    peer.control_left -= taken;
    if (peer.control_left > 0) return true;
    std::vector<std::string> origins;
    std::string_view payload = peer.control_bytes;
    while (!payload.empty()) {
      if (payload.size() < 2) break;
      const size_t length = static_cast<size_t>(static_cast<uint8_t>(payload[0])) << 8 |
                            static_cast<uint8_t>(payload[1]);
      if (payload.size() - 2 < length) break;
      origins.emplace_back(payload.substr(2, length));
      payload.remove_prefix(2 + length);
    }
    peer.control_bytes.clear();
    peer.control_read = ControlRead::kFrameHeader;
    if (!payload.empty()) {
      self->control_stream_frame_error_ = true;
      return false;
    }
    self->origin_frames_pending_.push_back(std::move(origins));
    self->DeliverOriginFramesSoon();
    return true;
  }

  static void ReportPeerSettings(Ngtcp2QuicConnection* self) {
    if (self->settings_reported_ || !self->peer_settings_ ||
        !self->handshake_reported_ || !self->session_ || !self->connected_) {
      return;
    }
    self->settings_reported_ = true;
    self->session_->OnSettingsFrame(*self->peer_settings_);
  }

  // A stream the peer opened: its first bytes say whose it is.
  static int OnPeerStreamData(Ngtcp2QuicConnection* self, int64_t id, bool fin,
                              const uint8_t* data, size_t length) {
    PeerStream& peer = self->peer_streams_[id];
    if (peer.awaiting_session) return 0;
    if (peer.to_nghttp3) {
      if (!ReadControlStream(self, peer,
                             {reinterpret_cast<const char*>(data), length})) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
      }
      return FeedNghttp3(self, id, fin, data, length);
    }
    peer.prefix.append(reinterpret_cast<const char*>(data), length);
    std::string_view rest = peer.prefix;
    const bool bidirectional = (id & 2) == 0;
    uint64_t type = 0;
    if (!ReadQuicVarInt(&rest, &type)) {
      if (!fin) return 0;
      // A bidirectional stream that ends before its type is no
      // WebTransport stream either.
      return bidirectional ? AskSession(self, id, peer) : Refuse(self, id);
    }
    const bool web_transport = bidirectional ? type == kWebTransportBidiStream
                                             : type == kWebTransportUniStream;
    if (web_transport) {
      uint64_t session_id = 0;
      if (!ReadQuicVarInt(&rest, &session_id))
        return fin ? Refuse(self, id) : 0;
      if (!self->ExtendStreamCredit(id, peer.prefix.size() - rest.size()))
        return NGTCP2_ERR_CALLBACK_FAILURE;
      const std::string remaining(rest);
      self->peer_streams_.erase(id);
      if (!self->session_ || !self->session_->OnIncomingRawStream(
                                 static_cast<QuicStreamId>(id), type, session_id)) {
        return Refuse(self, id);
      }
      RawStream& raw = self->raw_streams_[id];
      raw.incoming = true;
      // Nothing goes the other way on a unidirectional stream.
      if (!bidirectional) raw.write_shut = true;
      if (!remaining.empty() || fin)
        self->session_->OnRawStreamData(static_cast<QuicStreamId>(id), remaining,
                                        fin);
      return 0;
    }
    if (bidirectional) return AskSession(self, id, peer);
    peer.to_nghttp3 = true;
    if (QuicHttp3Logger* logger = self->http3_logger()) {
      const auto quic_id = static_cast<QuicStreamId>(id);
      if (type == kControlStreamType) logger->OnPeerControlStreamCreated(quic_id);
      if (type == kQpackEncoderStreamType) logger->OnPeerQpackEncoderStreamCreated(quic_id);
      if (type == kQpackDecoderStreamType) logger->OnPeerQpackDecoderStreamCreated(quic_id);
    }
    const std::string held = std::move(peer.prefix);
    peer.prefix.clear();
    if (type == kControlStreamType) {
      peer.control_read = ControlRead::kSettings;
      if (!ReadControlStream(self, peer,
                             std::string_view(held).substr(held.size() - rest.size()))) {
        return NGTCP2_ERR_CALLBACK_FAILURE;
      }
    }
    return FeedNghttp3(self, id, fin, reinterpret_cast<const uint8_t*>(held.data()),
                       held.size());
  }

  // Our control stream's bytes as nghttp3 gave them: the first SETTINGS
  // frame gains the HTTP/3 datagram settings the connection speaks (we
  // take DATAGRAM frames) and, on a
  // WebTransport connection, SETTINGS_ENABLE_WEBTRANSPORT.
  static std::string RewriteControlBytes(Ngtcp2QuicConnection* self,
                                         std::string bytes) {
    if (self->control_settings_rewritten_) return bytes;
    self->control_settings_rewritten_ = true;
    std::string_view rest = bytes;
    uint64_t stream_type = 0, frame_type = 0, length = 0;
    if (!ReadQuicVarInt(&rest, &stream_type) || !ReadQuicVarInt(&rest, &frame_type) ||
        frame_type != kSettingsFrameType || !ReadQuicVarInt(&rest, &length) ||
        rest.size() < length) {
      return bytes;
    }
    std::string payload(rest.substr(0, length));
    const HttpDatagramSupport datagrams = self->config_.http_datagram_support;
    if (SupportsRfcDatagrams(datagrams)) {
      AppendQuicVarInt(&payload, kSettingsH3Datagram);
      AppendQuicVarInt(&payload, 1);
    }
    if (SupportsDraft04Datagrams(datagrams)) {
      AppendQuicVarInt(&payload, kSettingsH3DatagramDraft04);
      AppendQuicVarInt(&payload, 1);
    }
    if (self->config_.web_transport) {
      AppendQuicVarInt(&payload, kSettingsEnableWebTransport);
      AppendQuicVarInt(&payload, 1);
    }
    if (QuicHttp3Logger* logger = self->http3_logger()) {
      Http3Settings sent;
      std::string_view entries = payload;
      uint64_t identifier = 0, value = 0;
      while (ReadQuicVarInt(&entries, &identifier) && ReadQuicVarInt(&entries, &value))
        sent.emplace_back(identifier, value);
      logger->OnSettingsFrameSent(sent);
    }
    std::string out;
    AppendQuicVarInt(&out, stream_type);
    AppendQuicVarInt(&out, kSettingsFrameType);
    AppendQuicVarInt(&out, payload.size());
    out += payload;
    out.append(rest.substr(length));
    return out;
  }
};

bool Ngtcp2QuicConnection::DeliverIncomingStreams() {
  if (incoming_streams_pending_.empty()) return false;
  std::vector<int64_t> pending = std::move(incoming_streams_pending_);
  incoming_streams_pending_.clear();
  base::WeakHandle<Ngtcp2QuicConnection> alive = weak_factory_.GetWeakHandle();
  for (int64_t id : pending) {
    if (!alive || !connected_) return true;
    const auto quic_id = static_cast<QuicStreamId>(id);
    // The stream is the session's only if it makes one for it; ours to
    // shut otherwise. This connection carries no request stream the
    // server opened, so one the session made anyway is closed as well.
    QuicSpdyStream* stream = session_ ? session_->GetOrCreateIncomingStream(quic_id)
                                      : nullptr;
    if (!alive || !connected_) return true;
    if (stream) session_->CloseStream(quic_id);
    if (const int rv = Extensions::Refuse(this, id); rv != 0) {
      HandleLibraryError(rv);
      return true;
    }
  }
  return true;
}

int Ngtcp2QuicConnection::OnStreamData(int64_t stream_id, bool fin,
                                       const uint8_t* data, size_t length) {
  if (!h3_) return NGTCP2_ERR_CALLBACK_FAILURE;
  if (raw_streams_.contains(stream_id)) {
    if (session_ && (length > 0 || fin)) {
      session_->OnRawStreamData(static_cast<QuicStreamId>(stream_id),
                                {reinterpret_cast<const char*>(data), length}, fin);
    } else if (length > 0 && !ExtendStreamCredit(stream_id, length)) {
      return NGTCP2_ERR_CALLBACK_FAILURE;
    }
    return 0;
  }
  // Server-initiated streams have the low bit set.
  if (stream_id & 1)
    return Extensions::OnPeerStreamData(this, stream_id, fin, data, length);
  // A response's first bytes open its header block.
  if (length > 0) {
    ResponseHeaders& headers = ResponseHeadersOf(stream_id);
    if (!headers.decoded && !headers.block_start_us)
      headers.block_start_us = clock_->Now().ToMicroseconds();
  }
  return Extensions::FeedNghttp3(this, stream_id, fin, data, length);
}

void Ngtcp2QuicConnection::ReportPeerSettings() {
  Extensions::ReportPeerSettings(this);
}

void Ngtcp2QuicConnection::DeliverOriginFramesSoon() {
  // Told outside the library's calls: the session hands itself to waiting
  // requests, which may open streams at once.
  if (origin_delivery_posted_ || origin_frames_pending_.empty() ||
      !handshake_reported_ || !connected_) {
    return;
  }
  origin_delivery_posted_ = true;
  task_runner_->PostTask(
      FROM_HERE, base::BindSingleUse(&Ngtcp2QuicConnection::DeliverOriginFrames,
                                     weak_factory_.GetWeakHandle()));
}

void Ngtcp2QuicConnection::DeliverOriginFrames() {
  origin_delivery_posted_ = false;
  std::vector<std::vector<std::string>> frames = std::move(origin_frames_pending_);
  origin_frames_pending_.clear();
  base::WeakHandle<Ngtcp2QuicConnection> alive = weak_factory_.GetWeakHandle();
  for (const std::vector<std::string>& origins : frames) {
    if (!alive || !connected_ || !session_) return;
    session_->OnOriginFrame(origins);
  }
}

std::string Ngtcp2QuicConnection::CaptureControlStream(std::string bytes) {
  return Extensions::RewriteControlBytes(this, std::move(bytes));
}

QuicDatagramStatus Ngtcp2QuicConnection::SendDatagram(std::string payload) {
  const size_t largest = MaxDatagramPayload();
  if (!connected_ || largest == 0) return QuicDatagramStatus::kUnsupported;
  if (payload.size() > largest) return QuicDatagramStatus::kTooLarge;
  datagrams_.push_back({std::move(payload), clock_->Now().ToMicroseconds()});
  WriteSoon();
  return QuicDatagramStatus::kSuccess;
}

size_t Ngtcp2QuicConnection::MaxDatagramPayload() const {
  if (!conn_ || !remote_params_set_) return 0;
  const ngtcp2_transport_params* params =
      ngtcp2_conn_get_remote_transport_params(conn_);
  if (!params || params->max_datagram_frame_size <= 9) return 0;
  // What a packet on the path takes: our configured length, or less where
  // the peer's max_udp_payload_size is smaller.
  const size_t packet = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  if (packet <= kDatagramPacketOverhead) return 0;
  return static_cast<size_t>(std::min<uint64_t>(
      params->max_datagram_frame_size - 9, packet - kDatagramPacketOverhead));
}

void Ngtcp2QuicConnection::DropExpiredDatagrams() {
  if (datagram_max_time_us_ < 0) return;
  const int64_t now = clock_->Now().ToMicroseconds();
  while (!datagrams_.empty() &&
         now - datagrams_.front().queued_us > datagram_max_time_us_) {
    datagrams_.pop_front();
    ++datagrams_expired_;
  }
}

int64_t Ngtcp2QuicConnection::OpenRawStream(bool unidirectional) {
  if (!connected_ || !conn_) return -1;
  int64_t id = -1;
  const int rv = unidirectional ? ngtcp2_conn_open_uni_stream(conn_, &id, nullptr)
                                : ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
  if (rv != 0) return -1;
  raw_streams_[id];
  return id;
}

bool Ngtcp2QuicConnection::CanOpenRawStream(bool unidirectional) const {
  if (!connected_ || !conn_ || !handshake_reported_) return false;
  return (unidirectional ? ngtcp2_conn_get_streams_uni_left(conn_)
                         : ngtcp2_conn_get_streams_bidi_left(conn_)) > 0;
}

void Ngtcp2QuicConnection::WriteRawStream(QuicStreamId id, std::string_view data,
                                          bool fin) {
  auto it = raw_streams_.find(static_cast<int64_t>(id));
  if (!connected_ || it == raw_streams_.end()) return;
  RawStream& stream = it->second;
  if (stream.fin || stream.write_shut) return;
  if (!data.empty()) {
    stream.chunks.emplace_back(data);
    stream.end += data.size();
  }
  stream.fin = fin;
  WriteSoon();
}

size_t Ngtcp2QuicConnection::RawStreamBufferedBytes(QuicStreamId id) const {
  auto it = raw_streams_.find(static_cast<int64_t>(id));
  if (it == raw_streams_.end()) return 0;
  return static_cast<size_t>(it->second.end - it->second.sent);
}

void Ngtcp2QuicConnection::ResetRawStreamWrite(QuicStreamId id, uint64_t code) {
  auto it = raw_streams_.find(static_cast<int64_t>(id));
  if (!connected_ || it == raw_streams_.end() || it->second.write_shut) return;
  it->second.write_shut = true;
  if (const int rv = ngtcp2_conn_shutdown_stream_write(
          conn_, static_cast<int64_t>(id), code);
      rv != 0) {
    HandleLibraryError(rv);
    return;
  }
  WriteSoon();
}

void Ngtcp2QuicConnection::StopRawStreamRead(QuicStreamId id, uint64_t code) {
  if (!connected_ || !raw_streams_.contains(static_cast<int64_t>(id))) return;
  if (const int rv = ngtcp2_conn_shutdown_stream_read(
          conn_, static_cast<int64_t>(id), code);
      rv != 0) {
    HandleLibraryError(rv);
    return;
  }
  WriteSoon();
}

void Ngtcp2QuicConnection::OnRawStreamAcked(int64_t id, uint64_t offset,
                                            uint64_t length) {
  auto it = raw_streams_.find(id);
  if (it == raw_streams_.end()) return;
  RawStream& stream = it->second;
  const uint64_t acked = offset + length;
  while (!stream.chunks.empty() &&
         stream.front_offset + stream.chunks.front().size() <= acked) {
    stream.front_offset += stream.chunks.front().size();
    stream.chunks.pop_front();
  }
  if (stream.fin_sent && stream.chunks.empty() && !stream.write_done_reported &&
      stream.front_offset == stream.end) {
    stream.write_done_reported = true;
    if (session_ && id != control_stream_id_)
      session_->OnRawStreamWriteDone(static_cast<QuicStreamId>(id));
  }
}

}  // namespace net
