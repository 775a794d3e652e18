#include "services/network/public/bindings/tcp_server_socket.lumom.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::NewPipeEnd;
using test::ParamsU32;
using test::ParamsU64;
using test::RawPipePeer;

const IPEndPointRecord kPeer{IPAddressRecord{{127, 0, 0, 9}}, 51000};

// Answers each Accept with the configured error; on success with the peer's
// address, a connected-socket remote and two streams.
class FakeServerSocket : public TCPServerSocket {
 public:
  void Accept(lumo::PendingRemoteHandle observer,
              AcceptCallback callback) override {
    observers.push_back(observer.is_valid());
    if (error) {
      std::move(callback).Run(error, std::nullopt, lumo::PendingRemoteHandle(),
                              lumo::ScopedHandle(), lumo::ScopedHandle());
      return;
    }
    std::move(callback).Run(0, kPeer,
                            lumo::PendingRemoteHandle(NewPipeEnd(), 0),
                            NewPipeEnd(), NewPipeEnd());
  }

  int32_t error = 0;
  std::vector<bool> observers;
};

class TCPServerSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  FakeServerSocket socket_;
};

TEST_F(TCPServerSocketTest, AcceptsArriveAndRepliesReturn) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  TCPServerSocketReceiver receiver(&socket_, std::move(b),
                                   executor_.GetTaskRunner());
  TCPServerSocketRemote remote(std::move(a), executor_.GetTaskRunner());
  std::vector<std::string> replies;
  auto on_accept = [&](int32_t error,
                       const std::optional<IPEndPointRecord>& peer,
                       lumo::PendingRemoteHandle socket,
                       lumo::ScopedHandle receive, lumo::ScopedHandle send) {
    replies.push_back(
        std::to_string(error) + " " + std::to_string(peer == kPeer) +
        std::to_string(socket.is_valid()) + std::to_string(receive.is_valid()) +
        std::to_string(send.is_valid()));
  };
  remote->Accept(lumo::PendingRemoteHandle(NewPipeEnd(), 0),
                 base::BindSingleUse(on_accept));
  base::RunLoop().RunUntilIdle();
  socket_.error = -23;
  remote->Accept(lumo::PendingRemoteHandle(), base::BindSingleUse(on_accept));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(socket_.observers, (std::vector<bool>{true, false}));
  EXPECT_EQ(replies, (std::vector<std::string>{"0 1111", "-23 0000"}));
}

TEST_F(TCPServerSocketTest, AFailedAcceptCarriesAnInvalidRemote) {
  socket_.error = -2;
  RawPipePeer peer;
  TCPServerSocketReceiver receiver(&socket_, peer.Open(),
                                   executor_.GetTaskRunner());
  lumo::Message request(TCPServerSocket::kAcceptName,
                        lumo::kMessageExpectsResponse, 0);
  request.set_request_id(6);
  SerializeTCPServerSocketAcceptParams(&request, lumo::PendingRemoteHandle());
  ASSERT_TRUE(peer.Write(std::move(request)));
  std::optional<lumo::Message> reply = peer.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->request_id(), 6u);
  EXPECT_EQ(ParamsU32(*reply, 0), 40u);
  EXPECT_EQ(ParamsU32(*reply, 8), static_cast<uint32_t>(-2));
  EXPECT_EQ(ParamsU32(*reply, 12), 0xFFFFFFFFu);
  EXPECT_EQ(ParamsU64(*reply, 16), 0u);
  EXPECT_EQ(ParamsU32(*reply, 24), 0xFFFFFFFFu);  // {0xFFFFFFFF, 0}
  EXPECT_EQ(ParamsU32(*reply, 28), 0u);
  EXPECT_EQ(ParamsU32(*reply, 32), 0xFFFFFFFFu);
}

TEST_F(TCPServerSocketTest, AcceptsFailingChecksAreNotDispatched) {
  const struct {
    const char* name;
    uint32_t flags;
    uint32_t observer_index;  // patched into offset 8
    std::string log_line;     // empty when dispatched
  } cases[] = {
      {"with observer", 1, 0, ""},
      {"without observer", 1, 0xFFFFFFFF, ""},
      {"observer index out of range", 1, 1,
       "Invalid message: VALIDATION_ERROR_ILLEGAL_HANDLE"},
      {"without expects-response flag", 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    socket_ = FakeServerSocket();
    RawPipePeer peer;
    TCPServerSocketReceiver receiver(&socket_, peer.Open(),
                                     executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::Message message(TCPServerSocket::kAcceptName, c.flags, 0);
    message.set_request_id(c.flags);
    SerializeTCPServerSocketAcceptParams(
        &message, lumo::PendingRemoteHandle(NewPipeEnd(), 0));
    std::memcpy(message.mutable_payload() + 8, &c.observer_index, 4);
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.log_line.empty()) {
      EXPECT_EQ(socket_.observers.size(), 1u);
      EXPECT_TRUE(log.lines().empty());
    } else {
      EXPECT_TRUE(socket_.observers.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    }
  }
}

}  // namespace
}  // namespace network::lumom
