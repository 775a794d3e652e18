// The session against node's http2 module serving cleartext HTTP/2 on
// 127.0.0.1: the peer accepts our preface and settings, our answer to its
// PING, and we take its settings and its GOAWAY.

#include <poll.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/endpoint_list.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/spdy/spdy_session.h"

namespace net {
namespace {

// Reads the port line with a bound on the wait.
int ReadPort(int fd) {
  std::string line;
  char c;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, 30000) == 1 && read(fd, &c, 1) == 1 && c != '\n') {
    line.push_back(c);
  }
  return std::atoi(line.c_str());
}

// Keeps what the test checks of the session, then destroys it, which
// closes the connection.
class QuittingOwner : public SpdySessionOwner {
 public:
  explicit QuittingOwner(base::RunLoop* loop) : loop_(loop) {}
  void MakeSessionUnavailable(base::WeakHandle<SpdySession>) override {}
  void RemoveUnavailableSession(base::WeakHandle<SpdySession>) override {
    removed = true;
    error_on_close = session->error_on_close();
    drain_description = session->drain_description().value_or("");
    goaway_record = session->goaway_record();
    support_websocket = session->support_websocket();
    max_concurrent_streams = session->max_concurrent_streams();
    session.reset();
    loop_->Quit();
  }
  std::unique_ptr<SpdySession> session;
  bool removed = false;
  NetError error_on_close = ERR_UNEXPECTED;
  std::string drain_description;
  std::optional<std::pair<uint32_t, std::string>> goaway_record;
  bool support_websocket = false;
  size_t max_concurrent_streams = 0;

 private:
  base::RunLoop* loop_;
};

TEST(SpdySessionNodeTest, SettingsPingAndGoAwayWithNode) {
  base::ThreadTaskExecutor executor{base::MessagePumpType::IO};
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  base::LaunchOptions options;
  options.descriptor_remaps = {{pipe_fds[1], 1}};
  options.die_with_parent = true;
  base::Process node = base::LaunchProcess(
      {ZV_NODE_PROGRAM, std::string(ZV_SPDY_TESTDATA) + "/h2_session_peer.js"},
      options);
  close(pipe_fds[1]);
  ASSERT_TRUE(node.IsValid());
  int port = ReadPort(pipe_fds[0]);
  close(pipe_fds[0]);
  ASSERT_GT(port, 0) << "the peer did not start";

  NetLog net_log;
  auto socket = std::make_unique<TcpClientSocket>(
      EndpointList(test::Loopback(static_cast<uint16_t>(port))), &net_log,
      NetLogSource());
  test::TestCompletionCallback connected;
  ASSERT_EQ(OK, connected.GetResult(socket->Connect(connected.callback())));

  SpdySessionParams params;
  params.host_port = "127.0.0.1:" + std::to_string(port);
  params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                             {SETTINGS_ENABLE_PUSH, 0},
                             {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                             {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
  params.net_log = &net_log;
  base::RunLoop loop;
  QuittingOwner owner(&loop);
  owner.session = std::make_unique<SpdySession>(params);
  owner.session->InitWithSocket(std::move(socket), &owner);
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
  loop.Run();

  ASSERT_TRUE(owner.removed) << "the session did not finish";
  EXPECT_EQ(OK, owner.error_on_close);
  EXPECT_EQ("Finished going away", owner.drain_description);
  ASSERT_TRUE(owner.goaway_record);
  EXPECT_EQ(0u, owner.goaway_record->first);
  EXPECT_EQ("bye from peer", owner.goaway_record->second);
  EXPECT_TRUE(owner.support_websocket);
  EXPECT_EQ(7u, owner.max_concurrent_streams);
  // The GOAWAY came only after the peer had our PING acknowledgement; a
  // peer that had seen a protocol error would have exited.
  int exit_code = -1;
  EXPECT_FALSE(node.WaitForExitWithTimeout(base::TimeDelta(), &exit_code))
      << "the peer exited with " << exit_code;
  EXPECT_TRUE(node.Terminate(0, /*wait=*/true));
}

}  // namespace
}  // namespace net
