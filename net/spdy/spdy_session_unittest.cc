#include "net/spdy/spdy_session.h"

#include "base/test/scoped_feature_state_for_testing.h"
#include "net/socket/pools/client_socket_handle.h"
#include "net/socket/pools/transport_client_socket_pool.h"
#include "net/spdy/spdy_session_test_util.h"

namespace net {
namespace {

TEST_F(SpdySessionTest, InitialDataByteForByte) {
  Start({});
  const std::string expected =
      std::string(kHttp2ConnectionPreface) +
      // SETTINGS: 3 settings of 6 bytes; ENABLE_PUSH 0 is not a default.
      std::string("\x00\x00\x18\x04\x00\x00\x00\x00\x00", 9) +
      std::string("\x00\x01\x00\x01\x00\x00", 6) +
      std::string("\x00\x02\x00\x00\x00\x00", 6) +
      std::string("\x00\x04\x00\x60\x00\x00", 6) +
      std::string("\x00\x06\x00\x04\x00\x00", 6) +
      // WINDOW_UPDATE on stream 0: 15,728,640 - 65,535 = 15,663,105.
      std::string("\x00\x00\x04\x08\x00\x00\x00\x00\x00", 9) +
      std::string("\x00\xef\x00\x01", 4);
  EXPECT_EQ(expected.substr(0, 33),
            socket_->written().substr(0, 33));
  EXPECT_EQ(expected, socket_->written());
}

// Raising the session receive window at start-up is logged like every
// later change: the window's new size, then the WINDOW_UPDATE on stream 0.
// A window already at its maximum logs neither.
TEST_F(SpdySessionTest, InitialWindowUpdateIsLogged) {
  for (int32_t max_window : {15728640, 65535}) {
    SCOPED_TRACE(max_window);
    test::RecordingNetLogObserver observer;
    net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
    SpdySessionParams params = Params();
    params.session_max_recv_window_size = max_window;
    Start({}, params);
    net_log_.RemoveObserver(&observer);
    const auto recv =
        observer.Find(NetLogEventType::HTTP2_SESSION_UPDATE_RECV_WINDOW);
    const auto sent =
        observer.Find(NetLogEventType::HTTP2_SESSION_SEND_WINDOW_UPDATE);
    if (max_window == 65535) {
      EXPECT_EQ(0u, recv.size());
      EXPECT_EQ(0u, sent.size());
      continue;
    }
    ASSERT_EQ(1u, recv.size());
    EXPECT_EQ(15663105, base::DictFindInt(recv[0]->params, "delta"));
    EXPECT_EQ(15728640, base::DictFindInt(recv[0]->params, "window_size"));
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ(0, base::DictFindInt(sent[0]->params, "stream_id"));
    const std::string* delta = base::DictFindString(sent[0]->params, "delta");
    ASSERT_TRUE(delta);
    EXPECT_EQ("15663105", *delta);
  }
}

TEST_F(SpdySessionTest, DefaultSettingsAndWindowAreNotSent) {
  SpdySessionParams params = Params();
  params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 4096},
                             {SETTINGS_ENABLE_PUSH, 1},
                             {SETTINGS_INITIAL_WINDOW_SIZE, 65535},
                             {SETTINGS_MAX_FRAME_SIZE, 16384},
                             {SETTINGS_MAX_HEADER_LIST_SIZE, 1000}};
  params.session_max_recv_window_size = 65535;
  Start({}, params);
  EXPECT_EQ(std::string(kHttp2ConnectionPreface) +
                std::string("\x00\x00\x06\x04\x00\x00\x00\x00\x00"
                            "\x00\x06\x00\x00\x03\xe8",
                            15),
            socket_->written());
}

// The settings of the first SETTINGS frame the session wrote.
SettingsMap InitialSettings(const std::string& written) {
  RecordingFrameVisitor visitor;
  Http2FrameDecoder decoder(&visitor);
  size_t skip = kHttp2ConnectionPreface.size();
  decoder.ProcessInput(written.data() + skip, written.size() - skip);
  SettingsMap settings;
  for (const std::string& event : visitor.events) {
    unsigned id, value;
    if (sscanf(event.c_str(), "setting %u %u", &id, &value) == 2) {
      settings[static_cast<uint16_t>(id)] = value;
    }
    if (event == "settings-end") break;
  }
  return settings;
}

TEST_F(SpdySessionTest, SettingsGreaseAddsOneReservedSetting) {
  SpdySessionParams params = Params();
  params.enable_http2_settings_grease = true;
  Start("", params);
  SettingsMap sent = InitialSettings(socket_->written());
  ASSERT_EQ(5u, sent.size());
  SettingsMap configured;
  for (const auto& [id, value] : sent) {
    if ((id & 0x0f0f) == 0x0a0a) continue;
    configured[id] = value;
  }
  EXPECT_EQ((SettingsMap{{SETTINGS_HEADER_TABLE_SIZE, 65536},
                         {SETTINGS_ENABLE_PUSH, 0},
                         {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                         {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}}),
            configured);
}

TEST_F(SpdySessionTest, SettingsGreaseNeverReplacesAConfiguredSetting) {
  SpdySessionParams params = Params();
  params.enable_http2_settings_grease = true;
  // Every identifier the grease could pick is configured already.
  for (uint16_t high = 0; high < 16; ++high) {
    for (uint16_t low = 0; low < 16; ++low) {
      params.initial_settings[0x0a0a + 0x1000 * high + 0x10 * low] = 7;
    }
  }
  Start("", params);
  SettingsMap sent = InitialSettings(socket_->written());
  EXPECT_EQ(4u + 256u, sent.size());
  for (const auto& [id, value] : sent) {
    if ((id & 0x0f0f) == 0x0a0a) {
      EXPECT_EQ(7u, value) << id;
    }
  }
}

TEST_F(SpdySessionTest, GreasedFrameFollowsEverySettingsFrame) {
  SpdySessionParams params = Params();
  params.greased_http2_frame = GreasedHttp2Frame{0x0b, 0x03, "grease"};
  Start(Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 50}}}),
        params);
  const std::string& written = socket_->written();
  RecordingFrameVisitor visitor;
  Http2FrameDecoder decoder(&visitor);
  size_t skip = kHttp2ConnectionPreface.size();
  decoder.ProcessInput(written.data() + skip, written.size() - skip);
  std::string text = visitor.Text();
  // After the initial SETTINGS and WINDOW_UPDATE, and after the ACK.
  size_t first = text.find("window-update 0 15663105\nunknown 0 11");
  ASSERT_NE(std::string::npos, first) << text;
  EXPECT_NE(std::string::npos,
            text.find("settings-ack\nunknown 0 11", first)) << text;
}

std::string AcceptChEntry(std::string_view origin, std::string_view value) {
  std::string out;
  for (std::string_view part : {origin, value}) {
    out += static_cast<char>(part.size() >> 8);
    out += static_cast<char>(part.size() & 0xff);
    out += part;
  }
  return out;
}

TEST_F(SpdySessionTest, AlpsSettingsApplyFirstAndValidOriginsAreKept) {
  auto before = base::GetHistogramSamplesForTesting(
      "Net.SpdySession.AlpsAcceptChEntries");
  Start("");
  socket_->alps =
      Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 20}}}) +
      Frame(SpdyUnknownIR{
          0, 0x89, 0,
          AcceptChEntry("https://a.test", "Sec-CH-UA-Model") +
              // The default port spelled out: not the origin's own form.
              AcceptChEntry("https://b.test:443", "Sec-CH-UA")});
  ASSERT_EQ(OK, session_->ApplyAlpsData());
  EXPECT_EQ(20u, session_->max_concurrent_streams());
  EXPECT_EQ("Sec-CH-UA-Model",
            session_->GetAcceptChViaAlps(url::SchemeHostPortTuple(
                url::CanonicalURL("https://a.test/"))));
  EXPECT_EQ("", session_->GetAcceptChViaAlps(url::SchemeHostPortTuple(
                    url::CanonicalURL("https://b.test/"))));
  auto after = base::GetHistogramSamplesForTesting(
      "Net.SpdySession.AlpsAcceptChEntries");
  EXPECT_EQ(before[3] + 1, after[3]);
  // The connection's own SETTINGS frame, without that setting, comes later
  // and leaves it.
  socket_->Feed(Frame(SpdySettingsIR{{{SETTINGS_INITIAL_WINDOW_SIZE, 1000}}}));
  env_.RunUntilIdle();
  EXPECT_EQ(20u, session_->max_concurrent_streams());
  // No SETTINGS ACK was sent for the handshake's settings.
  EXPECT_EQ("settings-ack\n", FramesWritten());
}

TEST_F(SpdySessionTest, UndecodableAlpsDrains) {
  Start("");
  socket_->alps = Frame(SpdyPingIR{1, false});
  EXPECT_EQ(ERR_HTTP2_PROTOCOL_ERROR, session_->ApplyAlpsData());
  env_.RunUntilIdle();
  ASSERT_EQ(nullptr, owner_.session);
  EXPECT_EQ("Error parsing ALPS: 2", owner_.drain_description);
}

TEST_F(SpdySessionTest, ReadLoopYieldsAfterTheByteBudget) {
  struct Case {
    size_t bytes;
    bool sixth_read_posted;
  };
  // 40,000 bytes: the fifth read passes 32,768 and the loop yields; the
  // sixth read runs in a posted task. 32,768 bytes exactly stay within
  // the budget, so the fifth read, which waits, is in the same run.
  for (const Case& c : {Case{40000, true}, Case{32768, false}}) {
    SCOPED_TRACE(c.bytes);
    // DATA on stream 1 in frames of at most 16,384 bytes of payload.
    std::string data;
    while (data.size() < c.bytes) {
      size_t payload =
          std::min<size_t>(16384, c.bytes - data.size() - kFrameHeaderSize);
      data += Frame(SpdyDataIR{1, std::string(payload, 'd')});
    }
    ASSERT_EQ(c.bytes, data.size());
    Start(data);
    const std::vector<uint64_t>& counts = socket_->read_post_counts;
    size_t reads = c.sixth_read_posted ? 6 : 5;
    ASSERT_EQ(reads, counts.size());
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(counts[0], counts[i]) << i;
    if (c.sixth_read_posted) {
      EXPECT_LT(counts[4], counts[5]);
    }
    EXPECT_TRUE(session_->IsAvailable());
  }
}

// Reads that take 10 ms each. The waiting read's answer starts the run;
// the next read ends 10 ms in, the one after exactly at the 20 ms budget
// and both stay in the run; the third ends past it, so the fourth read
// runs in a posted task.
TEST_F(SpdySessionTest, ReadLoopYieldsAfterTheTimeBudget) {
  Start("");
  socket_->clock_step_per_read = base::TimeDelta::FromMilliseconds(10);
  for (int i = 0; i < 4; ++i) socket_->Feed(Frame(SpdyDataIR{1, "d"}));
  const size_t before = socket_->read_post_counts.size();
  // The reads moved the clock on; the posted continuation runs once the
  // task runner catches up with it.
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(30));
  const std::vector<uint64_t>& counts = socket_->read_post_counts;
  ASSERT_EQ(before + 4, counts.size());
  EXPECT_EQ(counts[before], counts[before + 1]);
  EXPECT_EQ(counts[before], counts[before + 2]);
  EXPECT_LT(counts[before + 2], counts[before + 3]);
  EXPECT_TRUE(session_->IsAvailable());
}

// A socket that can tell when data may be read lets the session wait
// without a buffer; what arrives is read once the socket says so, and
// what is already there is read at once.
TEST_F(SpdySessionTest, ReadsThatWaitWithoutABufferReadWhatArrives) {
  for (bool second_waits : {true, false}) {
    SCOPED_TRACE(second_waits);
    Start("");
    socket_->read_when_ready = true;
    // Completes the plain read the session started with.
    socket_->Feed(Frame(SpdyPingIR{1, false}));
    if (!second_waits) socket_->Feed(Frame(SpdyPingIR{2, false}));
    env_.RunUntilIdle();
    if (second_waits) {
      socket_->Feed(Frame(SpdyPingIR{2, false}));
      env_.RunUntilIdle();
    }
    EXPECT_EQ("ping 1 ack\nping 2 ack\n", FramesWritten());
    EXPECT_TRUE(session_->IsAvailable());
  }
}

TEST_F(SpdySessionTest, ServerSettingsPingAndWindowUpdate) {
  Start(Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 1000},
                              {SETTINGS_INITIAL_WINDOW_SIZE, 1u << 31}}}) +
        Frame(SpdyPingIR{0x1234, false}) +
        Frame(SpdyWindowUpdateIR{0, 1000}));
  EXPECT_EQ("settings-ack\nping 4660 ack\n", FramesWritten());
  EXPECT_EQ(256u, session_->max_concurrent_streams());
  // 2^31 is out of range and ignored.
  EXPECT_EQ(65535, session_->stream_initial_send_window_size());
  EXPECT_EQ(65535 + 1000, session_->session_send_window_size());
  EXPECT_TRUE(session_->IsAvailable());
}

TEST_F(SpdySessionTest, SettingsThatAreAccepted) {
  Start(Frame(SpdySettingsIR{{{SETTINGS_ENABLE_CONNECT_PROTOCOL, 1},
                              {SETTINGS_DEPRECATE_HTTP2_PRIORITIES, 0},
                              {SETTINGS_MAX_CONCURRENT_STREAMS, 0},
                              {SETTINGS_INITIAL_WINDOW_SIZE, 0}}}) +
        Frame(SpdySettingsIR{{{SETTINGS_ENABLE_CONNECT_PROTOCOL, 1},
                              {SETTINGS_DEPRECATE_HTTP2_PRIORITIES, 0}}}));
  EXPECT_TRUE(session_->IsAvailable());
  EXPECT_TRUE(session_->support_websocket());
  EXPECT_FALSE(session_->deprecate_http2_priorities());
  EXPECT_EQ(0u, session_->max_concurrent_streams());
  EXPECT_EQ(0, session_->stream_initial_send_window_size());
}

TEST_F(SpdySessionTest, DrainTable) {
  struct Case {
    const char* name;
    std::string input;  // then the peer closes the connection
    NetError error;
    const char* description;
    const char* goaway;  // the GOAWAY written, or none
  };
  auto settings = [](SettingsMap values) {
    return Frame(SpdySettingsIR{std::move(values)});
  };
  Http2HeaderBlock request;
  request.Insert(":method", "GET");
  const Case cases[] = {
      {"end of stream", "", ERR_CONNECTION_CLOSED, "Connection closed", ""},
      {"ping ack without ping", Frame(SpdyPingIR{1, true}),
       ERR_HTTP2_PROTOCOL_ERROR, "Unexpected PING ACK.",
       "goaway 0 1\ngoaway-data Unexpected PING ACK.\ngoaway-end\n"},
      {"session window update of 0", Frame(SpdyWindowUpdateIR{0, 0}),
       ERR_HTTP2_PROTOCOL_ERROR,
       "Received WINDOW_UPDATE with an invalid delta_window_size 0",
       "goaway 0 1\ngoaway-data Received WINDOW_UPDATE with an invalid "
       "delta_window_size 0\ngoaway-end\n"},
      {"session window overflow",
       Frame(SpdyWindowUpdateIR{0, 2147483647u - 65535 + 1}),
       ERR_HTTP2_PROTOCOL_ERROR,
       "Received WINDOW_UPDATE [delta: 2147418113] for session overflows "
       "session_send_window_size_ [current: 65535]",
       nullptr},
      {"connect protocol withdrawn",
       settings({{SETTINGS_ENABLE_CONNECT_PROTOCOL, 1}}) +
           settings({{SETTINGS_ENABLE_CONNECT_PROTOCOL, 0}}),
       ERR_HTTP2_PROTOCOL_ERROR,
       "Invalid value for spdy::SETTINGS_ENABLE_CONNECT_PROTOCOL.", nullptr},
      {"priorities undeprecated",
       settings({{SETTINGS_DEPRECATE_HTTP2_PRIORITIES, 1}}) +
           settings({{SETTINGS_DEPRECATE_HTTP2_PRIORITIES, 0}}),
       ERR_HTTP2_PROTOCOL_ERROR,
       "spdy::SETTINGS_DEPRECATE_HTTP2_PRIORITIES value changed after first "
       "SETTINGS frame.",
       nullptr},
      {"push promise", Frame(SpdyPushPromiseIR{1, 2, request}),
       ERR_HTTP2_PROTOCOL_ERROR, "PUSH_PROMISE received", nullptr},
      {"polite goaway", Frame(SpdyGoAwayIR{3, 0, "bye"}), OK,
       "Finished going away", ""},
      {"goaway asking for http/1.1", Frame(SpdyGoAwayIR{0, 13, ""}),
       ERR_HTTP_1_1_REQUIRED, "HTTP_1_1_REQUIRED for stream.", ""},
      // A PING frame of 7 bytes.
      {"framer error",
       std::string("\x00\x00\x07\x06\x00\x00\x00\x00\x00", 9) + "1234567",
       ERR_HTTP2_FRAME_SIZE_ERROR,
       "Framer error: 9 (INVALID_CONTROL_FRAME_SIZE).",
       "goaway 0 6\ngoaway-data Framer error: 9 "
       "(INVALID_CONTROL_FRAME_SIZE).\ngoaway-end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.input);
    if (owner_.session) socket_->Feed("", 0);
    env_.RunUntilIdle();
    // Drained, wrote what was queued and was removed by its owner.
    ASSERT_EQ(nullptr, owner_.session);
    EXPECT_EQ(1, owner_.unavailable_calls);
    EXPECT_EQ(c.error, owner_.error_on_close);
    EXPECT_EQ(c.description, owner_.drain_description);
    std::string frames = FramesWritten();
    if (c.goaway) {
      EXPECT_EQ(c.goaway, frames);
    } else {
      EXPECT_TRUE(frames.find("goaway 0 ") != std::string::npos) << frames;
    }
  }
}

// Whether a failure on the session's first stream may be worth a resend:
// only when the connection carried a response before, or may have been
// closed by the server while it waited unused.
TEST_F(SpdySessionTest, IsReusedByHowTheConnectionCame) {
  using ReuseType = StreamSocketHandle::SocketReuseType;
  struct Case {
    const char* name;
    // Without one the session owns its socket.
    std::optional<ReuseType> handle;
    std::string input;
    bool reused;
  };
  const Case cases[] = {
      {"fresh pooled socket", ReuseType::kUnused, "", false},
      // The server's SETTINGS come on every connection, reused or not.
      {"fresh pooled socket after SETTINGS", ReuseType::kUnused,
       Frame(SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 50}}}), false},
      {"fresh pooled socket after a response", ReuseType::kUnused,
       Frame(SpdyHeadersIR{1, Status("200"), true}), true},
      {"unused socket from the idle list", ReuseType::kUnusedIdle, "", true},
      {"owned socket", std::nullopt, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandleRecord record;
    if (c.handle) record.reuse_type = *c.handle;
    Start(c.input, Params(), c.handle ? &record : nullptr);
    ASSERT_NE(nullptr, owner_.session);
    EXPECT_EQ(c.reused, session_->IsReused());
    // Its handle tells `record` as it goes.
    owner_.session.reset();
  }
}

TEST_F(SpdySessionTest, ReadErrorsAndGoAway) {
  struct Case {
    int error;
    bool sends_goaway;
  };
  for (const Case& c : {Case{ERR_CONNECTION_RESET, false},
                        Case{ERR_TIMED_OUT, true}}) {
    Start("");
    socket_->Feed("", c.error);
    env_.RunUntilIdle();
    ASSERT_EQ(nullptr, owner_.session);
    EXPECT_EQ(c.error, owner_.error_on_close);
    EXPECT_EQ("Error " + std::to_string(-c.error) + " reading from socket.",
              owner_.drain_description);
    EXPECT_EQ(c.sends_goaway, FramesWritten().starts_with("goaway 0 "))
        << c.error;
  }
}

TEST_F(SpdySessionTest, AnyPingAckEndsThePingInFlight) {
  Start("");
  session_->WritePingFrame(1, /*is_ack=*/false);
  // An ACK with another id still ends the PING: long silence afterwards
  // fails no check, and the right id coming late finds none in flight.
  socket_->Feed(Frame(SpdyPingIR{99, true}));
  env_.RunUntilIdle();
  EXPECT_FALSE(session_->ping_in_flight());
  env_.FastForwardBy(base::TimeDelta::FromSeconds(30));
  ASSERT_TRUE(owner_.session);
  EXPECT_TRUE(session_->IsAvailable());
  socket_->Feed(Frame(SpdyPingIR{1, true}));
  env_.RunUntilIdle();
  ASSERT_EQ(nullptr, owner_.session);
  EXPECT_EQ("Unexpected PING ACK.", owner_.drain_description);
}

// Protocol errors of sessions to the maker's domain are also counted apart.
TEST_F(SpdySessionTest, ProtocolErrorsOfTheMakersDomainHaveTheirOwnHistogram) {
  const struct {
    const char* host;
    int split;
  } kCases[] = {{"www.zivezi.example", 1}, {"ZIVEZI.example", 1},
                {"zivezi.example.test", 0}, {"h.test", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    SpdySessionParams params = Params();
    params.key = SpdySessionKey(HostAndPort(c.host, 443), PrivacyMode::kDisabled,
                                ProxyChain::Direct(), SessionUsage::kDestination,
                                SocketTag(), NetworkAnonymizationKey(),
                                SecureDnsPolicy::kAllow, false);
    // A PING ACK with no PING sent: detail 22.
    Start(Frame(SpdyPingIR{1, true}), params);
    ASSERT_EQ(nullptr, owner_.session);
    using Samples = std::map<int64_t, int64_t>;
    const Samples detail = {{22, 1}};
    EXPECT_EQ(detail,
              base::GetHistogramSamplesForTesting("Net.SpdySessionErrorDetails2"));
    EXPECT_EQ(c.split ? detail : Samples(),
              base::GetHistogramSamplesForTesting(
                  "Net.SpdySessionErrorDetails_Talvio2"));
  }
}

TEST_F(SpdySessionTest, DataForAClosedStreamIsCreditedBack) {
  SpdySessionParams params = Params();
  // Half the window is 32,767 bytes. The data arrives in reads of 8,192
  // bytes; only the last one takes the credit past half the window.
  params.session_max_recv_window_size = 65535;
  Start(Frame(SpdyDataIR{1, std::string(16000, 'x')}) +
            Frame(SpdyDataIR{1, std::string(16000, 'x')}) +
            Frame(SpdyDataIR{1, std::string(8000, 'x')}),
        params);
  EXPECT_EQ("window-update 0 40000\n", FramesWritten());
  EXPECT_EQ(65535, session_->session_recv_window_size());
}

TEST_F(SpdySessionTest, SmallWindowUpdatesWaitFiveSeconds) {
  Start(Frame(SpdyDataIR{1, "abc"}) +
        Frame(SpdyDataIR{1, std::string("x\0", 2), false, true, 10}));
  EXPECT_EQ("", FramesWritten());
  env_.FastForwardBy(base::TimeDelta::FromSeconds(5));
  socket_->Feed(Frame(SpdyDataIR{1, "d"}));
  env_.RunUntilIdle();
  // 3 + 2 + 11 of padding, then 1.
  EXPECT_EQ("window-update 0 17\n", FramesWritten());
}

TEST_F(SpdySessionTest, TooManyQueuedControlFramesDrain) {
  SpdySessionParams params = Params();
  params.session_max_queued_capped_frames = 2;
  std::string pings;
  for (uint64_t id = 1; id <= 5; ++id) pings += Frame(SpdyPingIR{id, false});
  Start(pings, params);
  ASSERT_EQ(nullptr, owner_.session);
  EXPECT_EQ(ERR_CONNECTION_CLOSED, owner_.error_on_close);
  EXPECT_EQ("Exceeded max queued capped frames", owner_.drain_description);
  // The SETTINGS frame was written before the pings arrived. Three
  // answers fit (more than two are refused only once queued), the fourth
  // drains the session; no GOAWAY.
  EXPECT_EQ("ping 1 ack\nping 2 ack\nping 3 ack\n", FramesWritten());
}

TEST_F(SpdySessionTest, InvalidHeadersResetTheStream) {
  Http2FrameEncoder encoder;
  encoder.hpack_encoder().set_indexing(HpackEncoder::Indexing::kNone);
  Http2HeaderBlock block;
  block.Insert(":status", "200");
  block.Insert("Bad", "x");
  Start(encoder.SerializeFrame(SpdyHeadersIR{1, block}) +
        Frame(SpdyUnknownIR{1, 0xfa, 0, "ignored"}));
  EXPECT_EQ("rst 1 1\n", FramesWritten());
  EXPECT_TRUE(session_->IsAvailable());
}

class SpdySessionLivenessTest : public SpdySessionTest {
 protected:
  // A session with the heartbeat on; after 11 silent seconds the heartbeat
  // sends a PING.
  void StartAndPing() {
    Start("");
    session_->EnableBrokenConnectionDetection(base::TimeDelta::FromSeconds(11));
    env_.FastForwardBy(base::TimeDelta::FromSeconds(11));
    ASSERT_EQ("ping 1\n", FramesWritten());
    ASSERT_TRUE(session_->ping_in_flight());
  }
  void Wait(int seconds) {
    env_.FastForwardBy(base::TimeDelta::FromSeconds(seconds));
  }
};

TEST_F(SpdySessionLivenessTest, UnansweredPingFailsAfterTenSilentSeconds) {
  StartAndPing();
  Wait(9);
  ASSERT_TRUE(owner_.session);
  Wait(1);
  ASSERT_EQ(nullptr, owner_.session);
  EXPECT_EQ(ERR_HTTP2_PING_FAILED, owner_.error_on_close);
  EXPECT_EQ("Failed ping.", owner_.drain_description);
}

TEST_F(SpdySessionLivenessTest, AFrameReadPostponesTheCheck) {
  StartAndPing();
  Wait(5);
  socket_->Feed(Frame(SpdyWindowUpdateIR{0, 1}));
  env_.RunUntilIdle();
  // The check 10 s after the PING finds a read 5 s old and moves to 10 s
  // after that read, where it finds nothing new.
  Wait(5);
  ASSERT_TRUE(owner_.session);
  Wait(4);
  ASSERT_TRUE(owner_.session);
  Wait(1);
  ASSERT_EQ(nullptr, owner_.session);
  EXPECT_EQ(ERR_HTTP2_PING_FAILED, owner_.error_on_close);
}

TEST_F(SpdySessionLivenessTest, AcknowledgedPingKeepsTheSession) {
  StartAndPing();
  socket_->Feed(Frame(SpdyPingIR{1, true}));
  env_.RunUntilIdle();
  EXPECT_FALSE(session_->ping_in_flight());
  session_->DisableBrokenConnectionDetection();
  Wait(30);
  ASSERT_TRUE(owner_.session);
  EXPECT_TRUE(session_->IsAvailable());
  EXPECT_EQ("ping 1\n", FramesWritten());
}

TEST_F(SpdySessionLivenessTest, HeartbeatRunsWhileAnyCallerAsks) {
  Start("");
  session_->EnableBrokenConnectionDetection(base::TimeDelta::FromSeconds(5));
  session_->EnableBrokenConnectionDetection(base::TimeDelta::FromSeconds(1));
  session_->DisableBrokenConnectionDetection();
  EXPECT_TRUE(session_->IsBrokenConnectionDetectionEnabled());
  // The second caller did not restart it: no PING at 1 s intervals, only
  // once 10 s have passed without reads, on a 5 s beat.
  Wait(10);
  EXPECT_EQ("", FramesWritten());
  Wait(5);
  EXPECT_EQ("ping 1\n", FramesWritten());
  session_->DisableBrokenConnectionDetection();
  EXPECT_FALSE(session_->IsBrokenConnectionDetectionEnabled());
}

TEST_F(SpdySessionLivenessTest, NoPingWhenCheckingIsOff) {
  SpdySessionParams params = Params();
  params.enable_ping_based_connection_checking = false;
  Start("", params);
  session_->EnableBrokenConnectionDetection(base::TimeDelta::FromSeconds(11));
  Wait(40);
  EXPECT_EQ("", FramesWritten());
  EXPECT_TRUE(session_->IsAvailable());
}

// A session whose socket lost its peer drains when asked for the remote
// endpoint, only with its feature on.
TEST_F(SpdySessionTest, LostPeerDrainsTheSessionWithItsFeatureOn) {
  for (const bool feature : {false, true}) {
    SCOPED_TRACE(feature ? "feature on" : "feature off");
    base::ScopedFeatureStateForTesting state(
        "DrainSpdySessionSynchronouslyOnRemoteEndpointDisconnect", feature);
    Start("");
    IPEndPoint endpoint;
    EXPECT_EQ(OK, session_->GetRemoteEndpoint(&endpoint));
    socket_->peer_gone = true;
    EXPECT_EQ(ERR_SOCKET_NOT_CONNECTED, session_->GetRemoteEndpoint(&endpoint));
    EXPECT_EQ(feature, session_->IsDraining());
    env_.RunUntilIdle();
    if (feature) {
      EXPECT_EQ(nullptr, owner_.session);
      EXPECT_EQ(ERR_CONNECTION_CLOSED, owner_.error_on_close);
      EXPECT_EQ("Remote endpoint disconnected", owner_.drain_description);
    } else {
      EXPECT_NE(nullptr, owner_.session);
    }
  }
}

// A socket pool at its limit gets the connection of an idle HTTP/2 session
// on one of its sockets back: the session drains and goes, and the request
// that waited for a slot connects.
TEST_F(SpdySessionTest, FullSocketPoolTakesTheConnectionOfAnIdleSession) {
  test::ScriptedSocketFactory factory;
  test::ScriptedHostResolver resolver;
  resolver.answer.groups = {test::Group({test::V4(1)})};
  ConnectJobCommonParams common;
  common.client_socket_factory = &factory;
  common.host_resolver = &resolver;
  common.net_log = &net_log_;
  common.tick_clock = env_.GetMockTickClock();
  TransportClientSocketPool pool(
      /*max_sockets=*/1, /*max_sockets_per_group=*/1,
      base::TimeDelta::FromSeconds(10), ProxyChain::Direct(),
      /*is_for_websockets=*/false, SocketPoolAdditionalCapacity::CreateEmpty(),
      &common);
  const auto key = [](const char* host) {
    return ClientSocketPool::GroupKey(
        url::SchemeHostPortTuple(
            "http", host, 80, url::SchemeHostPortTuple::kAlreadyCanonicalized),
        PrivacyMode::kDisabled, NetworkAnonymizationKey(),
        SecureDnsPolicy::kAllow, false);
  };
  std::vector<int> results;
  const auto request = [&](ClientSocketHandle* handle, const char* host) {
    return handle->Init(
        key(host), std::make_shared<const ClientSocketPool::SocketParams>(),
        std::nullopt, NetRequestPriority::LOW, SocketTag(),
        ClientSocketPool::RespectLimits::kEnabled,
        base::BindSingleUse([](std::vector<int>* out, int rv) {
          out->push_back(rv);
        }, &results),
        ClientSocketPool::ProxyAuthCallback(), &pool,
        SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKET));
  };
  auto first = std::make_unique<ClientSocketHandle>();
  ASSERT_EQ(OK, request(first.get(), "a.test"));
  owner_ = TestOwner();
  owner_.session = std::make_unique<SpdySession>(Params());
  session_ = owner_.session.get();
  session_->InitWithSocketHandle(std::move(first), &owner_);
  env_.RunUntilIdle();
  ASSERT_NE(nullptr, owner_.session);

  ClientSocketHandle second;
  EXPECT_EQ(ERR_IO_PENDING, request(&second, "b.test"));
  env_.RunUntilIdle();
  EXPECT_EQ(nullptr, owner_.session);
  EXPECT_EQ(ERR_CONNECTION_CLOSED, owner_.error_on_close);
  EXPECT_EQ("Closing idle connection.", owner_.drain_description);
  EXPECT_EQ(std::vector<int>{OK}, results);
  EXPECT_TRUE(second.socket());
}

}  // namespace
}  // namespace net
