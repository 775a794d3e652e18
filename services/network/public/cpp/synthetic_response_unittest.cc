// The synthetic-response header comparison, its reports, and the fallback
// body written into a real data pipe.

#include "services/network/public/cpp/synthetic_response.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"

namespace network {
namespace {

// A bucket without samples has no entry in the map, which counts as zero.
int64_t Count(const std::map<int64_t, int64_t>& samples, int64_t bucket) {
  auto it = samples.find(bucket);
  return it == samples.end() ? 0 : it->second;
}

// The final "\r\n" is the blank line that ends the block, so each line passed in must bring its
// own line ending. The tests dereference the result within one expression, which keeps the
// temporary headers alive for the whole comparison.
std::shared_ptr<net::HttpResponseHeaders> Parse(std::string_view lines) {
  return net::HttpResponseHeaders::TryCreate("HTTP/1.1 200 OK\r\n" +
                                             std::string(lines) + "\r\n");
}

// Uses the overload without parameters, so the default ignored names apply; the rows on Date,
// Alt-Svc, P3P and Strict-Transport-Security depend on them. Names compare without regard to case,
// but values do not.
TEST(SyntheticResponseTest, TheHeaderComparisonTable) {
  struct Case {
    const char* name;
    const char* incoming;
    const char* stored;
    bool consistent;
  } cases[] = {
      {"same", "A: 1\r\nB: 2\r\n", "b: 2\r\na: 1\r\n", true},
      {"only the date differs", "Date: Mon\r\nA: 1\r\n",
       "DATE: Tue\r\nA: 1\r\n", true},
      {"ignored headers on one side",
       "Alt-Svc: h3\r\nP3P: x\r\nStrict-Transport-Security: max-age=1\r\n"
       "A: 1\r\n",
       "A: 1\r\n", true},
      {"a repeated line counts once", "A: 1\r\nA: 1\r\n", "A: 1\r\n", true},
      {"values in another order", "A: 1\r\nA: 2\r\n", "A: 2\r\nA: 1\r\n",
       true},
      {"letter case of a value", "A: Text\r\n", "A: text\r\n", false},
      {"only in the incoming block", "A: 1\r\nExtra: x\r\n", "A: 1\r\n",
       false},
      {"only in the stored block", "A: 1\r\n", "A: 1\r\nGone: x\r\n", false},
      {"one more value", "A: 1\r\nA: 2\r\n", "A: 1\r\n", false},
  };
  const char kHistogram[] = "Network.SyntheticResponse.IsHeaderConsistent";
  // Samples pile up over the whole process, and other tests record here too, so the checks use the
  // growth between two snapshots and not absolute counts.
  const auto before = base::GetHistogramSamplesForTesting(kHistogram);
  int consistent_count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsHeaderConsistent(*Parse(c.incoming), *Parse(c.stored)),
              c.consistent);
    // A true row adds one. Of the nine rows five are consistent, so bucket 1 must grow by 5 and
    // bucket 0 by 4.
    consistent_count += c.consistent;
  }
  const auto after = base::GetHistogramSamplesForTesting(kHistogram);
  EXPECT_EQ(Count(after, 1) - Count(before, 1), consistent_count);
  EXPECT_EQ(Count(after, 0) - Count(before, 0),
            static_cast<int64_t>(std::size(cases)) - consistent_count);
}

TEST(SyntheticResponseTest, IgnoredNamesAreTrimmedAndEmptyPiecesDropped) {
  // Holds as long as the test process sets no "ignored_headers" parameter for the feature.
  EXPECT_EQ(IgnoredHeaderNames(),
            (std::vector<std::string>{"date", "alt-svc", "p3p",
                                      "strict-transport-security"}));
  EXPECT_EQ(ParseIgnoredHeaderNames(" date , ,x-a,, server "),
            (std::vector<std::string>{"date", "x-a", "server"}));
  SyntheticResponseCheckParams params;
  // Parsing keeps the capitals of "X-A"; the comparison is what disregards case. Both headers
  // below are then left out, so two empty maps are compared and found equal.
  params.ignored_headers = ParseIgnoredHeaderNames(" X-A ,,server");
  EXPECT_TRUE(IsHeaderConsistent(*Parse("x-a: 1\r\nServer: one\r\n"),
                                 *Parse("Server: two\r\n"), params));
  // "date" is no longer among them.
  EXPECT_FALSE(IsHeaderConsistent(*Parse("Date: Mon\r\n"),
                                  *Parse("Date: Tue\r\n"), params));
}

TEST(SyntheticResponseTest, EachDifferenceIsReportedWithoutCredentials) {
  std::vector<SyntheticResponseReportKeys> reports;
  SyntheticResponseCheckParams params;
  params.report_inconsistent_header = true;
  // The bound pointer refers to the local vector, which must outlive the callback. It is declared
  // before params and so is destroyed after it.
  params.report = base::BindReusable(
      [](std::vector<SyntheticResponseReportKeys>* out,
         const SyntheticResponseReportKeys& keys) { out->push_back(keys); },
      &reports);
  // Five names differ, one report for each. The values of "A" arrive as 2 then 1 but are reported
  // sorted, as "1,2". Authorization differs on both sides and Set-Cookie is on one side, so both
  // credential paths are covered, and neither report may hold a value.
  EXPECT_FALSE(IsHeaderConsistent(
      *Parse("A: 2\r\nA: 1\r\nExtra: x\r\nSet-Cookie: id=secret\r\n"
             "Authorization: Basic c2VjcmV0\r\n"),
      *Parse("A: 3\r\nGone: y\r\nAuthorization: Basic b3RoZXI=\r\n"), params));
  std::vector<SyntheticResponseReportKeys> expected = {
      {{"SyntheticResponse-WrongHeader", "a"},
       {"SyntheticResponse-IncomingValue", "1,2"},
       {"SyntheticResponse-StoredValue", "3"}},
      {{"SyntheticResponse-WrongHeader", "authorization"}},
      {{"SyntheticResponse-NoHeader", "gone"}},
      {{"SyntheticResponse-NotExpectedHeader", "extra"},
       {"SyntheticResponse-NotExpectedValue", "x"}},
      {{"SyntheticResponse-NotExpectedHeader", "set-cookie"}},
  };
  // Names are visited in map order, which is unspecified.
  std::sort(reports.begin(), reports.end());
  // Sorting affects the order of the reports, not of the keys inside one, so the key order within
  // each report is still checked.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(reports, expected);

  reports.clear();
  // With reporting off the mismatch is still returned, but the callback must not run.
  params.report_inconsistent_header = false;
  EXPECT_FALSE(IsHeaderConsistent(*Parse("A: 1\r\n"), *Parse("A: 2\r\n"),
                                  params));
  EXPECT_TRUE(reports.empty());
}

// Runs the writer against a real pipe whose two ends the fixture holds. A test calls MakePipe
// first, then writes through producer_ and reads back through consumer_.
class FallbackBodyTest : public testing::Test {
 protected:
  // Must run before any pipe call, since both the fixture and the code under test go through
  // SystemThunks.
  void SetUp() override { lumo::test::UseCoreThunks(); }

  // The capacity in bytes is the last option. A second call replaces both ends, so one test can
  // try several sizes.
  void MakePipe(uint32_t capacity) {
    const uint32_t options[4] = {16, 0, 1, capacity};
    LumoHandle producer = 0, consumer = 0;
    ASSERT_EQ(lumo::SystemThunks::Entry136(options, &producer, &consumer),
              LUMO_RESULT_OK);
    producer_.reset(producer);
    consumer_.reset(consumer);
  }
  // size gives the buffer's room and returns the bytes read. One read is enough, as 128 bytes
  // exceed the 42 of the page. A failed read gives "", which is how an empty pipe shows.
  std::string ReadAll() {
    char buffer[128];
    uint32_t size = sizeof(buffer);
    if (lumo::SystemThunks::ReadData(consumer_.get(), nullptr, buffer,
                                     &size) != LUMO_RESULT_OK) {
      return "";
    }
    return std::string(buffer, size);
  }

  lumo::ScopedHandle producer_, consumer_;
};

TEST_F(FallbackBodyTest, TheWholePageOrNothing) {
  const char kHistogram[] =
      "ServiceWorker.SyntheticResponse.WriteFallbackBodyResult";
  const auto before = base::GetHistogramSamplesForTesting(kHistogram);
  MakePipe(1024);
  const SyntheticFallbackWriteResult ok =
      WriteSyntheticFallbackBody(producer_.get());
  EXPECT_EQ(ok.result, LUMO_RESULT_OK);
  EXPECT_EQ(ok.bytes_written, 42u);
  EXPECT_EQ(ReadAll(), "<meta http-equiv=\"refresh\" content=\"0;\" />");

  // One byte less than the page needs. A partial write would leave 41 bytes in the pipe, so the
  // empty read below proves that nothing went in.
  MakePipe(41);
  const SyntheticFallbackWriteResult too_small =
      WriteSyntheticFallbackBody(producer_.get());
  EXPECT_NE(too_small.result, LUMO_RESULT_OK);
  EXPECT_EQ(too_small.bytes_written, 0u);
  EXPECT_EQ(ReadAll(), "");

  const auto after = base::GetHistogramSamplesForTesting(kHistogram);
  EXPECT_EQ(Count(after, 0) - Count(before, 0), 1);
  // Repeats the writer's folding of codes from 18 up into bucket 2. The result is not OK here, so
  // this bucket is separate from bucket 0, which the successful write raised by one.
  const int64_t failure_bucket =
      static_cast<int64_t>(too_small.result) >= 18 ? 2 : too_small.result;
  EXPECT_EQ(Count(after, failure_bucket) - Count(before, failure_bucket), 1);
}

}  // namespace
}  // namespace network
