/*
 * Tests the restricted socket's bindings with a fake implementation that logs its calls. One test
 * joins a remote and a receiver by a pipe and checks the order of calls and replies, and one looks
 * at serialized SendTo params. The last writes single patched messages through a raw pipe peer and
 * checks that each is either dispatched or else logged and followed by closure of the pipe. The
 * query type runs through all three: 7 in memory travels as 6.
 */
#include "services/network/public/bindings/restricted_udp_socket.lumom.h"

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

using test::ParamsU32;
using test::RawPipePeer;
using test::NullField;
using test::Write;

// Records each call as a line; every reply is -(number of calls so far).
class FakeRestrictedSocket : public RestrictedUDPSocket {
 public:
  void JoinGroup(const IPAddressRecord& group,
                 const std::optional<IPAddressRecord>& source,
                 JoinGroupCallback callback) override {
    Note("join " + std::to_string(group.address_bytes.size()) +
         (source ? " with source" : ""));
    // Note() has to run before Result(), which counts the call just logged: the first reply is -1,
    // not 0.
    std::move(callback).Run(Result());
  }
  void LeaveGroup(const IPAddressRecord& group,
                  const std::optional<IPAddressRecord>& source,
                  LeaveGroupCallback callback) override {
    Note("leave " + std::to_string(group.address_bytes.size()) +
         (source ? " with source" : ""));
    std::move(callback).Run(Result());
  }
  // Has no reply but still adds to the count, so the next call's reply skips a number.
  void ReceiveMore(uint32_t count) override {
    Note("more " + std::to_string(count));
  }
  void Send(const std::vector<uint8_t>& data, SendCallback callback) override {
    Note("send " + std::string(data.begin(), data.end()));
    std::move(callback).Run(Result());
  }
  void SendTo(const std::vector<uint8_t>& data, const HostPortRecord& dest,
              int32_t dns_query_type, SendToCallback callback) override {
    Note("send " + std::string(data.begin(), data.end()) + " to " + dest.host +
         ":" + std::to_string(dest.port) + " type " +
         std::to_string(dns_query_type));
    std::move(callback).Run(Result());
  }

  // Serves as the log that the tests compare and as the counter behind Result().
  std::vector<std::string> calls;

 private:
  void Note(std::string line) { calls.push_back(std::move(line)); }
  int32_t Result() const { return -static_cast<int32_t>(calls.size()); }
};

class RestrictedUDPSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  FakeRestrictedSocket socket_;
};

const IPAddressRecord kGroup{{224, 0, 0, 251}};
const HostPortRecord kPeer{"peer.test", 53};

// Takes the characters without the closing NUL, so Bytes("a") is one byte long.
std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

TEST_F(RestrictedUDPSocketTest, CallsArriveAndRepliesReturn) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  RestrictedUDPSocketReceiver receiver(&socket_, std::move(b),
                                       executor_.GetTaskRunner());
  RestrictedUDPSocketRemote remote(std::move(a), executor_.GetTaskRunner());
  std::vector<int32_t> replies;
  // Captures replies by reference, so the vector must outlive the callbacks; all of them run
  // inside RunUntilIdle() below.
  auto on_result = [&](int32_t result) { replies.push_back(result); };
  remote->JoinGroup(kGroup, IPAddressRecord{{10, 0, 0, 1}},
                    base::BindSingleUse(on_result));
  remote->LeaveGroup(kGroup, std::nullopt, base::BindSingleUse(on_result));
  remote->ReceiveMore(5);
  remote->Send(Bytes("a"), base::BindSingleUse(on_result));
  // The in-memory HTTPS type is 7; the ones below it keep their numbers.
  remote->SendTo(Bytes("b"), kPeer, 7, base::BindSingleUse(on_result));
  remote->SendTo(Bytes("c"), kPeer, 5, base::BindSingleUse(on_result));
  // Carries the queued calls to the receiver and their replies back; the expectations hold only
  // after it.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(socket_.calls,
            (std::vector<std::string>{"join 4 with source", "leave 4", "more 5",
                                      "send a", "send b to peer.test:53 type 7",
                                      "send c to peer.test:53 type 5"}));
  // -3 is missing because the third call, ReceiveMore, sends no reply.
  EXPECT_EQ(replies, (std::vector<int32_t>{-1, -2, -4, -5, -6}));
}

// The wire numbers have no gap: 0 to 5 are the same on both sides, and 7 in memory becomes 6.
TEST_F(RestrictedUDPSocketTest, QueryTypesTravelAsZeroToSix) {
  const struct {
    int32_t in_memory;
    uint32_t on_wire;
  } types[] = {{0, 0}, {1, 1}, {5, 5}, {7, 6}};
  for (const auto& type : types) {
    SCOPED_TRACE(type.in_memory);
    lumo::Message message(RestrictedUDPSocket::kSendToName, 1, 0);
    SerializeRestrictedUDPSocketSendToParams(&message, Bytes("x"), kPeer,
                                             type.in_memory);
    // The 32 bytes are an 8-byte header, the pointers to data and destination at 8 and 16, the
    // type at 24 and 4 bytes of padding.
    EXPECT_EQ(ParamsU32(message, 0), 32u);
    EXPECT_EQ(ParamsU32(message, 24), type.on_wire);
  }
}

TEST_F(RestrictedUDPSocketTest, RequestsFailingChecksAreNotDispatched) {
  const struct {
    const char* name;
    uint32_t id;
    uint32_t flags;
    size_t offset;  // in the params of a SendTo, or of a ReceiveMore
    // The patch copies the first width bytes of this value, which are its low bytes on a
    // little-endian machine: 6 with width 4 writes the type and leaves the padding alone.
    uint64_t value;
    int width;             // 0 patches nothing
    const char* call;      // the call seen when dispatched
    std::string log_line;  // empty when dispatched
  } cases[] = {
      {"type 6 reads as 7", RestrictedUDPSocket::kSendToName, 1, 24, 6, 4,
       "send x to peer.test:53 type 7", ""},
      {"type 0", RestrictedUDPSocket::kSendToName, 1, 24, 0, 4,
       "send x to peer.test:53 type 0", ""},
      {"type 7", RestrictedUDPSocket::kSendToName, 1, 24, 7, 4, nullptr,
       "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      {"type -1", RestrictedUDPSocket::kSendToName, 1, 24, 0xFFFFFFFF, 4,
       nullptr, "Invalid message: VALIDATION_ERROR_UNKNOWN_ENUM_VALUE"},
      {"no data", RestrictedUDPSocket::kSendToName, 1, 8, 0, 8, nullptr,
       NullField(1)},
      {"no destination", RestrictedUDPSocket::kSendToName, 1, 16, 0, 8, nullptr,
       NullField(2)},
      {"send to without reply flag", RestrictedUDPSocket::kSendToName, 0, 0, 0,
       0, nullptr,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
      {"more", RestrictedUDPSocket::kReceiveMoreName, 0, 0, 0, 0, "more 1", ""},
      {"more expecting a reply", RestrictedUDPSocket::kReceiveMoreName, 1, 0, 0,
       0, nullptr,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake belongs to the fixture and is shared by the cases, so its log is emptied before the
    // next receiver is bound to it.
    socket_ = FakeRestrictedSocket();
    RawPipePeer peer;
    RestrictedUDPSocketReceiver receiver(&socket_, peer.Open(),
                                         executor_.GetTaskRunner());
    // Must exist before the message is written in order to catch the validation line.
    lumo::test::ErrorLogCapture log;
    lumo::Message message(c.id, c.flags, 0);
    // Gives requests that expect a reply the id 1 and the others 0.
    message.set_request_id(c.flags);
    if (c.id == RestrictedUDPSocket::kSendToName) {
      // Type 1 is valid, so a refused type comes from the patch alone.
      SerializeRestrictedUDPSocketSendToParams(&message, Bytes("x"), kPeer, 1);
    } else {
      SerializeRestrictedUDPSocketReceiveMoreParams(&message, 1);
    }
    // Offsets count from the start of the params. With width 0 nothing is copied, and only id and
    // flags decide the outcome.
    std::memcpy(message.mutable_payload() + c.offset, &c.value, c.width);
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.call) {
      EXPECT_EQ(socket_.calls, std::vector<std::string>{c.call});
      EXPECT_FALSE(peer.SeesClosure());
      EXPECT_TRUE(log.lines().empty());
    } else {
      // A refused message must leave no trace in the fake: validation comes before dispatch, and a
      // failure also closes the pipe.
      EXPECT_TRUE(socket_.calls.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    }
  }
}

}  // namespace
}  // namespace network::lumom
