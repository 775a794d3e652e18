// The HTTP/2 handshake stream on a TLS session with node's http2 module,
// npm ws framing the streams: the extended CONNECT it sends, the answers it
// accepts and refuses, and the frame streams it upgrades into, whose
// masking, close codes and permessage-deflate ws checks.
#include "net/websockets/client/websocket_http2_handshake_stream.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/websockets/client/websocket_http2_peer_for_testing.h"

namespace net {
namespace {

using test::TestCompletionCallback;

class RecordingObserver : public WebSocketHandshakeObserver {
 public:
  void OnHttp1StreamCreated(WebSocketHttp1HandshakeStream*) override {}
  void OnHttp2StreamCreated(WebSocketHttp2HandshakeStream*) override {}
  void OnHttp3StreamCreated(WebSocketHttp3HandshakeStream*) override {}
  void OnHandshakeFailure(const std::string& message, int net_error,
                          std::optional<int> response_code) override {
    failures.push_back(message + " | " + std::to_string(net_error) +
                       (response_code ? " | " + std::to_string(*response_code)
                                      : ""));
  }
  std::vector<std::string> failures;
};

class RecordingConnectDelegate : public WebSocketChannelConnectDelegate {
 public:
  RecordingConnectDelegate() : WebSocketChannelConnectDelegate(nullptr) {}
  void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo> request) override {
    requests.push_back(std::move(request));
  }
  std::vector<std::unique_ptr<WebSocketHandshakeRequestInfo>> requests;
};

class WebSocketHttp2HandshakeStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    port_ = peer_.Start(&net_log_);
    ASSERT_NE(0, port_);
  }

  std::unique_ptr<WebSocketHttp2HandshakeStream> MakeStream(
      std::vector<std::string> sub_protocols = {}) {
    return std::make_unique<WebSocketHttp2HandshakeStream>(
        peer_.owner.session->GetWeakHandle(), &delegate_, std::move(sub_protocols),
        std::vector<std::string>{kOfferedDeflateExtension}, &observer_,
        std::set<std::string>());
  }

  // Sends the CONNECT for `path` and reads the answer; the send's result
  // in `*sent` and the read's as the result.
  int Exchange(WebSocketHttp2HandshakeStream* stream, const std::string& path,
               int* sent) {
    request_.url = url::CanonicalURL("https://127.0.0.1:" +
                                     std::to_string(port_) + path);
    request_.method = "CONNECT";
    stream->RegisterRequest(&request_);
    EXPECT_EQ(OK, stream->InitializeStream(true, NetRequestPriority::MEDIUM,
                                           SourcedNetLog::Unbound(),
                                           NetCompletionCallback()));
    HttpRequestHeaders headers;
    headers.Put("Host", "127.0.0.1");
    headers.Put("Connection", "Upgrade");
    headers.Put("Upgrade", "websocket");
    headers.Put("Origin", "http://127.0.0.1");
    headers.Put("Sec-WebSocket-Version", "13");
    TestCompletionCallback send;
    *sent = send.GetResult(stream->SendRequest(headers, &response_,
                                                send.callback()));
    if (*sent != OK) return *sent;
    TestCompletionCallback read;
    return read.GetResult(stream->ReadResponseHeaders(read.callback()));
  }

  // Writes one final frame of `opcode`, masked as a client's must be
  // unless `masked` is false.
  void Write(WebSocketFrameStream* frames, int opcode, const std::string& payload,
             bool masked = true) {
    WebSocketFrameRecords out;
    auto record = std::make_unique<WebSocketFrameRecord>(opcode);
    record->head.final = true;
    record->head.masked = masked;
    record->payload = payload.data();
    record->payload_size = payload.size();
    out.push_back(std::move(record));
    TestCompletionCallback wrote;
    ASSERT_EQ(OK, wrote.GetResult(frames->WriteFrameChunks(&out, wrote.callback())));
  }

  // The frames that arrive until one is final: its opcode, and the
  // payloads joined.
  std::pair<int, std::string> ReadMessage(WebSocketFrameStream* frames) {
    std::string payload;
    int opcode = -1;
    for (;;) {
      WebSocketFrameRecords in;
      TestCompletionCallback read;
      const int rv = read.GetResult(frames->ReadFrameChunks(&in, read.callback()));
      if (rv != OK) return {rv, payload};
      for (const auto& frame : in) {
        if (opcode < 0) opcode = frame->head.opcode;
        EXPECT_FALSE(frame->head.masked) << "a server's frame is never masked";
        payload.append(frame->payload, frame->payload_size);
        if (frame->head.final) return {opcode, payload};
      }
    }
  }

  // Echo of one text message through `frames`: ws unmasks it, checks it
  // and sends it back.
  void Echo(WebSocketFrameStream* frames, const std::string& text) {
    ASSERT_NO_FATAL_FAILURE(Write(frames, kWebSocketOpCodeText, text));
    EXPECT_EQ(std::make_pair(int{kWebSocketOpCodeText}, text),
              ReadMessage(frames));
  }

  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  test::Http2WebSocketPeer peer_;
  int32_t port_ = 0;
  RecordingObserver observer_;
  RecordingConnectDelegate delegate_;
  HttpRequestInfo request_;
  HttpResponseInfo response_;
};

TEST_F(WebSocketHttp2HandshakeStreamTest, ExtendedConnectUpgradesToFrames) {
  std::unique_ptr<WebSocketHttp2HandshakeStream> stream = MakeStream({"chat"});
  int sent = 1;
  ASSERT_EQ(OK, Exchange(stream.get(), "/chat", &sent));
  EXPECT_EQ(OK, sent);
  EXPECT_EQ(WebSocketHandshakeResult::kHttp2Connected, stream->result());
  EXPECT_EQ("HTTP/1.1 200", response_.headers->StatusLine());
  // What went out: the extended CONNECT, without HTTP/1.1's upgrade headers
  // or key.
  std::optional<std::string> names = peer_.NextLine("headers");
  ASSERT_TRUE(names);
  EXPECT_EQ("headers :method :authority :scheme :path :protocol origin "
            "sec-websocket-version sec-websocket-extensions "
            "sec-websocket-protocol",
            *names);
  EXPECT_FALSE(delegate_.requests[0]->headers.Lookup("Sec-WebSocket-Key"));

  std::unique_ptr<WebSocketFrameStream> frames = stream->Upgrade();
  EXPECT_EQ("chat", frames->SubProtocol());
  Echo(frames.get(), "over one HTTP/2 stream");
  EXPECT_GT(stream->GetTotalSentBytes(), 0);
}

TEST_F(WebSocketHttp2HandshakeStreamTest, DeflateAnswerGivesADeflateStream) {
  std::unique_ptr<WebSocketHttp2HandshakeStream> stream = MakeStream();
  int sent = 1;
  ASSERT_EQ(OK, Exchange(stream.get(), "/deflate", &sent));
  std::unique_ptr<WebSocketFrameStream> frames = stream->Upgrade();
  EXPECT_EQ("permessage-deflate; client_max_window_bits=15",
            frames->Extensions());
  Echo(frames.get(), std::string(3000, 'c') + "compressed both ways");
}

TEST_F(WebSocketHttp2HandshakeStreamTest, RefusalsAndResets) {
  std::unique_ptr<WebSocketHttp2HandshakeStream> missing = MakeStream();
  int sent = 1;
  EXPECT_EQ(ERR_INVALID_RESPONSE, Exchange(missing.get(), "/missing", &sent));
  EXPECT_EQ(WebSocketHandshakeResult::kHttp2InvalidStatus, missing->result());
  ASSERT_EQ(1u, observer_.failures.size());
  EXPECT_EQ("Error during WebSocket handshake: Unexpected response code: 404 "
            "| -2 | 404",
            observer_.failures[0]);

  // A reset before any answer: result 15 and the close status.
  observer_.failures.clear();
  std::unique_ptr<WebSocketHttp2HandshakeStream> reset = MakeStream();
  const int rv = Exchange(reset.get(), "/reset", &sent);
  EXPECT_LT(rv, 0);
  EXPECT_EQ(WebSocketHandshakeResult::kHttp2Failed, reset->result());
  ASSERT_FALSE(observer_.failures.empty());
  EXPECT_EQ("Stream closed with error: " + NetErrorToName(rv) + " | " +
                std::to_string(rv),
            observer_.failures.back());
  // Reading again answers with the close status at once.
  EXPECT_EQ(rv, reset->ReadResponseHeaders(NetCompletionCallback()));

  // The session still carries other WebSockets.
  std::unique_ptr<WebSocketHttp2HandshakeStream> after = MakeStream();
  EXPECT_EQ(OK, Exchange(after.get(), "/chat", &sent));
}

TEST_F(WebSocketHttp2HandshakeStreamTest, SessionGoneBeforeTheSend) {
  std::unique_ptr<WebSocketHttp2HandshakeStream> stream =
      std::make_unique<WebSocketHttp2HandshakeStream>(
          base::WeakHandle<SpdySession>(), &delegate_,
          std::vector<std::string>(), std::vector<std::string>(), &observer_,
          std::set<std::string>());
  int sent = 1;
  EXPECT_EQ(ERR_CONNECTION_CLOSED, Exchange(stream.get(), "/chat", &sent));
  EXPECT_EQ((std::vector<std::string>{
                "Connection closed before sending request. | -100"}),
            observer_.failures);
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, stream->GetRemoteEndpoint(nullptr));
}

// The answer's times are the HTTP/2 stream's (its request went out after
// the transaction's start, and the headers were received once), its load
// timing is the stream's, and the extended CONNECT goes out under the
// request's traffic annotation.
TEST_F(WebSocketHttp2HandshakeStreamTest, TimesTimingAndAnnotationOfTheStream) {
  // A first stream's request goes out with the session's own frames (its
  // preface, the acknowledgement of the server's settings), under their
  // annotation: a write carries the annotation of its first frame.
  int sent = 1;
  std::unique_ptr<WebSocketHttp2HandshakeStream> first = MakeStream();
  ASSERT_EQ(OK, Exchange(first.get(), "/chat", &sent));
  base::RunLoop().RunUntilIdle();
  peer_.write_annotations.clear();
  std::unique_ptr<WebSocketHttp2HandshakeStream> stream = MakeStream();
  const base::WallTime transaction_start =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(1);
  response_.request_time = transaction_start;
  request_.traffic_annotation_hash = 424242;
  const base::WallTime before = base::WallClockNow();
  ASSERT_EQ(OK, Exchange(stream.get(), "/chat", &sent));
  EXPECT_GE(response_.request_time, before);
  EXPECT_GE(response_.response_time, response_.request_time);
  EXPECT_EQ(response_.response_time, response_.original_response_time);

  LoadTimingRecord timing;
  ASSERT_TRUE(stream->GetLoadTimingInfo(&timing));
  EXPECT_NE(0u, timing.socket_log_id);
  EXPECT_FALSE(timing.receive_headers_start.IsNull());
  EXPECT_NE(std::find(peer_.write_annotations.begin(),
                      peer_.write_annotations.end(), 424242),
            peer_.write_annotations.end());

  std::unique_ptr<WebSocketFrameStream> frames = stream->Upgrade();
  Echo(frames.get(), "timed");
}

// Told that the server needs HTTP/1.1 (a connection-based authentication
// scheme answered), the stream drains its session with a GOAWAY saying so.
TEST_F(WebSocketHttp2HandshakeStreamTest, RequiringHttp11DrainsTheSession) {
  std::unique_ptr<WebSocketHttp2HandshakeStream> stream = MakeStream();
  int sent = 1;
  ASSERT_EQ(OK, Exchange(stream.get(), "/chat", &sent));
  base::WeakHandle<SpdySession> session = peer_.owner.session->GetWeakHandle();
  stream->RequireHttp11();
  ASSERT_TRUE(!session || session->IsDraining());
  if (session) {
    EXPECT_EQ(ERR_HTTP_1_1_REQUIRED, session->error_on_close());
    EXPECT_EQ("HTTP/1.x is required.",
              session->drain_description().value_or(""));
  }
  // The GOAWAY goes out from the session's write loop, with the session's
  // mapping of the error: PROTOCOL_ERROR (1), its default.
  base::RunLoop().RunUntilIdle();
  EXPECT_EQ("goaway 1 HTTP/1.x is required.", peer_.NextLine("goaway"));
}

std::string ClosePayload(uint16_t code, const std::string& reason) {
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xFF));
  return payload + reason;
}

// What ws makes of the client's frames on a stream of its own each: a
// binary echo, both directions of the closing handshake, a close code no
// endpoint may send (answered with 1002), and a frame whose record lacks
// the mask bit (masked all the same).
TEST_F(WebSocketHttp2HandshakeStreamTest, WsChecksTheClientsFrames) {
  struct Case {
    const char* what;
    int opcode;
    std::string payload;
    bool masked;
    std::pair<int, std::string> answer;
    std::string peer_line;
  };
  const std::string binary("\x00\xff\x80 binary", 10);
  const Case cases[] = {
      {"binary echo", kWebSocketOpCodeBinary, binary, true,
       {kWebSocketOpCodeBinary, binary}, ""},
      {"client closes", kWebSocketOpCodeClose, ClosePayload(4001, "bye now"),
       true, {kWebSocketOpCodeClose, ClosePayload(4001, "bye now")},
       "close 4001 bye now"},
      {"server closes", kWebSocketOpCodeText, "end", true,
       {kWebSocketOpCodeClose, ClosePayload(1000, "last words")}, ""},
      {"close code 999", kWebSocketOpCodeClose, ClosePayload(999, ""), true,
       {kWebSocketOpCodeClose, ClosePayload(1002, "")},
       "error Invalid WebSocket frame: invalid status code 999"},
      // The stream masks every frame a client sends, whatever the record
      // says: ws would close with 1002 and "MASK must be set" otherwise.
      {"record without the mask bit", kWebSocketOpCodeText, "bare", false,
       {kWebSocketOpCodeText, "bare"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<WebSocketHttp2HandshakeStream> stream = MakeStream();
    int sent = 1;
    ASSERT_EQ(OK, Exchange(stream.get(), "/frames", &sent));
    std::unique_ptr<WebSocketFrameStream> frames = stream->Upgrade();
    ASSERT_NO_FATAL_FAILURE(Write(frames.get(), c.opcode, c.payload, c.masked));
    EXPECT_EQ(c.answer, ReadMessage(frames.get()));
    if (!c.peer_line.empty()) {
      EXPECT_EQ(c.peer_line,
                peer_.NextLine(c.peer_line.substr(0, c.peer_line.find(' '))));
    }
  }
}

// permessage-deflate both ways with ws: long messages, text and binary,
// compressed by one side and inflated by the other.
TEST_F(WebSocketHttp2HandshakeStreamTest, DeflatedMessagesBothWays) {
  std::unique_ptr<WebSocketHttp2HandshakeStream> stream = MakeStream();
  int sent = 1;
  ASSERT_EQ(OK, Exchange(stream.get(), "/deflate", &sent));
  std::unique_ptr<WebSocketFrameStream> frames = stream->Upgrade();
  ASSERT_EQ("permessage-deflate; client_max_window_bits=15",
            frames->Extensions());
  std::string big;
  for (int i = 0; big.size() < 200000; ++i) big += std::to_string(i * 7) + ",";
  Echo(frames.get(), big);
  const std::string bytes(5000, '\x01');
  ASSERT_NO_FATAL_FAILURE(Write(frames.get(), kWebSocketOpCodeBinary, bytes));
  EXPECT_EQ(std::make_pair(int{kWebSocketOpCodeBinary}, bytes),
            ReadMessage(frames.get()));
}

}  // namespace
}  // namespace net
