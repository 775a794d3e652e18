// The plain and deflate frame streams, and the channel over them, against
// peers on loopback: npm's "ws" server, python3-websockets' server and a
// raw-socket python3 peer that plays protocol faults. The test makes the
// opening handshake itself (checking the answer with the client's own
// checks), so that the streams are met exactly as a handshake hands them
// over: a connected socket and the bytes read past the response headers.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/rand_util.h"
#include "base/strings/string_number_conversions.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/socket_test_support.h"
#include "net/socket/tcp_client_socket.h"
#include "base/run_loop.h"
#include "net/websockets/client/websocket_channel.h"
#include "net/websockets/client/websocket_deflate_frame_stream.h"
#include "net/websockets/websocket_deflate_parameters.h"
#include "net/websockets/client/websocket_handshake_checks.h"
#include "net/websockets/client/websocket_plain_frame_stream.h"
#include "net/websockets/client/websocket_socket_handle_adapter.h"

namespace net {
namespace {

using test::TestCompletionCallback;

// Echoes every message as it came (text or binary). Its permessage-deflate
// settings come as JSON in the first argument ("off" for none); it prints
// its port first.
constexpr char kEchoServerScript[] = R"JS(
const { WebSocketServer } = require('ws');
const arg = process.argv[1];
const perMessageDeflate = arg === 'off' ? false : JSON.parse(arg);
const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, perMessageDeflate });
wss.on('listening', () => console.log(wss.address().port));
wss.on('connection', (ws) => {
  ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
});
setTimeout(() => process.exit(2), 120000);
)JS";

struct Message {
  int opcode;
  std::string payload;
};

class WebSocketFrameStreamInteropTest : public testing::Test {
 protected:
  // Starts the echo server and makes the handshake with `offer` as the
  // extensions request header (none when empty).
  void Connect(const std::string& server_deflate, const std::string& offer) {
    ConnectTo({"node", "-e", kEchoServerScript, server_deflate}, offer);
  }

  // The same with the peer `argv` starts, which prints its port first.
  void ConnectTo(const std::vector<std::string>& argv,
                 const std::string& offer) {
    ASSERT_TRUE(peer_.Start(argv));
    std::optional<std::string> port_line =
        peer_.ReadLine(base::TimeDelta::FromSeconds(30));
    ASSERT_TRUE(port_line);
    int32_t port = 0;
    ASSERT_TRUE(base::ParseDecimalInt32(*port_line, &port));
    auto socket = std::make_unique<TcpClientSocket>(
        EndpointList(test::Loopback(static_cast<uint16_t>(port))), &net_log_,
        NetLogSource());
    TestCompletionCallback connected;
    ASSERT_EQ(OK, connected.GetResult(socket->Connect(connected.callback())));

    std::string key_bytes(16, '\0');
    base::FillRandomBytes(key_bytes.data(), key_bytes.size());
    const std::string key = base::EncodeBase64(key_bytes);
    std::string request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: " + key + "\r\n";
    if (!offer.empty()) request += "Sec-WebSocket-Extensions: " + offer + "\r\n";
    request += "\r\n";
    auto out = MakeNetBuffer<StringNetBuffer>(request);
    TestCompletionCallback wrote;
    ASSERT_EQ(static_cast<int>(request.size()),
              wrote.GetResult(socket->Write(out.get(), out->size(),
                                            wrote.callback(),
                                            TrafficAnnotation())));
    std::string response;
    auto in = SizedNetBuffer::Create(4096);
    while (response.find("\r\n\r\n") == std::string::npos) {
      TestCompletionCallback read;
      const int rv =
          read.GetResult(socket->Read(in.get(), in->size(), read.callback()));
      ASSERT_GT(rv, 0);
      response.append(in->data(), rv);
    }
    const size_t end = response.find("\r\n\r\n") + 4;
    // The answer goes through the client's own checks.
    std::shared_ptr<HttpResponseHeaders> headers =
        HttpResponseHeaders::TryCreate(response.substr(0, end));
    ASSERT_TRUE(headers);
    WebSocketHandshakeCheck check;
    check.expected_accept = ComputeWebSocketAcceptKey(key);
    check.report_handshake_failure = [](const std::string& message, int,
                                        std::optional<int>) {
      ADD_FAILURE() << message;
    };
    ASSERT_EQ(OK, CheckHttp1HandshakeResponse(OK, headers.get(), &check));
    ASSERT_EQ(WebSocketHandshakeResult::kConnected, check.result);
    auto leftover = ResizableNetBuffer::Create();
    leftover->SetCapacity(static_cast<int>(response.size() - end) + 1);
    std::memcpy(leftover->data(), response.data() + end, response.size() - end);
    leftover->SetOffset(static_cast<int>(response.size() - end));

    auto handle = std::make_unique<ClientSocketHandle>();
    handle->SetSocket(std::move(socket));
    handle->set_is_initialized(true);
    stream_ = std::make_unique<WebSocketPlainFrameStream>(
        std::make_unique<WebSocketSocketHandleAdapter>(std::move(handle)),
        leftover, check.accepted_sub_protocol, check.accepted_extensions,
        SourcedNetLog::Unbound());
    if (!check.extensions->deflate_enabled) return;
    const PermessageDeflateParameters& parameters =
        check.extensions->deflate_parameters;
    negotiated_ = parameters;
    stream_ = std::make_unique<WebSocketDeflateFrameStream>(
        std::move(stream_), parameters,
        std::make_unique<AlwaysDeflatePredictor>());
  }

  void Send(int opcode, const std::string& payload, bool final = true) {
    WebSocketFrameRecords frames;
    auto frame = std::make_unique<WebSocketFrameRecord>(opcode);
    frame->head.final = final;
    frame->payload = payload.data();
    frame->payload_size = payload.size();
    frames.push_back(std::move(frame));
    TestCompletionCallback wrote;
    ASSERT_EQ(OK, wrote.GetResult(
                      stream_->WriteFrameChunks(&frames, wrote.callback())));
  }

  // The next whole message or control frame.
  std::optional<Message> Receive() {
    std::optional<Message> message;
    while (true) {
      if (pending_.empty()) {
        WebSocketFrameRecords frames;
        TestCompletionCallback read;
        const int rv =
            read.GetResult(stream_->ReadFrameChunks(&frames, read.callback()));
        if (rv != OK) {
          ADD_FAILURE() << "read ended with " << rv;
          return std::nullopt;
        }
        // Payload views last only until the next read: copy them.
        for (const auto& frame : frames) {
          pending_.push_back(
              {frame->head.opcode, frame->head.final,
               std::string(frame->payload, frame->payload_size)});
        }
      }
      Pending next = std::move(pending_.front());
      pending_.erase(pending_.begin());
      if (next.opcode >= kWebSocketOpCodeClose) {
        return Message{next.opcode, next.payload};
      }
      if (!message) message = Message{next.opcode, ""};
      message->payload += next.payload;
      if (next.final) return message;
    }
  }

  void ExerciseConnection();

  struct Pending {
    int opcode;
    bool final;
    std::string payload;
  };

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  base::PeerProcessForTesting peer_;
  std::unique_ptr<WebSocketFrameStream> stream_;
  std::optional<PermessageDeflateParameters> negotiated_;
  std::vector<Pending> pending_;
};

std::string RandomText(size_t size, uint32_t seed) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245 + 12345;
    text[i] = static_cast<char>('a' + (seed >> 16) % 26);
  }
  return text;
}

// Echo, a fragmented message, a ping, a 1 MiB message and a clean close.
void WebSocketFrameStreamInteropTest::ExerciseConnection() {
  Send(kWebSocketOpCodeText, "hello over the wire", true);
  std::optional<Message> echo = Receive();
  ASSERT_TRUE(echo);
  EXPECT_EQ(kWebSocketOpCodeText, echo->opcode);
  EXPECT_EQ("hello over the wire", echo->payload);

  Send(kWebSocketOpCodeBinary, std::string("\x00\x01\xff", 3), false);
  Send(kWebSocketOpCodeContinuation, "tail", true);
  echo = Receive();
  ASSERT_TRUE(echo);
  EXPECT_EQ(kWebSocketOpCodeBinary, echo->opcode);
  EXPECT_EQ(std::string("\x00\x01\xfftail", 7), echo->payload);

  Send(kWebSocketOpCodePing, "are you there", true);
  echo = Receive();
  ASSERT_TRUE(echo);
  EXPECT_EQ(kWebSocketOpCodePong, echo->opcode);
  EXPECT_EQ("are you there", echo->payload);

  const std::string big = RandomText(1 << 20, 42);
  Send(kWebSocketOpCodeText, big, true);
  echo = Receive();
  ASSERT_TRUE(echo);
  EXPECT_EQ(kWebSocketOpCodeText, echo->opcode);
  EXPECT_TRUE(echo->payload == big) << echo->payload.size();

  Send(kWebSocketOpCodeClose, std::string("\x0f\xa0", 2) + "done here", true);
  echo = Receive();
  ASSERT_TRUE(echo);
  EXPECT_EQ(kWebSocketOpCodeClose, echo->opcode);
  WebSocketClosePayload close =
      DecodeWebSocketClosePayload(echo->payload.data(), echo->payload.size());
  EXPECT_FALSE(close.error);
  EXPECT_EQ(4000, close.code);
  EXPECT_EQ("done here", close.reason);
}

TEST_F(WebSocketFrameStreamInteropTest, PlainFramesEcho) {
  ASSERT_NO_FATAL_FAILURE(Connect("off", ""));
  EXPECT_FALSE(negotiated_);
  ExerciseConnection();
}

TEST_F(WebSocketFrameStreamInteropTest, DeflateFramesEchoForEveryWindow) {
  for (int bits = 8; bits <= 15; ++bits) {
    for (bool takeover : {true, false}) {
      SCOPED_TRACE(testing::Message() << bits << " bits, takeover " << takeover);
      std::string offer = "permessage-deflate; server_max_window_bits=" +
                          base::FormatDecimal(bits) +
                          "; client_max_window_bits=" +
                          base::FormatDecimal(bits);
      if (!takeover) {
        offer += "; server_no_context_takeover; client_no_context_takeover";
      }
      ASSERT_NO_FATAL_FAILURE(Connect("{}", offer));
      ASSERT_TRUE(negotiated_);
      EXPECT_EQ(bits, negotiated_->server_max_window_bits.bits);
      EXPECT_EQ(takeover ? DeflateContextMode::kKeepBetweenMessages
                         : DeflateContextMode::kResetEachMessage,
                negotiated_->client_context_mode);
      ASSERT_NO_FATAL_FAILURE(ExerciseConnection());
      stream_.reset();
      pending_.clear();
      peer_.Stop();
    }
  }
}

// An echo server of python3-websockets; its permessage-deflate settings
// come as JSON in the first argument ("off" for none). It prints its port.
constexpr char kPythonEchoServer[] = R"PY(
import asyncio, json, sys
import websockets
from websockets.extensions.permessage_deflate import (
    ServerPerMessageDeflateFactory)

async def echo(ws, path=None):
    async for message in ws:
        await ws.send(message)

async def main():
    arg = sys.argv[1]
    extensions = ([] if arg == 'off' else
                  [ServerPerMessageDeflateFactory(**json.loads(arg))])
    async with websockets.serve(echo, '127.0.0.1', 0, compression=None,
                                extensions=extensions, max_size=None) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.sleep(120)

asyncio.run(main())
)PY";

TEST_F(WebSocketFrameStreamInteropTest, PythonWebSocketsServer) {
  struct Case {
    const char* settings;
    const char* offer;
    bool deflate;
    // The window the server names for what the client compresses.
    int client_bits = 0;
  } cases[] = {
      {"off", "", false},
      {"{}", kOfferedDeflateExtension, true},
      {R"({"server_max_window_bits": 9, "client_max_window_bits": 10,)"
       R"( "server_no_context_takeover": true,)"
       R"( "client_no_context_takeover": true})",
       kOfferedDeflateExtension, true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ASSERT_NO_FATAL_FAILURE(ConnectTo(
        {ZV_WEBSOCKETS_ORACLE_PYTHON, "-c", kPythonEchoServer, c.settings},
        c.offer));
    EXPECT_EQ(c.deflate, negotiated_.has_value());
    if (c.client_bits) {
      ASSERT_TRUE(negotiated_);
      EXPECT_EQ(c.client_bits, negotiated_->client_max_window_bits.bits);
      EXPECT_EQ(DeflateContextMode::kResetEachMessage,
                negotiated_->server_context_mode);
    }
    ASSERT_NO_FATAL_FAILURE(ExerciseConnection());
    stream_.reset();
    pending_.clear();
    negotiated_.reset();
    peer_.Stop();
  }
}

// The server picks narrower windows than the client offered: the client
// compresses with what the server names and inflates whatever comes.
TEST_F(WebSocketFrameStreamInteropTest, DeflateWithServerChosenWindows) {
  ASSERT_NO_FATAL_FAILURE(Connect(
      R"({"serverMaxWindowBits": 9, "clientMaxWindowBits": 10,)"
      R"( "serverNoContextTakeover": true})",
      "permessage-deflate; client_max_window_bits"));
  ASSERT_TRUE(negotiated_);
  EXPECT_EQ(10, negotiated_->client_max_window_bits.bits);
  ExerciseConnection();
}

// The owner of a channel: collects whole messages and the end.
class ChannelOwner : public WebSocketChannelEvents {
 public:
  struct Log {
    std::vector<std::pair<int, std::string>> messages;
    std::string current;
    int current_type = 0;
    std::optional<std::string> end;
    base::SingleUseClosure quit;
    // Run only when the channel ends.
    base::SingleUseClosure quit_on_end;
  };
  explicit ChannelOwner(Log* log) : log_(log) {}

  void OnAddChannelResponse(std::unique_ptr<WebSocketHandshakeResponseInfo>,
                            const std::string&, const std::string&) override {}
  void DataFrameReceived(bool final, int type,
                         std::string_view payload) override {
    if (type != kWebSocketOpCodeContinuation) log_->current_type = type;
    log_->current += payload;
    if (!final) return;
    log_->messages.emplace_back(log_->current_type, std::move(log_->current));
    log_->current.clear();
    Quit();
  }
  bool PendingDataFramesExist() override { return false; }
  void SendFrameDone() override {}
  void ClosingHandshakeStarted() override {}
  void ChannelDropped(bool was_clean, uint16_t code,
                      const std::string& reason) override {
    log_->end = std::string(was_clean ? "clean " : "unclean ") +
                std::to_string(code) + " " + reason;
    Quit();
    if (log_->quit_on_end) std::move(log_->quit_on_end).Run();
  }
  void ChannelFailed(const std::string& message, int,
                     std::optional<int>) override {
    log_->end = "failed " + message;
    Quit();
    if (log_->quit_on_end) std::move(log_->quit_on_end).Run();
  }
  void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo>) override {}
  // The connection is made by the test itself: none of these is asked.
  void RequestCreated(URLRequest*) override {}
  int RequestConnected(URLRequest*, const TransportInfo&,
                       NetCompletionCallback) override {
    return OK;
  }
  void CertificateError(std::unique_ptr<WebSocketSslErrorCallbacks> callbacks,
                        const url::CanonicalURL&, int net_error,
                        const SSLInfo& ssl_info, bool) override {
    callbacks->CancelSslRequest(net_error, &ssl_info);
  }
  int OnAuthRequired(const AuthChallengeDetails&, const HttpResponseHeaders&,
                     const IPEndPoint&,
                     base::SingleUseCallback<void(const UserCredentials*)>,
                     std::optional<UserCredentials>*) override {
    return OK;
  }

 private:
  void Quit() {
    if (log_->quit) std::move(log_->quit).Run();
  }
  Log* const log_;
};

// The channel over both frame streams: text and binary echo, a 1 MiB
// message, and a clean close with the code and reason the server echoes.
TEST_F(WebSocketFrameStreamInteropTest, ChannelRunsOverBothFrameStreams) {
  for (bool deflate : {false, true}) {
    SCOPED_TRACE(deflate ? "deflate" : "plain");
    ASSERT_NO_FATAL_FAILURE(
        Connect(deflate ? "{}" : "off",
                deflate ? "permessage-deflate; client_max_window_bits" : ""));
    ChannelOwner::Log log;
    WebSocketChannel channel(
        std::make_unique<ChannelOwner>(&log), nullptr, nullptr,
        [this](const WebSocketConnectParams&, URLRequestContext*,
               const SourcedNetLog&,
               std::unique_ptr<WebSocketChannelConnectDelegate> delegate)
            -> std::unique_ptr<WebSocketStreamRequest> {
          delegate->ConnectSucceeded(
              std::move(stream_),
              std::make_unique<WebSocketHandshakeResponseInfo>());
          return nullptr;
        });
    WebSocketConnectParams params;
    params.socket_url = url::CanonicalURL("ws://127.0.0.1/");
    channel.WebSocketChannelSendAddChannelRequest(std::move(params));
    ASSERT_EQ(WebSocketChannelState::kConnected, channel.state());
    ASSERT_EQ(kChannelAlive, channel.WebSocketChannelReadFrames());

    auto wait = [&log] {
      base::RunLoop loop;
      log.quit = loop.QuitClosure();
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
      loop.Run();
      log.quit.Reset();
    };
    const std::string big = RandomText(1 << 20, 5);
    const std::pair<int, std::string> sent[] = {
        {kWebSocketOpCodeText, "caf\xc3\xa9"},
        {kWebSocketOpCodeBinary, std::string("\x00\xff", 2)},
        {kWebSocketOpCodeText, big}};
    for (const auto& [opcode, payload] : sent) {
      ASSERT_EQ(kChannelAlive,
                channel.WebSocketChannelSendFrame(
                    true, opcode, MakeNetBuffer<StringNetBuffer>(payload),
                    payload.size()));
      wait();
      ASSERT_FALSE(log.messages.empty());
      EXPECT_EQ(opcode, log.messages.back().first);
      EXPECT_TRUE(payload == log.messages.back().second)
          << log.messages.back().second.size();
    }
    ASSERT_EQ(kChannelAlive, channel.StartClosingHandshake(4000, "bye now"));
    wait();
    EXPECT_EQ("clean 4000 bye now", log.end.value_or("none"));
    peer_.Stop();
  }
}

// A raw-socket peer: answers the handshake (with permessage-deflate when
// its second argument is "deflate"), sends the bytes given in hex as its
// first argument, then prints every frame the client sends ("frame",
// opcode, payload in hex) until a close frame or the end of the
// connection, and prints "end".
constexpr char kScriptedPeer[] = R"PY(
import base64, hashlib, socket, sys
script = bytes.fromhex(sys.argv[1])
deflate = sys.argv[2] == 'deflate'
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(1)
listener.settimeout(60)
print(listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.settimeout(60)
request = b''
while b'\r\n\r\n' not in request:
    chunk = conn.recv(4096)
    if not chunk:
        sys.exit(1)
    request += chunk
key = [l.split(b':', 1)[1].strip() for l in request.split(b'\r\n')
       if l.lower().startswith(b'sec-websocket-key:')][0]
accept = base64.b64encode(hashlib.sha1(
    key + b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest())
answer = (b'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n'
          b'Connection: Upgrade\r\nSec-WebSocket-Accept: ' + accept + b'\r\n')
if deflate:
    answer += (b'Sec-WebSocket-Extensions: permessage-deflate; '
               b'client_max_window_bits=15\r\n')
conn.sendall(answer + b'\r\n' + script)
buffer = b''
def need(n):
    global buffer
    while len(buffer) < n:
        chunk = conn.recv(65536)
        if not chunk:
            raise EOFError
        buffer += chunk
    out, buffer = buffer[:n], buffer[n:]
    return out
try:
    while True:
        b0, b1 = need(2)
        length = b1 & 0x7f
        if length == 126:
            length = int.from_bytes(need(2), 'big')
        elif length == 127:
            length = int.from_bytes(need(8), 'big')
        mask = need(4) if b1 & 0x80 else b'\0\0\0\0'
        payload = bytes(c ^ mask[i % 4] for i, c in enumerate(need(length)))
        print('frame', b0 & 0x0f, payload.hex(), flush=True)
        if b0 & 0x0f == 8:
            break
except (EOFError, OSError):
    pass
print('end', flush=True)
conn.close()
)PY";

// A server frame (unmasked unless `key` is given).
std::string ServerFrame(int opcode, const std::string& payload, bool final = true,
                        bool rsv1 = false, bool rsv2 = false,
                        std::optional<WebSocketMaskKey> key = std::nullopt) {
  WebSocketFrameHead head(opcode);
  head.final = final;
  head.reserved1 = rsv1;
  head.reserved2 = rsv2;
  head.masked = key.has_value();
  head.payload_length = payload.size();
  std::string out(WebSocketFrameHeaderLength(head), '\0');
  EXPECT_EQ(static_cast<int>(out.size()),
            EncodeWebSocketFrameHeader(head, key.value_or(WebSocketMaskKey{}),
                                       out.data(), out.size()));
  std::string body = payload;
  if (key) ApplyWebSocketMask(*key, 0, body.data(), body.size());
  return out + body;
}

std::string ClosePayload(uint16_t code, const std::string& reason = "") {
  std::string out;
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
  return out + reason;
}

std::string Hex(const std::string& bytes) {
  return base::BytesToHexLower(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

struct ProtocolCase {
  const char* name;
  std::string script;
  bool deflate = false;
  // The messages the owner receives, then how the channel ended.
  std::vector<std::string> messages;
  std::string end;
  // What the peer received from the client, in order.
  std::vector<std::string> received;
};

std::string CloseLine(uint16_t code, const std::string& reason) {
  return "frame 8 " + Hex(ClosePayload(code, reason));
}

TEST_F(WebSocketFrameStreamInteropTest, ProtocolCasesFromARawPeer) {
  const std::string done = ServerFrame(kWebSocketOpCodeClose, ClosePayload(1000, "done"));
  const std::string echo_done = CloseLine(1000, "done");
  const std::string bad_header = "failed Invalid frame header";
  const std::string protocol_close = CloseLine(1002, "WebSocket Protocol Error");
  std::string one_byte_fragments;
  const std::string hello = "Hello";
  for (size_t i = 0; i < hello.size(); ++i) {
    one_byte_fragments +=
        ServerFrame(i == 0 ? kWebSocketOpCodeText : kWebSocketOpCodeContinuation,
                    hello.substr(i, 1), i + 1 == hello.size());
  }
  const std::string invalid = "ok\xed\xa0\x80";
  std::string invalid_split;
  for (size_t i = 0; i < invalid.size(); ++i) {
    invalid_split +=
        ServerFrame(i == 0 ? kWebSocketOpCodeText : kWebSocketOpCodeContinuation,
                    invalid.substr(i, 1), i + 1 == invalid.size());
  }
  const ProtocolCase cases[] = {
      {"1-byte fragments", one_byte_fragments + done, false, {"1 Hello"},
       "clean 1000 done", {echo_done}},
      {"ping between fragments",
       ServerFrame(kWebSocketOpCodeText, "He", false) +
           ServerFrame(kWebSocketOpCodePing, "p") +
           ServerFrame(kWebSocketOpCodeContinuation, "llo") + done,
       false, {"1 Hello"}, "clean 1000 done", {"frame 10 70", echo_done}},
      {"continuation first", ServerFrame(kWebSocketOpCodeContinuation, "x"), false,
       {}, "failed Received unexpected continuation frame.",
       {CloseLine(1002, "Unexpected continuation")}},
      {"text inside a fragmented message",
       ServerFrame(kWebSocketOpCodeText, "a", false) +
           ServerFrame(kWebSocketOpCodeText, "b"),
       false, {},
       "failed Received start of new message but previous message is "
       "unfinished.",
       {CloseLine(1002, "Previous data frame unfinished")}},
      {"ping of 125 bytes",
       ServerFrame(kWebSocketOpCodePing, std::string(125, 'q')) + done, false, {},
       "clean 1000 done",
       {"frame 10 " + Hex(std::string(125, 'q')), echo_done}},
      {"ping of 126 bytes", ServerFrame(kWebSocketOpCodePing, std::string(126, 'q')),
       false, {}, bad_header, {protocol_close}},
      {"fragmented ping", ServerFrame(kWebSocketOpCodePing, "p", false), false, {},
       bad_header, {protocol_close}},
      {"ignored pong", ServerFrame(kWebSocketOpCodePong, "unasked") + done, false,
       {}, "clean 1000 done", {echo_done}},
      {"reserved bit",
       ServerFrame(kWebSocketOpCodeText, "x", true, false, true), false, {},
       "failed One or more reserved bits are on: reserved1 = 0, reserved2 = 1, "
       "reserved3 = 0",
       {CloseLine(1002, "Invalid reserved bit")}},
      {"opcode 3", ServerFrame(3, ""), false, {},
       "failed Unrecognized frame opcode: 3", {CloseLine(1002, "Unknown opcode")}},
      {"opcode 11", ServerFrame(11, ""), false, {},
       "failed Unrecognized frame opcode: 11",
       {CloseLine(1002, "Unknown opcode")}},
      {"masked server frame",
       ServerFrame(kWebSocketOpCodeText, "x", true, false, false,
                   WebSocketMaskKey{1, 2, 3, 4}),
       false, {},
       "failed A server must not mask any frames that it sends to the client.",
       {CloseLine(1002, "Masked frame from server")}},
      {"invalid UTF-8 split over fragments", invalid_split, false, {},
       "failed Could not decode a text frame as UTF-8.",
       {CloseLine(1002, "Invalid UTF-8 in text frame")}},
      {"invalid UTF-8 close reason",
       ServerFrame(kWebSocketOpCodeClose, ClosePayload(1000, "\xc0\x80")), false,
       {}, "failed Received a broken close frame containing invalid UTF-8.",
       {CloseLine(1002, "Invalid UTF-8 in Close frame")}},
      {"close code 1005 received",
       ServerFrame(kWebSocketOpCodeClose, ClosePayload(1005)), false, {},
       "failed Received a broken close frame containing a reserved status code.",
       {CloseLine(1002, "")}},
      {"close code 4999 received",
       ServerFrame(kWebSocketOpCodeClose, ClosePayload(4999, "odd")), false, {},
       "clean 4999 odd", {CloseLine(4999, "odd")}},
      {"RSV1 without deflate", ServerFrame(kWebSocketOpCodeText, "x", true, true),
       false, {},
       "failed One or more reserved bits are on: reserved1 = 1, reserved2 = 0, "
       "reserved3 = 0",
       {CloseLine(1002, "Invalid reserved bit")}},
      {"RSV1 on a continuation",
       ServerFrame(kWebSocketOpCodeText, std::string(1, '\0'), false, true) +
           ServerFrame(kWebSocketOpCodeContinuation, "", true, true),
       true, {}, bad_header, {protocol_close}},
      {"RSV1 on a control frame",
       ServerFrame(kWebSocketOpCodePing, "", true, true), true, {},
       "failed One or more reserved bits are on: reserved1 = 1, reserved2 = 0, "
       "reserved3 = 0",
       {CloseLine(1002, "Invalid reserved bit")}},
      {"empty compressed message",
       ServerFrame(kWebSocketOpCodeText, std::string(1, '\0'), true, true) + done,
       true, {"1 "}, "clean 1000 done", {echo_done}},
      {"garbage deflate data",
       ServerFrame(kWebSocketOpCodeBinary, "\xff\xfe\xfd\xfc", true, true), true,
       {}, bad_header, {protocol_close}},
  };
  for (const ProtocolCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(ConnectTo(
        {"python3", "-c", kScriptedPeer, Hex(c.script),
         c.deflate ? "deflate" : "plain"},
        c.deflate ? kOfferedDeflateExtension : ""));
    ChannelOwner::Log log;
    WebSocketChannel channel(
        std::make_unique<ChannelOwner>(&log), nullptr, nullptr,
        [this](const WebSocketConnectParams&, URLRequestContext*,
               const SourcedNetLog&,
               std::unique_ptr<WebSocketChannelConnectDelegate> delegate)
            -> std::unique_ptr<WebSocketStreamRequest> {
          delegate->ConnectSucceeded(
              std::move(stream_),
              std::make_unique<WebSocketHandshakeResponseInfo>());
          return nullptr;
        });
    WebSocketConnectParams params;
    params.socket_url = url::CanonicalURL("ws://127.0.0.1/");
    channel.WebSocketChannelSendAddChannelRequest(std::move(params));
    if (channel.WebSocketChannelReadFrames() == kChannelAlive && !log.end) {
      base::RunLoop loop;
      log.quit_on_end = loop.QuitClosure();
      base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
          FROM_HERE, loop.QuitClosure(), base::TimeDelta::FromSeconds(30));
      loop.Run();
    }
    std::vector<std::string> messages;
    for (const auto& [type, payload] : log.messages)
      messages.push_back(std::to_string(type) + " " + payload);
    EXPECT_EQ(c.messages, messages);
    EXPECT_EQ(c.end, log.end.value_or("none"));
    std::vector<std::string> received;
    while (std::optional<std::string> line =
               peer_.ReadLine(base::TimeDelta::FromSeconds(30))) {
      if (*line == "end") break;
      received.push_back(*line);
    }
    EXPECT_EQ(c.received, received);
    peer_.Stop();
  }
}

}  // namespace
}  // namespace net
