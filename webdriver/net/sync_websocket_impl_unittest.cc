#include "webdriver/net/sync_websocket_impl.h"

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/process/launch.h"
#include "base/run_loop.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/common/task_annotator.h"
#include "base/task/sequence_manager/tasks.h"
#include "base/task/thread_task_executor.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "url/canonical_url.h"
#include "base/test/peer_process_for_testing.h"
#include "webdriver/net/websocket_peer_for_testing.h"

namespace webdriver {
namespace {

using WarningStep = std::function<void(const std::string&)>;

std::vector<std::string>* g_warnings = nullptr;
const WarningStep* g_warning_step = nullptr;

bool CaptureWarning(base::LogSeverity severity, const char*, int,
                    size_t message_start, const std::string& full_line) {
  if (severity == base::LOGGING_WARNING && g_warnings) {
    std::string message = full_line.substr(message_start);
    if (!message.empty() && message.back() == '\n') message.pop_back();
    g_warnings->push_back(message);
    if (g_warning_step) (*g_warning_step)(message);
  }
  return true;
}

// Collects the warning lines written while it lives. `step`, when given,
// runs on the logging thread at each warning, before that thread goes on.
class ScopedWarningCapture {
 public:
  explicit ScopedWarningCapture(std::vector<std::string>* warnings,
                                const WarningStep* step = nullptr) {
    g_warnings = warnings;
    g_warning_step = step;
    base::SetLogHook(&CaptureWarning);
  }
  ~ScopedWarningCapture() {
    base::SetLogHook(nullptr);
    g_warning_step = nullptr;
    g_warnings = nullptr;
  }
};

class SyncWebSocketImplTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    getter_ = RequestContextGetter::Create(io_thread_.GetTaskRunner());
  }

  // Starts the peer and returns its URL, or an empty one.
  std::string StartPeer(const std::string& mode,
                        base::LaunchOptions options = base::LaunchOptions()) {
    if (!peer_.Start({"node", "-e", kWebSocketPeerScript, mode}, std::move(options)))
      return std::string();
    std::optional<std::string> port = peer_.ReadLine(base::TimeDelta::FromSeconds(30));
    if (!port) return std::string();
    return "ws://127.0.0.1:" + *port + "/dizirire/browser/";
  }

  std::unique_ptr<SyncWebSocketImpl> Connected(const std::string& url) {
    auto channel = std::make_unique<SyncWebSocketImpl>(getter_);
    EXPECT_TRUE(channel->Connect(url::CanonicalURL(url))) << url;
    return channel;
  }

  std::string Receive(SyncWebSocket* channel) {
    std::string message;
    EXPECT_EQ(ReceiveStatus::Ok,
              channel->ReceiveNextMessage(
                  &message, Deadline(base::TimeDelta::FromSeconds(30))));
    return message;
  }

  base::ThreadTaskExecutor main_executor_;
  base::Thread io_thread_{"io"};
  base::TaskRunnerRef<RequestContextGetter> getter_;
  base::PeerProcessForTesting peer_;
};

TEST_F(SyncWebSocketImplTest, FramesOfEveryLengthForm) {
  const std::string url = StartPeer("serve");
  ASSERT_FALSE(url.empty());
  std::unique_ptr<SyncWebSocketImpl> channel = Connected(url);
  ASSERT_TRUE(channel->IsOpen());
  // Outgoing: 7-bit, 16-bit and 64-bit length forms, masked.
  for (size_t size : {size_t{0}, size_t{125}, size_t{126}, size_t{65535},
                      size_t{65536}, size_t{300000}}) {
    const std::string text(size, 'q');
    ASSERT_TRUE(channel->Send(text));
    EXPECT_EQ("echo:" + std::to_string(size) + ":" + text, Receive(channel.get()))
        << size;
  }
  // Incoming 126- and 65536-byte frames.
  ASSERT_TRUE(channel->Send("send126"));
  EXPECT_EQ(std::string(126, 'a'), Receive(channel.get()));
  ASSERT_TRUE(channel->Send("send65536"));
  EXPECT_EQ(std::string(65536, 'b'), Receive(channel.get()));
}

TEST_F(SyncWebSocketImplTest, FragmentsJoinAndRepliesAreFiltered) {
  const std::string url = StartPeer("serve");
  ASSERT_FALSE(url.empty());
  std::unique_ptr<SyncWebSocketImpl> channel = Connected(url);
  // A binary frame is skipped; a ping between two fragments leaves the
  // message whole.
  ASSERT_TRUE(channel->Send("fragments"));
  EXPECT_EQ(R"({"method":"fragmented","params":{}})", Receive(channel.get()));

  ASSERT_TRUE(channel->Send("replies"));
  EXPECT_EQ("not json", Receive(channel.get()));
  EXPECT_EQ(R"({"id":7,"result":{}})", Receive(channel.get()));
  EXPECT_FALSE(channel->HasQueuedMessage());
}

TEST_F(SyncWebSocketImplTest, PeerCloseGivesDisconnected) {
  const std::string url = StartPeer("serve");
  ASSERT_FALSE(url.empty());
  std::unique_ptr<SyncWebSocketImpl> channel = Connected(url);
  int wakes = 0;
  channel->SetWakeCallback(base::BindReusable([&wakes] { ++wakes; }));
  ASSERT_TRUE(channel->Send("close"));
  std::string message;
  EXPECT_EQ(ReceiveStatus::Disconnected,
            channel->ReceiveNextMessage(&message,
                                        Deadline(base::TimeDelta::FromSeconds(30))));
  EXPECT_FALSE(channel->IsOpen());
  EXPECT_FALSE(channel->Send("after"));
  // A deadline that has passed answers at once.
  EXPECT_EQ(ReceiveStatus::Disconnected,
            channel->ReceiveNextMessage(&message, Deadline(base::TimeDelta())));
  // The close was announced once, on this thread; the close frame itself
  // announced nothing.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(1, wakes);
}

// The owner's wakes run as the channel's steps: a message's under
// "OnMessageReceived", the close's under "OnClose".
TEST_F(SyncWebSocketImplTest, WakesRunUnderTheStepThatPostedThem) {
  const std::string url = StartPeer("serve");
  ASSERT_FALSE(url.empty());
  std::unique_ptr<SyncWebSocketImpl> channel = Connected(url);
  std::vector<std::string> wakes;
  channel->SetWakeCallback(base::BindReusable(
      [](std::vector<std::string>* wakes) {
        const base::TaskRecord* task =
            base::TaskAnnotator::CurrentTaskForThread();
        wakes->push_back(task && task->location.function_name()
                             ? task->location.function_name()
                             : "");
      },
      &wakes));
  ASSERT_TRUE(channel->Send("fragments"));
  EXPECT_EQ(R"({"method":"fragmented","params":{}})", Receive(channel.get()));
  ASSERT_TRUE(channel->Send("close"));
  std::string message;
  EXPECT_EQ(ReceiveStatus::Disconnected,
            channel->ReceiveNextMessage(&message,
                                        Deadline(base::TimeDelta::FromSeconds(30))));
  // A round trip through the IO thread: its close step, wake included, is
  // over by then.
  EXPECT_FALSE(channel->Send("after"));
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ(wakes, (std::vector<std::string>{"OnMessageReceived", "OnClose"}));
}

TEST_F(SyncWebSocketImplTest, RefusedHandshakeAndNothingListening) {
  const std::string url = StartPeer("refuse");
  ASSERT_FALSE(url.empty());
  const base::MonotonicTime start = base::MonotonicNow();
  SyncWebSocketImpl refused(getter_);
  EXPECT_FALSE(refused.Connect(url::CanonicalURL(url)));
  EXPECT_FALSE(refused.IsOpen());
  EXPECT_FALSE(refused.Send("x"));
  peer_.Stop();
  // The port is free now: the connection is refused at once, no retries.
  SyncWebSocketImpl nobody(getter_);
  EXPECT_FALSE(nobody.Connect(url::CanonicalURL(url)));
  EXPECT_LT(base::MonotonicNow() - start, base::TimeDelta::FromSeconds(4));
}

TEST_F(SyncWebSocketImplTest, UnansweredAttemptsAreRetriedThenAbandoned) {
  // The first handshake is never answered: its wait runs out, the next
  // attempt replaces the socket and is served.
  std::string url = StartPeer("silent-first");
  ASSERT_FALSE(url.empty());
  std::vector<std::string> warnings;
  {
    ScopedWarningCapture capture(&warnings);
    SyncWebSocketImpl channel(getter_);
    channel.SetConnectWaitsForTesting({base::TimeDelta::FromMilliseconds(100),
                                       base::TimeDelta::FromSeconds(30),
                                       base::TimeDelta::FromSeconds(30)});
    ASSERT_TRUE(channel.Connect(url::CanonicalURL(url)));
    EXPECT_TRUE(channel.IsOpen());
    ASSERT_TRUE(channel.Send("x"));
    EXPECT_EQ("echo:1:x", Receive(&channel));
  }
  EXPECT_EQ(std::vector<std::string>{"Timed out connecting to Vellum, retrying..."},
            warnings);
  peer_.Stop();

  // No handshake is ever answered: three warnings, the last one gives up,
  // and the channel stays closed.
  url = StartPeer("silent");
  ASSERT_FALSE(url.empty());
  warnings.clear();
  {
    ScopedWarningCapture capture(&warnings);
    SyncWebSocketImpl channel(getter_);
    channel.SetConnectWaitsForTesting({base::TimeDelta::FromMilliseconds(50),
                                       base::TimeDelta::FromMilliseconds(50),
                                       base::TimeDelta::FromMilliseconds(50)});
    EXPECT_FALSE(channel.Connect(url::CanonicalURL(url)));
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_FALSE(channel.Send("x"));
  }
  EXPECT_EQ((std::vector<std::string>{
                "Timed out connecting to Vellum, retrying...",
                "Timed out connecting to Vellum, retrying...",
                "Timed out connecting to Vellum, giving up."}),
            warnings);
}

TEST_F(SyncWebSocketImplTest, AnswerAfterGivingUpLeavesTheChannelClosed) {
  // The peer answers only when told to, on its standard input.
  base::ScopedFile cue_read, cue;
  ASSERT_TRUE(base::CreatePipe(&cue_read, &cue, false));
  base::LaunchOptions options;
  options.descriptor_remaps.emplace_back(cue_read.Get(), STDIN_FILENO);
  const std::string url = StartPeer("cued", std::move(options));
  ASSERT_FALSE(url.empty());
  cue_read.Reset();

  base::WaitableEvent io_held(base::WaitableEvent::ResetMode::MANUAL,
                              base::WaitableEvent::StartState::UNSIGNALED);
  base::WaitableEvent io_release(base::WaitableEvent::ResetMode::MANUAL,
                                 base::WaitableEvent::StartState::UNSIGNALED);
  // Each attempt's wait has run out and the next step of Connect waits for
  // this: the attempt has reached the peer, which holds it. After the last
  // one, the last attempt is answered while the IO thread is held, so the
  // answer waits in its socket. Once released, the IO thread reads its
  // sockets before it runs another task: the answer is taken before the
  // drop, whenever Connect posts it.
  const WarningStep step = [&](const std::string& warning) {
    EXPECT_EQ("upgrade", peer_.ReadLine(base::TimeDelta::FromSeconds(30)));
    if (warning != "Timed out connecting to Vellum, giving up.") return;
    ASSERT_TRUE(io_thread_.GetTaskRunner()->PostTask(
        FROM_HERE, base::BindSingleUse([&io_held, &io_release] {
          io_held.Signal();
          io_release.Wait();
        })));
    io_held.Wait();
    constexpr char kAnswer[] = "answer\n";
    EXPECT_EQ(static_cast<ssize_t>(sizeof(kAnswer) - 1),
              write(cue.Get(), kAnswer, sizeof(kAnswer) - 1));
    EXPECT_EQ("answered", peer_.ReadLine(base::TimeDelta::FromSeconds(30)));
    io_release.Signal();
  };

  std::vector<std::string> warnings;
  {
    ScopedWarningCapture capture(&warnings, &step);
    SyncWebSocketImpl channel(getter_);
    channel.SetConnectWaitsForTesting({base::TimeDelta::FromMilliseconds(10),
                                       base::TimeDelta::FromMilliseconds(10),
                                       base::TimeDelta::FromMilliseconds(10)});
    EXPECT_FALSE(channel.Connect(url::CanonicalURL(url)));
    // The drop has run and took the late connection with it.
    EXPECT_FALSE(channel.IsOpen());
    EXPECT_FALSE(channel.Send("x"));
  }
  io_release.Signal();
  EXPECT_EQ(3u, warnings.size());
}

TEST_F(SyncWebSocketImplTest, TimedOutReceiveOnAnOpenChannel) {
  const std::string url = StartPeer("serve");
  ASSERT_FALSE(url.empty());
  std::unique_ptr<SyncWebSocketImpl> channel = Connected(url);
  std::string message;
  EXPECT_EQ(ReceiveStatus::TimedOut,
            channel->ReceiveNextMessage(
                &message, Deadline(base::TimeDelta::FromMilliseconds(50))));
  EXPECT_TRUE(channel->IsOpen());
}

}  // namespace
}  // namespace webdriver
