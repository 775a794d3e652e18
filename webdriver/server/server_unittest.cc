#include "webdriver/server/server.h"

#include <memory>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/server/server_response.h"
#include "net/socket/tcp_server_socket.h"

namespace webdriver {
namespace {

// The command thread and the "IO thread" are one thread here: what is
// posted to the IO side runs when this thread's loop runs, so the log shows
// which replies travelled in which task relative to markers posted between
// them.
class ReplyBatchTest : public testing::Test {
 protected:
  ReplyDelivery Sender(std::string name) {
    return base::BindReusable(
        [](std::vector<std::string>* log, const std::string& name,
           net::ServerResponse response, UndeliveredReply) {
          log->push_back(name + " " + std::to_string(response.status_code()));
        },
        &log_, std::move(name));
  }

  void Reply(const std::string& name, int status) {
    SendResponseOnCmdThread(io_, Sender(name), net::ServerResponse(status));
  }

  void Mark(const std::string& name) {
    io_->PostTask(FROM_HERE, base::BindSingleUse(
                                 [](std::vector<std::string>* log,
                                    const std::string& name) {
                                   log->push_back(name);
                                 },
                                 &log_, name));
  }

  // Runs `body` as a task of a run loop, as the command thread runs a batch.
  void RunAsTask(base::SingleUseClosure body) {
    base::RunLoop loop;
    io_->PostTask(FROM_HERE, std::move(body));
    io_->PostTask(FROM_HERE, loop.QuitClosure());
    loop.Run();
    base::RunLoop().RunUntilIdle();
  }

  base::ThreadTaskExecutor executor_;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> io_ =
      base::GetCurrentSingleThreadTaskRunner();
  std::vector<std::string> log_;
};

// Replies of a batch wait for its end; a nested loop inside the batch (a
// command that waits for every session) first sends what was collected, and
// replies given by the loop's tasks go at once; after the loop the batch
// collects again. Outside a batch every reply goes by itself.
// The replies go by a route bound once, whose queue holds the two batches.
TEST_F(ReplyBatchTest, RepliesOfABatchTravelTogetherAfterIt) {
  ReplyRoute route;
  RunAsTask(base::BindSingleUse([this, &route] {
    {
      ReplyBatch batch(io_, &route);
      Reply("first", 200);
      Mark("marker");
      Reply("second", 404);
      Mark("nested task");
      io_->PostTask(FROM_HERE, base::BindSingleUse(
                                   [this] { Reply("in nested loop", 500); }));
      base::RunLoop(base::RunLoop::Type::RUNS_NESTED_TASKS).RunUntilIdle();
      Reply("third", 200);
      Mark("after nested loop");
    }
    Reply("outside", 200);
    Mark("end");
  }));
  EXPECT_EQ((std::vector<std::string>{"marker", "nested task", "first 200",
                                      "second 404", "in nested loop 500",
                                      "after nested loop", "third 200",
                                      "outside 200", "end"}),
            log_);
}

// A batch for another IO thread's replies does not take these.
TEST_F(ReplyBatchTest, OnlyRepliesToItsOwnRunnerAreCollected) {
  RunAsTask(base::BindSingleUse([this] {
    base::TaskRunnerRef<base::SingleThreadTaskRunner> other;
    ReplyRoute route;
    ReplyBatch batch(other, &route);
    EXPECT_EQ(nullptr, ReplyBatch::Current(io_));
    Reply("direct", 200);
    Mark("marker");
  }));
  EXPECT_EQ((std::vector<std::string>{"direct 200", "marker"}), log_);
}

// A listener's sender run off its IO thread joins the batch there and
// reaches the IO thread with it, after what was posted during the batch;
// outside a batch it goes by itself; run on the IO thread it delivers at
// once. Every delivery runs on the IO thread.
TEST(ResponseSenderTest, GoesToItsIoThreadWithTheBatchOrAtOnceThere) {
  base::ThreadTaskExecutor executor;
  // Outlives the IO thread's tasks.
  ReplyRoute route;
  base::Thread io_thread("io");
  ASSERT_TRUE(io_thread.Start());
  base::TaskRunnerRef<base::SingleThreadTaskRunner> io =
      io_thread.GetTaskRunner();
  // Written on the IO thread only; read once it has stopped.
  std::vector<std::string> log;
  auto sender = [&](std::string name) {
    return ResponseSender(
        base::BindReusable(
            [](std::vector<std::string>* log,
               const base::TaskRunnerRef<base::SingleThreadTaskRunner>& io,
               const std::string& name,
               net::ServerResponse response) {
              log->push_back(name + " " +
                             std::to_string(response.status_code()) +
                             (io->RunsTasksInCurrentSequence() ? "" : " off"));
            },
            &log, io, std::move(name)),
        io);
  };
  auto mark = [&](std::string name) {
    io->PostTask(FROM_HERE, base::BindSingleUse(
                                [](std::vector<std::string>* log,
                                   const std::string& name) {
                                  log->push_back(name);
                                },
                                &log, std::move(name)));
  };
  {
    ReplyBatch batch(io, &route);
    sender("first").Run(std::make_unique<net::ServerResponse>(200));
    mark("marker");
    sender("second").Run(std::make_unique<net::ServerResponse>(404));
  }
  sender("alone").Run(std::make_unique<net::ServerResponse>(500));
  mark("after alone");
  const ResponseSender on_io = sender("on io");
  io->PostTask(FROM_HERE, base::BindSingleUse(
                              [](const ResponseSender& on_io,
                                 std::vector<std::string>* log) {
                                on_io.Run(
                                    std::make_unique<net::ServerResponse>(201));
                                log->push_back("after on io");
                              },
                              on_io, &log));
  io_thread.Stop();
  EXPECT_EQ((std::vector<std::string>{"marker", "first 200", "second 404",
                                      "alone 500", "after alone", "on io 201",
                                      "after on io"}),
            log);
}

// Counts the warnings about the IPv6-only setting; lets every line through.
int g_bind_v6_only_warnings = 0;
bool CountBindV6OnlyWarnings(base::LogSeverity severity, const char*, int,
                             size_t, const std::string& line) {
  if (severity == base::LOGGING_WARNING &&
      line.find("Unexpected ") != std::string::npos &&
      line.find(" contents.") != std::string::npos)
    ++g_bind_v6_only_warnings;
  return false;
}

// Whether an IPv6 any-address socket here serves IPv4 too, as the kernel's
// default says "0".
bool IPv6SocketsServeIPv4Here() {
  std::string contents;
  if (!base::ReadFileToString(base::FilePath(kBindV6OnlyPath), &contents) ||
      contents != "0\n")
    return false;
  net::TcpServerSocket probe(nullptr, net::NetLogSource());
  return probe.Listen("::", 0, 1) == net::OK;
}

// With remote access allowed and an IPv6-only setting that tells nothing,
// an IPv6 socket that serves IPv4 as well makes the IPv4 bind of its own
// port fail as busy. Another port would fail the same way, so the server
// keeps the one pair it has instead of binding it anew again and again.
TEST(BindListenersTest, UnreadableIPv6OnlySettingBindsOnce) {
  if (!IPv6SocketsServeIPv4Here())
    GTEST_SKIP() << "needs IPv6 sockets that serve IPv4 too";
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const base::FilePath setting = dir.GetPath().Append("bindv6only");
  ASSERT_TRUE(base::WriteFile(setting, "2\n"));

  base::ScopedCommandLineForTesting command_line;
  base::CommandLineAppendSwitch(command_line.line(), "silent");
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  g_bind_v6_only_warnings = 0;
  base::SetLogHook(&CountBindV6OnlyWarnings);
  BindListenersOnIOThread(0, /*allow_remote=*/true, {}, {},
                          HttpRequestCallback(),
                          base::WeakHandle<HttpHandler>(),
                          executor.GetTaskRunner(), setting);
  base::SetLogHook(nullptr);
  CloseListenersOnIOThread();
  EXPECT_EQ(1, g_bind_v6_only_warnings);
}

}  // namespace
}  // namespace webdriver
