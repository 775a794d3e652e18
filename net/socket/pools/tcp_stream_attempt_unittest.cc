/*
 * Checks TcpStreamAttempt against a scripted socket factory and a mock clock. Each test scripts
 * V4(1), starts an attempt and compares three views of the same outcome: the return value of
 * Start(), the value the callback writes to result_, and the net-log or trace records. The fixture
 * is shared within a test, so loops reset the records between cases.
 */
#include "net/socket/pools/tcp_stream_attempt.h"

#include <memory>

#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::Mode;

class TcpStreamAttemptTest : public testing::Test {
 protected:
  TcpStreamAttemptTest() {
    params_.client_socket_factory = &factory_;
    params_.net_log = &net_log_;
    params_.tick_clock = env_.GetMockTickClock();
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  // Unregisters before the members go: observer_ is declared after net_log_ and so is destroyed
  // first.
  ~TcpStreamAttemptTest() override { net_log_.RemoveObserver(&observer_); }

  // Returns -9999 unless there is exactly one END entry, so comparing with the expected error also
  // proves that the attempt was closed once.
  std::optional<int32_t> EndError() {
    auto ends = observer_.Find(NetLogEventType::TCP_STREAM_ATTEMPT_ALIVE,
                               NetLogEventPhase::END);
    if (ends.size() != 1) return -9999;
    return base::DictFindInt(ends[0]->params, "net_error");
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  test::ScriptedSocketFactory factory_;
  StreamAttemptParams params_;
  // Net results are OK or negative, so 1 can only mean that the callback has not run.
  int result_ = 1;
  NetCompletionCallback Callback() {
    return base::BindSingleUse([](int* out, int rv) { *out = rv; }, &result_);
  }
};

TEST_F(TcpStreamAttemptTest, Outcomes) {
  struct Case {
    test::ScriptedConnect connect;
    int start;
    int completion;  // 1: the callback never ran
  };
  const Case cases[] = {
      {{Mode::kSync, OK}, OK, 1},
      {{Mode::kSync, ERR_CONNECTION_REFUSED}, ERR_CONNECTION_REFUSED, 1},
      {{Mode::kAsync, OK}, ERR_IO_PENDING, OK},
      {{Mode::kAsync, ERR_CONNECTION_REFUSED}, ERR_IO_PENDING,
       ERR_CONNECTION_REFUSED},
  };
  for (const Case& c : cases) {
    // EndError() counts entries, so those of the previous case must go first.
    observer_.entries.clear();
    result_ = 1;
    factory_.scripts = {{test::V4(1), c.connect}};
    TcpStreamAttempt attempt(&params_, test::V4(1));
    EXPECT_EQ(c.start, attempt.Start(Callback()));
    env_.RunUntilIdle();
    EXPECT_EQ(c.completion, result_);
    // A synchronous case keeps its result in `start`, with 1 in `completion`. For the synchronous
    // refusal this picks ERR_CONNECTION_REFUSED, and the log must show the same error although no
    // callback ran.
    int final_result = c.start == ERR_IO_PENDING ? c.completion : c.start;
    EXPECT_EQ(final_result, EndError());
    if (final_result == OK) {
      EXPECT_TRUE(attempt.ReleaseStreamSocket());
    }
    EXPECT_EQ(LoadState::IDLE, attempt.GetLoadState());
  }
}

TEST_F(TcpStreamAttemptTest, TimesOutAfter60Seconds) {
  factory_.scripts = {{test::V4(1), {Mode::kHang, OK}}};
  TcpStreamAttempt attempt(&params_, test::V4(1));
  EXPECT_EQ(ERR_IO_PENDING, attempt.Start(Callback()));
  EXPECT_EQ(LoadState::CONNECTING, attempt.GetLoadState());
  // Stops one microsecond short of the limit, where nothing may be reported yet. The next
  // microsecond reaches 60 s exactly and must bring the timeout.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(60) -
                     base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(1, result_);
  env_.FastForwardBy(base::TimeDelta::FromMicroseconds(1));
  EXPECT_EQ(ERR_TIMED_OUT, result_);
  // The timeout discards the half-open socket, so there is nothing left to release.
  EXPECT_EQ(nullptr, attempt.ReleaseStreamSocket());
  EXPECT_EQ(env_.NowTicks(), attempt.connect_timing().connect_end);
}

TEST_F(TcpStreamAttemptTest, DestroyedWhilePendingLogsAbortAndReason) {
  factory_.scripts = {{test::V4(1), {Mode::kHang, OK}}};
  {
    TcpStreamAttempt attempt(&params_, test::V4(1));
    EXPECT_EQ(ERR_IO_PENDING, attempt.Start(Callback()));
    attempt.SetCancelReason(StreamSocketCloseReason::kIpAddressChanged);
    // The death test runs its statement in a child process, so here the attempt stays pending with
    // its first reason and is destroyed at the end of this scope.
    EXPECT_DEATH(attempt.SetCancelReason(StreamSocketCloseReason::kAbort), "");
  }
  EXPECT_EQ(ERR_ABORTED, EndError());
  auto ends = observer_.Find(NetLogEventType::TCP_STREAM_ATTEMPT_ALIVE,
                             NetLogEventPhase::END);
  const std::string* reason =
      base::DictFindString(ends.at(0)->params, "cancel_reason");
  ASSERT_TRUE(reason);
  EXPECT_EQ("IpAddressChanged", *reason);
  // Destruction is logged but never reported through the callback.
  EXPECT_EQ(1, result_);
}

// With tracing on, the connect is one "TcpConnect" slice on the track the
// attempt was given, ended with its result: at once for a synchronous
// result, -7 at the time limit, -3 when the attempt goes first.
TEST_F(TcpStreamAttemptTest, ConnectIsATraceSliceOnTheGivenTrack) {
  namespace te = base::trace_event;
  enum class End { kNone, kTimeLimit, kDestroy };
  const struct {
    const char* name;
    test::ScriptedConnect connect;
    End end;
    const char* result;
  } kCases[] = {
      {"sync refusal", {Mode::kSync, ERR_CONNECTION_REFUSED}, End::kNone,
       "-102"},
      {"async success", {Mode::kAsync, OK}, End::kNone, "0"},
      {"time limit", {Mode::kHang, OK}, End::kTimeLimit, "-7"},
      {"destroyed", {Mode::kHang, OK}, End::kDestroy, "-3"},
  };
  // Lends only its address, which gives a track distinct from the one the attempt would derive
  // from its own pointer.
  const int track_owner = 0;
  const te::Track track = te::Track::FromPointer(&track_owner);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    factory_.scripts = {{test::V4(1), c.connect}};
    te::ClearTraceEventsForTesting();
    te::SetCategoryEnabledForTesting("net.stream", true);
    {
      // Lives in an inner scope so that the "destroyed" case writes its END while the category is
      // still enabled.
      TcpStreamAttempt attempt(&params_, test::V4(1), nullptr, track);
      // The case reads what the attempt reports through its callback and trace.
      (void)attempt.Start(Callback());
      env_.RunUntilIdle();
      if (c.end == End::kTimeLimit)
        env_.FastForwardBy(TcpStreamAttempt::kTcpHandshakeTimeout);
    }
    te::SetCategoryEnabledForTesting("net.stream", false);
    std::vector<std::string> events;
    for (const te::TraceEvent& event : te::GetTraceEventsForTesting()) {
      if (event.category != "net.stream") continue;
      EXPECT_EQ(event.track_uuid, track.uuid);
      const std::string* result = event.args.Find("result");
      // The END event carries a result but no name, so a refused connect reads as "TcpConnect"
      // followed by "=-102".
      events.push_back(event.name + (result ? "=" + *result : ""));
    }
    EXPECT_EQ(events, (std::vector<std::string>{
                          "TcpConnect", std::string("=") + c.result}));
  }
  // Trace events are held outside the fixture, so they are cleared to keep them from later tests.
  te::ClearTraceEventsForTesting();
}

}  // namespace
}  // namespace net
