#include "net/spdy/spdy_session.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json_writer.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"
#include "net/spdy/http2_frame_encoder.h"
#include "net/spdy/http2_frame_test_util.h"
#include "net/spdy/self_signed_certificate_test_util.h"
#include "net/http/http_server_properties.h"
#include "net/upload/elements_upload_data_stream.h"
#include "net/base/upload_bytes_element_reader.h"
#include "net/spdy/spdy_http_stream.h"
#include "net/upload/failing_upload_reader_for_testing.h"

namespace net {
namespace {


// A connected socket whose input the test feeds at any time. It notes
// when each read is asked for, counted in posted tasks, so a test can tell
// which reads ran in one run of the read loop, and leaves what was written
// behind when the session destroys it.
class FedSocket : public test::ScriptedSocket {
 public:
  FedSocket(base::MockTimeEnvironment* env, NetLog* net_log,
            std::string* written_at_end)
      : ScriptedSocket(test::Loopback(443), {}, net_log),
        env_(env),
        written_at_end_(written_at_end) {
    EXPECT_EQ(OK, Connect(NetCompletionCallback()));
  }
  ~FedSocket() override { *written_at_end_ = written(); }

  // Bytes to read, or with no bytes a read result (0 for end of stream).
  void Feed(std::string data, int result = OK) {
    input_.push_back({std::move(data), result});
    if (!pending_callback_) return;
    int rv = Take(pending_buffer_.get(), pending_length_);
    pending_buffer_ = nullptr;
    test::PostResult(std::move(pending_callback_), rv);
  }

  int Read(NetBuffer* buf, int buf_len,
           NetCompletionCallback callback) override {
    read_post_counts.push_back(env_->GetPostCount());
    if (!input_.empty()) return Take(buf, buf_len);
    pending_buffer_ = NetBufferRef<NetBuffer>(buf);
    pending_length_ = buf_len;
    pending_callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }

  std::optional<std::string> NegotiatedAppSettings() const override {
    return alps;
  }
  // Holds the confirmation while `hold_confirmation` is set.
  int ConfirmReady(NetCompletionCallback callback) override {
    ++confirm_calls;
    if (!hold_confirmation) return OK;
    held_confirmation = std::move(callback);
    return ERR_IO_PENDING;
  }
  bool hold_confirmation = false;
  int confirm_calls = 0;
  NetCompletionCallback held_confirmation;
  int NegotiatedProtocol() const override {
    return static_cast<int>(NextProto::kProtoHTTP2);
  }
  bool GetTlsInfo(SSLInfo* info) override {
    if (!tls_info) return false;
    *info = *tls_info;
    return true;
  }

  std::vector<uint64_t> read_post_counts;
  // What the TLS handshake would have carried as application settings.
  std::optional<std::string> alps;
  std::optional<SSLInfo> tls_info;

 private:
  int Take(NetBuffer* buf, int buf_len) {
    auto& [data, result] = input_.front();
    if (data.empty()) {
      int rv = result;
      input_.pop_front();
      return rv;
    }
    int n = std::min<int>(buf_len, static_cast<int>(data.size()));
    memcpy(buf->data(), data.data(), n);
    data.erase(0, n);
    if (data.empty()) input_.pop_front();
    return n;
  }

  base::MockTimeEnvironment* env_;
  std::string* written_at_end_;
  std::deque<std::pair<std::string, int>> input_;
  NetBufferRef<NetBuffer> pending_buffer_;
  int pending_length_ = 0;
  NetCompletionCallback pending_callback_;
};

class TestOwner : public SpdySessionOwner {
 public:
  void MakeSessionUnavailable(base::WeakHandle<SpdySession>) override {
    ++unavailable_calls;
  }
  void RemoveUnavailableSession(base::WeakHandle<SpdySession>) override {
    error_on_close = session->error_on_close();
    drain_description = session->drain_description().value_or("");
    session.reset();
  }
  std::unique_ptr<SpdySession> session;
  int unavailable_calls = 0;
  NetError error_on_close = OK;
  std::string drain_description;
};

std::string Frame(const SpdyFrameIR& frame) {
  Http2FrameEncoder encoder;
  return encoder.SerializeFrame(frame);
}

class SpdySessionTest : public testing::Test {
 protected:
  SpdySessionParams Params() {
    SpdySessionParams params;
    params.host_port = "h.test:443";
    params.initial_settings = {{SETTINGS_HEADER_TABLE_SIZE, 65536},
                               {SETTINGS_ENABLE_PUSH, 0},
                               {SETTINGS_INITIAL_WINDOW_SIZE, 6291456},
                               {SETTINGS_MAX_HEADER_LIST_SIZE, 262144}};
    params.clock = env_.GetMockTickClock();
    params.net_log = &net_log_;
    return params;
  }

  // Starts a session over a socket that first delivers `input`, then
  // runs until nothing is left to do.
  void Start(std::string input, SpdySessionParams params = {}) {
    if (params.initial_settings.empty()) params = Params();
    owner_ = TestOwner();
    initial_window_update_ = params.session_max_recv_window_size > 65535;
    auto socket = std::make_unique<FedSocket>(&env_, &net_log_, &written_);
    if (!input.empty()) socket->Feed(std::move(input));
    socket_ = socket.get();
    owner_.session = std::make_unique<SpdySession>(std::move(params));
    session_ = owner_.session.get();
    session_->InitWithSocket(std::move(socket), &owner_);
    env_.RunUntilIdle();
  }

  // The frames written after the preface and the first SETTINGS frame.
  std::string FramesWritten() {
    const std::string& written = owner_.session ? socket_->written() : written_;
    size_t skip = kHttp2ConnectionPreface.size();
    // The initial SETTINGS frame is as long as its header says.
    size_t length = (static_cast<unsigned char>(written[skip]) << 16) |
                    (static_cast<unsigned char>(written[skip + 1]) << 8) |
                    static_cast<unsigned char>(written[skip + 2]);
    skip += kFrameHeaderSize + length;
    // And the WINDOW_UPDATE that raises the session window, when sent.
    if (initial_window_update_) skip += kFrameHeaderSize + 4;
    RecordingFrameVisitor visitor;
    Http2FrameDecoder decoder(&visitor);
    decoder.ProcessInput(written.data() + skip, written.size() - skip);
    return visitor.Text();
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  // What the socket wrote, once destroyed; outlives the session.
  std::string written_;
  bool initial_window_update_ = false;
  TestOwner owner_;
  FedSocket* socket_ = nullptr;  // Owned by the session.
  SpdySession* session_ = nullptr;    // Owned by owner_ until removed.
};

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

TEST_F(SpdySessionTest, PingAckCountsOnlyForThePingSent) {
  Start("");
  session_->WritePingFrame(1, /*is_ack=*/false);
  // An ACK with another id leaves the PING in flight; the right one ends
  // it; a second one finds none in flight.
  socket_->Feed(Frame(SpdyPingIR{99, true}) + Frame(SpdyPingIR{1, true}));
  env_.RunUntilIdle();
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

}  // namespace
}  // namespace net

namespace net {
namespace {

// A stream user that writes down what it hears, one line per event.
class RecordingDelegate : public SpdyStream::Delegate {
 public:
  void OnHeadersSent() override { Add("headers-sent"); }
  void OnEarlyHintsReceived(const Http2HeaderBlock& headers) override {
    Add("early-hints " + *headers.Find(":status"));
  }
  void OnHeadersReceived(const Http2HeaderBlock& headers) override {
    Add("headers " + *headers.Find(":status"));
  }
  void OnDataReceived(std::unique_ptr<SpdyBuffer> buffer) override {
    if (!buffer) {
      Add("end");
      return;
    }
    received += std::string(buffer->GetRemainingData(),
                            buffer->GetRemainingSize());
    // Consuming gives the credit back, as a reader of the body would.
    buffer->Consume(buffer->GetRemainingSize());
  }
  void OnDataSent() override { Add("data-sent"); }
  void OnTrailers(const Http2HeaderBlock& trailers) override {
    Add("trailers " + trailers.DebugString());
  }
  void OnClose(int status) override {
    closed = true;
    close_status = status;
  }
  bool CanGreaseFrameType() const override { return false; }
  NetLogSource SourceDependency() const override { return NetLogSource(); }

  void Add(std::string event) { events += event + "\n"; }

  std::string events;
  std::string received;
  bool closed = false;
  int close_status = 1;
};

Http2HeaderBlock RequestHeaders() {
  Http2HeaderBlock headers;
  headers.Insert(":method", "GET");
  headers.Insert(":scheme", "https");
  headers.Insert(":authority", "h.test");
  headers.Insert(":path", "/");
  return headers;
}

Http2HeaderBlock Status(std::string_view status) {
  Http2HeaderBlock headers;
  headers.Insert(":status", status);
  return headers;
}

// The ids of the HEADERS frames in `frames`, in wire order.
std::vector<uint32_t> HeadersIds(const std::string& frames) {
  std::vector<uint32_t> ids;
  unsigned id;
  for (size_t at = 0; (at = frames.find("headers ", at)) != std::string::npos;
       ++at) {
    if ((at == 0 || frames[at - 1] == '\n') &&
        sscanf(frames.c_str() + at, "headers %u", &id) == 1) {
      ids.push_back(id);
    }
  }
  return ids;
}

class SpdyStreamTest : public SpdySessionTest {
 protected:
  // One stream on the session; its HEADERS are queued (not yet written).
  struct User {
    // A delegate going away detaches, as every stream user must.
    ~User() {
      if (stream) stream->DetachDelegate();
    }
    SpdyStreamRequest request;
    RecordingDelegate delegate;
    base::WeakHandle<SpdyStream> stream;
  };

  int Request(User* user, NetRequestPriority priority = NetRequestPriority::LOW,
              test::TestCompletionCallback* done = nullptr,
              bool can_send_early = true) {
    NetCompletionCallback callback =
        done ? done->callback() : NetCompletionCallback();
    int rv = user->request.Start(
        SPDY_REQUEST_RESPONSE_STREAM, session_->GetWeakHandle(),
        url::CanonicalURL("https://h.test/"), can_send_early, priority,
        SourcedNetLog(), std::move(callback));
    if (rv == OK) Open(user);
    return rv;
  }
  void Open(User* user) {
    user->stream = user->request.TakeStream();
    user->stream->SetDelegate(&user->delegate);
  }
  void Send(User* user, SpdySendStatus status = NO_MORE_DATA_TO_SEND) {
    EXPECT_EQ(ERR_IO_PENDING,
              user->stream->SendRequestHeaders(RequestHeaders(), status));
  }
  void Feed(const std::string& bytes) {
    socket_->Feed(bytes);
    env_.RunUntilIdle();
  }
  std::string Headers(uint32_t id, const Http2HeaderBlock& block,
                      bool fin = false) {
    return server_->SerializeFrame(SpdyHeadersIR{id, block, fin});
  }

  std::unique_ptr<Http2FrameEncoder> server_ =
      std::make_unique<Http2FrameEncoder>();
};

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

TEST(SpdyStreamStateTest, DescribeState) {
  EXPECT_EQ("STATE_OPEN (0x00000001)", SpdyStream::DescribeState(1));
  EXPECT_EQ("Unknown state 0x00000003 (3)", SpdyStream::DescribeState(3));
}

}  // namespace
}  // namespace net

namespace net {
namespace {

class SpdyHttpStreamTest : public SpdyStreamTest {
 protected:
  // Registers and initialises the stream and sends the request.
  void StartRequest(const std::string& method = "GET") {
    info_.url = url::CanonicalURL("https://h.test/");
    info_.method = method;
    http_ = std::make_unique<SpdyHttpStream>(session_->GetWeakHandle(),
                                             NetLogSource());
    http_->RegisterRequest(&info_);
    ASSERT_EQ(OK, http_->InitializeStream(false, NetRequestPriority::LOW,
                                          SourcedNetLog(),
                                          NetCompletionCallback()));
    EXPECT_EQ(ERR_IO_PENDING,
              http_->SendRequest(HttpRequestHeaders(), &response_,
                                 sent_.callback()));
    env_.RunUntilIdle();
  }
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
    read_buf_ = SizedNetBuffer::Create(length);
    return http_->ReadResponseBody(read_buf_.get(), length, read_.callback());
  }

  HttpRequestInfo info_;
  HttpResponseInfo response_;
  std::string body_;
  std::unique_ptr<UploadDataStream> upload_;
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
  Feed(Headers(1, Status("200")) + Frame(SpdyDataIR{1, "hello", true}));
  EXPECT_EQ(OK, headers.WaitForResult());
  ASSERT_TRUE(response_.headers);
  EXPECT_EQ(200, response_.headers->response_code());
  EXPECT_TRUE(response_.was_fetched_via_spdy);
  EXPECT_TRUE(http_->IsResponseBodyComplete());
  EXPECT_EQ(5, Read(100));
  EXPECT_EQ("hello", std::string(read_buf_->data(), 5));
  EXPECT_EQ(0, Read(100));
  EXPECT_GT(http_->GetTotalReceivedBytes(), 5);
}

TEST_F(SpdyHttpStreamTest, EndStreamWithAnEmptyDataFrame) {
  SpdySessionParams params = Params();
  params.http2_end_stream_with_data_frame = true;
  Start("", params);
  StartRequest();
  EXPECT_EQ(OK, sent_.WaitForResult());
  std::string frames = FramesWritten();
  EXPECT_NE(std::string::npos, frames.find("data-header 1 0 1"));
  EXPECT_EQ(std::string::npos, frames.find(" 1 1\n"));
}

TEST_F(SpdyHttpStreamTest, BodyGoesOutInFrameSizedChunks) {
  Start(Frame(SpdySettingsIR{{{SETTINGS_INITIAL_WINDOW_SIZE, 1000000}}}));
  SetBody(20000);
  StartRequest("POST");
  EXPECT_EQ(OK, sent_.WaitForResult());
  std::string frames = FramesWritten();
  EXPECT_NE(std::string::npos, frames.find("data-header 1 16375 0"));
  EXPECT_NE(std::string::npos, frames.find("data-header 1 3625 1"));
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
  Feed(Frame(SpdyDataIR{1, std::string(1000, 'b')}) +
       Frame(SpdyDataIR{1, std::string(3096, 'c')}));
  EXPECT_EQ(4096, read_.WaitForResult());
}

TEST_F(SpdyHttpStreamTest, ResetWithoutErrorMidBodyFailsAfterTheBytesReceived) {
  Start("");
  StartRequest();
  test::TestCompletionCallback headers;
  EXPECT_EQ(ERR_IO_PENDING, http_->ReadResponseHeaders(headers.callback()));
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
  const std::vector<std::pair<std::string, std::string>> expected_sent = {
      {":method", "GET"}, {":authority", "h.test"}, {":scheme", "https"},
      {":path", "/p?q"},  {"x-kind", "test"},       {"priority", "u=1"}};
  EXPECT_EQ(expected_sent, sent_headers.headers);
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
  LoadTimingRecord timing;
  EXPECT_TRUE(http_->GetLoadTimingInfo(&timing));
  EXPECT_EQ(session_->net_log().source().id, timing.socket_log_id);
  EXPECT_FALSE(http_->CanReuseConnection());
  EXPECT_EQ(nullptr, http_->RenewStreamForAuth());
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
    ASSERT_EQ(OK, http_->ReadResponseHeaders(NetCompletionCallback()));
    ASSERT_TRUE(response_.headers);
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
  EXPECT_EQ(timing.stream_limit_pending_delay, std::optional(base::TimeDelta()));
}

}  // namespace
}  // namespace net
