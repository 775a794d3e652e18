// The scripted QUIC library of the tests: a connection, packet writer,
// clock and crypto stream whose state the test sets, and the calls a
// backend makes into a session, one function each, so every session rule
// is driven without a peer.

#ifndef NET_QUIC_QUIC_FAKE_LIBRARY_FOR_TESTING_H_
#define NET_QUIC_QUIC_FAKE_LIBRARY_FOR_TESTING_H_

#include <set>
#include <string>
#include <vector>

#include "net/quic/quic_client_session_owner.h"
#include "net/quic/quic_connection.h"
#include "net/quic/quic_spdy_client_session_base.h"
#include "net/quic/quic_time.h"

namespace net::test {

class FakeQuicClock : public QuicClock {
 public:
  QuicTime Now() const override { return now_; }
  void Advance(QuicTimeDelta delta) { now_ = now_ + delta; }

 private:
  QuicTime now_ = QuicTime::FromMicroseconds(1000000);
};

class FakeQuicPacketWriter : public QuicPacketWriter {
 public:
  bool OnSocketClosed(DatagramClientSocket* socket) override {
    return sockets_.erase(socket) > 0;
  }
  void RegisterConnectionClosePayload(std::string payload) override {
    payload_ = std::move(payload);
  }
  void UnregisterConnectionClosePayload() override { payload_.clear(); }

  void AddSocket(DatagramClientSocket* socket) { sockets_.insert(socket); }
  const std::string& payload() const { return payload_; }

 private:
  std::set<DatagramClientSocket*> sockets_;
  std::string payload_;
};

class FakeQuicConnection : public QuicConnection {
 public:
  struct Close {
    QuicErrorCode error;
    std::string details;
    ConnectionCloseBehavior behavior;
  };

  void set_visitor(QuicConnectionVisitor* visitor) override { visitor_ = visitor; }
  bool connected() const override { return connected_; }
  QuicVersion version() const override { return kQuicVersionRfcV1; }
  QuicErrorCode error() const override { return error_; }
  QuicSocketAddress self_address() const override { return self_; }
  QuicSocketAddress peer_address() const override { return peer_; }
  QuicConnectionStats GetStats() const override { return stats_; }
  QuicPacketWriter* writer() override { return &writer_; }
  size_t max_packet_length() const override { return max_packet_length_; }
  void SetMaxPacketLength(size_t length) override { max_packet_length_ = length; }
  void CloseConnection(QuicErrorCode error, const std::string& details,
                       ConnectionCloseBehavior behavior) override {
    closes_.push_back({error, details, behavior});
    Closed(error, details, ConnectionCloseSource::kFromSelf);
  }
  void SendPing() override { ++pings_; }
  void ProcessUdpPacket(const QuicSocketAddress&, const QuicSocketAddress&,
                        const QuicReceivedPacket& packet) override {
    packets_.emplace_back(packet.data());
  }

  // Script.
  void CloseFromPeer(QuicErrorCode error, const std::string& details) {
    Closed(error, details, ConnectionCloseSource::kFromPeer);
  }
  void set_peer_address(const IPEndPoint& peer) {
    peer_ = QuicSocketAddress::FromIPEndPoint(peer);
  }
  QuicConnectionStats& stats() { return stats_; }
  FakeQuicPacketWriter& fake_writer() { return writer_; }
  const std::vector<Close>& closes() const { return closes_; }
  int pings() const { return pings_; }
  const std::vector<std::string>& packets() const { return packets_; }

 private:
  void Closed(QuicErrorCode error, const std::string& details,
              ConnectionCloseSource source) {
    if (!connected_) return;
    connected_ = false;
    error_ = error;
    QuicConnectionCloseFrame frame;
    frame.quic_error = error;
    frame.details = details;
    if (visitor_) visitor_->OnConnectionClosed(frame, source);
  }

  QuicConnectionVisitor* visitor_ = nullptr;
  bool connected_ = true;
  QuicErrorCode error_ = QUIC_NO_ERROR;
  QuicSocketAddress self_;
  QuicSocketAddress peer_;
  QuicConnectionStats stats_;
  FakeQuicPacketWriter writer_;
  size_t max_packet_length_ = 1350;
  std::vector<Close> closes_;
  int pings_ = 0;
  std::vector<std::string> packets_;
};

class FakeCryptoClientStream : public QuicCryptoClientStream {
 public:
  explicit FakeCryptoClientStream(bool connect_ok) : connect_ok_(connect_ok) {}
  bool CryptoConnect() override { return connect_ok_; }
  int EarlyDataReason() const override { return 0; }
  bool IsResumption() const override { return false; }

 private:
  const bool connect_ok_;
};

class FakeCryptoClientStreamFactory : public QuicCryptoClientStreamFactory {
 public:
  std::unique_ptr<QuicCryptoClientStream> CreateQuicCryptoClientStream(
      const QuicServerId&, QuicSpdyClientSessionBase*) override {
    return std::make_unique<FakeCryptoClientStream>(connect_ok);
  }
  bool connect_ok = true;
};

// The backend's calls into a session, in the order a TLS handshake makes
// them.
inline void InstallZeroRttKeys(QuicSpdyClientSessionBase* session) {
  session->OnNewEncryptionKeyAvailable(QuicEncryptionLevel::kZeroRtt);
}
inline void CompleteHandshake(QuicSpdyClientSessionBase* session) {
  session->OnNewEncryptionKeyAvailable(QuicEncryptionLevel::kForwardSecure);
  session->OnTlsHandshakeComplete();
}
inline void ConfirmHandshake(QuicSpdyClientSessionBase* session) {
  session->OnTlsHandshakeConfirmed();
}
inline void GrantStreams(QuicSpdyClientSessionBase* session, uint64_t limit) {
  session->OnMaxBidirectionalStreams(limit);
}
inline void DeliverHeaders(QuicSpdyStream* stream, const QuicHeaderList& list,
                           bool fin = false, size_t frame_len = 20) {
  stream->OnHeadersDecoded(fin, frame_len, list);
}

}  // namespace net::test

#endif  // NET_QUIC_QUIC_FAKE_LIBRARY_FOR_TESTING_H_
