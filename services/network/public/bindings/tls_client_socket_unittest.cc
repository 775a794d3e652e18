/*
 * Drives a TLSClientSocketReceiver through message pipes to show that control messages pass while
 * ids belonging to no method of the interface close the pipe. One test joins the receiver to a
 * remote and flushes it; the other has a RawPipePeer write raw messages and then looks for closure
 * and a log line. Both bind the receiver to the fixture's socket_ by pointer and run on its
 * executor.
 */
#include "services/network/public/bindings/tls_client_socket.lumom.h"

#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "lumo/bindings/test/validation_test_util.h"
#include "services/network/public/bindings/tcp_connected_socket.lumom.h"
#include "services/network/public/bindings/test/raw_pipe_peer.h"

namespace network::lumom {
namespace {

using test::RawPipePeer;

class TLSClientSocketTest : public testing::Test {
 protected:
  void SetUp() override { lumo::test::UseCoreThunks(); }

  base::ThreadTaskExecutor executor_;
  TLSClientSocket socket_;
};

TEST_F(TLSClientSocketTest, InterfaceControlKeepsThePipeOpen) {
  lumo::ScopedHandle a, b;
  ASSERT_EQ(lumo::CreateMessagePipe(a, b), LUMO_RESULT_OK);
  TLSClientSocketReceiver receiver(&socket_, std::move(b),
                                   executor_.GetTaskRunner());
  TLSClientSocketRemote remote(std::move(a), executor_.GetTaskRunner());
  // Capture begins before the flush, so an error logged while it is being answered is caught.
  lumo::test::ErrorLogCapture log;
  // A flush is a run request answered by the receiving end.
  remote.client()->FlushForTesting();
  EXPECT_FALSE(remote.client()->encountered_error());
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(TLSClientSocketTest, AnyOtherMessageClosesThePipe) {
  // The last id is a real method of another interface and its params are well formed, so the
  // refusal rests on the id alone.
  for (const uint32_t id : {0u, 1u, TCPConnectedSocket::kSetNoDelayName}) {
    SCOPED_TRACE(id);
    RawPipePeer peer;
    TLSClientSocketReceiver receiver(&socket_, peer.Open(),
                                     executor_.GetTaskRunner());
    lumo::test::ErrorLogCapture log;
    // Well-formed params of a connected socket's method.
    lumo::Message message(id, 0, 16);
    SerializeTCPConnectedSocketSetNoDelayParams(&message, true);
    ASSERT_TRUE(peer.Write(std::move(message)));
    EXPECT_TRUE(peer.SeesClosure());
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0],
              "Invalid message: VALIDATION_ERROR_MESSAGE_HEADER_UNKNOWN_METHOD");
  }
}

}  // namespace
}  // namespace network::lumom
