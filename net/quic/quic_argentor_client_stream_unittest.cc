#include "net/quic/quic_argentor_client_stream.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_test_session_for_testing.h"

namespace net {
namespace {

using test::DeliverHeaders;
using test::Results;

const QuicHeaderList kOk = {{":status", "200"}, {"server", "t"}};

class QuicArgentorClientStreamTest : public test::QuicSessionTestBase {
 protected:
  void SetUp() override {
    MakeConfirmedSession(10);
    open_ = OpenOneStream();
    ASSERT_TRUE(open_.stream);
  }

  QuicSpdyStream* stream() {
    return session()->GetActiveStream(open_.stream->StreamId());
  }
  QuicArgentorClientStream::Handle* handle() { return open_.stream.get(); }

  // Sends the request headers with FIN, so a clean response end closes.
  void SendRequest() {
    Http2HeaderBlock request;
    request.Insert(":method", "GET");
    EXPECT_GT(handle()->WriteHeaders(std::move(request), /*fin=*/true), 0);
  }

  std::string ReadBodyNow() {
    auto buffer = SizedNetBuffer::Create(100);
    const int rv = handle()->ReadBody(buffer.get(), 100, NetCompletionCallback());
    EXPECT_GE(rv, 0);
    return std::string(buffer->data(), rv > 0 ? rv : 0);
  }

  OpenStream open_;
};

TEST_F(QuicArgentorClientStreamTest, EarlyHintsComeOutBeforeFinalHeaders) {
  DeliverHeaders(stream(), {{":status", "103"}, {"link", "</a>"}}, false, 11);
  DeliverHeaders(stream(), {{":status", "103"}, {"link", "</b>"}}, false, 12);
  DeliverHeaders(stream(), kOk, false, 13);
  env_.RunUntilIdle();
  Http2HeaderBlock headers;
  EXPECT_EQ(11, handle()->ReadInitialHeaders(&headers, NetCompletionCallback()));
  EXPECT_EQ("</a>", *headers.Find("link"));
  EXPECT_EQ(12, handle()->ReadInitialHeaders(&headers, NetCompletionCallback()));
  EXPECT_EQ("</b>", *headers.Find("link"));
  EXPECT_EQ(13, handle()->ReadInitialHeaders(&headers, NetCompletionCallback()));
  EXPECT_EQ("200", *headers.Find(":status"));
  EXPECT_FALSE(handle()->FirstEarlyHintsTime().IsNull());
}

TEST_F(QuicArgentorClientStreamTest, PendingHeaderReadCompletesFromPostedTask) {
  Http2HeaderBlock headers;
  Results results;
  ASSERT_EQ(ERR_IO_PENDING,
            handle()->ReadInitialHeaders(&headers, results.Callback()));
  // A 103 completes the read directly from the library's call.
  DeliverHeaders(stream(), {{":status", "103"}}, false, 7);
  EXPECT_EQ(std::vector<int>{7}, results.values);
  ASSERT_EQ(ERR_IO_PENDING,
            handle()->ReadInitialHeaders(&headers, results.Callback()));
  DeliverHeaders(stream(), kOk, false, 9);
  EXPECT_EQ(1u, results.values.size());
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<int>{7, 9}), results.values);
  EXPECT_EQ("t", *headers.Find("server"));
}

// Informational blocks other than 103 are dropped; 101 and blocks that may
// not reach the response headers reset the stream.
TEST_F(QuicArgentorClientStreamTest, InformationalAndInvalidBlocks) {
  const struct {
    const char* name;
    QuicHeaderList first;
    bool reset;
  } cases[] = {
      {"100", {{":status", "100"}}, false},
      {"102", {{":status", "102"}}, false},
      {"101", {{":status", "101"}}, true},
      {"no status", {{"server", "t"}}, true},
      {"status not a number", {{":status", "2x0"}}, true},
      {"upper-case name", {{":status", "200"}, {"Server", "t"}}, true},
      {"NUL in value", {{":status", "200"}, {"server", std::string("a\0b", 3)}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenStream open = OpenOneStream();
    QuicSpdyStream* raw = session()->GetActiveStream(open.stream->StreamId());
    Http2HeaderBlock headers;
    Results results;
    ASSERT_EQ(ERR_IO_PENDING,
              open.stream->ReadInitialHeaders(&headers, results.Callback()));
    DeliverHeaders(raw, c.first);
    if (c.reset) {
      EXPECT_FALSE(open.stream->IsOpen());
      EXPECT_EQ(QUIC_BAD_APPLICATION_PAYLOAD, open.stream->StreamError());
      env_.RunUntilIdle();
      EXPECT_EQ(std::vector<int>{ERR_QUIC_PROTOCOL_ERROR}, results.values);
      continue;
    }
    DeliverHeaders(raw, kOk);
    env_.RunUntilIdle();
    ASSERT_EQ(1u, results.values.size());
    EXPECT_GT(results.values[0], 0);
    EXPECT_EQ("200", *headers.Find(":status"));
  }
}

TEST_F(QuicArgentorClientStreamTest, BodyBeforeHeadersWaitsForTheirDelivery) {
  auto buffer = SizedNetBuffer::Create(100);
  Results body;
  ASSERT_EQ(ERR_IO_PENDING,
            handle()->ReadBody(buffer.get(), 100, body.Callback()));
  DeliverHeaders(stream(), kOk);
  stream()->OnStreamData("hello", false);
  env_.RunUntilIdle();
  // Nothing is announced before the headers were read.
  EXPECT_TRUE(body.values.empty());
  Http2HeaderBlock headers;
  EXPECT_GT(handle()->ReadInitialHeaders(&headers, NetCompletionCallback()), 0);
  stream()->OnStreamData(" world", false);
  env_.RunUntilIdle();
  ASSERT_EQ(std::vector<int>{11}, body.values);
  EXPECT_EQ("hello world", std::string(buffer->data(), 11));
}

TEST_F(QuicArgentorClientStreamTest, TrailersFollowTheBody) {
  DeliverHeaders(stream(), kOk);
  env_.RunUntilIdle();
  Http2HeaderBlock headers;
  ASSERT_GT(handle()->ReadInitialHeaders(&headers, NetCompletionCallback()), 0);
  Http2HeaderBlock trailers;
  Results trailer_results;
  ASSERT_EQ(ERR_IO_PENDING,
            handle()->ReadTrailingHeaders(&trailers, trailer_results.Callback()));
  stream()->OnStreamData("abc", false);
  DeliverHeaders(stream(), {{"grpc-status", "0"}}, /*fin=*/true, 17);
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{17}, trailer_results.values);
  EXPECT_EQ("0", *trailers.Find("grpc-status"));
  EXPECT_EQ("abc", ReadBodyNow());
}

// Data arriving before the posted notice runs is announced by that one
// notice; data arriving after it ran is announced by a new one.
TEST_F(QuicArgentorClientStreamTest, ArrivalsBeforeTheNoticeRunsShareIt) {
  DeliverHeaders(stream(), kOk);
  env_.RunUntilIdle();
  Http2HeaderBlock headers;
  ASSERT_GT(handle()->ReadInitialHeaders(&headers, NetCompletionCallback()), 0);
  auto buffer = SizedNetBuffer::Create(100);
  Results body;
  ASSERT_EQ(ERR_IO_PENDING, handle()->ReadBody(buffer.get(), 100, body.Callback()));
  stream()->OnStreamData("ab", false);
  stream()->OnStreamData("cd", false);
  stream()->OnStreamData("ef", false);
  env_.RunUntilIdle();
  ASSERT_EQ(std::vector<int>{6}, body.values);
  EXPECT_EQ("abcdef", std::string(buffer->data(), 6));
  ASSERT_EQ(ERR_IO_PENDING, handle()->ReadBody(buffer.get(), 100, body.Callback()));
  stream()->OnStreamData("gh", false);
  env_.RunUntilIdle();
  ASSERT_EQ((std::vector<int>{6, 2}), body.values);
  EXPECT_EQ("gh", std::string(buffer->data(), 2));
}

// The stream drops the bytes its reader has taken, whether the reader
// keeps up (the buffer empties) or lags behind (the read part is moved
// out): what comes out is the body, in order, with every byte counted.
TEST_F(QuicArgentorClientStreamTest, LaggingReaderGetsTheWholeBody) {
  DeliverHeaders(stream(), kOk);
  env_.RunUntilIdle();
  Http2HeaderBlock headers;
  ASSERT_GT(handle()->ReadInitialHeaders(&headers, NetCompletionCallback()), 0);
  std::string sent;
  std::string read;
  auto buffer = SizedNetBuffer::Create(4096);
  const auto read_some = [&](int length) {
    const int rv = handle()->ReadBody(buffer.get(), length, NetCompletionCallback());
    ASSERT_GT(rv, 0);
    read.append(buffer->data(), static_cast<size_t>(rv));
  };
  for (int chunk = 0; chunk < 300; ++chunk) {
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<char>((chunk * 7 + i * 13) & 0xff);
    stream()->OnStreamData(data, false);
    sent += data;
    // Slower than the data for the first two thirds, then catching up.
    read_some(chunk < 200 ? 700 : 4096);
    if (chunk >= 200) {
      while (read.size() < sent.size()) read_some(4096);
    }
  }
  ASSERT_EQ(sent.size(), read.size());
  EXPECT_TRUE(sent == read) << "the body read differs from the body sent";
  EXPECT_EQ(sent.size(), stream()->NumBytesConsumed());
  EXPECT_EQ(sent.size(), stream()->stream_bytes_read());
  EXPECT_FALSE(stream()->HasBytesToRead());
}

// A reader that takes the whole body before asking for the trailers still
// gets them: the stream stays open until they are taken, then closes.
TEST_F(QuicArgentorClientStreamTest, TrailersKeepTheStreamUntilTaken) {
  SendRequest();
  DeliverHeaders(stream(), kOk);
  env_.RunUntilIdle();
  Http2HeaderBlock headers;
  ASSERT_GT(handle()->ReadInitialHeaders(&headers, NetCompletionCallback()), 0);
  stream()->OnStreamData("abc", false);
  DeliverHeaders(stream(), {{"grpc-status", "0"}}, /*fin=*/true, 17);
  EXPECT_EQ("abc", ReadBodyNow());
  env_.RunUntilIdle();
  ASSERT_TRUE(stream());
  Http2HeaderBlock trailers;
  EXPECT_EQ(17, handle()->ReadTrailingHeaders(&trailers, NetCompletionCallback()));
  EXPECT_EQ("0", *trailers.Find("grpc-status"));
  env_.RunUntilIdle();
  EXPECT_FALSE(stream());
}

// What ReadBody gives once the stream is gone.
// A connection close reaches the stream with both of its codes: the
// library's error and the one on the wire, for transport and application
// closes alike, while the stream lives and after it is gone.
TEST_F(QuicArgentorClientStreamTest, ConnectionCloseKeepsTheWireCode) {
  const struct {
    const char* name;
    QuicConnectionCloseFrame::Type type;
    uint64_t wire;
  } cases[] = {
      {"transport close", QuicConnectionCloseFrame::Type::kIetfTransport, 0x1},
      {"application close", QuicConnectionCloseFrame::Type::kIetfApplication,
       0x10c},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SendRequest();
    connection_->CloseFromPeer(QUIC_HANDSHAKE_TIMEOUT, "closed", c.type, c.wire);
    EXPECT_EQ(QUIC_HANDSHAKE_TIMEOUT, handle()->ConnectionError());
    EXPECT_EQ(c.wire, handle()->ConnectionWireError());
    EXPECT_FALSE(handle()->IsOpen());
    // The session and its streams go; the handle answers from what it kept.
    env_.RunUntilIdle();
    owner_.session.reset();
    EXPECT_EQ(QUIC_HANDSHAKE_TIMEOUT, handle()->ConnectionError());
    EXPECT_EQ(c.wire, handle()->ConnectionWireError());
    open_ = {};
  }
}

TEST_F(QuicArgentorClientStreamTest, ReadBodyAfterClose) {
  enum class End { kClean, kPeerReset, kSessionError };
  const struct {
    const char* name;
    End end;
    int rv;
  } cases[] = {
      {"clean end", End::kClean, 0},
      {"peer reset", End::kPeerReset, ERR_QUIC_PROTOCOL_ERROR},
      {"error from the session", End::kSessionError,
       ERR_QUIC_GOAWAY_REQUEST_CAN_BE_RETRIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SendRequest();
    DeliverHeaders(stream(), kOk);
    env_.RunUntilIdle();
    Http2HeaderBlock headers;
    ASSERT_GT(handle()->ReadInitialHeaders(&headers, NetCompletionCallback()), 0);
    switch (c.end) {
      case End::kClean:
        stream()->OnStreamData("xy", true);
        EXPECT_EQ("xy", ReadBodyNow());
        break;
      case End::kPeerReset:
        stream()->OnStreamReset(QUIC_STREAM_CANCELLED, 0);
        break;
      case End::kSessionError:
        session()->OnHttp3GoAway(0);
        break;
    }
    env_.RunUntilIdle();
    EXPECT_FALSE(handle()->IsOpen());
    auto buffer = SizedNetBuffer::Create(10);
    EXPECT_EQ(c.rv, handle()->ReadBody(buffer.get(), 10, NetCompletionCallback()));
    open_ = {};
    owner_.session.reset();
  }
}

TEST_F(QuicArgentorClientStreamTest, BufferedWriteCompletesWhenDrained) {
  stream()->SetWriteBlocked(true);
  Results results;
  EXPECT_EQ(ERR_IO_PENDING,
            handle()->WriteStreamData("body", false, results.Callback()));
  EXPECT_TRUE(results.values.empty());
  stream()->OnWriteUnblocked();
  EXPECT_EQ(std::vector<int>{OK}, results.values);
  EXPECT_EQ(4u, handle()->BytesWritten());
  // Unblocked, a write completes at once.
  EXPECT_EQ(OK, handle()->WriteStreamData("more", false, NetCompletionCallback()));
}

TEST_F(QuicArgentorClientStreamTest, ConnectUdpPayloadAsDatagram) {
  // Without datagram support the payload is dropped.
  EXPECT_EQ(OK, handle()->WriteConnectUdpPayload("udp"));
  EXPECT_TRUE(stream()->sent_datagrams().empty());
  EXPECT_EQ(0u, handle()->LargestDatagramPayload());
  session()->OnHttp3DatagramsNegotiated(10);
  EXPECT_EQ(10u, handle()->LargestDatagramPayload());
  EXPECT_EQ(OK, handle()->WriteConnectUdpPayload("udp"));
  ASSERT_EQ(1u, stream()->sent_datagrams().size());
  EXPECT_EQ(std::string("\0udp", 4), stream()->sent_datagrams()[0]);
  // A datagram the library refuses resets the stream.
  EXPECT_EQ(ERR_CONNECTION_CLOSED,
            handle()->WriteConnectUdpPayload(std::string(20, 'x')));
  EXPECT_EQ(QUIC_STREAM_CANCELLED, handle()->StreamError());
}

// A datagram visitor registered through a handle hears the stream's
// datagrams only while that handle lives: the visitor may go with it.
TEST_F(QuicArgentorClientStreamTest, DestroyedHandleStopsDatagramDelivery) {
  struct Recorder : QuicHttp3DatagramVisitor {
    void OnHttp3Datagram(QuicStreamId, std::string_view payload) override {
      payloads.emplace_back(payload);
    }
    std::vector<std::string> payloads;
  } recorder;
  handle()->RegisterDatagramVisitor(&recorder);
  QuicSpdyStream* raw = stream();
  raw->OnHttp3DatagramReceived("one");
  open_.stream.reset();
  ASSERT_EQ(raw, session()->GetActiveStream(raw->id())) << "still open";
  raw->OnHttp3DatagramReceived("two");
  EXPECT_EQ(std::vector<std::string>{"one"}, recorder.payloads);
}

// A callback that destroys the handle stops the remaining ones.
TEST_F(QuicArgentorClientStreamTest, HandleDestroyedInsideCloseCallback) {
  Http2HeaderBlock headers;
  int header_result = 1;
  ASSERT_EQ(ERR_IO_PENDING,
            handle()->ReadInitialHeaders(
                &headers, base::BindSingleUse([&](int rv) {
                  header_result = rv;
                  open_.stream.reset();
                })));
  auto buffer = SizedNetBuffer::Create(10);
  bool body_ran = false;
  ASSERT_EQ(ERR_IO_PENDING,
            handle()->ReadBody(buffer.get(), 10,
                               base::BindSingleUse([&](int) { body_ran = true; })));
  stream()->OnStreamReset(QUIC_STREAM_CANCELLED, 0);
  env_.RunUntilIdle();
  EXPECT_EQ(ERR_QUIC_PROTOCOL_ERROR, header_result);
  EXPECT_FALSE(body_ran);
  EXPECT_FALSE(open_.stream);
}

// A released request's stream outlives the request; destroying a request
// that still owns its stream resets it with "cancelled".
TEST_F(QuicArgentorClientStreamTest, UnreleasedStreamIsCancelledWithRequest) {
  auto handle = NewHandle();
  ASSERT_EQ(OK, handle->RequestStream(false, NetCompletionCallback(), 1));
  const QuicStreamId id = session()->GetNextOutgoingBidirectionalStreamId() - 4;
  QuicSpdyStream* raw = session()->GetActiveStream(id);
  ASSERT_TRUE(raw);
  handle.reset();
  EXPECT_EQ(nullptr, session()->GetActiveStream(id));
}

// A priority set before the headers goes out with them; one changed
// afterwards goes out at once; setting the same one again sends nothing,
// and neither does a stream that is gone.
TEST_F(QuicArgentorClientStreamTest, PriorityUpdatesFollowTheRequest) {
  const QuicStreamId id = handle()->StreamId();
  handle()->SetPriority(HttpStreamPriority{1, false});
  EXPECT_TRUE(connection_->priority_updates().empty());
  SendRequest();
  ASSERT_EQ(1u, connection_->priority_updates().size());
  EXPECT_EQ(id, connection_->priority_updates()[0].id);
  EXPECT_EQ(1, connection_->priority_updates()[0].urgency);
  handle()->SetPriority(HttpStreamPriority{1, false});
  EXPECT_EQ(1u, connection_->priority_updates().size());
  handle()->SetPriority(HttpStreamPriority{6, true});
  ASSERT_EQ(2u, connection_->priority_updates().size());
  EXPECT_EQ(6, connection_->priority_updates()[1].urgency);
  EXPECT_TRUE(connection_->priority_updates()[1].incremental);
  // A WebTransport priority is the session's to order; nothing is sent.
  handle()->SetPriority(WebTransportStreamPriority{4, 1, 2});
  EXPECT_EQ(2u, connection_->priority_updates().size());
  EXPECT_TRUE(std::holds_alternative<WebTransportStreamPriority>(stream()->priority()));
  handle()->Reset(QUIC_STREAM_CANCELLED);
  env_.RunUntilIdle();
  handle()->SetPriority(HttpStreamPriority{0, false});
  EXPECT_EQ(2u, connection_->priority_updates().size());
}

}  // namespace
}  // namespace net
