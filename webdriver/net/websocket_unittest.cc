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
    if (mode === 'endless-head') {
      // A 101 whose head never ends: 1 MiB of one header line, then quiet.
      socket.write('HTTP/1.1 101 Switching Protocols\r\nx-filler: ' +
                   'a'.repeat(1 << 20));
      return;
    }
    const key = /Sec-WebSocket-Key: (.*)\r\n/.exec(request)[1];
    let accept = crypto.createHash('sha1')
        .update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
    // '-' is outside base64, so no case-blind comparison can match it.
    if (mode === 'wrong-accept') accept = '-' + accept.slice(1);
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
      {"endless-head", net::ERR_RESPONSE_HEADERS_TOO_BIG},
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


// An owner that lets go of its client from inside one of the client's own
// calls, the way the channel's core may when a callback holds its last
// reference. Everything but the final wait runs on the IO thread.
class DroppingOwner : public WebSocketReceiver {
 public:
  enum class DropIn { kConnectCallback, kMessage, kClose };

  explicit DroppingOwner(DropIn drop_in) : drop_in_(drop_in) {}

  void Connect(const url::CanonicalURL& url) {
    socket_ = std::make_unique<WebSocket>(url, this, 4096);
    socket_->Connect(base::BindSingleUse([this](int code) {
      connect_code_ = code;
      if (drop_in_ == DropIn::kConnectCallback) Drop();
      connected_.Signal();
    }));
  }
  bool Send(const std::string& text) { return socket_ && socket_->Send(text); }

  void OnMessageReceived(const std::string&) override {
    ++messages_;
    if (drop_in_ == DropIn::kMessage) Drop();
  }
  void OnClose() override {
    ++closes_;
    if (drop_in_ == DropIn::kClose) Drop();
  }

  int connect_code() const { return connect_code_; }
  int messages() const { return messages_; }
  int closes() const { return closes_; }
  bool dropped() const { return !socket_; }
  base::WaitableEvent& connected() { return connected_; }
  base::WaitableEvent& gone() { return gone_; }

 private:
  void Drop() {
    socket_.reset();
    gone_.Signal();
  }

  const DropIn drop_in_;
  std::unique_ptr<WebSocket> socket_;
  int connect_code_ = 1;
  int messages_ = 0;
  int closes_ = 0;
  base::WaitableEvent connected_;
  base::WaitableEvent gone_;
};

TEST_F(WebSocketTest, OwnerMayDestroyTheClientFromItsCallbacks) {
  using DropIn = DroppingOwner::DropIn;
  struct Case {
    const char* name;
    // A raw handshake peer's mode, or null for the echoing peer.
    const char* raw_mode;
    DropIn drop_in;
    // Sent once connected, to the echoing peer.
    const char* send;
    int connect_code;
    int messages;
    int closes;
  } cases[] = {
      // The frame that came with the end of the headers is never handed
      // to a client already gone.
      {"after the handshake", "split", DropIn::kConnectCallback, nullptr,
       net::OK, 0, 0},
      {"after a refused handshake", "wrong-accept", DropIn::kConnectCallback,
       nullptr, net::ERR_FAILED, 0, 0},
      // Four replies go out at once; the ones after the first reach no one.
      {"on a message", nullptr, DropIn::kMessage, "replies", net::OK, 1, 0},
      {"on the close", nullptr, DropIn::kClose, "close", net::OK, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::PeerProcessForTesting raw_peer;
    url::CanonicalURL url = url_;
    if (c.raw_mode) {
      ASSERT_TRUE(raw_peer.Start({"node", "-e", kRawHandshakePeerScript, c.raw_mode}));
      std::optional<std::string> port = raw_peer.ReadLine(kWait);
      ASSERT_TRUE(port);
      url = url::CanonicalURL("ws://127.0.0.1:" + *port + "/dizirire/browser/");
    }
    DroppingOwner owner(c.drop_in);
    OnIo([&] { owner.Connect(url); });
    ASSERT_TRUE(owner.connected().TimedWait(kWait));
    if (c.send) {
      bool sent = false;
      OnIo([&] { sent = owner.Send(c.send); });
      EXPECT_TRUE(sent);
    }
    ASSERT_TRUE(owner.gone().TimedWait(kWait));
    // Whatever the IO thread had queued for the client has run by now.
    OnIo([&] {
      EXPECT_TRUE(owner.dropped());
      EXPECT_EQ(c.connect_code, owner.connect_code());
      EXPECT_EQ(c.messages, owner.messages());
      EXPECT_EQ(c.closes, owner.closes());
    });
  }
}

}  // namespace
}  // namespace webdriver
