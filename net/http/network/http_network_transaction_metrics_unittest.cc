/*
 * Checks the histograms that the network transaction's metrics functions write, by name, sample
 * count and, for selected ones, sample value. The tests make a temporary StatisticsRecorder first,
 * call the recording function, and then read the result back through Recorded() for the whole set
 * of names or CountAt() for one value. The recorder has to exist before the call under test, and a
 * fresh one per table case keeps counts from adding up across cases. The duplicate-request log is
 * driven by a mock clock, so its intervals and its prune timer are exact and need no real waiting.
 */
#include "net/http/network/http_network_transaction_metrics.h"

#include <map>
#include <memory>
#include <set>
#include <string>

#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/http/http_connection_info.h"
#include "net/http/http_response_info.h"
#include "net/http/network/http_network_test_support.h"

namespace net {
namespace {

// Every histogram recorded since the recorder was made, with its sample
// count.
std::map<std::string, int32_t> Recorded() {
  std::map<std::string, int32_t> names;
  for (base::HistogramBase* histogram :
       base::StatisticsRecorder::ListHistograms()) {
    const int32_t count = histogram->SnapshotAll()->TotalCount();
    // Histograms that exist but hold no samples are left out, so comparing the map with an
    // expected one also proves that nothing else was recorded.
    if (count) names[std::string(histogram->histogram_name())] = count;
  }
  return names;
}

// A name that was never recorded gives no snapshot and counts as 0, so a caller can't tell a
// missing histogram from one that lacks this value.
int32_t CountAt(const std::string& name, int32_t value) {
  std::unique_ptr<base::HistogramSamples> samples =
      base::SnapshotHistogramForTesting(name);
  return samples ? samples->GetCount(value) : 0;
}

// Sets just the three fields a failed request needs here; protocol, endpoint and completion
// details keep their defaults.
StreamRequestMetrics Failed(int error, bool primary_host,
                            base::TimeDelta elapsed) {
  StreamRequestMetrics metrics;
  metrics.result = error;
  metrics.primary_host = primary_host;
  metrics.elapsed = elapsed;
  return metrics;
}

StreamRequestMetrics Succeeded(bool primary_host, bool websocket,
                               NextProto protocol,
                               std::optional<IPEndPoint> endpoint,
                               base::TimeDelta delay,
                               StreamCompletionDetails details, bool reused) {
  StreamRequestMetrics metrics;
  metrics.result = OK;
  metrics.primary_host = primary_host;
  // The one delay serves as both the total elapsed time and the stream creation time, as the cases
  // compare histogram names and not durations.
  metrics.elapsed = delay;
  metrics.websocket_handshake = websocket;
  metrics.negotiated_protocol = protocol;
  metrics.remote_endpoint = endpoint;
  metrics.create_stream_delay = delay;
  // This fills the optional even when `details` is default-constructed, so "details present but
  // without a session source" and "no details" stay two different states; the death test needs
  // reset() to reach the second.
  metrics.completion_details = details;
  metrics.connection_reused = reused;
  return metrics;
}

TEST(HttpNetworkTransactionMetricsTest, StreamRequestMetricsByCase) {
  const IPEndPoint v4(IPAddress(127, 0, 0, 1), 80);
  const IPEndPoint v6(IPAddress::IPv6Localhost(), 443);
  StreamCompletionDetails existing_session;
  existing_session.session_source = SessionSource::kExisting;
  // Default details carry no session source. That is enough for the HTTP/1.1 and WebSocket cases
  // below, while a multiplexed protocol needs one, as existing_session has.
  StreamCompletionDetails no_session;
  const base::TimeDelta delay = base::TimeDelta::FromMilliseconds(30);
  struct Case {
    const char* name;
    StreamRequestMetrics metrics;
    // The complete set of names the case may record: a name too many fails the comparison just as
    // a missing one does.
    std::set<std::string> recorded;
  };
  const std::string p = "Net.NetworkTransaction.";
  // The order matters: the value checks after the loop pick the HTTP/2 case by its index, 3, so a
  // case inserted before it must move that index too.
  const Case kCases[] = {
      {"failure",
       Failed(ERR_CONNECTION_REFUSED, false, delay),
       {p + "StreamRequestCompleteTime3.Failure",
        p + "StreamRequestErrorCode3"}},
      {"failure of a primary host",
       Failed(ERR_ABORTED, true, delay),
       {p + "StreamRequestCompleteTime3.TalvioHost.Failure",
        p + "StreamRequestErrorCode3"}},
      {"HTTP/1.1 over IPv4, reused connection",
       Succeeded(false, false, NextProto::kProtoHTTP11, v4, delay, no_session,
                 /*reused=*/true),
       {p + "StreamRequestCompleteTime3.Success", p + "NegotiatedProtocol2",
        p + "StreamAddressFamily2", p + "CreateHttpStreamTime3.H1",
        p + "CreateHttpStreamTime3.H1.IPv4",
        p + "H1StreamCreationTime2.Existing"}},
      {"HTTP/2 of a primary host over IPv6 from an existing session",
       Succeeded(true, false, NextProto::kProtoHTTP2, v6, delay,
                 existing_session, false),
       {p + "StreamRequestCompleteTime3.TalvioHost.Success",
        p + "NegotiatedProtocol2.TalvioHost", p + "StreamAddressFamily2",
        p + "CreateHttpStreamTime3.TalvioHost.H2",
        p + "CreateHttpStreamTime3.TalvioHost.H2.IPv6",
        p + "SessionSource3.H2", p + "H2StreamCreationTime2.Existing"}},
      {"WebSocket handshake without an endpoint",
       Succeeded(false, true, NextProto::kProtoUnknown, std::nullopt, delay,
                 no_session, false),
       {p + "StreamRequestCompleteTime3.Success", p + "NegotiatedProtocol2",
        p + "CreateWebSocketStreamTime3.H1",
        p + "CreateWebSocketStreamTime3.H1.Unspecified"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    RecordStreamRequestMetrics(c.metrics);
    std::set<std::string> recorded;
    for (const auto& [name, count] : Recorded()) {
      // One request adds one sample to a histogram, never two; the set built here drops the
      // counts, so they are checked first.
      EXPECT_EQ(1, count) << name;
      recorded.insert(name);
    }
    EXPECT_EQ(c.recorded, recorded);
    if (c.metrics.result != OK) {
      // Net errors are negative and are recorded with the sign turned: ERR_ABORTED, -3, is looked
      // up as sample 3.
      EXPECT_EQ(1, CountAt(p + "StreamRequestErrorCode3", -c.metrics.result));
    }
  }
  // The recorded values: the protocol, the family and the session source.
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  // Repeats the HTTP/2, IPv6, existing-session case in a new recorder, since the one from its loop
  // pass is already gone. Its samples are 2 for the protocol, 2 for the family and 1 for the
  // session source.
  RecordStreamRequestMetrics(kCases[3].metrics);
  EXPECT_EQ(1, CountAt(p + "NegotiatedProtocol2.TalvioHost", 2));
  EXPECT_EQ(1, CountAt(p + "StreamAddressFamily2", 2));
  EXPECT_EQ(1, CountAt(p + "SessionSource3.H2", 1));
}

TEST(HttpNetworkTransactionMetricsTest, InitializeStreamNamesJoinWithoutDot) {
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  RecordInitializeStreamBlocked(true, NextProto::kProtoHTTP2, true);
  // A false flag is still a sample, so this call gives its histogram a count of 1 just as a true
  // one would.
  RecordInitializeStreamBlocked(false, NextProto::kProtoHTTP2, false);
  // An unknown protocol gets its own ".Unknown" suffix here, unlike the WebSocket stream time in
  // the test above, which files it under ".H1".
  RecordInitializeStreamBlocked(false, NextProto::kProtoUnknown, false);
  RecordInitializeStreamBlockTime(true, NextProto::kProtoQUIC,
                                  base::TimeDelta::FromMilliseconds(5));
  // The primary-host part follows the base name directly and the dot comes only before the
  // protocol, whereas the StreamRequest names above have a dot on both sides.
  const std::map<std::string, int32_t> expected = {
      {"Net.NetworkTransaction.InitializeStreamBlockedTalvioHost.H2", 1},
      {"Net.NetworkTransaction.InitializeStreamBlocked.H2", 1},
      {"Net.NetworkTransaction.InitializeStreamBlocked.Unknown", 1},
      {"Net.NetworkTransaction.InitializeStreamBlockTimeTalvioHost.H3", 1},
  };
  EXPECT_EQ(expected, Recorded());
  EXPECT_EQ(1, CountAt(
                   "Net.NetworkTransaction.InitializeStreamBlockedTalvioHost.H2",
                   1));
}

TEST(HttpNetworkTransactionMetricsTest, WebSocketFallbackResults) {
  constexpr int32_t kOther = 0;  // Unknown: the "Other" family, not recorded.
  struct Case {
    int result;
    int32_t connection_protocol;
    bool after_fallback;
    // Empty means that the combination maps to no result and nothing may be recorded.
    std::optional<WebSocketFallbackResult> expected;
  } const kCases[] = {
      {OK, kConnectionProtocolHttp11, false,
       WebSocketFallbackResult::kSuccessHttp11},
      {OK, kConnectionProtocolHttp11, true,
       WebSocketFallbackResult::kSuccessHttp11AfterFallback},
      {OK, kConnectionProtocolHttp2, false,
       WebSocketFallbackResult::kSuccessHttp2},
      {ERR_FAILED, kConnectionProtocolHttp2, false,
       WebSocketFallbackResult::kFailure},
      {ERR_FAILED, kConnectionProtocolHttp11, true,
       WebSocketFallbackResult::kFailureAfterFallback},
      {OK, kOther, true, std::nullopt},
  };
  // Guards the last case: if 0 belonged to a known family, that case would no longer test the
  // unrecorded path.
  ASSERT_EQ(HttpConnectionFamily::kOther, ConnectionProtocolFamily(kOther));
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.result << " " << c.connection_protocol
                                    << " " << c.after_fallback);
    // Tests the mapping on its own before the recording, so a failure shows which of the two is
    // wrong.
    EXPECT_EQ(c.expected, WebSocketFallbackResultOf(
                              c.result, c.connection_protocol,
                              c.after_fallback));
    const std::unique_ptr<base::StatisticsRecorder> recorder =
        base::StatisticsRecorder::CreateTemporaryForTesting();
    RecordWebSocketFallbackResult(c.result, c.connection_protocol,
                                  c.after_fallback);
    // Compares two different things. With an expected result, the sample count at its enum value
    // must be 1; without one, the number of recorded histograms must be 0, as for OK with kOther.
    EXPECT_EQ(c.expected ? 1 : 0,
              c.expected ? CountAt("Net.WebSocket.FallbackResult",
                                   static_cast<int32_t>(*c.expected))
                         : static_cast<int32_t>(Recorded().size()));
  }
}

// A repeat within 10 s records its interval (and the variants for main
// frames and primary hosts); an older one does not; the prune task drops
// entries older than 10 s and stops once the log is empty.
TEST(HttpNetworkTransactionMetricsTest, DuplicateRequestLogIntervals) {
  base::MockTimeEnvironment env;
  const std::unique_ptr<base::StatisticsRecorder> recorder =
      base::StatisticsRecorder::CreateTemporaryForTesting();
  DuplicateRequestLog log(env.GetMockTickClock());
  const std::string name = "Net.NetworkTransaction.DuplicateRequestInterval";

  log.Add("https://a.test/", /*main_frame=*/true, /*primary_host=*/true);
  EXPECT_TRUE(log.timer_running());
  env.AdvanceClock(base::TimeDelta::FromSeconds(3));
  log.Add("https://a.test/", true, true);
  std::unique_ptr<base::HistogramSamples> samples =
      base::SnapshotHistogramForTesting(name);
  // The snapshot is null if the repeat recorded nothing, and the next lines dereference it.
  ASSERT_TRUE(samples);
  EXPECT_EQ(1, samples->TotalCount());
  // With a single sample the sum is the sample itself: the adds at 0 s and 3 s are 3000 ms apart.
  EXPECT_EQ(3000, samples->sum());
  // The counts of 1 also show that the first add recorded nothing, having no earlier entry to
  // measure from. The repeat is both a main frame and a primary host, so it reaches all four
  // names.
  const std::map<std::string, int32_t> expected = {
      {name, 1},
      {name + ".MainFrame", 1},
      {name + ".TalvioHost", 1},
      {name + ".TalvioHost.MainFrame", 1},
  };
  EXPECT_EQ(expected, Recorded());

  // 11 s after the second: nothing more. The prune at 20 s has dropped
  // both earlier entries and the URL's map entry.
  env.FastForwardBy(base::TimeDelta::FromSeconds(17));
  // The clock now reads 3 + 17 = 20 s, which makes the entries 20 s and 17 s old, both past the 10
  // s window.
  EXPECT_EQ(0u, log.size());
  EXPECT_FALSE(log.timer_running());
  log.Add("https://a.test/", false, false);
  // Had the old entry still counted, the plain name would now stand at 2, even with both flags
  // false.
  EXPECT_EQ(expected, Recorded());

  // An entry younger than the window keeps the prune task going.
  env.FastForwardBy(base::TimeDelta::FromSeconds(15));
  log.Add("https://b.test/", false, false);
  env.FastForwardBy(base::TimeDelta::FromSeconds(5));
  // The clock is at 40 s and this entry was added at 35 s, so it is 5 s old and has to stay.
  EXPECT_EQ(1u, log.size());
  EXPECT_TRUE(log.timer_running());
  env.FastForwardBy(base::TimeDelta::FromSeconds(20));
  // At 60 s the entry is 25 s old and gone, and the timer has stopped with the log empty.
  EXPECT_EQ(0u, log.size());
  EXPECT_FALSE(log.timer_running());
}

// A finished stream request always carries its completion details, and a
// multiplexed stream its session source: either missing stops the process.
TEST(HttpNetworkTransactionMetricsDeathTest, MissingDetailsStopTheProcess) {
  const base::TimeDelta delay = base::TimeDelta::FromMilliseconds(30);
  StreamRequestMetrics without_details = Succeeded(
      false, false, NextProto::kProtoHTTP11, std::nullopt, delay, {}, false);
  without_details.completion_details.reset();
  // EXPECT_DEATH runs the call in a child process and matches its error output, so this process
  // lives on to make the second check.
  EXPECT_DEATH(RecordStreamRequestMetrics(without_details),
               "completion details must be present");
  // Here the details exist but name no session source. The same default details pass for HTTP/1.1
  // in the first test; QUIC is multiplexed and stops.
  EXPECT_DEATH(RecordStreamRequestMetrics(
                   Succeeded(false, false, NextProto::kProtoQUIC, std::nullopt,
                             delay, StreamCompletionDetails(), false)),
               "must come with its session source");
}

// The prune timer's task is posted under its fixed location.
TEST(HttpNetworkTransactionMetricsTest, DuplicateRequestLogTimerLocation) {
  base::MockTimeEnvironment env;
  const auto recording = base::MakeTaskRunnerRef<test::LocationRecordingRunner>(
      env.runner());
  // Put in place before the log is made, so that the log finds the recording runner as the current
  // one when it starts its timer.
  base::CurrentSequencedRunnerScope scope(
      recording, base::CurrentSequencedRunnerScope::Override());
  DuplicateRequestLog log(env.GetMockTickClock());
  log.Add("https://a.test/", false, false);
  // Comparing the whole vector also shows that a single add posts exactly one task.
  EXPECT_EQ(std::vector<std::string>{
                "StartTimer@net/http/http_network_transaction:267"},
            recording->posted_from());
}

}  // namespace
}  // namespace net
