#include "net/server/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "base/test/peer_process_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/scoped_log_capture_for_testing.h"
#include "net/server/receive_budget.h"
#include "net/socket/listen_socket.h"
#include "net/socket/tcp_server_socket.h"

namespace net {
namespace {

using base::RunPeerProcess;

// Shared by the python3 clients: a connection to the server and readers of
// whole responses (by "content-length") and of the rest until end of file.
constexpr char kPythonClient[] = R"(
import socket, sys, time
def connect():
    return socket.create_connection(('127.0.0.1', PORT), timeout=20)
class Client:
    def __init__(self):
        self.s = connect()
        self.buf = b''
    def send(self, data):
        self.s.sendall(data)
    def response(self):
        while b'\r\n\r\n' not in self.buf:
            d = self.s.recv(65536)
            if not d: return None
            self.buf += d
        head, rest = self.buf.split(b'\r\n\r\n', 1)
        length = 0
        for line in head.split(b'\r\n')[1:]:
            k, v = line.split(b':', 1)
            if k.lower() == b'content-length': length = int(v)
        while len(rest) < length:
            d = self.s.recv(65536)
            if not d: raise SystemExit('closed inside a body')
            rest += d
        self.buf = rest[length:]
        return head.decode(), rest[:length].decode()
    def rest_until_closed(self):
        while True:
            d = self.s.recv(65536)
            if not d: return self.buf
            self.buf += d
)";

// Answers every request with "<method> <path> <body>" and echoes WebSocket
// messages back with "echo:" in front; "close:<reason>" ends the WebSocket
// with status 1011 and that reason, and tries to send once more after.
// Upgrades of the path "/refused" are refused with a 403 of its own.
class HttpServerTest : public testing::Test, public HttpServerDelegate {
 protected:
  void SetUp() override {
    auto socket = std::make_unique<TcpServerSocket>(nullptr, NetLogSource());
    ASSERT_EQ(OK, socket->Listen("127.0.0.1", 0, 5));
    server_ = std::make_unique<HttpServer>(std::move(socket), this);
    IPEndPoint address;
    ASSERT_EQ(OK, server_->GetLocalAddress(&address));
    port_ = std::to_string(address.port());
  }

  std::string WithPort(std::string script) {
    for (size_t at; (at = script.find("PORT")) != std::string::npos;)
      script.replace(at, 4, port_);
    return script;
  }

  std::string RunPython(const std::string& script) {
    return RunPeerProcess(
               {"python3", "-c", WithPort(kPythonClient + script)})
        .output;
  }

  std::string RunNode(const std::string& script) {
    return RunPeerProcess({"node", "-e", WithPort(script)}).output;
  }

  // HttpServerDelegate:
  void OnConnect(int connection_id) override {
    connected_ids_.push_back(connection_id);
    if (large_buffers_) {
      server_->SetReceiveBufferSize(connection_id, 64 << 20);
      server_->SetSendBufferSize(connection_id, 64 << 20);
    }
    if (front_end_buffers_) {
      // As the WebDriver front end has them: the bound of a WebSocket
      // message is then its own, not the buffer's. Buffers grow only as
      // bytes arrive.
      server_->SetReceiveBufferSize(connection_id, 256 << 20);
      server_->SetSendBufferSize(connection_id, 256 << 20);
    }
  }
  bool AdmitWebSocketRequest(int connection_id,
                             const ServerRequest& request) override {
    if (request.path != "/refused") return true;
    server_->Send(connection_id, 403, "refused peer", "text/plain");
    return false;
  }
  void OnHttpRequest(int connection_id, ServerRequest request) override {
    if (handled_requests_) ++*handled_requests_;
    if (request.path == "/after-flood") {
      // Answered once a flood has been queued, so that its client reads
      // nothing of it before.
      if (flooded_) {
        server_->Send(connection_id, 200, "flooded", "text/plain");
      } else {
        waiting_for_flood_ = connection_id;
      }
      return;
    }
    if (request.path == "/send") {
      server_->Send(connection_id, 201, "sent body", "text/x");
      return;
    }
    std::string body = request.method + " " + request.path + " " + request.data;
    if (request.path == "/peer") body = request.peer.ToString();
    if (request.path == "/big") body = std::string(4 << 20, 'b');
    ServerResponse response(200);
    response.SetBody(body, "text/plain");
    server_->SendResponse(connection_id, response);
  }
  void OnWebSocketRequest(int connection_id, const ServerRequest&) override {
    server_->AcceptWebSocket(connection_id);
  }
  void OnWebSocketMessage(int connection_id, std::string message) override {
    if (message.starts_with("flood:")) {
      // Numbered messages of about 1 KB each, at once.
      const int count = std::stoi(message.substr(6));
      for (int i = 0; i < count; ++i) {
        server_->SendOverWebSocket(connection_id,
                                   std::to_string(i) + ":" +
                                       std::string(1000, 'm'));
      }
      flooded_ = true;
      if (waiting_for_flood_)
        server_->Send(*waiting_for_flood_, 200, "flooded", "text/plain");
      return;
    }
    if (message.starts_with("close:")) {
      server_->CloseWebSocket(connection_id, 1011, message.substr(6));
      server_->SendOverWebSocket(connection_id, "late");
      return;
    }
    server_->SendOverWebSocket(connection_id, "echo:" + message);
  }
  void OnClose(int connection_id) override {
    closed_ids_.push_back(connection_id);
    if (quit_on_close_ && closed_ids_.size() >= wanted_closes_)
      std::move(quit_on_close_).Run();
  }

  // Runs tasks until `count` connections have been reported closed (or a
  // deadline passes); returns their ids in order.
  std::vector<int> WaitForClosedIds(size_t count) {
    if (closed_ids_.size() < count) {
      base::RunLoop loop;
      wanted_closes_ = count;
      quit_on_close_ = loop.QuitClosure();
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(20));
      loop.Run();
      quit_on_close_.Reset();
    }
    std::vector<int> ids = closed_ids_;
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  // Outlives the server, which may take it in place of the process-wide one.
  ReceiveBudget budget_{250};
  ReceiveBudget large_budget_{4 << 20};
  std::unique_ptr<HttpServer> server_;
  std::string port_;
  bool large_buffers_ = false;
  bool front_end_buffers_ = false;
  bool flooded_ = false;
  std::optional<int> waiting_for_flood_;
  int* handled_requests_ = nullptr;
  std::vector<int> connected_ids_;
  std::vector<int> closed_ids_;
  size_t wanted_closes_ = 0;
  base::SingleUseClosure quit_on_close_;
};

TEST_F(HttpServerTest, PipelinedRequestsAreHandedOverInOrder) {
  EXPECT_EQ(
      "GET /a |POST /b xyz|PUT /c |\n",
      RunPython(R"(
c = Client()
# The body of /a has no content-length, so "PUT /c" is the next request.
c.send(b'GET /a HTTP/1.1\r\n\r\n'
       b'POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz'
       b'PUT /c HTTP/1.1\r\n\r\n')
print('|'.join(c.response()[1] for _ in range(3)) + '|')
)"));
  EXPECT_EQ(std::vector<int>{1}, connected_ids_);
}

// The peer address is asked of the socket once per connection; every
// request of the connection, and of the next one, still carries its own.
TEST_F(HttpServerTest, EveryRequestCarriesItsPeerAddress) {
  EXPECT_EQ(
      "True True True\n",
      RunPython(R"(
c = Client()
d = Client()
c.send(b'GET /peer HTTP/1.1\r\n\r\nGET /peer HTTP/1.1\r\n\r\n')
d.send(b'GET /peer HTTP/1.1\r\n\r\n')
own = lambda s: '%s:%d' % s.s.getsockname()
first, second, other = c.response()[1], c.response()[1], d.response()[1]
print(first == own(c), second == own(c), other == own(d))
)"));
}

TEST_F(HttpServerTest, SendPutsHeadAndBodyOnTheWire) {
  EXPECT_EQ(
      "'HTTP/1.1 201 Created\\r\\nContent-Length:9\\r\\nContent-Type:text/x"
      "\\r\\n\\r\\nsent body'\n",
      RunPython(R"(
c = Client()
c.send(b'GET /send HTTP/1.1\r\n\r\n')
data = b''
while not data.endswith(b'sent body'):
    data += c.s.recv(65536)
print(repr(data.decode()))
)"));
}

TEST_F(HttpServerTest, RequestsSplitAcrossWritesAndConnectionLifecycle) {
  EXPECT_EQ(
      "GET /split abcde\nGET /second \n",
      RunPython(R"(
c = Client()
for chunk in [b'GE', b'T /split HTTP/1.1\r\nCont', b'ent-Length: 5\r\n',
              b'\r\nab', b'cde']:
    c.send(chunk)
    time.sleep(0.05)
print(c.response()[1])
d = Client()
d.send(b'GET /second HTTP/1.1\r\n\r\n')
print(d.response()[1])
)"));
  EXPECT_EQ((std::vector<int>{1, 2}), connected_ids_);
  // Both clients are gone: each connection is reported closed once.
  EXPECT_EQ((std::vector<int>{1, 2}), WaitForClosedIds(2));
}

TEST_F(HttpServerTest, LargeResponsesAreWrittenWhole) {
  large_buffers_ = true;
  EXPECT_EQ(
      "4194304 True\nGET /after \n",
      RunPython(R"(
c = Client()
c.send(b'GET /big HTTP/1.1\r\n\r\nGET /after HTTP/1.1\r\n\r\n')
time.sleep(0.5)  # Let the server fill the socket before reading.
body = c.response()[1]
print(len(body), body == 'b' * len(body))
print(c.response()[1])
)"));
}

TEST_F(HttpServerTest, BadRequestsCloseTheConnection) {
  // Each case on its own connection: what came back before the close.
  EXPECT_EQ(
      "http/1.0: b''\n"
      "length above the bound: 500 request content-length too big or "
      "unknown.\n"
      "negative length: 400 request content-length is not a decimal number\n"
      "letters: 400 request content-length is not a decimal number\n"
      "length twice: 400 request content-length is not a decimal number\n"
      "signed length: 400 request content-length is not a decimal number\n"
      "blank inside the length: 400 request content-length is not a decimal "
      "number\n"
      "empty length: 400 request content-length is not a decimal number\n"
      "space before the colon: 400 malformed request header line\n"
      "empty header name: 400 malformed request header line\n"
      "continuation line: 400 malformed request header line\n"
      "control character in a name: 400 malformed request header line\n"
      "length at the bound: b''\n"
      "larger than the read buffer: b''\n"
      "malformed: 400 malformed request line\n"
      "garbage: 400 malformed request line\n"
      "bare line feed after the request line: 400 malformed request line\n"
      "bare line feed after a header: 400 malformed request header line\n"
      "header line without a colon: 400 malformed request header line\n"
      "colonless line between headers: 400 malformed request header line\n"
      "space inside a name: 400 malformed request header line\n"
      "empty line of a bare line feed: 400 malformed request header line\n"
      "chunked body: 400 request bodies in a transfer coding are not "
      "supported; send a content-length\n"
      "chunked beside a length: 400 request bodies in a transfer coding are "
      "not supported; send a content-length\n",
      RunPython(R"(
cases = [
  ('http/1.0', b'GET / HTTP/1.0\r\n\r\n'),
  ('length above the bound', b'POST / HTTP/1.1\r\nContent-Length: 104857601\r\n\r\n'),
  ('negative length', b'POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n'),
  ('letters', b'POST / HTTP/1.1\r\nContent-Length: ten\r\n\r\n'),
  ('length twice', b'POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab'),
  ('signed length', b'POST / HTTP/1.1\r\nContent-Length: +2\r\n\r\nab'),
  ('blank inside the length', b'POST / HTTP/1.1\r\nContent-Length: 1 1\r\n\r\nab'),
  ('empty length', b'POST / HTTP/1.1\r\nContent-Length:\r\n\r\n'),
  # A proxy that takes this length reads the rest as another request.
  ('space before the colon', b'POST / HTTP/1.1\r\nContent-Length : 2\r\n\r\nab'),
  ('empty header name', b'GET / HTTP/1.1\r\n: a\r\n\r\n'),
  ('continuation line', b'GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n'),
  ('control character in a name',
   b'POST / HTTP/1.1\r\nContent-Length\x0b: 2\r\n\r\nab'),
  # Accepted: the server waits for the body until the client gives up.
  ('length at the bound', b'POST / HTTP/1.1\r\nContent-Length: 104857600\r\n\r\nab'),
  ('larger than the read buffer',
   b'POST / HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n' + b'x' * 2000000),
  ('malformed', b'GET  / HTTP/1.1\r\n\r\n'),
  ('garbage', b'xyz\r\n\r\n'),
  # One rule for every line: a bare line feed ends none of them.
  ('bare line feed after the request line',
   b'GET / HTTP/1.1\nContent-Length: 2\r\n\r\nab'),
  ('bare line feed after a header',
   b'GET / HTTP/1.1\r\nX-A: a\nContent-Length: 2\r\n\r\nab'),
  # Not taken for the end of the headers: the request is not served.
  ('header line without a colon', b'GET / HTTP/1.1\r\nHost\r\n\r\n'),
  ('colonless line between headers',
   b'GET / HTTP/1.1\r\nHost: a\r\nGET /x\r\n\r\n'),
  ('space inside a name', b'GET / HTTP/1.1\r\nX Y: z\r\n\r\n'),
  ('empty line of a bare line feed', b'GET / HTTP/1.1\r\nHost: a\r\n\n'),
  # The chunk would be read as a request of its own.
  ('chunked body', b'POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n'
   b'1b\r\nGET /shutdown HTTP/1.1\r\n\r\n\r\n0\r\n\r\n'),
  ('chunked beside a length',
   b'POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n'
   b'\r\n0\r\n\r\n'),
]
for name, data in cases:
    c = Client()
    try:
        c.send(data)
    except ConnectionError:
        pass
    if name == 'length at the bound':
        c.s.shutdown(socket.SHUT_WR)
    r = None
    try:
        r = c.response()
    except ConnectionError:
        pass
    if r:
        print(name + ':', r[0].split(' ')[1], r[1])
        # Answered, then closed: nothing else comes.
        if c.rest_until_closed(): print(name + ': more after the reply')
    else:
        print(name + ':', c.buf)
)"));
}

// Bodies still being received hold what has arrived of them, not their
// announced length, of one bound shared by every connection (250 bytes
// here); a body that came whole with its head holds nothing.
TEST_F(HttpServerTest, BodiesBeingReceivedShareOneBound) {
  server_->SetReceiveBudgetForTesting(&budget_);
  EXPECT_EQ(
      "whole at once: 200 50\n"
      "head, then body: 200 40\n"
      "third: 413 request bodies being received exceed the server's bound of "
      "250 bytes closed\n"
      "second: 200 150\n"
      "first: 200 200\n",
      RunPython(R"(
def head(path, length):
    return b'POST /%s HTTP/1.1\r\nContent-Length: %d\r\n\r\n' % (path, length)
def sync():
    # Answered only after the server has read what was sent before.
    s = Client()
    s.send(b'GET /sync HTTP/1.1\r\n\r\n')
    s.response()
    s.s.close()
def body_size(r):
    return r[0].split(' ')[1] + ' ' + str(len(r[1].split(' ', 2)[2]))
# 350 bytes announced, 200 of them here: both fit.
first = Client(); first.send(head(b'a', 200) + b'a' * 100); sync()
second = Client(); second.send(head(b'b', 150) + b'b' * 100); sync()
whole = Client(); whole.send(head(b'd', 50) + b'd' * 50)
print('whole at once:', body_size(whole.response()))
# As many clients send a request: the head, then the body.
ordinary = Client(); ordinary.send(head(b'e', 40)); sync()
ordinary.send(b'e' * 40)
print('head, then body:', body_size(ordinary.response()))
# 60 bytes more than the 50 still free.
third = Client(); third.send(head(b'c', 200) + b'c' * 60)
r = third.response()
print('third:', r[0].split(' ')[1], r[1],
      'closed' if not third.rest_until_closed() else 'open')
second.send(b'b' * 50)
print('second:', body_size(second.response()))
first.send(b'a' * 100)
print('first:', body_size(first.response()))
)"));
  // Every client has gone: nothing is held any more.
  WaitForClosedIds(connected_ids_.size());
  EXPECT_EQ(0u, budget_.reserved());
}

// A blocking client socket of the test's own on the server's port; -1 on
// failure.
int ConnectToPort(const std::string& port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address))) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

// Runs the server's thread until `done` holds; false if it does not within
// 20 s. Only the sockets are waited for, never the timeout under test.
bool RunUntil(const std::function<bool()>& done) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
  while (!done()) {
    if (base::MonotonicNow() > end) return false;
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(5));
    loop.Run();
  }
  return true;
}

// The request-head timers run on a mock clock: the test moves it past the
// bound without waiting for it.
TEST_F(HttpServerTest, ConnectionsWithoutACompleteRequestHeadAreClosed) {
  auto clock = base::MakeTaskRunnerRef<base::MockTimeTaskRunner>();
  // The listening server accepts its first connection from a posted task:
  // the timers are set before that.
  server_->SetRequestTimersForTesting(clock, clock->GetMockTickClock());
  int requests = 0;
  handled_requests_ = &requests;

  const int partial = ConnectToPort(port_);  // id 1: half a head
  ASSERT_TRUE(RunUntil([&] { return connected_ids_.size() == 1; }));
  const int silent = ConnectToPort(port_);  // id 2: nothing at all
  ASSERT_TRUE(RunUntil([&] { return connected_ids_.size() == 2; }));
  const int idle = ConnectToPort(port_);  // id 3: idle after a request
  ASSERT_TRUE(RunUntil([&] { return connected_ids_.size() == 3; }));
  const int second_head = ConnectToPort(port_);  // id 4: a request, then half
  ASSERT_TRUE(RunUntil([&] { return connected_ids_.size() == 4; }));
  for (int fd : {partial, silent, idle, second_head}) ASSERT_GE(fd, 0);
  ASSERT_TRUE(SendAll(partial, "GET /partial HTTP/1.1\r\nHost: a"));
  ASSERT_TRUE(SendAll(idle, "GET /idle HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(SendAll(second_head, "GET /one HTTP/1.1\r\n\r\nGET /two HT"));
  ASSERT_TRUE(RunUntil([&] { return requests == 2; }));

  clock->FastForwardBy(HttpServer::kRequestHeadTimeout -
                       base::TimeDelta::FromSeconds(1));
  EXPECT_TRUE(closed_ids_.empty());
  clock->FastForwardBy(base::TimeDelta::FromSeconds(1));
  EXPECT_EQ((std::vector<int>{1, 2, 4}), WaitForClosedIds(3));

  // The connection idle between requests is not timed, and still serves.
  clock->FastForwardBy(base::TimeDelta::FromMinutes(10));
  EXPECT_EQ((std::vector<int>{1, 2, 4}), WaitForClosedIds(3));
  ASSERT_TRUE(SendAll(idle, "GET /later HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(RunUntil([&] { return requests == 3; }));
  handled_requests_ = nullptr;
  for (int fd : {partial, silent, idle, second_head}) close(fd);
}

// Appends what `fd` has received so far without waiting for more; true
// once the server has closed the connection.
bool ReadWithoutWaiting(int fd, std::string* received) {
  char chunk[4096];
  for (;;) {
    const ssize_t n = recv(fd, chunk, sizeof(chunk), MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    received->append(chunk, static_cast<size_t>(n));
  }
}

std::string PostHead(size_t content_length) {
  return "POST /body HTTP/1.1\r\nContent-Length: " +
         std::to_string(content_length) + "\r\n\r\n";
}

// The request-body timers run on the mock clock as well. Each case's body
// announces 200,000 bytes and sends `windows[i]` of them in its window i
// (the first with the head); then the rest a second before the last
// window's end, or nothing more. A window must bring 30 KiB (1 KiB a
// second on average) or the body's end.
TEST_F(HttpServerTest, RequestBodiesBelowThePaceOfRealClientsAreClosed) {
  auto clock = base::MakeTaskRunnerRef<base::MockTimeTaskRunner>();
  server_->SetRequestTimersForTesting(clock, clock->GetMockTickClock());
  server_->SetReceiveBudgetForTesting(&large_budget_);
  int requests = 0;
  handled_requests_ = &requests;
  // A connection the server has registered.
  auto connect = [&] {
    const size_t before = connected_ids_.size();
    const int fd = ConnectToPort(port_);
    EXPECT_TRUE(RunUntil([&] { return connected_ids_.size() > before; }));
    return fd;
  };
  auto closed = [&](int id) {
    return std::count(closed_ids_.begin(), closed_ids_.end(), id) == 1;
  };
  const base::TimeDelta second = base::TimeDelta::FromSeconds(1);
  const base::TimeDelta window = HttpServer::kRequestBodyWindow;
  ASSERT_EQ(base::TimeDelta::FromSeconds(30), window);
  const size_t pace = HttpServer::kMinRequestBodyBytesPerSecond * 30;
  constexpr size_t kLength = 200000;
  struct Case {
    const char* name;
    std::vector<size_t> windows;
    bool finish;
  } cases[] = {
      {"silent after the head", {10}, false},
      {"just below the pace", {pace - 1}, false},
      // The burst does not carry the windows after it.
      {"a burst, then a trickle", {100000, 10}, false},
      {"at the pace, then done", {pace, pace, 0}, true},
      {"the head, then the whole body", {0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int body = connect();
    ASSERT_GE(body, 0);
    const int body_id = connected_ids_.back();
    size_t sent = c.windows[0];
    const uint64_t posts = clock->GetPostCount();
    ASSERT_TRUE(SendAll(body, PostHead(kLength) + std::string(sent, 'x')));
    // The body's first window has started.
    ASSERT_TRUE(RunUntil([&] { return clock->GetPostCount() > posts; }));
    ASSERT_TRUE(RunUntil([&] { return large_budget_.reserved() == sent; }));
    for (size_t i = 1; i < c.windows.size(); ++i) {
      clock->FastForwardBy(window);
      ASSERT_FALSE(closed(body_id)) << "window " << i;
      if (c.windows[i] == 0) continue;
      sent += c.windows[i];
      ASSERT_TRUE(SendAll(body, std::string(c.windows[i], 'x')));
      ASSERT_TRUE(RunUntil([&] { return large_budget_.reserved() == sent; }));
    }
    clock->FastForwardBy(window - second);
    EXPECT_FALSE(closed(body_id));
    EXPECT_EQ(sent, large_budget_.reserved());

    if (c.finish) {
      const int served = requests + 1;
      ASSERT_TRUE(SendAll(body, std::string(kLength - sent, 'x')));
      ASSERT_TRUE(RunUntil([&] { return requests == served; }));
      EXPECT_EQ(0u, large_budget_.reserved());
      // Idle between requests now: not timed.
      clock->FastForwardBy(base::TimeDelta::FromMinutes(10));
      EXPECT_FALSE(closed(body_id));
      close(body);
      continue;
    }

    // Closed at the end of the window that fell short.
    clock->FastForwardBy(second);
    EXPECT_TRUE(closed(body_id));
    EXPECT_EQ(0u, large_budget_.reserved());
    // Closed without a reply, as a connection without a whole head is.
    std::string reply;
    ASSERT_TRUE(RunUntil([&] { return ReadWithoutWaiting(body, &reply); }));
    EXPECT_EQ("", reply);
    close(body);
  }
  handled_requests_ = nullptr;
}

TEST_F(HttpServerTest, WebSocketHandshakeAndControlFrames) {
  EXPECT_EQ(
      "HTTP/1.1 101 WebSocket Protocol Handshake|Upgrade: WebSocket|"
      "Connection: Upgrade|Sec-WebSocket-Accept: "
      "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=|\n"
      "b'\\x81\\x08echo:abc'\n"
      "b'\\x8a\\x03abc'\n"
      "b'\\x88\\x02\\x03\\xe8'\n"
      "fragmented ping: b''\n"
      "version 7: 400 Invalid request format. The version is not valid. "
      "Sec-WebSocket-Version: 13 closed\n"
      "version 8: 400 Invalid request format. The version is not valid. "
      "Sec-WebSocket-Version: 13 closed\n"
      "4-byte key: 400 Invalid request format. Sec-WebSocket-Key is not 16 "
      "bytes in base64. Sec-WebSocket-Version: 13 closed\n"
      "key not base64: 400 Invalid request format. Sec-WebSocket-Key is not "
      "16 bytes in base64. Sec-WebSocket-Version: 13 closed\n"
      "malformed deflate offer: 400 Invalid request format. "
      "Sec-WebSocket-Extensions offers permessage-deflate in a malformed "
      "form: Received invalid server_max_window_bits parameter. "
      "Sec-WebSocket-Version: 13 closed\n"
      "no key: 400 Invalid request format. Sec-WebSocket-Key is empty or "
      "isn't specified. Sec-WebSocket-Version: 13 closed\n"
      "empty extensions: 400 Invalid request format. Sec-WebSocket-Extensions "
      "is malformed. Sec-WebSocket-Version: 13 closed\n"
      "post: 400 Invalid request format. A WebSocket upgrade must use GET. "
      "Sec-WebSocket-Version: 13 closed\n",
      RunPython(R"(
import os
def upgrade(extra=b'Sec-WebSocket-Version: 13\r\n'
                  b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n',
            method=b'GET'):
    c = Client()
    c.send(method + b' /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n'
           b'Connection: keep-alive, Upgrade\r\nUpgrade: websocket\r\n' +
           extra + b'\r\n')
    return c
def frame(first, payload):
    key = os.urandom(4)
    masked = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    return bytes([first, 0x80 | len(payload)]) + key + masked
def read(c, n):
    while len(c.buf) < n:
        d = c.s.recv(65536)
        if not d: break
        c.buf += d
    out, c.buf = c.buf[:n], c.buf[n:]
    return out

c = upgrade()
while b'\r\n\r\n' not in c.buf:
    c.buf += c.s.recv(65536)
head, c.buf = c.buf.split(b'\r\n\r\n', 1)
print(head.decode().replace('\r\n', '|') + '|')
c.send(frame(0x81, b'abc'))
print(read(c, 10))
c.send(frame(0x89, b'abc'))
print(read(c, 5))
c.send(frame(0x88, b'\x03\xe8'))
print(read(c, 4) + c.rest_until_closed())

c = upgrade()
while b'\r\n\r\n' not in c.buf:
    c.buf += c.s.recv(65536)
c.buf = b''
c.send(frame(0x09, b'p'))
print('fragmented ping:', c.rest_until_closed())

key = b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
good = b'Sec-WebSocket-Version: 13\r\n' + key
for name, extra, method in [
        ('version 7', b'Sec-WebSocket-Version: 7\r\n' + key, b'GET'),
        ('version 8', b'Sec-WebSocket-Version: 8\r\n' + key, b'GET'),
        ('4-byte key', b'Sec-WebSocket-Version: 13\r\n'
                       b'Sec-WebSocket-Key: AQIDBA==\r\n', b'GET'),
        ('key not base64', b'Sec-WebSocket-Version: 13\r\n'
                           b'Sec-WebSocket-Key: k\r\n', b'GET'),
        ('malformed deflate offer', good + b'Sec-WebSocket-Extensions: '
         b'permessage-deflate; server_max_window_bits=99\r\n', b'GET'),
        ('no key', b'Sec-WebSocket-Version: 13\r\n', b'GET'),
        ('empty extensions', good + b'Sec-WebSocket-Extensions:\r\n', b'GET'),
        ('post', good, b'POST')]:
    c = upgrade(extra, method)
    r = c.response()
    versions = [l for l in r[0].split('\r\n') if l.startswith('Sec-WebSocket-Version')]
    print(name + ':', r[0].split(' ')[1], r[1], versions[0].replace(':', ': '),
          'closed' if not c.rest_until_closed() else 'open')
)"));
}

// The delegate's verdict on the peer comes before the server's on the
// upgrade's form: a refused upgrade gets the delegate's answer whatever is
// wrong with it, and nothing it sends after is served, while the
// connection stays open until the client goes. An admitted upgrade of a
// malformed form still gets the server's 400.
TEST_F(HttpServerTest, TheDelegateJudgesAnUpgradeBeforeItsForm) {
  EXPECT_EQ(
      "sound: 403 refused peer, then nothing\n"
      "version 7: 403 refused peer, then nothing\n"
      "no key: 403 refused peer, then nothing\n"
      "malformed extensions: 403 refused peer, then nothing\n"
      "post: 403 refused peer, then nothing\n"
      "admitted, version 7: 400 Invalid request format. The version is not "
      "valid.\n",
      RunPython(R"(
key = b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n'
v13 = b'Sec-WebSocket-Version: 13\r\n'
def upgrade(path, method, extra):
    c = Client()
    c.send(method + b' ' + path + b' HTTP/1.1\r\nHost: 127.0.0.1\r\n'
           b'Connection: Upgrade\r\nUpgrade: websocket\r\n' + extra +
           b'\r\n')
    return c
for name, method, extra in [
        ('sound', b'GET', v13 + key),
        ('version 7', b'GET', b'Sec-WebSocket-Version: 7\r\n' + key),
        ('no key', b'GET', v13),
        ('malformed extensions', b'GET',
         v13 + key + b'Sec-WebSocket-Extensions: permessage-deflate; x=\r\n'),
        ('post', b'POST', v13 + key)]:
    c = upgrade(b'/refused', method, extra)
    head, body = c.response()
    # A frame and a request after it: neither is served. The server closes
    # only once the client has.
    c.send(bytes([0x81, 0x80]) + b'\x00' * 4 + b'GET /after HTTP/1.1\r\n\r\n')
    c.s.shutdown(socket.SHUT_WR)
    rest = c.rest_until_closed()
    print(name + ':', head.split(' ')[1], body + ',',
          'then nothing' if not rest else 'then %r' % rest)
c = upgrade(b'/ws', b'GET', b'Sec-WebSocket-Version: 7\r\n' + key)
head, body = c.response()
print('admitted, version 7:', head.split(' ')[1], body)
)"));
}

// A close the server starts: one close frame with the status and the
// reason cut to fit, nothing after it, and the connection ends once the
// peer answers.
TEST_F(HttpServerTest, ServerSideCloseSendsOneCloseFrame) {
  EXPECT_EQ(
      "close frame: 1011 'gone'\n"
      "after: b''\n"
      "close frame: 1011 '" + std::string(61 * 2, 'x') + "'\n"
      "after: b''\n",
      RunPython(R"(
import os
def frame(first, payload):
    key = os.urandom(4)
    masked = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    size = bytes([0x80 | len(payload)]) if len(payload) < 126 else \
        bytes([0xFE]) + len(payload).to_bytes(2, 'big')
    return bytes([first]) + size + key + masked
def read(c, n):
    while len(c.buf) < n:
        d = c.s.recv(65536)
        if not d: break
        c.buf += d
    out, c.buf = c.buf[:n], c.buf[n:]
    return out
# The second reason is 140 bytes of two-byte characters.
for reason in [b'gone', '\u00e9'.encode() * 70]:
    c = Client()
    c.send(b'GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n'
           b'Connection: Upgrade\r\nUpgrade: websocket\r\n'
           b'Sec-WebSocket-Version: 13\r\n'
           b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n')
    while b'\r\n\r\n' not in c.buf:
        c.buf += c.s.recv(65536)
    c.buf = c.buf.split(b'\r\n\r\n', 1)[1]
    c.send(frame(0x81, b'close:' + reason))
    head = read(c, 2)
    payload = read(c, head[1])
    text = payload[2:].decode().replace('\u00e9', 'xx')
    print('close frame:' if head[0] == 0x88 else hex(head[0]),
          int.from_bytes(payload[:2], 'big'), repr(text))
    c.send(frame(0x88, b'\x03\xe8'))
    print('after:', c.rest_until_closed())
)"));
}

// Raw WebSocket clients for the tests of message bounds: frames of any
// kind and size, and the frames the server sends back.
constexpr char kPythonWebSocketClient[] = R"(
import os
def upgrade():
    c = Client()
    c.send(b'GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n'
           b'Connection: Upgrade\r\nUpgrade: websocket\r\n'
           b'Sec-WebSocket-Version: 13\r\n'
           b'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n')
    while b'\r\n\r\n' not in c.buf:
        c.buf += c.s.recv(65536)
    c.buf = c.buf.split(b'\r\n\r\n', 1)[1]
    return c
def frame(first, payload):
    key = os.urandom(4)
    masked = bytes(b ^ key[i % 4] for i, b in enumerate(payload))
    n = len(payload)
    size = bytes([0x80 | n]) if n < 126 else \
        bytes([0xFE]) + n.to_bytes(2, 'big') if n < 65536 else \
        bytes([0xFF]) + n.to_bytes(8, 'big')
    return bytes([first]) + size + key + masked
def read(c, n):
    while len(c.buf) < n:
        d = c.s.recv(65536)
        if not d: raise SystemExit('closed')
        c.buf += d
    out, c.buf = c.buf[:n], c.buf[n:]
    return out
def server_frame(c):
    head = read(c, 2)
    n = head[1]
    if n == 126: n = int.from_bytes(read(c, 2), 'big')
    return head[0], read(c, n)
def sync(c):
    # The pong comes once the server has read everything sent before.
    c.send(frame(0x89, b's'))
    return server_frame(c) == (0x8A, b's')
def close_frame(c):
    op, payload = server_frame(c)
    return '%s %d %s' % ('close' if op == 0x88 else hex(op),
                         int.from_bytes(payload[:2], 'big'), payload[2:].decode())
def ends_cleanly(c):
    # After the server's close frame: the rest of the message is skipped,
    # and the peer's close frame ends the connection.
    try:
        c.send(frame(0x00, b'x' * 1000) + frame(0x89, b'p') +
               frame(0x88, b'\x03\xe8'))
        return 'clean end' if not c.rest_until_closed() else 'more data'
    except ConnectionError:
        return 'reset'
)";

// A client that stops reading while messages keep coming: once the write
// queue is at its maximum (1 MiB here) the connection gets a close frame
// saying why, after every message queued before it. The client that reads
// again finds no gap: the messages in order from the first, then the
// close, and nothing after it. The log says it once: what was refused and
// the close it led to, in one line.
TEST_F(HttpServerTest, PeerThatStopsReadingIsToldWhyNothingMoreComes) {
  ScopedLogCapture capture;
  EXPECT_EQ(
      "messages in order from the first: True\n"
      "close 1008 the client stopped reading: N bytes of messages were "
      "waiting; nothing after them was sent\n"
      "clean end\n",
      RunPython(kPythonWebSocketClient + std::string(R"(
import re
c = upgrade()
# 40 MB: far more than the kernel's buffers and the queue hold together.
c.send(frame(0x81, b'flood:40000'))
waiter = Client()
waiter.send(b'GET /after-flood HTTP/1.1\r\n\r\n')
waiter.response()
count, in_order = 0, True
while True:
    op, payload = server_frame(c)
    if op != 0x81: break
    in_order = in_order and payload.startswith(b'%d:' % count)
    count += 1
print('messages in order from the first:', in_order and 0 < count < 40000)
c.buf = bytes([op, len(payload)]) + payload + c.buf
print(re.sub(r'\d{5,}', 'N', close_frame(c)))
print(ends_cleanly(c))
)")));
  std::vector<std::string> about_the_close;
  for (const ScopedLogCapture::Line& line : capture.lines()) {
    if (line.message.find("write data") != std::string::npos ||
        line.message.find("WebSocket connection") != std::string::npos) {
      about_the_close.push_back(line.message);
    }
  }
  ASSERT_EQ(1u, about_the_close.size()) << testing::PrintToString(
      about_the_close);
  EXPECT_TRUE(std::regex_match(
      about_the_close[0],
      std::regex("Too large write data is pending: size=[0-9]+, "
                 "max_buffer_size=1048576; closing WebSocket connection "
                 "[0-9]+ with status 1008: the client stopped reading while "
                 "[0-9]+ bytes of messages were waiting for it")))
      << about_the_close[0];
}

// Unfinished messages hold what they have sent of the one bound shared
// with request bodies (250 bytes here); a message whose bytes do not fit
// is refused with "try again later", and its connection ends cleanly.
TEST_F(HttpServerTest, UnfinishedWebSocketMessagesShareTheBound) {
  server_->SetReceiveBudgetForTesting(&budget_);
  EXPECT_EQ(
      "True True\n"
      "third: close 1013 messages being received exceed the server's bound "
      "of 250 bytes, clean end\n"
      "first: 129 115\n"
      "fourth: True\n",
      RunPython(kPythonWebSocketClient + std::string(R"(
first = upgrade(); first.send(frame(0x01, b'a' * 100))
second = upgrade(); second.send(frame(0x01, b'b' * 100))
print(sync(first), sync(second))
third = upgrade(); third.send(frame(0x01, b'c' * 60))
print('third:', close_frame(third) + ',', ends_cleanly(third))
# The first's message is handed over whole, and holds nothing more.
first.send(frame(0x80, b'a' * 10))
op, echo = server_frame(first)
print('first:', op, len(echo))
fourth = upgrade(); fourth.send(frame(0x01, b'd' * 140))
print('fourth:', sync(fourth))
)")));
  WaitForClosedIds(connected_ids_.size());
  EXPECT_EQ(0u, budget_.reserved());
}

// A message beyond the bound of one message (here the 1 MiB the connection
// buffers) is refused with "message too big" from the frame that passes
// it, and what it sent is dropped.
TEST_F(HttpServerTest, WebSocketMessagesAboveTheirBoundAreRefused) {
  server_->SetReceiveBudgetForTesting(&large_budget_);
  EXPECT_EQ(
      "True\n"
      "close 1009 message exceeds 1048576 bytes, clean end\n"
      "other: 129 6\n",
      RunPython(kPythonWebSocketClient + std::string(R"(
c = upgrade(); c.send(frame(0x01, b'a' * 600000))
print(sync(c))
c.send(frame(0x00, b'a' * 600000))
print(close_frame(c) + ',', ends_cleanly(c))
other = upgrade(); other.send(frame(0x81, b'x'))
op, echo = server_frame(other)
print('other:', op, len(echo))
)")));
  WaitForClosedIds(connected_ids_.size());
  EXPECT_EQ(0u, large_budget_.reserved());
}

// Frames announcing any length from the bound of one message (100 MiB, as
// the front end has it) to the largest the wire can carry: the bound
// itself is waited for; beyond it, however far, the client is told with
// "message too big" from the head alone. A length with its top bit set
// breaks the protocol: "protocol error", and the connection ends without
// waiting for the client.
TEST_F(HttpServerTest, EveryFrameLengthBeyondTheBoundGetsACloseFrame) {
  front_end_buffers_ = true;
  server_->SetReceiveBudgetForTesting(&large_budget_);
  EXPECT_EQ(
      "104857600: nothing\n"
      "104857601: close 1009 message exceeds 104857600 bytes\n"
      "2147483647: close 1009 message exceeds 104857600 bytes\n"
      "2147483648: close 1009 message exceeds 104857600 bytes\n"
      "4294967296: close 1009 message exceeds 104857600 bytes\n"
      "9223372036854775807: close 1009 message exceeds 104857600 bytes\n"
      "9223372036854775808: close 1002 frame length with its most "
      "significant bit set, closed by the server\n"
      "18446744073709551615: close 1002 frame length with its most "
      "significant bit set, closed by the server\n",
      RunPython(kPythonWebSocketClient + std::string(R"(
for n in [104857600, 104857601, 2**31 - 1, 2**31, 2**32, 2**63 - 1, 2**63,
          2**64 - 1]:
    c = upgrade()
    c.send(bytes([0x81, 0xFF]) + n.to_bytes(8, 'big') + b'\x12\x34\x56\x78' +
           b'abc')
    forbidden = n >= 2**63
    # The peer's close frame would be payload of that frame: the client
    # ends its side instead, except where the server must end on its own.
    if not forbidden: c.s.shutdown(socket.SHUT_WR)
    rest = c.rest_until_closed()
    if not rest:
        print('%d: nothing' % n)
        continue
    c.buf = rest
    print('%d: %s%s%s' % (n, close_frame(c),
                          ', closed by the server' if forbidden else '',
                          ' and then %r' % c.buf if c.buf else ''))
)")));
}

TEST_F(HttpServerTest, PermessageDeflateWithARealClient) {
  EXPECT_EQ(
      "extensions: permessage-deflate\n"
      "echo:hello\n"
      "echo of 300000 bytes intact\n"
      "pong\n"
      "close 1000\n",
      RunNode(R"(
const WebSocket = require('ws');
const ws = new WebSocket('ws://127.0.0.1:PORT/session', {perMessageDeflate: true});
const big = 'webdriver '.repeat(30000);
let echoes = 0;
const timer = setTimeout(() => { console.log('timed out'); process.exit(1); }, 20000);
ws.on('open', () => {
  console.log('extensions: ' + ws.extensions.split(';')[0]);
  ws.send('hello');
  ws.send(big);
});
ws.on('message', (data) => {
  const text = data.toString();
  if (++echoes == 1) {
    console.log(text);
  } else {
    console.log('echo of ' + (text.length - 5) + ' bytes ' +
                (text === 'echo:' + big ? 'intact' : 'damaged'));
    ws.ping('p');
  }
});
ws.on('pong', () => { console.log('pong'); ws.close(1000); });
ws.on('close', (code) => { console.log('close ' + code); clearTimeout(timer); });
)"));
}

TEST_F(HttpServerTest, InflatedMessagesAreBounded) {
  // 2 MiB of one letter deflates to a few KiB but inflates beyond the
  // 1 MiB the connection accepts: the server closes with "message too
  // big".
  EXPECT_EQ(
      "close 1009 after 0 messages\n",
      RunNode(R"(
const WebSocket = require('ws');
const ws = new WebSocket('ws://127.0.0.1:PORT/session', {perMessageDeflate: true});
let messages = 0;
const timer = setTimeout(() => { console.log('timed out'); process.exit(1); }, 20000);
ws.on('open', () => ws.send('a'.repeat(2 * 1048576)));
ws.on('message', () => ++messages);
ws.on('error', () => {});
ws.on('close', (code) => {
  console.log('close ' + code + ' after ' + messages + ' messages');
  clearTimeout(timer);
});
)"));
}

// A listening socket whose every accept fails with `error`, either at once
// or, with `pending`, when the test completes the accept it keeps.
class FailingListenSocket : public ListenSocket {
 public:
  struct Record {
    int accepts = 0;
    NetCompletionCallback pending;
  };

  FailingListenSocket(Record* record, int error, bool pending)
      : record_(record), error_(error), pending_(pending) {}

  using ListenSocket::Accept;
  using ListenSocket::Listen;
  int Listen(const IPEndPoint&, int, std::optional<bool>) override {
    return OK;
  }
  int GetLocalAddress(IPEndPoint*) const override { return OK; }
  int Accept(std::unique_ptr<StreamSocket>*,
             NetCompletionCallback callback) override {
    ++record_->accepts;
    if (!pending_) return error_;
    record_->pending = std::move(callback);
    return ERR_IO_PENDING;
  }

 private:
  Record* const record_;
  const int error_;
  const bool pending_;
};

// Hears only of accept failures; no connection can come.
class AcceptFailureRecorder : public HttpServerDelegate {
 public:
  void OnConnect(int) override { ADD_FAILURE() << "connected"; }
  void OnHttpRequest(int, ServerRequest) override {}
  void OnWebSocketRequest(int, const ServerRequest&) override {}
  void OnWebSocketMessage(int, std::string) override {}
  void OnClose(int) override {}
  void OnAcceptFailed(int result) override { failures.push_back(result); }

  std::vector<int> failures;
};

TEST(HttpServerAcceptTest, AnAcceptErrorIsReportedOnceAndEndsAccepting) {
  struct Case {
    const char* name;
    int error;
    bool pending;
  } cases[] = {
      {"failed at once", ERR_INVALID_ARGUMENT, false},
      {"failed after pending", ERR_ACCESS_DENIED, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::ThreadTaskExecutor executor{base::MessagePumpType::IO};
    FailingListenSocket::Record record;
    AcceptFailureRecorder delegate;
    HttpServer server(
        std::make_unique<FailingListenSocket>(&record, c.error, c.pending),
        &delegate);
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(1, record.accepts);
    if (c.pending) {
      // Still waiting: nothing has failed yet.
      EXPECT_TRUE(delegate.failures.empty());
      ASSERT_TRUE(record.pending);
      std::move(record.pending).Run(c.error);
    }
    base::RunLoop().RunUntilIdle();
    EXPECT_EQ(std::vector<int>{c.error}, delegate.failures);
    // No accept after the failure.
    EXPECT_EQ(1, record.accepts);
  }
}

}  // namespace
}  // namespace net
