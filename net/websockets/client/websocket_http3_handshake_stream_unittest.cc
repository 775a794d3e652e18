// The HTTP/3 handshake stream on a client session over the scripted QUIC
// library: the extended CONNECT it writes, the 200 it upgrades on into a
// frame stream over the request stream, and the refusals and closes with
// their texts and results.
#include "net/websockets/client/websocket_http3_handshake_stream.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_info.h"
#include "net/quic/quic_http_stream.h"
#include "net/quic/quic_test_session_for_testing.h"
#include "net/websockets/websocket_frame.h"

namespace net {
namespace {

class RecordingObserver : public WebSocketHandshakeObserver {
 public:
  void OnHttp1StreamCreated(WebSocketHttp1HandshakeStream*) override {}
  void OnHttp2StreamCreated(WebSocketHttp2HandshakeStream*) override {}
  void OnHttp3StreamCreated(WebSocketHttp3HandshakeStream*) override {}
  void OnHandshakeFailure(const std::string& message, int net_error,
                          std::optional<int>) override {
    failures.push_back(message + " | " + std::to_string(net_error));
  }
  std::vector<std::string> failures;
};

class CountingConnectDelegate : public WebSocketChannelConnectDelegate {
 public:
  CountingConnectDelegate() : WebSocketChannelConnectDelegate(nullptr) {}
  void OpeningHandshakeStarted(
      std::unique_ptr<WebSocketHandshakeRequestInfo>) override {
    ++started;
  }
  int started = 0;
};

// A connection that refuses every request closes itself inside the header
// write, as the real library's does.
class RefusingConnection : public test::FakeQuicConnection {
 public:
  void SubmitRequestHeaders(QuicStreamId, const Http2HeaderBlock&,
                            bool) override {
    CloseConnection(QUIC_INTERNAL_ERROR, "Request not accepted",
                    ConnectionCloseBehavior::kSendConnectionClosePacket);
  }
};

class WebSocketHttp3HandshakeStreamTest : public test::QuicSessionTestBase {
 protected:
  void SetUp() override {
    MakeConfirmedSession(/*credit=*/4);
    stream_id_ = session()->GetNextOutgoingBidirectionalStreamId();
    handshake_ = std::make_unique<WebSocketHttp3HandshakeStream>(
        NewHandle(), &delegate_, std::vector<std::string>{"chat"},
        std::vector<std::string>{"permessage-deflate; client_max_window_bits"},
        &observer_, std::set<std::string>{"alias.test"});
    request_.url = url::CanonicalURL("https://example.test/chat");
    request_.method = "CONNECT";
    handshake_->RegisterRequest(&request_);
  }

  // Initialises and sends; the result of the send.
  int Send() { return Send(results_.Callback()); }
  int Send(NetCompletionCallback callback) {
    EXPECT_EQ(OK, handshake_->InitializeStream(true, NetRequestPriority::MEDIUM,
                                               SourcedNetLog::Unbound(),
                                               NetCompletionCallback()));
    HttpRequestHeaders headers;
    headers.Put("Origin", "http://origin.test");
    headers.Put("Sec-WebSocket-Version", "13");
    return handshake_->SendRequest(headers, &response_, std::move(callback));
  }

  WebSocketHttp3Stream* Stream() {
    return static_cast<WebSocketHttp3Stream*>(
        session()->GetActiveStream(stream_id_));
  }

  void Answer(const QuicHeaderList& list) {
    Stream()->OnHeadersDecoded(false, 10, list);
  }

  RecordingObserver observer_;
  CountingConnectDelegate delegate_;
  QuicStreamId stream_id_ = 0;
  std::unique_ptr<WebSocketHttp3HandshakeStream> handshake_;
  HttpRequestInfo request_;
  HttpResponseInfo response_;
  test::Results results_;
};

TEST_F(WebSocketHttp3HandshakeStreamTest, ExtendedConnectUpgradesOn200) {
  ASSERT_EQ(OK, Send());
  EXPECT_EQ(1, delegate_.started);
  ASSERT_TRUE(Stream());
  ASSERT_EQ(1u, Stream()->written_headers().size());
  const Http2HeaderBlock& sent = Stream()->written_headers()[0];
  EXPECT_EQ("CONNECT", *sent.Find(":method"));
  EXPECT_EQ("websocket", *sent.Find(":protocol"));
  EXPECT_EQ("chat", *sent.Find("sec-websocket-protocol"));
  EXPECT_TRUE(sent.Contains("sec-websocket-extensions"));
  EXPECT_FALSE(sent.Contains("sec-websocket-key"));
  EXPECT_FALSE(sent.Contains("upgrade"));
  EXPECT_FALSE(sent.Contains("connection"));
  EXPECT_FALSE(Stream()->fin_sent());

  ASSERT_EQ(ERR_IO_PENDING,
            handshake_->ReadResponseHeaders(results_.Callback()));
  Answer({{":status", "200"}, {"sec-websocket-protocol", "chat"}});
  EXPECT_EQ((std::vector<int>{OK}), results_.values);
  EXPECT_EQ(200, response_.headers->response_code());
  EXPECT_EQ("h3", response_.alpn_negotiated_protocol);
  // The connection kind of the session's QUIC version, in the answer and in
  // the error details.
  const int32_t connection_info = ConnectionInfoFromQuicVersion(kQuicVersionRfcV1);
  EXPECT_EQ(connection_info, response_.connection_info);
  NetErrorDetails details;
  handshake_->PopulateNetErrorDetails(&details);
  EXPECT_EQ(connection_info, details.connection_info);
  EXPECT_EQ(WebSocketHandshakeResult::kHttp3Connected, handshake_->result());
  EXPECT_EQ(test::Loopback(443), response_.remote_endpoint);
  EXPECT_TRUE(handshake_->CanReadFromStream());
  // The answer came at the time it was read, recorded once for both.
  EXPECT_FALSE(response_.response_time.IsNull());
  EXPECT_EQ(response_.response_time, response_.original_response_time);
  // A new stream of the session, whose log names the connection.
  LoadTimingRecord timing;
  ASSERT_TRUE(handshake_->GetLoadTimingInfo(&timing));
  EXPECT_FALSE(timing.socket_reused);
  EXPECT_NE(0u, timing.socket_log_id);
  EXPECT_EQ(session()->net_log().source().id, timing.socket_log_id);

  std::unique_ptr<WebSocketFrameStream> frames = handshake_->Upgrade();
  EXPECT_EQ("chat", frames->SubProtocol());
  // A server text frame "hi" on the stream reaches the frame stream.
  Stream()->OnStreamData(std::string("\x81\x02hi", 4), false);
  WebSocketFrameRecords in;
  test::Results read;
  ASSERT_EQ(OK, frames->ReadFrameChunks(&in, read.Callback()));
  ASSERT_EQ(1u, in.size());
  EXPECT_EQ("hi", std::string(in[0]->payload, in[0]->payload_size));
  EXPECT_TRUE(observer_.failures.empty());
}

TEST_F(WebSocketHttp3HandshakeStreamTest, RefusedAnswersAndEarlyCloses) {
  struct Case {
    const char* name;
    QuicHeaderList answer;  // empty: a reset comes instead
    int send_result;
    WebSocketHandshakeResult result;
    std::string failure;
  };
  const Case cases[] = {
      {"101 over HTTP/3",
       {{":status", "101"}},
       ERR_INVALID_RESPONSE,
       WebSocketHandshakeResult::kHttp3InvalidStatus,
       "Error during WebSocket handshake: Unexpected response code: 101 | -2"},
      {"reset before the headers",
       {},
       ERR_ABORTED,
       WebSocketHandshakeResult::kHttp3Failed,
       "Stream closed with error: net::ERR_ABORTED | -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    observer_.failures.clear();
    results_.values.clear();
    ASSERT_EQ(OK, Send());
    ASSERT_EQ(ERR_IO_PENDING,
              handshake_->ReadResponseHeaders(results_.Callback()));
    if (c.answer.empty()) {
      Stream()->OnStreamReset(QUIC_STREAM_CANCELLED, 0);
      // Once closed, a read of the headers answers at once.
      EXPECT_EQ(ERR_ABORTED,
                handshake_->ReadResponseHeaders(NetCompletionCallback()));
      EXPECT_FALSE(handshake_->CanReadFromStream());
    } else {
      Answer(c.answer);
    }
    EXPECT_EQ((std::vector<int>{c.send_result}), results_.values);
    EXPECT_EQ(c.result, handshake_->result());
    EXPECT_EQ((std::vector<std::string>{c.failure}), observer_.failures);
    handshake_.reset();
    env_.RunUntilIdle();
  }
}

TEST_F(WebSocketHttp3HandshakeStreamTest, WithoutASessionNothingIsSent) {
  owner_.session.reset();
  EXPECT_EQ(ERR_CONNECTION_CLOSED, Send());
  EXPECT_EQ(
      (std::vector<std::string>{"Connection closed before sending request. | "
                                "-100"}),
      observer_.failures);
  IPEndPoint endpoint;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, handshake_->GetRemoteEndpoint(&endpoint));
  EXPECT_EQ(0, delegate_.started);
}

TEST_F(WebSocketHttp3HandshakeStreamTest, CloseCancelsTheStream) {
  ASSERT_EQ(OK, Send());
  WebSocketHttp3Stream* stream = Stream();
  handshake_->Close(true);
  EXPECT_EQ(QUIC_STREAM_CANCELLED, stream->stream_error());
  EXPECT_EQ(ERR_CONNECTION_CLOSED,
            handshake_->ReadResponseHeaders(NetCompletionCallback()));
  // A close asked for is no failure of the handshake.
  EXPECT_TRUE(observer_.failures.empty());
}

// Without stream credit the send waits: nothing is written and nothing
// reported until the peer grants a stream; then the request goes out and
// the send completes with the answer's check.
TEST_F(WebSocketHttp3HandshakeStreamTest, SendWithoutCreditWaitsForIt) {
  MakeConfirmedSession(/*credit=*/0);
  stream_id_ = session()->GetNextOutgoingBidirectionalStreamId();
  handshake_ = std::make_unique<WebSocketHttp3HandshakeStream>(
      NewHandle(), &delegate_, std::vector<std::string>{"chat"},
      std::vector<std::string>{}, &observer_, std::set<std::string>{});
  handshake_->RegisterRequest(&request_);
  ASSERT_EQ(ERR_IO_PENDING, Send());
  env_.RunUntilIdle();
  EXPECT_FALSE(Stream());
  EXPECT_TRUE(results_.values.empty());
  EXPECT_TRUE(observer_.failures.empty());

  test::GrantStreams(session(), 1);
  env_.RunUntilIdle();
  ASSERT_TRUE(Stream());
  ASSERT_EQ(1u, Stream()->written_headers().size());
  EXPECT_EQ("websocket", *Stream()->written_headers()[0].Find(":protocol"));
  EXPECT_TRUE(results_.values.empty()) << "the send ends with the answer";
  Answer({{":status", "200"}, {"sec-websocket-protocol", "chat"}});
  EXPECT_EQ((std::vector<int>{OK}), results_.values);
  EXPECT_EQ(OK, handshake_->ReadResponseHeaders(NetCompletionCallback()));
  EXPECT_EQ(WebSocketHandshakeResult::kHttp3Connected, handshake_->result());
  EXPECT_TRUE(observer_.failures.empty());
}

// A send waiting for credit ends with the connection's close when the
// session goes first, and quietly when the caller closes it.
TEST_F(WebSocketHttp3HandshakeStreamTest, WaitForCreditEndsWithTheSession) {
  for (const bool caller_closes : {false, true}) {
    SCOPED_TRACE(caller_closes);
    results_.values.clear();
    observer_.failures.clear();
    MakeConfirmedSession(/*credit=*/0);
    handshake_ = std::make_unique<WebSocketHttp3HandshakeStream>(
        NewHandle(), &delegate_, std::vector<std::string>{},
        std::vector<std::string>{}, &observer_, std::set<std::string>{});
    handshake_->RegisterRequest(&request_);
    ASSERT_EQ(ERR_IO_PENDING, Send());
    if (caller_closes) handshake_->Close(true);
    owner_.session.reset();
    env_.RunUntilIdle();
    if (caller_closes) {
      EXPECT_TRUE(results_.values.empty());
      EXPECT_TRUE(observer_.failures.empty());
    } else {
      EXPECT_EQ((std::vector<int>{ERR_CONNECTION_CLOSED}), results_.values);
      EXPECT_EQ((std::vector<std::string>{
                    "Connection closed before sending request. | -100"}),
                observer_.failures);
    }
    EXPECT_EQ(ERR_CONNECTION_CLOSED,
              handshake_->ReadResponseHeaders(NetCompletionCallback()));
    handshake_.reset();
  }
}

// The connection closes inside the write of the request headers. A send
// that wrote at once answers with the close; one that waited for credit
// completes through its callback, which here destroys the handshake stream
// as a failing transaction does, and nothing touches it afterwards.
TEST_F(WebSocketHttp3HandshakeStreamTest, ConnectionClosedInsideTheHeaderWrite) {
  for (const bool waited_for_credit : {false, true}) {
    SCOPED_TRACE(waited_for_credit);
    results_.values.clear();
    observer_.failures.clear();
    next_connection_ = std::make_unique<RefusingConnection>();
    MakeConfirmedSession(/*credit=*/waited_for_credit ? 0 : 1);
    handshake_ = std::make_unique<WebSocketHttp3HandshakeStream>(
        NewHandle(), &delegate_, std::vector<std::string>{},
        std::vector<std::string>{}, &observer_, std::set<std::string>{});
    handshake_->RegisterRequest(&request_);
    if (!waited_for_credit) {
      EXPECT_EQ(ERR_QUIC_PROTOCOL_ERROR, Send());
      EXPECT_EQ(WebSocketHandshakeResult::kHttp3Failed, handshake_->result());
      EXPECT_FALSE(handshake_->CanReadFromStream());
      EXPECT_EQ(ERR_QUIC_PROTOCOL_ERROR,
                handshake_->ReadResponseHeaders(NetCompletionCallback()));
      EXPECT_TRUE(results_.values.empty()) << "answered by the return value";
    } else {
      ASSERT_EQ(ERR_IO_PENDING, Send(base::BindSingleUse([this](int rv) {
                  results_.values.push_back(rv);
                  handshake_.reset();
                })));
      test::GrantStreams(session(), 1);
      env_.RunUntilIdle();
      EXPECT_EQ((std::vector<int>{ERR_QUIC_PROTOCOL_ERROR}), results_.values);
      EXPECT_FALSE(handshake_);
    }
    EXPECT_EQ((std::vector<std::string>{"Stream closed with error: "
                                        "net::ERR_QUIC_PROTOCOL_ERROR | -356"}),
              observer_.failures);
    handshake_.reset();
    env_.RunUntilIdle();
    // The close came from the connection's refusal of the request.
    ASSERT_EQ(1u, owner_.closes.size());
    EXPECT_EQ("Request not accepted", owner_.closes[0].details);
  }
}

}  // namespace
}  // namespace net
