/*
 * Tracks a client session's active streams, the credit for opening more, and the handshake and
 * GOAWAY events seen so far. Streams enter through ActivateStream and leave through
 * OnStreamClosed, which parks them in closed_streams_ until a posted task frees them, so a stream
 * can report its own close while its code is still running.
 */
#include "net/quic/quic_spdy_client_session_base.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/single_thread_task_runner.h"
#include "net/quic/quic_varint.h"

namespace net {

QuicSpdyClientSessionBase::QuicSpdyClientSessionBase(
    std::unique_ptr<QuicConnection> connection,
    const std::vector<QuicVersion>& supported_versions)
    : connection_(std::move(connection)),
      supported_versions_(supported_versions) {
  connection_->set_visitor(this);
}

QuicSpdyClientSessionBase::~QuicSpdyClientSessionBase() {
  // Streams reach back into the session while they go.
  closed_streams_.clear();
  while (!streams_.empty()) streams_.erase(streams_.begin());
  // connection_ is destroyed after this body, and must not call back into a session already torn
  // down.
  connection_->set_visitor(nullptr);
}

void QuicSpdyClientSessionBase::Initialize() { initialized_ = true; }

void QuicSpdyClientSessionBase::OnNewEncryptionKeyAvailable(
    QuicEncryptionLevel level) {
  // Early-data keys already count as established encryption, while one_rtt_keys_available_ waits
  // for OnTlsHandshakeComplete.
  if (level == QuicEncryptionLevel::kZeroRtt ||
      level == QuicEncryptionLevel::kForwardSecure)
    encryption_established_ = true;
}

void QuicSpdyClientSessionBase::SetDefaultEncryptionLevel(
    QuicEncryptionLevel level) {
  if (level == QuicEncryptionLevel::kZeroRtt ||
      level == QuicEncryptionLevel::kForwardSecure)
    encryption_established_ = true;
}

void QuicSpdyClientSessionBase::OnTlsHandshakeComplete() {
  encryption_established_ = true;
  one_rtt_keys_available_ = true;
}

void QuicSpdyClientSessionBase::OnConfigNegotiated(
    const QuicNegotiatedConfig& config) {
  // The limit never drops: with 100 already granted, a config of 50 changes nothing.
  if (config.max_bidirectional_streams > max_outgoing_bidirectional_streams_)
    max_outgoing_bidirectional_streams_ = config.max_bidirectional_streams;
}

void QuicSpdyClientSessionBase::OnGoAway(const QuicGoAwayFrame& /*frame*/) {
  goaway_received_ = true;
}

void QuicSpdyClientSessionBase::OnHttp3GoAway(QuicStreamId /*id*/) {
  goaway_received_ = true;
}

void QuicSpdyClientSessionBase::OnStreamClosed(QuicStreamId id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  closed_streams_.push_back(std::move(it->second));
  streams_.erase(it);
  // Only the first close in an empty list posts the task; closes that follow before it runs are
  // freed by the same task. The handle is weak because the session may be gone by then.
  if (closed_streams_.size() == 1) {
    base::GetCurrentSingleThreadTaskRunner()->PostTask(
        FROM_HERE,
        base::BindSingleUse(&QuicSpdyClientSessionBase::DestroyClosedStreams,
                            weak_factory_.GetWeakHandle()));
  }
}

bool QuicSpdyClientSessionBase::ShouldKeepConnectionAlive() const {
  return !streams_.empty();
}

void QuicSpdyClientSessionBase::OnConnectionClosed(
    const QuicConnectionCloseFrame& frame, ConnectionCloseSource /*source*/) {
  // Walks a copy, since a stream that closes here removes itself from streams_. The copied
  // pointers stay good because closed streams are parked, not freed.
  for (QuicSpdyStream* stream : ActiveStreams())
    stream->OnConnectionClosed(frame.quic_error, frame.wire_error);
}

bool QuicSpdyClientSessionBase::CanOpenNextOutgoingBidirectionalStream() const {
  // Counts streams ever opened, not those active: with a limit of 100, the 101st waits for a
  // higher limit even if all the earlier ones have closed.
  return outgoing_bidirectional_streams_opened_ <
         max_outgoing_bidirectional_streams_;
}

void QuicSpdyClientSessionBase::ActivateStream(
    std::unique_ptr<QuicSpdyStream> stream) {
  const QuicStreamId id = stream->id();
  CHECK(!streams_.contains(id));
  // Ids step by 4 because the low two bits hold the stream's kind: 0, 4, 8. Any other id, such as
  // a peer's, uses no credit. The limit is not checked here; that is left to the caller.
  if (id == next_outgoing_bidirectional_id_) {
    ++outgoing_bidirectional_streams_opened_;
    next_outgoing_bidirectional_id_ += 4;
  }
  streams_.emplace(id, std::move(stream));
}

QuicSpdyStream* QuicSpdyClientSessionBase::GetActiveStream(
    QuicStreamId id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second.get();
}

std::vector<QuicSpdyStream*> QuicSpdyClientSessionBase::ActiveStreams() const {
  std::vector<QuicSpdyStream*> streams;
  for (const auto& [id, stream] : streams_) streams.push_back(stream.get());
  return streams;
}

void QuicSpdyClientSessionBase::CloseStream(QuicStreamId id) {
  if (QuicSpdyStream* stream = GetActiveStream(id)) stream->OnClose();
}

void QuicSpdyClientSessionBase::OnMaxBidirectionalStreams(uint64_t limit) {
  // A repeated or lower limit is no news, so the hook runs only on a real raise, and after the new
  // limit is stored so that it can open streams at once.
  if (limit <= max_outgoing_bidirectional_streams_) return;
  max_outgoing_bidirectional_streams_ = limit;
  OnCanCreateNewOutgoingStream(/*unidirectional=*/false);
}

QuicSpdyStream* QuicSpdyClientSessionBase::GetOrCreateIncomingStream(
    QuicStreamId id) {
  if (QuicSpdyStream* stream = GetActiveStream(id)) return stream;
  return CreateIncomingStream(id);
}

void QuicSpdyClientSessionBase::OnDatagramFrame(std::string_view payload) {
  if (!supports_h3_datagram_) return;
  uint64_t quarter_id = 0;
  // Reading the id also moves `payload` past it, leaving the datagram's own bytes for the stream.
  if (!ReadQuicVarInt(&payload, &quarter_id) || quarter_id > kQuicVarIntMax / 4)
    return;
  // Quarter id 3 names stream 12; quarter id 1073741824 gives 4294967296, which is over UINT32_MAX
  // and is dropped before the cast.
  const uint64_t id = quarter_id * 4;
  if (id > UINT32_MAX) return;
  if (QuicSpdyStream* stream = GetActiveStream(static_cast<QuicStreamId>(id)))
    stream->OnHttp3DatagramReceived(payload);
}

void QuicSpdyClientSessionBase::DestroyClosedStreams() {
  // A stream's destructor may close more; take the list first.
  std::vector<std::unique_ptr<QuicSpdyStream>> closed =
      std::move(closed_streams_);
  // Makes the moved-from list surely empty, so a close made by a destructor when `closed` goes out
  // of scope counts as the first again and posts a new task.
  closed_streams_.clear();
}

}  // namespace net
