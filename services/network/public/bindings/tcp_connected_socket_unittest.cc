/*
 * Tests the TCPConnectedSocket binding with a fake that records each call and replies at once. The
 * first test runs every method through a joined remote and receiver, changing the fake's
 * configured upgrade reply between two upgrades. The others write requests straight into a
 * receiver: one checks the bytes of a failed upgrade's reply, the other patches flags, pointers,
 * enums and booleans and checks which requests still reach the fake. Upgrades and the remaining
 * calls are recorded in separate lists, so a test for dispatch has to look at both.
 */
#include "services/network/public/bindings/tcp_connected_socket.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "services/network/public/bindings/test/record_test_util.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::ParamsTarget;
using test::ParamsU32;
using test::ParamsU64;
using test::RawPipePeer;
using test::kEnum;
using test::NullField;
using test::Write;

// One UpgradeToTLS call as the implementation saw it.
struct Upgrade {
  HostPortRecord host_port;
  std::optional<TlsUpgradeOptions> options;
  uint32_t annotation_hash = 0;
  // Only the validity of the two handles is kept; the handles themselves end with the call.
  bool receiver_valid = false;
  bool observer_valid = false;
};

// Records every call and answers at once with the configured reply.
class FakeConnectedSocket : public TCPConnectedSocket {
 public:
  void UpgradeToTLS(const HostPortRecord& host_port,
                    const std::optional<TlsUpgradeOptions>& options,
                    const TrafficAnnotation& traffic_annotation,
                    lumo::PendingReceiverHandle receiver,
                    lumo::PendingRemoteHandle observer,
                    UpgradeToTLSCallback callback) override {
    upgrades.push_back({host_port, options, traffic_annotation.hash_code,
                        receiver.is_valid(), observer.is_valid()});
    // Both stay invalid unless the upgrade succeeds, which is how a failed reply carries no
    // streams.
    lumo::ScopedHandle receive, send;
    if (upgrade_error == 0) {
      // ASSERT_EQ would return from here and leave the callback without an answer; EXPECT_EQ notes
      // the failure and goes on.
      EXPECT_EQ(lumo::CreateMessagePipe(receive, send), LUMO_RESULT_OK);
    }
    // upgrade_ssl_info goes out whatever the error is, so a test that wants a bare failure has to
    // reset it too.
    std::move(callback).Run(upgrade_error, std::move(receive), std::move(send),
                            upgrade_ssl_info);
  }
  void SetSendBufferSize(int32_t size,
                         SetSendBufferSizeCallback callback) override {
    calls.push_back("send size " + std::to_string(size));
    // A negative size is answered with -4, which lets a test see that the sign survived the trip.
    std::move(callback).Run(size < 0 ? -4 : 0);
  }
  void SetReceiveBufferSize(int32_t size,
                            SetReceiveBufferSizeCallback callback) override {
    calls.push_back("receive size " + std::to_string(size));
    std::move(callback).Run(0);
  }
  void SetNoDelay(bool no_delay, SetNoDelayCallback callback) override {
    calls.push_back(no_delay ? "no delay 1" : "no delay 0");
    // Echoes the argument, unlike SetKeepAlive below.
    std::move(callback).Run(no_delay);
  }
  void SetKeepAlive(bool enable, int32_t delay,
                    SetKeepAliveCallback callback) override {
    calls.push_back("keep alive " + std::to_string(enable) + " " +
                    std::to_string(delay));
    // Answers the opposite of enable, so a reply that merely repeated the argument would be
    // noticed.
    std::move(callback).Run(!enable);
  }

  int32_t upgrade_error = 0;
  std::optional<SSLInfoRecord> upgrade_ssl_info;
  // Filled by UpgradeToTLS alone; the four setters write to calls.
  std::vector<Upgrade> upgrades;
  std::vector<std::string> calls;
};

class TCPConnectedSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  FakeConnectedSocket socket_;
};

const HostPortRecord kServer{"server.test", 8443};

// A fresh pipe end, standing in for the TLS socket's receiver.
lumo::PendingReceiverHandle NewReceiver() {
  // b is closed on return, so the handle passed on has no live peer. That is enough here, as the
  // tests look only at whether the handle is valid.
  lumo::ScopedHandle a, b;
  EXPECT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  return lumo::PendingReceiverHandle(std::move(a));
}

lumo::PendingRemoteHandle NewObserver() {
  lumo::ScopedHandle a, b;
  EXPECT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  return lumo::PendingRemoteHandle(std::move(a), 0);
}

TEST_F(TCPConnectedSocketTest, CallsArriveEqualAndRepliesComeBack) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  TCPConnectedSocketReceiver receiver(&socket_, std::move(b),
                                      executor_.GetTaskRunner());
  TCPConnectedSocketRemote remote(std::move(a), executor_.GetTaskRunner());
  SSLInfoRecord info;
  // These values only have to come back equal in the reply; nothing here interprets them.
  info.cert_status = 0x40;
  info.connection_status = 0x3003;
  socket_.upgrade_ssl_info = info;
  const TlsUpgradeOptions options{0, 1, true, false};

  // Stores the streams as flags, because the handles passed to the callback are closed when it
  // returns.
  struct UpgradeReply {
    int32_t error;
    bool receive_valid, send_valid;
    std::optional<SSLInfoRecord> info;
  };
  std::vector<UpgradeReply> upgrade_replies;
  auto on_upgrade = [&](int32_t error, lumo::ScopedHandle receive,
                        lumo::ScopedHandle send,
                        const std::optional<SSLInfoRecord>& info) {
    upgrade_replies.push_back(
        {error, receive.is_valid(), send.is_valid(), info});
  };
  remote->UpgradeToTLS(kServer, options, TrafficAnnotation{0xC0FFEE},
                       NewReceiver(), NewObserver(),
                       base::BindSingleUse(on_upgrade));
  // The first upgrade has to be dispatched before the fake is reconfigured, since it reads its
  // settings at that moment.
  base::RunLoop().RunUntilIdle();
  socket_.upgrade_error = -107;
  // Without this reset the failed upgrade would still report the info of the first one.
  socket_.upgrade_ssl_info.reset();
  remote->UpgradeToTLS(kServer, std::nullopt, TrafficAnnotation{},
                       NewReceiver(), lumo::PendingRemoteHandle(),
                       base::BindSingleUse(on_upgrade));

  std::vector<std::string> replies;
  auto on_int = [&](int32_t result) {
    replies.push_back("int " + std::to_string(result));
  };
  auto on_bool = [&](bool result) {
    replies.push_back(result ? "bool 1" : "bool 0");
  };
  // Sent behind the second upgrade without running the loop in between, so the recorded order also
  // shows that calls are handled in the order sent.
  remote->SetSendBufferSize(-1, base::BindSingleUse(on_int));
  remote->SetReceiveBufferSize(131072, base::BindSingleUse(on_int));
  remote->SetNoDelay(true, base::BindSingleUse(on_bool));
  // 0x7FFFFFFF is the largest int32_t, 2147483647, and has to arrive without being clamped.
  remote->SetKeepAlive(false, 0x7FFFFFFF, base::BindSingleUse(on_bool));
  base::RunLoop().RunUntilIdle();

  ASSERT_EQ(socket_.upgrades.size(), 2u);
  EXPECT_EQ(socket_.upgrades[0].host_port, kServer);
  EXPECT_EQ(socket_.upgrades[0].options, options);
  EXPECT_EQ(socket_.upgrades[0].annotation_hash, 0xC0FFEEu);
  EXPECT_TRUE(socket_.upgrades[0].receiver_valid);
  EXPECT_TRUE(socket_.upgrades[0].observer_valid);
  EXPECT_FALSE(socket_.upgrades[1].options.has_value());
  EXPECT_FALSE(socket_.upgrades[1].observer_valid);
  ASSERT_EQ(upgrade_replies.size(), 2u);
  EXPECT_EQ(upgrade_replies[0].error, 0);
  EXPECT_TRUE(upgrade_replies[0].receive_valid);
  EXPECT_TRUE(upgrade_replies[0].send_valid);
  EXPECT_EQ(upgrade_replies[0].info, info);
  EXPECT_EQ(upgrade_replies[1].error, -107);
  EXPECT_FALSE(upgrade_replies[1].receive_valid);
  EXPECT_FALSE(upgrade_replies[1].send_valid);
  EXPECT_FALSE(upgrade_replies[1].info.has_value());
  EXPECT_EQ(socket_.calls, (std::vector<std::string>{
                               "send size -1", "receive size 131072",
                               "no delay 1", "keep alive 0 2147483647"}));
  // Size -1 gives -4, size 131072 gives 0, no-delay true is echoed, and keep-alive false comes
  // back inverted as true.
  EXPECT_EQ(replies,
            (std::vector<std::string>{"int -4", "int 0", "bool 1", "bool 1"}));
}

TEST_F(TCPConnectedSocketTest, AFailedUpgradeRepliesWithInvalidHandles) {
  socket_.upgrade_error = -2;
  RawPipePeer peer;
  TCPConnectedSocketReceiver receiver(&socket_, peer.Open(),
                                      executor_.GetTaskRunner());
  lumo::Message request(TCPConnectedSocket::kUpgradeToTLSName,
                        lumo::kMessageExpectsResponse, 0);
  request.set_request_id(7);
  SerializeTCPConnectedSocketUpgradeToTLSParams(
      &request, kServer, std::nullopt, TrafficAnnotation{1}, NewReceiver(),
      lumo::PendingRemoteHandle());
  ASSERT_TRUE(peer.Write(std::move(request)));
  std::optional<lumo::Message> reply = peer.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->name(), TCPConnectedSocket::kUpgradeToTLSName);
  // A reply carries the response flag alone, and repeats the name and id of its request.
  EXPECT_EQ(reply->flags(), static_cast<uint32_t>(lumo::kMessageIsResponse));
  EXPECT_EQ(reply->request_id(), 7u);
  // An 8-byte header, the error at 8, handles at 12 and 16, 4 bytes of padding and the info
  // pointer at 24 make 32.
  EXPECT_EQ(ParamsU32(*reply, 0), 32u);
  EXPECT_EQ(ParamsU32(*reply, 8), static_cast<uint32_t>(-2));
  // Both streams are invalid handles, and the absent info below is a null pointer.
  EXPECT_EQ(ParamsU32(*reply, 12), 0xFFFFFFFFu);
  EXPECT_EQ(ParamsU32(*reply, 16), 0xFFFFFFFFu);
  EXPECT_EQ(ParamsU64(*reply, 24), 0u);
}

TEST_F(TCPConnectedSocketTest, RequestsFailingChecksAreNotDispatched) {
  const std::string kEnum =
      "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE";
  enum Method { kUpgrade, kKeepAlive };
  // What a row's offset counts from: the start of the params, or the options record they point to.
  enum Base { kParams, kOptions };
  // Each row alters at most one thing in a valid request. Missing options pass, but a missing host
  // and port, annotation or receiver doesn't. A version is checked on its own against the known
  // values, so 2 is refused.
  const struct {
    const char* name;
    Method method;
    // 1 marks a request that expects a reply; the row with 0 is refused for lacking it.
    uint32_t flags;
    Base base;
    size_t offset;
    uint64_t value;
    int width;                // 0 patches nothing
    std::string log_line;     // empty when validation passes
    std::string bad_message;  // what a failed read reports
    // The two keep-alive rows show that only the lowest bit of the byte counts: 0x02 reads as
    // false and 0x03 as true. The delay of 30 has its own field and stays untouched.
    const char* call;         // the keep-alive call seen, if any
  } cases[] = {
      {"upgrade as sent", kUpgrade, 1, kParams, 0, 0, 0, "", "", nullptr},
      {"no host and port", kUpgrade, 1, kParams, 8, 0, 8,
       NullField(1), "", nullptr},
      {"no annotation", kUpgrade, 1, kParams, 24, 0, 8,
       NullField(3), "", nullptr},
      {"no options", kUpgrade, 1, kParams, 16, 0, 8, "", "", nullptr},
      {"invalid TLS receiver", kUpgrade, 1, kParams, 32, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 4)",
       "", nullptr},
      {"maximum version 2", kUpgrade, 1, kOptions, 12, 2, 4, kEnum, "",
       nullptr},
      // An empty version range is read as sent: the upgrade's handshake
      // answers it.
      {"versions 1 to 0", kUpgrade, 1, kOptions, 8, 1, 4, "", "", nullptr},
      {"upgrade without expects-response flag", kUpgrade, 0, kParams, 0, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS", "",
       nullptr},
      {"keep-alive byte 0x02", kKeepAlive, 1, kParams, 8, 0x02, 1, "", "",
       "keep alive 0 30"},
      {"keep-alive byte 0x03", kKeepAlive, 1, kParams, 8, 0x03, 1, "", "",
       "keep alive 1 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row with empty lists, so a call left from an earlier row can't count as
    // dispatched.
    socket_ = FakeConnectedSocket();
    RawPipePeer peer;
    TCPConnectedSocketReceiver receiver(&socket_, peer.Open(),
                                        executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::test::FakeSystemThunks fake;
    lumo::Message message(c.method == kUpgrade
                              ? TCPConnectedSocket::kUpgradeToTLSName
                              : TCPConnectedSocket::kSetKeepAliveName,
                          c.flags, 0);
    // The request id is set only along with the flag, so the row without it is a consistent
    // one-way message and fails on its flags.
    message.set_request_id(c.flags ? 1 : 0);
    if (c.method == kUpgrade) {
      // Both versions start at 0, so raising the lower one to 1 yields the row's range from 1 to
      // 0.
      SerializeTCPConnectedSocketUpgradeToTLSParams(
          &message, kServer, TlsUpgradeOptions{0, 0, false, false},
          TrafficAnnotation{5}, NewReceiver(), NewObserver());
    } else {
      SerializeTCPConnectedSocketSetKeepAliveParams(&message, false, 30);
    }
    // The options pointer lies at 16 in the params; following it gives the record's offset in the
    // payload, to which the row's own offset is added.
    const uint64_t base = c.base == kOptions ? ParamsTarget(message, 16) : 0;
    // Little-endian order puts the low bytes of value first, so width 1 replaces just the boolean
    // byte and width 0 nothing.
    std::memcpy(message.mutable_payload() + base + c.offset, &c.value, c.width);
    ASSERT_TRUE(peer.Write(std::move(message)));
    // Looks at both lists, because an upgrade leaves calls empty and a keep-alive leaves upgrades
    // empty.
    const bool dispatched = !socket_.upgrades.empty() || !socket_.calls.empty();
    if (!c.log_line.empty()) {
      EXPECT_FALSE(dispatched);
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else if (!c.bad_message.empty()) {
      EXPECT_FALSE(dispatched);
      EXPECT_EQ(fake.bad_messages, std::vector<std::string>{c.bad_message});
    } else {
      EXPECT_TRUE(dispatched);
      EXPECT_TRUE(log.lines().empty());
      EXPECT_TRUE(peer.Read().has_value());  // the reply
      // Null for the upgrade rows, which are recorded in upgrades and have no text to compare.
      if (c.call) {
        EXPECT_EQ(socket_.calls, std::vector<std::string>{c.call});
      }
    }
  }
}

}  // namespace
}  // namespace network::lumom
