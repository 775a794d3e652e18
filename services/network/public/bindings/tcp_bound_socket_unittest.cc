/*
 * Tests the TCPBoundSocket binding against a fake that records calls and replies with a
 * configurable error. The first test sends calls through a joined remote and receiver and compares
 * arguments and replies at both ends. The other two write serialized requests into a receiver
 * through a RawPipePeer: one checks the layout of an empty reply, the other patches single fields
 * and checks whether the request is dispatched or the pipe is closed. The fixture's fake is shared
 * by the calls within a test, so its error must be set before the call it should affect is
 * dispatched.
 */
#include "services/network/public/bindings/tcp_bound_socket.lumom.h"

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

using test::NewPipeEnd;
using test::ParamsTarget;
using test::ParamsU32;
using test::ParamsU64;
using test::RawPipePeer;
using test::NullField;
using test::Write;

const IPEndPointRecord kLocal{IPAddressRecord{{127, 0, 0, 1}}, 40000};
const IPEndPointRecord kPeer{IPAddressRecord{{127, 0, 0, 2}}, 80};

// Records each call; Connect answers with the configured error, and on
// success with both addresses and two streams.
class FakeBoundSocket : public TCPBoundSocket {
 public:
  void Listen(int32_t backlog, lumo::PendingReceiverHandle receiver,
              ListenCallback callback) override {
    calls.push_back("listen " + std::to_string(backlog) +
                    (receiver.is_valid() ? " receiver" : ""));
    std::move(callback).Run(error);
  }
  void Connect(const AddressListRecord& addresses,
               const std::optional<TcpConnectOptions>& options,
               lumo::PendingReceiverHandle receiver,
               lumo::PendingRemoteHandle observer,
               ConnectCallback callback) override {
    // Copies the arguments, since the references are only good for the duration of the call.
    connects.push_back({addresses, options});
    calls.push_back(std::string("connect") +
                    (receiver.is_valid() ? " receiver" : "") +
                    (observer.is_valid() ? " observer" : ""));
    // A failed connect still has to run the callback, with both addresses absent and both streams
    // invalid.
    if (error) {
      std::move(callback).Run(error, std::nullopt, std::nullopt,
                              lumo::ScopedHandle(), lumo::ScopedHandle());
      return;
    }
    std::move(callback).Run(0, kLocal, kPeer, NewPipeEnd(), NewPipeEnd());
  }

  // Read when a call is dispatched, not when the remote sends it.
  int32_t error = 0;
  std::vector<std::string> calls;
  std::vector<std::pair<AddressListRecord, std::optional<TcpConnectOptions>>>
      connects;
};

class TCPBoundSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  FakeBoundSocket socket_;
};

// Built from kPeer and kLocal, which must stay defined above: constants in one file are
// initialized in order of definition.
const AddressListRecord kAddresses{{kPeer, kLocal}, {"alias.test"}};
// The negative second value would show a lost sign, and the keep-alive part exercises a record
// nested in an optional one.
const TcpConnectOptions kOptions{500000, -5, false,
                                 TcpKeepAliveOptions{true, 30}};

TEST_F(TCPBoundSocketTest, CallsArriveEqualAndRepliesReturn) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  TCPBoundSocketReceiver receiver(&socket_, std::move(b),
                                  executor_.GetTaskRunner());
  TCPBoundSocketRemote remote(std::move(a), executor_.GetTaskRunner());
  std::vector<std::string> replies;
  auto on_listen = [&](int32_t error) {
    replies.push_back("listen " + std::to_string(error));
  };
  auto on_connect = [&](int32_t error,
                        const std::optional<IPEndPointRecord>& local,
                        const std::optional<IPEndPointRecord>& peer,
                        lumo::ScopedHandle receive, lumo::ScopedHandle send) {
    replies.push_back(
        "connect " + std::to_string(error) + " " +
        std::to_string(local == kLocal) + std::to_string(peer == kPeer) +
        std::to_string(receive.is_valid()) + std::to_string(send.is_valid()));
  };
  // A negative backlog has to arrive as sent; the binding applies no range check to it.
  remote->Listen(-1, lumo::PendingReceiverHandle(NewPipeEnd()),
                 base::BindSingleUse(on_listen));
  remote->Connect(kAddresses, kOptions,
                  lumo::PendingReceiverHandle(NewPipeEnd()),
                  lumo::PendingRemoteHandle(NewPipeEnd(), 0),
                  base::BindSingleUse(on_connect));
  // The first two calls must be dispatched before error changes below, or they would be answered
  // with -102 as well.
  base::RunLoop().RunUntilIdle();
  socket_.error = -102;
  remote->Connect(kAddresses, std::nullopt,
                  lumo::PendingReceiverHandle(NewPipeEnd()),
                  lumo::PendingRemoteHandle(), base::BindSingleUse(on_connect));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(socket_.calls,
            (std::vector<std::string>{"listen -1 receiver",
                                      "connect receiver observer",
                                      "connect receiver"}));
  ASSERT_EQ(socket_.connects.size(), 2u);
  EXPECT_EQ(socket_.connects[0].first, kAddresses);
  EXPECT_EQ(socket_.connects[0].second, kOptions);
  EXPECT_FALSE(socket_.connects[1].second.has_value());
  // The digits stand for local address, peer address, receive stream and send stream. An absent
  // address never equals a present one, so the failed connect gives 0000.
  EXPECT_EQ(replies, (std::vector<std::string>{"listen 0", "connect 0 1111",
                                               "connect -102 0000"}));
}

TEST_F(TCPBoundSocketTest, AFailedConnectRepliesEmpty) {
  socket_.error = -2;
  RawPipePeer peer;
  TCPBoundSocketReceiver receiver(&socket_, peer.Open(),
                                  executor_.GetTaskRunner());
  lumo::Message request(TCPBoundSocket::kConnectName,
                        lumo::kMessageExpectsResponse, 0);
  request.set_request_id(2);
  SerializeTCPBoundSocketConnectParams(
      &request, kAddresses, std::nullopt,
      lumo::PendingReceiverHandle(NewPipeEnd()), lumo::PendingRemoteHandle());
  ASSERT_TRUE(peer.Write(std::move(request)));
  std::optional<lumo::Message> reply = peer.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->request_id(), 2u);
  // An 8-byte header, the error at 8, a handle at 12, two pointers at 16 and 24, a handle at 32
  // and 4 bytes of padding make 40.
  EXPECT_EQ(ParamsU32(*reply, 0), 40u);
  EXPECT_EQ(ParamsU32(*reply, 8), static_cast<uint32_t>(-2));
  // 0xFFFFFFFF encodes an invalid handle. This first stream fills the 4 bytes left after the
  // error, ahead of the pointers.
  EXPECT_EQ(ParamsU32(*reply, 12), 0xFFFFFFFFu);
  // An absent address is a null pointer, stored as 0.
  EXPECT_EQ(ParamsU64(*reply, 16), 0u);
  EXPECT_EQ(ParamsU64(*reply, 24), 0u);
  EXPECT_EQ(ParamsU32(*reply, 32), 0xFFFFFFFFu);
}

TEST_F(TCPBoundSocketTest, RequestsFailingChecksAreNotDispatched) {
  const std::string kInvalid =
      "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE";
  // Each row changes at most one field of a valid request. Options and observer may be missing and
  // the request still goes through, while a missing receiver, address list or alias array is
  // refused.
  const struct {
    const char* name;
    bool listen;
    size_t offset;  // in the params; 1000 and up in the address list
    uint64_t value;
    int width;             // 0 patches nothing
    std::string log_line;  // empty when dispatched
  } cases[] = {
      {"listen", true, 0, 0, 0, ""},
      {"listen backlog unchecked", true, 8, 0x80000000, 4, ""},
      {"listen without receiver", true, 12, 0xFFFFFFFF, 4,
       kInvalid + " (invalid field 2)"},
      {"connect", false, 0, 0, 0, ""},
      {"connect without addresses", false, 8, 0, 8, NullField(1)},
      {"connect without options", false, 16, 0, 8, ""},
      {"connect without receiver", false, 24, 0xFFFFFFFF, 4,
       kInvalid + " (invalid field 3)"},
      {"connect without observer", false, 28, 0xFFFFFFFF, 4, ""},
      {"address list without aliases", false, 1016, 0, 8,
       NullField(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the calls of the previous row, so the size check below counts this row alone.
    socket_ = FakeBoundSocket();
    // A refused request closes its pipe, so every row needs a new one.
    RawPipePeer peer;
    TCPBoundSocketReceiver receiver(&socket_, peer.Open(),
                                    executor_.GetTaskRunner());
    // Must exist before the message is written, because that is when a validation error is logged.
    lumo::test::ErrorLogCapture log;
    lumo::Message message(
        c.listen ? TCPBoundSocket::kListenName : TCPBoundSocket::kConnectName,
        lumo::kMessageExpectsResponse, 0);
    message.set_request_id(1);
    if (c.listen) {
      SerializeTCPBoundSocketListenParams(
          &message, 5, lumo::PendingReceiverHandle(NewPipeEnd()));
    } else {
      SerializeTCPBoundSocketConnectParams(
          &message, kAddresses, kOptions,
          lumo::PendingReceiverHandle(NewPipeEnd()),
          lumo::PendingRemoteHandle(NewPipeEnd(), 0));
    }
    size_t offset = c.offset;
    // For 1016 this follows the pointer at 8 to the address list and adds 16, which is where the
    // alias pointer lies. The params offsets in the table end at 28, so they can't be mistaken for
    // list offsets.
    if (offset >= 1000) offset = ParamsTarget(message, 8) + (offset - 1000);
    // Copies the low-order bytes of value, as the platform is little-endian: width 4 takes the
    // lower half and width 0 leaves the message as serialized.
    std::memcpy(message.mutable_payload() + offset, &c.value, c.width);
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.log_line.empty()) {
      EXPECT_EQ(socket_.calls.size(), 1u);
      EXPECT_TRUE(log.lines().empty());
      EXPECT_TRUE(peer.Read().has_value());  // the reply
    } else {
      EXPECT_TRUE(socket_.calls.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      // Comparing the whole line also pins which field was refused, not just that something was.
      EXPECT_EQ(log.lines()[0], c.log_line);
    }
  }
}

}  // namespace
}  // namespace network::lumom
