// The endpoint and its factory over real pipes against npm ws on
// 127.0.0.1: the handshake reports, messages larger than the pipes in both
// directions, back-pressure towards a client that stops reading, both
// closing handshakes, a refused upgrade, and the factory's refusals and
// pending-connection cap. The owner's answers to the handshake's questions
// against squid asking for proxy credentials and nginx with a self-signed
// certificate in front of the same server.
#include "services/network/websocket/websocket_factory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "base/test/mock_time_task_runner.h"
#include "base/process/run_tool_for_testing.h"
#include "base/test/peer_process_for_testing.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/base/proxy_endpoint.h"
#include "net/cert/cert_status_flags.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"
#include "net/proxy_resolution/proxy_config.h"
#include "net/socket/pools/loopback_peer_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/url_request.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "services/network/loader/local_network_access.h"
#include "services/network/public/bindings/web_socket.lumom.h"
#include "services/network/test/loopback_certificate_for_testing.h"
#include "services/network/throttling/throttling_registry.h"

namespace network {
namespace {

constexpr uint32_t kFull = WebSocket::kPipeCapacity;

// /echo echoes each message with its kind; the text "server-close" makes
// the server close with 4001 "bye now", "bad-text" makes it send a text
// frame that is not UTF-8; the response carries a cookie and
// what the server saw of two request headers. /flood sends four binary
// messages of 100,000 bytes. /auth asks for Basic credentials of realm
// "ws" and prints those it gets. /refuse answers the upgrade with 403. The
// length of every binary message and every close the server sees are
// printed. /hold never answers the upgrade.
constexpr char kServer[] = R"JS(
const http = require('http');
const { WebSocketServer } = require('ws');
const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
wss.on('headers', (headers, req) => {
  headers.push('Set-Cookie: s=1');
  headers.push('X-Seen-Cookie: ' + (req.headers.cookie || 'none'));
  headers.push('X-Seen-Proxy-Authorization: ' + (req.headers['proxy-authorization'] || 'none'));
});
wss.on('connection', (ws, req) => {
  ws.on('close', (code, reason) => console.log('closed ' + code + ' ' + reason));
  if (req.url === '/flood') {
    for (let i = 0; i < 4; i++) ws.send(Buffer.alloc(100000, 65 + i));
    return;
  }
  ws.on('message', (d, binary) => {
    if (binary) console.log('got ' + d.length);
    if (!binary && d.toString() === 'server-close') { ws.close(4001, 'bye now'); return; }
    if (!binary && d.toString() === 'bad-text') { ws.send(Buffer.from([0xC3, 0x28]), { binary: false }); return; }
    ws.send(d, { binary });
  });
});
const server = http.createServer((req, res) => res.end());
server.on('upgrade', (req, socket, head) => {
  if (req.url === '/auth') {
    if (!req.headers.authorization) {
      socket.end('HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="ws"\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    console.log('authorization ' + req.headers.authorization);
  }
  if (req.url === '/hold') return;
  if (req.url === '/refuse') {
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  wss.handleUpgrade(req, socket, head, (ws) => wss.emit('connection', ws, req));
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
setTimeout(() => process.exit(2), 120000);
)JS";

std::string Pattern(size_t size, char seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<char>('a' + (i * 7 + seed + i / 251) % 26);
  return data;
}

// What a client sees of the handshake, and the pipes it gets.
class RecordingHandshakeClient : public lumom::WebSocketHandshakeClient {
 public:
  void OnHandshakeStarted(
      const std::optional<lumom::WebSocketHandshakeRequest>& request) override {
    this->request = request;
  }
  void OnHandshakeFailure(const std::string& message, int32_t net_error,
                          int32_t response_code) override {
    failure = message + " " + std::to_string(net_error) + " " +
              std::to_string(response_code);
  }
  void OnConnectionEstablished(
      lumo::PendingRemoteHandle socket,
      lumo::PendingReceiverHandle client_receiver,
      const std::optional<lumom::WebSocketHandshakeResponse>& response,
      lumo::ScopedHandle readable, lumo::ScopedHandle writable) override {
    this->socket = std::move(socket);
    this->client_receiver = std::move(client_receiver);
    this->response = response;
    this->readable = std::move(readable);
    this->writable = std::move(writable);
    connected = true;
  }

  std::optional<lumom::WebSocketHandshakeRequest> request;
  std::optional<lumom::WebSocketHandshakeResponse> response;
  std::optional<std::string> failure;
  bool connected = false;
  lumo::PendingRemoteHandle socket;
  lumo::PendingReceiverHandle client_receiver;
  lumo::ScopedHandle readable, writable;
};

class RecordingClient : public lumom::WebSocketClient {
 public:
  struct Frame {
    bool fin;
    int32_t type;
    uint64_t length;
  };
  void OnDataFrame(bool fin, int32_t type, uint64_t data_length) override {
    frames.push_back({fin, type, data_length});
  }
  void OnChannelDropped(bool was_clean, uint16_t code,
                        const std::string& reason) override {
    dropped = std::string(was_clean ? "clean " : "unclean ") +
              std::to_string(code) + " " + reason;
  }
  void OnClosingHandshake() override { peer_closing = true; }

  std::vector<Frame> frames;
  std::optional<std::string> dropped;
  bool peer_closing = false;
};

// A delegate for a request that is never started.
class IdleDelegate : public net::URLRequestDelegate {
 public:
  void OnResponseStarted(net::URLRequest*, int) override {}
  void OnReadCompleted(net::URLRequest*, int) override {}
};

bool HasHeader(const std::vector<lumom::HttpHeaderRecord>& headers,
               const std::string& name, const std::string& value) {
  for (const auto& h : headers)
    if (h.name == name && h.value == value) return true;
  return false;
}

bool HasHeaderNamed(const std::vector<lumom::HttpHeaderRecord>& headers,
                    const std::string& lower_name) {
  for (const auto& h : headers) {
    std::string name = h.name;
    for (char& c : name) c = static_cast<char>(std::tolower(c));
    if (name == lower_name) return true;
  }
  return false;
}

class WebSocketEndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    lumo::test::UseCoreThunks();
    // Certificate verification runs on the pool.
    base::ThreadPool::CreateAndStartInstance("WebSocketEndpointTest");
    ASSERT_TRUE(peer_.Start({"node", "-e", kServer}));
    std::optional<std::string> line =
        peer_.ReadLine(base::TimeDelta::FromSeconds(30));
    ASSERT_TRUE(line);
    ASSERT_TRUE(base::ParseDecimalInt32(*line, &port_));
    BuildFactory(net::CreateDirectProxyConfig());
  }

  // A new context with `proxy_config` and a factory over it.
  void BuildFactory(net::AnnotatedProxyConfig proxy_config) {
    factory_.reset();
    net::RequestContextBuilder builder;
    builder.BuilderDisableHttpCache();
    builder.set_proxy_config_source(
        std::make_unique<net::FixedProxyConfigService>(
            std::move(proxy_config)));
    context_ = builder.BuildRequestContext();
    WebSocketFactory::ContextHooks hooks;
    hooks.report_bad_message = [this](const std::string& error) {
      bad_messages_.push_back(error);
    };
    hooks.can_see_raw_headers = [this](std::optional<int32_t>,
                                       const url::CanonicalURL& url) {
      seen_http_urls_.push_back(url.spec());
      return raw_headers_visible_;
    };
    factory_ = std::make_unique<WebSocketFactory>(context_.get(), &net_log_,
                                                  std::move(hooks));
  }

  void TearDown() override {
    client_receiver_.reset();
    socket_.reset();
    handshake_receiver_.reset();
    earlier_receivers_.clear();
    factory_.reset();
    base::RunLoop().RunUntilIdle();
    context_.reset();
    base::RunLoop().RunUntilIdle();
  }

  std::string Url(const std::string& path) {
    return "ws://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Runs the loop until `done` holds or 20 seconds pass.
  bool WaitFor(const std::function<bool()>& done) {
    const base::MonotonicTime deadline =
        base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
    while (!done()) {
      if (base::MonotonicNow() > deadline) return false;
      base::RunLoop loop;
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromMilliseconds(5));
      loop.Run();
    }
    return true;
  }

  // Runs the loop for `wait` whatever happens.
  void RunFor(base::TimeDelta wait) {
    base::RunLoop loop;
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), wait);
    loop.Run();
  }

  // Asks the factory for a connection with a handshake client of ours.
  void Request(const std::string& url,
               std::vector<std::string> protocols = {},
               std::vector<HeaderPair> headers = {},
               std::optional<int32_t> process_id = std::nullopt,
               net::IsolationInfo isolation_info = net::IsolationInfo()) {
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    // Earlier receivers stay: their endpoints would end without them.
    if (handshake_receiver_)
      earlier_receivers_.push_back(std::move(handshake_receiver_));
    handshake_receiver_ =
        std::make_unique<lumom::WebSocketHandshakeClientReceiver>(
            &handshake_, std::move(ours), executor_.GetTaskRunner());
    factory_->CreateWebSocket(
        url::CanonicalURL(url), protocols, 0, isolation_info,
        std::move(headers), process_id,
        url::SecurityOrigin(url::CanonicalURL("http://origin.test")),
        client_security_state_, 0, 0,
        lumo::PendingRemoteHandle(std::move(theirs), 0),
        std::move(next_observer_), std::move(next_auth_handler_),
        lumo::PendingRemoteHandle(), throttling_profile_, std::nullopt);
  }

  // Waits for the handshake and binds our side of the connection.
  void Connect() {
    ASSERT_TRUE(WaitFor([&] {
      return handshake_.connected || handshake_.failure.has_value();
    }));
    ASSERT_TRUE(handshake_.connected) << *handshake_.failure;
    socket_ = std::make_unique<lumom::WebSocketRemote>(
        handshake_.socket.PassPipe(), executor_.GetTaskRunner());
    client_receiver_ = std::make_unique<lumom::WebSocketClientReceiver>(
        &client_, handshake_.client_receiver.PassPipe(),
        executor_.GetTaskRunner());
    (*socket_)->StartReceiving();
  }

  // Writes all of `data` into the outgoing pipe, running the loop while it
  // is full; pieces are at most `piece` bytes.
  void WriteAll(const std::string& data, size_t piece = SIZE_MAX) {
    size_t done = 0;
    while (done < data.size()) {
      uint32_t n = static_cast<uint32_t>(std::min(piece, data.size() - done));
      const LumoResult result = lumo::SystemThunks::WriteData(
          handshake_.writable.get(), data.data() + done, &n, nullptr);
      if (result == LUMO_RESULT_SHOULD_WAIT) {
        RunFor(base::TimeDelta::FromMilliseconds(2));
        continue;
      }
      ASSERT_EQ(result, LUMO_RESULT_OK);
      done += n;
      RunFor(base::TimeDelta::FromMilliseconds(1));
    }
  }

  // Reads `size` bytes from the received-payload pipe.
  std::string ReadExactly(size_t size) {
    std::string out;
    std::vector<char> buffer(65536);
    const bool ok = WaitFor([&] {
      while (out.size() < size) {
        uint32_t n =
            static_cast<uint32_t>(std::min(buffer.size(), size - out.size()));
        const LumoResult result = lumo::SystemThunks::ReadData(
            handshake_.readable.get(), nullptr, buffer.data(), &n);
        if (result != LUMO_RESULT_OK) return false;
        out.append(buffer.data(), n);
      }
      return true;
    });
    EXPECT_TRUE(ok) << "read " << out.size() << " of " << size;
    return out;
  }

  uint64_t ReceivedLength(size_t first_frame) const {
    uint64_t total = 0;
    for (size_t i = first_frame; i < client_.frames.size(); ++i)
      total += client_.frames[i].length;
    return total;
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO,
                                     /*is_main_thread=*/true};
  base::PeerProcessForTesting peer_;
  int32_t port_ = 0;
  net::NetLog net_log_;
  std::unique_ptr<net::URLRequestContextImpl> context_;
  std::unique_ptr<WebSocketFactory> factory_;
  bool raw_headers_visible_ = false;
  std::vector<std::string> bad_messages_;
  // What the next request carries.
  std::optional<ClientSecurityState> client_security_state_;
  lumo::PendingRemoteHandle next_auth_handler_;
  lumo::PendingRemoteHandle next_observer_;
  std::optional<lumom::TokenRecord> throttling_profile_;
  std::vector<std::string> seen_http_urls_;
  RecordingHandshakeClient handshake_;
  RecordingClient client_;
  std::unique_ptr<lumom::WebSocketHandshakeClientReceiver> handshake_receiver_;
  std::vector<std::unique_ptr<lumom::WebSocketHandshakeClientReceiver>>
      earlier_receivers_;
  std::unique_ptr<lumom::WebSocketRemote> socket_;
  std::unique_ptr<lumom::WebSocketClientReceiver> client_receiver_;
};

TEST_F(WebSocketEndpointTest, HandshakeReportsLeaveCookiesOut) {
  Request(Url("/echo?q=1"), {"chat", "Chat"},
          {{"Cookie", "a=b"},
           {"User-Agent", "probe/1"},
           {"Proxy-Authorization", "Basic eDp5"},
           {"cookie2", "c=d"}});
  Connect();
  EXPECT_EQ(seen_http_urls_,
            std::vector<std::string>{
                "http://127.0.0.1:" + std::to_string(port_) + "/echo?q=1"});

  ASSERT_TRUE(handshake_.request);
  const lumom::WebSocketHandshakeRequest& request = *handshake_.request;
  EXPECT_EQ(request.url.url, Url("/echo?q=1"));
  EXPECT_EQ(request.headers_text.rfind("GET " + Url("/echo?q=1") +
                                           " HTTP/1.1\r\n",
                                       0),
            0u)
      << request.headers_text;
  EXPECT_TRUE(request.headers_text.ends_with("\r\n\r\n"));
  EXPECT_FALSE(HasHeaderNamed(request.headers, "cookie"));
  EXPECT_EQ(request.headers_text.find("a=b"), std::string::npos);
  EXPECT_TRUE(HasHeader(request.headers, "User-Agent", "probe/1"));
  EXPECT_TRUE(HasHeaderNamed(request.headers, "cookie2"));
  EXPECT_FALSE(HasHeaderNamed(request.headers, "proxy-authorization"));

  ASSERT_TRUE(handshake_.response);
  const lumom::WebSocketHandshakeResponse& response = *handshake_.response;
  EXPECT_EQ(response.status_code, 101);
  EXPECT_EQ(response.status_text, "Switching Protocols");
  EXPECT_EQ(response.http_version.major, 1);
  EXPECT_EQ(response.http_version.minor, 1);
  EXPECT_EQ(response.selected_protocol, "chat");
  EXPECT_EQ(response.remote_endpoint.port, port_);
  // The cookie went to the server but its answer is not reported; the
  // proxy credentials never left.
  EXPECT_TRUE(HasHeader(response.headers, "X-Seen-Cookie", "a=b"));
  EXPECT_TRUE(
      HasHeader(response.headers, "X-Seen-Proxy-Authorization", "none"));
  EXPECT_FALSE(HasHeaderNamed(response.headers, "set-cookie"));
  EXPECT_EQ(response.headers_text.find("s=1"), std::string::npos);
  EXPECT_EQ(response.headers_text.rfind("HTTP/1.1 101 Switching Protocols\r\n",
                                        0),
            0u);
  EXPECT_EQ(factory_->connection_count(), 1u);
}

// While the opening handshake runs, its URL request leads back to the
// endpoint; a request of the same context that is not a handshake leads
// nowhere.
TEST_F(WebSocketEndpointTest, TheHandshakeRequestLeadsBackToItsEndpoint) {
  Request(Url("/hold"));
  ASSERT_TRUE(WaitFor([&] { return handshake_.request.has_value(); }));
  ASSERT_EQ(factory_->GetConnections().size(), 1u);
  const WebSocket* endpoint = factory_->GetConnections()[0];
  IdleDelegate delegate;
  std::unique_ptr<net::URLRequest> plain = context_->CreateRequest(
      url::CanonicalURL("http://127.0.0.1:9/"), net::NetRequestPriority::LOW,
      &delegate, net::TrafficAnnotation{1}, false, net::NetLogSource());
  std::vector<std::pair<const WebSocket*, uint32_t>> found;
  context_->ForEachLiveRequest([&](const net::URLRequestImpl& request) {
    found.emplace_back(WebSocket::ForRequest(request),
                       request.net_log_source().id);
  });
  ASSERT_EQ(found.size(), 2u);
  if (found[0].first == nullptr) std::swap(found[0], found[1]);
  EXPECT_EQ(found[0].first, endpoint);
  EXPECT_EQ(found[0].second, endpoint->request_source_id());
  EXPECT_EQ(found[1].first, nullptr);
  EXPECT_EQ(found[1].second, plain->net_log_source().id);
}

TEST_F(WebSocketEndpointTest, RawHeaderAccessReportsCookies) {
  raw_headers_visible_ = true;
  Request(Url("/echo"), {}, {{"Cookie", "a=b"}});
  Connect();
  EXPECT_TRUE(HasHeader(handshake_.request->headers, "Cookie", "a=b"));
  EXPECT_TRUE(HasHeader(handshake_.response->headers, "Set-Cookie", "s=1"));
}

// Each message goes out and comes back whole: empty, text at and just above
// the unfragmented limit written in small pieces, and binary larger than
// both pipes together.
TEST_F(WebSocketEndpointTest, MessagesLargerThanThePipesTravelBothWays) {
  Request(Url("/echo"));
  Connect();
  struct Case {
    int32_t type;
    size_t size;
    size_t piece;
  };
  const Case cases[] = {{net::kWebSocketOpCodeBinary, 0, 1},
                        {net::kWebSocketOpCodeText, 65536, 4096},
                        {net::kWebSocketOpCodeText, 65537, 4096},
                        {net::kWebSocketOpCodeBinary, 300000, 50000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const size_t first = client_.frames.size();
    const std::string data = Pattern(c.size, static_cast<char>(c.type));
    (*socket_)->SendMessage(c.type, data.size());
    WriteAll(data, c.piece);
    if (c.size == 0) {
      ASSERT_TRUE(WaitFor([&] { return client_.frames.size() > first; }));
    }
    EXPECT_TRUE(ReadExactly(data.size()) == data);
    ASSERT_TRUE(WaitFor([&] {
      return client_.frames.size() > first && client_.frames.back().fin;
    }));
    EXPECT_EQ(ReceivedLength(first), data.size());
    EXPECT_EQ(client_.frames[first].type, c.type);
    for (size_t i = first + 1; i < client_.frames.size(); ++i)
      EXPECT_EQ(client_.frames[i].type, net::kWebSocketOpCodeContinuation);
  }
}

// A client that stops reading: the first pipe fills to its capacity and
// the channel reads nothing more until the client drains it.
TEST_F(WebSocketEndpointTest, AClientThatStopsReadingHoldsTheChannel) {
  Request(Url("/flood"));
  Connect();
  ASSERT_TRUE(WaitFor([&] { return ReceivedLength(0) > kFull; }));
  RunFor(base::TimeDelta::FromMilliseconds(300));
  const uint64_t announced = ReceivedLength(0);
  EXPECT_LT(announced, 400000u);
  const uint32_t kQuery[2] = {8, 4};
  uint32_t queued = 0;
  ASSERT_EQ(lumo::SystemThunks::ReadData(handshake_.readable.get(), kQuery,
                                         nullptr, &queued),
            LUMO_RESULT_OK);
  EXPECT_EQ(queued, kFull);
  RunFor(base::TimeDelta::FromMilliseconds(100));
  EXPECT_EQ(ReceivedLength(0), announced);
  const std::string all = ReadExactly(400000);
  ASSERT_EQ(all.size(), 400000u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(all.substr(i * 100000, 100000) ==
                std::string(100000, static_cast<char>('A' + i)))
        << i;
  }
  EXPECT_EQ(ReceivedLength(0), 400000u);
}

TEST_F(WebSocketEndpointTest, TheServerClosesWithCodeAndReason) {
  Request(Url("/echo"));
  Connect();
  (*socket_)->SendMessage(net::kWebSocketOpCodeText, 12);
  WriteAll("server-close");
  ASSERT_TRUE(WaitFor([&] { return client_.dropped.has_value(); }));
  EXPECT_TRUE(client_.peer_closing);
  EXPECT_EQ(*client_.dropped, "clean 4001 bye now");
  EXPECT_TRUE(WaitFor([&] { return factory_->connection_count() == 0; }));
  EXPECT_EQ(peer_.ReadLine(base::TimeDelta::FromSeconds(20)),
            "closed 4001 bye now");
}

// A channel that fails after the handshake closes the client's pipe with
// reason 0 and the failure's text, and the endpoint ends.
TEST_F(WebSocketEndpointTest, AFailedChannelClosesTheClientPipeWithItsReason) {
  Request(Url("/echo"));
  Connect();
  std::optional<std::string> closed;
  client_receiver_->client()->set_connection_error_with_reason_handler(
      base::BindSingleUse(
          [](std::optional<std::string>* closed, uint32_t reason,
             const std::string& description) {
            *closed = std::to_string(reason) + " " + description;
          },
          &closed));
  (*socket_)->SendMessage(net::kWebSocketOpCodeText, 8);
  WriteAll("bad-text");
  ASSERT_TRUE(WaitFor([&] { return closed.has_value(); }));
  EXPECT_EQ(closed->rfind("0 ", 0), 0u) << *closed;
  EXPECT_NE(closed->find("UTF-8"), std::string::npos) << *closed;
  EXPECT_FALSE(client_.dropped.has_value());
  EXPECT_TRUE(WaitFor([&] { return factory_->connection_count() == 0; }));
}

// The close request takes its place behind the message still being
// written: the Close frame follows that message and comes before one sent
// after the close, and a second close is ignored, as the channel ignores
// one when nothing is queued.
TEST_F(WebSocketEndpointTest, TheClientClosesAfterItsQueuedMessage) {
  Request(Url("/echo"));
  Connect();
  const std::string data = Pattern(200000, 3);
  (*socket_)->SendMessage(net::kWebSocketOpCodeBinary, data.size());
  (*socket_)->StartClosingHandshake(4000, "first");
  (*socket_)->SendMessage(net::kWebSocketOpCodeBinary, 1000);
  (*socket_)->StartClosingHandshake(1000, "done");
  WriteAll(data + Pattern(1000, 4), 30000);
  // The server saw the whole message before the close; its echo crosses
  // our close and is not delivered.
  ASSERT_TRUE(WaitFor([&] { return client_.dropped.has_value(); }));
  EXPECT_EQ(*client_.dropped, "clean 4000 first");
  EXPECT_EQ(peer_.ReadLine(base::TimeDelta::FromSeconds(20)), "got 200000");
  EXPECT_EQ(peer_.ReadLine(base::TimeDelta::FromSeconds(20)),
            "closed 4000 first");
  EXPECT_TRUE(WaitFor([&] { return factory_->connection_count() == 0; }));
}

TEST_F(WebSocketEndpointTest, DestroyingAConnectedEndpointSendsGoingAway) {
  Request(Url("/echo"));
  Connect();
  factory_.reset();
  EXPECT_EQ(peer_.ReadLine(base::TimeDelta::FromSeconds(20)), "closed 1001 ");
}

TEST_F(WebSocketEndpointTest, AContinuationSendEndsTheEndpoint) {
  Request(Url("/echo"));
  Connect();
  (*socket_)->SendMessage(net::kWebSocketOpCodeContinuation, 5);
  EXPECT_TRUE(WaitFor([&] { return factory_->connection_count() == 0; }));
  EXPECT_FALSE(client_.dropped.has_value());
}

TEST_F(WebSocketEndpointTest, ARefusedUpgradeReachesTheHandshakeClient) {
  Request(Url("/refuse"));
  ASSERT_TRUE(WaitFor([&] { return handshake_.failure.has_value(); }));
  EXPECT_EQ(*handshake_.failure,
            "Error during WebSocket handshake: Unexpected response code: 403 "
            "-2 403")
      << *handshake_.failure;
  EXPECT_FALSE(handshake_.connected);
  EXPECT_TRUE(WaitFor([&] { return factory_->connection_count() == 0; }));
}

// Answers the server's challenge with fixed credentials, or with none.
class AnsweringAuthHandler : public lumom::WebSocketAuthenticationHandler {
 public:
  explicit AnsweringAuthHandler(bool answer) : answer_(answer) {}
  void OnAuthRequired(const lumom::AuthChallengeRecord& challenge,
                      const lumom::ResponseHeadersRecord& headers,
                      const lumom::IPEndPointRecord&,
                      OnAuthRequiredCallback callback) override {
    const std::string raw(headers.raw_headers.begin(),
                          headers.raw_headers.end());
    asked.push_back(std::string(challenge.is_proxy ? "proxy " : "") +
                    challenge.scheme + " " + challenge.realm + " " +
                    raw.substr(0, raw.find_first_of(std::string("\r\n\0", 3))));
    if (!answer_) {
      std::move(callback).Run(std::nullopt);
      return;
    }
    lumom::AuthCredentialsRecord credentials;
    credentials.username.units = {'u', 's', 'e', 'r'};
    credentials.password.units = {'p', 'w'};
    std::move(callback).Run(credentials);
  }
  std::vector<std::string> asked;

 private:
  const bool answer_;
};

// Without an answer first: the context keeps the credentials it is given.
TEST_F(WebSocketEndpointTest, TheAuthenticationHandlerAnswersChallenges) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    handshake_ = RecordingHandshakeClient();
    AnsweringAuthHandler handler(answer);
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    lumom::WebSocketAuthenticationHandlerReceiver receiver(
        &handler, std::move(ours), executor_.GetTaskRunner());
    next_auth_handler_ = lumo::PendingRemoteHandle(std::move(theirs), 0);
    Request(Url("/auth"));
    ASSERT_TRUE(WaitFor([&] {
      return handshake_.connected || handshake_.failure.has_value();
    }));
    EXPECT_EQ(handler.asked,
              std::vector<std::string>{"basic ws HTTP/1.1 401 Unauthorized"});
    if (answer) {
      EXPECT_TRUE(handshake_.connected);
      // "user:pw"
      EXPECT_EQ(peer_.ReadLine(base::TimeDelta::FromSeconds(20)),
                "authorization Basic dXNlcjpwdw==");
    } else {
      ASSERT_TRUE(handshake_.failure.has_value());
      EXPECT_TRUE(handshake_.failure->ends_with(" 401")) << *handshake_.failure;
    }
  }
}

// squid on 127.0.0.1 asking for Basic proxy credentials (basic_ncsa_auth
// over a password file made now by openssl), in front of the node server.
class SquidForTesting {
 public:
  explicit SquidForTesting(const std::string& user, const std::string& password) {
    const std::string squid = net::test::FindProgram("squid");
    EXPECT_FALSE(squid.empty()) << "squid is not installed";
    EXPECT_EQ(0, access(kHelper, X_OK)) << kHelper;
    EXPECT_TRUE(dir_.CreateUniqueTempDir("ws_squid"));
    const std::string d = dir_.GetPath().value();
    // squid run by root reads and logs as its own unprivileged user.
    if (geteuid() == 0) chmod(d.c_str(), 0777);
    EXPECT_EQ(0, base::RunToolForTesting(
                     {"/bin/sh", "-c",
                      "printf '%s:%s\\n' \"$0\" \"$(openssl passwd -apr1 "
                      "\"$1\")\" > htpasswd && chmod 644 htpasswd",
                      user, password},
                     dir_.GetPath()));
    if (squid.empty()) return;
    peer_.StartOnFreePort(
        [&](uint16_t port) {
          const std::string conf =
              "http_port 127.0.0.1:" + std::to_string(port) + "\n" +
              "pid_filename " + d + "/squid.pid\ncache_log " + d +
              "/cache.log\naccess_log none\ncoredump_dir " + d + "\n" +
              "cache deny all\ncache_mem 8 MB\nnetdb_filename none\n"
              "dns_nameservers 127.0.0.1\nshutdown_lifetime 0 seconds\n"
              "auth_param basic program " + kHelper + " " + d +
              "/htpasswd\nauth_param basic realm ws-proxy\n"
              "acl authed proxy_auth REQUIRED\n"
              "http_access allow authed\nhttp_access deny all\n";
          EXPECT_TRUE(base::WriteFile(dir_.GetPath().Append("squid.conf"), conf));
          chmod((d + "/squid.conf").c_str(), 0644);
          return std::vector<std::string>{squid, "-N", "-f",
                                          d + "/squid.conf"};
        },
        dir_.GetPath().Append("squid.out"));
  }

  uint16_t port() const { return peer_.port(); }

  // Every destination, loopback too, goes through this proxy.
  net::AnnotatedProxyConfig Config() const {
    net::ProxyConfig config;
    config.manual_rules.type = net::ProxyRulesType::kSingleList;
    config.manual_rules.single_list.AddProxyChain(
        net::ProxyChain({net::ProxyEndpoint(
            net::ProxyEndpointScheme::Http,
            net::HostAndPort("127.0.0.1", peer_.port()))}));
    config.manual_rules.bypass_list.ParseFromString(
        net::BypassRuleList::SubtractImplicitRulesText());
    return net::AnnotatedProxyConfig(config, /*traffic_annotation=*/1);
  }

 private:
  static constexpr char kHelper[] = "/usr/lib/squid/basic_ncsa_auth";
  base::ScopedTempDir dir_;
  net::test::LoopbackPeer peer_;
};

// Through squid: the handler hears the proxy's challenge and its answer
// decides. No answer ends the handshake with the 407; the right
// credentials open the connection, and messages go through the tunnel.
TEST_F(WebSocketEndpointTest, TheHandlerAnswersSquidsProxyChallenge) {
  SquidForTesting squid("user", "pw");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(0, squid.port());
  BuildFactory(squid.Config());
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    handshake_ = RecordingHandshakeClient();
    AnsweringAuthHandler handler(answer);
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    lumom::WebSocketAuthenticationHandlerReceiver receiver(
        &handler, std::move(ours), executor_.GetTaskRunner());
    next_auth_handler_ = lumo::PendingRemoteHandle(std::move(theirs), 0);
    Request(Url("/echo"));
    ASSERT_TRUE(WaitFor([&] {
      return handshake_.connected || handshake_.failure.has_value();
    }));
    EXPECT_EQ(handler.asked,
              std::vector<std::string>{
                  "proxy basic ws-proxy HTTP/1.1 407 Proxy Authentication "
                  "Required"});
    if (!answer) {
      ASSERT_TRUE(handshake_.failure.has_value());
      EXPECT_EQ(*handshake_.failure, "Proxy authentication failed 0 407");
      continue;
    }
    Connect();
    (*socket_)->SendMessage(net::kWebSocketOpCodeText, 13);
    WriteAll("through squid");
    EXPECT_EQ(ReadExactly(13), "through squid");
  }
}

// Without a handler the attempt goes on without credentials: the 401 ends it.
TEST_F(WebSocketEndpointTest, WithoutAHandlerAChallengeFails) {
  Request(Url("/auth"));
  ASSERT_TRUE(WaitFor([&] { return handshake_.failure.has_value(); }));
  EXPECT_TRUE(handshake_.failure->ends_with(" 401")) << *handshake_.failure;
}

// A public page whose policy blocks less public targets may not reach the
// loopback server; a loopback page may.
TEST_F(WebSocketEndpointTest, TheLocalNetworkCheckBlocksLessPublicTargets) {
  ClientSecurityState state;
  state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kPublic);
  state.network_access_policy =
      static_cast<int32_t>(LocalNetworkRequestPolicy::Block);
  client_security_state_ = state;
  Request(Url("/echo"));
  ASSERT_TRUE(WaitFor([&] { return handshake_.failure.has_value(); }));
  EXPECT_TRUE(handshake_.failure->find(" -385 ") != std::string::npos)
      << *handshake_.failure;

  handshake_ = RecordingHandshakeClient();
  state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kLoopback);
  client_security_state_ = state;
  Request(Url("/echo"));
  Connect();
}

// With "LocalNetworkAccessChecksWebSockets" off, the public client's
// connection to the loopback server is not checked.
TEST_F(WebSocketEndpointTest, WithoutItsSwitchTheLocalNetworkCheckIsSkipped) {
  base::ScopedFeatureStateForTesting checks("LocalNetworkAccessChecksWebSockets", false);
  ClientSecurityState state;
  state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kPublic);
  state.network_access_policy =
      static_cast<int32_t>(LocalNetworkRequestPolicy::Block);
  client_security_state_ = state;
  Request(Url("/echo"));
  Connect();
}

// A TLS server whose self-signed certificate the context does not trust:
// without an observer to ask, the endpoint cancels with -501.
constexpr char kTlsServer[] = R"JS(
const fs = require('fs');
const https = require('https');
const { WebSocketServer } = require('ws');
const dir = process.argv[1];
const server = https.createServer({ key: fs.readFileSync(dir + '/key.pem'),
                                    cert: fs.readFileSync(dir + '/cert.pem') });
const wss = new WebSocketServer({ server });
wss.on('connection', () => console.log('connected'));
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
setTimeout(() => process.exit(2), 120000);
)JS";

TEST_F(WebSocketEndpointTest, ACertificateErrorCancelsTheHandshake) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("ws_tls"));
  ASSERT_EQ(WriteLoopbackCertificateForTesting(dir.GetPath()), 0);
  base::PeerProcessForTesting tls_peer;
  ASSERT_TRUE(
      tls_peer.Start({"node", "-e", kTlsServer, dir.GetPath().value()}));
  std::optional<std::string> line =
      tls_peer.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(line);
  Request("wss://127.0.0.1:" + *line + "/");
  ASSERT_TRUE(WaitFor([&] { return handshake_.failure.has_value(); }));
  EXPECT_NE(handshake_.failure->find(" -501 -1"), std::string::npos)
      << *handshake_.failure;
  EXPECT_FALSE(handshake_.connected);
}

// A python3-websockets server that prints every frame it receives (kind,
// fin, length) and answers the close.
constexpr char kFrameServer[] = R"PY(
import socket
from websockets.server import ServerConnection
from websockets.http11 import Request
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(1)
print(s.getsockname()[1], flush=True)
s.settimeout(60)
c, _ = s.accept(); c.settimeout(60)
conn = ServerConnection()
done = False
while not done:
    data = c.recv(65536)
    if data:
        conn.receive_data(data)
    else:
        conn.receive_eof(); done = True
    for ev in conn.events_received():
        if isinstance(ev, Request):
            conn.send_response(conn.accept(ev))
        else:
            print('frame %s %d %d' % (ev.opcode.name, ev.fin, len(ev.data)), flush=True)
    for out in conn.data_to_send():
        if out:
            c.sendall(out)
        else:
            c.shutdown(socket.SHUT_WR)
)PY";

// Messages up to 65,536 bytes reach the server as one frame however the
// client writes them; longer ones may come in pieces, continuations after
// the first, the last with fin.
TEST_F(WebSocketEndpointTest, ShortMessagesTravelAsOneFrame) {
  base::PeerProcessForTesting frame_peer;
  ASSERT_TRUE(frame_peer.Start({ZV_WEBSOCKETS_PYTHON, "-c", kFrameServer}));
  std::optional<std::string> line =
      frame_peer.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(line);
  Request("ws://127.0.0.1:" + *line + "/");
  Connect();
  (*socket_)->SendMessage(net::kWebSocketOpCodeText, 65536);
  WriteAll(Pattern(65536, 1), 4096);
  (*socket_)->SendMessage(net::kWebSocketOpCodeBinary, 65537);
  WriteAll(Pattern(65537, 2), 4096);
  (*socket_)->SendMessage(net::kWebSocketOpCodeText, 0);
  (*socket_)->StartClosingHandshake(1000, "");
  ASSERT_TRUE(WaitFor([&] { return client_.dropped.has_value(); }));
  EXPECT_EQ(*client_.dropped, "clean 1000 ");

  std::vector<std::string> frames;
  while (std::optional<std::string> next =
             frame_peer.ReadLine(base::TimeDelta::FromSeconds(20))) {
    frames.push_back(*next);
    if (next->starts_with("frame CLOSE")) break;
  }
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(frames[0], "frame TEXT 1 65536");
  EXPECT_TRUE(frames[1].starts_with("frame BINARY 0 ")) << frames[1];
  // The binary message's frames lie between the first and the last two.
  size_t total = 0;
  for (size_t i = 1; i + 2 < frames.size(); ++i) {
    std::istringstream words(frames[i]);
    std::string frame, kind;
    int fin = -1;
    size_t length = 0;
    words >> frame >> kind >> fin >> length;
    EXPECT_EQ(kind, i == 1 ? "BINARY" : "CONT") << frames[i];
    EXPECT_EQ(fin, i + 3 == frames.size() ? 1 : 0) << frames[i];
    total += length;
  }
  EXPECT_EQ(total, 65537u);
  EXPECT_EQ(frames[frames.size() - 2], "frame TEXT 1 0");
  EXPECT_TRUE(frames.back().starts_with("frame CLOSE 1 ")) << frames.back();
}

// Keeps what the listing hands it: source id, event, phase, URL and state.
class RecordingNetLogObserver : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    const std::string* url = base::DictFindString(entry.params, "url");
    const std::string* state = base::DictFindString(entry.params, "state");
    entries.push_back(
        std::to_string(entry.source.id) + " " +
        std::to_string(static_cast<int>(entry.type)) + " " +
        std::to_string(static_cast<int>(entry.phase)) + " " +
        (url ? *url : "-") + " " + (state ? *state : "-"));
  }
  std::vector<std::string> entries;
};

// The context lists the live endpoints of a new log in the order of their
// channels' sources; an endpoint still waiting for its delay has no channel
// and comes last, adding nothing.
TEST_F(WebSocketEndpointTest, LiveEndpointsAreListedInSourceOrder) {
  Request(Url("/echo?first"));
  Connect();
  auto first_socket = std::move(socket_);
  auto first_client = std::move(client_receiver_);
  handshake_ = RecordingHandshakeClient();
  Request(Url("/echo?second"));
  Connect();
  factory_->throttler().SetFactorSourceForTesting(
      base::BindReusable([] { return int32_t{5000}; }));
  std::vector<PendingConnectionTracker> pending;
  for (int i = 0; i < 20; ++i)
    pending.push_back(*factory_->throttler().IssuePendingConnectionTracker(7));
  Request(Url("/echo?delayed"), {}, {}, 7);
  ASSERT_EQ(factory_->connection_count(), 3u);

  std::vector<const WebSocket*> endpoints = factory_->GetConnections();
  std::sort(endpoints.begin(), endpoints.end(), &WebSocket::HasEarlierSource);
  RecordingNetLogObserver observer;
  for (const WebSocket* endpoint : endpoints) endpoint->AddAliveEntry(&observer);
  ASSERT_EQ(observer.entries.size(), 2u);
  const std::string alive = " 3 1 ";
  EXPECT_TRUE(observer.entries[0].ends_with(alive + Url("/echo?first") +
                                            " CONNECTED"))
      << observer.entries[0];
  EXPECT_TRUE(observer.entries[1].ends_with(alive + Url("/echo?second") +
                                            " CONNECTED"))
      << observer.entries[1];
  EXPECT_FALSE(WebSocket::HasEarlierSource(endpoints[2], endpoints[0]));
  EXPECT_TRUE(WebSocket::HasEarlierSource(endpoints[0], endpoints[2]));
  EXPECT_FALSE(WebSocket::HasEarlierSource(endpoints[1], endpoints[0]));
}

TEST_F(WebSocketEndpointTest, MalformedRequestsAreBadMessages) {
  struct Case {
    std::string url;
    std::vector<std::string> protocols;
    net::IsolationInfo isolation_info;
    std::string error;
  };
  const url::SecurityOrigin top(url::CanonicalURL("http://top.test"));
  const Case cases[] = {
      {Url("/echo"), {},
       net::IsolationInfo::Create(net::IsolationInfo::RequestType::kMainFrame,
                                  top, top, net::SiteForCookies()),
       "WebSocket's IsolationInfo::RequestType must be kOther"},
      {"http://127.0.0.1:1/", {}, net::IsolationInfo(), "Invalid scheme."},
      {Url("/echo"), {"chat", "chat"}, net::IsolationInfo(),
       "Invalid protocols."},
      {Url("/echo"), {"a b"}, net::IsolationInfo(), "Invalid protocols."},
      {Url("/echo"), {""}, net::IsolationInfo(), "Invalid protocols."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    bad_messages_.clear();
    Request(c.url, c.protocols, {}, std::nullopt, c.isolation_info);
    EXPECT_EQ(bad_messages_, std::vector<std::string>{c.error});
    EXPECT_EQ(factory_->connection_count(), 0u);
  }
}

// With 254 connections of one process pending, the 255th is accepted and
// the 256th refused; the browser is never refused.
TEST_F(WebSocketEndpointTest, PendingConnectionsOfAProcessAreCapped) {
  factory_->throttler().SetFactorSourceForTesting(
      base::BindReusable([] { return int32_t{5000}; }));
  std::vector<PendingConnectionTracker> pending;
  for (int i = 0; i < 254; ++i)
    pending.push_back(*factory_->throttler().IssuePendingConnectionTracker(7));
  Request(Url("/echo"), {}, {}, 7);
  EXPECT_EQ(bad_messages_, std::vector<std::string>());
  EXPECT_FALSE(handshake_.failure.has_value()) << *handshake_.failure;
  EXPECT_EQ(factory_->connection_count(), 1u);
  EXPECT_EQ(factory_->throttler().RecordForTesting(7)->pending(), 255);
  Request(Url("/echo"), {}, {}, 7);
  ASSERT_TRUE(WaitFor([&] { return handshake_.failure.has_value(); }));
  EXPECT_EQ(*handshake_.failure, "Insufficient resources -12 -1");
  EXPECT_EQ(factory_->connection_count(), 1u);
  // The accepted one waits its delay (5000 ms at this load) before it
  // opens; the browser's connection does not wait.
  handshake_ = RecordingHandshakeClient();
  Request(Url("/echo"));
  Connect();
  EXPECT_EQ(factory_->connection_count(), 2u);
  // Ending the delayed endpoint before its handshake counts as a failure.
  earlier_receivers_.clear();
  ASSERT_TRUE(WaitFor([&] { return factory_->connection_count() == 1; }));
  EXPECT_EQ(factory_->throttler().RecordForTesting(7)->pending(), 254);
  EXPECT_EQ(factory_->throttler().RecordForTesting(7)->current_failed(), 1);
}

TEST_F(WebSocketEndpointTest, ATokenWithoutAllowlistRevokesAccess) {
  lumo::ScopedHandle ours, theirs;
  ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  handshake_receiver_ =
      std::make_unique<lumom::WebSocketHandshakeClientReceiver>(
          &handshake_, std::move(ours), executor_.GetTaskRunner());
  factory_->CreateWebSocket(
      url::CanonicalURL(Url("/echo")), {}, 0, net::IsolationInfo(), {},
      std::nullopt, url::SecurityOrigin(url::CanonicalURL("http://o.test")),
      std::nullopt, 0, 0, lumo::PendingRemoteHandle(std::move(theirs), 0),
      lumo::PendingRemoteHandle(), lumo::PendingRemoteHandle(),
      lumo::PendingRemoteHandle(), std::nullopt, lumom::TokenRecord{1, 2});
  ASSERT_TRUE(WaitFor([&] { return handshake_.failure.has_value(); }));
  EXPECT_EQ(*handshake_.failure, "Network access revoked -33 -1");
  EXPECT_EQ(factory_->connection_count(), 0u);
}

// Bytes waiting in the received-payload pipe.
uint32_t Queued(const lumo::ScopedHandle& readable) {
  const uint32_t kQuery[2] = {8, 4};
  uint32_t queued = 0;
  EXPECT_EQ(lumo::SystemThunks::ReadData(readable.get(), kQuery, nullptr,
                                         &queued),
            LUMO_RESULT_OK);
  return queued;
}

// A connection of a throttled profile, with the emulated network on mock
// time. At 1500 bytes per second the echo of a 3000-byte message is
// announced at once but its payload stays out of the client's pipe until
// emulated time passes, and a 10-byte message behind it waits too (frames
// the channel read together with a held one follow it without a wait of
// their own). With the upload limited instead, a 1500-byte message leaves
// for the server only after one second.
TEST_F(WebSocketEndpointTest, FramesOfAThrottledProfileWaitForTheEmulatedNetwork) {
  const base::RandomToken profile(51, 52), rule_set(61, 62);
  base::TaskRunnerRef<base::MockTimeTaskRunner> mock =
      new base::MockTimeTaskRunner();
  ThrottlingRegistry::ResetForTesting();
  ThrottlingRegistry::SetClockForTesting(mock->GetMockTickClock(), mock);
  ThrottlingRegistry::ApplyRuleSet(
      profile, rule_set, {{"", ThrottlingConditions(false, 0, 1500, 0)}});
  throttling_profile_ = lumom::TokenRecord{profile.high(), profile.low()};
  Request(Url("/echo"));
  Connect();
  ASSERT_TRUE(factory_->GetConnections().size() == 1 &&
              factory_->GetConnections()[0]->frame_interceptor());
  EXPECT_EQ(ThrottlingRegistry::ProfileForSource(
                factory_->GetConnections()[0]->request_source_id()),
            profile);

  const std::string first = Pattern(3000, 1), second = Pattern(10, 2);
  (*socket_)->SendMessage(net::kWebSocketOpCodeBinary, first.size());
  WriteAll(first);
  (*socket_)->SendMessage(net::kWebSocketOpCodeBinary, second.size());
  WriteAll(second);
  ASSERT_TRUE(WaitFor([&] { return !client_.frames.empty(); }));
  RunFor(base::TimeDelta::FromMilliseconds(200));
  EXPECT_EQ(Queued(handshake_.readable), 0u);

  // Mock time moves a second at a time, each time a frame waits in the
  // interceptor.
  const uint32_t source = factory_->GetConnections()[0]->request_source_id();
  auto waiting = [&] {
    ThrottlingNetworkInterceptor* conditions =
        ThrottlingRegistry::FindInterceptor(source,
                                            url::CanonicalURL(Url("/echo")));
    return conditions && conditions->pending_count() > 0;
  };
  std::string received;
  std::vector<char> buffer(4096);
  auto drain = [&] {
    while (true) {
      uint32_t n = static_cast<uint32_t>(buffer.size());
      if (lumo::SystemThunks::ReadData(handshake_.readable.get(), nullptr,
                                       buffer.data(), &n) != LUMO_RESULT_OK)
        return;
      received.append(buffer.data(), n);
    }
  };
  int seconds = 0;
  while (seconds < 30) {
    ASSERT_TRUE(WaitFor([&] {
      drain();
      return received.size() == first.size() + second.size() || waiting();
    }));
    if (received.size() == first.size() + second.size()) break;
    mock->FastForwardBy(base::TimeDelta::FromSeconds(1));
    ++seconds;
  }
  EXPECT_TRUE(received == first + second);
  EXPECT_GE(seconds, 1);
  EXPECT_TRUE(WaitFor(
      [&] { return ReceivedLength(0) == first.size() + second.size(); }));

  // The peer prints the length of every binary message it gets.
  auto peer_got = [&](base::TimeDelta wait) -> std::optional<std::string> {
    std::optional<std::string> line;
    WaitFor([&] {
      line = peer_.ReadLine(base::TimeDelta::FromMilliseconds(1));
      if (line && !line->starts_with("got ")) line.reset();
      return line.has_value() || (wait -= base::TimeDelta::FromMilliseconds(6))
                                     <= base::TimeDelta();
    });
    return line;
  };
  EXPECT_EQ(peer_got(base::TimeDelta::FromSeconds(5)), "got 3000");
  EXPECT_EQ(peer_got(base::TimeDelta::FromSeconds(5)), "got 10");

  ThrottlingRegistry::ApplyRuleSet(
      profile, rule_set, {{"", ThrottlingConditions(false, 0, 0, 1500)}});
  const std::string third = Pattern(1500, 3);
  (*socket_)->SendMessage(net::kWebSocketOpCodeBinary, third.size());
  WriteAll(third);
  ASSERT_TRUE(WaitFor(waiting));
  EXPECT_EQ(peer_got(base::TimeDelta::FromMilliseconds(200)), std::nullopt);
  mock->FastForwardBy(base::TimeDelta::FromMilliseconds(999));
  EXPECT_EQ(peer_got(base::TimeDelta::FromMilliseconds(100)), std::nullopt);
  mock->FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(peer_got(base::TimeDelta::FromSeconds(5)), "got 1500");
  EXPECT_TRUE(ReadExactly(third.size()) == third);

  // Leaving the profile ends the registration with the endpoint.
  socket_.reset();
  ASSERT_TRUE(WaitFor([&] { return factory_->connection_count() == 0; }));
  EXPECT_EQ(ThrottlingRegistry::ProfileForSource(source), std::nullopt);
  ThrottlingRegistry::ResetForTesting();
  ThrottlingRegistry::SetClockForTesting(nullptr, nullptr);
}

// An observer that records what the endpoint tells it and answers its
// questions as the test says.
class DecidingObserver : public lumom::URLLoaderNetworkServiceObserver {
 public:
  void ReportCertificateError(const lumom::URLRecord& url, int32_t net_error,
                              bool fatal, const lumom::SSLInfoRecord& ssl_info,
                              ReportCertificateErrorCallback callback) override {
    certificate_questions.push_back(url.url + " " + std::to_string(net_error) +
                                    (fatal ? " fatal" : " not fatal"));
    certificate_status.push_back(ssl_info.cert ? ssl_info.cert_status : 0);
    std::move(callback).Run(certificate_answer);
  }
  void RequestClientCertificate(const std::optional<lumom::TokenRecord>&,
                                const lumom::CertificateRequestRecord&,
                                lumo::PendingRemoteHandle) override {}
  void RequestAuthCredentials(const std::optional<lumom::TokenRecord>&,
                              int32_t, bool, const lumom::URLRecord&,
                              const lumom::AuthChallengeRecord&,
                              const std::optional<lumom::ResponseHeadersRecord>&,
                              lumo::PendingRemoteHandle) override {}
  void AskPrivateNetworkPermission(
      int32_t transport_type, int32_t space,
      AskPrivateNetworkPermissionCallback callback) override {
    ++permission_questions;
    permission_asked.push_back(std::to_string(transport_type) + " " +
                               std::to_string(space));
    std::move(callback).Run(permission_answer);
  }
  // The two-valued question belongs to other callers: asked, it fails the
  // test by leaving the connection waiting.
  void AskLocalNetworkPermission(AskLocalNetworkPermissionCallback) override {
    ++two_valued_questions;
  }
  void ReportUrlEvent(const lumom::URLRecord&, const std::string&, int32_t,
                      bool, const std::optional<lumom::CookiePartitionKeyRecord>&,
                      ReportUrlEventCallback) override {}
  void ReportTimedRecord(const lumom::TimedReportRecord&,
                         ReportTimedRecordCallback) override {}
  void ReportDataUse(int32_t, const lumom::ByteCountRecord&,
                     const lumom::ByteCountRecord&) override {}
  void ReportSharedStorageWrites(const lumom::OriginRecord&,
                                 const lumom::StorageMethodList&,
                                 const std::optional<lumom::LockNameRecord>&,
                                 ReportSharedStorageWritesCallback) override {}
  void ReportEventRecordHeader(const lumom::EventHeaderRecord&,
                               const std::optional<lumom::OriginRecord>&) override {}
  void Clone(lumo::PendingReceiverHandle) override {}
  void ReportWebSocketAddressSpace(const lumom::URLRecord& url,
                                   int32_t space) override {
    address_spaces.push_back(url.url + " " + std::to_string(space));
  }
  void ReportPrivateNetworkRequest(const lumom::URLRecord&, int32_t, int32_t,
                                   int32_t) override {}

  int32_t certificate_answer = 0;
  // 0 granted, 1 denied, 2 retry past the cache.
  int32_t permission_answer = 1;
  // "transport space" of each local-network question.
  std::vector<std::string> permission_asked;
  int two_valued_questions = 0;
  std::vector<std::string> certificate_questions;
  // The certificate status of each question; 0 when no certificate came.
  std::vector<uint32_t> certificate_status;
  std::vector<std::string> address_spaces;
  int permission_questions = 0;
};

// Keeps the local-network permission entries of the log.
class PermissionEntries : public net::NetLogObserverBase {
 public:
  void OnAddEntry(const net::NetLogEntry& entry) override {
    if (entry.type !=
        net::NetLogEventType::LOCAL_NETWORK_ACCESS_PERMISSION_REQUESTED)
      return;
    const std::string* space = base::DictFindString(entry.params, "address_space");
    const std::string* transport =
        base::DictFindString(entry.params, "transport_type");
    const std::string* result = base::DictFindString(entry.params, "result");
    entries.push_back((space ? *space : "-") + " " +
                      (transport ? *transport : "-") + " " +
                      (result ? *result : "-"));
  }
  std::vector<std::string> entries;
};

class WebSocketObserverTest : public WebSocketEndpointTest {
 protected:
  // The next request carries an observer of ours.
  void WithObserver() {
    lumo::ScopedHandle ours, theirs;
    ASSERT_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    observer_receivers_.push_back(
        std::make_unique<lumom::URLLoaderNetworkServiceObserverReceiver>(
            &observer_, std::move(ours), executor_.GetTaskRunner()));
    next_observer_ = lumo::PendingRemoteHandle(std::move(theirs), 0);
  }
  void TearDown() override {
    WebSocketEndpointTest::TearDown();
    observer_receivers_.clear();
  }

  DecidingObserver observer_;
  std::vector<std::unique_ptr<lumom::URLLoaderNetworkServiceObserverReceiver>>
      observer_receivers_;
};

// The observer learns the address space of every connection: loopback (0)
// for the local server.
TEST_F(WebSocketObserverTest, TheObserverHearsTheConnectedAddressSpace) {
  WithObserver();
  Request(Url("/echo?space"));
  Connect();
  EXPECT_EQ(observer_.address_spaces,
            std::vector<std::string>{Url("/echo?space") + " 0"});
}

// A public page whose policy asks for permission before reaching less
// public targets: the observer is asked with the connection's transport and
// the target's space, its answer decides, and the answer is logged by name.
// Every answer but a grant blocks with -385, an answer that the address
// came from a cache too (the handshake has no cached address to retry
// past). Without an observer nobody can grant it.
TEST_F(WebSocketObserverTest, TheObserverGrantsOrDeniesLocalNetworkAccess) {
  PermissionEntries log_entries;
  net_log_.AddObserver(&log_entries, net::NetLogCaptureMode::kDefault);
  ClientSecurityState state;
  state.ip_address_space = static_cast<int32_t>(IPAddressSpace::kPublic);
  state.network_access_policy =
      static_cast<int32_t>(LocalNetworkRequestPolicy::LocalNetworkPermission);
  client_security_state_ = state;

  observer_.permission_answer = 0;
  WithObserver();
  Request(Url("/echo"));
  Connect();
  EXPECT_EQ(observer_.permission_questions, 1);

  struct Case {
    const char* name;
    bool with_observer;
    int32_t answer;
    int error;
    int questions;
  };
  const Case cases[] = {
      {"denied", true, 1, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, 2},
      {"retry past the cache", true, 2,
       net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, 3},
      {"no observer", false, 0, net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handshake_ = RecordingHandshakeClient();
    observer_.permission_answer = c.answer;
    if (c.with_observer) WithObserver();
    Request(Url("/echo"));
    ASSERT_TRUE(WaitFor([&] { return handshake_.failure.has_value(); }));
    EXPECT_NE(handshake_.failure->find(" " + std::to_string(c.error) + " "),
              std::string::npos)
        << *handshake_.failure;
    EXPECT_EQ(observer_.permission_questions, c.questions);
  }
  net_log_.RemoveObserver(&log_entries);
  EXPECT_EQ(observer_.two_valued_questions, 0);
  // Direct transport (0) to a loopback target (0).
  EXPECT_EQ(observer_.permission_asked,
            std::vector<std::string>(3, "0 0"));
  EXPECT_EQ(log_entries.entries,
            (std::vector<std::string>{"loopback direct granted",
                                      "loopback direct denied",
                                      "loopback direct retryDueToCache"}));
}

// A certificate the context does not trust: the observer is asked with the
// URL and error, and its answer decides. 0 goes on to the connection; an
// error cancels the handshake with that error.
TEST_F(WebSocketObserverTest, TheObserverDecidesCertificateErrors) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("ws_tls_observer"));
  ASSERT_EQ(WriteLoopbackCertificateForTesting(dir.GetPath()), 0);
  base::PeerProcessForTesting tls_peer;
  ASSERT_TRUE(
      tls_peer.Start({"node", "-e", kTlsServer, dir.GetPath().value()}));
  std::optional<std::string> line =
      tls_peer.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(line);
  const std::string url = "wss://127.0.0.1:" + *line + "/";

  observer_.certificate_answer = net::ERR_CERT_DATE_INVALID;
  WithObserver();
  Request(url);
  ASSERT_TRUE(WaitFor([&] { return handshake_.failure.has_value(); }));
  EXPECT_NE(handshake_.failure->find(" " +
                                     std::to_string(net::ERR_CERT_DATE_INVALID) +
                                     " -1"),
            std::string::npos)
      << *handshake_.failure;
  ASSERT_EQ(observer_.certificate_questions.size(), 1u);
  EXPECT_EQ(observer_.certificate_questions[0],
            url + " " + std::to_string(net::ERR_CERT_AUTHORITY_INVALID) +
                " not fatal");

  handshake_ = RecordingHandshakeClient();
  observer_.certificate_answer = net::OK;
  WithObserver();
  Request(url);
  Connect();
  EXPECT_EQ(observer_.certificate_questions.size(), 2u);
}

// nginx on 127.0.0.1 with a self-signed certificate, passing WebSocket
// upgrades on to the node server's /echo.
class TlsNginxForTesting {
 public:
  explicit TlsNginxForTesting(int backend_port) {
    EXPECT_TRUE(dir_.CreateUniqueTempDir("ws_nginx"));
    EXPECT_EQ(WriteLoopbackCertificateForTesting(dir_.GetPath()), 0);
    const std::string d = dir_.GetPath().value();
    peer_.StartOnFreePort(
        [&](uint16_t port) {
          const std::string conf =
              "daemon off;\nmaster_process off;\npid " + d +
              "/nginx.pid;\nerror_log stderr warn;\n"
              "events { worker_connections 64; }\nhttp {\n  access_log off;\n"
              "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " +
              d + "/proxy;\n  fastcgi_temp_path " + d +
              "/fastcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n"
              "  scgi_temp_path " + d + "/scgi;\n  server {\n"
              "    listen 127.0.0.1:" + std::to_string(port) + " ssl;\n"
              "    ssl_certificate " + d + "/cert.pem;\n"
              "    ssl_certificate_key " + d + "/key.pem;\n"
              "    location / {\n      proxy_pass http://127.0.0.1:" +
              std::to_string(backend_port) + "/echo;\n"
              "      proxy_http_version 1.1;\n"
              "      proxy_set_header Upgrade $http_upgrade;\n"
              "      proxy_set_header Connection upgrade;\n    }\n  }\n}\n";
          EXPECT_TRUE(base::WriteFile(dir_.GetPath().Append("nginx.conf"), conf));
          return std::vector<std::string>{"nginx", "-p", d, "-c",
                                          d + "/nginx.conf"};
        },
        dir_.GetPath().Append("nginx.out"));
  }

  std::string Url() const {
    return "wss://127.0.0.1:" + std::to_string(peer_.port()) + "/";
  }
  uint16_t port() const { return peer_.port(); }

 private:
  base::ScopedTempDir dir_;
  net::test::LoopbackPeer peer_;
};

// nginx's certificate is one the context does not trust. The observer is
// asked with the socket URL, the error and the connection's certificate
// and status: continuing opens the connection (messages reach the server
// behind nginx), an error cancels the handshake with that error, and
// without an observer the handshake ends with -501.
TEST_F(WebSocketObserverTest, TheObserverAnswersNginxsSelfSignedCertificate) {
  TlsNginxForTesting nginx(port_);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_NE(0, nginx.port());
  const std::string question =
      nginx.Url() + " " + std::to_string(net::ERR_CERT_AUTHORITY_INVALID) +
      " not fatal";
  struct Case {
    bool with_observer;
    int32_t answer;
    std::string failure;
  };
  const Case cases[] = {
      {true, net::ERR_CERT_DATE_INVALID,
       " " + std::to_string(net::ERR_CERT_DATE_INVALID) + " -1"},
      {false, 0, " " + std::to_string(net::ERR_INSECURE_RESPONSE) + " -1"},
      {true, net::OK, ""},
  };
  size_t questions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    handshake_ = RecordingHandshakeClient();
    observer_.certificate_answer = c.answer;
    if (c.with_observer) WithObserver();
    Request(nginx.Url());
    if (c.with_observer) ++questions;
    if (!c.failure.empty()) {
      ASSERT_TRUE(WaitFor([&] { return handshake_.failure.has_value(); }));
      EXPECT_TRUE(handshake_.failure->ends_with(c.failure))
          << *handshake_.failure;
      EXPECT_FALSE(handshake_.connected);
    } else {
      Connect();
      (*socket_)->SendMessage(net::kWebSocketOpCodeText, 13);
      WriteAll("through nginx");
      EXPECT_EQ(ReadExactly(13), "through nginx");
    }
    ASSERT_EQ(observer_.certificate_questions.size(), questions);
  }
  for (const std::string& asked : observer_.certificate_questions)
    EXPECT_EQ(asked, question);
  for (uint32_t status : observer_.certificate_status)
    EXPECT_NE(status & net::CERT_STATUS_AUTHORITY_INVALID, 0u) << status;
}

}  // namespace
}  // namespace network
