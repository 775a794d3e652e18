// The endpoint's view of the net client's WebTransport session: the
// session on the CONNECT stream and its streams, as the endpoint and its
// WebTransport::Stream use them.

#include <utility>

#include "services/network/web_transport/web_transport.h"

namespace network {

// Hands the net stream's events to the endpoint's stream visitor; goes
// (and with it that visitor) when the library drops the stream.
class NetStreamVisitor : public net::WebTransportStream::Visitor {
 public:
  explicit NetStreamVisitor(std::unique_ptr<WebTransportStreamVisitor> visitor)
      : visitor_(std::move(visitor)) {}
  void OnCanRead() override { visitor_->OnCanRead(); }
  void OnCanWrite() override { visitor_->OnCanWrite(); }
  void OnResetReceived(uint32_t code) override { visitor_->OnResetReceived(code); }
  void OnStopSendingReceived(uint32_t code) override {
    visitor_->OnStopSendingReceived(code);
  }
  void OnWriteSideFinished() override { visitor_->OnWriteSideFinished(); }

 private:
  // Owned here, so the endpoint's visitor lives exactly as long as this adapter, which the net
  // stream receives in SetVisitor below.
  std::unique_ptr<WebTransportStreamVisitor> visitor_;
};

// Adapts one net stream to the endpoint's stream interface. The net stream may go away while the
// endpoint still holds this wrapper, so each call that needs it tests the weak handle first and
// turns into a no-op, or a zero, false or default result, once it is gone.
class NetWebTransportQuicStream : public WebTransportQuicStream {
 public:
  // The id is copied now because GetStreamId must still answer after the weak handle has gone
  // null.
  explicit NetWebTransportQuicStream(net::WebTransportStream* stream)
      : stream_(stream->GetWeakHandle()), id_(stream->id()) {}

  uint32_t GetStreamId() const override { return id_; }
  size_t ReadableBytes() const override {
    return stream_ ? stream_->ReadableBytes() : 0;
  }
  ReadResult Read(char* buffer, size_t size) override {
    // Returned as constructed when the stream is gone; otherwise both fields are overwritten from
    // the net result.
    ReadResult result;
    if (!stream_) return result;
    const net::WebTransportStream::ReadResult read = stream_->Read(buffer, size);
    result.bytes_read = read.bytes_read;
    result.fin = read.fin;
    return result;
  }
  bool CanWrite() const override { return stream_ && stream_->CanWrite(); }
  // False covers two cases the caller cannot tell apart here: the stream is gone, or the net
  // stream did not take the write.
  bool Write(std::string_view data, bool fin) override {
    return stream_ && stream_->Write(data, fin);
  }
  // Takes ownership in either case: with the stream gone, the visitor is destroyed on return
  // without having been called.
  void SetVisitor(std::unique_ptr<WebTransportStreamVisitor> visitor) override {
    if (stream_) stream_->SetVisitor(std::make_unique<NetStreamVisitor>(std::move(visitor)));
  }
  void ResetWithUserCode(uint32_t code) override {
    if (stream_) stream_->ResetWithUserCode(code);
  }
  void SendStopSending(uint32_t code) override {
    if (stream_) stream_->SendStopSending(code);
  }
  void ResetDueToInternalError() override {
    if (stream_) stream_->ResetDueToInternalError();
  }
  void MaybeResetDueToStreamObjectGone() override {
    if (stream_) stream_->MaybeResetDueToStreamObjectGone();
  }

 private:
  base::WeakHandle<net::WebTransportStream> stream_;
  const uint32_t id_;
};

// Adapts the net session to the endpoint's session interface. Both pointers are raw, so an
// instance must not be used once its net session is gone; NetWebTransportSessionClient::session()
// drops or replaces it when the client's current session changes.
class NetWebTransportQuicSession : public WebTransportQuicSession {
 public:
  NetWebTransportQuicSession(net::WebTransportHttp3* session,
                             NetWebTransportSessionClient* client)
      : session_(session), client_(client) {}

  net::WebTransportHttp3* net_session() const { return session_; }

  bool CanOpenNextOutgoingBidirectionalStream() override {
    return session_->CanOpenNextOutgoingBidirectionalStream();
  }
  bool CanOpenNextOutgoingUnidirectionalStream() override {
    return session_->CanOpenNextOutgoingUnidirectionalStream();
  }
  WebTransportQuicStream* OpenOutgoingBidirectionalStream() override {
    return Wrap(session_->OpenOutgoingBidirectionalStream());
  }
  WebTransportQuicStream* OpenOutgoingUnidirectionalStream() override {
    return Wrap(session_->OpenOutgoingUnidirectionalStream());
  }
  WebTransportQuicStream* AcceptIncomingBidirectionalStream() override {
    return Wrap(session_->AcceptIncomingBidirectionalStream());
  }
  WebTransportQuicStream* AcceptIncomingUnidirectionalStream() override {
    return Wrap(session_->AcceptIncomingUnidirectionalStream());
  }
  void SendOrQueueDatagram(std::string datagram) override {
    session_->SendOrQueueDatagram(datagram);
  }
  void SetDatagramMaxTimeInQueue(base::TimeDelta max_time) override {
    // An unlimited time is passed as the special value -1 instead of a microsecond count; a limit
    // of 5 ms is passed as 5000.
    session_->SetDatagramMaxTimeInQueue(
        max_time == base::TimeDelta::Max() ? -1 : max_time.InMicroseconds());
  }
  WebTransportSessionStats GetSessionStats() override {
    // The round-trip figures arrive as microsecond counts and become time deltas, while the send
    // rate is copied over unconverted.
    const net::QuicConnectionStats quic = session_->GetConnectionStats();
    WebTransportSessionStats stats;
    stats.min_rtt = base::TimeDelta::FromMicroseconds(quic.min_rtt_us);
    stats.smoothed_rtt = base::TimeDelta::FromMicroseconds(quic.smoothed_rtt_us);
    stats.rtt_variation = base::TimeDelta::FromMicroseconds(quic.rtt_variation_us);
    stats.estimated_send_rate_bps = quic.bandwidth_estimate_bps;
    stats.datagrams_expired_outgoing =
        static_cast<int64_t>(quic.datagrams_expired_outgoing);
    stats.datagrams_lost_outgoing = static_cast<int64_t>(quic.datagrams_lost_outgoing);
    return stats;
  }
  std::optional<std::string> GetNegotiatedSubprotocol() override {
    return session_->negotiated_subprotocol();
  }

 private:
  // A null stream, when none could be opened or accepted, stays null. Others go through the
  // client, which keeps the wrappers, so they survive the replacement of this session object.
  WebTransportQuicStream* Wrap(net::WebTransportStream* stream) {
    return stream ? client_->Wrap(stream) : nullptr;
  }

  net::WebTransportHttp3* const session_;
  NetWebTransportSessionClient* const client_;
};

NetWebTransportSessionClient::NetWebTransportSessionClient(
    std::unique_ptr<net::WebTransportClient> client)
    : client_(std::move(client)) {}

NetWebTransportSessionClient::~NetWebTransportSessionClient() {
  // The adapter goes first because it holds a raw pointer obtained from the client. Resetting
  // client_ nulls it before the deletion runs, so a call to session() made during that teardown
  // finds no client and returns null.
  session_.reset();
  client_.reset();
}

void NetWebTransportSessionClient::Connect() { client_->Connect(); }

void NetWebTransportSessionClient::Close(
    const std::optional<net::WebTransportCloseInfo>& info) {
  client_->Close(info);
}

// Looks the net session up afresh on every call, so callers should ask again and not keep the
// pointer: a later call may destroy the adapter it points to.
WebTransportQuicSession* NetWebTransportSessionClient::session() {
  net::WebTransportHttp3* net_session = client_ ? client_->session() : nullptr;
  // Only a session that took the server's answer serves streams and
  // datagrams.
  if (!net_session || !net_session->ready()) {
    session_.reset();
    return nullptr;
  }
  // The adapter is reused while the net session's address stays the same, and rebuilt when the
  // client presents another one.
  if (!session_ || session_->net_session() != net_session)
    session_ = std::make_unique<NetWebTransportQuicSession>(net_session, this);
  return session_.get();
}

WebTransportQuicStream* NetWebTransportSessionClient::Wrap(
    net::WebTransportStream* stream) {
  // Indexing inserts an empty entry for an id not seen before, which the next line fills. Asking
  // twice for the stream with id 4 thus yields the same wrapper, and the returned pointer remains
  // owned by streams_.
  std::unique_ptr<NetWebTransportQuicStream>& wrapper = streams_[stream->id()];
  if (!wrapper) wrapper = std::make_unique<NetWebTransportQuicStream>(stream);
  return wrapper.get();
}

}  // namespace network
