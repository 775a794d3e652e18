#include "net/socket/pools/connect_job.h"

#include <memory>
#include <vector>

#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/log/net_log.h"
#include "net/socket/pools/pools_test_support.h"
#include "net/socket/socket_test_support.h"

namespace net {
namespace {

using test::Mode;

// A job whose own work is one scripted step; records what the base tells
// it.
class StepJob : public ConnectJob {
 public:
  StepJob(base::TimeDelta timeout, const ConnectJobCommonParams* common,
          ConnectJobDelegate* delegate, const SourcedNetLog* parent,
          Mode mode, int result)
      : ConnectJob(NetRequestPriority::LOW, SocketTag(), timeout, common,
                   delegate, parent, NetLogSourceType::TRANSPORT_CONNECT_JOB,
                   NetLogEventType::TRANSPORT_CONNECT_JOB_CONNECT),
        mode_(mode),
        result_(result) {}

  LoadState GetLoadState() const override { return LoadState::CONNECTING; }
  bool HasEstablishedConnection() const override { return false; }

  // Hands the job a half-built socket that reports its destruction.
  void GiveSocket(bool* destroyed) {
    auto socket = std::make_unique<test::ScriptedSocket>(
        test::V4(1), test::ScriptedConnect(), common_params()->net_log);
    socket->set_destroyed_flag(destroyed);
    SetSocket(std::move(socket), std::nullopt);
  }
  void Complete(int result) { NotifyDelegateOfCompletion(result); }
  void Reset(base::TimeDelta remaining) { ResetTimer(remaining); }

  bool* destroyed_when_timed_out = nullptr;
  bool socket_gone_at_timeout = false;

 private:
  int ConnectInternal() override {
    if (mode_ == Mode::kSync) return result_;
    if (mode_ == Mode::kAsync) {
      test::PostResult(base::BindSingleUse(&StepJob::Complete, this), result_);
    }
    return ERR_IO_PENDING;
  }
  void ChangePriorityInternal(NetRequestPriority) override {}
  void OnTimedOutInternal() override {
    socket_gone_at_timeout = socket() == nullptr &&
                             (!destroyed_when_timed_out || *destroyed_when_timed_out);
  }

  const Mode mode_;
  const int result_;
};

struct Delegate : ConnectJobDelegate {
  void OnConnectJobComplete(int result, ConnectJob*) override {
    results.push_back(result);
  }
  void OnNeedsProxyAuth(const HttpResponseInfo&, HttpAuthController*,
                        base::SingleUseClosure, ConnectJob*) override {}
  std::vector<int> results;
};

class ConnectJobTest : public testing::Test {
 protected:
  ConnectJobTest() {
    common_.net_log = &net_log_;
    common_.tick_clock = env_.GetMockTickClock();
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  ~ConnectJobTest() override { net_log_.RemoveObserver(&observer_); }

  std::unique_ptr<StepJob> Make(Mode mode, int result,
                                base::TimeDelta timeout = base::TimeDelta(),
                                const SourcedNetLog* parent = nullptr) {
    return std::make_unique<StepJob>(timeout, &common_, &delegate_, parent,
                                     mode, result);
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  ConnectJobCommonParams common_;
  Delegate delegate_;
};

TEST_F(ConnectJobTest, SynchronousResultIsTheCallers) {
  for (int result : {OK, ERR_CONNECTION_REFUSED}) {
    observer_.entries.clear();
    auto job = Make(Mode::kSync, result, base::TimeDelta::FromSeconds(1));
    EXPECT_EQ(result, job->Connect());
    EXPECT_EQ(result, job->result());
    EXPECT_TRUE(job->is_finished());
    auto ends = observer_.Find(NetLogEventType::TRANSPORT_CONNECT_JOB_CONNECT,
                               NetLogEventPhase::END);
    ASSERT_EQ(1u, ends.size());
    EXPECT_EQ(result == OK ? std::nullopt : std::optional<int32_t>(result),
              base::DictFindInt(ends[0]->params, "net_error"));
  }
  env_.FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_TRUE(delegate_.results.empty());
}

// A completion told to the delegate is one "net" trace slice; a result the
// caller takes synchronously is none.
TEST_F(ConnectJobTest, DelegateCompletionIsATraceSlice) {
  test::NetTraceRecorder trace;
  auto sync_job = Make(Mode::kSync, OK);
  EXPECT_EQ(OK, sync_job->Connect());
  EXPECT_EQ(0, trace.Slices("ConnectJob::NotifyDelegateOfCompletion"));
  auto async_job = Make(Mode::kAsync, ERR_FAILED);
  EXPECT_EQ(ERR_IO_PENDING, async_job->Connect());
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<int>{ERR_FAILED}, delegate_.results);
  EXPECT_EQ(1, trace.Slices("ConnectJob::NotifyDelegateOfCompletion"));
}

TEST_F(ConnectJobTest, ZeroTimeoutStartsNoTimer) {
  auto job = Make(Mode::kHang, OK);
  EXPECT_EQ(ERR_IO_PENDING, job->Connect());
  EXPECT_EQ(0u, env_.GetPendingTaskCount());
  job->Reset(base::TimeDelta());
  EXPECT_EQ(0u, env_.GetPendingTaskCount());
  job->Reset(base::TimeDelta::FromSeconds(3));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(3));
  EXPECT_EQ(std::vector<int>{ERR_TIMED_OUT}, delegate_.results);
}

TEST_F(ConnectJobTest, TimeoutDropsTheHalfBuiltSocketFirst) {
  auto job = Make(Mode::kHang, OK, base::TimeDelta::FromSeconds(2));
  EXPECT_EQ(ERR_IO_PENDING, job->Connect());
  bool destroyed = false;
  job->GiveSocket(&destroyed);
  job->destroyed_when_timed_out = &destroyed;
  env_.FastForwardBy(base::TimeDelta::FromSeconds(2));
  EXPECT_TRUE(job->socket_gone_at_timeout);
  EXPECT_EQ(std::vector<int>{ERR_TIMED_OUT}, delegate_.results);
  EXPECT_EQ(1u, observer_.Find(NetLogEventType::CONNECT_JOB_TIMED_OUT).size());
  EXPECT_EQ(env_.NowTicks(), job->connect_timing().connect_end);
}

TEST_F(ConnectJobTest, OnDestroyCallbackSeesTheResult) {
  struct Case {
    Mode mode;
    int result;
    int seen;
  };
  for (const Case& c : {Case{Mode::kHang, OK, ERR_ABORTED},
                        Case{Mode::kAsync, ERR_FAILED, ERR_FAILED},
                        Case{Mode::kSync, OK, OK}}) {
    int seen = 1;
    auto job = Make(c.mode, c.result);
    job->SetOnDestroyResultCallback(
        base::BindSingleUse([](int* out, int rv) { *out = rv; }, &seen));
    // The case reads the result the job reports when it is destroyed.
    (void)job->Connect();
    env_.RunUntilIdle();
    job.reset();
    EXPECT_EQ(c.seen, seen);
  }
}

TEST_F(ConnectJobTest, NestedJobLogsInItsParentsSource) {
  SourcedNetLog parent =
      SourcedNetLog::Make(&net_log_, NetLogSourceType::SOCKS_CONNECT_JOB);
  auto nested = Make(Mode::kSync, OK, base::TimeDelta(), &parent);
  EXPECT_EQ(OK, nested->Connect());
  nested.reset();
  EXPECT_TRUE(observer_.Find(NetLogEventType::CONNECT_JOB).empty());
  auto begins = observer_.Find(NetLogEventType::TRANSPORT_CONNECT_JOB_CONNECT,
                               NetLogEventPhase::BEGIN);
  ASSERT_EQ(1u, begins.size());
  EXPECT_EQ(parent.source().id, begins[0]->source_id);

  auto top = Make(Mode::kSync, OK);
  top.reset();
  EXPECT_EQ(2u, observer_.Find(NetLogEventType::CONNECT_JOB).size());
}

TEST_F(ConnectJobTest, AbortedJobEndsItsEventWithAborted) {
  auto job = Make(Mode::kHang, OK, base::TimeDelta::FromSeconds(9));
  EXPECT_EQ(ERR_IO_PENDING, job->Connect());
  job.reset();
  auto ends = observer_.Find(NetLogEventType::TRANSPORT_CONNECT_JOB_CONNECT,
                             NetLogEventPhase::END);
  ASSERT_EQ(1u, ends.size());
  EXPECT_EQ(ERR_ABORTED, base::DictFindInt(ends[0]->params, "net_error"));
  env_.FastForwardBy(base::TimeDelta::FromSeconds(10));
  EXPECT_TRUE(delegate_.results.empty());
}

}  // namespace
}  // namespace net
