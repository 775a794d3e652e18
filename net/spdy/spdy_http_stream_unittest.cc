/*
 * Drives one HTTP request at a time through a real HTTP/2 session and checks both of its faces:
 * the results its caller gets and the frames the peer would see. Feed plays the server by handing
 * the session raw frames, and FramesWritten returns what the session wrote as text, one frame per
 * line, which the tests search. The request runs in a fixed order, from registering through
 * initialising and sending to reading headers and then body. Calls that cannot finish at once
 * return ERR_IO_PENDING and report through a test callback, so a test usually starts a read, feeds
 * frames and then waits.
 */
#include "net/spdy/spdy_http_stream.h"

#include "net/spdy/spdy_session_test_util.h"

namespace net {
namespace {

// Keeps everything the stream under test points at as members, since the stream itself stores
// plain pointers to the request and the response. A test calls Start first to get a session, then
// SetBody if the request has a body, then StartRequest.
class SpdyHttpStreamTest : public SpdyStreamTest {
 protected:
  // Registers and initialises the stream and sends the request.
  void StartRequest(const std::string& method = "GET") {
    info_.url = url::CanonicalURL("https://h.test/");
    info_.method = method;
    http_ = std::make_unique<SpdyHttpStream>(session_->GetWeakHandle(),
                                             NetLogSource());
    http_->RegisterRequest(&info_);
    // An OK here means the session had room for the stream at once, which is why an empty callback
    // will do. A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_EQ(OK, http_->InitializeStream(false, NetRequestPriority::LOW,
                                          SourcedNetLog(),
                                          NetCompletionCallback()));
    EXPECT_EQ(ERR_IO_PENDING,
              http_->SendRequest(HttpRequestHeaders(), &response_,
                                 sent_.callback()));
    // Lets the queued work run before the test goes on. The result of the send stays in `sent_`
    // for the tests that want it.
    env_.RunUntilIdle();
  }
  // Call this before StartRequest, which sends whatever upload `info_` points at by then. The
  // bytes live in `body_` because the reader is given a pointer and a length, so the string must
  // not change while the upload is in use.
  void SetBody(size_t size) {
    body_ = std::string(size, 'u');
    upload_ = ElementsUploadDataStream::CreateWithReader(
        std::make_unique<UploadBytesElementReader>(body_.data(),
                                                   body_.size()));
    test::TestCompletionCallback init;
    ASSERT_EQ(OK, init.GetResult(upload_->Init(init.callback(),
                                               SourcedNetLog())));
    info_.upload_data_stream = upload_.get();
  }
  // Reads once; the result, or ERR_IO_PENDING with `read_` to wait on.
  int Read(int length) {
    // Each call replaces the buffer, so look at the bytes of one read before starting the next.
    // `read_` is shared as well, which allows one waiting read at a time.
    read_buf_ = SizedNetBuffer::Create(length);
    return http_->ReadResponseBody(read_buf_.get(), length, read_.callback());
  }

  HttpRequestInfo info_;
  HttpResponseInfo response_;
  std::string body_;
  std::unique_ptr<UploadDataStream> upload_;
  // Declared after the request, the response and the upload, so it is destroyed before them and
  // its pointers to them never dangle.
  std::unique_ptr<SpdyHttpStream> http_;
  test::TestCompletionCallback sent_;
  test::TestCompletionCallback read_;
  NetBufferRef<SizedNetBuffer> read_buf_;
};

TEST_F(SpdyHttpStreamTest, GetHeadersAndBody) {
  Start("");
  StartRequest();
  EXPECT_EQ(OK, sent_.WaitForResult());
  EXPECT_NE(std::string::npos, FramesWritten().find("headers 1 "));
  EXPECT_NE(std::string::npos, FramesWritten().find(" 1 1\n"));  // fin, end
  test::TestCompletionCallback headers;
  EXPECT_EQ(ERR_IO_PENDING, http_->ReadResponseHeaders(headers.callback()));
  // The DATA frame carries the end of the stream, so the stream closes while its five bytes are
  // still queued.
  Feed(Headers(1, Status("200")) + Frame(SpdyDataIR{1, "hello", true}));
  EXPECT_EQ(OK, headers.WaitForResult());
  ASSERT_TRUE(response_.headers);
  EXPECT_EQ(200, response_.headers->response_code());
  EXPECT_TRUE(response_.was_fetched_via_spdy);
  // True although nothing has been read yet: the answer tells that the stream has closed, not that
  // the caller has drained the queue. The reads below still return the 5 bytes and then 0 for the
  // end.
  EXPECT_TRUE(http_->IsResponseBodyComplete());
  EXPECT_EQ(5, Read(100));
  EXPECT_EQ("hello", std::string(read_buf_->data(), 5));
  EXPECT_EQ(0, Read(100));
  // The count takes in more than the body, so it must exceed the 5 bytes of "hello".
  EXPECT_GT(http_->GetTotalReceivedBytes(), 5);
}

TEST_F(SpdyHttpStreamTest, EndStreamWithAnEmptyDataFrame) {
  SpdySessionParams params = Params();
  params.http2_end_stream_with_data_frame = true;
  Start("", params);
  StartRequest();
  EXPECT_EQ(OK, sent_.WaitForResult());
  std::string frames = FramesWritten();
  // Stream 1, length 0, end of stream set. The end flag has moved from the HEADERS frame to this
  // empty frame, so no line may end in " 1 1"; this one ends in " 0 1" and does not match.
  EXPECT_NE(std::string::npos, frames.find("data-header 1 0 1"));
  EXPECT_EQ(std::string::npos, frames.find(" 1 1\n"));
}

TEST_F(SpdyHttpStreamTest, BodyGoesOutInFrameSizedChunks) {
  // A stream window far above 20000 bytes keeps the stream's flow control from deciding where the
  // body is split.
  Start(Frame(SpdySettingsIR{{{SETTINGS_INITIAL_WINDOW_SIZE, 1000000}}}));
  SetBody(20000);
  StartRequest("POST");
  EXPECT_EQ(OK, sent_.WaitForResult());
  std::string frames = FramesWritten();
  // kRequestBodyBufferSize is 16384 - 9 = 16375, so a body of 20000 bytes goes out as 16375 and
  // then 20000 - 16375 = 3625. Only the second frame ends the stream.
  EXPECT_NE(std::string::npos, frames.find("data-header 1 16375 0"));
  EXPECT_NE(std::string::npos, frames.find("data-header 1 3625 1"));
}

// With a greased frame configured, one of the stream's own goes ahead of
// each DATA frame of the request body, on the stream's id.
TEST_F(SpdyHttpStreamTest, GreasedFrameGoesAheadOfEachDataFrame) {
  SpdySessionParams params = Params();
  params.greased_http2_frame = GreasedHttp2Frame{0x0b, 0x03, "grease"};
  Start(Frame(SpdySettingsIR{{{SETTINGS_INITIAL_WINDOW_SIZE, 1000000}}}),
        params);
  SetBody(20000);
  StartRequest("POST");
  EXPECT_EQ(OK, sent_.WaitForResult());
  const std::string frames = FramesWritten();
  // Type 0x0b is printed as 11. The search text spans three lines, so it matches only if the
  // greased frame comes directly before the DATA frame; the second search starts at the first
  // match, which also fixes the order of the two pairs.
  const size_t first = frames.find(
      "unknown 1 11\nunknown-payload 1 grease\ndata-header 1 16375 0");
  ASSERT_NE(std::string::npos, first) << frames;
  EXPECT_NE(std::string::npos,
            frames.find(
                "unknown 1 11\nunknown-payload 1 grease\ndata-header 1 3625 1",
                first))
      << frames;
}

// Once its user closes it, the stream is over: every read answers at once
// with the close's status, after what it had already queued, and the
// counts of what it sent and received stay.
TEST_F(SpdyHttpStreamTest, ReadsAfterCloseAnswerWithTheCloseStatus) {
  struct Case {
    const char* name;
    bool response_first;  // the headers and some body arrive before Close
  };
  for (const Case& c : {Case{"before the response", false},
                        Case{"after the response headers", true}}) {
    SCOPED_TRACE(c.name);
    Start("");
    StartRequest();
    EXPECT_EQ(OK, sent_.WaitForResult());
    test::TestCompletionCallback headers;
    if (c.response_first) {
      Feed(Headers(1, Status("200")) + Frame(SpdyDataIR{1, "hello"}));
    } else {
      // Leaves a header read waiting when Close comes. Its callback must not run afterwards, which
      // the check after RunUntilIdle confirms; a caller that has closed the stream may no longer
      // expect to be called.
      EXPECT_EQ(ERR_IO_PENDING, http_->ReadResponseHeaders(headers.callback()));
    }
    http_->Close(false);
    env_.RunUntilIdle();
    EXPECT_FALSE(headers.have_result());
    EXPECT_TRUE(http_->IsResponseBodyComplete());
    // Close wins over headers that have already arrived: in the second case the 200 was received,
    // yet this read gives the close's status. Queued body bytes are treated differently and still
    // come out before the error.
    EXPECT_EQ(ERR_ABORTED, http_->ReadResponseHeaders(headers.callback()));
    if (c.response_first) {
      EXPECT_EQ(5, Read(100));
    }
    EXPECT_EQ(ERR_ABORTED, Read(100));
    EXPECT_GT(http_->GetTotalSentBytes(), 0);
    if (c.response_first) {
      EXPECT_GT(http_->GetTotalReceivedBytes(), 5);
    }
    EXPECT_NE(std::string::npos, FramesWritten().find("rst 1 8"));
    // The next case calls Start again, so this stream is dropped first and does not live on into
    // it.
    http_.reset();
  }
}

TEST_F(SpdyHttpStreamTest, ChunksArrivingTogetherReachTheReaderTogether) {
  Start("");
  StartRequest();
  test::TestCompletionCallback headers;
  EXPECT_EQ(ERR_IO_PENDING, http_->ReadResponseHeaders(headers.callback()));
  Feed(Headers(1, Status("200")));
  EXPECT_EQ(OK, headers.WaitForResult());
  // A partial buffer waits a millisecond for more.
  EXPECT_EQ(ERR_IO_PENDING, Read(4096));
  Feed(Frame(SpdyDataIR{1, std::string(1000, 'a')}));
  EXPECT_FALSE(read_.have_result());
  env_.FastForwardBy(SpdyHttpStream::kBufferTime);
  EXPECT_EQ(1000, read_.WaitForResult());
  // A full one goes at once.
  EXPECT_EQ(ERR_IO_PENDING, Read(4096));
  // 1000 + 3096 = 4096, exactly the size of the read buffer, so both chunks together complete a
  // single read.
  Feed(Frame(SpdyDataIR{1, std::string(1000, 'b')}) +
       Frame(SpdyDataIR{1, std::string(3096, 'c')}));
  EXPECT_EQ(4096, read_.WaitForResult());
}

TEST_F(SpdyHttpStreamTest, ResetWithoutErrorMidBodyFailsAfterTheBytesReceived) {
  Start("");
  StartRequest();
  test::TestCompletionCallback headers;
  EXPECT_EQ(ERR_IO_PENDING, http_->ReadResponseHeaders(headers.callback()));
  // The response never reached its end of stream, so the reset cuts the body short even though its
  // code is 0. Answering 0 after the ten bytes would make a truncated body look complete, hence
  // the error on the second read.
  Feed(Headers(1, Status("200")) + Frame(SpdyDataIR{1, "0123456789"}) +
       Frame(SpdyRstStreamIR{1, 0}));
  EXPECT_EQ(OK, headers.WaitForResult());
  EXPECT_EQ(10, Read(100));
  EXPECT_EQ(ERR_HTTP2_PROTOCOL_ERROR, Read(100));
}

TEST_F(SpdyHttpStreamTest, ResponseRecordsHowItWasFetched) {
  Start("");
  RawRequestHeaders sent_headers;
  http_ = std::make_unique<SpdyHttpStream>(session_->GetWeakHandle(),
                                           NetLogSource(),
                                           std::set<std::string>{"alias.test"});
  info_.url = url::CanonicalURL("https://h.test/p?q");
  info_.method = "GET";
  http_->RegisterRequest(&info_);
  // Set before SendRequest, so that the headers are captured when the request is sent.
  // StartRequest leaves no place for this, nor for the aliases, so the steps are written out here.
  http_->SetRequestHeadersCallback(base::BindReusable(
      [](RawRequestHeaders* out, const RawRequestHeaders& headers) {
        *out = headers;
      },
      &sent_headers));
  ASSERT_EQ(OK, http_->InitializeStream(false, NetRequestPriority::MEDIUM,
                                        SourcedNetLog(),
                                        NetCompletionCallback()));
  HttpRequestHeaders extra;
  extra.Put("X-Kind", "test");
  EXPECT_EQ(ERR_IO_PENDING,
            http_->SendRequest(extra, &response_, sent_.callback()));
  env_.RunUntilIdle();
  EXPECT_EQ(OK, sent_.WaitForResult());
  // The order is that in which RequestToHttp2Headers inserts them. The authority has no port
  // because the URL names none, "X-Kind" is lowercased, and the priority comes last: urgency is 5
  // minus the priority's value, which gives 1 for MEDIUM.
  const std::vector<std::pair<std::string, std::string>> expected_sent = {
      {":method", "GET"}, {":authority", "h.test"}, {":scheme", "https"},
      {":path", "/p?q"},  {"x-kind", "test"},       {"priority", "u=1"}};
  EXPECT_EQ(expected_sent, sent_headers.headers);
  // Already filled in by the send, before any response frame has arrived.
  EXPECT_EQ(test::Loopback(443), response_.remote_endpoint);

  test::TestCompletionCallback headers;
  EXPECT_EQ(ERR_IO_PENDING, http_->ReadResponseHeaders(headers.callback()));
  Feed(Headers(1, Status("200")));
  EXPECT_EQ(OK, headers.WaitForResult());
  EXPECT_EQ(kConnectionProtocolHttp2, response_.connection_info);
  EXPECT_EQ("h2", response_.alpn_negotiated_protocol);
  EXPECT_TRUE(response_.was_alpn_negotiated);
  EXPECT_TRUE(response_.was_fetched_via_spdy);
  EXPECT_FALSE(response_.response_time.IsNull());
  EXPECT_EQ(std::set<std::string>{"alias.test"}, http_->GetDnsAliases());
  NetErrorDetails details;
  http_->PopulateNetErrorDetails(&details);
  EXPECT_EQ(kConnectionProtocolHttp2, details.connection_info);
  // The first stream of the session: the socket is not reused, and the
  // header time is the stream's.
  LoadTimingRecord timing;
  EXPECT_TRUE(http_->GetLoadTimingInfo(&timing));
  EXPECT_EQ(socket_->GetNetLog().source().id, timing.socket_log_id);
  EXPECT_FALSE(timing.socket_reused);
  EXPECT_FALSE(timing.receive_headers_start.IsNull());
  EXPECT_FALSE(timing.receive_non_informational_headers_start.IsNull());
  EXPECT_FALSE(http_->CanReuseConnection());
  EXPECT_EQ(nullptr, http_->RenewStreamForAuth());
}

// Every stream after the session's first finds the connection reused.
TEST_F(SpdyHttpStreamTest, LaterStreamsFindTheConnectionReused) {
  Start("");
  StartRequest();
  EXPECT_EQ(OK, sent_.WaitForResult());
  LoadTimingRecord first;
  ASSERT_TRUE(http_->GetLoadTimingInfo(&first));
  EXPECT_FALSE(first.socket_reused);
  auto second = std::make_unique<SpdyHttpStream>(session_->GetWeakHandle(),
                                                 NetLogSource());
  HttpRequestInfo info = info_;
  second->RegisterRequest(&info);
  ASSERT_EQ(OK, second->InitializeStream(false, NetRequestPriority::LOW,
                                         SourcedNetLog(),
                                         NetCompletionCallback()));
  LoadTimingRecord before_id;
  EXPECT_FALSE(second->GetLoadTimingInfo(&before_id))
      << "no timing before the stream has an id";
  HttpResponseInfo response;
  test::TestCompletionCallback sent;
  EXPECT_EQ(ERR_IO_PENDING,
            second->SendRequest(HttpRequestHeaders(), &response, sent.callback()));
  env_.RunUntilIdle();
  EXPECT_EQ(OK, sent.WaitForResult());
  LoadTimingRecord later;
  ASSERT_TRUE(second->GetLoadTimingInfo(&later));
  EXPECT_TRUE(later.socket_reused);
  EXPECT_EQ(first.socket_log_id, later.socket_log_id);
  // `info`, `response` and `sent` are declared after `second` and would be destroyed before it,
  // while the stream still points at the request and the response. Dropping the stream by hand
  // keeps the order right.
  second.reset();
}

TEST_F(SpdyHttpStreamTest, EarlyHintsThenTheFinalResponse) {
  Start("");
  StartRequest();
  test::TestCompletionCallback hints;
  EXPECT_EQ(ERR_IO_PENDING, http_->ReadResponseHeaders(hints.callback()));
  Http2HeaderBlock early = Status("103");
  early.Insert("link", "</s.css>; rel=preload");
  Feed(Headers(1, early));
  EXPECT_EQ(OK, hints.WaitForResult());
  ASSERT_TRUE(response_.headers);
  EXPECT_EQ(103, response_.headers->response_code());
  test::TestCompletionCallback final_headers;
  // The 103 completed the first read only, so the caller has to read again for the final response.
  // That read overwrites the same `response_`.
  EXPECT_EQ(ERR_IO_PENDING,
            http_->ReadResponseHeaders(final_headers.callback()));
  Feed(Headers(1, Status("200")) + Frame(SpdyDataIR{1, "0123456789", true}));
  EXPECT_EQ(OK, final_headers.WaitForResult());
  EXPECT_EQ(200, response_.headers->response_code());
  // A clean end with bytes queued: they come first, then the end.
  EXPECT_EQ(10, Read(100));
  EXPECT_EQ(0, Read(100));
  EXPECT_EQ(OK, http_->ReadResponseHeaders(NetCompletionCallback()));
}

// Hints and the final response that arrive before the caller reads the
// headers are handed out one per read, in order, the hints first; a
// stream that closed cleanly behind them still gives them all.
TEST_F(SpdyHttpStreamTest, EarlyHintsBeforeTheHeaderReadAreNotLost) {
  Start("");
  StartRequest();
  Http2HeaderBlock first = Status("103");
  first.Insert("link", "</a.css>; rel=preload");
  Http2HeaderBlock second = Status("103");
  second.Insert("link", "</b.js>; rel=preload");
  // One after the other: the header compression state follows the order.
  std::string frames = Headers(1, first);
  frames += Headers(1, second);
  frames += Headers(1, Status("200"));
  frames += Frame(SpdyDataIR{1, "body", true});
  Feed(frames);
  env_.RunUntilIdle();
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    // The empty callback is fine only because each of the three reads must answer at once from
    // what was held back.
    ASSERT_EQ(OK, http_->ReadResponseHeaders(NetCompletionCallback()));
    ASSERT_TRUE(response_.headers);
    // A response without a link is noted as "-", so the last entry also shows that no link from
    // the hints leaks into the 200.
    seen.push_back(std::to_string(response_.headers->response_code()) + " " +
                   response_.headers->JoinedValue("link").value_or("-"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"103 </a.css>; rel=preload",
                                            "103 </b.js>; rel=preload",
                                            "200 -"}));
  EXPECT_TRUE(response_.was_fetched_via_spdy);
  EXPECT_EQ(4, Read(100));
  EXPECT_EQ(0, Read(100));
}

TEST_F(SpdyHttpStreamTest, ConflictingLocationsFailTheHeadersRead) {
  Start("");
  StartRequest();
  test::TestCompletionCallback headers;
  EXPECT_EQ(ERR_IO_PENDING, http_->ReadResponseHeaders(headers.callback()));
  Http2HeaderBlock block = Status("302");
  // The explicit length 5 keeps the NUL and what follows it; without it the string would end at
  // "/a". A NUL separates repeated values of one header, so this block holds the targets "/a" and
  // "/b". They differ, and the response is refused; two equal targets would pass.
  block.Insert("location", std::string("/a\0/b", 5));
  Feed(Headers(1, block));
  EXPECT_EQ(ERR_RESPONSE_HEADERS_MULTIPLE_LOCATION, headers.WaitForResult());
  EXPECT_TRUE(http_->IsResponseBodyComplete());
  EXPECT_NE(std::string::npos, FramesWritten().find("rst 1 "));
}

TEST_F(SpdyHttpStreamTest, TlsFactsOutliveTheSession) {
  Start("");
  SSLInfo tls;
  tls.connection_status = 0xC02F;
  socket_->tls_info = tls;
  StartRequest();
  test::TestCompletionCallback headers;
  EXPECT_EQ(ERR_IO_PENDING, http_->ReadResponseHeaders(headers.callback()));
  Feed(Headers(1, Status("200")) + Frame(SpdyDataIR{1, "ab"}));
  EXPECT_EQ(OK, headers.WaitForResult());
  // Empties the queue, so the read after the session is gone can only report how the stream ended.
  EXPECT_EQ(2, Read(100));
  const int64_t received = http_->GetTotalReceivedBytes();
  EXPECT_GT(received, 2);
  owner_.session.reset();
  env_.RunUntilIdle();
  // The stream closed with the session; what it counted stays.
  EXPECT_TRUE(http_->IsResponseBodyComplete());
  EXPECT_EQ(received, http_->GetTotalReceivedBytes());
  EXPECT_LT(Read(100), 0);
  IPEndPoint endpoint;
  // The endpoint is asked of the live session and fails without it, unlike the byte counts and the
  // TLS facts, which the stream still answers.
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, http_->GetRemoteEndpoint(&endpoint));
  SSLInfo saved;
  http_->GetSSLInfo(&saved);
  EXPECT_EQ(0xC02Fu, saved.connection_status);
}

TEST_F(SpdyHttpStreamTest, UploadReadErrorResetsTheStream) {
  Start("");
  upload_ = ElementsUploadDataStream::CreateWithReader(
      std::make_unique<test::FailingUploadReader>(40, ERR_FILE_NOT_FOUND));
  test::TestCompletionCallback init;
  ASSERT_EQ(OK, init.GetResult(upload_->Init(init.callback(),
                                             SourcedNetLog())));
  info_.upload_data_stream = upload_.get();
  StartRequest("POST");
  // The failure comes through the send's callback, since SendRequest had already returned
  // ERR_IO_PENDING. The 40 bytes read before it went out in a frame that does not end the stream,
  // and a reset follows, so the server cannot take the partial body for a whole one.
  EXPECT_EQ(ERR_FILE_NOT_FOUND, sent_.WaitForResult());
  const std::string frames = FramesWritten();
  EXPECT_NE(std::string::npos, frames.find("data-header 1 40 0"));
  EXPECT_NE(std::string::npos, frames.find("rst 1 "));
  EXPECT_TRUE(http_->IsResponseBodyComplete());
  EXPECT_EQ(ERR_FILE_NOT_FOUND,
            http_->ReadResponseHeaders(NetCompletionCallback()));
}

TEST_F(SpdyHttpStreamTest, InitializeWithoutASessionFails) {
  Start("");
  http_ = std::make_unique<SpdyHttpStream>(session_->GetWeakHandle(),
                                           NetLogSource());
  info_.url = url::CanonicalURL("https://h.test/");
  info_.method = "GET";
  http_->RegisterRequest(&info_);
  // The session must be alive when the stream is constructed, so it is destroyed only now. The
  // stream holds a weak handle and finds it empty on initialising.
  owner_.session.reset();
  EXPECT_EQ(ERR_CONNECTION_CLOSED,
            http_->InitializeStream(false, NetRequestPriority::LOW,
                                    SourcedNetLog(), NetCompletionCallback()));
}

// A stream that had to wait for the session's stream limit says how long;
// one that did not says zero.
TEST_F(SpdyHttpStreamTest, InternalTimingHoldsTheWaitForTheStreamLimit) {
  Start("");
  std::vector<std::unique_ptr<User>> users;
  // Takes every slot the session allows, so the next stream request has to queue.
  for (size_t i = 0; i < session_->max_concurrent_streams(); ++i) {
    users.push_back(std::make_unique<User>());
    ASSERT_EQ(OK, Request(users.back().get()));
  }
  info_.url = url::CanonicalURL("https://h.test/");
  info_.method = "GET";
  http_ = std::make_unique<SpdyHttpStream>(session_->GetWeakHandle(),
                                           NetLogSource());
  http_->RegisterRequest(&info_);
  test::TestCompletionCallback created;
  ASSERT_EQ(ERR_IO_PENDING,
            http_->InitializeStream(true, NetRequestPriority::LOW,
                                    SourcedNetLog(), created.callback()));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  // Frees one slot after three seconds of test time; the waiting request then takes it, and the
  // wait recorded is those three seconds.
  users[0]->stream->Close();
  env_.RunUntilIdle();
  ASSERT_EQ(OK, created.WaitForResult());
  HttpStreamInternalTiming timing;
  http_->PopulateInternalTimingInfo(&timing);
  EXPECT_EQ(timing.stream_limit_pending_delay,
            std::optional(base::TimeDelta::FromSeconds(3)));

  // With room on the session the next stream does not wait.
  users[1]->stream->Close();
  env_.RunUntilIdle();
  HttpRequestInfo info = info_;
  SpdyHttpStream direct(session_->GetWeakHandle(), NetLogSource());
  direct.RegisterRequest(&info);
  ASSERT_EQ(OK, direct.InitializeStream(true, NetRequestPriority::LOW,
                                        SourcedNetLog(),
                                        NetCompletionCallback()));
  direct.PopulateInternalTimingInfo(&timing);
  // `timing` still held three seconds from the first stream. A wait of zero is written as a value,
  // which differs from leaving the field empty.
  EXPECT_EQ(timing.stream_limit_pending_delay, std::optional(base::TimeDelta()));
}

}  // namespace
}  // namespace net
