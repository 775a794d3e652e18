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

// A raw TCP peer that answers the opening handshake as its mode says:
// "split" accepts with header names and values in mixed case, sends the
// response in three pieces and puts a text frame right after the empty
// line; "wrong-accept" answers 101 with a wrong accept value; "status-200"
// answers 200 with otherwise valid headers.
constexpr char kRawHandshakePeerScript[] = R"JS(
const net = require('net');
const crypto = require('crypto');
const mode = process.argv[1];
const server = net.createServer((socket) => {
  socket.setNoDelay(true);
  let request = '';
  socket.on('data', (data) => {
    request += data.toString('latin1');
    if (!request.includes('\r\n\r\n')) return;
    const key = /Sec-WebSocket-Key: (.*)\r\n/.exec(request)[1];
    let accept = crypto.createHash('sha1')
        .update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    if (mode === 'wrong-accept') accept = 'x' + accept.slice(1);
    const status = mode === 'status-200' ? '200 OK' : '101 Switching Protocols';
    const head = 'HTTP/1.1 ' + status + '\r\nupgrade: websocket\r\n' +
        'connection: keep-alive, Upgrade\r\nsec-websocket-accept: ' +
        accept + '\r\n\r\n';
    const frame = Buffer.concat([Buffer.from([0x81, 5]), Buffer.from('hello')]);
    const pieces = [Buffer.from(head.slice(0, 20), 'latin1'),
                    Buffer.from(head.slice(20, head.length - 1), 'latin1'),
                    Buffer.concat([Buffer.from(head.slice(head.length - 1), 'latin1'),
                                   frame])];
    let i = 0;
    const next = () => {
      socket.write(pieces[i++]);
      if (i < pieces.length) setTimeout(next, 20);
    };
    next();
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)JS";

TEST_F(WebSocketTest, HandshakeResponsesAreCheckedWhateverTheirCaseAndPieces) {
  struct Case {
    const char* mode;
    int code;
  } cases[] = {
      {"split", net::OK},
      {"wrong-accept", net::ERR_FAILED},
      {"status-200", net::ERR_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    base::PeerProcessForTesting peer;
    ASSERT_TRUE(peer.Start({"node", "-e", kRawHandshakePeerScript, c.mode}));
    std::optional<std::string> port = peer.ReadLine(kWait);
    ASSERT_TRUE(port);
    // An IP literal: no name lookup.
    url_ = url::CanonicalURL("ws://127.0.0.1:" + *port + "/dizirire/browser/");
    EXPECT_EQ(c.code, Connect(WebSocket::kMaxMessageBytes));
    if (c.code == net::OK) {
      // The frame that came with the end of the headers is a message.
      EXPECT_EQ("hello", collector_.Next());
    } else {
      EXPECT_FALSE(Send("x"));
    }
    EXPECT_EQ(0, collector_.closes());
    // Gone before its peer is, so that the peer's exit reports nothing.
    OnIo([this] { socket_.reset(); });
  }
}

}  // namespace
}  // namespace webdriver
