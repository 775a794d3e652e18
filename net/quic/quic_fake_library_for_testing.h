// The scripted QUIC library of the tests: a connection, packet writer,
// clock and crypto stream whose state the test sets, and the calls a
// backend makes into a session, one function each, so every session rule
// is driven without a peer.

#ifndef NET_QUIC_QUIC_FAKE_LIBRARY_FOR_TESTING_H_
#define NET_QUIC_QUIC_FAKE_LIBRARY_FOR_TESTING_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/base/net_errors.h"
#include "net/quic/quic_client_session_owner.h"
#include "net/quic/quic_connection.h"
#include "net/quic/quic_connection_factory.h"
#include "net/quic/quic_crypto_client_config_handle.h"
#include "net/quic/quic_spdy_client_session_base.h"
#include "net/quic/quic_time.h"
#include "net/socket/datagram_client_socket.h"

namespace net::test {

// Time stands still until the test calls `Advance`, so timeouts can be hit exactly. Starting from
// 1,000,000 microseconds, advancing by 500,000 makes `Now` return 1,500,000.
class FakeQuicClock : public QuicClock {
 public:
  QuicTime Now() const override { return now_; }
  void Advance(QuicTimeDelta delta) { now_ = now_ + delta; }

 private:
  QuicTime now_ = QuicTime::FromMicroseconds(1000000);
};

// Stands in for the socket's send path: packets are kept in memory, in write order, and blocking
// and errors happen when the test asks for them. The delegate and the sockets are borrowed
// pointers.
class FakeQuicPacketWriter : public QuicPacketWriter {
 public:
  [[nodiscard]] int WritePacket(const uint8_t* data, size_t length,
                                int) override {
    // A blocked write is refused and not queued. The packet reaches `written()` only if the caller
    // writes it again after unblocking.
    if (force_blocked_) return ERR_IO_PENDING;
    written_.emplace_back(reinterpret_cast<const char*>(data), length);
    return static_cast<int>(length);
  }
  const std::vector<std::string>& written() const { return written_; }
  void set_delegate(Delegate* delegate) override { delegate_ = delegate; }
  void SetForceWriteBlocked(bool blocked) override {
    // The flag changes before the delegate is called, so packets written from inside
    // `OnWriteUnblocked` are accepted. Each call with false notifies the delegate, even if the
    // writer was not blocked.
    force_blocked_ = blocked;
    if (!blocked && delegate_) delegate_->OnWriteUnblocked();
  }
  bool IsWriteBlocked() const override { return force_blocked_; }
  [[nodiscard]] bool OnSocketClosed(DatagramClientSocket* socket) override {
    // True the first time a registered socket is reported closed. An unknown socket, or the same
    // one a second time, gives false.
    return sockets_.erase(socket) > 0;
  }
  void RegisterConnectionClosePayload(std::string payload) override {
    payload_ = std::move(payload);
  }
  void UnregisterConnectionClosePayload() override { payload_.clear(); }

  // Script: a write fails with `error`; the delegate's answer.
  [[nodiscard]] int FailWrite(int error) {
    // Needs a delegate to be set. The error goes straight to it: no packet is recorded and the
    // blocked state does not change.
    return delegate_->HandleWriteError(error);
  }
  void AddSocket(DatagramClientSocket* socket) { sockets_.insert(socket); }
  Delegate* delegate() const { return delegate_; }
  const std::string& payload() const { return payload_; }

 private:
  Delegate* delegate_ = nullptr;
  bool force_blocked_ = false;
  std::vector<std::string> written_;
  std::set<DatagramClientSocket*> sockets_;
  std::string payload_;
};

// A UDP socket that never receives: reads stay pending. Its network and
// addresses are what the test gives it.
class FakeDatagramClientSocket : public DatagramClientSocket {
 public:
  explicit FakeDatagramClientSocket(NetworkHandle network = kInvalidNetworkHandle,
                                    uint16_t local_port = 40000)
      : network_(network), local_port_(local_port) {}

  [[nodiscard]] int Connect(const IPEndPoint& address) override {
    peer_ = address;
    return OK;
  }
  [[nodiscard]] int ConnectOnNetwork(NetworkHandle network,
                                     const IPEndPoint& address) override {
    network_ = network;
    return Connect(address);
  }
  // Leaves `network_` alone, so `BoundNetwork` goes on returning the handle from the constructor
  // or from the last `ConnectOnNetwork`.
  [[nodiscard]] int ConnectOnDefaultNetwork(
      const IPEndPoint& address) override {
    return Connect(address);
  }
  // The asynchronous connects finish at once with OK and drop their callback. A caller has to act
  // on the return value, because no completion follows.
  [[nodiscard]] int ConnectAsync(const IPEndPoint& address,
                                 NetCompletionCallback) override {
    return Connect(address);
  }
  [[nodiscard]] int ConnectOnNetworkAsync(NetworkHandle network,
                                          const IPEndPoint& address,
                                          NetCompletionCallback) override {
    return ConnectOnNetwork(network, address);
  }
  [[nodiscard]] int ConnectOnDefaultNetworkAsync(
      const IPEndPoint& address, NetCompletionCallback) override {
    return Connect(address);
  }
  NetworkHandle BoundNetwork() const override { return network_; }
  void ApplyTag(const SocketTag&) override {}
  void EnableRecvOptimization() override {}
  [[nodiscard]] int SetMulticastInterfaceIndex(uint32_t) override { return OK; }
  [[nodiscard]] int Read(NetBuffer*, int,
                         NetCompletionCallback callback) override {
    // The callback is stored but never run. Whatever it holds stays alive until the next read
    // replaces it or the socket is destroyed.
    read_callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  [[nodiscard]] int Write(NetBuffer*, int buf_len, NetCompletionCallback,
                          const TrafficAnnotation&) override {
    // Claims that the whole buffer was sent and discards it. To inspect outgoing packets, use the
    // packet writer's `written()`.
    return buf_len;
  }
  [[nodiscard]] int SetReceiveBufferSize(int32_t) override { return OK; }
  [[nodiscard]] int SetSendBufferSize(int32_t) override { return OK; }
  void Close() override { closed_ = true; }
  [[nodiscard]] int GetPeerAddress(IPEndPoint* address) const override {
    *address = peer_;
    return OK;
  }
  // Reports IPv4 loopback with the port from the constructor. Two sockets left at the default port
  // 40000 have equal local addresses, so give them different ports when a test must tell them
  // apart.
  [[nodiscard]] int GetLocalAddress(IPEndPoint* address) const override {
    *address = IPEndPoint(IPAddress::IPv4Localhost(), local_port_);
    return OK;
  }
  [[nodiscard]] int SetDontFragment() override { return OK; }
  [[nodiscard]] int EnableRecvTos() override { return OK; }
  [[nodiscard]] int SetTos(int, int) override { return OK; }
  void SetConfirmFlag(bool) override {}
  const SourcedNetLog& GetNetLog() const override { return net_log_; }
  DscpAndEcn LastReceivedTos() const override { return {}; }

  bool closed() const { return closed_; }

 private:
  NetworkHandle network_;
  uint16_t local_port_;
  IPEndPoint peer_;
  bool closed_ = false;
  NetCompletionCallback read_callback_;
  SourcedNetLog net_log_ = SourcedNetLog::Unbound();
};

// Holds the connection state a session reads and records what the session asks for. Calls from the
// session mostly just leave a trace, while the script methods play the peer and the network.
// Closes from either side go through `Closed`, which tells the visitor, and a path validation
// stays pending until the test finishes it or it is cancelled.
class FakeQuicConnection : public QuicConnection {
 public:
  // One close requested through `CloseConnection`. Closes scripted with `CloseFromPeer` reach the
  // visitor but are not listed here.
  struct Close {
    QuicErrorCode error;
    std::string details;
    ConnectionCloseBehavior behavior;
  };

  FakeQuicConnection() : writer_(std::make_unique<FakeQuicPacketWriter>()) {}

  void set_visitor(QuicConnectionVisitor* visitor) override { visitor_ = visitor; }
  bool connected() const override { return connected_; }
  // Fixed, whatever version the factory was asked for. The requested one is in the factory's
  // `last_version`.
  QuicVersion version() const override { return kQuicVersionRfcV1; }
  QuicErrorCode error() const override { return error_; }
  QuicSocketAddress self_address() const override { return self_; }
  std::string ServerConnectionIdText() const override { return server_id_text_; }
  std::string ClientConnectionIdText() const override { return client_id_text_; }
  void set_connection_ids(std::string server, std::string client) {
    server_id_text_ = std::move(server);
    client_id_text_ = std::move(client);
  }
  QuicSocketAddress peer_address() const override { return peer_; }
  QuicConnectionStats GetStats() const override { return stats_; }
  QuicPacketWriter* writer() override { return writer_.get(); }
  size_t max_packet_length() const override { return max_packet_length_; }
  void SetMaxPacketLength(size_t length) override { max_packet_length_ = length; }
  void SetMultiPortProbingInterval(int64_t interval_us) override {
    multi_port_probing_interval_us = interval_us;
  }
  void SetRetransmittableOnWireTimeout(int64_t timeout_us) override {
    retransmittable_on_wire_timeout_us = timeout_us;
  }
  // What the session set; 0 when it never did.
  int64_t multi_port_probing_interval_us = 0;
  int64_t retransmittable_on_wire_timeout_us = 0;
  void CloseConnection(QuicErrorCode error, const std::string& details,
                       ConnectionCloseBehavior behavior) override {
    // Checked before recording, so closing an already closed connection adds no second entry to
    // `closes()`.
    if (!connected_) return;
    closes_.push_back({error, details, behavior});
    Closed(error, details, ConnectionCloseSource::kFromSelf);
  }
  void SendPing() override { ++pings_; }
  struct PriorityUpdate {
    QuicStreamId id;
    int urgency;
    bool incremental;
  };
  void SetStreamPriority(QuicStreamId id, int urgency, bool incremental) override {
    priority_updates_.push_back({id, urgency, incremental});
  }
  const std::vector<PriorityUpdate>& priority_updates() const {
    return priority_updates_;
  }
  // Readable text in place of a packet: an error with the value 25 and the details "idle" give
  // "CONNECTION_CLOSE 25 idle". The connection stays open.
  std::string SerializeConnectionClosePacket(QuicErrorCode error,
                                            const std::string& details) override {
    return "CONNECTION_CLOSE " + std::to_string(error) + " " + details;
  }
  // Tracks bundlers by lifetime: the depth rises when one is made and falls when it is destroyed,
  // while the total only rises. Two nested bundlers give depth 2 and total 2; once both are gone
  // the depth is 0 and the total is still 2. Each bundler points at the connection's counter, so
  // it must be destroyed before the connection.
  std::unique_ptr<QuicPacketBundler> CreatePacketBundler() override {
    struct Bundler : QuicPacketBundler {
      explicit Bundler(int* depth) : depth_(depth) { ++*depth_; }
      ~Bundler() override { --*depth_; }
      int* depth_;
    };
    ++bundlers_made_;
    return std::make_unique<Bundler>(&bundler_depth_);
  }
  int bundler_depth() const { return bundler_depth_; }
  int bundlers_made() const { return bundlers_made_; }
  bool IsHandshakeConfirmed() const override { return handshake_confirmed_; }
  bool IsPathDegrading() const override { return path_degrading_; }
  // Only recorded. The connection stays open unless the session or the test closes it.
  void OnWriteError(int error) override { write_errors_.push_back(error); }
  void OnCanWrite() override { ++can_write_; }
  void ValidatePath(std::unique_ptr<QuicPathValidationContext> context,
                    std::unique_ptr<QuicPathValidationResultDelegate> delegate,
                    PathValidationReason reason) override {
    // Nothing is probed: the context and delegate wait for `FinishPathValidation`. Starting
    // another validation before then destroys the first pair without a callback.
    validation_context_ = std::move(context);
    validation_delegate_ = std::move(delegate);
    validation_reason_ = reason;
  }
  const QuicPathValidationContext* GetPathValidationContext() const override {
    return validation_context_.get();
  }
  void CancelPathValidation() override {
    // The delegate is destroyed without hearing a result, unlike in `FinishPathValidation`, which
    // reports one.
    validation_delegate_.reset();
    validation_context_.reset();
  }
  [[nodiscard]] bool MigratePath(
      const QuicSocketAddress& self, const QuicSocketAddress& peer,
      std::unique_ptr<QuicPacketWriter> writer) override {
    // Each migration uses up one spare connection ID. With a count of 1 the first call succeeds
    // and the second returns false, leaving the addresses and current writer as they were; the
    // writer passed in is then destroyed with the argument.
    if (spare_connection_ids_ == 0) return false;
    --spare_connection_ids_;
    self_ = self;
    peer_ = peer;
    // The replaced writer is kept until the connection goes, so pointers to it that the session or
    // the test still holds stay valid.
    old_writers_.push_back(std::move(writer_));
    writer_ = std::move(writer);
    return true;
  }
  void OnServerPreferredAddressValidated() override {
    stats_.server_preferred_address_validated = true;
  }
  void ProcessUdpPacket(const QuicSocketAddress&, const QuicSocketAddress&,
                        const QuicReceivedPacket& packet) override {
    packets_.emplace_back(packet.data());
    // The packet is recorded before the close, so it shows in `packets()` either way. The flag
    // stays set, but further packets cause no second notification because `Closed` ignores a
    // connection that is already closed.
    if (close_on_packet_) CloseFromPeer(QUIC_PUBLIC_RESET, "reset");
  }

  std::vector<QuicVersion> GetServerSupportedVersions() const override {
    return server_versions_;
  }
  int64_t GetProbeTimeoutUs() const override { return pto_us_; }

  // Script.
  void set_server_supported_versions(std::vector<QuicVersion> versions) {
    server_versions_ = std::move(versions);
  }
  void set_probe_timeout_us(int64_t pto_us) { pto_us_ = pto_us; }
  void CloseFromPeer(QuicErrorCode error, const std::string& details,
                     QuicConnectionCloseFrame::Type type =
                         QuicConnectionCloseFrame::Type::kIetfTransport,
                     uint64_t wire_error = 0) {
    Closed(error, details, ConnectionCloseSource::kFromPeer, type, wire_error);
  }
  // Ends the running validation; its delegate hears the result.
  void FinishPathValidation(bool success) {
    // Both objects leave the members before the callback runs. The delegate may then start or
    // cancel a validation without destroying itself in mid-call, and a new validation is not
    // mistaken for this one. A validation must be running, since the delegate is used unchecked.
    std::unique_ptr<QuicPathValidationResultDelegate> delegate =
        std::move(validation_delegate_);
    std::unique_ptr<QuicPathValidationContext> context =
        std::move(validation_context_);
    if (success)
      delegate->OnPathValidationSuccess(std::move(context));
    else
      delegate->OnPathValidationFailure(std::move(context));
  }
  void set_self_address(const IPEndPoint& self) {
    self_ = QuicSocketAddress::FromIPEndPoint(self);
  }
  void set_peer_address(const IPEndPoint& peer) {
    peer_ = QuicSocketAddress::FromIPEndPoint(peer);
  }
  // The path being validated, for a script that acts on its writer; null
  // when none is.
  QuicPathValidationContext* validating_path() { return validation_context_.get(); }
  void set_handshake_confirmed(bool confirmed) { handshake_confirmed_ = confirmed; }
  void set_path_degrading(bool degrading) { path_degrading_ = degrading; }
  void set_spare_connection_ids(int count) { spare_connection_ids_ = count; }
  // The next packet carries the peer's close.
  void set_close_on_packet(bool close) { close_on_packet_ = close; }
  QuicConnectionStats& stats() { return stats_; }
  FakeQuicPacketWriter& fake_writer() {
    // The cast is unchecked, so the current writer must be a `FakeQuicPacketWriter`. After a
    // successful `MigratePath` this is the new writer, and packets written earlier stay with the
    // old one.
    return *static_cast<FakeQuicPacketWriter*>(writer_.get());
  }
  const std::vector<Close>& closes() const { return closes_; }
  int pings() const { return pings_; }
  const std::vector<int>& write_errors() const { return write_errors_; }
  PathValidationReason validation_reason() const { return validation_reason_; }
  const std::vector<std::string>& packets() const { return packets_; }

 private:
  void Closed(QuicErrorCode error, const std::string& details,
              ConnectionCloseSource source,
              QuicConnectionCloseFrame::Type type =
                  QuicConnectionCloseFrame::Type::kIetfTransport,
              uint64_t wire_error = 0) {
    // The first close wins, whichever side it comes from: later ones change neither the error nor
    // notify the visitor again.
    if (!connected_) return;
    // The state is updated before the visitor is called, so a session that asks from inside
    // `OnConnectionClosed` already sees `connected()` as false and finds the final `error()`.
    connected_ = false;
    error_ = error;
    QuicConnectionCloseFrame frame;
    frame.type = type;
    frame.quic_error = error;
    frame.wire_error = wire_error;
    frame.details = details;
    if (visitor_) visitor_->OnConnectionClosed(frame, source);
  }

  QuicConnectionVisitor* visitor_ = nullptr;
  bool connected_ = true;
  QuicErrorCode error_ = QUIC_NO_ERROR;
  QuicSocketAddress self_;
  QuicSocketAddress peer_;
  QuicConnectionStats stats_;
  std::string server_id_text_ = "0102030405060708";
  std::string client_id_text_;
  std::unique_ptr<QuicPacketWriter> writer_;
  std::vector<std::unique_ptr<QuicPacketWriter>> old_writers_;
  size_t max_packet_length_ = 1350;
  std::vector<Close> closes_;
  int pings_ = 0;
  std::vector<PriorityUpdate> priority_updates_;
  bool handshake_confirmed_ = false;
  bool path_degrading_ = false;
  int spare_connection_ids_ = 100;
  bool close_on_packet_ = false;
  int bundler_depth_ = 0;
  int bundlers_made_ = 0;
  std::vector<int> write_errors_;
  int can_write_ = 0;
  std::unique_ptr<QuicPathValidationContext> validation_context_;
  std::unique_ptr<QuicPathValidationResultDelegate> validation_delegate_;
  PathValidationReason validation_reason_ = PathValidationReason::kConnectionMigration;
  std::vector<std::string> packets_;
  std::vector<QuicVersion> server_versions_;
  int64_t pto_us_ = 999000;
};

// What the scripted handshake reports.
struct FakeHandshakeOutcome {
  // The defaults describe a handshake that starts successfully and is not resumed. A test changes
  // just the fields it is about.
  bool connect_ok = true;
  int early_data_reason = 0;
  bool resumption = false;
  QuicCryptoClientStream::NegotiatedParams params;
  QuicCryptoClientStream::HandshakeBytes handshake_bytes;
  std::vector<std::vector<uint8_t>> server_trust_anchor_ids;
};

// Answers each question from the shared outcome at the moment it is asked. Changes made after the
// stream exists therefore still show, and the outcome must outlive the stream.
class FakeCryptoClientStream : public QuicCryptoClientStream {
 public:
  explicit FakeCryptoClientStream(const FakeHandshakeOutcome* outcome)
      : outcome_(outcome) {}
  [[nodiscard]] bool CryptoConnect() override { return outcome_->connect_ok; }
  int EarlyDataReason() const override { return outcome_->early_data_reason; }
  bool IsResumption() const override { return outcome_->resumption; }
  NegotiatedParams GetNegotiatedParams() const override {
    return outcome_->params;
  }
  HandshakeBytes GetHandshakeBytes() const override {
    return outcome_->handshake_bytes;
  }
  std::vector<std::vector<uint8_t>> GetServerTrustAnchorIds() const override {
    return outcome_->server_trust_anchor_ids;
  }

 private:
  const FakeHandshakeOutcome* const outcome_;
};

class FakeCryptoClientStreamFactory : public QuicCryptoClientStreamFactory {
 public:
  std::unique_ptr<QuicCryptoClientStream> CreateQuicCryptoClientStream(
      const QuicServerId&, QuicSpdyClientSessionBase* session) override {
    sessions.push_back(session);
    // Every stream points at the factory's single `outcome`, so editing it affects all of them,
    // and the factory must outlive the sessions that own the streams.
    return std::make_unique<FakeCryptoClientStream>(&outcome);
  }
  FakeHandshakeOutcome outcome;
  // Every session a stream was made for, in order (they may be gone).
  std::vector<QuicSpdyClientSessionBase*> sessions;
};

// Scripted connections over the pool's sockets, peered at the socket's
// peer.
class FakeQuicConnectionFactory : public QuicConnectionFactory {
 public:
  std::unique_ptr<QuicConnection> CreateConnection(
      DatagramClientSocket* socket, QuicVersion version,
      QuicConnectionParams params) override {
    last_version = version;
    // The pool's handle goes with the call: nothing here outlives the pool.
    last_had_crypto_config = params.crypto_config != nullptr;
    params.crypto_config.reset();
    // The parameters are kept for the test to inspect and are not applied to the fake connection,
    // which starts with its own defaults.
    last_params = std::move(params);
    auto connection = std::make_unique<FakeQuicConnection>();
    IPEndPoint peer;
    // A socket that is not connected leaves the peer empty, and the fake
    // connection then has none either.
    static_cast<void>(socket->GetPeerAddress(&peer));
    connection->set_peer_address(peer);
    // Registers the socket with the writer, so that `OnSocketClosed` returns true when that socket
    // is closed.
    connection->fake_writer().AddSocket(socket);
    ++connections_made;
    return connection;
  }
  // What the newest connection was made for.
  QuicConnectionParams last_params;
  QuicVersion last_version = 0;
  bool last_had_crypto_config = false;
  // Makes a writer with no connection, already knowing its socket, such as one to hand to
  // `MigratePath`. It does not count in `connections_made`.
  std::unique_ptr<QuicPacketWriter> CreatePacketWriter(
      DatagramClientSocket* socket) override {
    auto writer = std::make_unique<FakeQuicPacketWriter>();
    writer->AddSocket(socket);
    return writer;
  }
  int connections_made = 0;
};

// The backend's calls into a session, in the order the ngtcp2 connection
// makes them during a TLS handshake.
// The early-data key of a resumed handshake: a new key, then the level
// the session sends at.
inline void InstallZeroRttKeys(QuicSpdyClientSessionBase* session) {
  session->OnNewEncryptionKeyAvailable(QuicEncryptionLevel::kZeroRtt);
  session->SetDefaultEncryptionLevel(QuicEncryptionLevel::kZeroRtt);
}
// The server's flight: the Handshake read and write keys, the 1-RTT read
// key (the 1-RTT write key is no news of its own), then the completion.
inline void CompleteHandshake(QuicSpdyClientSessionBase* session) {
  session->OnNewEncryptionKeyAvailable(QuicEncryptionLevel::kHandshake);
  session->SetDefaultEncryptionLevel(QuicEncryptionLevel::kHandshake);
  session->OnNewEncryptionKeyAvailable(QuicEncryptionLevel::kForwardSecure);
  // Completion does not confirm the handshake: `IsHandshakeConfirmed` keeps its earlier value
  // until `ConfirmHandshake` is called.
  session->OnTlsHandshakeComplete();
}
// The connection's flag is set before the session is told, so a handler that asks
// `IsHandshakeConfirmed` gets true. The session must run on a `FakeQuicConnection`, because the
// cast is unchecked.
inline void ConfirmHandshake(QuicSpdyClientSessionBase* session) {
  static_cast<FakeQuicConnection*>(session->connection())
      ->set_handshake_confirmed(true);
  session->OnTlsHandshakeConfirmed();
}
inline void GrantStreams(QuicSpdyClientSessionBase* session, uint64_t limit) {
  session->OnMaxBidirectionalStreams(limit);
}
// `frame_len` is passed on as given and not computed from `list`, so a test that checks byte
// counts should set it. The default is 20 whatever the headers are.
inline void DeliverHeaders(QuicSpdyStream* stream, const QuicHeaderList& list,
                           bool fin = false, size_t frame_len = 20) {
  stream->OnHeadersDecoded(fin, frame_len, list);
}

}  // namespace net::test

#endif  // NET_QUIC_QUIC_FAKE_LIBRARY_FOR_TESTING_H_
