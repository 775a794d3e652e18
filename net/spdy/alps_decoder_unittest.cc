/*
 * Checks the decoder from outside, through its result, the settings and entries it keeps, and the
 * histogram of bypassed errors. Small helpers build the input in layers: Entry makes an ACCEPT_CH
 * payload, AcceptCh and Settings wrap values in frames, and the tests join frames into one string.
 * Each input gets a new AlpsDecoder, because a decoder keeps its state and serves one Decode call.
 */
#include "net/spdy/alps_decoder.h"

#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/test/scoped_feature_state_for_testing.h"
#include "gtest/gtest.h"
#include "net/spdy/http2_frame_encoder.h"

namespace net {
namespace {

constexpr char kBypassed[] = "Net.SpdySession.AlpsDecoderStatus.Bypassed";

// Writes each string after its 16-bit big-endian length: Entry("o", "v") gives the six bytes 00 01
// 6f 00 01 76. A part must be shorter than 65536 bytes for its length to fit.
std::string Entry(std::string_view origin, std::string_view value) {
  std::string out;
  for (std::string_view part : {origin, value}) {
    out += static_cast<char>(part.size() >> 8);
    out += static_cast<char>(part.size() & 0xff);
    out += part;
  }
  return out;
}

std::string Frame(const SpdyFrameIR& frame) {
  Http2FrameEncoder encoder;
  return encoder.SerializeFrame(frame);
}

// 0x89 is the type the decoder takes for ACCEPT_CH. Stream and flags are left open so that tests
// can send values it rejects.
std::string AcceptCh(uint32_t stream_id, uint8_t flags, std::string payload) {
  return Frame(SpdyUnknownIR{stream_id, 0x89, flags, std::move(payload)});
}

std::string Settings(SettingsMap values) {
  return Frame(SpdySettingsIR{std::move(values)});
}

TEST(AlpsDecoderTest, ResultTable) {
  struct Case {
    const char* name;
    std::string data;
    AlpsDecoder::Error result;
  };
  std::string settings = Settings({{SETTINGS_MAX_CONCURRENT_STREAMS, 20}});
  // The framing bytes are a nine-byte header, with length 5 and type 4, and five payload bytes,
  // while one setting takes six. The explicit 14 keeps the embedded NULs, and the split literal
  // keeps the digits out of the last octal escape.
  const Case cases[] = {
      {"empty", "", AlpsDecoder::Error::kNoError},
      {"settings and accept-ch",
       settings + AcceptCh(0, 0, Entry("https://a.test", "Sec-CH-UA")),
       AlpsDecoder::Error::kNoError},
      // A bad frame length for SETTINGS.
      {"framing", std::string("\0\0\x05\x04\0\0\0\0\0" "12345", 14),
       AlpsDecoder::Error::kFramingError},
      {"ping", settings + Frame(SpdyPingIR{1, false}),
       AlpsDecoder::Error::kForbiddenFrame},
      {"cut", settings.substr(0, settings.size() - 2),
       AlpsDecoder::Error::kNotOnFrameBoundary},
      {"settings ack", Frame(SpdySettingsIR{{}, true}),
       AlpsDecoder::Error::kSettingsWithAck},
      {"accept-ch on a stream", AcceptCh(1, 0, Entry("o", "v")),
       AlpsDecoder::Error::kAcceptChInvalidStream},
      {"accept-ch with flags", AcceptCh(0, 1, Entry("o", "v")),
       AlpsDecoder::Error::kAcceptChWithFlags},
      {"unknown extension", Frame(SpdyUnknownIR{0, 0xfa, 0x3, "anything"}),
       AlpsDecoder::Error::kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlpsDecoder decoder;
    EXPECT_EQ(c.result, decoder.Decode(c.data));
  }
}

TEST(AlpsDecoderTest, SettingsAndEntriesAreKept) {
  AlpsDecoder decoder;
  std::string data =
      Settings({{SETTINGS_MAX_CONCURRENT_STREAMS, 20}}) +
      AcceptCh(0, 0, Entry("https://a.test", "A") + Entry("https://b.test", "B"));
  ASSERT_EQ(AlpsDecoder::Error::kNoError, decoder.Decode(data));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((SettingsMap{{SETTINGS_MAX_CONCURRENT_STREAMS, 20}}),
            decoder.GetSettings());
  EXPECT_EQ(1u, decoder.settings_frame_count());
  EXPECT_EQ((std::vector<AlpsDecoder::AcceptChEntry>{{"https://a.test", "A"},
                                                    {"https://b.test", "B"}}),
            decoder.GetAcceptCh());
}

// Both frames write to the same map, so one setting is left, while the frame count still reaches
// 2.
TEST(AlpsDecoderTest, LaterSettingReplacesEarlierOne) {
  AlpsDecoder decoder;
  std::string data = Settings({{SETTINGS_INITIAL_WINDOW_SIZE, 1}}) +
                     Settings({{SETTINGS_INITIAL_WINDOW_SIZE, 2}});
  ASSERT_EQ(AlpsDecoder::Error::kNoError, decoder.Decode(data));
  EXPECT_EQ((SettingsMap{{SETTINGS_INITIAL_WINDOW_SIZE, 2}}),
            decoder.GetSettings());
  EXPECT_EQ(2u, decoder.settings_frame_count());
}

TEST(AlpsDecoderTest, MalformedAcceptChKeepsEntriesAndIsOnlyCounted) {
  // Other tests may already have added samples, so only the difference counts.
  auto before = base::GetHistogramSamplesForTesting(kBypassed);
  AlpsDecoder decoder;
  // The second entry claims five bytes but one follows, so reading stops there with the first
  // entry kept.
  std::string data = AcceptCh(0, 0, Entry("https://a.test", "A") +
                                        std::string("\0\x05x", 3));
  EXPECT_EQ(AlpsDecoder::Error::kNoError, decoder.Decode(data));
  EXPECT_EQ((std::vector<AlpsDecoder::AcceptChEntry>{{"https://a.test", "A"}}),
            decoder.GetAcceptCh());
  auto after = base::GetHistogramSamplesForTesting(kBypassed);
  // Bucket 7 is kAcceptChMalformed.
  EXPECT_EQ(before[7] + 1, after[7]);
}

// Either switch turned off stops ACCEPT_CH frames from being read at all,
// so even one on a wrong stream is skipped like any extension frame; the
// settings are still taken.
TEST(AlpsDecoderTest, AcceptChIsReadOnlyWithBothSwitchesOn) {
  // The good frame comes before the one on stream 1, so with both switches on one entry is kept
  // before the error.
  const std::string data =
      Settings({{SETTINGS_MAX_CONCURRENT_STREAMS, 20}}) +
      AcceptCh(0, 0, Entry("https://a.test", "A")) +
      AcceptCh(1, 0, Entry("https://b.test", "B"));
  const struct {
    bool parsing;
    bool client_hints;
  } kCases[] = {{true, true}, {false, true}, {true, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.parsing << c.client_hints);
    // Both overrides must be in place during Decode, since the switches are read as extension
    // frames arrive.
    base::ScopedFeatureStateForTesting parsing("AlpsParsing", c.parsing);
    base::ScopedFeatureStateForTesting hints("AlpsClientHintParsing",
                                              c.client_hints);
    AlpsDecoder decoder;
    const bool reads = c.parsing && c.client_hints;
    EXPECT_EQ(reads ? AlpsDecoder::Error::kAcceptChInvalidStream
                    : AlpsDecoder::Error::kNoError,
              decoder.Decode(data));
    EXPECT_EQ(reads ? 1u : 0u, decoder.GetAcceptCh().size());
    EXPECT_EQ((SettingsMap{{SETTINGS_MAX_CONCURRENT_STREAMS, 20}}),
              decoder.GetSettings());
  }
}

}  // namespace
}  // namespace net
