/*
 * Drives HttpssvcMetrics through its Save calls and reads the resulting histograms back. Each
 * scenario has its own block because the destructor records the metrics, so samples can be checked
 * only after the closing brace. Counts add up within one test, which is why later expectations
 * repeat the samples of earlier blocks.
 */
#include "net/dns/httpssvc_metrics.h"

#include <map>
#include <memory>

#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"

namespace net {
namespace {

constexpr char kPrefix[] = "Net.DNS.HTTPSSVC.RecordHttps.Insecure.ExpectNoerror.";

// Maps a bucket to its count, so {15, 1} is one sample in bucket 15.
std::map<int64_t, int64_t> Samples(const char* metric) {
  return base::GetHistogramSamplesForTesting(std::string(kPrefix) + metric);
}

base::TimeDelta Ms(int64_t ms) { return base::TimeDelta::FromMilliseconds(ms); }

class HttpssvcMetricsTest : public testing::Test {
 protected:
  // gtest builds a new fixture for each test, so no counts leak from one test into another.
  const std::unique_ptr<base::StatisticsRecorder> recorder_ =
      base::StatisticsRecorder::CreateTemporaryForTesting();
};

TEST_F(HttpssvcMetricsTest, TranslateRcode) {
  EXPECT_EQ(HttpssvcDnsRcode::kNoError, TranslateRcodeForHttpssvc(0));
  EXPECT_EQ(HttpssvcDnsRcode::kServFail, TranslateRcodeForHttpssvc(2));
  EXPECT_EQ(HttpssvcDnsRcode::kRefused, TranslateRcodeForHttpssvc(5));
  EXPECT_EQ(HttpssvcDnsRcode::kUnrecognizedRcode,
            TranslateRcodeForHttpssvc(6));
}

TEST_F(HttpssvcMetricsTest, NothingWithoutHttpsTimeOrWhenDisqualified) {
  {
    HttpssvcMetrics metrics(false);
    metrics.SaveForAddressQuery(Ms(20), HttpssvcDnsRcode::kNoError);
  }
  {
    HttpssvcMetrics metrics(false);
    metrics.SaveForAddressQuery(Ms(20), HttpssvcDnsRcode::kNxDomain);
    metrics.SaveForHttps(HttpssvcDnsRcode::kNoError, {true}, Ms(30));
  }
  EXPECT_TRUE(Samples("DnsRcode").empty());
  EXPECT_TRUE(Samples("ResolveTimeAddress").empty());
}

TEST_F(HttpssvcMetricsTest, RecordsRatioAndRcode) {
  {
    HttpssvcMetrics metrics(false);
    metrics.SaveForAddressQuery(Ms(10), HttpssvcDnsRcode::kNoError);
    metrics.SaveForAddressQuery(Ms(20), HttpssvcDnsRcode::kNoError);
    metrics.SaveForHttps(HttpssvcDnsRcode::kServFail, {true, false}, Ms(30));
  }
  // Ratios are in tenths of the 20 ms address time: 30 / 20 gives 15. Measured against the 10 ms
  // one it would have been 30.
  EXPECT_EQ((std::map<int64_t, int64_t>{{15, 1}}), Samples("ResolveTimeRatio"));
  EXPECT_EQ((std::map<int64_t, int64_t>{{5, 1}}), Samples("DnsRcode"));
  // Records that arrive with an error code count here and leave Parsable empty.
  EXPECT_EQ((std::map<int64_t, int64_t>{{1, 1}}), Samples("RecordWithError"));
  EXPECT_TRUE(Samples("Parsable").empty());
  // Summing over the buckets keeps the check independent of where the bucket limits lie.
  int64_t address_samples = 0;
  for (const auto& [bucket, count] : Samples("ResolveTimeAddress")) {
    address_samples += count;
  }
  EXPECT_EQ(2, address_samples);

  {
    HttpssvcMetrics metrics(false);
    metrics.SaveForAddressQuery(Ms(10), HttpssvcDnsRcode::kNoError);
    metrics.SaveForHttps(HttpssvcDnsRcode::kNoError, {true, false}, Ms(5));
  }
  // One unparsable record makes the whole answer count as unparsable.
  EXPECT_EQ((std::map<int64_t, int64_t>{{0, 1}}), Samples("Parsable"));
  EXPECT_EQ((std::map<int64_t, int64_t>{{5, 1}, {15, 1}}),
            Samples("ResolveTimeRatio"));

  // An HTTPS query of 5 min beside a 1 µs address query lands in the
  // overflow bucket rather than wrapping to a negative ratio.
  {
    HttpssvcMetrics metrics(false);
    metrics.SaveForAddressQuery(base::TimeDelta::FromMicroseconds(1),
                                HttpssvcDnsRcode::kNoError);
    // 300,000,000 µs over 1 µs is 3,000,000,000 in tenths, more than a signed 32-bit integer
    // holds.
    metrics.SaveForHttps(HttpssvcDnsRcode::kNoError, {}, Ms(300000));
  }
  EXPECT_EQ((std::map<int64_t, int64_t>{{5, 1}, {15, 1}, {20, 1}}),
            Samples("ResolveTimeRatio"));
}

}  // namespace
}  // namespace net
