#include "services/network/sockets/udp_socket.h"

#include <signal.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "services/network/sockets/network_socket_factory.h"

namespace network {
namespace {

using net::test::Loopback;
using net::test::RunFor;

template <typename Done>
void RunUntil(Done done,
              base::TimeDelta timeout = base::TimeDelta::FromSeconds(10)) {
  const base::MonotonicTime end = base::MonotonicNow() + timeout;
  while (!done() && base::MonotonicNow() < end)
    RunFor(base::TimeDelta::FromMilliseconds(5));
}

lumom::IPEndPointRecord Record(const net::IPEndPoint& endpoint) {
  lumom::IPEndPointRecord record;
  const auto bytes = endpoint.address().bytes();
  record.address.address_bytes.assign(bytes.begin(), bytes.end());
  record.port = endpoint.port();
  return record;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

struct Datagram {
  int32_t result;
  std::optional<lumom::IPEndPointRecord> source;
  std::string data;
};

// The client's listener, on a real pipe.
class Listener : public lumom::UDPSocketListener {
 public:
  void OnReceived(int32_t result,
                  const std::optional<lumom::IPEndPointRecord>& source,
                  const std::optional<lumom::ByteBufferRecord>& data) override {
    received.push_back(
        {result, source,
         data ? std::string(data->bytes.begin(), data->bytes.end()) : ""});
  }
  std::vector<Datagram> received;
};

// A socat echo that answers each datagram with a datagram of its own. It
// forks a child per datagram, so it runs in a process group of its own
// that goes as a whole.
class SocatEcho {
 public:
  ~SocatEcho() {
    if (peer_.process().IsValid()) kill(-peer_.process().Pid(), SIGKILL);
  }
  bool Start() {
    port_ = net::test::UnusedLoopbackPort();
    base::LaunchOptions options;
    options.own_process_group = true;
    options.die_with_parent = true;
    return peer_.Start(
        {"/usr/bin/socat", "-T", "2", "-b", "70000",
         "UDP4-RECVFROM:" + std::to_string(port_) + ",bind=127.0.0.1,fork",
         "PIPE"},
        options);
  }
  net::IPEndPoint address() const { return Loopback(port_); }

 private:
  uint16_t port_ = 0;
  base::PeerProcessForTesting peer_;
};

struct Reply {
  bool done = false;
  int32_t result = 1;
  std::optional<lumom::IPEndPointRecord> local;
};

template <typename Callback>
Callback Record(Reply* reply) {
  return base::BindSingleUse(
      [](Reply* out, int32_t result,
         const std::optional<lumom::IPEndPointRecord>& local) {
        out->done = true;
        out->result = result;
        out->local = local;
      },
      reply);
}

base::SingleUseCallback<void(int32_t)> RecordResult(std::vector<int32_t>* out) {
  return base::BindSingleUse([](std::vector<int32_t>* results,
                                int32_t result) { results->push_back(result); },
                             out);
}

class UDPSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // A socket made by the factory, with its listener, over real pipes.
  void MakeSocket() {
    lumo::ScopedHandle service_end, client_end;
    ASSERT_EQ(lumo::CreateMessagePipe(service_end, client_end), LUMO_RESULT_OK);
    lumo::ScopedHandle listener_service, listener_client;
    ASSERT_EQ(lumo::CreateMessagePipe(listener_service, listener_client),
              LUMO_RESULT_OK);
    factory_.MakeUdpSocket(
        lumo::PendingReceiverHandle(std::move(service_end)),
        lumo::PendingRemoteHandle(std::move(listener_service), 0));
    socket_ = std::make_unique<lumom::UDPSocketRemote>(
        std::move(client_end), base::GetCurrentSequencedTaskRunner());
    listener_ = std::make_unique<Listener>();
    listener_receiver_ = std::make_unique<lumom::UDPSocketListenerReceiver>(
        listener_.get(), std::move(listener_client),
        base::GetCurrentSequencedTaskRunner());
  }

  Reply Bind(const net::IPEndPoint& address,
             const std::optional<UDPSocketOptions>& options) {
    Reply reply;
    (*socket_)->Bind(Record(address), options,
                     Record<lumom::UDPSocket::BindCallback>(&reply));
    RunUntil([&reply] { return reply.done; });
    return reply;
  }

  Reply Connect(const net::IPEndPoint& address) {
    Reply reply;
    (*socket_)->Connect(Record(address), std::nullopt,
                        Record<lumom::UDPSocket::ConnectCallback>(&reply));
    RunUntil([&reply] { return reply.done; });
    return reply;
  }

  int32_t Send(const std::vector<uint8_t>& data) {
    std::vector<int32_t> results;
    (*socket_)->Send(data, lumom::TrafficAnnotation{}, RecordResult(&results));
    RunUntil([&results] { return !results.empty(); });
    return results.empty() ? 1 : results[0];
  }

  int32_t SendTo(const net::IPEndPoint& to, const std::vector<uint8_t>& data) {
    std::vector<int32_t> results;
    (*socket_)->SendTo(Record(to), data, lumom::TrafficAnnotation{},
                       RecordResult(&results));
    RunUntil([&results] { return !results.empty(); });
    return results.empty() ? 1 : results[0];
  }

  // Sends `ping` until the echo answers (socat may not listen yet); the
  // answer is taken off the listener. A connected socket hears of a missing
  // peer at once; a bound one waits a short while per attempt and may keep
  // unused read credits.
  bool WaitForEcho(const std::optional<net::IPEndPoint>& to) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      listener_->received.clear();
      (*socket_)->ReceiveMore(1);
      const int32_t sent =
          to ? SendTo(*to, Bytes("ping")) : Send(Bytes("ping"));
      if (sent != net::OK) return false;
      RunUntil([this] { return !listener_->received.empty(); },
               to ? base::TimeDelta::FromMilliseconds(300)
                  : base::TimeDelta::FromSeconds(10));
      if (!listener_->received.empty() && listener_->received[0].result == 0) {
        listener_->received.clear();
        return true;
      }
      RunFor(base::TimeDelta::FromMilliseconds(20));
    }
    return false;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  net::NetLog net_log_;
  NetworkSocketFactory factory_{&net_log_, nullptr};
  std::unique_ptr<lumom::UDPSocketRemote> socket_;
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<lumom::UDPSocketListenerReceiver> listener_receiver_;
};

// A connected socket reads only as many datagrams as it has credits for,
// and they arrive without a source address. The largest IPv4 datagram
// (65,507 bytes) is sent; 65,535 bytes pass the socket's own limit but the
// system refuses them with the same error that 65,536 bytes get at once.
TEST_F(UDPSocketTest, ConnectedSocketToSocatHonoursCreditsAndSizes) {
  SocatEcho echo;
  ASSERT_TRUE(echo.Start());
  MakeSocket();
  Reply connected = Connect(echo.address());
  ASSERT_EQ(connected.result, net::OK);
  ASSERT_TRUE(connected.local);
  ASSERT_TRUE(WaitForEcho(std::nullopt));

  (*socket_)->ReceiveMore(2);
  for (const char* text : {"one", "two", "three"})
    ASSERT_EQ(Send(Bytes(text)), 0);
  RunUntil([this] { return listener_->received.size() >= 2; });
  RunFor(base::TimeDelta::FromMilliseconds(300));
  ASSERT_EQ(listener_->received.size(), 2u);
  for (const Datagram& datagram : listener_->received) {
    EXPECT_EQ(datagram.result, net::OK);
    EXPECT_FALSE(datagram.source);
  }
  (*socket_)->ReceiveMore(1);
  RunUntil([this] { return listener_->received.size() >= 3; });
  ASSERT_EQ(listener_->received.size(), 3u);
  std::vector<std::string> texts;
  for (const Datagram& datagram : listener_->received)
    texts.push_back(datagram.data);
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"one", "three", "two"}));

  EXPECT_EQ(Send(std::vector<uint8_t>(65507, 'x')), net::OK);
  EXPECT_EQ(Send(std::vector<uint8_t>(65535, 'x')), net::ERR_MSG_TOO_BIG);
  EXPECT_EQ(Send(std::vector<uint8_t>(65536, 'x')), net::ERR_MSG_TOO_BIG);
  // A connected socket neither sends to an address nor sets options.
  EXPECT_EQ(SendTo(echo.address(), Bytes("no")), net::ERR_UNEXPECTED);
  std::vector<int32_t> results;
  (*socket_)->SetSendBufferSize(4096, RecordResult(&results));
  RunUntil([&results] { return !results.empty(); });
  EXPECT_EQ(results, std::vector<int32_t>{net::ERR_UNEXPECTED});
}

// A bound socket's datagrams carry their source; it configures itself and
// refuses a second bind.
TEST_F(UDPSocketTest, BoundSocketSendsToSocatAndSeesTheSource) {
  SocatEcho echo;
  ASSERT_TRUE(echo.Start());
  MakeSocket();
  Reply bound = Bind(Loopback(0), std::nullopt);
  ASSERT_EQ(bound.result, net::OK);
  ASSERT_TRUE(bound.local);
  EXPECT_NE(bound.local->port, 0);
  ASSERT_TRUE(WaitForEcho(echo.address()));

  (*socket_)->ReceiveMore(1);
  ASSERT_EQ(SendTo(echo.address(), Bytes("hello")), net::OK);
  // A late answer to an earlier ping may come first.
  auto hello = [this] {
    for (const Datagram& datagram : listener_->received)
      if (datagram.data == "hello") return &datagram;
    return static_cast<const Datagram*>(nullptr);
  };
  RunUntil([&hello] { return hello() != nullptr; });
  ASSERT_TRUE(hello());
  EXPECT_EQ(hello()->result, net::OK);
  ASSERT_TRUE(hello()->source);
  EXPECT_EQ(*hello()->source, Record(echo.address()));

  EXPECT_EQ(Send(Bytes("no")), net::ERR_UNEXPECTED);
  EXPECT_EQ(Bind(Loopback(0), std::nullopt).result,
            net::ERR_SOCKET_IS_CONNECTED);
  std::vector<int32_t> results;
  (*socket_)->SetBroadcast(true, RecordResult(&results));
  (*socket_)->SetReceiveBufferSize(1000000, RecordResult(&results));
  RunUntil([&results] { return results.size() == 2; });
  EXPECT_EQ(results, (std::vector<int32_t>{net::OK, net::OK}));
}

// Reads on a fresh socket are refused through the listener; a bad
// time-to-live fails the bind and leaves the socket fresh, so the next
// bind works.
TEST_F(UDPSocketTest, FreshSocketAndBindOptions) {
  MakeSocket();
  (*socket_)->ReceiveMore(1);
  RunUntil([this] { return !listener_->received.empty(); });
  ASSERT_EQ(listener_->received.size(), 1u);
  EXPECT_EQ(listener_->received[0].result, net::ERR_UNEXPECTED);
  EXPECT_EQ(listener_->received[0].data, "");

  struct Case {
    uint32_t ttl;
    int32_t result;
  } cases[] = {{256, net::ERR_INVALID_ARGUMENT},
               {4294967295u, net::ERR_INVALID_ARGUMENT},
               {1, net::OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ttl);
    UDPSocketOptions options;
    options.multicast_time_to_live = c.ttl;
    options.allow_address_reuse = true;
    options.send_buffer_size = -5;
    options.receive_buffer_size = 1000000;
    Reply bound = Bind(Loopback(0), options);
    EXPECT_EQ(bound.result, c.result);
    EXPECT_EQ(bound.local.has_value(), c.result == net::OK);
  }

  // The last bind worked. An empty datagram and a read into an empty
  // buffer, which the datagram socket cannot take, are refused.
  EXPECT_EQ(SendTo(Loopback(9), {}), net::ERR_INVALID_ARGUMENT);
  listener_->received.clear();
  (*socket_)->ReceiveMoreWithBufferSize(1, 0);
  RunUntil([this] { return !listener_->received.empty(); });
  ASSERT_EQ(listener_->received.size(), 1u);
  EXPECT_EQ(listener_->received[0].result, net::ERR_INVALID_ARGUMENT);
}

// The wire admits a 0-byte address record; every row that takes an address
// answers it with ERR_ADDRESS_INVALID and the socket stays usable.
TEST_F(UDPSocketTest, EmptyAddressRecordsAreRefusedByEveryRow) {
  MakeSocket();
  const net::IPEndPoint empty;
  Reply bound = Bind(empty, std::nullopt);
  EXPECT_EQ(bound.result, net::ERR_ADDRESS_INVALID);
  EXPECT_FALSE(bound.local);
  Reply connected = Connect(empty);
  EXPECT_EQ(connected.result, net::ERR_ADDRESS_INVALID);
  EXPECT_FALSE(connected.local);

  // Still fresh: a real bind works afterwards.
  bound = Bind(Loopback(0), std::nullopt);
  ASSERT_EQ(bound.result, net::OK);
  EXPECT_EQ(SendTo(empty, Bytes("x")), net::ERR_ADDRESS_INVALID);

  lumom::IPAddressRecord no_bytes;
  lumom::IPAddressRecord group;
  group.address_bytes = {239, 1, 2, 3};
  std::vector<int32_t> results;
  (*socket_)->JoinGroup(no_bytes, std::nullopt, RecordResult(&results));
  (*socket_)->JoinGroup(group, no_bytes, RecordResult(&results));
  (*socket_)->LeaveGroup(no_bytes, std::nullopt, RecordResult(&results));
  (*socket_)->LeaveGroup(group, no_bytes, RecordResult(&results));
  RunUntil([&results] { return results.size() == 4; });
  EXPECT_EQ(results, std::vector<int32_t>(4, net::ERR_ADDRESS_INVALID));

  // The socket still sends to a real address.
  EXPECT_EQ(SendTo(Loopback(9), Bytes("x")), net::OK);
}

// A wrapper whose sends wait until the test lets them go, and which
// records the buffer sizes it is given.
class HeldWrapper : public UDPSocketWrapper {
 public:
  struct Held {
    net::NetBufferRef<net::NetBuffer> buf;
    int len;
    std::optional<net::IPEndPoint> to;
    net::NetCompletionCallback callback;
  };

  int SendTo(net::NetBuffer* buf, int buf_len, const net::IPEndPoint& to,
             net::NetCompletionCallback callback) override {
    held->push_back({net::NetBufferRef<net::NetBuffer>(buf), buf_len, to,
                     std::move(callback)});
    return net::ERR_IO_PENDING;
  }
  int SetSendBufferSize(int32_t size) override {
    sizes->push_back(size);
    return UDPSocketWrapper::SetSendBufferSize(size);
  }

  // Sends the oldest held datagram for real and completes it.
  void Release() {
    Held next = std::move(held->front());
    held->erase(held->begin());
    const int result = UDPSocketWrapper::SendTo(
        next.buf.get(), next.len, *next.to, base::BindSingleUse([](int) {}));
    std::move(next.callback).Run(result);
  }

  std::vector<Held>* held;
  std::vector<int32_t>* sizes;
};

// One send runs and 32 wait: the 34th is refused at once, the others are
// answered in order with OK (never a byte count) as the sends finish;
// Close answers every send still waiting.
TEST_F(UDPSocketTest, SendQueueHoldsThirtyTwo) {
  SocatEcho echo;
  ASSERT_TRUE(echo.Start());
  std::vector<HeldWrapper::Held> held;
  std::vector<int32_t> sizes;
  HeldWrapper* wrapper = nullptr;
  UDPSocket socket(lumo::PendingRemoteHandle(), &net_log_);
  socket.set_wrapper_factory_for_testing(base::BindReusable(
      [](std::vector<HeldWrapper::Held>* held_out,
         std::vector<int32_t>* sizes_out, HeldWrapper** made) {
        auto made_wrapper = std::make_unique<HeldWrapper>();
        made_wrapper->held = held_out;
        made_wrapper->sizes = sizes_out;
        *made = made_wrapper.get();
        return std::unique_ptr<UDPSocketWrapper>(std::move(made_wrapper));
      },
      &held, &sizes, &wrapper));
  Reply bound;
  socket.Bind(Record(Loopback(0)), std::nullopt,
              Record<lumom::UDPSocket::BindCallback>(&bound));
  ASSERT_EQ(bound.result, net::OK);
  ASSERT_TRUE(wrapper);

  std::vector<int32_t> order;
  for (int i = 0; i < 34; ++i) {
    socket.SendTo(Record(echo.address()),
                  Bytes("datagram " + std::to_string(i)),
                  lumom::TrafficAnnotation{},
                  base::BindSingleUse(
                      [](std::vector<int32_t>* out, int index, int32_t result) {
                        out->push_back(result == net::OK ? index : result);
                      },
                      &order, i));
  }
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(socket.pending_send_count(), 32u);
  EXPECT_EQ(order, std::vector<int32_t>{net::ERR_INSUFFICIENT_RESOURCES});

  for (int i = 0; i < 33; ++i) {
    ASSERT_EQ(held.size(), 1u);
    wrapper->Release();
  }
  std::vector<int32_t> expected = {net::ERR_INSUFFICIENT_RESOURCES};
  for (int i = 0; i < 33; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);

  // 65,535 bytes reach the socket; 65,536 are refused before it, even
  // with a send in progress.
  std::vector<int32_t> sizes_sent;
  socket.SendTo(Record(echo.address()), std::vector<uint8_t>(65535, 'x'),
                lumom::TrafficAnnotation{}, RecordResult(&sizes_sent));
  socket.SendTo(Record(echo.address()), std::vector<uint8_t>(65536, 'x'),
                lumom::TrafficAnnotation{}, RecordResult(&sizes_sent));
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].len, 65535);
  EXPECT_EQ(sizes_sent, std::vector<int32_t>{net::ERR_MSG_TOO_BIG});
  EXPECT_EQ(socket.pending_send_count(), 0u);

  std::vector<int32_t> closed;
  for (int i = 0; i < 3; ++i) {
    socket.SendTo(Record(echo.address()), Bytes("late"),
                  lumom::TrafficAnnotation{}, RecordResult(&closed));
  }
  socket.Close();
  EXPECT_EQ(sizes_sent, (std::vector<int32_t>{net::ERR_MSG_TOO_BIG,
                                              net::ERR_SOCKET_NOT_CONNECTED}));
  EXPECT_EQ(closed, std::vector<int32_t>(3, net::ERR_SOCKET_NOT_CONNECTED));
  EXPECT_EQ(socket.pending_send_count(), 0u);
  EXPECT_EQ(socket.remaining_recv_slots(), 0u);

  // A closed socket binds again; buffer sizes are clamped.
  wrapper = nullptr;
  held.clear();
  Reply again;
  socket.Bind(Record(Loopback(0)), std::nullopt,
              Record<lumom::UDPSocket::BindCallback>(&again));
  ASSERT_EQ(again.result, net::OK);
  std::vector<int32_t> results;
  socket.SetSendBufferSize(1000000, RecordResult(&results));
  socket.SetSendBufferSize(-5, RecordResult(&results));
  EXPECT_EQ(sizes, (std::vector<int32_t>{131072, 0}));
}

}  // namespace
}  // namespace network
