#include "webdriver/net/pipe_connection_posix.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "base/functional/bind.h"
#include "base/process/launch.h"
#include "base/run_loop.h"
#include "base/task/common/task_annotator.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/single_thread_task_runner.h"
#include "base/threading/platform_thread.h"
#include "base/threading/thread.h"
#include "base/time/time.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "url/canonical_url.h"
#include "webdriver/net/browser_pipes.h"
#include "webdriver/net/pipe_descriptor_posix.h"
#include "base/test/peer_process_for_testing.h"

namespace webdriver {
namespace {

// A stand-in browser on descriptors 3 (commands in) and 4 (messages out),
// NUL-framed. It echoes, or answers a few commands with byte sequences that
// exercise the splitting.
constexpr char kPipePeer[] = R"PY(
import os, sys, time
print("ready", flush=True)
buf = b''
while True:
    data = os.read(3, 65536)
    if not data:
        break
    buf += data
    while b'\0' in buf:
        msg, buf = buf.split(b'\0', 1)
        if msg == b'burst':
            os.write(4, b'{"method":"A"}\0{"method":"B"}\0')
        elif msg == b'split':
            os.write(4, b'A\0\0B\0')
        elif msg == b'big':
            os.write(4, b'x' * 100000 + b'\0')
        elif msg == b'close-input':
            os.close(3)
            os.write(4, b'closed\0')
            time.sleep(60)
        elif msg == b'later':
            time.sleep(0.2)
            os.write(4, b'later\0')
        elif msg == b'partial-exit':
            os.write(4, b'{"method":"cut')
            os._exit(0)
        else:
            os.write(4, b'echo:' + msg + b'\0')
)PY";

bool IsCloseOnExec(int fd) { return fcntl(fd, F_GETFD) & FD_CLOEXEC; }

class PipeConnectionTest : public testing::Test {
 protected:
  // Starts the peer over fresh pipes and returns the connected channel.
  std::unique_ptr<PipeConnectionPosix> StartPeer() {
    BrowserPipes pipes;
    pipes.SetFraming("");
    base::LaunchOptions options;
    EXPECT_TRUE(pipes.CreatePipes(&options, base::CommandLine()).IsOk());
    EXPECT_EQ(2u, options.descriptor_remaps.size());
    EXPECT_EQ(3, options.descriptor_remaps[0].second);
    EXPECT_EQ(4, options.descriptor_remaps[1].second);
    for (const auto& [fd, target] : options.descriptor_remaps)
      EXPECT_TRUE(IsCloseOnExec(fd)) << target;
    EXPECT_TRUE(peer_.Start({"python3", "-c", kPipePeer}, std::move(options)));
    EXPECT_EQ("ready", peer_.ReadLine(base::TimeDelta::FromSeconds(30)));
    EXPECT_TRUE(pipes.MakeConnection().IsOk());
    std::unique_ptr<PipeConnectionPosix> connection = pipes.TakeConnection();
    EXPECT_FALSE(pipes.TakeConnection());
    EXPECT_TRUE(pipes.CloseBrowserEnds().IsOk());
    EXPECT_TRUE(connection->Connect(url::CanonicalURL()));
    return connection;
  }

  std::string Receive(SyncWebSocket* channel) {
    std::string message;
    EXPECT_EQ(ReceiveStatus::Ok,
              channel->ReceiveNextMessage(
                  &message, Deadline(base::TimeDelta::FromSeconds(30))));
    return message;
  }

  base::ThreadTaskExecutor main_executor_;
  base::PeerProcessForTesting peer_;
};

TEST_F(PipeConnectionTest, MessagesAreSplitAtNulBytes) {
  std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
  ASSERT_TRUE(channel->IsOpen());
  ASSERT_TRUE(channel->Send("hello"));
  EXPECT_EQ("echo:hello", Receive(channel.get()));
  ASSERT_TRUE(channel->Send("burst"));
  EXPECT_EQ(R"({"method":"A"})", Receive(channel.get()));
  EXPECT_EQ(R"({"method":"B"})", Receive(channel.get()));
  ASSERT_TRUE(channel->Send("split"));
  EXPECT_EQ("A", Receive(channel.get()));
  EXPECT_EQ("", Receive(channel.get()));
  EXPECT_EQ("B", Receive(channel.get()));
  // One message over many reads of the 4096-byte buffer.
  ASSERT_TRUE(channel->Send("big"));
  EXPECT_EQ(std::string(100000, 'x'), Receive(channel.get()));
  // A second Connect changes nothing.
  EXPECT_TRUE(channel->Connect(url::CanonicalURL()));
}

// What arrives while nobody waits in Receive is read by the read thread and
// wakes the owner; a wait after that reads the pipe on the owner's thread,
// and both readers' messages come in the order the browser wrote them. Once
// the owner's thread is idle again, the read thread is back at the pipe.
// The owner's wake for a message runs under "OnMessageReceivedOnIOThread",
// whichever side read the message.
TEST_F(PipeConnectionTest, MessageWakesRunUnderTheirStep) {
  std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
  std::vector<std::string> wakes;
  base::RunLoop woken;
  channel->SetWakeCallback(base::BindReusable(
      [](std::vector<std::string>* wakes, base::RunLoop* woken) {
        const base::TaskRecord* task =
            base::TaskAnnotator::CurrentTaskForThread();
        wakes->push_back(task && task->location.function_name()
                             ? task->location.function_name()
                             : "");
        woken->Quit();
      },
      &wakes, &woken));
  ASSERT_TRUE(channel->Send("hello"));
  EXPECT_EQ("echo:hello", Receive(channel.get()));
  // The read thread may post the wake just after the message was taken:
  // until it runs, or a generous bound passes.
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, woken.QuitClosure(), base::TimeDelta::FromSeconds(30));
  woken.Run();
  EXPECT_EQ(wakes, std::vector<std::string>{"OnMessageReceivedOnIOThread"});
}

TEST_F(PipeConnectionTest, MessagesNobodyWaitsForWakeTheOwner) {
  std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
  base::RunLoop* wait = nullptr;
  int wakes = 0;
  channel->SetWakeCallback(base::BindReusable([&] {
    ++wakes;
    if (wait) wait->Quit();
  }));
  // Until the owner is woken, or a generous bound passes.
  auto wait_for_wake = [&] {
    base::RunLoop loop;
    wait = &loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
    loop.Run();
    wait = nullptr;
  };
  ASSERT_TRUE(channel->Send("burst"));
  wait_for_wake();
  ASSERT_EQ(1, wakes);
  EXPECT_TRUE(channel->HasQueuedMessage());
  ASSERT_TRUE(channel->Send("hello"));
  EXPECT_EQ(R"({"method":"A"})", Receive(channel.get()));
  EXPECT_EQ(R"({"method":"B"})", Receive(channel.get()));
  EXPECT_EQ("echo:hello", Receive(channel.get()));
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(channel->Send("split"));
    EXPECT_EQ("A", Receive(channel.get()));
    EXPECT_EQ("", Receive(channel.get()));
    EXPECT_EQ("B", Receive(channel.get()));
  }
  // Before the owner's thread is idle again, a message that arrives is
  // seen without a Receive, whichever side reads it.
  ASSERT_TRUE(channel->Send("hello"));
  for (int i = 0; i < 30000 && !channel->HasQueuedMessage(); ++i)
    base::SleepFor(base::TimeDelta::FromMilliseconds(1));
  EXPECT_TRUE(channel->HasQueuedMessage());
  EXPECT_EQ("echo:hello", Receive(channel.get()));
  base::RunLoop().RunUntilIdle();
  wakes = 0;
  ASSERT_TRUE(channel->Send("burst"));
  wait_for_wake();
  EXPECT_EQ(1, wakes);
  EXPECT_EQ(R"({"method":"A"})", Receive(channel.get()));
  EXPECT_EQ(R"({"method":"B"})", Receive(channel.get()));
}

// A message that the read thread queues after the owner found the queue
// empty, but before the owner takes its turn at the pipe, is delivered at
// once, not after a wait on the emptied pipe until the deadline.
TEST_F(PipeConnectionTest, MessageQueuedJustBeforeTheOwnersTurnIsNotMissed) {
  std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
  int hooks = 0;
  channel->SetBeforeCallerTurnForTesting(base::BindReusable([&] {
    if (hooks++ > 0) return;
    // Nobody receives yet: the read thread reads and queues the answer.
    for (int i = 0; i < 30000 && !channel->HasQueuedMessage(); ++i)
      base::SleepFor(base::TimeDelta::FromMilliseconds(1));
  }));
  ASSERT_TRUE(channel->Send("later"));
  const base::MonotonicTime start = base::MonotonicNow();
  std::string message;
  ASSERT_EQ(ReceiveStatus::Ok,
            channel->ReceiveNextMessage(
                &message, Deadline(base::TimeDelta::FromSeconds(30))));
  EXPECT_EQ("later", message);
  EXPECT_GE(hooks, 1);
  // Far below the deadline the missed message would have waited for.
  EXPECT_LT(base::MonotonicNow() - start, base::TimeDelta::FromSeconds(15));
}

// What the pipe cannot take at once is finished by the write thread; a
// message sent meanwhile goes out after it, not into the middle of it.
TEST_F(PipeConnectionTest, MessagesBeyondThePipeCapacityKeepTheirOrder) {
  std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
  const std::string large(1 << 20, 'y');
  ASSERT_TRUE(channel->Send(large));
  ASSERT_TRUE(channel->Send("after"));
  ASSERT_TRUE(channel->Send(large + "z"));
  ASSERT_TRUE(channel->Send("last"));
  EXPECT_EQ("echo:" + large, Receive(channel.get()));
  EXPECT_EQ("echo:after", Receive(channel.get()));
  EXPECT_EQ("echo:" + large + "z", Receive(channel.get()));
  EXPECT_EQ("echo:last", Receive(channel.get()));
}

// A message sent in pieces arrives as their concatenation, one message,
// with more pieces than one write takes, empty ones among them, and beyond
// the pipe's capacity, in its turn among whole messages.
TEST_F(PipeConnectionTest, MessagesInPiecesArriveWhole) {
  std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
  for (const size_t piece_size : {7, 3001}) {
    SCOPED_TRACE(piece_size);
    std::vector<std::string> texts;
    for (int i = 0; i < 40; ++i)
      texts.push_back(i % 3 ? std::string(piece_size * i, 'a' + i % 26) : "");
    const std::vector<std::string_view> pieces(texts.begin(), texts.end());
    std::string whole;
    for (const std::string& text : texts) whole += text;
    ASSERT_TRUE(channel->SendPieces(pieces));
    ASSERT_TRUE(channel->Send("after"));
    ASSERT_TRUE(channel->SendPieces(pieces));
    EXPECT_EQ("echo:" + whole, Receive(channel.get()));
    EXPECT_EQ("echo:after", Receive(channel.get()));
    EXPECT_EQ("echo:" + whole, Receive(channel.get()));
  }
  ASSERT_TRUE(channel->SendPieces({}));
  EXPECT_EQ("echo:", Receive(channel.get()));
}

// A browser that closed its command pipe fails the write on the caller's
// thread with an error, without SIGPIPE ending the process.
TEST_F(PipeConnectionTest, WriteIntoAClosedPipeFailsAndShutsDown) {
  std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
  int wakes = 0;
  channel->SetWakeCallback(base::BindReusable([&wakes] { ++wakes; }));
  ASSERT_TRUE(channel->Send("close-input"));
  EXPECT_EQ("closed", Receive(channel.get()));
  EXPECT_FALSE(channel->Send("into the void"));
  EXPECT_FALSE(channel->IsOpen());
  EXPECT_FALSE(channel->Send("again"));
  base::RunLoop().RunUntilIdle();
  EXPECT_GE(wakes, 1);
  std::string message;
  EXPECT_EQ(ReceiveStatus::Disconnected,
            channel->ReceiveNextMessage(&message, Deadline()));
}

// How SIGPIPE stands for a write from the owner's thread.
enum class PipeSignal { kDefault, kBlockedOnTheThread, kIgnoredInTheProcess };

// The same on an owner's thread of its own, with SIGPIPE at its default
// action, kept blocked on the thread, or ignored in the process: the failed
// write leaves no SIGPIPE pending that would end the process once
// unblocked, and the thread's mask as it was. (Ignoring lasts for the rest
// of the test process.)
class PipeSignalTest : public PipeConnectionTest,
                       public testing::WithParamInterface<PipeSignal> {};

TEST_P(PipeSignalTest, WriteIntoAClosedPipeLeavesNoSignalAndTheMaskAsItWas) {
  const PipeSignal mode = GetParam();
  if (mode == PipeSignal::kIgnoredInTheProcess) {
    ASSERT_TRUE(IgnorePipeSignalInProcess());
  }
  base::Thread owner("PipeSignalOwner");
  ASSERT_TRUE(owner.Start());
  ASSERT_TRUE(owner.GetTaskRunner()->PostTask(FROM_HERE, base::BindSingleUse([&] {
    EXPECT_FALSE(PipeSignalBlockedOnThisThread());
    if (mode == PipeSignal::kBlockedOnTheThread) {
      EXPECT_TRUE(BlockPipeSignalOnThisThread());
    }
    EXPECT_EQ(mode == PipeSignal::kBlockedOnTheThread,
              PipeSignalBlockedOnThisThread());
    std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
    ASSERT_TRUE(channel->Send("close-input"));
    EXPECT_EQ("closed", Receive(channel.get()));
    EXPECT_FALSE(channel->Send("into the void"));
    EXPECT_FALSE(channel->IsOpen());
    sigset_t mask;
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, nullptr, &mask));
    EXPECT_EQ(mode == PipeSignal::kBlockedOnTheThread,
              sigismember(&mask, SIGPIPE) == 1);
    sigset_t pending;
    ASSERT_EQ(0, sigpending(&pending));
    EXPECT_EQ(0, sigismember(&pending, SIGPIPE));
  })));
  owner.Stop();
  if (mode == PipeSignal::kIgnoredInTheProcess) {
    struct sigaction action = {};
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &action));
    EXPECT_EQ(SIG_IGN, action.sa_handler);
    EXPECT_TRUE(PipeSignalIgnoredInProcess());
  }
}

INSTANTIATE_TEST_SUITE_P(OwnerThreads, PipeSignalTest,
                         testing::Values(PipeSignal::kDefault,
                                         PipeSignal::kBlockedOnTheThread,
                                         PipeSignal::kIgnoredInTheProcess));

TEST_F(PipeConnectionTest, BrowserExitShutsTheChannelDown) {
  std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
  int wakes = 0;
  channel->SetWakeCallback(base::BindReusable([&wakes] { ++wakes; }));
  ASSERT_TRUE(channel->Send("hello"));
  EXPECT_EQ("echo:hello", Receive(channel.get()));
  // The unterminated message is never delivered.
  ASSERT_TRUE(channel->Send("partial-exit"));
  std::string message;
  EXPECT_EQ(ReceiveStatus::Disconnected,
            channel->ReceiveNextMessage(&message,
                                        Deadline(base::TimeDelta::FromSeconds(30))));
  int exit_code = -1;
  EXPECT_TRUE(peer_.WaitForExit(base::TimeDelta::FromSeconds(30), &exit_code));
  EXPECT_EQ(0, exit_code);
  // The posted shutdown runs on this thread and wakes the owner.
  base::RunLoop().RunUntilIdle();
  EXPECT_GE(wakes, 1);
  EXPECT_FALSE(channel->IsOpen());
  EXPECT_FALSE(channel->HasQueuedMessage());
  EXPECT_FALSE(channel->Send("late"));
  EXPECT_EQ(ReceiveStatus::Disconnected,
            channel->ReceiveNextMessage(&message, Deadline()));
  const int wakes_after_shutdown = wakes;
  channel.reset();
  EXPECT_EQ(wakes_after_shutdown, wakes);
}

// A Send after the browser is gone shuts the channel down; the owner hears
// of it only once Send has returned, since its handler may end the session
// and destroy the channel.
TEST_F(PipeConnectionTest, ShutdownInSendWakesTheOwnerAfterSendReturned) {
  std::unique_ptr<PipeConnectionPosix> channel = StartPeer();
  bool in_send = false;
  int wakes_in_send = 0;
  int wakes_after_send = 0;
  channel->SetWakeCallback(base::BindReusable([&] {
    if (in_send) {
      ++wakes_in_send;
      return;
    }
    ++wakes_after_send;
    channel.reset();
  }));
  ASSERT_TRUE(channel->Send("partial-exit"));
  std::string message;
  ASSERT_EQ(ReceiveStatus::Disconnected,
            channel->ReceiveNextMessage(&message,
                                        Deadline(base::TimeDelta::FromSeconds(30))));
  // The read side has ended; its posted shutdown has not run yet.
  in_send = true;
  EXPECT_FALSE(channel->Send("late"));
  in_send = false;
  EXPECT_EQ(0, wakes_in_send);
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, wakes_after_send);
  EXPECT_FALSE(channel);
}

TEST(BrowserPipesTest, FramingAndOrder) {
  BrowserPipes pipes;
  EXPECT_EQ("unknown error: pipes are not initialized",
            pipes.MakeConnection().message());
  pipes.SetFraming("cbor");
  base::LaunchOptions options;
  EXPECT_EQ("unknown error: only ASCIIZ protocol mode is supported",
            pipes.CreatePipes(&options, base::CommandLine()).message());
  EXPECT_TRUE(options.descriptor_remaps.empty());
  EXPECT_EQ("unknown error: only ASCIIZ protocol mode is supported",
            pipes.MakeConnection().message());
  EXPECT_FALSE(pipes.TakeConnection());
}

}  // namespace
}  // namespace webdriver
