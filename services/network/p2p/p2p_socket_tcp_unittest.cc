#include "services/network/p2p/p2p_socket_tcp.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/endpoint_list.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "services/network/p2p/p2p_test_util.h"

namespace network {
namespace {

using test::RtpPacket;
using test::RunUntil;
using test::StunMessage;

constexpr uint16_t kBindingResponse = 0x0101;
constexpr uint16_t kBindingRequest = 0x0001;
constexpr uint16_t kSharedSecretRequest = 0x0002;
constexpr uint16_t kDataIndication = 0x0115;

// Plain loopback connections whatever the URL; remembers what was asked.
class LoopbackFactory : public P2PStreamSocketFactory {
 public:
  explicit LoopbackFactory(net::NetLog* net_log) : net_log_(net_log) {}
  std::unique_ptr<net::StreamSocket> CreateSocket(
      const std::string& url, const net::NetworkAnonymizationKey&,
      bool use_tls) override {
    urls.push_back(url);
    tls.push_back(use_tls);
    return std::make_unique<net::TcpClientSocket>(net::EndpointList(target),
                                                  net_log_, net::NetLogSource());
  }
  net::IPEndPoint target;
  std::vector<std::string> urls;
  std::vector<bool> tls;

 private:
  net::NetLog* const net_log_;
};

// The far end: a loopback listener and the one connection it accepts.
class TcpPeer {
 public:
  ~TcpPeer() {
    if (connection_ >= 0) close(connection_);
  }
  net::IPEndPoint address() const {
    return net::test::Loopback(listener_.port());
  }
  // The client connected already (its SocketCreated came): this returns.
  void Accept() {
    connection_ = accept4(listener_.fd(), nullptr, nullptr, SOCK_NONBLOCK);
    ASSERT_GE(connection_, 0);
  }
  void Write(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
              write(connection_, bytes.data(), bytes.size()));
  }
  // Runs the loop until `count` bytes arrived.
  std::vector<uint8_t> Read(size_t count) {
    std::vector<uint8_t> got;
    RunUntil([&] {
      uint8_t chunk[4096];
      const ssize_t n = read(connection_, chunk, sizeof(chunk));
      if (n > 0) got.insert(got.end(), chunk, chunk + n);
      return got.size() >= count;
    });
    return got;
  }
  void Close() {
    close(connection_);
    connection_ = -1;
  }

 private:
  test::TcpListener listener_;
  int connection_ = -1;
};

std::vector<uint8_t> Framed(const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> framed = {static_cast<uint8_t>(packet.size() >> 8),
                                 static_cast<uint8_t>(packet.size())};
  framed.insert(framed.end(), packet.begin(), packet.end());
  return framed;
}

class P2PSocketTcpTest : public testing::Test {
 protected:
  // Fresh pipes and a fresh far end for the next case; the earlier socket
  // (if still alive) goes with its pipes.
  void Reset() {
    pipes_ = std::make_unique<test::SocketPipes>();
    RunUntil([&] { return delegate_.sockets.empty(); });
    peer_ = std::make_unique<TcpPeer>();
  }

  // A socket of `type` (STUN-framed unless it is kTcpClient) on the
  // fixture's pipes, its streams from `factory`, owned by the delegate and
  // started toward `remote` named `host`.
  void StartSocket(P2PSocketType type, P2PStreamSocketFactory* factory,
                   const std::string& host, const net::IPEndPoint& remote) {
    std::unique_ptr<P2PSocket> socket;
    if (type == P2PSocketType::kTcpClient) {
      socket = std::make_unique<P2PSocketTcp>(
          &delegate_, std::move(pipes_->client_for_socket),
          std::move(pipes_->receiver_for_socket), type, 7, factory, &clock_);
    } else {
      socket = std::make_unique<P2PSocketStunTcp>(
          &delegate_, std::move(pipes_->client_for_socket),
          std::move(pipes_->receiver_for_socket), type, 7, factory, &clock_);
    }
    P2PSocket* raw = socket.get();
    delegate_.sockets[raw] = std::move(socket);
    raw->Init(net::IPEndPoint(), 0, 0,
              P2PHostAndIPEndPoint{host, EndpointToRecord(remote)},
              net::NetworkAnonymizationKey());
  }

  // A connected socket of `type` and its accepted far end.
  void Connect(P2PSocketType type) {
    factory_.target = peer_->address();
    StartSocket(type, &factory_, "", peer_->address());
    ASSERT_TRUE(RunUntil([&] { return pipes_->client.created; }));
    peer_->Accept();
  }

  void Send(const std::vector<uint8_t>& packet, uint64_t id) {
    (*pipes_->remote)->Send(packet, test::InfoTo(peer_->address(), id));
  }

  std::vector<std::vector<uint8_t>> Delivered() const {
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& batch : pipes_->client.batches) {
      EXPECT_EQ(batch.size(), 1u);
      for (const auto& packet : batch) packets.push_back(packet.data.bytes);
    }
    return packets;
  }

  test::CoreThunks thunks_;
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  test::FakeClock clock_;
  net::NetLog net_log_;
  LoopbackFactory factory_{&net_log_};
  test::OwningDelegate delegate_;
  std::unique_ptr<test::SocketPipes> pipes_ =
      std::make_unique<test::SocketPipes>();
  std::unique_ptr<TcpPeer> peer_ = std::make_unique<TcpPeer>();
};

TEST_F(P2PSocketTcpTest, RtpOverTcpFramesAreSplitAndJoined) {
  Connect(P2PSocketType::kTcpClient);
  EXPECT_EQ(factory_.urls,
            std::vector<std::string>{"https://" + peer_->address().ToString() +
                                     "/"});
  EXPECT_EQ(factory_.tls, std::vector<bool>{false});
  EXPECT_EQ(pipes_->client.remote_address, peer_->address());

  // The binding response connects the socket; two frames in one write,
  // then one frame over three writes.
  std::vector<uint8_t> bytes = Framed(StunMessage(kBindingResponse));
  for (uint8_t tag : {1, 2}) {
    const auto frame = Framed(RtpPacket(tag));
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  peer_->Write(bytes);
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.received_count() == 3; }));
  const auto split = Framed(RtpPacket(3));
  peer_->Write({split.begin(), split.begin() + 1});
  net::test::RunFor(base::TimeDelta::FromMilliseconds(10));
  peer_->Write({split.begin() + 1, split.begin() + 5});
  net::test::RunFor(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(pipes_->client.received_count(), 3u);
  peer_->Write({split.begin() + 5, split.end()});
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.received_count() == 4; }));
  EXPECT_EQ(Delivered(), (std::vector<std::vector<uint8_t>>{
                             StunMessage(kBindingResponse), RtpPacket(1),
                             RtpPacket(2), RtpPacket(3)}));
  // An empty frame after the binding is skipped.
  peer_->Write({0, 0});
  peer_->Write(Framed(RtpPacket(4)));
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.received_count() == 5; }));
  EXPECT_EQ(Delivered().back(), RtpPacket(4));

  // Sending: framed with the length, completed with packet id 0.
  Send(RtpPacket(5), 9);
  EXPECT_EQ(peer_->Read(15), Framed(RtpPacket(5)));
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.completion_count() == 1; }));
  EXPECT_EQ(pipes_->client.completions[0][0].packet_id, 0u);
  EXPECT_EQ(pipes_->client.completions[0][0].rtc_packet_id, 1009);
  EXPECT_EQ(delegate_.destroyed, 0);
}

TEST_F(P2PSocketTcpTest, BeforeTheBindingOnlyStunPassesEitherWay) {
  struct Case {
    const char* name;
    std::vector<uint8_t> incoming;
    bool destroys;
  } cases[] = {
      {"shared secret request", StunMessage(kSharedSecretRequest), false},
      {"empty frame", {}, true},
      {"data indication", StunMessage(kDataIndication), true},
      {"RTP", RtpPacket(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const int destroyed = delegate_.destroyed;
    Connect(P2PSocketType::kTcpClient);
    peer_->Write(Framed(c.incoming));
    if (c.destroys) {
      ASSERT_TRUE(RunUntil([&] { return pipes_->client_closed; }));
      EXPECT_EQ(delegate_.destroyed, destroyed + 1);
      EXPECT_EQ(pipes_->client.received_count(), 0u);
    } else {
      ASSERT_TRUE(RunUntil([&] { return pipes_->client.received_count() == 1; }));
      // Still unconnected: RTP from the client ends the socket.
      Send(RtpPacket(2), 1);
      ASSERT_TRUE(RunUntil([&] { return pipes_->client_closed; }));
    }
  }
}

TEST_F(P2PSocketTcpTest, ClientPacketsOutsideTheContractEndTheSocket) {
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    bool other_destination;
  } cases[] = {
      {"larger than 32,768 bytes", std::vector<uint8_t>(32769, 0x80), false},
      {"to another endpoint", RtpPacket(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Connect(P2PSocketType::kTcpClient);
    peer_->Write(Framed(StunMessage(kBindingResponse)));
    ASSERT_TRUE(RunUntil([&] { return pipes_->client.received_count() == 1; }));
    (*pipes_->remote)->Send(
        c.packet,
        test::InfoTo(c.other_destination ? net::test::Loopback(9) : peer_->address(),
                     1));
    ASSERT_TRUE(RunUntil([&] { return pipes_->client_closed; }));
  }
}

TEST_F(P2PSocketTcpTest, StunFramingPadsChannelDataToFourBytes) {
  Connect(P2PSocketType::kStunTcpClient);
  // A binding request is sent before the binding, as it is.
  Send(StunMessage(kBindingRequest, 1), 1);
  EXPECT_EQ(peer_->Read(20), StunMessage(kBindingRequest, 1));
  peer_->Write(StunMessage(kBindingResponse));
  // Channel data of 5 bytes: 12 bytes on the wire, 9 delivered.
  const std::vector<uint8_t> channel_data = {0x40, 0x00, 0x00, 0x05,
                                             1,    2,    3,    4,    5};
  std::vector<uint8_t> wire = channel_data;
  wire.insert(wire.end(), {0, 0, 0});
  peer_->Write(wire);
  peer_->Write(StunMessage(kSharedSecretRequest, 2));
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.received_count() == 3; }));
  EXPECT_EQ(Delivered(),
            (std::vector<std::vector<uint8_t>>{StunMessage(kBindingResponse),
                                               channel_data,
                                               StunMessage(kSharedSecretRequest, 2)}));
  // Sent channel data gets its padding, and is dumped with it.
  Send(channel_data, 2);
  EXPECT_EQ(peer_->Read(12), wire);
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.completion_count() == 2; }));
  EXPECT_EQ(delegate_.dumps.back().first, wire);
  EXPECT_FALSE(delegate_.dumps.back().second);
  // A packet whose header gives another length ends the socket.
  Send({0x40, 0x00, 0x00, 0x05, 1, 2}, 3);
  ASSERT_TRUE(RunUntil([&] { return pipes_->client_closed; }));
}

TEST_F(P2PSocketTcpTest, PeerClosingTheConnectionEndsTheSocket) {
  Connect(P2PSocketType::kTcpClient);
  peer_->Close();
  ASSERT_TRUE(RunUntil([&] { return pipes_->client_closed; }));
  EXPECT_EQ(delegate_.destroyed, 1);
}

TEST_F(P2PSocketTcpTest, TlsKindsAskTheFactoryForTls) {
  // The handshake fails against a plain peer; what matters here is what
  // the factory was asked for.
  factory_.target = peer_->address();
  StartSocket(P2PSocketType::kStunTlsClient, &factory_, "relay.test",
              peer_->address());
  EXPECT_EQ(factory_.urls,
            std::vector<std::string>{
                "https://relay.test:" + std::to_string(peer_->address().port()) +
                "/"});
  EXPECT_EQ(factory_.tls, std::vector<bool>{true});
}

// A connected stream whose writes wait until the test completes them with
// a byte count of its choosing; reads never complete.
class HeldWritesSocket : public net::StreamSocket {
 public:
  int Connect(net::NetCompletionCallback) override { return net::OK; }
  void Disconnect() override {}
  bool IsConnected() const override { return true; }
  bool IsConnectedAndNoData() const override { return true; }
  int GetPeerAddress(net::IPEndPoint* address) const override {
    *address = net::test::Loopback(3478);
    return peer_result;
  }
  int GetLocalAddress(net::IPEndPoint* address) const override {
    *address = net::test::Loopback(5000);
    return local_result;
  }
  const net::SourcedNetLog& GetNetLog() const override { return net_log_; }
  bool WasUsed() const override { return true; }
  int NegotiatedProtocol() const override { return 0; }
  bool GetTlsInfo(net::SSLInfo*) override { return false; }
  int64_t TotalReceivedBytes() const override { return 0; }
  void ApplyTag(const net::SocketTag&) override {}
  int Read(net::NetBuffer*, int, net::NetCompletionCallback) override {
    return net::ERR_IO_PENDING;
  }
  int Write(net::NetBuffer* buf, int buf_len, net::NetCompletionCallback callback,
            const net::TrafficAnnotation&) override {
    offered.emplace_back(buf->bytes(), buf->bytes() + buf_len);
    pending = std::move(callback);
    return net::ERR_IO_PENDING;
  }
  int SetReceiveBufferSize(int32_t) override { return net::OK; }
  int SetSendBufferSize(int32_t) override { return net::OK; }

  // What each Write was offered.
  std::vector<std::vector<uint8_t>> offered;
  net::NetCompletionCallback pending;
  int local_result = net::OK;
  int peer_result = net::OK;

 private:
  net::SourcedNetLog net_log_;
};

class HeldWritesFactory : public P2PStreamSocketFactory {
 public:
  std::unique_ptr<net::StreamSocket> CreateSocket(
      const std::string&, const net::NetworkAnonymizationKey&,
      bool) override {
    auto socket = std::make_unique<HeldWritesSocket>();
    socket->local_result = local_result;
    socket->peer_result = peer_result;
    last = socket.get();
    return socket;
  }
  HeldWritesSocket* last = nullptr;
  int local_result = net::OK;
  int peer_result = net::OK;
};

// A connection whose local or peer address cannot be read ends the socket
// before SocketCreated, and the last line logged says so.
TEST_F(P2PSocketTcpTest, AnAddressThatCannotBeReadEndsTheSocket) {
  struct Case {
    int local_result, peer_result;
    const char* error_line;
  } cases[] = {
      {net::ERR_SOCKET_NOT_CONNECTED, net::OK,
       "P2PSocketTcpBase::OnConnected: unable to get local address: -15"},
      {net::OK, net::ERR_FAILED,
       "P2PSocketTcpBase::OnConnected: unable to get peer address: -2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_line);
    Reset();
    HeldWritesFactory factory;
    factory.local_result = c.local_result;
    factory.peer_result = c.peer_result;
    const int destroyed = delegate_.destroyed;
    std::vector<std::string> lines;
    {
      net::ScopedLogCapture log;
      StartSocket(P2PSocketType::kTcpClient, &factory, "",
                  net::test::Loopback(3478));
      lines = log.messages();
    }
    EXPECT_EQ(delegate_.destroyed, destroyed + 1);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], c.error_line);
    EXPECT_EQ(lines.back(), "Socket destroyed in OnConnected/OnOpen");
    ASSERT_TRUE(RunUntil([&] { return pipes_->client_closed; }));
    EXPECT_FALSE(pipes_->client.created);
  }
}

TEST_F(P2PSocketTcpTest, PartialWriteIsFinishedBeforeTheNextPacket) {
  HeldWritesFactory factory;
  StartSocket(P2PSocketType::kTcpClient, &factory, "",
              net::test::Loopback(3478));
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.created; }));
  HeldWritesSocket* stream = factory.last;

  const auto first = Framed(StunMessage(kBindingRequest, 1));
  const auto second = Framed(StunMessage(kBindingRequest, 2));
  for (uint8_t tag : {1, 2}) {
    (*pipes_->remote)->Send(StunMessage(kBindingRequest, tag),
                            test::InfoTo(net::test::Loopback(3478), tag));
  }
  ASSERT_TRUE(RunUntil([&] { return stream->offered.size() == 1; }));
  net::test::RunFor(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(stream->offered[0], first);

  // Ten bytes written: the rest of the first packet is offered next, and
  // nothing is completed yet.
  std::move(stream->pending).Run(10);
  ASSERT_EQ(stream->offered.size(), 2u);
  EXPECT_EQ(stream->offered[1],
            std::vector<uint8_t>(first.begin() + 10, first.end()));
  net::test::RunFor(base::TimeDelta::FromMilliseconds(10));
  EXPECT_EQ(pipes_->client.completion_count(), 0u);
  std::move(stream->pending).Run(static_cast<int>(first.size()) - 10);
  ASSERT_EQ(stream->offered.size(), 3u);
  EXPECT_EQ(stream->offered[2], second);
  std::move(stream->pending).Run(static_cast<int>(second.size()));
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.completion_count() == 2; }));
  EXPECT_EQ(pipes_->client.completions[0][0].rtc_packet_id, 1001);
  EXPECT_EQ(pipes_->client.completions[1][0].rtc_packet_id, 1002);
}

TEST_F(P2PSocketTcpTest, StunFramedBindingsWithTheTurnServer) {
  if (!test::TurnServer::Installed())
    GTEST_SKIP() << "turnserver (Debian's coturn) is not installed";
  test::TurnServer server;
  ASSERT_TRUE(server.Start()) << "turnserver did not come up";
  factory_.target = server.address();
  StartSocket(P2PSocketType::kStunTcpClient, &factory_, "", server.address());
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.created; }));
  EXPECT_EQ(pipes_->client.remote_address, server.address());

  // Two binding requests in one batch; the server's two responses come
  // back on the stream and are delivered one packet each, in order.
  const std::vector<uint8_t> first = test::RandomBindingRequest();
  const std::vector<uint8_t> second = test::RandomBindingRequest();
  std::vector<P2PSendPacket> batch(2);
  batch[0].data = first;
  batch[0].packet_info = test::InfoTo(server.address(), 1);
  batch[1].data = second;
  batch[1].packet_info = test::InfoTo(server.address(), 2);
  (*pipes_->remote)->SendBatch(batch);
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.received_count() == 2; }));
  const std::vector<std::vector<uint8_t>> answers = Delivered();
  ASSERT_EQ(answers.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::vector<uint8_t>& request = i == 0 ? first : second;
    ASSERT_GE(answers[i].size(), 20u);
    EXPECT_EQ(answers[i][0], 0x01);
    EXPECT_EQ(answers[i][1], 0x01);
    EXPECT_EQ(answers[i].size(),
              20u + (size_t{answers[i][2]} << 8 | answers[i][3]));
    EXPECT_TRUE(std::equal(answers[i].begin() + 8, answers[i].begin() + 20,
                           request.begin() + 8));
    EXPECT_EQ(test::XorMappedPort(answers[i]),
              pipes_->client.local_address.port());
  }

  // The responses connected the socket: TURN channel data, which only a
  // connected socket sends, goes out padded to 4 bytes and completes.
  const std::vector<uint8_t> channel_data = {0x40, 0x00, 0x00, 0x05,
                                             1,    2,    3,    4,    5};
  (*pipes_->remote)->Send(channel_data, test::InfoTo(server.address(), 3));
  ASSERT_TRUE(RunUntil([&] { return pipes_->client.completion_count() == 3; }));
  ASSERT_FALSE(delegate_.dumps.empty());
  EXPECT_EQ(delegate_.dumps.back().first.size(), 12u);
  EXPECT_FALSE(delegate_.dumps.back().second);
}

}  // namespace
}  // namespace network
