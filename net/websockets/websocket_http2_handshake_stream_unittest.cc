// The HTTP/2 handshake stream on a session with node's http2 module: the
// extended CONNECT it sends, the answers it accepts and refuses, and the
// frame streams it upgrades into.
#include "net/websockets/websocket_http2_handshake_stream.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/task/thread_task_executor.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/websockets/websocket_http2_peer_for_testing.h"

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
    // Joins the parts with " | " so that a test can compare one string; without a response code
    // the third part is left out, as in "... | -100".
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
    // Keeps the request so that its headers can be examined after the exchange.
    requests.push_back(std::move(request));
  }
  std::vector<std::unique_ptr<WebSocketHandshakeRequestInfo>> requests;
};

class WebSocketHttp2HandshakeStreamTest : public testing::Test {
 protected:
  void SetUp() override {
    // Returns only once the peer has printed its port and the session is connected, so tests can
    // open streams at once.
    port_ = test::StartHttp2WebSocketPeer(&peer_, &net_log_, &owner_);
    // A fatal failure in SetUp makes gtest skip the test body, which would otherwise use a missing
    // session.
    ASSERT_NE(0, port_);
  }

  std::unique_ptr<WebSocketHttp2HandshakeStream> MakeStream(
      std::vector<std::string> sub_protocols = {}) {
    // Every stream made here shares the one session of `owner_` and reaches it through a weak
    // handle. All of them offer deflate; whether it is used depends on the peer's answer to the
    // path.
    return std::make_unique<WebSocketHttp2HandshakeStream>(
        owner_.session->GetWeakHandle(), &delegate_, std::move(sub_protocols),
        std::vector<std::string>{kOfferedDeflateExtension}, &observer_,
        std::set<std::string>());
  }

  // Sends the CONNECT for `path` and reads the answer; the send's result
  // in `*sent` and the read's as the result.
  int Exchange(WebSocketHttp2HandshakeStream* stream, const std::string& path,
               int* sent) {
    // `request_` and `response_` are members because the stream is given pointers to them; they
    // outlive the streams in the test bodies. A further exchange overwrites the request.
    request_.url = url::CanonicalURL("https://127.0.0.1:" +
                                     std::to_string(port_) + path);
    request_.method = "CONNECT";
    stream->RegisterRequest(&request_);
    // The callback is empty, so initialization has to finish synchronously.
    EXPECT_EQ(OK, stream->InitializeStream(true, NetRequestPriority::MEDIUM,
                                           SourcedNetLog::Unbound(),
                                           NetCompletionCallback()));
    // Connection and Upgrade are HTTP/1.1 headers, included so that a test can see the stream
    // leave them out of its CONNECT.
    HttpRequestHeaders headers;
    headers.Put("Host", "127.0.0.1");
    headers.Put("Connection", "Upgrade");
    headers.Put("Upgrade", "websocket");
    headers.Put("Origin", "http://127.0.0.1");
    headers.Put("Sec-WebSocket-Version", "13");
    TestCompletionCallback send;
    *sent = send.GetResult(stream->SendRequest(headers, &response_,
                                                send.callback()));
    // Nothing is read after a failed send, so the result is then the send's error and equals
    // `*sent`.
    if (*sent != OK) return *sent;
    TestCompletionCallback read;
    return read.GetResult(stream->ReadResponseHeaders(read.callback()));
  }

  // Echo of one text frame through `frames`.
  void Echo(WebSocketFrameStream* frames, const std::string& text) {
    // The ASSERTs below leave only this helper; the calling test goes on after a failure.
    WebSocketFrameRecords out;
    auto record = std::make_unique<WebSocketFrameRecord>(kWebSocketOpCodeText);
    record->head.final = true;
    // Points into `text` without copying, which holds because the write's result is awaited before
    // this function returns.
    record->payload = text.data();
    record->payload_size = text.size();
    out.push_back(std::move(record));
    TestCompletionCallback wrote;
    ASSERT_EQ(OK, wrote.GetResult(frames->WriteFrameChunks(&out, wrote.callback())));
    // The peer echoes the client's masked frame; the stream unmasks it.
    std::string echoed;
    // The echo may arrive in several reads or records, so it is collected until it is long enough.
    // Each round copies the payloads out, because its records are gone when the round ends.
    while (echoed.size() < text.size()) {
      WebSocketFrameRecords in;
      TestCompletionCallback read;
      ASSERT_EQ(OK, read.GetResult(frames->ReadFrameChunks(&in, read.callback())));
      for (const auto& frame : in) echoed.append(frame->payload, frame->payload_size);
    }
    EXPECT_EQ(text, echoed);
  }

  // Members are destroyed in reverse order: the session in `owner_` goes before the peer, before
  // the log it was given a pointer to and before this executor.
  base::ThreadTaskExecutor executor_{base::MessagePumpType::IO};
  NetLog net_log_;
  base::PeerProcessForTesting peer_;
  int32_t port_ = 0;
  test::Http2PeerSessionOwner owner_;
  RecordingObserver observer_;
  RecordingConnectDelegate delegate_;
  HttpRequestInfo request_;
  HttpResponseInfo response_;
};

TEST_F(WebSocketHttp2HandshakeStreamTest, ExtendedConnectUpgradesToFrames) {
  std::unique_ptr<WebSocketHttp2HandshakeStream> stream = MakeStream({"chat"});
  // Starts as a value other than OK, so the check below shows that the send's result was really
  // stored.
  int sent = 1;
  ASSERT_EQ(OK, Exchange(stream.get(), "/chat", &sent));
  EXPECT_EQ(OK, sent);
  EXPECT_EQ(WebSocketHandshakeResult::kHttp2Connected, stream->result());
  EXPECT_EQ("HTTP/1.1 200", response_.headers->StatusLine());
  // What went out: the extended CONNECT, without HTTP/1.1's upgrade headers
  // or key.
  std::optional<std::string> names =
      peer_.ReadLine(base::TimeDelta::FromSeconds(30));
  // The port line was consumed while the peer was started, so the next line describes this test's
  // first stream.
  ASSERT_TRUE(names);
  // Pseudo-headers come first and the names are in lower case. Of what Exchange put in, host,
  // connection and upgrade are missing, while the extension and sub-protocol headers come from
  // MakeStream's arguments.
  EXPECT_EQ("headers :method :authority :scheme :path :protocol origin "
            "sec-websocket-version sec-websocket-extensions "
            "sec-websocket-protocol",
            *names);
  EXPECT_FALSE(delegate_.requests[0]->headers.Lookup("Sec-WebSocket-Key"));

  std::unique_ptr<WebSocketFrameStream> frames = stream->Upgrade();
  // The peer accepts the first sub-protocol offered, here the only one.
  EXPECT_EQ("chat", frames->SubProtocol());
  Echo(frames.get(), "over one HTTP/2 stream");
  // The handshake stream stays usable after Upgrade and still reports the bytes sent.
  EXPECT_GT(stream->GetTotalSentBytes(), 0);
}

TEST_F(WebSocketHttp2HandshakeStreamTest, DeflateAnswerGivesADeflateStream) {
  std::unique_ptr<WebSocketHttp2HandshakeStream> stream = MakeStream();
  int sent = 1;
  ASSERT_EQ(OK, Exchange(stream.get(), "/deflate", &sent));
  std::unique_ptr<WebSocketFrameStream> frames = stream->Upgrade();
  EXPECT_EQ("permessage-deflate; client_max_window_bits=15",
            frames->Extensions());
  // The peer returns the bytes it gets without inflating them, so the stream has to inflate what
  // it deflated itself. The long run of one letter compresses well.
  Echo(frames.get(), std::string(3000, 'c') + "compressed both ways");
}

TEST_F(WebSocketHttp2HandshakeStreamTest, RefusalsAndResets) {
  std::unique_ptr<WebSocketHttp2HandshakeStream> missing = MakeStream();
  int sent = 1;
  // The send succeeds and the error comes from reading the 404. The observer is told -2 along with
  // the status, not the error returned here.
  EXPECT_EQ(ERR_INVALID_RESPONSE, Exchange(missing.get(), "/missing", &sent));
  EXPECT_EQ(WebSocketHandshakeResult::kHttp2InvalidStatus, missing->result());
  ASSERT_EQ(1u, observer_.failures.size());
  EXPECT_EQ("Error during WebSocket handshake: Unexpected response code: 404 "
            "| -2 | 404",
            observer_.failures[0]);

  // A reset before any answer: result 15 and the close status.
  observer_.failures.clear();
  std::unique_ptr<WebSocketHttp2HandshakeStream> reset = MakeStream();
  // The reset may surface in the send or in the read, and Exchange returns whichever failed first.
  // Only the sign is fixed here, and the expected message is built from the value.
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
  // The refused and the reset stream are both still alive here, on the same session as this one.
  EXPECT_EQ(OK, Exchange(after.get(), "/chat", &sent));
}

TEST_F(WebSocketHttp2HandshakeStreamTest, SessionGoneBeforeTheSend) {
  // Built without MakeStream to pass an empty weak handle, which stands for a session already
  // destroyed.
  std::unique_ptr<WebSocketHttp2HandshakeStream> stream =
      std::make_unique<WebSocketHttp2HandshakeStream>(
          base::WeakHandle<SpdySession>(), &delegate_,
          std::vector<std::string>(), std::vector<std::string>(), &observer_,
          std::set<std::string>());
  int sent = 1;
  // The send fails, so Exchange returns without reading.
  EXPECT_EQ(ERR_CONNECTION_CLOSED, Exchange(stream.get(), "/chat", &sent));
  // No answer was received, so the entry ends with the net error and has no response code.
  EXPECT_EQ((std::vector<std::string>{
                "Connection closed before sending request. | -100"}),
            observer_.failures);
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, stream->GetRemoteEndpoint(nullptr));
}

}  // namespace
}  // namespace net
