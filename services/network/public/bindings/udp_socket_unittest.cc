/*
 * Exercises the UDP socket interface from call to reply. A FakeUDPSocket turns each call into a
 * text line and answers with a number derived from how many lines it has, so one comparison shows
 * which calls arrived, in what order, and which reply belongs to which call. The first test sends
 * every method through a remote. The others write raw requests through a RawPipePeer, to see which
 * ones are dispatched and what a reply looks like on the wire.
 */
#include "services/network/public/bindings/udp_socket.lumom.h"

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
using test::RawPipePeer;
using test::NullField;
using test::Write;

// Joins the bytes with dots, adding one only when some text is already there, so {127, 0, 0, 1}
// gives 127.0.0.1.
std::string Text(const IPAddressRecord& address) {
  std::string text;
  for (uint8_t byte : address.address_bytes) {
    text += (text.empty() ? "" : ".") + std::to_string(byte);
  }
  return text;
}
std::string Text(const IPEndPointRecord& endpoint) {
  return Text(endpoint.address) + ":" + std::to_string(endpoint.port);
}
std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Records each call as a line and answers with -(number of calls so far).
class FakeUDPSocket : public UDPSocket {
 public:
  // As in every method here that replies, the call is noted before Result is read, so the first
  // call answers -1 and not 0. The address is echoed to show that a reply can carry one.
  void Bind(const IPEndPointRecord& address,
            const std::optional<UdpSocketOptions>& options,
            BindCallback callback) override {
    Note("bind " + Text(address) + (options ? " options" : ""));
    std::move(callback).Run(Result(), address);
  }
  // Replies without an address, which exercises the absent case of the optional. The line includes
  // the time to live, so a test can see that option values arrive and not merely that options were
  // given.
  void Connect(const IPEndPointRecord& address,
               const std::optional<UdpSocketOptions>& options,
               ConnectCallback callback) override {
    Note("connect " + Text(address) +
         (options ? " ttl " + std::to_string(options->multicast_time_to_live)
                  : ""));
    std::move(callback).Run(Result(), std::nullopt);
  }
  void SetBroadcast(bool broadcast, SetBroadcastCallback callback) override {
    // The bool becomes an integer here, so the line reads 1 or 0.
    Note("broadcast " + std::to_string(broadcast));
    std::move(callback).Run(Result());
  }
  void SetSendBufferSize(int32_t size,
                         SetSendBufferSizeCallback callback) override {
    Note("send size " + std::to_string(size));
    std::move(callback).Run(Result());
  }
  void SetReceiveBufferSize(int32_t size,
                            SetReceiveBufferSizeCallback callback) override {
    Note("receive size " + std::to_string(size));
    std::move(callback).Run(Result());
  }
  void JoinGroup(const IPAddressRecord& group,
                 const std::optional<IPAddressRecord>& source,
                 JoinGroupCallback callback) override {
    Note("join " + Text(group) + (source ? " from " + Text(*source) : ""));
    std::move(callback).Run(Result());
  }
  void LeaveGroup(const IPAddressRecord& group,
                  const std::optional<IPAddressRecord>& source,
                  LeaveGroupCallback callback) override {
    Note("leave " + Text(group) + (source ? " from " + Text(*source) : ""));
    std::move(callback).Run(Result());
  }
  // Has no callback but still adds a line, so later replies skip a number for it.
  void ReceiveMore(uint32_t count) override {
    Note("more " + std::to_string(count));
  }
  void ReceiveMoreWithBufferSize(uint32_t count, uint32_t size) override {
    Note("more " + std::to_string(count) + " of " + std::to_string(size));
  }
  void SendTo(const IPEndPointRecord& destination,
              const std::vector<uint8_t>& data,
              const TrafficAnnotation& annotation,
              SendToCallback callback) override {
    Note("send to " + Text(destination) + " '" + Text(data) + "' " +
         std::to_string(annotation.hash_code));
    std::move(callback).Run(Result());
  }
  void Send(const std::vector<uint8_t>& data,
            const TrafficAnnotation& annotation,
            SendCallback callback) override {
    Note("send '" + Text(data) + "' " + std::to_string(annotation.hash_code));
    std::move(callback).Run(Result());
  }
  void Close() override { Note("close"); }

  // Serves both as the log that tests compare and as the counter behind Result. A test can
  // therefore shift the replies by filling it beforehand.
  std::vector<std::string> calls;

 private:
  void Note(std::string line) { calls.push_back(std::move(line)); }
  // The size is converted to a signed type before it is negated, because negating the unsigned
  // size would wrap around.
  int32_t Result() const { return -static_cast<int32_t>(calls.size()); }
};

class UDPSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  // Receivers hold a pointer to this, so it has to outlive them.
  FakeUDPSocket socket_;
};

const IPEndPointRecord kLocal{IPAddressRecord{{127, 0, 0, 1}}, 5353};
const IPAddressRecord kGroup{{224, 0, 0, 251}};
const IPAddressRecord kSource{{10, 0, 0, 7}};

// Leaves out the terminating NUL, so "ping" is four bytes.
std::vector<uint8_t> Bytes(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

TEST_F(UDPSocketTest, EveryMethodArrivesAndEveryReplyReturns) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  UDPSocketReceiver receiver(&socket_, std::move(b), executor_.GetTaskRunner());
  UDPSocketRemote remote(std::move(a), executor_.GetTaskRunner());
  std::vector<std::string> replies;
  // Both callbacks write to replies by reference, so it must still exist when the loop runs them.
  auto on_result = [&](int32_t result) {
    replies.push_back(std::to_string(result));
  };
  auto on_address = [&](int32_t result,
                        const std::optional<IPEndPointRecord>& address) {
    replies.push_back(std::to_string(result) +
                      (address ? " " + Text(*address) : ""));
  };
  UdpSocketOptions options;
  // 256 does not fit in a byte, so a field narrowed to 8 bits would not come back as 256.
  options.multicast_time_to_live = 256;
  // Bind goes without options and Connect with them, and the two group calls differ in the same
  // way over the source, so both forms of each optional argument are sent.
  remote->Bind(kLocal, std::nullopt, base::BindSingleUse(on_address));
  remote->Connect(kLocal, options, base::BindSingleUse(on_address));
  remote->SetBroadcast(true, base::BindSingleUse(on_result));
  remote->SetSendBufferSize(1000000, base::BindSingleUse(on_result));
  remote->SetReceiveBufferSize(-1, base::BindSingleUse(on_result));
  remote->JoinGroup(kGroup, std::nullopt, base::BindSingleUse(on_result));
  remote->LeaveGroup(kGroup, kSource, base::BindSingleUse(on_result));
  // These two calls cover the ends of the range of an unsigned 32-bit count.
  remote->ReceiveMore(0);
  remote->ReceiveMoreWithBufferSize(0xFFFFFFFF, 65536);
  remote->SendTo(kLocal, Bytes("ping"), TrafficAnnotation{42},
                 base::BindSingleUse(on_result));
  // An empty payload must arrive as an empty vector and still be dispatched.
  remote->Send({}, TrafficAnnotation{0xFFFFFFFF},
               base::BindSingleUse(on_result));
  remote->Close();
  // This single run delivers the requests to the socket and the replies to the callbacks.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(socket_.calls,
            (std::vector<std::string>{
                "bind 127.0.0.1:5353", "connect 127.0.0.1:5353 ttl 256",
                "broadcast 1", "send size 1000000", "receive size -1",
                "join 224.0.0.251", "leave 224.0.0.251 from 10.0.0.7", "more 0",
                "more 4294967295 of 65536", "send to 127.0.0.1:5353 'ping' 42",
                "send '' 4294967295", "close"}));
  // -8 and -9 are missing because the eighth and ninth calls are the two that ask for more
  // datagrams and have no reply. Close, the twelfth, has none either.
  EXPECT_EQ(replies,
            (std::vector<std::string>{"-1 127.0.0.1:5353", "-2", "-3", "-4",
                                      "-5", "-6", "-7", "-10", "-11"}));
}

TEST_F(UDPSocketTest, RequestsFailingChecksAreNotDispatched) {
  const std::string kFlags =
      "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS";
  enum Method { kBind, kJoin, kMore, kSendTo, kSend, kClose };
  // Each row sends a valid request with at most one thing wrong. Flags of 1 ask for a reply and
  // must match the method: a bind without them and a request for more datagrams with them are both
  // refused. Clearing a required pointer is refused, while clearing the options or the source is
  // accepted because they are optional. For close, a size of 16 claims more than the payload
  // holds, and 0 is less than a header.
  const struct {
    const char* name;
    Method method;
    uint32_t flags;
    size_t offset;  // in the params
    uint64_t value;
    int width;             // 0 patches nothing
    std::string log_line;  // empty when dispatched
  } cases[] = {
      {"bind", kBind, 1, 0, 0, 0, ""},
      {"bind without address", kBind, 1, 8, 0, 8, NullField(1)},
      {"bind without options", kBind, 1, 16, 0, 8, ""},
      {"bind without reply flag", kBind, 0, 0, 0, 0, kFlags},
      {"join without group", kJoin, 1, 8, 0, 8, NullField(1)},
      {"join without source", kJoin, 1, 16, 0, 8, ""},
      {"more", kMore, 0, 0, 0, 0, ""},
      {"more expecting a reply", kMore, 1, 0, 0, 0, kFlags},
      {"send to without destination", kSendTo, 1, 8, 0, 8,
       NullField(1)},
      {"send to without data", kSendTo, 1, 16, 0, 8, NullField(2)},
      {"send to without annotation", kSendTo, 1, 24, 0, 8,
       NullField(3)},
      {"send without annotation", kSend, 1, 16, 0, 8,
       NullField(2)},
      {"close", kClose, 0, 0, 0, 0, ""},
      {"close claiming 16 bytes", kClose, 0, 0, 16, 4,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_MEMORY_RANGE"},
      {"close of 0 bytes", kClose, 0, 0, 0, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_STRUCT_HEADER"},
      {"unknown id", kClose, 0, 4, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row with no recorded calls, since the checks below count them.
    socket_ = FakeUDPSocket();
    RawPipePeer peer;
    UDPSocketReceiver receiver(&socket_, peer.Open(),
                               executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    // Must stay in the order of the Method enum, which indexes it.
    const uint32_t ids[] = {
        UDPSocket::kBindName,        UDPSocket::kJoinGroupName,
        UDPSocket::kReceiveMoreName, UDPSocket::kSendToName,
        UDPSocket::kSendName,        UDPSocket::kCloseName};
    // Offset 4 serves as a marker for the last row. Its width is 0, so nothing is patched there,
    // and an id outside the interface is sent instead.
    const bool unknown = c.offset == 4;
    lumo::Message message(unknown ? 0x1234 : ids[c.method], c.flags, 0);
    // Gives requests that want a reply the id 1 and the others 0.
    message.set_request_id(c.flags);
    switch (c.method) {
      case kBind:
        // Options are filled in here, and the source in the join below, so that the rows clearing
        // those pointers really change something.
        SerializeUDPSocketBindParams(&message, kLocal, UdpSocketOptions{});
        break;
      case kJoin:
        SerializeUDPSocketJoinGroupParams(&message, kGroup, kSource);
        break;
      case kMore:
        SerializeUDPSocketReceiveMoreParams(&message, 1);
        break;
      case kSendTo:
        SerializeUDPSocketSendToParams(&message, kLocal, Bytes("x"),
                                       TrafficAnnotation{1});
        break;
      case kSend:
        SerializeUDPSocketSendParams(&message, Bytes("x"),
                                     TrafficAnnotation{1});
        break;
      case kClose:
        SerializeUDPSocketCloseParams(&message);
        break;
    }
    // Copies the first width bytes of the value over the params; a width of 0 leaves the message
    // as serialized.
    std::memcpy(message.mutable_payload() + c.offset, &c.value, c.width);
    ASSERT_TRUE(peer.Write(std::move(message)));
    // A refused request must leave no trace in the socket, close the pipe and log its reason
    // first. A dispatched one makes exactly one call and leaves the pipe open.
    if (!c.log_line.empty()) {
      EXPECT_TRUE(socket_.calls.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    } else {
      EXPECT_EQ(socket_.calls.size(), 1u);
      EXPECT_FALSE(peer.SeesClosure());
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

TEST_F(UDPSocketTest, AFailedBindRepliesWithoutAddress) {
  RawPipePeer peer;
  UDPSocketReceiver receiver(&socket_, peer.Open(), executor_.GetTaskRunner());
  socket_.calls = {"earlier"};  // makes Connect answer -2 with no address
  // Built by hand rather than through a remote, so that the reply can be read as a raw message.
  lumo::Message request(UDPSocket::kConnectName, lumo::kMessageExpectsResponse,
                        0);
  // An id of 3 is neither zero nor the first one, so finding it in the reply shows that it was
  // copied from the request.
  request.set_request_id(3);
  SerializeUDPSocketConnectParams(&request, kLocal, std::nullopt);
  ASSERT_TRUE(peer.Write(std::move(request)));
  std::optional<lumo::Message> reply = peer.Read();
  ASSERT_TRUE(reply.has_value());
  // The reply carries the response flag alone; the request's own flag is not passed back.
  EXPECT_EQ(reply->flags(), static_cast<uint32_t>(lumo::kMessageIsResponse));
  EXPECT_EQ(reply->request_id(), 3u);
  // The 24 bytes are an 8-byte header, the result at 8, padding, and the address pointer at 16,
  // which is zero when there is no address.
  EXPECT_EQ(ParamsU32(*reply, 0), 24u);
  EXPECT_EQ(ParamsU32(*reply, 8), static_cast<uint32_t>(-2));
  EXPECT_EQ(ParamsTarget(*reply, 16), 0u);
}

}  // namespace
}  // namespace network::lumom
