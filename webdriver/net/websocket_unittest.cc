#include "webdriver/net/websocket.h"

#include <deque>
#include <memory>
#include <string>

#include "base/functional/bind.h"
#include "base/synchronization/lock.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/thread.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "base/test/peer_process_for_testing.h"
#include "webdriver/net/websocket_peer_for_testing.h"

namespace webdriver {
namespace {

constexpr base::TimeDelta kWait = base::TimeDelta::FromSeconds(30);

// Collects what the client reports on the IO thread.
class Collector : public WebSocketReceiver {
 public:
  void OnMessageReceived(const std::string& message) override {
    base::AutoLock hold(lock_);
    messages_.push_back(message);
    changed_.Signal();
  }
  void OnClose() override {
    base::AutoLock hold(lock_);
    ++closes_;
    changed_.Signal();
  }

  // The next message, or nothing when the connection closed first or the
  // wait ran out.
  std::optional<std::string> Next() {
    const base::MonotonicTime end = base::MonotonicNow() + kWait;
    while (true) {
      {
        base::AutoLock hold(lock_);
        if (!messages_.empty()) {
          std::string message = std::move(messages_.front());
          messages_.pop_front();
          return message;
        }
        if (closes_ > 0) return std::nullopt;
      }
      if (!changed_.TimedWait(end - base::MonotonicNow())) return std::nullopt;
    }
  }
  int closes() {
    base::AutoLock hold(lock_);
    return closes_;
  }

 private:
  base::Lock lock_;
  std::deque<std::string> messages_;
  int closes_ = 0;
  base::WaitableEvent changed_{base::WaitableEvent::ResetMode::AUTO,
                               base::WaitableEvent::StartState::UNSIGNALED};
};

// Drives one WebSocket on an IO thread, with a small message bound.
class WebSocketTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(io_thread_.Start(base::ThreadOptions(base::MessagePumpType::IO, 0)));
    ASSERT_TRUE(peer_.Start({"node", "-e", kWebSocketPeerScript, "serve"}));
    std::optional<std::string> port = peer_.ReadLine(kWait);
    ASSERT_TRUE(port);
    url_ = url::CanonicalURL("ws://localhost:" + *port + "/dizirire/page/A?x=1");
  }
  void TearDown() override {
    OnIo([this] { socket_.reset(); });
  }

  template <typename F>
  void OnIo(F task) {
    base::WaitableEvent done;
    io_thread_.GetTaskRunner()->PostTask(FROM_HERE, base::BindSingleUse([&] {
      task();
      done.Signal();
    }));
    done.Wait();
  }

  int Connect(size_t max_message_bytes) {
    base::WaitableEvent done;
    int result = 1;
    OnIo([&] {
      socket_ = std::make_unique<WebSocket>(url_, &collector_, 4096,
                                            max_message_bytes);
      socket_->Connect(base::BindSingleUse([&](int code) {
        result = code;
        done.Signal();
      }));
    });
    EXPECT_TRUE(done.TimedWait(kWait));
    return result;
  }

  bool Send(const std::string& text) {
    bool sent = false;
    OnIo([&] { sent = socket_->Send(text); });
    return sent;
  }

  base::Thread io_thread_{"io"};
  base::PeerProcessForTesting peer_;
  url::CanonicalURL url_;
  Collector collector_;
  std::unique_ptr<WebSocket> socket_;
};

TEST_F(WebSocketTest, LocalhostHandshakeAndMessages) {
  // "localhost" resolves (to 127.0.0.1 first); the request carries the path
  // without its query and the host without its port.
  ASSERT_EQ(net::OK, Connect(WebSocket::kMaxMessageBytes));
  ASSERT_TRUE(Send("path"));
  EXPECT_EQ("/dizirire/page/A localhost", collector_.Next());
  ASSERT_TRUE(Send("ping me"));
  EXPECT_EQ("echo:7:ping me", collector_.Next());
  ASSERT_TRUE(Send("three-fragments"));
  EXPECT_EQ(std::string(1800, 'd'), collector_.Next());
}

TEST_F(WebSocketTest, OversizedMessageClosesTheConnection) {
  ASSERT_EQ(net::OK, Connect(1000));
  ASSERT_TRUE(Send("size:1000"));
  EXPECT_EQ(std::string(1000, 'c'), collector_.Next());
  // The bound holds for the joined message, not for each fragment.
  ASSERT_TRUE(Send("three-fragments"));
  EXPECT_EQ(std::nullopt, collector_.Next());
  EXPECT_EQ(1, collector_.closes());
  EXPECT_FALSE(Send("after"));
}

}  // namespace
}  // namespace webdriver
