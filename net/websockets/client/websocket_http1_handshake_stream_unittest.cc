// The HTTP/1.1 handshake stream against a scripted python3 server on
// loopback: what it sends, the answers it accepts and refuses, the frames
// that come with the 101, and the renewal after a 401.
#include "net/websockets/client/websocket_http1_handshake_stream.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/metrics/histogram_functions.h"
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
#include "net/websockets/client/websocket_http2_peer_for_testing.h"

namespace net {
namespace {

using test::TestCompletionCallback;

// Serves one connection: for each answer in the JSON list of its first
// argument it reads a request, prints "header <name>" for each header line
// and "key <value>" and "sent <bytes>", then writes the answer with
// "{accept}" replaced. An answer's "frames" (hex) and "deflate" (a text
// sent as one compressed message) follow it in the same write. An empty
// answer closes the connection. Prints "end" when the client goes.
constexpr char kHandshakePeer[] = R"PY(
import base64, hashlib, json, socket, sys, zlib
answers = json.loads(sys.argv[1])
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(1)
listener.settimeout(60)
print(listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.settimeout(60)
buffer = b''
for answer in answers:
    while b'\r\n\r\n' not in buffer:
        chunk = conn.recv(4096)
        if not chunk:
            sys.exit(1)
        buffer += chunk
    request, buffer = buffer.split(b'\r\n\r\n', 1)
    print('sent', len(request) + 4, flush=True)
    key = b''
    for line in request.split(b'\r\n')[1:]:
        name, value = line.split(b':', 1)
        print('header', name.decode(), flush=True)
        if name.lower() == b'sec-websocket-key':
            key = value.strip()
            print('key', key.decode(), flush=True)
    if not answer['response']:
        conn.close()
        print('end', flush=True)
        sys.exit(0)
    accept = base64.b64encode(hashlib.sha1(
        key + b'258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest()).decode()
    out = answer['response'].replace('{accept}', accept).encode()
    out += bytes.fromhex(answer.get('frames', ''))
    if 'deflate' in answer:
        c = zlib.compressobj(wbits=-15)
        body = c.compress(answer['deflate'].encode()) + c.flush(zlib.Z_SYNC_FLUSH)
        body = body[:-4]
        out += bytes([0xc1, len(body)]) + body
    conn.sendall(out)
try:
    while conn.recv(4096):
        pass
except OSError:
    pass
print('end', flush=True)
conn.close()
)PY";

// The head ends after its last header line, without the blank line that closes it, so a test can
// add more headers. Each user appends the closing "\r\n" itself.
constexpr char kSwitching[] =
    "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
    "Connection: Upgrade\r\nSec-WebSocket-Accept: {accept}\r\n";

// Quotes a text as a JSON string for the peer's json.loads(). Quotes, backslashes, CR and LF are
// escaped, which covers the answers used here: realm="x" in the 401 becomes realm=\"x\". Other
// control characters pass through raw, and json.loads() rejects those, so an answer must not
// contain them.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// One scripted reply of the peer. The constructor is not explicit because the brace lists passed
// to Start() build Answers by copy-list-initialization.
struct Answer {
  Answer(std::string response, std::string frames_hex = "",
         std::optional<std::string> deflate = std::nullopt)
      : response(std::move(response)),
        frames_hex(std::move(frames_hex)),
        deflate(std::move(deflate)) {}
  // Empty makes the peer close the connection after it has read the request, and the rest of the
  // script is not played.
  std::string response;
  // Hex digits, since frame bytes such as 0x81 are not valid UTF-8 on their own and could not
  // travel as JSON text.
  std::string frames_hex;
  // The peer tests whether the key is there, so nullopt and an empty text differ: the latter still
  // sends a message. The peer writes the compressed length into a single byte, so it has to stay
  // below 126, where WebSocket's longer length forms begin.
  std::optional<std::string> deflate;
};

// Builds the peer's script. One Answer("a") gives [{"response":"a","frames":""}], and an empty
// list gives [].
std::string AnswersJson(const std::vector<Answer>& answers) {
  std::string out = "[";
  for (const Answer& answer : answers) {
    // The text starts as "[", so a size above 1 means that an element is already written and a
    // comma is due.
    if (out.size() > 1) out += ",";
    out += "{\"response\":" + JsonText(answer.response) +
           ",\"frames\":" + JsonText(answer.frames_hex);
    if (answer.deflate) out += ",\"deflate\":" + JsonText(*answer.deflate);
    out += "}";
  }
  return out + "]";
}

// Keeps what the stream reports, so that tests can compare it after the exchange.
class RecordingObserver : public WebSocketHandshakeObserver {
 public:
  void OnHttp1StreamCreated(WebSocketHttp1HandshakeStream* stream) override {
    created.push_back(stream);
  }
  void OnHttp2StreamCreated(WebSocketHttp2HandshakeStream*) override {}
  void OnHttp3StreamCreated(WebSocketHttp3HandshakeStream*) override {}
  void OnHandshakeFailure(const std::string& message, int net_error,
                          std::optional<int> response_code) override {
    // Joins the report into one comparable string, for example "... 200 | -2 | 200". Without a
    // response code the text stops after the net error, so a code that was wrongly passed or left
    // out fails the comparison as well.
    failures.push_back(message + " | " + std::to_string(net_error) +
                       (response_code ? " | " + std::to_string(*response_code)
                                      : ""));
  }
  // Borrowed pointers, good for comparing identity; the streams belong to whoever asked for them.
  std::vector<WebSocketHttp1HandshakeStream*> created;
  std::vector<std::string> failures;
};

// Keeps the request handed over at the start of the handshake instead of passing it on. The base
// class gets a null pointer, since no channel takes part in these tests.
class RecordingConnectDelegate : public WebSocketChannelConnectDelegate {
 public:
  RecordingConnectDelegate() : WebSocketChannelConnectDelegate(nullptr) {}
  void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo> request) override {
    requests.push_back(std::move(request));
  }
  std::vector<std::unique_ptr<WebSocketHandshakeRequestInfo>> requests;
};

// Joins one peer process, one connected socket and one handshake stream. A test calls Start(),
// then Exchange(), and reads with PeerLines() what the peer saw.
class WebSocketHttp1HandshakeStreamTest : public testing::Test {
 protected:
  // Leaves stream_ ready for Exchange() on a connected socket. The assertions in here end only
  // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE. Unless a test passes its own list,
  // the deflate extension is offered.
  void Start(const std::vector<Answer>& answers,
             std::vector<std::string> extensions = {kOfferedDeflateExtension},
             std::vector<std::string> sub_protocols = {}) {
    ASSERT_TRUE(peer_.Start({"python3", "-c", kHandshakePeer,
                             AnswersJson(answers)}));
    // The peer binds port 0, lets the system choose and prints the port once it listens. Waiting
    // for that line means the connect below cannot come too early.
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
    auto handle = std::make_unique<ClientSocketHandle>();
    // The wrapper sits between the stream and the real socket and notes the annotation of each
    // write in annotations_.
    handle->SetSocket(std::make_unique<test::AnnotationRecordingSocket>(
        std::move(socket), &annotations_));
    // The socket was put into the handle directly rather than by a pool, so the handle is marked
    // as initialized by hand.
    handle->set_is_initialized(true);
    stream_ = std::make_unique<WebSocketHttp1HandshakeStream>(
        std::move(handle), &delegate_, false, std::move(sub_protocols),
        std::move(extensions), &observer_, nullptr);
    // The URL names no port although the peer listens on another one than the default. That does
    // no harm, as the socket is connected already.
    request_.url = url::CanonicalURL("http://127.0.0.1/chat");
    request_.method = "GET";
  }

  // Runs one exchange on `stream`; the result of reading the answer.
  int Exchange(WebSocketHttp1HandshakeStream* stream) {
    stream->RegisterRequest(&request_);
    TestCompletionCallback init;
    EXPECT_EQ(OK, init.GetResult(stream->InitializeStream(
                      true, NetRequestPriority::MEDIUM,
                      SourcedNetLog::Unbound(), init.callback())));
    // The headers a caller supplies. Key, extensions and sub-protocols are left out on purpose,
    // because the stream adds them itself behind these.
    HttpRequestHeaders headers;
    headers.Put("Host", "127.0.0.1");
    headers.Put("Connection", "Upgrade");
    headers.Put("Pragma", "no-cache");
    headers.Put("Cache-Control", "no-cache");
    headers.Put("Upgrade", "websocket");
    headers.Put("Origin", "http://127.0.0.1");
    headers.Put("Sec-WebSocket-Version", "13");
    TestCompletionCallback sent;
    const int rv = sent.GetResult(
        stream->SendRequest(headers, &response_, sent.callback()));
    // EXPECT rather than ASSERT, as a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(OK, rv);
    TestCompletionCallback read;
    return read.GetResult(stream->ReadResponseHeaders(read.callback()));
  }

  // The peer's lines up to and including `last`.
  std::vector<std::string> PeerLines(const std::string& last) {
    std::vector<std::string> lines;
    // The loop also ends when ReadLine() gives nothing, so the result may lack `last` or be empty.
    // Lines are consumed: a second call goes on where the first one stopped.
    while (std::optional<std::string> line =
               peer_.ReadLine(base::TimeDelta::FromSeconds(30))) {
      lines.push_back(*line);
      // A match at position 0 is a prefix test, so "key" stops at a line such as "key <value>".
      if (line->rfind(last, 0) == 0) break;
    }
    return lines;
  }

  // Members are destroyed in reverse order: stream_ goes before the delegate and observer it
  // points at, which must outlive it, and the executor goes after all of them.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  base::PeerProcessForTesting peer_;
  RecordingObserver observer_;
  RecordingConnectDelegate delegate_;
  HttpRequestInfo request_;
  HttpResponseInfo response_;
  std::unique_ptr<WebSocketHttp1HandshakeStream> stream_;
  // The traffic annotation of each write on the connection.
  std::vector<int32_t> annotations_;
};

// The bytes 0x81 0x05 become "8105". The cast to unsigned bytes is needed because std::string
// holds char.
std::string Hex(const std::string& bytes) {
  return base::BytesToHexLower(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The frames share a write with the 101, so reading the headers may already pull them off the
// socket, and the upgraded stream has to deliver them all the same. The literal is split after
// \x05 because the "e" of "early" is a hex digit and would be read as part of the escape.
TEST_F(WebSocketHttp1HandshakeStreamTest, UpgradeDeliversFramesSentWithThe101) {
  // A text frame "early" and a binary frame "x" in the 101's packet.
  ASSERT_NO_FATAL_FAILURE(Start(
      {{std::string(kSwitching) + "\r\n",
        Hex(std::string("\x81\x05" "early" "\x82\x01x", 9))}},
      {}));
  ASSERT_EQ(OK, Exchange(stream_.get()));
  EXPECT_EQ(WebSocketHandshakeResult::kConnected, stream_->result());
  ASSERT_EQ(1u, delegate_.requests.size());
  EXPECT_TRUE(delegate_.requests[0]->headers.Lookup("Sec-WebSocket-Key"));
  // The test asked for an empty extension list, which must drop the header rather than send it
  // with an empty value.
  EXPECT_FALSE(delegate_.requests[0]->headers.Lookup("Sec-WebSocket-Extensions"));

  std::unique_ptr<WebSocketFrameStream> frames = stream_->Upgrade();
  WebSocketFrameRecords records;
  TestCompletionCallback read;
  ASSERT_EQ(OK, read.GetResult(frames->ReadFrameChunks(&records, read.callback())));
  ASSERT_EQ(2u, records.size());
  EXPECT_EQ("early", std::string(records[0]->payload, records[0]->payload_size));
  EXPECT_EQ(kWebSocketOpCodeBinary, records[1]->head.opcode);
  const std::vector<std::string> lines = PeerLines("key");
  ASSERT_FALSE(lines.empty());
  // The handshake's byte counts survive the upgrade.
  int32_t sent = 0;
  // Start() has consumed the port line, so the first line left is "sent <bytes>"; substr(5) cuts
  // off "sent ".
  ASSERT_TRUE(base::ParseDecimalInt32(lines[0].substr(5), &sent));
  EXPECT_EQ(sent, stream_->GetTotalSentBytes());
  // A lower bound that holds whether or not frame bytes are counted: the 8 characters of
  // "{accept}" became a 28-character Base64 digest, and the closing blank line came on top.
  EXPECT_GT(stream_->GetTotalReceivedBytes(),
            static_cast<int64_t>(strlen(kSwitching)));
}

// The handshake and the frames after it go out with the request's traffic
// annotation; a request without one sends none.
TEST_F(WebSocketHttp1HandshakeStreamTest, WritesCarryTheRequestsTrafficAnnotation) {
  // The value -1 stands for a request without an annotation, for which the writes are expected to
  // carry 0.
  for (const int32_t hash : {424242, -1}) {
    SCOPED_TRACE(hash);
    annotations_.clear();
    ASSERT_NO_FATAL_FAILURE(Start({{std::string(kSwitching) + "\r\n"}}, {}));
    request_.traffic_annotation_hash = hash;
    ASSERT_EQ(OK, Exchange(stream_.get()));
    std::unique_ptr<WebSocketFrameStream> frames = stream_->Upgrade();
    WebSocketFrameRecords records;
    records.push_back(std::make_unique<WebSocketFrameRecord>(kWebSocketOpCodeText));
    records[0]->head.final = true;
    records[0]->head.masked = true;
    TestCompletionCallback wrote;
    ASSERT_EQ(OK, wrote.GetResult(frames->WriteFrameChunks(&records, wrote.callback())));
    // Makes sure the loop below has something to check, both from the handshake and from the
    // frame.
    ASSERT_GE(annotations_.size(), 2u) << "the request and the frame";
    for (const int32_t written : annotations_)
      EXPECT_EQ(hash == -1 ? 0 : hash, written);
  }
}

TEST_F(WebSocketHttp1HandshakeStreamTest, RequestHeadersInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start({{std::string(kSwitching) + "\r\n", ""}},
                                {kOfferedDeflateExtension}, {"chat", "echo"}));
  // Refused (no sub-protocol answered), but the request is what counts.
  EXPECT_EQ(ERR_INVALID_RESPONSE, Exchange(stream_.get()));
  std::vector<std::string> headers;
  // Reading up to "end" works because the refused handshake drops the connection, which lets the
  // peer finish its script.
  for (const std::string& line : PeerLines("end")) {
    if (line.rfind("header ", 0) == 0) headers.push_back(line.substr(7));
  }
  // The first seven are those Exchange() put in, in the same order; the last three are the
  // stream's own.
  EXPECT_EQ((std::vector<std::string>{
                "Host", "Connection", "Pragma", "Cache-Control", "Upgrade",
                "Origin", "Sec-WebSocket-Version", "Sec-WebSocket-Key",
                "Sec-WebSocket-Extensions", "Sec-WebSocket-Protocol"}),
            headers);
  EXPECT_EQ("chat, echo",
            delegate_.requests[0]->headers.Lookup("Sec-WebSocket-Protocol"));
}

// The peer compresses with raw deflate, cuts the four-byte tail of the sync flush as
// permessage-deflate demands, and sends the result with first byte 0xc1: final, compressed, text.
TEST_F(WebSocketHttp1HandshakeStreamTest, DeflateAnswerGivesADeflateStream) {
  ASSERT_NO_FATAL_FAILURE(Start(
      {{std::string(kSwitching) +
            "Sec-WebSocket-Extensions: permessage-deflate; "
            "client_max_window_bits=12\r\n\r\n",
        "", std::string("squeezed by python's zlib")}}));
  ASSERT_EQ(OK, Exchange(stream_.get()));
  std::unique_ptr<WebSocketFrameStream> frames = stream_->Upgrade();
  EXPECT_EQ("permessage-deflate; client_max_window_bits=12",
            frames->Extensions());
  WebSocketFrameRecords records;
  TestCompletionCallback read;
  ASSERT_EQ(OK, read.GetResult(frames->ReadFrameChunks(&records, read.callback())));
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ("squeezed by python's zlib",
            std::string(records[0]->payload, records[0]->payload_size));
  // The bit that marked the message as compressed on the wire is cleared after inflating, so
  // readers see an ordinary text frame.
  EXPECT_FALSE(records[0]->head.reserved1);
}

TEST_F(WebSocketHttp1HandshakeStreamTest, RefusedAnswers) {
  const std::string prefix = "Error during WebSocket handshake: ";
  // What the peer sends, then what the caller, result() and the observer must each show for it.
  // Just the two cases with a wrong status carry a response code in `failure`.
  struct Case {
    std::string response;
    int rv;
    WebSocketHandshakeResult result;
    std::string failure;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ERR_INVALID_RESPONSE,
       WebSocketHandshakeResult::kInvalidStatus,
       prefix + "Unexpected response code: 200 | -2 | 200"},
      {"HTTP/1.1 302 Found\r\nLocation: ws://127.0.0.1/other\r\n"
       "Content-Length: 0\r\n\r\n",
       ERR_INVALID_RESPONSE, WebSocketHandshakeResult::kInvalidStatus,
       prefix + "Unexpected response code: 302 | -2 | 302"},
      {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Accept: {accept}\r\n\r\n",
       ERR_INVALID_RESPONSE, WebSocketHandshakeResult::kFailedUpgradeHeader,
       prefix + "'Upgrade' header is missing | -2"},
      {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
       "Connection: Upgrade\r\nSec-WebSocket-Accept: x{accept}\r\n\r\n",
       ERR_INVALID_RESPONSE, WebSocketHandshakeResult::kFailedAccept,
       prefix + "Incorrect 'Sec-WebSocket-Accept' header value | -2"},
      {std::string(kSwitching) + "Sec-WebSocket-Extensions: x-foo\r\n\r\n",
       ERR_INVALID_RESPONSE, WebSocketHandshakeResult::kFailedExtensions,
       prefix +
           "Found an unsupported extension 'x-foo' in "
           "'Sec-WebSocket-Extensions' header | -2"},
      {"", ERR_EMPTY_RESPONSE, WebSocketHandshakeResult::kEmptyResponse,
       "Connection closed before receiving a handshake response | -324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    // The observer is shared by the cases. Starting from an empty list, the comparison of the
    // whole vector below also catches a failure reported twice.
    observer_.failures.clear();
    ASSERT_NO_FATAL_FAILURE(Start({{c.response, ""}}));
    EXPECT_EQ(c.rv, Exchange(stream_.get()));
    EXPECT_EQ(c.result, stream_->result());
    EXPECT_EQ(std::vector<std::string>{c.failure}, observer_.failures);
    // A refused handshake's connection is dropped: the peer sees its end.
    EXPECT_EQ("end", PeerLines("end").back());
    stream_.reset();
    peer_.Stop();
  }
}

// The peer accepts a single connection, so the second exchange can only work if the renewed stream
// took over the first one's socket.
TEST_F(WebSocketHttp1HandshakeStreamTest, AuthRenewsTheStreamOnTheConnection) {
  // The histogram is shared by the whole process and other tests add to it, so the count is taken
  // first and just the difference is checked.
  const int64_t incomplete =
      base::GetHistogramSamplesForTesting("Net.WebSocket.HandshakeResult2")[0];
  ASSERT_NO_FATAL_FAILURE(Start(
      {{"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
        "Content-Length: 0\r\n\r\n",
        ""},
       {std::string(kSwitching) + "\r\n", ""}},
      {}, {"chat"}));
  // A 401 is no refusal at this level: the read succeeds, and the caller can renew the stream and
  // try again with credentials.
  EXPECT_EQ(OK, Exchange(stream_.get()));
  EXPECT_EQ(401, response_.headers->response_code());
  std::unique_ptr<HttpStream> renewed = stream_->RenewStreamForAuth();
  ASSERT_EQ(1u, observer_.created.size());
  auto* next = static_cast<WebSocketHttp1HandshakeStream*>(renewed.get());
  EXPECT_EQ(observer_.created[0], next);
  EXPECT_EQ(WebSocketHandshakeResult::kIncomplete, stream_->result());
  // Destroying the old stream records its result, still kIncomplete, in bucket 0. The connection
  // has to survive this, as the renewed stream uses it next.
  stream_.reset();
  EXPECT_EQ(incomplete + 1, base::GetHistogramSamplesForTesting(
                                "Net.WebSocket.HandshakeResult2")[0]);
  // The second answer names no sub-protocol though one was asked for: the
  // renewed stream kept the requested list.
  EXPECT_EQ(ERR_INVALID_RESPONSE, Exchange(next));
  EXPECT_EQ(WebSocketHandshakeResult::kFailedSubProtocol, next->result());
  std::vector<std::string> keys;
  for (const std::string& line : PeerLines("end")) {
    if (line.rfind("key ", 0) == 0) keys.push_back(line);
  }
  // One key line per request; the two must differ, since a renewed handshake may not repeat the
  // old key.
  ASSERT_EQ(2u, keys.size());
  EXPECT_NE(keys[0], keys[1]);
}

}  // namespace
}  // namespace net
