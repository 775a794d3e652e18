#include "net/spdy/spdy_framer_adapter.h"

#include <stdio.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/spdy/http2_frame_encoder.h"

namespace net {
namespace {

class FixedClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  base::MonotonicTime now = base::MonotonicTime::FromMicroseconds(1000);
};

// Writes each session callback as a line.
class RecordingSessionVisitor : public SpdyFramerVisitor {
 public:
  std::vector<std::string> events;
  Http2HeaderBlock last_headers;
  base::MonotonicTime last_first_byte_time;

  void OnError(Http2DecoderError error) override {
    Add("error %s", Http2DecoderErrorToString(error));
  }
  void OnStreamError(uint32_t id, const std::string& description) override {
    Add("stream-error %u %s", id, description.c_str());
  }
  void OnHeaders(uint32_t id, bool has_priority, int weight, uint32_t parent,
                 bool exclusive, bool fin, Http2HeaderBlock headers,
                 base::MonotonicTime first_byte) override {
    Add("headers %u %d %d %u %d %d %zu", id, has_priority, weight, parent,
        exclusive, fin, headers.size());
    last_headers = std::move(headers);
    last_first_byte_time = first_byte;
  }
  void OnDataFrameHeader(uint32_t id, size_t length, bool fin) override {
    Add("data-header %u %zu %d", id, length, fin);
  }
  void OnStreamFrameData(uint32_t id, const char*, size_t length) override {
    Add("data %u %zu", id, length);
  }
  void OnStreamEnd(uint32_t id) override { Add("end %u", id); }
  void OnStreamPadding(uint32_t id, size_t length) override {
    Add("padding %u %zu", id, length);
  }
  void OnSettings() override { Add("settings"); }
  void OnSetting(uint16_t id, uint32_t value) override {
    Add("setting %u %u", id, value);
  }
  void OnSettingsAck() override { Add("settings-ack"); }
  void OnSettingsEnd() override { Add("settings-end"); }
  void OnPing(uint64_t id, bool ack) override {
    Add("ping %llu %d", static_cast<unsigned long long>(id), ack);
  }
  void OnRstStream(uint32_t id, uint32_t code) override {
    Add("rst %u %u", id, code);
  }
  void OnGoAway(uint32_t last, uint32_t code,
                std::string_view debug_data) override {
    Add("goaway %u %u %zu", last, code, debug_data.size());
    last_debug_data = std::string(debug_data);
  }
  void OnWindowUpdate(uint32_t id, uint32_t delta) override {
    Add("window-update %u %u", id, delta);
  }
  void OnPushPromise(uint32_t id, uint32_t promised,
                     Http2HeaderBlock headers) override {
    Add("push-promise %u %u %zu", id, promised, headers.size());
  }
  void OnAltSvc(uint32_t id, std::string_view origin,
                std::string_view value) override {
    Add("altsvc %u %s %s", id, std::string(origin).c_str(),
        std::string(value).c_str());
  }
  bool OnUnknownFrame(uint32_t id, uint8_t type) override {
    Add("unknown %u %u", id, type);
    return accept_unknown;
  }

  bool accept_unknown = true;
  std::string last_debug_data;

 private:
  template <typename... Args>
  void Add(const char* format, Args... args) {
    if constexpr (sizeof...(Args) == 0) {
      // No arguments: the text is taken as it is, never as a format.
      events.push_back(format);
    } else {
      char line[256];
      snprintf(line, sizeof(line), format, args...);
      events.push_back(line);
    }
  }
};

class SpdyFramerAdapterTest : public testing::Test {
 protected:
  explicit SpdyFramerAdapterTest(uint32_t max_header_list_size = 256 * 1024)
      : adapter_(max_header_list_size,
                 SourcedNetLog::Make(&net_log_, NetLogSourceType::NONE),
                 &clock_) {
    adapter_.SetVisitor(&visitor_);
  }

  void Feed(const std::string& bytes) {
    EXPECT_EQ(bytes.size(), adapter_.ProcessInput(bytes.data(), bytes.size()));
  }

  // Header blocks written literally, so that names and values reach the
  // peer exactly as given.
  static std::string Headers(uint32_t stream_id,
                             std::vector<Http2HeaderBlock::Entry> fields,
                             bool fin = false) {
    Http2FrameEncoder encoder;
    encoder.hpack_encoder().set_indexing(HpackEncoder::Indexing::kNone);
    Http2HeaderBlock block;
    for (const auto& [name, value] : fields) {
      block.AppendValueOrAddHeader(name, value);
    }
    SpdyHeadersIR ir;
    ir.stream_id = stream_id;
    ir.header_block = std::move(block);
    ir.fin = fin;
    return encoder.SerializeFrame(ir);
  }

  NetLog net_log_;
  FixedClock clock_;
  RecordingSessionVisitor visitor_;
  SpdyFramerAdapter adapter_;
};

TEST_F(SpdyFramerAdapterTest, WholeHeadersWithoutPriorityAndTheirTime) {
  Feed(Headers(1, {{":status", "200"}, {"content-type", "text/plain"}},
               true));
  ASSERT_EQ((std::vector<std::string>{"headers 1 0 0 0 0 1 2", "end 1"}),
            visitor_.events);
  EXPECT_EQ("text/plain", *visitor_.last_headers.Find("content-type"));
  EXPECT_EQ(base::MonotonicTime::FromMicroseconds(1000), visitor_.last_first_byte_time);
  EXPECT_EQ(1u, adapter_.frames_received());
}

TEST_F(SpdyFramerAdapterTest, PaddedDataCountsThePadLengthByte) {
  Http2FrameEncoder encoder;
  Feed(encoder.SerializeFrame(SpdyDataIR{1, "hello", false, true, 10}));
  EXPECT_EQ((std::vector<std::string>{"data-header 1 16 0", "padding 1 1",
                                      "data 1 5", "padding 1 10"}),
            visitor_.events);
  EXPECT_EQ(1u, adapter_.frames_received());
}

TEST_F(SpdyFramerAdapterTest, GoAwayDebugDataIsCutTo1024Bytes) {
  Http2FrameEncoder encoder;
  std::string frame =
      encoder.SerializeFrame(SpdyGoAwayIR{3, 0, std::string(5000, 'x')});
  // In pieces, so the cut happens across several deliveries.
  for (size_t at = 0; at < frame.size(); at += 700) {
    Feed(frame.substr(at, 700));
  }
  EXPECT_EQ((std::vector<std::string>{"goaway 3 0 1024"}), visitor_.events);
  EXPECT_EQ(std::string(1024, 'x'), visitor_.last_debug_data);
}

TEST_F(SpdyFramerAdapterTest, OtherFramesPassThrough) {
  Http2FrameEncoder encoder;
  Feed(encoder.SerializeFrame(
      SpdySettingsIR{{{SETTINGS_MAX_CONCURRENT_STREAMS, 100}}}));
  Feed(encoder.SerializeFrame(SpdySettingsIR{{}, true}));
  Feed(encoder.SerializeFrame(SpdyPingIR{7, true}));
  Feed(encoder.SerializeFrame(SpdyRstStreamIR{1, 8}));
  Feed(encoder.SerializeFrame(SpdyWindowUpdateIR{0, 15663105}));
  Feed(encoder.SerializeFrame(SpdyAltSvcIR{0, "https://a.test", "h3=\":1\""}));
  visitor_.accept_unknown = false;
  Feed(encoder.SerializeFrame(SpdyUnknownIR{3, 0xfa, 0, "xy"}));
  EXPECT_EQ((std::vector<std::string>{
                "settings", "setting 3 100", "settings-end", "settings-ack",
                "ping 7 1", "rst 1 8", "window-update 0 15663105",
                "altsvc 0 https://a.test h3=\":1\"", "unknown 3 250",
                "error UNEXPECTED_FRAME"}),
            visitor_.events);
  EXPECT_TRUE(adapter_.HasError());
}

TEST_F(SpdyFramerAdapterTest, PushPromiseIsReportedWithItsBlock) {
  Http2FrameEncoder encoder;
  Http2HeaderBlock block;
  block.Insert(":method", "GET");
  Feed(encoder.SerializeFrame(SpdyPushPromiseIR{1, 2, block}));
  EXPECT_EQ((std::vector<std::string>{"push-promise 1 2 1"}), visitor_.events);
  EXPECT_EQ(1u, adapter_.frames_received());
}

struct BadBlock {
  const char* name;
  std::vector<Http2HeaderBlock::Entry> fields;
  const char* error;
};

TEST_F(SpdyFramerAdapterTest, InvalidFieldSpoilsTheBlock) {
  const BadBlock cases[] = {
      {"pseudo after regular",
       {{":status", "200"}, {"content-type", "a"}, {":path", "/"}},
       "Pseudo header must not follow regular headers."},
      {"upper case", {{"Content-Type", "a"}},
       "Upper case characters in header name."},
      {"space in name", {{"a b", "c"}}, "Invalid character in header name."},
      {"empty name", {{"", "c"}}, "Header name must not be empty."},
      {"line feed", {{"a", "x\ny"}},
       "Invalid character 0x0A in header value."},
      {"delete", {{"a", "x\x7f"}}, "Invalid character 0x7F in header value."},
  };
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  uint32_t stream_id = 1;
  for (const BadBlock& c : cases) {
    SCOPED_TRACE(c.name);
    visitor_.events.clear();
    observer.entries.clear();
    Feed(Headers(stream_id, c.fields));
    EXPECT_EQ((std::vector<std::string>{
                  "stream-error " + std::to_string(stream_id) +
                  " Could not parse Spdy Control Frame Header."}),
              visitor_.events);
    auto logged =
        observer.Find(NetLogEventType::HTTP2_SESSION_RECV_INVALID_HEADER);
    ASSERT_EQ(1u, logged.size());
    EXPECT_EQ(c.error, *base::DictFindString(logged[0]->params, "error"));
    stream_id += 2;
  }
  net_log_.RemoveObserver(&observer);
  EXPECT_FALSE(adapter_.HasError());
}

TEST_F(SpdyFramerAdapterTest, AcceptedValueBytesAndRepeatedNames) {
  Feed(Headers(1, {{":status", "200"},
                   {"a", "tab\there"},
                   {"b", "caf\xe9"},
                   {"set-cookie", "x"},
                   {"set-cookie", "y"}}));
  ASSERT_EQ((std::vector<std::string>{"headers 1 0 0 0 0 0 4"}),
            visitor_.events);
  EXPECT_EQ(std::string("x\0y", 3), *visitor_.last_headers.Find("set-cookie"));
}

TEST_F(SpdyFramerAdapterTest, InvalidHeaderValueOfACookieIsRedacted) {
  test::RecordingNetLogObserver observer;
  net_log_.AddObserver(&observer, NetLogCaptureMode::kDefault);
  Feed(Headers(1, {{":status", "200"}, {"set-cookie", "secret\r"}}));
  auto logged =
      observer.Find(NetLogEventType::HTTP2_SESSION_RECV_INVALID_HEADER);
  ASSERT_EQ(1u, logged.size());
  EXPECT_EQ("set-cookie",
            *base::DictFindString(logged[0]->params, "header_name"));
  EXPECT_EQ("[7 bytes were stripped]",
            *base::DictFindString(logged[0]->params, "header_value"));
  net_log_.RemoveObserver(&observer);
}

class SmallHeaderListTest : public SpdyFramerAdapterTest {
 protected:
  SmallHeaderListTest() : SpdyFramerAdapterTest(100) {}
};

TEST_F(SmallHeaderListTest, EachFieldCountsThirtyTwoBytesMore) {
  // 42 bytes, then 63 more: 105 > 100.
  Feed(Headers(1, {{":status", "200"}, {"a", std::string(30, 'v')}}));
  EXPECT_EQ((std::vector<std::string>{
                "stream-error 1 Could not parse Spdy Control Frame Header."}),
            visitor_.events);
  // The limit is per block: a block of 42 + 57 = 99 bytes passes.
  visitor_.events.clear();
  Feed(Headers(3, {{":status", "200"}, {"a", std::string(24, 'v')}}));
  EXPECT_EQ((std::vector<std::string>{"headers 3 0 0 0 0 0 2"}),
            visitor_.events);
}

}  // namespace
}  // namespace net
