/*
 * Tests the request that upgrades a proxy-resolving socket to TLS, with FakeSocket as the
 * implementation. Calls and replies are turned into short strings, so a whole exchange is compared
 * at once. One test goes through a remote and a receiver; the other two write serialized requests
 * by hand, to read the bytes of a failed reply and to see which damaged requests are stopped
 * before they reach the socket.
 */
#include "services/network/public/bindings/proxy_resolving_socket.lumom.h"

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
using test::ParamsU32;
using test::RawPipePeer;
using test::NullField;
using test::Write;

// Records each upgrade; answers with the configured error, and with two
// streams on success.
class FakeSocket : public ProxyResolvingSocket {
 public:
  void UpgradeToTLS(const HostPortRecord& host_port,
                    const TrafficAnnotation& annotation,
                    lumo::PendingReceiverHandle receiver,
                    lumo::PendingRemoteHandle observer,
                    UpgradeToTLSCallback callback) override {
    // A call with both handles valid reads "server.test:443 77 receiver observer"; the word for an
    // invalid handle is left out.
    calls.push_back(host_port.host + ":" + std::to_string(host_port.port) +
                    " " + std::to_string(annotation.hash_code) +
                    (receiver.is_valid() ? " receiver" : "") +
                    (observer.is_valid() ? " observer" : ""));
    // An error makes both streams invalid, and success gives each a new pipe end, so a reply never
    // has just one of them.
    std::move(callback).Run(error, error ? lumo::ScopedHandle() : NewPipeEnd(),
                            error ? lumo::ScopedHandle() : NewPipeEnd());
  }

  int32_t error = 0;
  std::vector<std::string> calls;
};

class ProxyResolvingSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  FakeSocket socket_;
};

const HostPortRecord kServer{"server.test", 443};

TEST_F(ProxyResolvingSocketTest, UpgradesArriveAndRepliesReturn) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  ProxyResolvingSocketReceiver receiver(&socket_, std::move(b),
                                        executor_.GetTaskRunner());
  ProxyResolvingSocketRemote remote(std::move(a), executor_.GetTaskRunner());
  std::vector<std::string> replies;
  // The bools print as digits, so "0 11" is success with two valid streams and "-107 00" a failure
  // with none.
  auto on_reply = [&](int32_t error, lumo::ScopedHandle receive,
                      lumo::ScopedHandle send) {
    replies.push_back(std::to_string(error) + " " +
                      std::to_string(receive.is_valid()) +
                      std::to_string(send.is_valid()));
  };
  remote->UpgradeToTLS(kServer, TrafficAnnotation{77},
                       lumo::PendingReceiverHandle(NewPipeEnd()),
                       lumo::PendingRemoteHandle(NewPipeEnd(), 0),
                       base::BindSingleUse(on_reply));
  // Lets the first upgrade finish while the error is still 0; the new value would otherwise apply
  // to both.
  base::RunLoop().RunUntilIdle();
  socket_.error = -107;
  // The observer is optional and is left out here. The default annotation shows up as hash 0 in
  // the recorded call.
  remote->UpgradeToTLS(
      kServer, TrafficAnnotation{}, lumo::PendingReceiverHandle(NewPipeEnd()),
      lumo::PendingRemoteHandle(), base::BindSingleUse(on_reply));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(socket_.calls,
            (std::vector<std::string>{"server.test:443 77 receiver observer",
                                      "server.test:443 0 receiver"}));
  EXPECT_EQ(replies, (std::vector<std::string>{"0 11", "-107 00"}));
}

TEST_F(ProxyResolvingSocketTest, AFailedUpgradeRepliesWithInvalidHandles) {
  socket_.error = -2;
  RawPipePeer peer;
  ProxyResolvingSocketReceiver receiver(&socket_, peer.Open(),
                                        executor_.GetTaskRunner());
  lumo::Message request(ProxyResolvingSocket::kUpgradeToTLSName,
                        lumo::kMessageExpectsResponse, 0);
  // The reply has to repeat this id, by which a caller matches it to the request.
  request.set_request_id(9);
  SerializeProxyResolvingSocketUpgradeToTLSParams(
      &request, kServer, TrafficAnnotation{1},
      lumo::PendingReceiverHandle(NewPipeEnd()), lumo::PendingRemoteHandle());
  ASSERT_TRUE(peer.Write(std::move(request)));
  std::optional<lumo::Message> reply = peer.Read();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->request_id(), 9u);
  // Reply of 24 bytes: the header, the error at 8, the two handles at 12 and 16, and four bytes of
  // padding. Both handles are 0xFFFFFFFF, the invalid value.
  EXPECT_EQ(ParamsU32(*reply, 0), 24u);
  EXPECT_EQ(ParamsU32(*reply, 8), static_cast<uint32_t>(-2));
  EXPECT_EQ(ParamsU32(*reply, 12), 0xFFFFFFFFu);
  EXPECT_EQ(ParamsU32(*reply, 16), 0xFFFFFFFFu);
}

TEST_F(ProxyResolvingSocketTest, RequestsFailingChecksAreNotDispatched) {
  // The params hold the host and port at 8, the annotation at 16, the receiver at 24 and the
  // observer at 28, and only the observer may be missing. The last case patches nothing and clears
  // the flag instead, so its refusal comes from the message header and not from the params.
  const struct {
    const char* name;
    uint32_t flags;
    size_t offset;
    uint64_t value;
    int width;             // 0 patches nothing
    std::string log_line;  // empty when dispatched
  } cases[] = {
      {"as sent", 1, 0, 0, 0, ""},
      {"no host and port", 1, 8, 0, 8, NullField(1)},
      {"no annotation", 1, 16, 0, 8, NullField(2)},
      {"invalid TLS receiver", 1, 24, 0xFFFFFFFF, 4,
       "Invalid message: VALIDATION_ERROR_UNEXPECTED_INVALID_HANDLE (invalid "
       "field 3)"},
      {"no observer", 1, 28, 0xFFFFFFFF, 4, ""},
      {"without expects-response flag", 0, 0, 0, 0,
       "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_INVALID_FLAGS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh socket per case, so that calls recorded earlier are not counted again.
    socket_ = FakeSocket();
    RawPipePeer peer;
    ProxyResolvingSocketReceiver receiver(&socket_, peer.Open(),
                                          executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    lumo::Message message(ProxyResolvingSocket::kUpgradeToTLSName, c.flags, 0);
    // The id follows the flag: 1 for a request that expects a response, 0 for the one that does
    // not.
    message.set_request_id(c.flags);
    SerializeProxyResolvingSocketUpgradeToTLSParams(
        &message, kServer, TrafficAnnotation{1},
        lumo::PendingReceiverHandle(NewPipeEnd()),
        lumo::PendingRemoteHandle(NewPipeEnd(), 0));
    // Overwrites `width` bytes at the field's offset. Eight zero bytes make a pointer null, and
    // four bytes of 0xFF make a handle invalid.
    std::memcpy(message.mutable_payload() + c.offset, &c.value, c.width);
    ASSERT_TRUE(peer.Write(std::move(message)));
    if (c.log_line.empty()) {
      EXPECT_EQ(socket_.calls.size(), 1u);
      EXPECT_TRUE(log.lines().empty());
    } else {
      // A refused request must leave three traces: no call on the socket, a closed pipe and the
      // expected first log line.
      EXPECT_TRUE(socket_.calls.empty());
      EXPECT_TRUE(peer.SeesClosure());
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines()[0], c.log_line);
    }
  }
}

}  // namespace
}  // namespace network::lumom
