#include "net/quic/quic_http_stream.h"

#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/http/server_properties/alternative_service.h"
#include "net/base/net_errors.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/http/http_response_headers.h"
#include "net/quic/quic_test_session_for_testing.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::DeliverHeaders;
using test::Results;

TEST(QuicHttpStreamHelpersTest, ConnectionInfoAndPriority) {
  const struct {
    QuicVersion version;
    int32_t info;
  } versions[] = {{0, 5}, {46, 25}, {73, 38}, {80, 40}, {82, 42}, {999, 27}};
  for (const auto& c : versions) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(c.info, ConnectionInfoFromQuicVersion(c.version));
  }
  EXPECT_EQ(0, QuicPriorityFor(NetRequestPriority::HIGHEST));
  EXPECT_EQ(3, QuicPriorityFor(NetRequestPriority::LOWEST));
  EXPECT_EQ(5, QuicPriorityFor(NetRequestPriority::THROTTLED));
}

// The WebTransport priority's session id is logged as an int, like the
// stream id; its group and order are numbers.
TEST(QuicHttpStreamHelpersTest, WebTransportPriorityIsLoggedWithAnIntSessionId) {
  WebTransportStreamPriority priority;
  priority.session_id = 4;
  priority.send_group_number = 7;
  priority.send_order = -3;
  const base::DictValue params = QuicRequestNetLogParams(
      8, Http2HeaderBlock(), NetLogCaptureMode::kDefault, priority);
  EXPECT_EQ(std::optional(4), base::DictFindInt(params, "web_transport_session_id"));
  EXPECT_EQ(std::optional(7.0),
            base::DictFindDouble(params, "web_transport_send_group_number"));
  EXPECT_EQ(std::optional(-3.0), base::DictFindDouble(params, "web_transport_send_order"));
  EXPECT_EQ(std::optional(8), base::DictFindInt(params, "quic_stream_id"));
}

class QuicHttpStreamTest : public test::QuicSessionTestBase {
 protected:
  void SetUp() override {
    MakeConfirmedSession(2);
    request_.method = "GET";
    request_.url = url::CanonicalURL("https://example.test/path");
  }

  std::unique_ptr<QuicHttpStream> Open(bool send = true) {
    auto stream = std::make_unique<QuicHttpStream>(NewHandle(),
                                                   std::set<std::string>{"alias"});
    stream->RegisterRequest(&request_);
    EXPECT_EQ(OK, stream->InitializeStream(
                      true, NetRequestPriority::MEDIUM,
                      SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
                      results_.Callback()));
    if (send) {
      EXPECT_EQ(OK, stream->SendRequest(HttpRequestHeaders(), &response_,
                                        results_.Callback()));
    }
    return stream;
  }

  QuicSpdyStream* Stream(QuicStreamId index) {
    return session()->GetActiveStream(index * 4);
  }

  HttpRequestInfo request_;
  HttpResponseInfo response_;
  Results results_;
};

// An Early Hints response is read first and resets the header byte
// count; the final headers follow on the next read.
TEST_F(QuicHttpStreamTest, EarlyHintsThenFinalHeaders) {
  auto stream = Open();
  ASSERT_EQ(1u, Stream(0)->written_headers().size());
  EXPECT_EQ("/path", *Stream(0)->written_headers()[0].Find(":path"));
  EXPECT_EQ(ERR_IO_PENDING, stream->ReadResponseHeaders(results_.Callback()));
  DeliverHeaders(Stream(0), {{":status", "103"}, {"link", "</a>"}}, false, 30);
  env_.RunUntilIdle();
  ASSERT_EQ(std::vector<int>{OK}, results_.values);
  EXPECT_EQ(103, response_.headers->response_code());
  EXPECT_EQ(0, stream->GetTotalReceivedBytes()) << "103 bytes are not counted";

  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(7));
  EXPECT_EQ(ERR_IO_PENDING, stream->ReadResponseHeaders(results_.Callback()));
  DeliverHeaders(Stream(0), {{":status", "200"}}, false, 20);
  env_.RunUntilIdle();
  ASSERT_EQ(2u, results_.values.size());
  EXPECT_EQ(OK, results_.values[1]);
  EXPECT_EQ(200, response_.headers->response_code());
  EXPECT_EQ(40, response_.connection_info);
  EXPECT_EQ("h3", response_.alpn_negotiated_protocol);
  EXPECT_EQ(20, stream->GetTotalReceivedBytes());

  // The internal timing starts at the early hints; the final headers came
  // 7 ms later.
  HttpStreamInternalTiming timing;
  stream->PopulateInternalTimingInfo(&timing);
  ASSERT_FALSE(timing.first_early_hints.IsNull());
  EXPECT_EQ(timing.first_early_hints, timing.first_response_start);
  EXPECT_EQ(7, (timing.non_informational_response_start - timing.first_early_hints)
                   .InMilliseconds());
}

// A stream whose request waited for stream credit says how long in its
// internal timing; one made at once says zero.
TEST_F(QuicHttpStreamTest, InternalTimingHoldsTheWaitForStreamCredit) {
  auto direct = Open(/*send=*/false);
  HttpStreamInternalTiming timing;
  direct->PopulateInternalTimingInfo(&timing);
  EXPECT_EQ(timing.stream_limit_pending_delay, std::optional(base::TimeDelta()));

  OpenStream second = OpenOneStream();  // The last of the credit.
  auto waiting = std::make_unique<QuicHttpStream>(NewHandle(),
                                                  std::set<std::string>{});
  waiting->RegisterRequest(&request_);
  ASSERT_EQ(ERR_IO_PENDING,
            waiting->InitializeStream(
                true, NetRequestPriority::MEDIUM,
                SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
                results_.Callback()));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(4));
  test::GrantStreams(session(), 3);
  env_.RunUntilIdle();
  ASSERT_EQ(std::vector<int>{OK}, results_.values);
  waiting->PopulateInternalTimingInfo(&timing);
  EXPECT_EQ(timing.stream_limit_pending_delay,
            std::optional(base::TimeDelta::FromSeconds(4)));
}

// While the log captures, the request's header block goes to it with the
// stream's HTTP priority and id; cookie values are redacted.
TEST_F(QuicHttpStreamTest, SentRequestHeadersAreLogged) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  request_.priority_incremental = true;
  auto stream = std::make_unique<QuicHttpStream>(NewHandle(),
                                                 std::set<std::string>{});
  stream->RegisterRequest(&request_);
  ASSERT_EQ(OK, stream->InitializeStream(
                    true, NetRequestPriority::LOWEST,
                    SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
                    results_.Callback()));
  HttpRequestHeaders headers;
  headers.Put("cookie", "secret=1");
  ASSERT_EQ(OK, stream->SendRequest(headers, &response_, results_.Callback()));
  net_log_.RemoveObserver(&observer);

  const auto sent =
      observer.Find(NetLogEventType::HTTP_TRANSACTION_QUIC_SEND_REQUEST_HEADERS);
  ASSERT_EQ(1u, sent.size());
  const base::DictValue& params = sent[0]->params;
  EXPECT_EQ("http", *base::DictFindString(params, "quic_priority_type"));
  EXPECT_EQ(QuicPriorityFor(NetRequestPriority::LOWEST),
            base::DictFindInt(params, "quic_priority_urgency"));
  EXPECT_EQ(true, base::DictFindBool(params, "quic_priority_incremental"));
  EXPECT_EQ(0, base::DictFindInt(params, "quic_stream_id"));
  const base::ListValue* logged = base::DictFindList(params, "headers");
  ASSERT_TRUE(logged);
  std::string all;
  for (const base::Value& line : *logged) {
    if (const std::string* text = base::ValueGetIfString(line)) all += *text + "\n";
  }
  EXPECT_NE(std::string::npos, all.find(":path: /path")) << all;
  EXPECT_EQ(std::string::npos, all.find("secret")) << all;

  // The stream's log names the session it is bound to and the session's
  // migration mode.
  const auto bound =
      observer.Find(NetLogEventType::HTTP_STREAM_REQUEST_BOUND_TO_QUIC_SESSION);
  ASSERT_EQ(1u, bound.size());
  EXPECT_TRUE(base::DictFindDict(bound[0]->params, "source_dependency"));
  const auto mode = observer.Find(NetLogEventType::QUIC_CONNECTION_MIGRATION_MODE);
  ASSERT_EQ(1u, mode.size());
  EXPECT_EQ(session()->MigrationMode(),
            base::DictFindInt(mode[0]->params, "connection_migration_mode"));
}

// The request's priority becomes the stream's HTTP priority before its
// headers go out; one other than the default (urgency 3, not incremental)
// follows them as a priority update, and the stream's own header event
// carries it.
TEST_F(QuicHttpStreamTest, RequestPriorityReachesTheConnection) {
  const struct {
    NetRequestPriority priority;
    bool incremental;
    bool updated;
    int urgency;
  } cases[] = {
      {NetRequestPriority::HIGHEST, false, true, 0},
      {NetRequestPriority::LOWEST, false, false, 3},
      {NetRequestPriority::LOWEST, true, true, 3},
      {NetRequestPriority::IDLE, false, true, 4},
  };
  test::GrantStreams(session(), 10);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.priority));
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    request_.priority_incremental = c.incremental;
    const size_t updates_before = connection_->priority_updates().size();
    auto stream = std::make_unique<QuicHttpStream>(NewHandle(),
                                                   std::set<std::string>{});
    stream->RegisterRequest(&request_);
    ASSERT_EQ(OK, stream->InitializeStream(
                      true, c.priority,
                      SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
                      results_.Callback()));
    ASSERT_EQ(OK, stream->SendRequest(HttpRequestHeaders(), &response_,
                                      results_.Callback()));
    net_log_.RemoveObserver(&observer);
    const auto& updates = connection_->priority_updates();
    ASSERT_EQ(updates_before + (c.updated ? 1 : 0), updates.size());
    if (c.updated) {
      EXPECT_EQ(c.urgency, updates.back().urgency);
      EXPECT_EQ(c.incremental, updates.back().incremental);
    }
    const auto sent = observer.Find(
        NetLogEventType::QUIC_ARGENTOR_CLIENT_STREAM_SEND_REQUEST_HEADERS);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(c.urgency, base::DictFindInt(sent[0]->params, "quic_priority_urgency"));
    EXPECT_EQ(c.incremental,
              base::DictFindBool(sent[0]->params, "quic_priority_incremental"));
    EXPECT_TRUE(base::DictFindList(sent[0]->params, "headers"));
    stream->Close(/*not_reusable=*/false);
  }
}

// The error details of a stream over QUIC: the codes the stream ended with,
// and the network notifications its session saw since the stream's
// session handle was made.
TEST_F(QuicHttpStreamTest, QuicErrorDetailsComeFromTheStreamAndTheSession) {
  session()->OnNetworkMadeDefault(3);  // before the handle: not counted
  auto stream = Open();
  std::optional<QuicErrorDetails> details = stream->GetQuicErrorDetails();
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(QuicErrorDetails(), *details);
  session()->OnNetworkMadeDefault(4);
  session()->OnPathDegrading();
  Stream(0)->OnStreamReset(QUIC_STREAM_CANCELLED, 268);
  env_.RunUntilIdle();
  details = stream->GetQuicErrorDetails();
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(QUIC_STREAM_CANCELLED, details->stream_error);
  EXPECT_EQ(268u, details->ietf_application_error);
  EXPECT_EQ(2u, details->network_made_default);
  EXPECT_EQ(1u, details->path_degrading);
  EXPECT_EQ(0u, details->network_disconnected);
  // Once the stream is dropped the saved codes answer.
  stream->Close(/*not_reusable=*/false);
  details = stream->GetQuicErrorDetails();
  ASSERT_TRUE(details.has_value());
  EXPECT_EQ(QUIC_STREAM_CANCELLED, details->stream_error);
  EXPECT_EQ(268u, details->ietf_application_error);
}

// Headers with fin end the response: the body read returns 0 at once and
// drops the stream; the counts survive it.
TEST_F(QuicHttpStreamTest, FinWithHeadersAndReadAfterTheEnd) {
  auto stream = Open();
  DeliverHeaders(Stream(0), {{":status", "204"}}, /*fin=*/true, 25);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, stream->ReadResponseHeaders(results_.Callback()));
  auto buffer = SizedNetBuffer::Create(16);
  EXPECT_EQ(0, stream->ReadResponseBody(buffer.get(), 16, results_.Callback()));
  EXPECT_EQ(0, stream->ReadResponseBody(buffer.get(), 16, results_.Callback()))
      << "a read after the end stays at the end";
  EXPECT_EQ(25, stream->GetTotalReceivedBytes());
  EXPECT_TRUE(stream->GetTotalSentBytes() > 0);
}

// The stream reports QUIC to its session's destination as the alternative
// service it runs over, also once the session is gone.
TEST_F(QuicHttpStreamTest, AlternativeServiceIsTheSessionDestination) {
  auto stream = Open(/*send=*/false);
  AlternativeService alternative;
  ASSERT_TRUE(stream->GetAlternativeService(&alternative));
  EXPECT_EQ(AlternativeService(NextProto::kProtoQUIC, "example.test", 443),
            alternative);
  session()->CloseSessionOnError(ERR_ABORTED, QUIC_CONNECTION_CANCELLED,
                                 ConnectionCloseBehavior::kSilentClose);
  env_.RunUntilIdle();
  alternative = AlternativeService();
  ASSERT_TRUE(stream->GetAlternativeService(&alternative));
  EXPECT_EQ("example.test", alternative.host);
}

TEST_F(QuicHttpStreamTest, BodyIsReadAndConnectionReuseFollowsTheStream) {
  auto first = Open();
  EXPECT_FALSE(first->IsConnectionReused()) << "the session's first stream";
  DeliverHeaders(Stream(0), {{":status", "200"}}, false, 20);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, first->ReadResponseHeaders(results_.Callback()));
  auto buffer = SizedNetBuffer::Create(16);
  EXPECT_EQ(ERR_IO_PENDING,
            first->ReadResponseBody(buffer.get(), 16, results_.Callback()));
  Stream(0)->OnStreamData("hello", true);
  env_.RunUntilIdle();
  ASSERT_EQ(std::vector<int>{5}, results_.values);
  EXPECT_EQ("hello", std::string(buffer->data(), 5));
  EXPECT_EQ(25, first->GetTotalReceivedBytes());

  auto second = Open();
  EXPECT_TRUE(second->IsConnectionReused());
  auto never = std::make_unique<QuicHttpStream>(NewHandle(), std::set<std::string>());
  EXPECT_FALSE(never->IsConnectionReused()) << "no stream was ever made";
  EXPECT_EQ(std::set<std::string>{"alias"}, second->GetDnsAliases());

  // Read to its end, the second stream is dropped: the request no longer
  // holds a connection, reused or not.
  DeliverHeaders(Stream(1), {{":status", "200"}}, false, 20);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, second->ReadResponseHeaders(results_.Callback()));
  Stream(1)->OnStreamData("bye", true);
  env_.RunUntilIdle();
  EXPECT_EQ(3, second->ReadResponseBody(buffer.get(), 16, results_.Callback()));
  EXPECT_EQ(0, second->ReadResponseBody(buffer.get(), 16, results_.Callback()));
  EXPECT_EQ(23, second->GetTotalReceivedBytes());
  EXPECT_FALSE(second->IsConnectionReused());
}

// The stream is requested with the request's traffic annotation, and the
// load timing names the stream's log source as the socket's.
TEST_F(QuicHttpStreamTest, RequestAnnotationAndLoadTimingSource) {
  request_.traffic_annotation_hash = 0x5eed;
  auto stream = Open(/*send=*/false);
  EXPECT_EQ(std::optional<int32_t>(0x5eed),
            stream->stream_traffic_annotation_for_testing());
  LoadTimingRecord timing;
  ASSERT_TRUE(stream->GetLoadTimingInfo(&timing));
  EXPECT_NE(0u, timing.socket_log_id);
  EXPECT_EQ(session()->net_log().source().id, timing.socket_log_id);
  EXPECT_FALSE(timing.socket_reused) << "the session's first stream";
}

// The upload goes out in chunks of its size clamped to 14,520 and
// 371,712 bytes.
TEST_F(QuicHttpStreamTest, BodyChunks) {
  const struct {
    size_t body;
    int chunk;
  } cases[] = {{1, 14520}, {20000, 20000}, {1 << 20, 371712}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    MakeConfirmedSession(1);
    request_.method = "POST";
    std::unique_ptr<UploadDataStream> upload =
        ElementsUploadDataStream::CreateWithReader(
            std::make_unique<UploadOwnedBytesElementReader>(
                std::vector<char>(c.body, 'x')));
    ASSERT_EQ(OK, upload->Init(NetCompletionCallback(), SourcedNetLog::Unbound()));
    request_.upload_data_stream = upload.get();
    auto stream = Open(/*send=*/false);
    EXPECT_EQ(OK, stream->SendRequest(HttpRequestHeaders(), &response_,
                                      results_.Callback()));
    EXPECT_EQ(c.chunk, stream->body_chunk_size());
    EXPECT_EQ(c.body, Stream(0)->stream_bytes_written());
    stream.reset();
    request_.upload_data_stream = nullptr;
  }
}

TEST_F(QuicHttpStreamTest, ClosedSessionGivesItsStatus) {
  auto stream = std::make_unique<QuicHttpStream>(NewHandle(), std::set<std::string>());
  stream->RegisterRequest(&request_);
  session()->CloseSessionOnError(ERR_CONNECTION_RESET, QUIC_PEER_GOING_AWAY,
                                 ConnectionCloseBehavior::kSilentClose);
  EXPECT_EQ(ERR_CONNECTION_CLOSED,
            stream->InitializeStream(true, NetRequestPriority::MEDIUM,
                                     SourcedNetLog::Unbound(),
                                     results_.Callback()))
      << "no response info yet";
}

}  // namespace
}  // namespace net
