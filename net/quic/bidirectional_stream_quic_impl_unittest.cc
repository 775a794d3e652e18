/*
 * Tests the QUIC bidirectional stream against a test session, comparing the delegate's
 * notifications as an ordered list of strings. StartStream creates the object, checks that nothing
 * was reported from inside Start, and then runs the posted tasks, so a test goes on with the
 * stream ready, still waiting or failed. Tests play the server through FirstStream() and run the
 * loop again where they expect posted results.
 */
#include "net/quic/bidirectional_stream_quic_impl.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/quic/quic_test_session_for_testing.h"

namespace net {
namespace {

using test::DeliverHeaders;

// Every notification, in order, as text.
class RecordingDelegate : public BidirectionalStreamQuicImpl::Delegate {
 public:
  void OnStreamReady(bool sent) override {
    events.push_back(std::string("ready ") + (sent ? "sent" : "unsent"));
  }
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    // Needs a ":status" entry in the delivered block; a status of 200 is recorded as "headers
    // 200".
    events.push_back("headers " + *headers.Find(":status"));
  }
  void OnDataRead(int bytes) override {
    events.push_back("read " + std::to_string(bytes));
  }
  void OnDataSent() override { events.push_back("sent"); }
  void OnTrailersReceived(const Http2HeaderBlock&) override {
    events.push_back("trailers");
  }
  void OnFailed(int error) override {
    events.push_back("failed " + std::to_string(error));
  }
  std::vector<std::string> events;
};

class BidirectionalStreamQuicImplTest : public test::QuicSessionTestBase {
 protected:
  void SetUp() override {
    info_.url = url::CanonicalURL("https://example.test/path");
  }

  // Overwrites only the method and the early-data override, so a test sets other request fields,
  // such as end_stream_on_headers, before calling this.
  void StartStream(const char* method, bool automatically = true,
                   bool override_early_data = false) {
    info_.method = method;
    info_.allow_early_data_override = override_early_data;
    impl_ = std::make_unique<BidirectionalStreamQuicImpl>(NewHandle());
    impl_->Start(&info_, SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
                 automatically, &delegate_, nullptr,
                 TrafficAnnotation{kAnnotation});
    EXPECT_TRUE(delegate_.events.empty());  // never from inside Start
    env_.RunUntilIdle();
  }

  // Gives nullptr when no stream is active, which is how the tests see that a stream has closed.
  QuicSpdyStream* FirstStream() { return session()->GetActiveStream(0); }

  BidirectionalStreamQuicImpl::RequestInfo info_;
  RecordingDelegate delegate_;
  // Holds pointers to info_ and delegate_, so it is declared after them and destroyed before them.
  std::unique_ptr<BidirectionalStreamQuicImpl> impl_;
};

// Safe methods may use 0-RTT; others wait for handshake confirmation.
TEST_F(BidirectionalStreamQuicImplTest, EarlyDataByMethod) {
  // Methods are compared case-sensitively, so lower-case "get" does not count as safe and waits
  // like a plain POST.
  const struct {
    const char* method;
    bool override_early_data;
    bool ready_before_confirmation;
  } cases[] = {{"GET", false, true},
               {"POST", false, false},
               {"POST", true, true},
               {"get", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    MakeSession();
    test::InstallZeroRttKeys(session());
    test::GrantStreams(session(), 1);
    delegate_.events.clear();
    StartStream(c.method, true, c.override_early_data);
    // Before confirmation only the early-data cases have an event. Afterwards each case must have
    // exactly one, so confirmation must not report readiness a second time.
    EXPECT_EQ(c.ready_before_confirmation, !delegate_.events.empty());
    test::CompleteHandshake(session());
    env_.RunUntilIdle();
    EXPECT_EQ(std::vector<std::string>{"ready sent"}, delegate_.events);
    // The object goes before the session whose stream it holds, and both go before the next case
    // makes a new session.
    impl_.reset();
    owner_.session.reset();
  }
}

TEST_F(BidirectionalStreamQuicImplTest, HeadersBodyAndTrailers) {
  MakeConfirmedSession(1);
  StartStream("GET");
  ASSERT_EQ(std::vector<std::string>{"ready sent"}, delegate_.events);
  ASSERT_EQ(1u, FirstStream()->written_headers().size());
  EXPECT_EQ("GET", *FirstStream()->written_headers()[0].Find(":method"));
  EXPECT_EQ("/path", *FirstStream()->written_headers()[0].Find(":path"));

  DeliverHeaders(FirstStream(), {{":status", "200"}});
  env_.RunUntilIdle();
  auto buffer = SizedNetBuffer::Create(10);
  // Nothing has arrived yet, so the read waits; the three bytes delivered next complete it with 3,
  // not with the full 10.
  EXPECT_EQ(ERR_IO_PENDING, impl_->ReadData(buffer.get(), 10));
  FirstStream()->OnStreamData("abc", false);
  DeliverHeaders(FirstStream(), {{"x-trailer", "1"}}, /*fin=*/true, 9);
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"ready sent", "headers 200", "read 3",
                                      "trailers"}),
            delegate_.events);
  EXPECT_EQ("abc", std::string(buffer->data(), 3));
  EXPECT_EQ(NextProto::kProtoQUIC, impl_->GetProtocol());
  // Counts the consumed body, the 3 bytes of "abc"; the header blocks do not add to it.
  EXPECT_EQ(3, impl_->GetTotalReceivedBytes());
  LoadTimingRecord timing;
  EXPECT_TRUE(impl_->GetLoadTimingInfo(&timing));
  EXPECT_FALSE(timing.socket_reused);  // the first stream of the connection
}

TEST_F(BidirectionalStreamQuicImplTest, ReadToTheEndTellsTheFin) {
  MakeConfirmedSession(1);
  // The request ends with its headers, so the sending side is finished and only the response keeps
  // the stream open.
  info_.end_stream_on_headers = true;
  StartStream("GET");
  DeliverHeaders(FirstStream(), {{":status", "200"}});
  FirstStream()->OnStreamData("ab", true);
  env_.RunUntilIdle();
  auto buffer = SizedNetBuffer::Create(10);
  // Data and fin are already there, so the read completes at once and ReadData itself tells the
  // stream that its end was consumed.
  EXPECT_EQ(2, impl_->ReadData(buffer.get(), 10));
  // Both directions finished: the stream closed cleanly.
  EXPECT_EQ(nullptr, FirstStream());
  // The object still has its handle after the close, so a read past the end gives 0, not an error.
  EXPECT_EQ(0, impl_->ReadData(buffer.get(), 10));
}

TEST_F(BidirectionalStreamQuicImplTest, HeadersGoWithTheFirstDataWhenNotAutomatic) {
  MakeConfirmedSession(1);
  StartStream("POST", /*automatically=*/false);
  ASSERT_EQ(std::vector<std::string>{"ready unsent"}, delegate_.events);
  EXPECT_TRUE(FirstStream()->written_headers().empty());
  auto body = MakeNetBuffer<StringNetBuffer>(std::string("body"));
  impl_->SendvData({body}, {4}, /*end_stream=*/false);
  EXPECT_EQ(1u, FirstStream()->written_headers().size());
  // Only the body counts here, the 4 bytes of "body", although the headers were written by the
  // same call.
  EXPECT_EQ(4u, FirstStream()->stream_bytes_written());
  EXPECT_EQ(1, connection_->bundlers_made());
  // The bundler lives only as long as the SendvData call, so its depth is back to 0.
  EXPECT_EQ(0, connection_->bundler_depth());
  EXPECT_EQ(1u, delegate_.events.size());  // posted
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{"ready unsent", "sent"}), delegate_.events);
}

TEST_F(BidirectionalStreamQuicImplTest, DestroyedWithOpenStreamCancelsIt) {
  MakeConfirmedSession(1);
  StartStream("GET");
  QuicSpdyStream* stream = FirstStream();
  ASSERT_TRUE(stream);
  impl_.reset();
  EXPECT_EQ(nullptr, FirstStream());
  // No "failed" is added, because the destructor clears the delegate before it resets the stream.
  EXPECT_EQ(std::vector<std::string>{"ready sent"}, delegate_.events);
}

// The reset fails the pending header read; a send after it reports
// nothing more: "failed" is the last notification.
TEST_F(BidirectionalStreamQuicImplTest, FailureIsTheLastNotification) {
  MakeConfirmedSession(1);
  StartStream("GET");
  FirstStream()->OnStreamReset(QUIC_STREAM_CANCELLED, 0);
  env_.RunUntilIdle();
  auto body = MakeNetBuffer<StringNetBuffer>(std::string("x"));
  // The stream is closed, so this posts ERR_UNEXPECTED, which NotifyError drops because the
  // delegate is already detached.
  impl_->SendvData({body}, {1}, true);
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<std::string>{
                "ready sent", "failed " + std::to_string(ERR_QUIC_PROTOCOL_ERROR)}),
            delegate_.events);
}

TEST_F(BidirectionalStreamQuicImplTest, StreamRequestFailureIsPosted) {
  MakeSession();
  test::InstallZeroRttKeys(session());
  // After this GOAWAY the session grants no new stream, so the request fails inside Start and the
  // error must arrive by a posted task.
  session()->OnHttp3GoAway(0);
  StartStream("GET");
  // Before 1-RTT keys the failure reads as a failed handshake.
  EXPECT_EQ(std::vector<std::string>{"failed " +
                                     std::to_string(ERR_QUIC_HANDSHAKE_FAILED)},
            delegate_.events);
}

}  // namespace
}  // namespace net
