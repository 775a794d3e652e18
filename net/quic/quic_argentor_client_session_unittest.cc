/*
 * Drives a QuicClientSession over a fake connection and checks its return values, callback
 * results, histogram samples and what its owner hears. A typical test makes a session through the
 * fixture, installs keys or grants stream credit, triggers an event such as a peer close, and
 * compares the outcome. Tests run the task loop by hand through env_, which lets them tell a
 * callback made inside a hook from one posted for later. Histogram samples and the owner's
 * counters outlive a session, so tests compare with a value read beforehand or reset the counter.
 * Table-driven tests reuse one fixture, so a session must be closed or destroyed before the next
 * case begins.
 */
#include "net/quic/quic_argentor_client_session.h"

#include <memory>
#include <string>
#include <optional>
#include <tuple>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/quic/quic_test_session_for_testing.h"
#include "net/cert/x509_certificate.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace websocket_for_testing {

// What the WebSocket layer's adapter maker does to the session: one
// outgoing bidirectional stream, activated.
struct AdapterDelegate {};
// Gives the adapter maker a concrete stream type to activate. The body hook does nothing because
// these tests only look at whether a stream exists and at the order in which it was granted.
class WebSocketStream : public QuicSpdyStream {
 public:
  using QuicSpdyStream::QuicSpdyStream;
  void OnBodyAvailable() override {}
};
// Takes the next outgoing id and activates a stream under it, so a call uses up one unit of stream
// credit just as an HTTP request does. The delegate is ignored, and the returned int carries no
// meaning beyond being non-null, which is what the callers test for.
std::unique_ptr<int> CreateWebSocketHttp3StreamAdapter(
    QuicSpdyClientSessionBase* session, AdapterDelegate*) {
  session->ActivateStream(std::make_unique<WebSocketStream>(
      session->GetNextOutgoingBidirectionalStreamId(), session,
      QuicStreamType::kBidirectional));
  return std::make_unique<int>(0);
}

}  // namespace websocket_for_testing

namespace {

using test::FakeQuicConnection;
using test::Results;

// Looks up one sample key and returns its count, or 0 when the key is absent, so a histogram that
// has no such sample needs no special case. Counts add up across cases and tests, so callers read
// the value before the action and compare the difference.
int64_t HistogramCount(std::string_view name, int64_t sample) {
  auto samples = base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(sample);
  return it == samples.end() ? 0 : it->second;
}

using QuicClientSessionTest = test::QuicSessionTestBase;

// When CryptoConnect's callback runs, by what the handshake has reached.
TEST_F(QuicClientSessionTest, CryptoConnectReleasesByConfirmationSetting) {
  // Handshake steps a case can replay. A key becoming available and the default level moving to
  // that key are separate events, because with confirmation required only the second one releases
  // the connect callback.
  enum class Event { kZeroRttKey, kDefaultZeroRtt, kDefaultForwardSecure,
                     kTlsComplete };
  struct Case {
    const char* name;
    bool require_confirmation;
    std::vector<Event> before;  // before CryptoConnect
    std::vector<Event> after;
    int rv;
    // Results the callback is expected to receive, in order. Empty means it must not run, which
    // covers both a connect still pending and one that returned OK synchronously.
    std::vector<int> callback;
  };
  // The pairs differ in one input at a time. With confirmation required, the 0-RTT key alone
  // leaves the connect pending, while the same key followed by the default level moving to 0-RTT
  // yields {OK}. When the needed state was reached beforehand, CryptoConnect returns OK itself and
  // the callback list stays empty.
  const Case cases[] = {
      {"established before, no confirmation", false, {Event::kZeroRttKey}, {},
       OK, {}},
      {"established before, confirmation", true, {Event::kZeroRttKey}, {},
       ERR_IO_PENDING, {}},
      {"0-RTT key, no confirmation", false, {}, {Event::kZeroRttKey},
       ERR_IO_PENDING, {OK}},
      {"0-RTT key alone, confirmation", true, {}, {Event::kZeroRttKey},
       ERR_IO_PENDING, {}},
      {"default level 0-RTT, confirmation", true, {},
       {Event::kZeroRttKey, Event::kDefaultZeroRtt}, ERR_IO_PENDING, {OK}},
      {"default level forward-secure, confirmation", true, {},
       {Event::kDefaultForwardSecure}, ERR_IO_PENDING, {OK}},
      {"TLS handshake complete, confirmation", true, {}, {Event::kTlsComplete},
       ERR_IO_PENDING, {OK}},
      {"complete before, confirmation", true, {Event::kTlsComplete}, {}, OK, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSession(c.require_confirmation);
    auto run = [&](const std::vector<Event>& events) {
      for (Event event : events) {
        switch (event) {
          case Event::kZeroRttKey:
            session()->OnNewEncryptionKeyAvailable(QuicEncryptionLevel::kZeroRtt);
            break;
          case Event::kDefaultZeroRtt:
            session()->SetDefaultEncryptionLevel(QuicEncryptionLevel::kZeroRtt);
            break;
          case Event::kDefaultForwardSecure:
            session()->SetDefaultEncryptionLevel(
                QuicEncryptionLevel::kForwardSecure);
            break;
          case Event::kTlsComplete:
            test::CompleteHandshake(session());
            break;
        }
      }
    };
    // Replayed before the connect call, so that CryptoConnect meets a session which already holds
    // the key or has finished the handshake and must decide its return value from that state.
    run(c.before);
    Results results;
    EXPECT_EQ(c.rv, session()->CryptoConnect(results.Callback()));
    run(c.after);
    // The test does not run the task loop between the events and this check, so the callback is
    // expected to have run by the time the releasing event returns.
    EXPECT_EQ(c.callback, results.values);
    // Destroyed while results is still in scope, because two of the cases leave the connect
    // pending with a callback that refers to it.
    owner_.session.reset();
  }
}

// The time to an established encryption is recorded once, at the first key
// that encrypts requests: the 1-RTT key of a full handshake, the early-data
// key of a resumed one (whose 1-RTT key later records nothing). The keys
// come in the order the ngtcp2 connection reports them.
TEST_F(QuicClientSessionTest, EncryptionEstablishedTimeAtTheFirstRequestKey) {
  constexpr char kName[] = "Net.QuicSession.EncryptionEstablishedTime";
  // Sums over the whole histogram instead of looking up one sample, since the question is how many
  // times a time was recorded and not which time it was.
  const auto samples = [&] {
    int64_t total = 0;
    for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(kName))
      total += count;
    return total;
  };
  for (const bool zero_rtt : {false, true}) {
    SCOPED_TRACE(zero_rtt ? "0-RTT" : "full handshake");
    MakeSession();
    Results results;
    const int64_t before = samples();
    ASSERT_EQ(ERR_IO_PENDING, session()->CryptoConnect(results.Callback()));
    // Time passes before and after the early keys (30 ms, then 40 ms), so the two possible
    // recording points lie at different times: 30 ms for the early-data key and 70 ms for the end
    // of the handshake.
    env_.FastForwardBy(base::TimeDelta::FromMilliseconds(30));
    if (zero_rtt) {
      test::InstallZeroRttKeys(session());
      EXPECT_EQ(before + 1, samples());
      EXPECT_EQ(std::vector<int>{OK}, results.values);
    }
    env_.FastForwardBy(base::TimeDelta::FromMilliseconds(40));
    test::CompleteHandshake(session());
    // Both variants end with exactly one new sample. In a full handshake it was added just now; in
    // the resumed one it was added when the early keys arrived, so a second sample here would mean
    // the 1-RTT key had been counted too.
    EXPECT_EQ(before + 1, samples());
    // One OK and no more: for the resumed handshake the callback already ran at the early keys,
    // and completing the handshake must not run it again.
    EXPECT_EQ(std::vector<int>{OK}, results.values);
    owner_.session.reset();
  }
}

// A crypto stream that cannot start makes CryptoConnect fail through its return value. No callback
// is needed for that, so an empty one is passed.
TEST_F(QuicClientSessionTest, CryptoConnectRefusedByCryptoStream) {
  crypto_factory_.outcome.connect_ok = false;
  MakeSession();
  EXPECT_EQ(ERR_QUIC_HANDSHAKE_FAILED,
            session()->CryptoConnect(NetCompletionCallback()));
}

// Three requests wait at the credit limit; a rise serves as many as it
// allows, strictly in arrival order.
TEST_F(QuicClientSessionTest, QueuedRequestsServedInOrderAsCreditRises) {
  // The rise is the number of additional streams allowed, and served lists the request indexes
  // that should complete. A rise of 1 with three waiters must complete request 0 and leave 1 and 2
  // queued.
  const struct {
    uint64_t rise;
    std::vector<int> served;
  } cases[] = {{3, {0, 1, 2}}, {1, {0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rise);
    // The single unit of credit is spent by the stream opened next, so every request made after it
    // has to queue.
    MakeConfirmedSession(1);
    OpenStream first = OpenOneStream();
    const int64_t queued_three_before =
        HistogramCount("Net.QuicSession.NumPendingStreamRequests", 3);
    std::vector<std::unique_ptr<QuicClientSession::Handle>> handles;
    std::vector<int> served;
    for (int i = 0; i < 3; ++i) {
      handles.push_back(NewHandle());
      EXPECT_EQ(ERR_IO_PENDING,
                handles.back()->RequestStream(
                    false, base::BindSingleUse([&served, i](int rv) {
                      EXPECT_EQ(OK, rv);
                      served.push_back(i);
                    }),
                    kAnnotation));
    }
    EXPECT_EQ(3u, session()->num_pending_stream_requests());
    // The queue length is sampled as a request joins, counting that request. Three joins therefore
    // add one sample of 3, made by the last of them.
    EXPECT_EQ(queued_three_before + 1,
              HistogramCount("Net.QuicSession.NumPendingStreamRequests", 3));
    // The argument is the total number of streams allowed and not an increment: 1 is already used
    // by the first stream, so 1 + rise leaves room for exactly rise more.
    test::GrantStreams(session(), 1 + c.rise);
    EXPECT_EQ(c.served, served);
    EXPECT_EQ(3 - c.served.size(), session()->num_pending_stream_requests());
    for (int i : c.served) {
      std::unique_ptr<QuicArgentorClientStream::Handle> stream =
          handles[i]->ReleaseStream();
      ASSERT_TRUE(stream);
      // Client-initiated bidirectional ids go up in steps of 4 and the first stream took 0, so
      // requests 0, 1 and 2 get ids 4, 8 and 12. An id out of step would show that credit was
      // handed out in the wrong order.
      EXPECT_EQ(static_cast<QuicStreamId>(4 * (i + 1)), stream->StreamId());
    }
    // Destroying the handles withdraws what is still queued. With a rise of 1 that removes two
    // waiting requests, which is why the count falls to 0 without further credit.
    handles.clear();
    EXPECT_EQ(0u, session()->num_pending_stream_requests());
    first = {};
    owner_.session.reset();
  }
}

// A queued request lives only as long as its handle and only until that handle asks again. The
// queue must forget it in both situations, or later credit would go to a request nobody waits for.
TEST_F(QuicClientSessionTest, DestroyedRequestOrHandleLeavesQueue) {
  MakeConfirmedSession(0);
  auto a = NewHandle();
  auto b = NewHandle();
  Results results_a;
  Results results_b;
  ASSERT_EQ(ERR_IO_PENDING, a->RequestStream(false, results_a.Callback(), 1));
  ASSERT_EQ(ERR_IO_PENDING, b->RequestStream(false, results_b.Callback(), 1));
  // A second request on a handle replaces (and so cancels) its first.
  ASSERT_EQ(ERR_IO_PENDING, a->RequestStream(false, results_a.Callback(), 1));
  // Two and not three, although three requests were made, because the first request of handle a
  // left the queue when its second one was made.
  EXPECT_EQ(2u, session()->num_pending_stream_requests());
  a.reset();
  EXPECT_EQ(1u, session()->num_pending_stream_requests());
  test::GrantStreams(session(), 1);
  // The one stream granted goes to b, whose request is the only one left. Had a stale entry of
  // handle a stayed in the queue, it could have taken the credit instead.
  EXPECT_EQ(std::vector<int>{OK}, results_b.values);
  // Handle a passed this callback twice, once with the replaced request and once with the one
  // dropped along with the handle. Neither may report anything, not even an error.
  EXPECT_TRUE(results_a.values.empty());
  EXPECT_EQ(0u, session()->num_pending_stream_requests());
}

// Confirmation can be demanded by the request or by the pool for every request. Either demand
// alone must hold the request back until the handshake completes.
TEST_F(QuicClientSessionTest, RequestWaitsForConfirmation) {
  const struct {
    const char* name;
    bool requires_confirmation;
    bool pool_requires;
  } cases[] = {{"request asks", true, false}, {"pool asks", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Assigned in each pass, false included, because owner_ is shared by the cases and would
    // otherwise carry the last setting over. It is set before the session is made.
    owner_.require_confirmation_for_all = c.pool_requires;
    MakeSession();
    // Early keys and ample credit are both in place, so the missing confirmation is the only thing
    // that can keep the request pending.
    test::InstallZeroRttKeys(session());
    test::GrantStreams(session(), 10);
    auto handle = NewHandle();
    Results results;
    EXPECT_EQ(ERR_IO_PENDING, handle->RequestStream(c.requires_confirmation,
                                                    results.Callback(), 1));
    test::CompleteHandshake(session());
    // Waiters are released from a posted task, never inside the hook.
    EXPECT_TRUE(results.values.empty());
    env_.RunUntilIdle();
    EXPECT_EQ(std::vector<int>{OK}, results.values);
    // After an OK the stream waits inside the handle until the requester takes it with
    // ReleaseStream, so a non-null result shows that the wait went on to open a stream.
    EXPECT_TRUE(handle->ReleaseStream());
    EXPECT_TRUE(handle->OneRttKeysAvailable());
    EXPECT_TRUE(owner_.quic_worked);
    handle.reset();
    owner_.session.reset();
  }
}

// With stream credit a request gets its stream at once, whether the
// handshake has started or not, so it can go out as early data; this holds
// also inside the connect callback that a 0-RTT default level releases.
TEST_F(QuicClientSessionTest, RequestWithCreditGetsItsStreamBeforeTheHandshake) {
  for (const bool from_connect_callback : {false, true}) {
    SCOPED_TRACE(from_connect_callback ? "0-RTT connect callback"
                                       : "before the handshake");
    MakeSession();
    test::GrantStreams(session(), 1);
    auto handle = NewHandle();
    // Collects the return values of the request itself. The completion callback can be empty
    // because the request is expected to finish synchronously.
    std::vector<int> requested;
    auto request = [&] {
      requested.push_back(
          handle->RequestStream(false, NetCompletionCallback(), kAnnotation));
    };
    if (from_connect_callback) {
      ASSERT_EQ(ERR_IO_PENDING,
                session()->CryptoConnect(
                    base::BindSingleUse([&request](int rv) {
                      EXPECT_EQ(OK, rv);
                      request();
                    })));
      // Moving the default level releases the connect callback, which asks for the stream while
      // the session is still inside this call. The request must succeed from there and not be put
      // off or refused.
      session()->SetDefaultEncryptionLevel(QuicEncryptionLevel::kZeroRtt);
    } else {
      request();
    }
    // A single OK shows both that the request was made exactly once and that it completed at once;
    // a queued request would have put ERR_IO_PENDING here.
    EXPECT_EQ(std::vector<int>{OK}, requested);
    EXPECT_EQ(0u, session()->num_pending_stream_requests());
    std::unique_ptr<QuicArgentorClientStream::Handle> stream =
        handle->ReleaseStream();
    ASSERT_TRUE(stream);
    // Stream 0 is the first client-initiated bidirectional stream, so no id was used up before
    // this request.
    EXPECT_EQ(QuicStreamId{0}, stream->StreamId());
    stream.reset();
    handle.reset();
    owner_.session.reset();
  }
}

// An HTTP/3 GOAWAY names the first request the peer will not process. Streams below that id
// continue, the others fail with an error that permits a retry, and the session takes no new
// requests.
TEST_F(QuicClientSessionTest, Http3GoAwayFailsStreamsAtOrAboveItsId) {
  MakeConfirmedSession(4);
  std::vector<OpenStream> streams;
  // Both vectors get their full size up front because the pending reads keep pointers to the
  // headers elements; growing the vector later would move them.
  std::vector<Results> results(4);
  std::vector<Http2HeaderBlock> headers(4);
  for (int i = 0; i < 4; ++i) {
    streams.push_back(OpenOneStream());
    ASSERT_EQ(ERR_IO_PENDING, streams[i].stream->ReadInitialHeaders(
                                  &headers[i], results[i].Callback()));
  }
  // The four streams have ids 0, 4, 8 and 12. With a GOAWAY id of 8, indexes 2 and 3 fail, since
  // the id itself is included, and indexes 0 and 1 go on reading.
  session()->OnHttp3GoAway(8);
  env_.RunUntilIdle();
  EXPECT_TRUE(results[0].values.empty());
  EXPECT_TRUE(results[1].values.empty());
  EXPECT_TRUE(streams[1].stream->IsOpen());
  EXPECT_EQ(std::vector<int>{ERR_QUIC_GOAWAY_REQUEST_CAN_BE_RETRIED},
            results[2].values);
  EXPECT_EQ(std::vector<int>{ERR_QUIC_GOAWAY_REQUEST_CAN_BE_RETRIED},
            results[3].values);
  // The owner is told once for the whole GOAWAY, however many streams it failed.
  EXPECT_EQ(1, owner_.going_away);
  EXPECT_TRUE(session()->going_away());
  auto handle = NewHandle();
  // Streams 0 and 4 are still open, yet a new request is turned away at once with an error, so the
  // empty callback is not needed.
  EXPECT_EQ(ERR_CONNECTION_CLOSED,
            handle->RequestStream(false, NetCompletionCallback(), 1));
}

// The reason in the older GOAWAY frame is remembered by the session and shows up later in the
// close details. Only the port-migration code sets the flag, whatever error the connection finally
// closes with.
TEST_F(QuicClientSessionTest, PreIetfGoAwaySetsPortMigrationDetected) {
  const struct {
    QuicErrorCode code;
    bool detected;
  } cases[] = {{QUIC_ERROR_MIGRATING_PORT, true}, {QUIC_PEER_GOING_AWAY, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    MakeConfirmedSession(1);
    auto handle = NewHandle();
    QuicGoAwayFrame frame;
    frame.error_code = c.code;
    session()->OnGoAway(frame);
    EXPECT_EQ(1, owner_.going_away);
    // Both cases close with the same error, so a difference in the flag can only come from the
    // GOAWAY that preceded it.
    connection_->CloseFromPeer(QUIC_PEER_GOING_AWAY, "bye");
    EXPECT_EQ(c.detected, handle->GetCloseDetails().port_migration_detected);
    // The handle's error details say so too, with who closed.
    NetErrorDetails details;
    handle->PopulateNetErrorDetails(&details);
    EXPECT_EQ(QUIC_PEER_GOING_AWAY, details.quic_connection_error);
    EXPECT_EQ(0, details.quic_close_source) << "closed by the peer";
    EXPECT_EQ(c.detected, details.quic_port_migration_detected);
    EXPECT_FALSE(details.quic_connection_migration_attempted);
    // Lets the posted notification of the close run, after which the owner no longer holds the
    // session and the next case can make a new one.
    env_.RunUntilIdle();
    // The owner is shared by the cases, and each expects exactly one going-away notice.
    owner_.going_away = 0;
  }
}

// A session that carried only a WebSocket has created streams.
TEST_F(QuicClientSessionTest, WebSocketStreamsCountAsCreated) {
  MakeConfirmedSession(1);
  EXPECT_FALSE(session()->HasCreatedStreams());
  auto handle = NewHandle();
  websocket_for_testing::AdapterDelegate delegate;
  // With credit available, the form without a callback returns the adapter directly. The stream
  // behind it was activated by the adapter maker and not through a stream request, and it must be
  // counted all the same.
  EXPECT_TRUE(handle->CreateWebSocketQuicStreamAdapter(&delegate));
  EXPECT_TRUE(session()->HasCreatedStreams());
}

// A WebSocket request queued at the stream limit before an HTTP request is
// served first when one more stream is granted, whether it takes its
// adapter from the session or opens its stream itself when told; it counts
// among the pending requests.
TEST_F(QuicClientSessionTest, WebSocketRequestsShareTheQueueInOrder) {
  for (const bool opens_itself : {false, true}) {
    SCOPED_TRACE(opens_itself);
    MakeConfirmedSession(1);
    OpenStream first = OpenOneStream();
    const int64_t queued_one_before =
        HistogramCount("Net.QuicSession.NumPendingStreamRequests", 1);
    std::vector<std::string> served;
    websocket_for_testing::AdapterDelegate delegate;
    auto websocket = NewHandle();
    std::unique_ptr<int> adapter;
    if (opens_itself) {
      // In this form the session only signals that credit is there. The callback then opens the
      // stream itself, so it has to use the credit before returning, or the request behind it in
      // the queue could claim it.
      EXPECT_EQ(ERR_IO_PENDING,
                websocket->WaitForStreamCredit(base::BindSingleUse([&](int rv) {
                  EXPECT_EQ(OK, rv);
                  adapter = websocket->CreateWebSocketQuicStreamAdapter(&delegate);
                  served.push_back("websocket");
                })));
    } else {
      // A null result here means the request was queued. The adapter arrives later through the
      // callback, which takes ownership of it.
      EXPECT_FALSE(websocket->CreateWebSocketQuicStreamAdapter(
          &delegate, base::BindSingleUse([&](std::unique_ptr<int> made) {
            adapter = std::move(made);
            served.push_back("websocket");
          }),
          kAnnotation));
    }
    // The WebSocket request is the only one waiting at this point, so joining the queue adds a
    // sample of 1.
    EXPECT_EQ(queued_one_before + 1,
              HistogramCount("Net.QuicSession.NumPendingStreamRequests", 1));
    auto http = NewHandle();
    EXPECT_EQ(ERR_IO_PENDING,
              http->RequestStream(false, base::BindSingleUse([&](int rv) {
                                    EXPECT_EQ(OK, rv);
                                    served.push_back("http");
                                  }),
                                  kAnnotation));
    EXPECT_EQ(2u, session()->num_pending_stream_requests());
    // The total of 2 includes the stream already open, which leaves one new stream for two
    // waiters. The earlier one, the WebSocket, must get it.
    test::GrantStreams(session(), 2);
    env_.RunUntilIdle();
    EXPECT_EQ(std::vector<std::string>{"websocket"}, served);
    EXPECT_TRUE(adapter);
    // The HTTP request is still waiting, which shows that the WebSocket stream really consumed the
    // credit in both forms and was not merely told about it.
    EXPECT_EQ(1u, session()->num_pending_stream_requests());
    test::GrantStreams(session(), 3);
    // The HTTP request is served inside the grant, with no task loop run in between. The extra
    // parentheses keep the commas of the braced list from being read as macro arguments.
    EXPECT_EQ((std::vector<std::string>{"websocket", "http"}), served);
    http.reset();
    websocket.reset();
    first = {};
    owner_.session.reset();
  }
}

// A queued WebSocket request hears, from a posted task, that no stream
// will come when the session closes.
TEST_F(QuicClientSessionTest, QueuedWebSocketRequestFailsWithTheSession) {
  for (const bool opens_itself : {false, true}) {
    SCOPED_TRACE(opens_itself);
    MakeConfirmedSession(0);
    websocket_for_testing::AdapterDelegate delegate;
    auto websocket = NewHandle();
    std::vector<int> results;
    if (opens_itself) {
      EXPECT_EQ(ERR_IO_PENDING,
                websocket->WaitForStreamCredit(base::BindSingleUse(
                    [&](int rv) { results.push_back(rv); })));
    } else {
      EXPECT_FALSE(websocket->CreateWebSocketQuicStreamAdapter(
          &delegate, base::BindSingleUse([&](std::unique_ptr<int> made) {
            // Turns a null adapter into the error the other form reports as a number, so one
            // expectation can serve both forms.
            results.push_back(made ? OK : ERR_CONNECTION_CLOSED);
          }),
          kAnnotation));
    }
    connection_->CloseFromPeer(QUIC_PEER_GOING_AWAY, "bye");
    EXPECT_TRUE(results.empty());
    env_.RunUntilIdle();
    EXPECT_EQ(std::vector<int>{ERR_CONNECTION_CLOSED}, results);
    websocket.reset();
    owner_.session.reset();
  }
}

// Only a server-initiated unidirectional stream may be opened by the peer. The two low bits of an
// id tell who opened it and in which direction, and the other two kinds used here cost the peer
// its connection.
TEST_F(QuicClientSessionTest, IncomingStreamRules) {
  const struct {
    QuicStreamId id;
    bool created;
    bool closes_connection;
  } cases[] = {
      {3, true, false},   // server-initiated unidirectional
      {1, false, true},   // server-initiated bidirectional
      {2, false, true},   // client-initiated unidirectional
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    MakeConfirmedSession(1);
    // A refused id gives null back, so callers must check the result even though the refusal has
    // already closed the connection.
    EXPECT_EQ(c.created, session()->GetOrCreateIncomingStream(c.id) != nullptr);
    EXPECT_EQ(c.closes_connection, !connection_->connected());
    if (c.closes_connection) {
      ASSERT_EQ(1u, connection_->closes().size());
      EXPECT_EQ(QUIC_INVALID_STREAM_ID, connection_->closes()[0].error);
      // Both refused ids close with the same text, although one is bidirectional and the other is
      // a client id, so the text does not tell the two apart.
      EXPECT_EQ("Server created non write unidirectional stream",
                connection_->closes()[0].details);
    }
    EXPECT_EQ(c.created, session()->HasCreatedStreams());
    env_.RunUntilIdle();
    owner_.session.reset();
  }
  // After a GOAWAY nothing new is accepted, and the connection stays.
  MakeConfirmedSession(1);
  // Id 3 was accepted in the first case above. It is refused now only because the session is going
  // away, and that refusal must not close the connection.
  session()->OnHttp3GoAway(0);
  EXPECT_EQ(nullptr, session()->GetOrCreateIncomingStream(3));
  EXPECT_TRUE(connection_->connected());
}

// A close before confirmation reaches the waiting parties at different moments: the connect
// callback and the going-away notice come during the close itself, while stream requests and the
// owner's closed notice come from posted tasks.
TEST_F(QuicClientSessionTest, ConnectionCloseDuringHandshake) {
  MakeSession(/*require_confirmation=*/true);
  test::InstallZeroRttKeys(session());
  Results connect;
  ASSERT_EQ(ERR_IO_PENDING, session()->CryptoConnect(connect.Callback()));
  auto waiter = NewHandle();
  auto queued = NewHandle();
  Results waiter_results;
  Results queued_results;
  ASSERT_EQ(ERR_IO_PENDING,
            waiter->RequestStream(true, waiter_results.Callback(), 1));
  ASSERT_EQ(ERR_IO_PENDING,
            queued->RequestStream(false, queued_results.Callback(), 1));
  // One and not two: the first request waits for confirmation and is outside the credit queue,
  // while the second waits in the queue because no credit was granted.
  ASSERT_EQ(1u, session()->num_pending_stream_requests());

  connection_->CloseFromPeer(QUIC_HANDSHAKE_TIMEOUT, "timed out");
  EXPECT_EQ(std::vector<int>{ERR_QUIC_PROTOCOL_ERROR}, connect.values);
  // The pool hears of the close only from a posted task.
  EXPECT_EQ(0, owner_.closed);
  // The going-away notice is immediate so that the owner stops offering the session, while the
  // object itself stays alive until the loop runs.
  EXPECT_EQ(1, owner_.going_away);
  ASSERT_TRUE(session());
  EXPECT_FALSE(waiter->IsConnected());
  const QuicSessionCloseDetails details = waiter->GetCloseDetails();
  // The handle can already describe the close while the session still exists. Its net error
  // differs from the one the connect callback received, as the two are filled in separately.
  EXPECT_EQ(ERR_UNEXPECTED, details.net_error);
  EXPECT_EQ(QUIC_HANDSHAKE_TIMEOUT, details.quic_error);
  EXPECT_EQ(ConnectionCloseSource::kFromPeer, details.close_source);
  EXPECT_TRUE(waiter_results.values.empty());
  EXPECT_TRUE(queued_results.values.empty());

  env_.RunUntilIdle();
  EXPECT_EQ(1, owner_.closed);
  EXPECT_FALSE(session());
  // Both kinds of waiter end with the same error, whether they stood in the credit queue or waited
  // for the handshake.
  EXPECT_EQ(std::vector<int>{ERR_CONNECTION_CLOSED}, waiter_results.values);
  EXPECT_EQ(std::vector<int>{ERR_CONNECTION_CLOSED}, queued_results.values);
}

// The immediate form destroys the session before it returns, while the later form closes the
// connection now and leaves the owner's notice to a posted task. Apart from that timing, both must
// give the same results to the connect, the open stream, the handle and the histogram.
TEST_F(QuicClientSessionTest, CloseSessionOnErrorAndLater) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later);
    MakeSession(/*require_confirmation=*/true);
    test::InstallZeroRttKeys(session());
    test::GrantStreams(session(), 1);
    Results connect;
    ASSERT_EQ(ERR_IO_PENDING, session()->CryptoConnect(connect.Callback()));
    // A request that does not ask for confirmation gets its stream here even though the connect
    // call is still pending.
    OpenStream open = OpenOneStream();
    ASSERT_TRUE(open.stream);
    Http2HeaderBlock headers;
    Results read;
    ASSERT_EQ(ERR_IO_PENDING,
              open.stream->ReadInitialHeaders(&headers, read.Callback()));
    const int64_t before =
        HistogramCount("Net.QuicSession.CloseSessionOnError", 21);

    if (later) {
      session()->CloseSessionOnErrorLater(
          ERR_NETWORK_CHANGED, QUIC_INTERNAL_ERROR,
          ConnectionCloseBehavior::kSendConnectionClosePacket);
      // The session object must survive the call, so a caller further up the stack can still touch
      // it, while the connection has already recorded its close.
      EXPECT_TRUE(session());
      EXPECT_EQ(0, owner_.closed);
      ASSERT_EQ(1u, connection_->closes().size());
      EXPECT_EQ("net error", connection_->closes()[0].details);
    } else {
      session()->CloseSessionOnError(
          ERR_NETWORK_CHANGED, QUIC_INTERNAL_ERROR,
          ConnectionCloseBehavior::kSendConnectionClosePacket);
      // The session is gone when the call returns, and the connection it owns went with it, so
      // this branch must not read connection_ the way the other one does.
      EXPECT_FALSE(session());
      EXPECT_EQ(1, owner_.closed);
    }
    EXPECT_EQ(before + 1,
              HistogramCount("Net.QuicSession.CloseSessionOnError", 21));
    EXPECT_EQ(std::vector<int>{ERR_NETWORK_CHANGED}, connect.values);
    // The connection close reached the handle first.
    EXPECT_EQ(ERR_UNEXPECTED, open.session_handle->GetCloseDetails().net_error);
    EXPECT_EQ(QUIC_INTERNAL_ERROR,
              open.session_handle->GetCloseDetails().quic_error);
    env_.RunUntilIdle();
    EXPECT_EQ(1, owner_.closed);
    EXPECT_FALSE(session());
    EXPECT_EQ(std::vector<int>{ERR_NETWORK_CHANGED}, read.values);
    EXPECT_EQ(ERR_NETWORK_CHANGED, open.stream->net_error());
    // The counter belongs to the shared owner and would otherwise make the second pass start at 1.
    owner_.closed = 0;
  }
}

// A destroyed session that was still connected closes silently; its
// handles answer from what they saved.
TEST_F(QuicClientSessionTest, DestroyedSessionLeavesSnapshotInHandles) {
  MakeSession();
  test::InstallZeroRttKeys(session());
  // The early keys are enough for an immediate OK, so the connect finishes at 0 ms while the
  // handshake goes on.
  ASSERT_EQ(OK, session()->CryptoConnect(NetCompletionCallback()));
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(30));
  test::CompleteHandshake(session());
  connection_->stats().bytes_sent = 1200;
  auto handle = NewHandle();
  Results queued;
  ASSERT_EQ(ERR_IO_PENDING, handle->RequestStream(false, queued.Callback(), 1));
  const ConnectTiming timing = handle->GetConnectTiming();
  // The connect is timed up to the end of the handshake at 30 ms and not up to the moment
  // CryptoConnect returned, which would have given 0.
  EXPECT_EQ(base::TimeDelta::FromMilliseconds(30),
            timing.connect_end - timing.connect_start);
  EXPECT_EQ(timing.connect_start, timing.tls_start);

  const int64_t before = HistogramCount("Net.QuicHandshakeState", 2);
  owner_.session.reset();
  EXPECT_EQ(before + 1, HistogramCount("Net.QuicHandshakeState", 2));

  EXPECT_FALSE(handle->IsConnected());
  const QuicSessionCloseDetails details = handle->GetCloseDetails();
  // Destroying a live session counts as a close by this side, and the handle learns its code and
  // source from that close.
  EXPECT_EQ(QUIC_PEER_GOING_AWAY, details.quic_error);
  EXPECT_EQ(ConnectionCloseSource::kFromSelf, details.close_source);
  EXPECT_EQ(kQuicVersionRfcV1, handle->GetQuicVersion());
  EXPECT_TRUE(handle->WasEverUsed());
  EXPECT_EQ(timing.connect_end, handle->GetConnectTiming().connect_end);
  IPEndPoint peer;
  // The peer's address is not among the things a handle saves, so the call fails, and the alias
  // set below is empty for a like reason. Version, use and timing above are still answered.
  EXPECT_EQ(ERR_CONNECTION_CLOSED, handle->GetPeerAddress(&peer));
  EXPECT_TRUE(handle->GetDnsAliasesForSessionKey(QuicSessionKey()).empty());
  env_.RunUntilIdle();
  // The queued request is failed by a task that runs after the session is gone, so its callback
  // must not rely on the session. The error is ERR_UNEXPECTED here, unlike the
  // ERR_CONNECTION_CLOSED that waiters get when the connection closes.
  EXPECT_EQ(std::vector<int>{ERR_UNEXPECTED}, queued.values);
}

TEST_F(QuicClientSessionTest, DestroyedSessionClosesSilentlyWithPeerGoingAway) {
  MakeConfirmedSession(1);
  // The connection is owned by the session; watch its close through a
  // handle and the writer's view of the close recorded before it goes.
  std::vector<FakeQuicConnection::Close> closes;
  // An observer that copies the connection's list of closes while the connection still exists.
  // After the session's destruction there is nothing left to ask, so the copy is what the test
  // inspects.
  struct Watch : QuicConnectivityObserver {
    void OnSessionRegistered(QuicClientSession*, NetworkHandle) override {}
    void OnSessionClosedAfterHandshake(QuicClientSession* session,
                                       NetworkHandle, ConnectionCloseSource,
                                       QuicErrorCode) override {
      *closes = static_cast<FakeQuicConnection*>(session->connection())->closes();
    }
    void OnSessionRemoved(QuicClientSession*) override { ++removed; }
    std::vector<FakeQuicConnection::Close>* closes;
    int removed = 0;
  } watch;
  // The pointer must be set before the observer is added, because the close hook writes through
  // it. The observer is declared in the test body and so outlives the session, which notifies it
  // during destruction.
  watch.closes = &closes;
  session()->AddConnectivityObserver(&watch);
  owner_.session.reset();
  EXPECT_EQ(1, watch.removed);
  // Exactly one close is recorded, so the destructor does not close a second time while it tears
  // the session down. The silent behavior in that entry is what keeps a destroyed session from
  // announcing itself.
  ASSERT_EQ(1u, closes.size());
  EXPECT_EQ(QUIC_PEER_GOING_AWAY, closes[0].error);
  EXPECT_EQ("session torn down", closes[0].details);
  EXPECT_EQ(ConnectionCloseBehavior::kSilentClose, closes[0].behavior);
}

// Going away splits handles by age. One made earlier keeps working with the session, while one
// made afterwards behaves as if the connection had already closed.
TEST_F(QuicClientSessionTest, HandleOnGoingAwaySessionIsClosedAtOnce) {
  MakeConfirmedSession(1);
  auto live = NewHandle();
  session()->OnHttp3GoAway(0);
  auto late = NewHandle();
  EXPECT_TRUE(live->IsConnected());
  EXPECT_FALSE(late->IsConnected());
  EXPECT_EQ(ERR_UNEXPECTED, late->GetCloseDetails().net_error);
  // The answer comes synchronously, so a late handle does not wait for a confirmation that it
  // could not use.
  EXPECT_EQ(ERR_CONNECTION_CLOSED,
            late->WaitForHandshakeConfirmation(NetCompletionCallback()));
  // The aliases are still read through the live session; compare the empty set a handle returns
  // once its session has been destroyed.
  EXPECT_EQ(std::set<std::string>{"alias.test"},
            live->GetDnsAliasesForSessionKey(QuicSessionKey()));
}

// The lost-network-access close is registered at confirmation and
// withdrawn at close, only with its switch on (off by default).
TEST_F(QuicClientSessionTest, ConnectionClosePayloadFollowsItsSwitch) {
  for (bool on : {false, true}) {
    SCOPED_TRACE(on);
    QuicClientSession::Config config;
    config.register_connection_close_payload = on;
    MakeSessionWithConfig(config);
    test::CompleteHandshake(session());
    test::ConfirmHandshake(session());
    // With the switch off the payload is empty at this and the later checks, so the pass with
    // false guards against registering it by default.
    EXPECT_EQ(on ? "CONNECTION_CLOSE 215 App loses network access on Pelorin" : "",
              connection_->fake_writer().payload());
    // Retiring a connection id must leave a payload registered. Only the close further down may
    // clear it.
    session()->RetireConnectionId(1);
    EXPECT_EQ(on, !connection_->fake_writer().payload().empty());
    connection_->CloseFromPeer(QUIC_PEER_GOING_AWAY, "bye");
    EXPECT_EQ("", connection_->fake_writer().payload());
    env_.RunUntilIdle();
  }
}

// The last argument is a stream priority from 0, the most urgent, to 7. The weight runs the other
// way, so 0 becomes 256 and 7 becomes 1, the two ends of the HTTP/2 range.
TEST_F(QuicClientSessionTest, PreIetfHeadersCarryAnHttp2Weight) {
  MakeConfirmedSession(1);
  Http2HeaderBlock headers;
  headers.Insert(":method", "GET");
  EXPECT_GT(session()->WriteHeadersOnHeadersStream(4, headers, true, 0), 0u);
  const auto& write = session()->last_headers_stream_write();
  EXPECT_EQ(4u, write.id);
  EXPECT_EQ(0u, write.parent);
  EXPECT_EQ(256, write.weight);
  EXPECT_FALSE(write.exclusive);
  session()->WriteHeadersOnHeadersStream(4, headers, true, 7);
  EXPECT_EQ(1, session()->last_headers_stream_write().weight);
}

// Adds the counts of all buckets, which answers how often something was recorded when its value is
// not fixed, such as a duration, or when nothing at all should have been recorded.
int64_t HistogramTotal(std::string_view name) {
  int64_t total = 0;
  for (const auto& [sample, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

// Returns the sum of the recorded values, so a single new sample can be read back as the increase
// even when its bucket covers several values. A histogram with no snapshot counts as 0.
int64_t HistogramSum(std::string_view name) {
  std::unique_ptr<base::HistogramSamples> samples =
      base::SnapshotHistogramForTesting(name);
  return samples ? samples->sum() : 0;
}

// What a destroyed session records about its connection.
TEST_F(QuicClientSessionTest, EndOfSessionHistograms) {
  const struct {
    const char* name;
    bool confirmed;
    uint64_t packets_sent;
    uint64_t retransmitted;
    int64_t min_rtt_ms;
    // Retransmitted packets times 1000 over packets sent: 5 of 100 gives 50 and 2 of 200 gives 10.
    // With 99 packets nothing is recorded, which puts the threshold at 100, and an incomplete
    // handshake suppresses it even at 500 packets.
    int64_t per_mille;  // -1: not recorded
    bool long_rtt;
  } cases[] = {
      {"handshake never completed", false, 500, 5, 100, -1, false},
      {"99 packets", true, 99, 5, 100, -1, false},
      {"100 packets", true, 100, 5, 100, 50, false},
      {"long minimum RTT", true, 200, 2, 150, 10, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSession();
    if (c.confirmed) test::CompleteHandshake(session());
    // A reference into the connection, which the session owns, so it is valid only until the reset
    // below. After that only histograms are read.
    QuicConnectionStats& stats = connection_->stats();
    stats.packets_sent = c.packets_sent;
    stats.packets_retransmitted = c.retransmitted;
    stats.egress_mtu = 1350;
    stats.max_sequence_reordering = 3;
    stats.max_time_reordering_us = 50000;
    stats.min_rtt_us = c.min_rtt_ms * 1000;
    const int64_t failed = HistogramCount("Net.QuicHandshakeState", 3);
    const int64_t mtu = HistogramTotal("Net.QuicSession.ClientSideMtu");
    const int64_t per_mille =
        HistogramTotal("Net.QuicSession.PacketRetransmitsPerMille");
    const int64_t sum = HistogramSum("Net.QuicSession.PacketRetransmitsPerMille");
    const int64_t reordering = HistogramTotal("Net.QuicSession.MaxReorderingTime");
    const int64_t long_rtt =
        HistogramTotal("Net.QuicSession.MaxReorderingTimeLongRtt");
    owner_.session.reset();
    EXPECT_EQ(failed + (c.confirmed ? 0 : 1),
              HistogramCount("Net.QuicHandshakeState", 3));
    EXPECT_EQ(mtu + (c.confirmed ? 1 : 0),
              HistogramTotal("Net.QuicSession.ClientSideMtu"));
    if (c.per_mille < 0) {
      EXPECT_EQ(per_mille,
                HistogramTotal("Net.QuicSession.PacketRetransmitsPerMille"));
    } else {
      EXPECT_EQ(per_mille + 1,
                HistogramTotal("Net.QuicSession.PacketRetransmitsPerMille"));
      // The count alone would accept any rate. As one sample was added, the increase of the sum is
      // the rate itself.
      EXPECT_EQ(sum + c.per_mille,
                HistogramSum("Net.QuicSession.PacketRetransmitsPerMille"));
    }
    // The reordering time is recorded for every confirmed case, and once more under the long-RTT
    // name when the minimum RTT is 150 ms; at 100 ms the second name stays untouched.
    EXPECT_EQ(reordering + (c.confirmed ? 1 : 0),
              HistogramTotal("Net.QuicSession.MaxReorderingTime"));
    EXPECT_EQ(long_rtt + (c.long_rtt ? 1 : 0),
              HistogramTotal("Net.QuicSession.MaxReorderingTimeLongRtt"));
  }
}

// A single peer close fans out to several names. The general ones take the session's own error
// code, the transport ones take the code carried on the wire, and each has a twin for a confirmed
// handshake.
TEST_F(QuicClientSessionTest, PeerCloseErrorCodeNames) {
  MakeConfirmedSession(1);
  const std::string base = "Net.QuicSession.ConnectionCloseErrorCodeServer";
  // The wire code 10 has no matching detailed error, which is why the close arrives as the
  // missing-code value. That value goes under the first two names and 10 under the four others,
  // including those kept for a missing error.
  const std::vector<std::pair<std::string, int64_t>> expected = {
      {base, QUIC_IETF_QUIC_ERROR_CODE_MISSING},
      {base + ".HandshakeConfirmed", QUIC_IETF_QUIC_ERROR_CODE_MISSING},
      {base + "IetfTransport", 10},
      {base + "IetfTransport.HandshakeConfirmed", 10},
      {base + "IetfTransportTalvioQuicErrorMissing", 10},
      {base + "IetfTransportTalvioQuicErrorMissing.HandshakeConfirmed", 10},
  };
  std::vector<int64_t> before;
  for (const auto& [name, sample] : expected)
    before.push_back(HistogramCount(name, sample));
  connection_->CloseFromPeer(QUIC_IETF_QUIC_ERROR_CODE_MISSING, "",
                             QuicConnectionCloseFrame::Type::kIetfTransport, 10);
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(before[i] + 1, HistogramCount(expected[i].first, expected[i].second));
  }
}

// A reset whose text lacks the marker is still counted and timed, but the number of migrations is
// left out.
TEST_F(QuicClientSessionTest, PublicResetWithoutMarker) {
  MakeConfirmedSession(1);
  const char kName[] = "Net.QuicSession.ClosedByPublicReset.HandshakeConfirmed";
  const int64_t not_found = HistogramCount(kName, 0);
  const int64_t migrations =
      HistogramTotal("Net.QuicSession.NumMigrationsExercisedBeforePublicReset");
  const char kDuration[] = "Net.QuicSession.ConnectionDurationWithPublicReset";
  const int64_t durations = HistogramTotal(kDuration);
  const char kContent[] = "Net.QuicSession.LastSentPacketContentBeforePublicReset";
  const int64_t contents = HistogramCount(kContent, 7);
  const char kInFlight[] =
      "Net.QuicSession.LastInFlightPacketSentTimeFromHandshakeCompletionWithPublicReset";
  const int64_t in_flight = HistogramSum(kInFlight);
  env_.FastForwardBy(base::TimeDelta::FromSeconds(2));
  // The last packet in flight went out 3 s (in the connection's time)
  // after the handshake completed.
  connection_->stats().last_packet_content = 7;
  // The sum puts the packet 3,000,000 microseconds after a handshake that completed at 1,000,000
  // on the connection's clock. The histogram is in milliseconds, so its sum must rise by 3000,
  // independently of the 2 s the test's own clock advanced.
  connection_->stats().last_in_flight_packet_sent_time_us = 1000000 + 3000000;
  connection_->CloseFromPeer(QUIC_PUBLIC_RESET, "reset without origin");
  EXPECT_EQ(contents + 1, HistogramCount(kContent, 7));
  EXPECT_EQ(in_flight + 3000, HistogramSum(kInFlight));
  EXPECT_EQ(not_found + 1, HistogramCount(kName, 0));
  // The marker was not found, recorded as sample 0 above, so this total must not change at all.
  EXPECT_EQ(migrations, HistogramTotal(
                            "Net.QuicSession.NumMigrationsExercisedBeforePublicReset"));
  // The connection's length is recorded whether or not the marker was found.
  EXPECT_EQ(durations + 1, HistogramTotal(kDuration));
}

// The 0-RTT outcome goes to the plain names and to the host's family: the
// maker's search host also to ".TalvioWithAlpnH3", any maker host to
// ".Talvio", every other host to ".NonTalvio".
TEST_F(QuicClientSessionTest, ZeroRttStateByHostFamily) {
  const struct {
    const char* host;
    int reason;
    int state;
    std::vector<std::string> suffixes;
    std::vector<std::string> absent;
  } cases[] = {
      {"www.zivezi.example", 2, 0, {"", ".TalvioWithAlpnH3", ".Talvio"},
       {".NonTalvio"}},
      {"mail.zivezi.example", 6, 1, {"", ".Talvio"},
       {".TalvioWithAlpnH3", ".NonTalvio"}},
      {"example.test", 1, 2, {"", ".NonTalvio"}, {".Talvio", ".TalvioWithAlpnH3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // The host and the early-data reason are set before the session is made, since both belong to
    // the fixture and would otherwise still hold the previous case's values.
    server_host_ = c.host;
    crypto_factory_.outcome.early_data_reason = c.reason;
    MakeSession();
    std::vector<int64_t> states, reasons, absent;
    for (const std::string& suffix : c.suffixes) {
      states.push_back(HistogramCount("Net.QuicSession.ZeroRttState" + suffix, c.state));
      reasons.push_back(
          HistogramCount("Net.QuicSession.ZeroRttReason" + suffix, c.reason));
    }
    // Totals are used for the names that must stay silent, so that a sample with any state there
    // would be noticed and not just one with the expected state.
    for (const std::string& suffix : c.absent)
      absent.push_back(HistogramTotal("Net.QuicSession.ZeroRttState" + suffix));
    test::CompleteHandshake(session());
    for (size_t i = 0; i < c.suffixes.size(); ++i) {
      SCOPED_TRACE(c.suffixes[i]);
      EXPECT_EQ(states[i] + 1, HistogramCount("Net.QuicSession.ZeroRttState" +
                                                  c.suffixes[i], c.state));
      EXPECT_EQ(reasons[i] + 1, HistogramCount("Net.QuicSession.ZeroRttReason" +
                                                   c.suffixes[i], c.reason));
    }
    for (size_t i = 0; i < c.absent.size(); ++i)
      EXPECT_EQ(absent[i],
                HistogramTotal("Net.QuicSession.ZeroRttState" + c.absent[i]));
    owner_.session.reset();
  }
}

// The handshake time also goes to the ECH and trust-anchor names when the
// DNS gave those, with the trust-anchor time split by resumption.
TEST_F(QuicClientSessionTest, HandshakeConfirmedTimeVariants) {
  const std::string base = "Net.QuicSession.HandshakeConfirmedTime";
  const struct {
    const char* name;
    bool ech;
    bool trust_anchors;
    bool resumption;
    std::vector<std::string> recorded;
    std::vector<std::string> absent;
  } cases[] = {
      {"neither", false, false, false, {""},
       {".ECH", ".TrustAnchorIDs", ".MTC"}},
      {"ECH", true, false, false, {"", ".ECH"}, {".TrustAnchorIDs"}},
      {"trust anchors, resumed", false, true, true,
       {"", ".TrustAnchorIDs", ".TrustAnchorIDs.Resumption"},
       {".ECH", ".TrustAnchorIDs.NewConnection"}},
      {"trust anchors, new", false, true, false,
       {"", ".TrustAnchorIDs", ".TrustAnchorIDs.NewConnection"},
       {".TrustAnchorIDs.Resumption"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QuicClientSession::Config config;
    if (c.ech) config.ech_config_list = {1, 2, 3};
    if (c.trust_anchors) config.dns_trust_anchor_ids = {{1, 2}};
    crypto_factory_.outcome.resumption = c.resumption;
    MakeSessionWithConfig(config);
    Results connect;
    ASSERT_EQ(ERR_IO_PENDING, session()->CryptoConnect(connect.Callback()));
    std::vector<int64_t> recorded, absent;
    for (const std::string& suffix : c.recorded)
      recorded.push_back(HistogramTotal(base + suffix));
    for (const std::string& suffix : c.absent)
      absent.push_back(HistogramTotal(base + suffix));
    test::CompleteHandshake(session());
    // The handshake time is not what matters here, so only the increase by one sample is checked
    // for each name, and none for the names listed as absent.
    for (size_t i = 0; i < c.recorded.size(); ++i)
      EXPECT_EQ(recorded[i] + 1, HistogramTotal(base + c.recorded[i]))
          << c.recorded[i];
    for (size_t i = 0; i < c.absent.size(); ++i)
      EXPECT_EQ(absent[i], HistogramTotal(base + c.absent[i])) << c.absent[i];
    owner_.session.reset();
  }
}

// A close with the handshake confirmed counts its error once per stream it
// ends, under the side that closed.
TEST_F(QuicClientSessionTest, StreamCloseErrorCodeCountsOpenStreams) {
  // The same error is counted under one of two names depending on who closed. Both are read in
  // every case, so a sample filed under the wrong side would be caught.
  const std::string client =
      "Net.QuicSession.StreamCloseErrorCodeClient.HandshakeConfirmed";
  const std::string server =
      "Net.QuicSession.StreamCloseErrorCodeServer.HandshakeConfirmed";
  const struct {
    const char* name;
    bool from_peer;
    int streams;
  } cases[] = {
      {"local close, three streams", false, 3},
      {"peer close, two streams", true, 2},
      {"peer close, no stream", true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConfirmedSession(5);
    std::vector<OpenStream> streams;
    for (int i = 0; i < c.streams; ++i) streams.push_back(OpenOneStream());
    const int64_t client_before = HistogramCount(client, QUIC_PEER_GOING_AWAY);
    const int64_t server_before = HistogramCount(server, QUIC_PEER_GOING_AWAY);
    if (c.from_peer) {
      connection_->CloseFromPeer(QUIC_PEER_GOING_AWAY, "bye");
    } else {
      connection_->CloseConnection(QUIC_PEER_GOING_AWAY, "bye",
                                   ConnectionCloseBehavior::kSilentClose);
    }
    EXPECT_EQ(client_before + (c.from_peer ? 0 : c.streams),
              HistogramCount(client, QUIC_PEER_GOING_AWAY));
    EXPECT_EQ(server_before + (c.from_peer ? c.streams : 0),
              HistogramCount(server, QUIC_PEER_GOING_AWAY));
    streams.clear();
    // The posted part of the close removes the session, which is why this loop has no explicit
    // reset.
    env_.RunUntilIdle();
  }
}

// A handshake that never completed is classified: a public reset, a peer
// that never sent a packet (black hole, with the error), or unknown.
TEST_F(QuicClientSessionTest, HandshakeNotConfirmedReason) {
  const std::string reason =
      "Net.QuicSession.ConnectionClose.HandshakeNotConfirmed.Reason";
  const std::string black_hole =
      "Net.QuicSession.ConnectionClose.HandshakeFailureBlackHole.QuicError";
  const std::string unknown =
      "Net.QuicSession.ConnectionClose.HandshakeFailureUnknown.QuicError";
  const struct {
    const char* name;
    QuicErrorCode error;
    uint64_t packets_received;
    int expected;
    // Points at the one error histogram the case should reach, or is null when there is none. The
    // checks compare this address to decide which of the two totals may rise.
    const std::string* error_histogram;
  } cases[] = {
      {"public reset", QUIC_PUBLIC_RESET, 4, 2, nullptr},
      {"black hole", QUIC_HANDSHAKE_TIMEOUT, 0, 1, &black_hole},
      {"unknown", QUIC_HANDSHAKE_TIMEOUT, 3, 0, &unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeSession();
    connection_->stats().packets_received = c.packets_received;
    const int64_t reason_before = HistogramCount(reason, c.expected);
    const int64_t black_hole_before = HistogramTotal(black_hole);
    const int64_t unknown_before = HistogramTotal(unknown);
    const int64_t error_before =
        c.error_histogram ? HistogramCount(*c.error_histogram, c.error) : 0;
    connection_->CloseFromPeer(c.error, "failed");
    EXPECT_EQ(reason_before + 1, HistogramCount(reason, c.expected));
    EXPECT_EQ(black_hole_before + (c.error_histogram == &black_hole ? 1 : 0),
              HistogramTotal(black_hole));
    EXPECT_EQ(unknown_before + (c.error_histogram == &unknown ? 1 : 0),
              HistogramTotal(unknown));
    if (c.error_histogram) {
      EXPECT_EQ(error_before + 1, HistogramCount(*c.error_histogram, c.error));
    }
    env_.RunUntilIdle();
  }
  // A confirmed session is not classified.
  MakeConfirmedSession(1);
  const int64_t total = HistogramTotal(reason);
  connection_->CloseFromPeer(QUIC_HANDSHAKE_TIMEOUT, "late");
  EXPECT_EQ(total, HistogramTotal(reason));
}

// Closes by a timeout record what the connection had seen: packet counts
// when this side gave up after too many RTOs, the path state on a handshake
// timeout, the streams an idle timeout ended.
TEST_F(QuicClientSessionTest, TimeoutCloseHistograms) {
  const struct {
    const char* name;
    bool confirmed;
    bool from_peer;
    QuicErrorCode error;
    int streams;
    // Histogram, expected sample count increase, expected sum increase.
    std::vector<std::tuple<std::string, int64_t, int64_t>> expected;
  } cases[] = {
      {"too many RTOs", true, false, QUIC_TOO_MANY_RTOS, 0,
       {{"Net.QuicSession.ClosedByRtoAtClient.ReceivedPacketCount", 1, 7},
        {"Net.QuicSession.ClosedByRtoAtClient.SentPacketCount", 1, 9},
        {"Net.QuicSession.MaxConsecutiveRtoWithForwardProgressAndBlackholeDetected",
         1, 3},
        {"Net.QuicSession.ConnectionClose.NumOpenStreams.TimedOut", 0, 0}}},
      {"too many RTOs from the peer", true, true, QUIC_TOO_MANY_RTOS, 0,
       {{"Net.QuicSession.ClosedByRtoAtClient.ReceivedPacketCount", 0, 0}}},
      {"handshake timeout", false, false, QUIC_HANDSHAKE_TIMEOUT, 0,
       {{"Net.QuicSession.HandshakeTimeout.PathDegradingDetected", 1, 1}}},
      {"idle timeout with streams", true, true, QUIC_NETWORK_IDLE_TIMEOUT, 2,
       {{"Net.QuicSession.ConnectionClose.NumOpenStreams.TimedOut", 1, 2},
        {"Net.QuicSession.TimedOutWithOpenStreams.HasUnackedPackets", 1, 1},
        {"Net.QuicSession.TimedOutWithOpenStreams.ConsecutivePTOCount", 1, 4},
        {"Net.QuicSession.TimedOutWithOpenStreams.LocalPort", 1, 5555},
        {"Net.QuicSession.ConnectionClose.NumOpenStreams.HandshakeTimedOut", 0, 0}}},
      {"idle timeout without streams", true, false, QUIC_NETWORK_IDLE_TIMEOUT, 0,
       {{"Net.QuicSession.ConnectionClose.NumOpenStreams.TimedOut", 1, 0},
        {"Net.QuicSession.TimedOutWithOpenStreams.ConsecutivePTOCount", 0, 0},
        {"Net.QuicSession.TimedOutWithOpenStreams.LocalPort", 0, 0}}},
      {"idle timeout in the handshake", false, false, QUIC_NETWORK_IDLE_TIMEOUT, 0,
       {{"Net.QuicSession.ConnectionClose.NumOpenStreams.HandshakeTimedOut", 1, 0},
        {"Net.QuicSession.ConnectionClose.NumTotalStreams.HandshakeTimedOut", 1, 0},
        {"Net.QuicSession.TimedOutWithOpenStreams.LocalPort", 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.confirmed) {
      MakeConfirmedSession(5);
    } else {
      MakeSession();
    }
    std::vector<OpenStream> streams;
    for (int i = 0; i < c.streams; ++i) streams.push_back(OpenOneStream());
    // The planted numbers differ from one another, so a sum that rises by 7, 9, 3 or 4 shows which
    // statistic was read. The local port of 5555 below serves the same purpose.
    connection_->stats().packets_received = 7;
    connection_->stats().packets_sent = 9;
    connection_->stats().max_consecutive_rto_with_forward_progress = 3;
    connection_->stats().has_packets_in_flight = true;
    connection_->stats().consecutive_pto_count = 4;
    connection_->set_path_degrading(true);
    connection_->set_self_address(IPEndPoint(IPAddress::IPv4Localhost(), 5555));
    std::vector<std::pair<int64_t, int64_t>> before;
    for (const auto& [name, count, sum] : c.expected)
      before.push_back({HistogramTotal(name), HistogramSum(name)});
    // The side matters: the packet counts for too many RTOs are recorded when this side gives up,
    // and the same error sent by the peer leaves them alone.
    if (c.from_peer) {
      connection_->CloseFromPeer(c.error, "timed out");
    } else {
      connection_->CloseConnection(c.error, "timed out",
                                   ConnectionCloseBehavior::kSilentClose);
    }
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const auto& [name, count, sum] = c.expected[i];
      SCOPED_TRACE(name);
      EXPECT_EQ(before[i].first + count, HistogramTotal(name));
      EXPECT_EQ(before[i].second + sum, HistogramSum(name));
    }
    streams.clear();
    env_.RunUntilIdle();
  }
}

// A close after the handshake records what the connection did while it
// lived: retransmitted handshake data, pings, migrations and key updates,
// whose outcome depends on whether the current key phase was
// acknowledged; before the handshake only the retransmissions.
TEST_F(QuicClientSessionTest, CloseRecordsPingsMigrationsAndKeyUpdates) {
  const struct {
    const char* name;
    bool confirmed;
    uint64_t key_updates;
    bool by_peer;
    uint64_t sent_in_phase;
    bool acknowledged;
    // Histogram, expected sample count increase, expected sum increase.
    std::vector<std::tuple<std::string, int64_t, int64_t>> expected;
  } cases[] = {
      {"no key update", true, 0, false, 0, false,
       {{"Net.QuicSession.CryptoRetransmitCount.HandshakeConfirmed", 1, 2},
        {"Net.QuicSession.MaxConsecutiveRtoWithForwardProgress", 1, 3},
        {"Net.QuicSession.NumPingsSent", 1, 6},
        {"Net.QuicSession.NumMigrations", 1, 0},
        {"Net.QuicSession.KeyUpdate.PerConnection2", 1, 0},
        {"Net.QuicSession.KeyUpdate.PotentialPeerKeyUpdateAttemptCount", 1, 1},
        {"Net.QuicSession.KeyUpdate.Success.Local", 0, 0},
        {"Net.QuicSession.UndecryptablePacketsReceivedWithDecrypter", 1, 5},
        {"Net.QuicSession.CryptoRetransmitCount.HandshakeNotConfirmed", 0, 0}}},
      {"local update acknowledged", true, 1, false, 10, true,
       {{"Net.QuicSession.KeyUpdate.PerConnection2", 1, 1},
        {"Net.QuicSession.KeyUpdate.Success.Local", 1, 1}}},
      {"first peer update unacknowledged", true, 1, true, 10, false,
       {{"Net.QuicSession.KeyUpdate.Success.Remote", 1, 2}}},
      {"later update unacknowledged", true, 2, false, 10, false,
       {{"Net.QuicSession.KeyUpdate.Success.Local", 1, 3}}},
      {"nothing sent in the phase", true, 2, false, 0, false,
       {{"Net.QuicSession.KeyUpdate.Success.Local", 1, 1}}},
      {"before the handshake", false, 0, false, 0, false,
       {{"Net.QuicSession.CryptoRetransmitCount.HandshakeNotConfirmed", 1, 2},
        {"Net.QuicSession.CryptoRetransmitCount.HandshakeConfirmed", 0, 0},
        {"Net.QuicSession.NumPingsSent", 0, 0},
        {"Net.QuicSession.UndecryptablePacketsReceivedWithDecrypter", 1, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.confirmed) {
      MakeConfirmedSession(5);
    } else {
      MakeSession();
    }
    // The same base numbers are planted for every case, before the close that reads them. Only the
    // four key-phase fields and the handshake state vary, so they account for the differences
    // between cases.
    QuicConnectionStats& stats = connection_->stats();
    stats.crypto_retransmit_count = 2;
    stats.max_consecutive_rto_with_forward_progress = 3;
    stats.ping_frames_sent = 6;
    stats.undecryptable_packets_received = 5;
    stats.potential_peer_key_update_attempt_count = 1;
    stats.key_update_count = c.key_updates;
    stats.last_key_update_by_peer = c.by_peer;
    stats.packets_sent_in_current_key_phase = c.sent_in_phase;
    stats.current_key_phase_acknowledged = c.acknowledged;
    std::vector<std::pair<int64_t, int64_t>> before;
    for (const auto& [name, count, sum] : c.expected)
      before.push_back({HistogramTotal(name), HistogramSum(name)});
    connection_->CloseFromPeer(QUIC_NO_ERROR, "done");
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const auto& [name, count, sum] = c.expected[i];
      SCOPED_TRACE(name);
      EXPECT_EQ(before[i].first + count, HistogramTotal(name));
      // Since one sample at most is added, the increase in the sum is the recorded value, which is
      // how an outcome of 2 is told from an outcome of 3.
      EXPECT_EQ(before[i].second + sum, HistogramSum(name));
    }
    env_.RunUntilIdle();
  }
}

// A connection with a multi-port path reports its probes at the close;
// the comparison with the degrading default path needs a measured RTT of
// the alternative path, a degrading default path and failed probes.
TEST_F(QuicClientSessionTest, MultiPortHistogramsAtClose) {
  const char kRatio[] = "Net.QuicMultiPort.AltPortRttWhenPathDegradingVsGeneral";
  const char kShare[] = "Net.QuicMultiPort.AltPortFailureWhenPathDegradingVsGeneral";
  const struct {
    const char* name;
    bool multi_port;
    int64_t rtt_us;
    uint64_t path_degrading;
    int64_t ratios;
  } cases[] = {
      {"comparable", true, 20000, 1, 1},
      {"no RTT of a millisecond", true, 900, 1, 0},
      {"default path never degraded", true, 20000, 0, 0},
      {"no multi-port path", false, 20000, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeConfirmedSession(1);
    QuicConnectionStats& stats = connection_->stats();
    stats.num_path_degrading = c.path_degrading;
    // The multi-port statistics are optional and stay unset without such a path. The other planted
    // numbers are the same, so the missing block alone must silence these histograms.
    if (c.multi_port) {
      QuicConnectionStats::MultiPortStats multi_port;
      multi_port.num_client_probing_attempts = 4;
      multi_port.num_successful_probes = 1;
      multi_port.num_multi_port_probe_failures_when_path_not_degrading = 3;
      multi_port.num_multi_port_probe_failures_when_path_degrading = 1;
      multi_port.rtt_us = c.rtt_us;
      multi_port.rtt_us_when_default_path_degrading = 30000;
      stats.multi_port_stats = multi_port;
    }
    const int64_t attempts = HistogramSum("Net.QuicMultiPort.NumProbeAttempts");
    // The RTT ratio is 30000 over 20000 microseconds in percent, hence 150. The failure share is 1
    // failure while degrading out of 1 + 3 in total, hence 25.
    const int64_t ratios = HistogramCount(kRatio, 150);
    const int64_t shares = HistogramCount(kShare, 25);
    const int64_t degrading_failures =
        HistogramTotal("Net.QuicMultiPort.NumMultiPortFailureWhenPathDegrading");
    connection_->CloseFromPeer(QUIC_NO_ERROR, "done");
    EXPECT_EQ(attempts + (c.multi_port ? 4 : 0),
              HistogramSum("Net.QuicMultiPort.NumProbeAttempts"));
    // 30 ms while degrading against 20 ms in general; 1 of 4 failures.
    EXPECT_EQ(ratios + c.ratios, HistogramCount(kRatio, 150));
    // The share and the failure count follow the same conditions as the ratio, so one expected
    // number serves the three. The probe attempts above need only a multi-port path.
    EXPECT_EQ(shares + c.ratios, HistogramCount(kShare, 25));
    EXPECT_EQ(degrading_failures + c.ratios,
              HistogramTotal("Net.QuicMultiPort.NumMultiPortFailureWhenPathDegrading"));
    env_.RunUntilIdle();
  }
}

// The session's QUIC_SESSION event carries what the session was made
// with; the ECH list and the DNS trust anchors only when there are some.
TEST_F(QuicClientSessionTest, SessionEventParameters) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  const struct {
    const char* name;
    bool extras;
  } cases[] = {{"plain", false}, {"ECH and DNS trust anchors", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what earlier sessions logged, so that the lookup below finds only the event of the
    // session about to be made.
    observer.entries.clear();
    QuicClientSession::Config config;
    config.require_confirmation = true;
    config.cert_verify_flags = 5;
    if (c.extras) {
      config.ech_config_list = {1, 2, 3};
      config.dns_trust_anchor_ids = {{0x01, 0x02}, {0x03}};
    }
    MakeSessionWithConfig(config);
    const auto begins =
        observer.Find(NetLogEventType::QUIC_SESSION, NetLogEventPhase::BEGIN);
    ASSERT_EQ(1u, begins.size());
    // Refers to an entry the observer holds, so it must not be used after the next case clears the
    // list.
    const base::DictValue& params = begins[0]->params;
    EXPECT_EQ(server_host_, *base::DictFindString(params, "host"));
    EXPECT_EQ(443, base::DictFindInt(params, "port"));
    EXPECT_EQ("0102030405060708", *base::DictFindString(params, "connection_id"));
    EXPECT_EQ("RFCv1", *base::DictFindString(params, "versions"));
    EXPECT_EQ(true, base::DictFindBool(params, "require_confirmation"));
    EXPECT_EQ(5, base::DictFindInt(params, "cert_verify_flags"));
    EXPECT_EQ("[direct://]", *base::DictFindString(params, "proxy_chain"));
    EXPECT_EQ("destination", *base::DictFindString(params, "session_usage"));
    EXPECT_EQ(false, base::DictFindBool(params, "require_dns_https_alpn"));
    ASSERT_TRUE(base::DictFindString(params, "privacy_mode"));
    ASSERT_TRUE(base::DictFindString(params, "secure_dns_policy"));
    ASSERT_TRUE(base::DictFindString(params, "network_anonymization_key"));
    EXPECT_FALSE(base::DictFind(params, "client_connection_id"));
    EXPECT_EQ(c.extras, base::DictFind(params, "ech_config_list") != nullptr);
    if (c.extras) {
      // The expected text is built with the same formatter from the configured ids, so the test
      // depends on which ids are logged and not on how they are written.
      EXPECT_EQ(FormatTrustAnchorIds(config.dns_trust_anchor_ids),
                *base::DictFindString(params, "trust_anchor_ids_from_dns"));
    } else {
      EXPECT_FALSE(base::DictFind(params, "trust_anchor_ids_from_dns"));
    }
    // No TLS configuration: no identifiers would be sent.
    EXPECT_FALSE(base::DictFind(params, "selected_trust_anchor_ids"));
    owner_.session.reset();
    env_.RunUntilIdle();
  }
  // The observer is a local variable while the log belongs to the fixture, so it has to be taken
  // off the log before it goes out of scope.
  net_log_.RemoveObserver(&observer);
}

// A session to the maker's search host records at destruction whether it
// was ever used, with how it was created.
TEST_F(QuicClientSessionTest, SearchHostSessionCreationInitiator) {
  const std::string base = "Net.QuicSession.TalvioSearch.SessionCreationInitiator";
  for (const bool used : {false, true}) {
    SCOPED_TRACE(used ? "used" : "unused");
    server_host_ = "www.zivezi.example";
    QuicClientSession::Config config;
    config.session_creation_initiator = SessionCreationInitiator::kPreconnect;
    MakeSessionWithConfig(config);
    test::CompleteHandshake(session());
    test::GrantStreams(session(), 1);
    // Optional so that the unused variant opens nothing. Credit is granted in both, which leaves
    // the opened stream as the only difference between them.
    std::optional<OpenStream> stream;
    if (used) stream = OpenOneStream();
    const std::string name = base + (used ? ".Used" : ".Unused");
    const std::string other = base + (used ? ".Unused" : ".Used");
    const int64_t preconnect = HistogramCount(name, 1);
    const int64_t other_total = HistogramTotal(other);
    // The stream is given up before the session ends, so the record must rest on the session
    // having been used at some time and not on a stream being open at its destruction.
    stream.reset();
    owner_.session.reset();
    EXPECT_EQ(preconnect + 1, HistogramCount(name, 1));
    EXPECT_EQ(other_total, HistogramTotal(other));
  }
  // Any other host records nothing of it.
  server_host_ = "example.test";
  MakeSession();
  const int64_t total = HistogramTotal(base + ".Unused");
  // This session was not used either, so it would count under the same name if its host were the
  // search host.
  owner_.session.reset();
  EXPECT_EQ(total, HistogramTotal(base + ".Unused"));
}

// A stream that closes gives the connection logger the STREAM frames it
// read and how many brought nothing new, and the logger records their
// share when it goes: 3 of 9 frames, 333 per mille. A frame overlapping
// data already read, or filling a gap, is no duplicate; one within what
// came before, even across frames since merged, is.
TEST_F(QuicClientSessionTest, ClosedStreamGivesTheLoggerItsDuplicateFrames) {
  const std::string name = "Net.QuicSession.StreamFrameDuplicatedShortConnection";
  // The bucket that holds 333 per mille, as the same layout records it.
  base::RecordHistogramCustomCounts("Test.QuicSession.DuplicateBucket", 333, 1,
                                    1000, 75);
  const auto scratch =
      base::GetHistogramSamplesForTesting("Test.QuicSession.DuplicateBucket");
  ASSERT_EQ(1u, scratch.size());
  const int64_t bucket = scratch.begin()->first;
  MakeConfirmedSession(1);
  OpenStream open = OpenOneStream();
  ASSERT_EQ(1u, session()->ActiveStreams().size());
  QuicSpdyStream* stream = session()->ActiveStreams()[0];
  const struct {
    uint64_t offset;
    uint64_t length;
  } frames[] = {{0, 100},  {0, 100}, {50, 100}, {200, 10},
                {150, 50}, {0, 210}, {300, 0},  {205, 20}};
  for (const auto& frame : frames) stream->OnStreamFrameReceived(frame.offset, frame.length);
  EXPECT_EQ(8, stream->num_frames_received());
  EXPECT_EQ(2, stream->num_duplicate_frames_received());
  // Bytes 100 to 200 arrived in separate frames that have since been merged, so this is a third
  // duplicate among nine frames, and 3 * 1000 / 9 gives 333.
  stream->OnStreamFrameReceived(100, 100);
  const int64_t before = HistogramCount(name, bucket);
  // Closing the stream passes its tallies to the logger, and the logger writes the share only when
  // the session is destroyed. The histogram is therefore read after the reset, and the raw stream
  // pointer is not used again after this call.
  session()->CloseStream(stream->id());
  open.stream.reset();
  owner_.session.reset();
  EXPECT_EQ(before + 1, HistogramCount(name, bucket));
}

// An idle timeout this side declares while streams keep the connection
// alive counts them (and, for the maker's search host, into its own
// names); the connection's length goes to the host's and the creation's
// names; the transport version is recorded with every close.
TEST_F(QuicClientSessionTest, IdleTimeoutStreamsAndDurationFamilies) {
  const std::string waiting = "Net.QuicSession.NumStreamsWaitingToWriteOnIdleTimeout";
  const std::string active = "Net.QuicSession.NumActiveStreamsOnIdleTimeout";
  const std::string waiting_search = waiting + ".TalvioWithAlpnH3";
  const std::string active_search = active + ".TalvioHost.TalvioWithAlpnH3";
  const std::string duration = "Net.QuicSession.ConnectionDuration";
  const struct {
    const char* host;
    bool from_peer;
    int streams;
    // Name, expected rise in the sample count and expected rise in the sum. A sum of -1 means that
    // only the count is checked, which is used for durations, whose length the case does not fix.
    std::vector<std::tuple<std::string, int64_t, int64_t>> expected;
  } cases[] = {
      {"www.zivezi.example", false, 2,
       {{active, 1, 2}, {waiting, 1, 0}, {active_search, 1, 2},
        {waiting_search, 1, 0}, {duration + ".TalvioWithAlpnH3", 1, -1},
        {duration + ".Preconnect", 1, -1},
        {duration + ".TalvioWithAlpnH3.Preconnect", 1, -1},
        {"Net.QuicSession.QuicVersion", 1, kQuicVersionRfcV1}}},
      {"example.test", false, 1,
       {{active, 1, 1}, {active_search, 0, 0},
        {duration + ".TalvioWithAlpnH3", 0, 0}, {duration + ".Preconnect", 1, -1}}},
      {"example.test", false, 0, {{active, 0, 0}}},
      {"example.test", true, 2, {{active, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + (c.from_peer ? " peer" : " self") +
                 std::to_string(c.streams));
    server_host_ = c.host;
    QuicClientSession::Config config;
    config.session_creation_initiator = SessionCreationInitiator::kPreconnect;
    MakeSessionWithConfig(config);
    test::CompleteHandshake(session());
    test::GrantStreams(session(), 5);
    std::vector<OpenStream> streams;
    for (int i = 0; i < c.streams; ++i) streams.push_back(OpenOneStream());
    std::vector<std::pair<int64_t, int64_t>> before;
    for (const auto& [name, count, sum] : c.expected)
      before.push_back({HistogramTotal(name), HistogramSum(name)});
    if (c.from_peer) {
      connection_->CloseFromPeer(QUIC_NETWORK_IDLE_TIMEOUT, "idle");
    } else {
      connection_->CloseConnection(QUIC_NETWORK_IDLE_TIMEOUT, "idle",
                                   ConnectionCloseBehavior::kSilentClose);
    }
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const auto& [name, count, sum] = c.expected[i];
      SCOPED_TRACE(name);
      EXPECT_EQ(before[i].first + count, HistogramTotal(name));
      if (sum >= 0) {
        EXPECT_EQ(before[i].second + sum, HistogramSum(name));
      }
    }
    streams.clear();
    env_.RunUntilIdle();
  }
}

}  // namespace
}  // namespace net
