#include "net/spdy/spdy_stream.h"

#include "base/test/scoped_feature_state_for_testing.h"
#include "net/spdy/spdy_session_test_util.h"

namespace net {
namespace {

// ALTSVC frames are kept only for an origin the connection may speak for:
// on stream 0 an https origin that the certificate covers, on a stream
// that stream's own https origin, with no origin named.
TEST_F(SpdyStreamTest, AltSvcFramesAreKeptOnlyForOriginsTheConnectionCovers) {
  X509CertificateRef cert =
      test::MakeSelfSignedCertificate("DNS:h.test,DNS:a.test");
  ASSERT_TRUE(cert);
  struct Case {
    const char* name;
    bool tls;
    uint32_t stream_id;
    const char* origin;
    const char* value;
    const char* stored_for;  // Null: nothing is stored.
  };
  const Case cases[] = {
      {"covered origin", true, 0, "https://a.test", "h2=\":8443\"",
       "https://a.test"},
      {"covered origin, other port", true, 0, "https://a.test:444",
       "h2=\":8443\"; ma=60", "https://a.test:444"},
      {"origin the certificate does not cover", true, 0, "https://b.test",
       "h2=\":8443\"", nullptr},
      {"cleartext origin", true, 0, "http://a.test", "h2=\":8443\"", nullptr},
      {"no origin on stream 0", true, 0, "", "h2=\":8443\"", nullptr},
      {"plain connection", false, 0, "https://a.test", "h2=\":8443\"",
       nullptr},
      {"the stream's own origin", true, 1, "", "h2=\":8443\"",
       "https://h.test"},
      {"origin named on a stream", true, 1, "https://h.test", "h2=\":8443\"",
       nullptr},
      {"stream not open", true, 3, "", "h2=\":8443\"", nullptr},
      {"malformed value", true, 0, "https://a.test", "h2=", nullptr},
  };
  const char* const kOrigins[] = {"https://a.test", "https://a.test:444",
                                  "https://b.test", "http://a.test",
                                  "https://h.test"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServerProperties properties;
    SpdySessionParams params = Params();
    params.http_server_properties = &properties;
    Start("", params);
    if (c.tls) {
      SSLInfo info;
      info.cert = cert;
      socket_->tls_info = info;
    }
    User user;
    ASSERT_EQ(OK, Request(&user));
    Send(&user);
    env_.RunUntilIdle();
    ASSERT_EQ(1u, user.stream->stream_id());
    Feed(Frame(SpdyAltSvcIR{c.stream_id, c.origin, c.value}));
    for (const char* origin : kOrigins) {
      const url::SchemeHostPortTuple server{url::CanonicalURL(origin)};
      AlternativeServiceInfoVector infos =
          properties.GetAlternativeServiceInfos(server,
                                                NetworkAnonymizationKey());
      if (c.stored_for && std::string_view(origin) == c.stored_for) {
        ASSERT_EQ(1u, infos.size()) << origin;
        // The announced ":8443" names the origin's own host.
        EXPECT_EQ(AlternativeService(NextProto::kProtoHTTP2, server.host(), 8443),
                  infos[0].alternative_service());
      } else {
        EXPECT_TRUE(infos.empty()) << origin;
      }
    }
  }
}

TEST_F(SpdyStreamTest, IdsFollowHeadersOrderAndTheHundredAndFirstWaits) {
  Start("");
  std::vector<std::unique_ptr<User>> users;
  for (int i = 0; i < 100; ++i) {
    users.push_back(std::make_unique<User>());
    ASSERT_EQ(OK, Request(users.back().get()));
  }
  User waiting_low, waiting_high;
  test::TestCompletionCallback low_done, high_done;
  EXPECT_EQ(ERR_IO_PENDING,
            Request(&waiting_low, NetRequestPriority::LOW, &low_done));
  EXPECT_EQ(ERR_IO_PENDING,
            Request(&waiting_high, NetRequestPriority::HIGHEST, &high_done));
  // Created in one order, sent in another: ids follow the wire.
  Send(users[1].get());
  Send(users[0].get());
  env_.RunUntilIdle();
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), HeadersIds(FramesWritten()));
  EXPECT_EQ(1u, users[1]->stream->stream_id());
  EXPECT_EQ(3u, users[0]->stream->stream_id());
  EXPECT_EQ("headers-sent\n", users[0]->delegate.events);

  // One stream closing lets exactly one waiter in: the higher priority.
  users[5]->stream->Close();
  EXPECT_TRUE(users[5]->delegate.closed);
  EXPECT_EQ(OK, users[5]->delegate.close_status);
  env_.RunUntilIdle();
  EXPECT_EQ(OK, high_done.WaitForResult());
  EXPECT_FALSE(low_done.have_result());
  EXPECT_EQ(1u, session_->pending_create_stream_queue_size(
                    NetRequestPriority::LOW));
}

// A request that may not go out as early data waits for the handshake's
// confirmation, which the session asks the socket for once for all such
// requests; one that may goes on at once. Going away answers the waiting
// ones with the error.
TEST_F(SpdyStreamTest, RequestsWithoutEarlyDataWaitForTheConfirmedHandshake) {
  Start("");
  socket_->hold_confirmation = true;
  User early, first, second;
  EXPECT_EQ(OK, Request(&early));
  test::TestCompletionCallback first_done, second_done;
  EXPECT_EQ(ERR_IO_PENDING, Request(&first, NetRequestPriority::LOW,
                                    &first_done, /*can_send_early=*/false));
  EXPECT_EQ(ERR_IO_PENDING, Request(&second, NetRequestPriority::LOW,
                                    &second_done, /*can_send_early=*/false));
  EXPECT_EQ(1, socket_->confirm_calls);
  env_.RunUntilIdle();
  EXPECT_FALSE(first_done.have_result());
  std::move(socket_->held_confirmation).Run(OK);
  EXPECT_FALSE(first_done.have_result()) << "each answer comes in a task";
  env_.RunUntilIdle();
  ASSERT_TRUE(first_done.have_result());
  EXPECT_EQ(OK, first_done.WaitForResult());
  EXPECT_EQ(OK, second_done.WaitForResult());
  EXPECT_FALSE(first.request.confirm_handshake_end().IsNull());
  EXPECT_TRUE(early.request.confirm_handshake_end().IsNull());

  // A confirmation still waiting when the server goes away fails.
  User late;
  test::TestCompletionCallback late_done;
  EXPECT_EQ(ERR_IO_PENDING, Request(&late, NetRequestPriority::LOW, &late_done,
                                    /*can_send_early=*/false));
  EXPECT_EQ(2, socket_->confirm_calls);
  Feed(server_->SerializeFrame(SpdyGoAwayIR{0, 0, ""}));
  ASSERT_TRUE(late_done.have_result());
  EXPECT_EQ(ERR_HTTP2_SERVER_REFUSED_STREAM, late_done.WaitForResult());
}

// The server's first SETTINGS frame records how many streams were created,
// active and waiting when it came; later ones record nothing.
TEST_F(SpdyStreamTest, FirstSettingsRecordTheStreamsAlreadyAskedFor) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  Start("");
  User active, created;
  ASSERT_EQ(OK, Request(&active));
  Send(&active);
  env_.RunUntilIdle();
  ASSERT_EQ(OK, Request(&created));
  ASSERT_EQ(1u, session_->num_active_streams());
  ASSERT_EQ(1u, session_->num_created_streams());
  const std::string settings = server_->SerializeFrame(
      SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 10}}});
  Feed(settings);
  Feed(settings);
  const struct {
    const char* name;
    int64_t value;
  } kExpected[] = {
      {"Net.SpdySession.OnSettings.CreatedStreamCount2", 1},
      {"Net.SpdySession.OnSettings.ActiveStreamCount2", 1},
      {"Net.SpdySession.OnSettings.CreatedAndActiveStreamCount2", 2},
      {"Net.SpdySession.OnSettings.PendingStreamCount2", 0},
  };
  for (const auto& expected : kExpected) {
    const std::map<int64_t, int64_t> samples =
        base::GetHistogramSamplesForTesting(expected.name);
    EXPECT_EQ((std::map<int64_t, int64_t>{{expected.value, 1}}), samples)
        << expected.name;
  }
}

// The network log's view of a session: its counts, windows and state, the
// GOAWAY it received and one entry per active stream.
TEST_F(SpdyStreamTest, InfoValueDescribesTheSessionAndItsStreams) {
  Start("");
  User sent;
  ASSERT_EQ(OK, Request(&sent));
  Send(&sent);
  env_.RunUntilIdle();
  // Stream 1 is below the last good id: it goes on.
  Feed(Frame(SpdyGoAwayIR{1, 0, "bye"}));
  const base::DictValue info = session_->GetInfoAsValue();
  const auto text = [](const base::DictValue& dict, const char* key) {
    const base::Value* value = base::DictFind(dict, key);
    return value ? base::JsonWriteToString(8, *value).value_or("?")
                 : std::string("none");
  };
  EXPECT_EQ("\"" + session_->spdy_session_key().host_port_pair().ToString() +
                "\"",
            text(info, "host_port_pair"));
  EXPECT_EQ("1", text(info, "active_streams"));
  EXPECT_EQ("0", text(info, "created_streams"));
  EXPECT_EQ("\"h2\"", text(info, "negotiated_protocol"));
  EXPECT_EQ("\"GoingAway\"", text(info, "availability_state"));
  EXPECT_EQ("3", text(info, "stream_hi_water_mark"));
  EXPECT_EQ("0", text(info, "go_away_error"));
  EXPECT_EQ("\"bye\"", text(info, "go_away_debug_data"));
  EXPECT_EQ("none", text(info, "drain_error"));
  const base::Value* streams = base::DictFind(info, "active_stream_details");
  ASSERT_TRUE(streams && base::ValueGetIfList(*streams));
  const base::ListValue& list = *base::ValueGetIfList(*streams);
  ASSERT_EQ(1u, list.size());
  const base::DictValue& stream = base::ValueGetDict(*list.begin());
  EXPECT_EQ("1", text(stream, "stream_id"));
  EXPECT_EQ(0u, text(stream, "io_state").rfind("\"STATE_HALF_CLOSED_LOCAL", 0))
      << text(stream, "io_state");
  EXPECT_EQ("false", text(stream, "send_stalled_by_flow_control"));
  EXPECT_EQ("1", text(stream, "pending_send_status"));  // NO_MORE_DATA_TO_SEND
}

// At its end a session records how many streams it started and how many
// it abandoned.
TEST_F(SpdyStreamTest, DestructionRecordsTheStreamCounts) {
  const auto started_before =
      base::GetHistogramSamplesForTesting("Net.SpdyStreamsPerSession");
  const auto websocket_before = base::GetHistogramSamplesForTesting(
      "Net.SpdySession.ServerSupportsWebSocket");
  Start("");
  User first, second;
  ASSERT_EQ(OK, Request(&first));
  Send(&first);
  ASSERT_EQ(OK, Request(&second));
  Send(&second);
  env_.RunUntilIdle();
  first.stream->DetachDelegate();
  first.stream.reset();
  second.stream->DetachDelegate();
  second.stream.reset();
  owner_.session.reset();
  const auto started_after =
      base::GetHistogramSamplesForTesting("Net.SpdyStreamsPerSession");
  EXPECT_EQ(started_before.count(2) ? started_before.at(2) + 1 : 1,
            started_after.count(2) ? started_after.at(2) : 0);
  const auto websocket_after = base::GetHistogramSamplesForTesting(
      "Net.SpdySession.ServerSupportsWebSocket");
  EXPECT_EQ((websocket_before.count(0) ? websocket_before.at(0) : 0) + 1,
            websocket_after.count(0) ? websocket_after.at(0) : 0);
}

// A session of a main host that carried a stream records what made it
// under ".Used".
TEST_F(SpdyStreamTest, MainHostSessionWithAStreamRecordsItsInitiatorAsUsed) {
  const std::string used =
      "Net.SpdySession.TalvioSearch.SessionCreationInitiator.Used";
  auto before = base::GetHistogramSamplesForTesting(used);
  SpdySessionParams params = Params();
  params.key = SpdySessionKey(
      HostAndPort("www.zivezi.example", 443), PrivacyMode::kDisabled,
      ProxyChain::Direct(), SessionUsage::kDestination, SocketTag(),
      NetworkAnonymizationKey(), SecureDnsPolicy::kAllow, false);
  params.session_creation_initiator = SessionCreationInitiator::kPreconnect;
  Start("", std::move(params));
  {
    User user;
    ASSERT_EQ(OK, Request(&user));
    Send(&user);
    env_.RunUntilIdle();
  }
  owner_.session.reset();
  auto after = base::GetHistogramSamplesForTesting(used);
  EXPECT_EQ(before[1] + 1, after[1]);
  EXPECT_EQ(before[0], after[0]);
}

// A stream whose place in the dependency tree changes after its headers
// went out tells the server in PRIORITY frames, logged with their
// parameters; before it has an id nothing is sent.
TEST_F(SpdyStreamTest, ReprioritisedStreamsSendPriorityFrames) {
  Start("");
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  User first, second;
  ASSERT_EQ(OK, Request(&first, NetRequestPriority::LOW));
  ASSERT_EQ(OK, Request(&second, NetRequestPriority::LOW));
  second.stream->SetPriority(NetRequestPriority::HIGHEST);  // No id yet.
  Send(&first);
  Send(&second);
  env_.RunUntilIdle();
  const std::string before = FramesWritten();
  EXPECT_EQ(std::string::npos, before.find("priority ")) << before;
  // Headers leave by priority, so the raised stream is stream 1 and the
  // other, under it, stream 3. Lowering stream 1 below stream 3 moves
  // stream 3 up to the root and stream 1 under it.
  ASSERT_EQ(1u, second.stream->stream_id());
  second.stream->SetPriority(NetRequestPriority::LOWEST);
  env_.RunUntilIdle();
  const std::string after = FramesWritten();
  EXPECT_NE(std::string::npos, after.find("priority 3 0 183 1")) << after;
  EXPECT_NE(std::string::npos, after.find("priority 1 3 ")) << after;
  const auto sent = observer.Find(NetLogEventType::HTTP2_STREAM_SEND_PRIORITY);
  ASSERT_EQ(2u, sent.size());
  EXPECT_EQ(1, base::DictFindInt(sent.back()->params, "stream_id").value_or(0));
  EXPECT_EQ(3, base::DictFindInt(sent.back()->params, "parent_stream_id")
                   .value_or(0));
  net_log_.RemoveObserver(&observer);
}

// A stream's HEADERS and DATA carry the tag its user gave; what the
// session sends on its own behalf carries the session-commands tag.
TEST_F(SpdyStreamTest, WritesCarryTheTagOfWhoSentThem) {
  SpdySessionParams params = Params();
  params.greased_http2_frame = GreasedHttp2Frame{0x0b, 0x03, "grease"};
  Start("", params);
  constexpr int32_t kStreamTag = 4242;
  User first, second;
  for (User* user : {&first, &second}) {
    ASSERT_EQ(OK, user->request.Start(
                      SPDY_REQUEST_RESPONSE_STREAM, session_->GetWeakHandle(),
                      url::CanonicalURL("https://h.test/"), true,
                      NetRequestPriority::LOW, SourcedNetLog(),
                      NetCompletionCallback(), TrafficAnnotation{kStreamTag}));
    Open(user);
    Send(user, MORE_DATA_TO_SEND);
  }
  env_.RunUntilIdle();
  ASSERT_EQ(1u, first.stream->stream_id());
  auto body = MakeNetBuffer<StringNetBuffer>(std::string(10, 'b'));
  first.stream->SendData(body.get(), 10, MORE_DATA_TO_SEND);
  // Stream 1 moves under stream 3: PRIORITY frames.
  first.stream->SetPriority(NetRequestPriority::LOWEST);
  Feed(Frame(SpdyPingIR{5, false}));
  first.stream->DetachDelegate();
  env_.RunUntilIdle();
  std::set<uint8_t> types;
  for (const auto& [type, tag] : socket_->write_tags) {
    SCOPED_TRACE(static_cast<int>(type));
    types.insert(type);
    const bool of_stream =
        type == static_cast<uint8_t>(SpdyFrameType::HEADERS) ||
        type == static_cast<uint8_t>(SpdyFrameType::DATA);
    const int32_t session_tag =
        kSpdySessionCommandsTrafficAnnotation.unique_id_hash_code;
    EXPECT_EQ(of_stream ? kStreamTag : session_tag, tag);
  }
  // Every kind of frame was written: DATA, HEADERS, PRIORITY, RST_STREAM,
  // SETTINGS (with the start-up WINDOW_UPDATE), PING and the greased type.
  EXPECT_EQ((std::set<uint8_t>{0, 1, 2, 3, 4, 6, 0x0b}), types);
}

TEST_F(SpdyStreamTest, ARequestCancelledWhileItsCompletionIsPostedGetsNothing) {
  Start(Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 1}}}));
  User open_user, cancelled;
  ASSERT_EQ(OK, Request(&open_user));
  test::TestCompletionCallback done;
  EXPECT_EQ(ERR_IO_PENDING,
            Request(&cancelled, NetRequestPriority::LOW, &done));
  open_user.stream->Close();  // Posts the waiter's completion.
  cancelled.request.Cancel();
  env_.RunUntilIdle();
  EXPECT_FALSE(done.have_result());
  EXPECT_EQ(0u, session_->num_created_streams());
}

TEST_F(SpdyStreamTest, DestroyingTheSessionClosesItsStreams) {
  Start("");
  User active, created;
  ASSERT_EQ(OK, Request(&active));
  ASSERT_EQ(OK, Request(&created));
  Send(&active);
  env_.RunUntilIdle();
  owner_.session.reset();
  for (User* user : {&active, &created}) {
    EXPECT_TRUE(user->delegate.closed);
    EXPECT_EQ(ERR_ABORTED, user->delegate.close_status);
    EXPECT_FALSE(user->stream);
  }
}

TEST_F(SpdyStreamTest, ZeroConcurrentStreamsStallsWithoutATimer) {
  Start(Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 0}}}));
  User user;
  test::TestCompletionCallback done;
  EXPECT_EQ(ERR_IO_PENDING, Request(&user, NetRequestPriority::LOW, &done));
  env_.RunUntilIdle();
  EXPECT_FALSE(done.have_result());
  EXPECT_EQ(0u, env_.GetPendingTaskCount());
  Feed(Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 1}}}));
  EXPECT_EQ(OK, done.WaitForResult());
  Open(&user);
  EXPECT_EQ(0u, user.stream->stream_id());
}

// A request keeps its URL without user name, password and fragment: the
// stream gets it so, and a request that waits for a free stream logs it so,
// whatever the log captures.
TEST_F(SpdyStreamTest, AStalledRequestLogsItsUrlWithoutCredentials) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kEverything);
  Start(Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 0}}}));
  User user;
  test::TestCompletionCallback done;
  ASSERT_EQ(ERR_IO_PENDING,
            user.request.Start(
                SPDY_REQUEST_RESPONSE_STREAM, session_->GetWeakHandle(),
                url::CanonicalURL("https://user:secret@h.test/a?q#frag"),
                /*can_send_early=*/true, NetRequestPriority::LOW,
                SourcedNetLog(), done.callback()));
  const auto stalled =
      observer.Find(NetLogEventType::HTTP2_SESSION_STALLED_MAX_STREAMS);
  ASSERT_EQ(1u, stalled.size());
  const std::string* url = base::DictFindString(stalled[0]->params, "url");
  ASSERT_TRUE(url);
  EXPECT_EQ("https://h.test/a?q", *url);
  Feed(Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 1}}}));
  ASSERT_EQ(OK, done.WaitForResult());
  Open(&user);
  EXPECT_EQ("https://h.test/a?q", user.stream->url().spec());
  net_log_.RemoveObserver(&observer);
  for (const auto& entry : observer.entries) {
    const std::string text =
        base::JsonWriteToString(8, entry.params).value_or("");
    EXPECT_EQ(std::string::npos, text.find("secret")) << text;
    EXPECT_EQ(std::string::npos, text.find("frag")) << text;
  }
}

TEST_F(SpdyStreamTest, EarlyHintsResponseBodyAndTrailers) {
  Start("");
  User user;
  ASSERT_EQ(OK, Request(&user));
  Send(&user);
  env_.RunUntilIdle();
  Http2HeaderBlock trailers;
  trailers.Insert("grpc-status", "0");
  Feed(Headers(1, Status("103")) + Headers(1, Status("200")) +
       Frame(SpdyDataIR{1, "hello "}) + Frame(SpdyDataIR{1, "world"}) +
       Headers(1, trailers, /*fin=*/true));
  EXPECT_EQ("headers-sent\nearly-hints 103\nheaders 200\n"
            "trailers grpc-status: 0\n\n",
            user.delegate.events);
  EXPECT_EQ("hello world", user.delegate.received);
  EXPECT_TRUE(user.delegate.closed);
  EXPECT_EQ(OK, user.delegate.close_status);
  EXPECT_EQ(0u, session_->num_active_streams());
}

TEST_F(SpdyStreamTest, ResponseViolationsResetTheStream) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;  // After the request is written.
    uint32_t rst_code;
  };
  Http2HeaderBlock trailers;
  trailers.Insert("x", "y");
  Http2HeaderBlock chunked = Status("200");
  chunked.Insert("transfer-encoding", "chunked");
  const Case cases[] = {
      {"no status", {"h:"}, 1},
      {"status not a number", {"h:abc"}, 1},
      {"data before headers", {"d"}, 1},
      {"third header block", {"h:200", "t", "t"}, 1},
      {"data after trailers", {"h:200", "t", "d"}, 1},
      {"transfer-encoding", {"te"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("");
    server_ = std::make_unique<Http2FrameEncoder>();
    User user;
    ASSERT_EQ(OK, Request(&user));
    Send(&user, MORE_DATA_TO_SEND);
    env_.RunUntilIdle();
    std::string input;
    for (const std::string& f : c.frames) {
      if (f == "d") input += Frame(SpdyDataIR{1, "x"});
      if (f == "t") input += Headers(1, trailers);
      if (f == "te") input += Headers(1, chunked);
      if (f.rfind("h:", 0) == 0) {
        Http2HeaderBlock block;
        if (f.size() > 2) block.Insert(":status", f.substr(2));
        else block.Insert("x", "y");
        input += Headers(1, block);
      }
    }
    Feed(input);
    EXPECT_TRUE(user.delegate.closed);
    EXPECT_EQ(ERR_HTTP2_PROTOCOL_ERROR, user.delegate.close_status);
    EXPECT_NE(std::string::npos,
              FramesWritten().find("rst 1 " + std::to_string(c.rst_code)));
    EXPECT_TRUE(session_->IsAvailable());
  }
}

// A server that asks for HTTP/1.1, by resetting a stream or by GOAWAY, is
// remembered as needing it, in the session's partition only, so that the
// next connection to it offers HTTP/1.1 alone.
TEST_F(SpdyStreamTest, ServerAskingForHttp11IsRemembered) {
  base::ScopedFeatureStateForTesting partitioned(
      "PartitionConnectionsByNetworkIsolationKey", true);
  const NetworkAnonymizationKey partition =
      NetworkAnonymizationKey::CreateTransient();
  const url::SchemeHostPortTuple server{url::CanonicalURL("https://h.test")};
  struct Case {
    const char* name;
    std::string frame;
    bool remembered;
  };
  const Case cases[] = {
      {"reset asking for http/1.1",
       Frame(SpdyRstStreamIR{
           1, static_cast<uint32_t>(SpdyErrorCode::HTTP_1_1_REQUIRED)}),
       true},
      {"goaway asking for http/1.1",
       Frame(SpdyGoAwayIR{
           0, static_cast<uint32_t>(SpdyErrorCode::HTTP_1_1_REQUIRED), ""}),
       true},
      {"refused stream",
       Frame(SpdyRstStreamIR{
           1, static_cast<uint32_t>(SpdyErrorCode::REFUSED_STREAM)}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServerProperties properties;
    SpdySessionParams params = Params();
    params.key = SpdySessionKey(HostAndPort("h.test", 443),
                                PrivacyMode::kDisabled, ProxyChain::Direct(),
                                SessionUsage::kDestination, SocketTag(),
                                partition, SecureDnsPolicy::kAllow, false);
    params.http_server_properties = &properties;
    Start("", params);
    User user;
    ASSERT_EQ(OK, Request(&user));
    Send(&user);
    env_.RunUntilIdle();
    Feed(c.frame);
    EXPECT_TRUE(user.delegate.closed);
    EXPECT_EQ(c.remembered, properties.RequiresHttp11(server, partition));
    EXPECT_FALSE(
        properties.RequiresHttp11(server, NetworkAnonymizationKey()));
  }
}

TEST_F(SpdyStreamTest, ResetCodeTable) {
  struct Case {
    const char* name;
    const char* status;      // Response headers first; none when empty.
    bool response_complete;  // With END_STREAM.
    SpdyErrorCode code;
    int expected;
  };
  const Case cases[] = {
      {"no error before headers", "", false, SpdyErrorCode::NO_ERROR,
       ERR_HTTP2_PROTOCOL_ERROR},
      // The body was cut short: that is no clean end.
      {"no error mid-body", "200", false, SpdyErrorCode::NO_ERROR,
       ERR_HTTP2_PROTOCOL_ERROR},
      {"no error after complete", "200", true, SpdyErrorCode::NO_ERROR, OK},
      {"refused", "", false, SpdyErrorCode::REFUSED_STREAM,
       ERR_HTTP2_SERVER_REFUSED_STREAM},
      {"cancel after complete 302", "302", true, SpdyErrorCode::CANCEL, OK},
      {"cancel after complete 200", "200", true, SpdyErrorCode::CANCEL,
       ERR_HTTP2_PROTOCOL_ERROR},
      {"stream closed after complete 404", "404", true,
       SpdyErrorCode::STREAM_CLOSED, OK},
      {"internal error", "200", false, SpdyErrorCode::INTERNAL_ERROR,
       ERR_HTTP2_PROTOCOL_ERROR},
      {"http/1.1 required", "", false, SpdyErrorCode::HTTP_1_1_REQUIRED,
       ERR_HTTP_1_1_REQUIRED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("");
    server_ = std::make_unique<Http2FrameEncoder>();
    User user;
    ASSERT_EQ(OK, Request(&user));
    // The upload stays open, so a complete response leaves the stream
    // half closed by the server.
    Send(&user, MORE_DATA_TO_SEND);
    env_.RunUntilIdle();
    std::string input;
    if (*c.status) input += Headers(1, Status(c.status), c.response_complete);
    input += Frame(SpdyRstStreamIR{1, static_cast<uint32_t>(c.code)});
    Feed(input);
    EXPECT_TRUE(user.delegate.closed);
    EXPECT_EQ(c.expected, user.delegate.close_status);
  }
}

// A session on a pooled socket stands above the pool: a stalled pool gets
// the connection back once no stream is active, whether the pool asks an
// idle session or the last stream of a busy one ends while it is stalled.
TEST_F(SpdyStreamTest, StalledPoolTakesBackIdleConnections) {
  HandleRecord busy;
  Start("", Params(), &busy);
  ASSERT_EQ(static_cast<HigherLayeredPool*>(session_), busy.higher);
  {
    User user;
    ASSERT_EQ(OK, Request(&user));
    Send(&user);
    env_.RunUntilIdle();
    EXPECT_FALSE(busy.higher->CloseOneIdleConnection());
    env_.RunUntilIdle();
    EXPECT_NE(nullptr, owner_.session) << "a stream is active";
    busy.stalled = true;
    Feed(Headers(1, Status("200"), true));
    EXPECT_EQ(OK, user.delegate.close_status);
  }
  EXPECT_EQ(nullptr, owner_.session);
  EXPECT_EQ(ERR_CONNECTION_CLOSED, owner_.error_on_close);
  EXPECT_EQ("Closing idle connection.", owner_.drain_description);
  EXPECT_EQ(nullptr, busy.higher);
  EXPECT_EQ(1, busy.removed);

  HandleRecord idle;
  Start("", Params(), &idle);
  ASSERT_TRUE(idle.higher);
  EXPECT_FALSE(idle.higher->CloseOneIdleConnection())
      << "nothing is freed at once";
  env_.RunUntilIdle();
  EXPECT_EQ(nullptr, owner_.session);
  EXPECT_EQ("Closing idle connection.", owner_.drain_description);
}

TEST_F(SpdyStreamTest, GoAwayFailsStreamsAboveTheLastIdAndWaiters) {
  Start(Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 3}}}));
  User users[3];
  for (User& user : users) {
    ASSERT_EQ(OK, Request(&user));
    Send(&user);
  }
  User waiting;
  test::TestCompletionCallback waiting_done;
  EXPECT_EQ(ERR_IO_PENDING,
            Request(&waiting, NetRequestPriority::LOW, &waiting_done));
  env_.RunUntilIdle();
  ASSERT_EQ(5u, users[2].stream->stream_id());
  Feed(Frame(SpdyGoAwayIR{3, 0, ""}));
  EXPECT_EQ(ERR_HTTP2_SERVER_REFUSED_STREAM, waiting_done.WaitForResult());
  EXPECT_TRUE(users[2].delegate.closed);
  EXPECT_EQ(ERR_HTTP2_SERVER_REFUSED_STREAM, users[2].delegate.close_status);
  EXPECT_FALSE(users[0].delegate.closed);
  EXPECT_TRUE(session_->IsGoingAway());
  EXPECT_EQ(1, session_->streams_abandoned());
  // Streams 1 and 3 finish; then the session drains and goes.
  Feed(Headers(1, Status("200"), true) + Headers(3, Status("204"), true));
  EXPECT_EQ(OK, users[0].delegate.close_status);
  EXPECT_EQ(OK, users[1].delegate.close_status);
  ASSERT_EQ(nullptr, owner_.session);
  EXPECT_EQ(OK, owner_.error_on_close);
  EXPECT_EQ("Finished going away", owner_.drain_description);
}

TEST_F(SpdyStreamTest, SendStallsOnBothWindowsAndResumes) {
  // The server allows 10 bytes per stream at first.
  Start(Frame(SpdySettingsIR{{{SETTINGS_INITIAL_WINDOW_SIZE, 10}}}));
  User user;
  ASSERT_EQ(OK, Request(&user));
  Send(&user, MORE_DATA_TO_SEND);
  env_.RunUntilIdle();
  auto body = MakeNetBuffer<StringNetBuffer>(std::string(100, 'b'));
  user.stream->SendData(body.get(), 100, NO_MORE_DATA_TO_SEND);
  env_.RunUntilIdle();
  EXPECT_TRUE(user.stream->send_stalled_by_flow_control());
  EXPECT_EQ(0, user.stream->send_window_size());
  EXPECT_EQ(65535 - 10, session_->session_send_window_size());
  EXPECT_EQ("headers-sent\n", user.delegate.events);
  // A stream WINDOW_UPDATE lets the rest go, END_STREAM on the last byte.
  Feed(Frame(SpdyWindowUpdateIR{1, 90}));
  EXPECT_FALSE(user.stream->send_stalled_by_flow_control());
  EXPECT_EQ("headers-sent\ndata-sent\n", user.delegate.events);
  std::string frames = FramesWritten();
  EXPECT_NE(std::string::npos, frames.find("data-header 1 10 0"));
  EXPECT_NE(std::string::npos, frames.find("data-header 1 90 1"));
  // An overflowing stream WINDOW_UPDATE resets the stream only.
  Feed(Frame(SpdyWindowUpdateIR{1, 1}) +
       Frame(SpdyWindowUpdateIR{1, 0x7fffffff}));
  EXPECT_EQ(ERR_HTTP2_FLOW_CONTROL_ERROR, user.delegate.close_status);
  EXPECT_NE(std::string::npos, FramesWritten().find("rst 1 3"));
  EXPECT_TRUE(session_->IsAvailable());
}

TEST_F(SpdyStreamTest, SessionWindowStallResumesOnSessionWindowUpdate) {
  // The stream's window is larger, so only the session's limits.
  Start(Frame(SpdySettingsIR{{{SETTINGS_INITIAL_WINDOW_SIZE, 1000000}}}));
  User user;
  ASSERT_EQ(OK, Request(&user));
  Send(&user, MORE_DATA_TO_SEND);
  env_.RunUntilIdle();
  // 65,535 bytes fill the session window exactly; one byte more waits.
  auto body = MakeNetBuffer<StringNetBuffer>(std::string(65536, 'b'));
  user.stream->SendData(body.get(), 65536, NO_MORE_DATA_TO_SEND);
  env_.RunUntilIdle();
  EXPECT_EQ(0, session_->session_send_window_size());
  EXPECT_TRUE(user.stream->send_stalled_by_flow_control());
  EXPECT_TRUE(session_->IsSendStalled());
  Feed(Frame(SpdyWindowUpdateIR{0, 1}));
  EXPECT_EQ("headers-sent\ndata-sent\n", user.delegate.events);
  EXPECT_NE(std::string::npos, FramesWritten().find("data-header 1 1 1"));
}

TEST_F(SpdyStreamTest, ReceiveWindowCreditAndOverrun) {
  SpdySessionParams params = Params();
  params.initial_settings[SETTINGS_INITIAL_WINDOW_SIZE] = 65536;
  Start("", params);
  User user;
  ASSERT_EQ(OK, Request(&user));
  Send(&user);
  env_.RunUntilIdle();
  Feed(Headers(1, Status("200")) + Frame(SpdyDataIR{1, std::string(16384, 'a')}) +
       Frame(SpdyDataIR{1, std::string(16384, 'a')}));
  // Half the window consumed: no stream WINDOW_UPDATE yet.
  EXPECT_EQ(std::string::npos, FramesWritten().find("window-update 1"));
  Feed(Frame(SpdyDataIR{1, "a"}));
  EXPECT_NE(std::string::npos, FramesWritten().find("window-update 1 32769"));
  EXPECT_FALSE(user.delegate.closed);
}

// A frame of a type the codec does not know: ignored on the connection and
// on an odd stream id up to the next one this side would open (3 here),
// refused anywhere else.
TEST_F(SpdyStreamTest, UnknownFramesAreIgnoredOnlyWhereThisSideMaySpeak) {
  auto unknown = [](uint32_t id) {
    std::string frame("\x00\x00\x00\xfb\x00", 5);
    for (int shift = 24; shift >= 0; shift -= 8)
      frame.push_back(static_cast<char>((id >> shift) & 0xff));
    return frame;
  };
  const struct {
    uint32_t id;
    bool ignored;
  } kCases[] = {{0, true}, {1, true}, {2, false}, {3, true}, {5, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    Start("");
    User user;
    ASSERT_EQ(OK, Request(&user));
    Send(&user);
    env_.RunUntilIdle();
    ASSERT_EQ(1u, user.stream->stream_id());
    Feed(unknown(c.id));
    if (c.ignored) {
      ASSERT_NE(nullptr, owner_.session);
      EXPECT_TRUE(session_->IsAvailable());
      EXPECT_FALSE(user.delegate.closed);
    } else {
      EXPECT_EQ(nullptr, owner_.session);
      EXPECT_EQ(ERR_HTTP2_PROTOCOL_ERROR, owner_.error_on_close);
      EXPECT_TRUE(user.delegate.closed);
    }
  }
}

// A user that cancels its stream as soon as the response headers come.
class CancelOnHeadersDelegate : public RecordingDelegate {
 public:
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    RecordingDelegate::OnHeadersReceived(headers);
    stream->DetachDelegate();
  }
  base::WeakHandle<SpdyStream> stream;
};

// A DATA frame still queued when its stream closes is dropped unsent. The
// server may by then have raised the stream's window to the largest value
// it can hold in its own view (the client took the frame's bytes off
// first); giving the dropped bytes back must not overflow the window of a
// stream that is going away, whatever closed it: a server reset, a
// GOAWAY, or the user cancelling.
TEST_F(SpdyStreamTest, QueuedDataDroppedOnCloseGivesNoWindowBack) {
  const struct {
    const char* closer;
    std::string frames;
    int close_status;    // Heard by the delegate; 0 when it cancelled.
    const char* reset;   // The RST_STREAM this side sends, if any.
  } kCases[] = {
      {"reset", Frame(SpdyRstStreamIR{1, 8}), ERR_HTTP2_PROTOCOL_ERROR,
       nullptr},
      {"goaway", Frame(SpdyGoAwayIR{0, 0, ""}),
       ERR_HTTP2_SERVER_REFUSED_STREAM, nullptr},
      {"cancel", Headers(1, Status("200")), 0, "rst 1 8"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.closer);
    Start("");
    User user;
    ASSERT_EQ(OK, user.request.Start(
                      SPDY_REQUEST_RESPONSE_STREAM, session_->GetWeakHandle(),
                      url::CanonicalURL("https://h.test/"), true,
                      NetRequestPriority::LOW, SourcedNetLog(),
                      NetCompletionCallback()));
    CancelOnHeadersDelegate cancelling;
    user.stream = user.request.TakeStream();
    cancelling.stream = user.stream;
    user.stream->SetDelegate(c.close_status ? &user.delegate : &cancelling);
    Send(&user, MORE_DATA_TO_SEND);
    env_.RunUntilIdle();
    const int32_t window = user.stream->send_window_size();
    // The read completes before the write loop, so the WINDOW_UPDATE and
    // the close arrive while the DATA frame waits in the queue.
    socket_->Feed(Frame(SpdyWindowUpdateIR{
                      1, static_cast<uint32_t>(0x7fffffff - (window - 100))}) +
                  c.frames);
    auto body = MakeNetBuffer<StringNetBuffer>(std::string(100, 'b'));
    user.stream->SendData(body.get(), 100, MORE_DATA_TO_SEND);
    EXPECT_EQ(window - 100, user.stream->send_window_size());
    env_.RunUntilIdle();
    EXPECT_FALSE(user.stream);
    if (c.close_status) {
      EXPECT_EQ(c.close_status, user.delegate.close_status);
    } else {
      EXPECT_EQ("headers-sent\nheaders 200\n", cancelling.events);
    }
    const std::string written = FramesWritten();
    EXPECT_EQ(std::string::npos, written.find("data-header 1")) << written;
    // One reset at most, and never the flow-control one.
    const size_t reset = written.find("rst 1");
    if (c.reset) {
      EXPECT_EQ(reset, written.find(c.reset)) << written;
      EXPECT_EQ(std::string::npos, written.find("rst 1", reset + 1))
          << written;
    } else {
      EXPECT_EQ(std::string::npos, reset) << written;
    }
  }
}

// A stream WINDOW_UPDATE of 0 resets that stream alone; a larger initial
// window that would carry an open stream past 2^31 - 1 drains the session
// at once, so HEADERS later in the same read no longer reach the stream.
// The window change is logged once the streams took it, so after the
// close it caused.
TEST_F(SpdyStreamTest, StreamWindowErrors) {
  Start("");
  User first, second;
  ASSERT_EQ(OK, Request(&first));
  Send(&first, MORE_DATA_TO_SEND);
  ASSERT_EQ(OK, Request(&second));
  Send(&second, MORE_DATA_TO_SEND);
  env_.RunUntilIdle();
  Feed(Frame(SpdyWindowUpdateIR{1, 0}));
  EXPECT_EQ(ERR_HTTP2_FLOW_CONTROL_ERROR, first.delegate.close_status);
  EXPECT_NE(std::string::npos, FramesWritten().find("rst 1 3"));
  ASSERT_NE(nullptr, owner_.session);
  EXPECT_TRUE(session_->IsAvailable());

  Feed(Frame(SpdyWindowUpdateIR{3, 0x7fffffffu - 65535}));
  EXPECT_EQ(0x7fffffff, second.stream->send_window_size());
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  Feed(Frame(SpdySettingsIR{{{SETTINGS_INITIAL_WINDOW_SIZE, 65536}}}) +
       Headers(3, Status("200")));
  env_.RunUntilIdle();
  net_log_.RemoveObserver(&observer);
  std::vector<NetLogEventType> logged;
  for (const auto& entry : observer.entries) {
    if (entry.type == NetLogEventType::HTTP2_SESSION_CLOSE ||
        entry.type == NetLogEventType::HTTP2_SESSION_UPDATE_STREAMS_SEND_WINDOW_SIZE)
      logged.push_back(entry.type);
  }
  EXPECT_EQ((std::vector<NetLogEventType>{
                NetLogEventType::HTTP2_SESSION_CLOSE,
                NetLogEventType::HTTP2_SESSION_UPDATE_STREAMS_SEND_WINDOW_SIZE}),
            logged);
  EXPECT_EQ(nullptr, owner_.session);
  EXPECT_EQ(ERR_HTTP2_FLOW_CONTROL_ERROR, owner_.error_on_close);
  EXPECT_EQ(ERR_HTTP2_FLOW_CONTROL_ERROR, second.delegate.close_status);
  EXPECT_EQ(std::string::npos, second.delegate.events.find("headers 200"))
      << second.delegate.events;
  EXPECT_EQ(
      "New spdy::SETTINGS_INITIAL_WINDOW_SIZE value overflows flow control "
      "window of stream 3.",
      owner_.drain_description);
}

// The socket tag changes only on an available session with no stream:
// once a stream exists, or the session no longer takes new ones, the
// traffic stays under the tag it started with.
TEST_F(SpdyStreamTest, SocketTagChangesOnlyOnAnIdleAvailableSession) {
  Start("");
  EXPECT_TRUE(session_->ChangeSocketTag(SocketTag()));
  EXPECT_EQ(1, socket_->tags_applied);

  User user;
  ASSERT_EQ(OK, Request(&user));
  EXPECT_FALSE(session_->ChangeSocketTag(SocketTag()));
  user.stream->Close();
  env_.RunUntilIdle();
  ASSERT_FALSE(session_->is_active());
  EXPECT_TRUE(session_->ChangeSocketTag(SocketTag()));
  EXPECT_EQ(2, socket_->tags_applied);

  session_->MakeUnavailable(ERR_FAILED);
  EXPECT_FALSE(session_->ChangeSocketTag(SocketTag()));
  EXPECT_EQ(2, socket_->tags_applied);
}

// Received RST_STREAM and GOAWAY codes are counted by code, and every sent
// HEADERS frame by how well its header block compressed.
TEST_F(SpdyStreamTest, ResetGoAwayAndCompressionHistograms) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  Start("");
  User user;
  ASSERT_EQ(OK, Request(&user));
  Send(&user);
  env_.RunUntilIdle();
  const std::map<int64_t, int64_t> compression =
      base::GetHistogramSamplesForTesting(
          "Net.SpdyHeadersCompressionPercentage");
  ASSERT_EQ(1u, compression.size());
  // The first block has nothing in the dynamic table to refer to, yet its
  // static-table entries still make it smaller than its text.
  EXPECT_GT(compression.begin()->first, 0);
  EXPECT_LE(compression.begin()->first, 100);
  Feed(Frame(SpdyRstStreamIR{1, 8}) + Frame(SpdyGoAwayIR{0, 11, "calm"}));
  EXPECT_EQ((std::map<int64_t, int64_t>{{8, 1}}),
            base::GetHistogramSamplesForTesting(
                "Net.SpdySession.RstStreamReceived"));
  EXPECT_EQ((std::map<int64_t, int64_t>{{11, 1}}),
            base::GetHistogramSamplesForTesting(
                "Net.SpdySession.GoAwayReceived"));
}

// The session's own events: its begin names host and proxy, its set-up the
// socket and the protocol, and a stream's HEADERS the source that caused it.
TEST_F(SpdyStreamTest, SessionEventsNameTheirPeers) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  Start("");
  User user;
  ASSERT_EQ(OK, Request(&user));
  user.delegate.source = NetLogSource(NetLogSourceType::URL_REQUEST, 77);
  Send(&user);
  env_.RunUntilIdle();

  const auto begin = observer.Find(NetLogEventType::HTTP2_SESSION);
  ASSERT_EQ(1u, begin.size());
  EXPECT_EQ(NetLogEventPhase::BEGIN, begin[0]->phase);
  EXPECT_EQ("h.test:443", *base::DictFindString(begin[0]->params, "host"));
  EXPECT_EQ("[direct://]", *base::DictFindString(begin[0]->params, "proxy"));

  const auto initialized =
      observer.Find(NetLogEventType::HTTP2_SESSION_INITIALIZED);
  ASSERT_EQ(1u, initialized.size());
  EXPECT_EQ("h2", *base::DictFindString(initialized[0]->params, "protocol"));
  EXPECT_TRUE(
      base::DictFindDict(initialized[0]->params, "source_dependency"));

  const auto headers = observer.Find(NetLogEventType::HTTP2_SESSION_SEND_HEADERS);
  ASSERT_EQ(1u, headers.size());
  const base::DictValue* cause =
      base::DictFindDict(headers[0]->params, "source_dependency");
  ASSERT_TRUE(cause);
  EXPECT_EQ(77, base::DictFindInt(*cause, "id").value_or(0));
  net_log_.RemoveObserver(&observer);
}

// A stream's errors are logged on the stream's own log with the error's
// short name, whether the stream found the fault or the session did.
TEST_F(SpdyStreamTest, StreamErrorsNameTheirError) {
  const struct {
    const char* name;
    bool reset_by_server;
    const char* net_error;
    const char* description;
  } kCases[] = {
      {"no status", false, "ERR_HTTP2_PROTOCOL_ERROR",
       "Response headers do not include :status."},
      {"server reset", true, "ERR_HTTP2_PROTOCOL_ERROR",
       "Server reset stream."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Start("");
    server_ = std::make_unique<Http2FrameEncoder>();
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    User user;
    ASSERT_EQ(OK, Request(&user, NetRequestPriority::LOW, nullptr, true,
                          SourcedNetLog::Make(&net_log_,
                                              NetLogSourceType::URL_REQUEST)));
    Send(&user);
    env_.RunUntilIdle();
    if (c.reset_by_server) {
      Feed(Frame(SpdyRstStreamIR{1, 2}));
    } else {
      Http2HeaderBlock block;
      block.Insert("x", "y");
      Feed(Headers(1, block));
    }
    EXPECT_EQ(ERR_HTTP2_PROTOCOL_ERROR, user.delegate.close_status);
    const auto errors = observer.Find(NetLogEventType::HTTP2_STREAM_ERROR);
    ASSERT_EQ(1u, errors.size());
    EXPECT_EQ(c.net_error,
              *base::DictFindString(errors[0]->params, "net_error"));
    EXPECT_EQ(c.description,
              *base::DictFindString(errors[0]->params, "description"));
    EXPECT_EQ(1, base::DictFindInt(errors[0]->params, "stream_id").value_or(0));
    net_log_.RemoveObserver(&observer);
  }
}

// The response time is the session's receipt of the kept final headers;
// an early-hints block leaves it unset.
TEST_F(SpdyStreamTest, ResponseTimeComesWithTheFinalHeaders) {
  Start("");
  User user;
  ASSERT_EQ(OK, Request(&user));
  Send(&user, MORE_DATA_TO_SEND);
  env_.RunUntilIdle();
  EXPECT_TRUE(user.stream->response_time().IsNull());
  Feed(Headers(1, Status("103")));
  EXPECT_TRUE(user.stream->response_time().IsNull());
  Feed(Headers(1, Status("200")));
  ASSERT_TRUE(user.stream);
  EXPECT_FALSE(user.stream->response_time().IsNull());
}

// A stream answers the socket-level questions with its session's socket;
// one without a session answers as a stream without a socket.
TEST_F(SpdyStreamTest, SocketFactsComeFromTheSession) {
  Start("");
  User user;
  ASSERT_EQ(OK, Request(&user));
  IPEndPoint peer, local;
  EXPECT_EQ(OK, user.stream->GetPeerAddress(&peer));
  EXPECT_EQ(test::Loopback(443), peer);
  EXPECT_EQ(OK, user.stream->GetLocalAddress(&local));
  EXPECT_EQ(test::Loopback(443), local);
  socket_->peer_gone = true;
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, user.stream->GetPeerAddress(&peer));
  EXPECT_EQ(static_cast<int>(NextProto::kProtoHTTP2),
            user.stream->GetNegotiatedProtocol());

  SSLInfo info;
  EXPECT_FALSE(user.stream->GetSSLInfo(&info));
  SSLInfo tls;
  tls.connection_status = 0x301301;
  socket_->tls_info = tls;
  ASSERT_TRUE(user.stream->GetSSLInfo(&info));
  EXPECT_EQ(0x301301u, info.connection_status);

  socket_->set_was_used(false);
  EXPECT_FALSE(user.stream->WasEverUsed());
  socket_->set_was_used(true);
  EXPECT_TRUE(user.stream->WasEverUsed());

  EXPECT_FALSE(user.stream->request_time().IsNull());
  const base::WallTime sent =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromDays(20000);
  user.stream->set_request_time(sent);
  EXPECT_EQ(sent, user.stream->request_time());

  SpdyStream detached(NetRequestPriority::LOW);
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, detached.GetPeerAddress(&peer));
  EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, detached.GetLocalAddress(&local));
  EXPECT_FALSE(detached.GetSSLInfo(&info));
  EXPECT_EQ(0, detached.GetNegotiatedProtocol());
  EXPECT_FALSE(detached.WasEverUsed());
}

TEST(SpdyStreamStateTest, DescribeState) {
  EXPECT_EQ("STATE_OPEN (0x00000001)", SpdyStream::DescribeState(1));
  EXPECT_EQ("Unknown state 0x00000003 (3)", SpdyStream::DescribeState(3));
}

}  // namespace
}  // namespace net
