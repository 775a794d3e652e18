/*
 * Checks the histogram samples taken from received SETTINGS, the text given to setting
 * identifiers, and the log entries written while an observer captures. The histogram cases run
 * with no observer attached, which shows that sampling does not depend on capture.
 */
#include "net/quic/quic_http3_logger.h"

#include <memory>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "gtest/gtest.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

// Reads how many samples a histogram holds for one value. Histograms outlive a single test, so
// callers compare a count taken before the action with one taken after it.
int32_t Count(const char* name, int64_t bucket) {
  return static_cast<int32_t>(base::GetHistogramSamplesForTesting(name)[bucket]);
}

constexpr char kCount[] = "Net.QuicSession.ReceivedSettings.CountPlusOne";
constexpr char kReserved[] = "Net.QuicSession.ReceivedSettings.ReservedCountPlusOne";

// The reserved count and the setting count, also with capture off.
TEST(QuicHttp3LoggerTest, SettingsHistograms) {
  NetLog net_log;
  QuicHttp3Logger logger(SourcedNetLog::Make(&net_log, NetLogSourceType::QUIC_SESSION));
  // The empty frame is sampled as 1 in both histograms. In the second case 33 and 64 are reserved
  // and 1 is not, giving 3 + 1 = 4 and 2 + 1 = 3. The last case sits one below 33, the first
  // reserved identifier.
  const struct {
    const char* name;
    Http3Settings settings;
    int count_plus_one;
    int reserved_plus_one;
  } cases[] = {
      {"empty", {}, 1, 1},
      {"two reserved", {{0x21, 1}, {0x40, 2}, {1, 4096}}, 4, 3},
      {"0x20 is not reserved", {{0x20, 1}}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t count_before = Count(kCount, c.count_plus_one);
    const int32_t reserved_before = Count(kReserved, c.reserved_plus_one);
    logger.OnSettingsFrameReceived(c.settings);
    EXPECT_EQ(count_before + 1, Count(kCount, c.count_plus_one));
    EXPECT_EQ(reserved_before + 1, Count(kReserved, c.reserved_plus_one));
  }
}

// The names of the settings the library knows, by their identifiers.
TEST(QuicHttp3LoggerTest, SettingsIdentifierNames) {
  // Some identifiers are hexadecimal here and decimal in the switch: 0x33 is 51 and 0xffd277 is
  // 16765559. The last row has no case there, so its number comes back in decimal.
  const struct {
    uint64_t identifier;
    const char* name;
  } cases[] = {
      {0x1, "SETTINGS_QPACK_MAX_TABLE_CAPACITY"},
      {0x6, "SETTINGS_MAX_FIELD_SECTION_SIZE"},
      {0x7, "SETTINGS_QPACK_BLOCKED_STREAMS"},
      {0x8, "SETTINGS_ENABLE_CONNECT_PROTOCOL"},
      {0x33, "SETTINGS_H3_DATAGRAM"},
      {0xffd277, "SETTINGS_H3_DATAGRAM_DRAFT04"},
      {0x2b603742, "SETTINGS_WEBTRANS_DRAFT00"},
      {0xc671706a, "SETTINGS_WEBTRANS_MAX_SESSIONS_DRAFT07"},
      {0x4d44, "SETTINGS_ENABLE_METADATA"},
      {0x4d4d, "UNSUPPORTED_SETTINGS_TYPE(19789)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.name, Http3SettingsIdentifierToString(c.identifier)) << c.identifier;
}

TEST(QuicHttp3LoggerTest, EventsWhileCapturing) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  // The default capture mode does not ask for credentials, which the cookie check below relies on.
  net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  QuicHttp3Logger logger(SourcedNetLog::Make(&net_log, NetLogSourceType::QUIC_SESSION));
  logger.OnSettingsFrameReceived({{6, 16384}, {0x21, 0}, {0xffff, 3}});
  logger.OnGoAwayFrameReceived(8);
  Http2HeaderBlock headers;
  headers.Insert(":method", "GET");
  headers.Insert("cookie", "secret=1");
  logger.OnHeadersFrameSent(0, headers);
  logger.OnHeadersDecoded(0, {{":status", "200"}, {"set-cookie", "a=b"}});
  // Detaching the observer ends capture, so the GOAWAY for stream 12 must leave no entry.
  net_log.RemoveObserver(&observer);
  logger.OnGoAwayFrameReceived(12);

  const auto settings = observer.Find(NetLogEventType::HTTP3_SETTINGS_RECEIVED);
  ASSERT_EQ(1u, settings.size());
  EXPECT_EQ(16384, base::DictFindInt(settings[0]->params,
                                     "SETTINGS_MAX_FIELD_SECTION_SIZE"));
  // The reserved 0x21 and the unlisted 0xffff are both found under their decimal numbers.
  EXPECT_EQ(0, base::DictFindInt(settings[0]->params, "UNSUPPORTED_SETTINGS_TYPE(33)"));
  EXPECT_EQ(3, base::DictFindInt(settings[0]->params,
                                 "UNSUPPORTED_SETTINGS_TYPE(65535)"));
  const auto goaways = observer.Find(NetLogEventType::HTTP3_GOAWAY_RECEIVED);
  ASSERT_EQ(1u, goaways.size()) << "nothing once capture stopped";
  EXPECT_EQ(8, base::DictFindInt(goaways[0]->params, "stream_id"));

  const auto sent = observer.Find(NetLogEventType::HTTP3_HEADERS_SENT);
  ASSERT_EQ(1u, sent.size());
  const base::ListValue* list = base::DictFindList(sent[0]->params, "headers");
  ASSERT_TRUE(list);
  std::vector<std::string> lines;
  for (const auto& line : *list) lines.push_back(std::string(base::ValueGetString(line)));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(":method: GET", lines[0]);
  // Looks for the absence of the secret, not for a particular replacement text, so the wording of
  // the redaction may change.
  EXPECT_EQ(std::string::npos, lines[1].find("secret")) << "credentials stripped";
  EXPECT_EQ(1u, observer.Find(NetLogEventType::HTTP3_HEADERS_DECODED).size());
}

}  // namespace
}  // namespace net
