// The creator's streams against real servers: npm's ws over HTTP/1.1 and
// node's http2 module over HTTP/2. Both offer permessage-deflate and the
// requested sub-protocols, are announced to the connection attempt, and
// upgrade into deflate frame streams that echo.
#include "net/websockets/client/websocket_handshake_stream_creator.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/strings/string_number_conversions.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "net/websockets/client/websocket_http1_handshake_stream.h"
#include "net/websockets/client/websocket_http2_handshake_stream.h"
#include "net/websockets/client/websocket_http2_peer_for_testing.h"

namespace net {
namespace {

using test::TestCompletionCallback;

constexpr char kWsEchoServer[] = R"JS(
const { WebSocketServer } = require('ws');
const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate: true });
wss.on('listening', () => console.log(wss.address().port));
wss.on('connection', (ws) => ws.on('message', (d, b) => ws.send(d, { binary: b })));
setTimeout(() => process.exit(2), 120000);
)JS";

class Observer : public WebSocketHandshakeObserver {
 public:
  void OnHttp1StreamCreated(WebSocketHttp1HandshakeStream* stream) override {
    created.push_back(stream);
  }
  void OnHttp2StreamCreated(WebSocketHttp2HandshakeStream* stream) override {
    created.push_back(stream);
  }
  void OnHttp3StreamCreated(WebSocketHttp3HandshakeStream* stream) override {
    created.push_back(stream);
  }
  void OnHandshakeFailure(const std::string& message, int,
                          std::optional<int>) override {
    ADD_FAILURE() << message;
  }
  std::vector<void*> created;
};

// Counts the handshakes the streams announce.
class CountingConnectDelegate : public WebSocketChannelConnectDelegate {
 public:
  CountingConnectDelegate() : WebSocketChannelConnectDelegate(nullptr) {}
  void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo>) override {
    ++started;
  }
  int started = 0;
};

class WebSocketHandshakeStreamCreatorTest : public testing::Test {
 protected:
  // Runs the handshake on `stream` and echoes one message through the
  // frame stream it upgrades into.
  void HandshakeAndEcho(WebSocketHandshakeStream* stream,
                        const std::string& url, const std::string& method) {
    HttpRequestInfo request;
    request.url = url::CanonicalURL(url);
    request.method = method;
    stream->RegisterRequest(&request);
    ASSERT_EQ(OK, stream->InitializeStream(true, NetRequestPriority::MEDIUM,
                                           SourcedNetLog::Unbound(),
                                           NetCompletionCallback()));
    HttpRequestHeaders headers;
    headers.Put("Host", "127.0.0.1");
    headers.Put("Connection", "Upgrade");
    headers.Put("Upgrade", "websocket");
    headers.Put("Origin", "http://127.0.0.1");
    headers.Put("Sec-WebSocket-Version", "13");
    HttpResponseInfo response;
    TestCompletionCallback sent;
    ASSERT_EQ(OK, sent.GetResult(
                      stream->SendRequest(headers, &response, sent.callback())));
    TestCompletionCallback read;
    ASSERT_EQ(OK, read.GetResult(stream->ReadResponseHeaders(read.callback())));
    EXPECT_EQ(1, delegate_.started);
    std::unique_ptr<WebSocketFrameStream> frames = stream->Upgrade();
    EXPECT_EQ("chat", frames->SubProtocol());
    EXPECT_EQ(0u, frames->Extensions().find("permessage-deflate"))
        << frames->Extensions();

    const std::string text = "through the creator's stream";
    WebSocketFrameRecords out;
    auto record = std::make_unique<WebSocketFrameRecord>(kWebSocketOpCodeText);
    record->head.final = true;
    record->payload = text.data();
    record->payload_size = text.size();
    out.push_back(std::move(record));
    TestCompletionCallback wrote;
    ASSERT_EQ(OK, wrote.GetResult(frames->WriteFrameChunks(&out, wrote.callback())));
    std::string echoed;
    while (echoed.size() < text.size()) {
      WebSocketFrameRecords in;
      TestCompletionCallback got;
      ASSERT_EQ(OK, got.GetResult(frames->ReadFrameChunks(&in, got.callback())));
      for (const auto& frame : in) echoed.append(frame->payload, frame->payload_size);
    }
    EXPECT_EQ(text, echoed);
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  base::PeerProcessForTesting peer_;
  Observer observer_;
  CountingConnectDelegate delegate_;
};

TEST_F(WebSocketHandshakeStreamCreatorTest, Http1StreamAgainstWs) {
  ASSERT_TRUE(peer_.Start({"node", "-e", kWsEchoServer}));
  std::optional<std::string> line =
      peer_.ReadLine(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(line);
  int32_t port = 0;
  ASSERT_TRUE(base::ParseDecimalInt32(*line, &port));
  auto socket = std::make_unique<TcpClientSocket>(
      EndpointList(test::Loopback(static_cast<uint16_t>(port))), &net_log_,
      NetLogSource());
  TestCompletionCallback connected;
  ASSERT_EQ(OK, connected.GetResult(socket->Connect(connected.callback())));
  auto handle = std::make_unique<ClientSocketHandle>();
  handle->SetSocket(std::move(socket));
  handle->set_is_initialized(true);

  WebSocketHandshakeStreamCreator creator(&delegate_, {"chat", "superchat"},
                                          &observer_);
  std::unique_ptr<WebSocketHandshakeStream> stream =
      creator.CreateHttp1Stream(std::move(handle), false, nullptr);
  ASSERT_EQ(1u, observer_.created.size());
  EXPECT_EQ(static_cast<void*>(stream.get()), observer_.created[0]);
  HandshakeAndEcho(stream.get(), "http://127.0.0.1:" + *line + "/", "GET");
}

TEST_F(WebSocketHandshakeStreamCreatorTest, Http2StreamAgainstNodeHttp2) {
  test::Http2WebSocketPeer h2_peer;
  const int32_t port = h2_peer.Start(&net_log_);
  ASSERT_NE(0, port);
  WebSocketHandshakeStreamCreator creator(&delegate_, {"chat"}, &observer_);
  std::unique_ptr<WebSocketHandshakeStream> stream =
      creator.CreateHttp2Stream(h2_peer.owner.session->GetWeakHandle(), {});
  ASSERT_EQ(1u, observer_.created.size());
  EXPECT_EQ(static_cast<void*>(stream.get()), observer_.created[0]);
  HandshakeAndEcho(stream.get(),
                   "https://127.0.0.1:" + std::to_string(port) + "/deflate",
                   "CONNECT");
}

}  // namespace
}  // namespace net
