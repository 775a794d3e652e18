#include "net/dns/mdns_connection.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/base/scoped_verbose_for_testing.h"
#include "net/dns/mdns_test_util.h"

namespace net {
namespace {

class RecordingDelegate : public MdnsConnectionDelegate {
 public:
  void HandlePacket(DnsResponse* response, int bytes_read) override {
    const uint8_t* data = response->io_buffer()->bytes();
    packets.emplace_back(data, data + bytes_read);
  }
  void OnConnectionError(int error) override { errors.push_back(error); }

  std::vector<std::vector<uint8_t>> packets;
  std::vector<int> errors;
};

NetBufferRef<NetBuffer> Packet(const std::string& text) {
  return MakeNetBuffer<StringNetBuffer>(text);
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

class MdnsConnectionTest : public testing::Test {
 protected:
  base::MockTimeEnvironment env_;
  RecordingDelegate delegate_;
  FakeMdnsSocketFactory factory_;
  MdnsConnection connection_{&delegate_};
};

// One pair per interface and family, however many addresses of that family
// the interface has; sorted by index, then family.
TEST(MdnsInterfacesTest, OnePairPerInterfaceAndFamily) {
  auto interface = [](uint32_t index, IPAddress address) {
    NetworkInterface entry;
    entry.interface_index = index;
    entry.address = std::move(address);
    return entry;
  };
  const NetworkInterfaceList interfaces = {
      interface(3, IPAddress(192, 0, 2, 1)),
      interface(2, IPAddress::IPv6Localhost()),
      interface(2, IPAddress(198, 51, 100, 1)),
      interface(3, IPAddress(192, 0, 2, 2)),
      interface(4, IPAddress()),  // No address of a known family.
  };
  EXPECT_EQ(MdnsInterfacesOf(interfaces),
            (std::vector<MdnsInterfacePair>{{2, ADDRESS_FAMILY_IPV4},
                                            {2, ADDRESS_FAMILY_IPV6},
                                            {3, ADDRESS_FAMILY_IPV4}}));
  EXPECT_TRUE(MdnsInterfacesOf({}).empty());
}

TEST_F(MdnsConnectionTest, NoSocketIsAFailure) {
  EXPECT_EQ(ERR_FAILED, connection_.Init(&factory_));
}

// A socket whose start fails is dropped before the next one starts; only
// when none is left does Init fail, with the last start error.
TEST_F(MdnsConnectionTest, FailedStartsDropTheirSockets) {
  auto bad = factory_.AddSocket();
  bad->local_address_error = ERR_ADDRESS_INVALID;
  auto good = factory_.AddSocket(/*ipv6=*/true);
  ASSERT_EQ(OK, connection_.Init(&factory_));
  EXPECT_EQ(1u, connection_.socket_count_for_testing());
  EXPECT_TRUE(bad->destroyed);
  EXPECT_FALSE(bad->read_pending());
  EXPECT_TRUE(good->read_pending());

  RecordingDelegate delegate;
  MdnsConnection all_bad(&delegate);
  FakeMdnsSocketFactory factory;
  factory.AddSocket()->local_address_error = ERR_ADDRESS_INVALID;
  factory.AddSocket()->local_address_error = ERR_SOCKET_NOT_CONNECTED;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, all_bad.Init(&factory));
}

// A dropped socket gives its index to the next one, so two failures in a
// row both name socket 0.
TEST_F(MdnsConnectionTest, StartFailuresAreLoggedByTheirCurrentIndex) {
  factory_.AddSocket()->local_address_error = ERR_ADDRESS_INVALID;
  factory_.AddSocket()->local_address_error = ERR_SOCKET_NOT_CONNECTED;
  auto good = factory_.AddSocket();
  ScopedVerbose verbose;
  ScopedLogCapture capture;
  ASSERT_EQ(OK, connection_.Init(&factory_));
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{
                "Start failed, socket=0, error=" +
                    std::to_string(ERR_ADDRESS_INVALID),
                "Start failed, socket=0, error=" +
                    std::to_string(ERR_SOCKET_NOT_CONNECTED),
                "Sockets ready:1"}));
  EXPECT_TRUE(good->read_pending());
}

// Datagrams ready at once and ones that complete later reach the delegate
// in order; an empty datagram is no packet and reading goes on.
TEST_F(MdnsConnectionTest, ReadsEveryDatagramAndSkipsEmptyOnes) {
  auto socket = factory_.AddSocket();
  socket->ready = {{Bytes("one"), OK, {}}, {{}, OK, {}}, {Bytes("two"), OK, {}}};
  ASSERT_EQ(OK, connection_.Init(&factory_));
  ASSERT_TRUE(socket->read_pending());
  socket->Deliver({});
  socket->Deliver(Bytes("three"));
  ASSERT_EQ(3u, delegate_.packets.size());
  EXPECT_EQ(Bytes("one"), delegate_.packets[0]);
  EXPECT_EQ(Bytes("two"), delegate_.packets[1]);
  EXPECT_EQ(Bytes("three"), delegate_.packets[2]);
  EXPECT_TRUE(socket->read_pending());
}

// Each packet goes to the group of each socket's family; while a send is
// pending later packets wait and then go out in order.
TEST_F(MdnsConnectionTest, SendsQueueBehindAPendingSend) {
  auto v4 = factory_.AddSocket();
  auto v6 = factory_.AddSocket(/*ipv6=*/true);
  v4->send_result = ERR_IO_PENDING;
  ASSERT_EQ(OK, connection_.Init(&factory_));
  connection_.Send(Packet("a"), 1);
  connection_.Send(Packet("b"), 1);
  connection_.Send(Packet("c"), 1);

  ASSERT_EQ(3u, v6->sent.size());
  EXPECT_EQ("[ff02::fb]:5353", v6->sent[0].second.ToString());
  ASSERT_EQ(1u, v4->sent.size());
  EXPECT_EQ("224.0.0.251:5353", v4->sent[0].second.ToString());
  v4->CompleteSend(1);
  ASSERT_EQ(2u, v4->sent.size());
  EXPECT_EQ(Bytes("b"), v4->sent[1].first);
  v4->send_result = OK;
  v4->CompleteSend(1);
  ASSERT_EQ(3u, v4->sent.size());
  EXPECT_EQ(Bytes("c"), v4->sent[2].first);
}

// A read error ends reading on that socket only; a send error drops that
// packet only. The delegate hears of each error later, not inside the
// socket call.
TEST_F(MdnsConnectionTest, SocketErrorsStayWithTheirSocket) {
  auto broken = factory_.AddSocket();
  auto healthy = factory_.AddSocket();
  ASSERT_EQ(OK, connection_.Init(&factory_));
  broken->FailRead(ERR_CONNECTION_REFUSED);
  EXPECT_FALSE(broken->read_pending());
  EXPECT_TRUE(delegate_.errors.empty());
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{ERR_CONNECTION_REFUSED}, delegate_.errors);

  healthy->Deliver(Bytes("still"));
  EXPECT_EQ(1u, delegate_.packets.size());

  broken->send_result = ERR_MSG_TOO_BIG;
  connection_.Send(Packet("x"), 1);
  connection_.Send(Packet("y"), 1);
  EXPECT_EQ(2u, broken->sent.size());
  EXPECT_EQ(2u, healthy->sent.size());
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{ERR_CONNECTION_REFUSED, ERR_MSG_TOO_BIG,
                              ERR_MSG_TOO_BIG}),
            delegate_.errors);
}

// An error task posted before the connection goes does nothing.
TEST(MdnsConnectionLifetimeTest, ErrorAfterDestructionIsDropped) {
  base::MockTimeEnvironment env;
  RecordingDelegate delegate;
  FakeMdnsSocketFactory factory;
  auto socket = factory.AddSocket();
  socket->send_result = ERR_FAILED;
  {
    MdnsConnection connection(&delegate);
    ASSERT_EQ(OK, connection.Init(&factory));
    connection.Send(Packet("x"), 1);
  }
  EXPECT_TRUE(socket->destroyed);
  env.RunUntilIdle();
  EXPECT_TRUE(delegate.errors.empty());
}

IPEndPoint Sender(const char* literal) {
  IPAddress address;
  EXPECT_TRUE(ParseIPAddressLiteral(literal, &address)) << literal;
  return IPEndPoint(address, 5353);
}

TEST(MdnsOnLinkTest, SenderTable) {
  const std::vector<MdnsOnLinkPrefix> prefixes = {
      {Sender("192.0.2.1").address(), 24},
      {Sender("2001:db8:1::1").address(), 64}};
  const struct {
    const char* sender;
    bool on_link;
  } kCases[] = {
      {"192.0.2.200", true},     {"192.0.3.1", false},
      {"169.254.7.7", true},     {"2001:db8:1::99", true},
      {"2001:db8:2::1", false},  {"fe80::1234", true},
      {"::ffff:192.0.2.5", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.on_link, IsMdnsSenderOnLink(Sender(c.sender).address(), prefixes))
        << c.sender;
  }
  EXPECT_FALSE(IsMdnsSenderOnLink(IPAddress(), prefixes));
}

// Off-link datagrams are dropped whether they are there at once or come
// later; the read goes on until an on-link one arrives.
TEST(MdnsOnLinkTest, FilteredSocketSkipsOffLinkSenders) {
  auto state = std::make_shared<FakeMdnsSocketState>();
  state->ready = {{Bytes("far"), OK, Sender("198.51.100.7")},
                  {Bytes("near"), OK, Sender("192.0.2.44")}};
  std::unique_ptr<DatagramListenSocket> socket = FilterMdnsSocketToLink(
      std::make_unique<FakeMdnsSocket>(state),
      {{Sender("192.0.2.1").address(), 24}});
  auto buffer = SizedNetBuffer::Create(64);
  IPEndPoint from;
  int completed = 0;
  auto record = [&](int rv) { completed = rv; };
  ASSERT_EQ(4, socket->RecvFrom(buffer.get(), 64, &from,
                                base::BindSingleUse(record)));
  EXPECT_EQ("192.0.2.44:5353", from.ToString());

  ASSERT_EQ(ERR_IO_PENDING, socket->RecvFrom(buffer.get(), 64, &from,
                                             base::BindSingleUse(record)));
  state->Deliver(Bytes("far away"), Sender("198.51.100.7"));
  EXPECT_EQ(0, completed);
  ASSERT_TRUE(state->read_pending());
  state->Deliver(Bytes("here"), Sender("192.0.2.45"));
  EXPECT_EQ(4, completed);
  EXPECT_EQ("192.0.2.45:5353", from.ToString());
  EXPECT_EQ(4, state->reads_started);
}

}  // namespace
}  // namespace net
