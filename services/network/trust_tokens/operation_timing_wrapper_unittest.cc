/*
 * Checks that OperationTimingWrapper passes each step on to the helper it wraps and files the
 * timing samples under histogram names that carry the outcome and the operation type. The scripted
 * helper holds on to the callbacks it is handed, so a test decides when a step ends and with which
 * status, while a hand-moved clock supplies the time. Histogram counts are read before and after a
 * run and compared as differences, so samples left by other tests do not matter. The network error
 * histogram is checked separately, without a wrapper.
 */
#include "services/network/trust_tokens/operation_timing_wrapper.h"

#include <map>
#include <memory>
#include <string>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"

namespace network {
namespace {

using Status = TrustTokenOperationStatus;
using Type = TrustTokenOperationType;

// Time stands still until Advance is called, so elapsed times depend on the test alone. The
// recorder receives a raw pointer to the clock, which is why each test declares the clock before
// the wrapper.
class StepClock : public base::MonotonicClockSource {
 public:
  base::MonotonicTime Now() override { return now; }
  void Advance(int64_t ms) { now = now + base::TimeDelta::FromMilliseconds(ms); }
  base::MonotonicTime now;
};

// Answers each step with a fixed status when told to.
class ScriptedHelper : public TrustTokenRequestHelper {
 public:
  void Begin(const url::CanonicalURL&, BeginDone done) override {
    // Storing the callback instead of running it leaves the step open until the test answers
    // through begin_done.
    begin_done = std::move(done);
  }
  void Finalize(TrustTokenResponseHeaders*, FinalizeDone done) override {
    finalize_done = std::move(done);
  }
  TokenOperationReport BuildOperationResult(Status status) override {
    TokenOperationReport report;
    // Fixed to kSigning, a type that no wrapper here is built with, so a report carrying it must
    // come from the inner helper.
    report.type = Type::kSigning;
    report.status = status;
    return report;
  }
  BeginDone begin_done;
  FinalizeDone finalize_done;
};

// A bucket without samples counts as 0, so the same comparison works before the first sample.
int64_t Count(const std::string& name, int64_t bucket) {
  const std::map<int64_t, int64_t> samples =
      base::GetHistogramSamplesForTesting(name);
  auto it = samples.find(bucket);
  return it == samples.end() ? 0 : it->second;
}

// Sums over all buckets, so a test can tell that a duration was recorded without knowing which
// bucket it fell into.
int64_t Total(const std::string& name) {
  int64_t total = 0;
  for (const auto& [bucket, count] : base::GetHistogramSamplesForTesting(name))
    total += count;
  return total;
}

TEST(OperationTimingWrapperTest, EachStepIsTimedUnderItsOutcome) {
  StepClock clock;
  auto helper = std::make_unique<ScriptedHelper>();
  // Taken before the move below, which leaves `helper` null; the test still needs the object to
  // answer the steps.
  ScriptedHelper* inner = helper.get();
  OperationTimingWrapper wrapper(
      std::make_unique<OperationMetricsRecorder>(Type::kRedemption, &clock),
      std::move(helper));
  // kAlreadyExists ends the begin step and is filed under Success. The server, total and finalize
  // times are filed by the finalize status, here kBadResponse, and so under Failure.
  const std::string begin = "Net.TrustTokens.OperationBeginTime.Success.Redemption";
  const std::string server = "Net.TrustTokens.OperationServerTime.Failure.Redemption";
  const std::string total = "Net.TrustTokens.OperationTotalTime.Failure.Redemption";
  const std::string finalize =
      "Net.TrustTokens.OperationFinalizeTime.Failure.Redemption";
  const int64_t before[] = {Total(begin), Total(server), Total(total),
                            Total(finalize)};

  std::optional<Status> begun, finalized;
  wrapper.Begin(url::CanonicalURL("https://issuer.test/"),
                base::BindSingleUse(
                    [](std::optional<Status>* out,
                       std::optional<net::HttpRequestHeaders>, Status s) { *out = s; },
                    &begun));
  clock.Advance(5);
  std::move(inner->begin_done).Run(std::nullopt, Status::kAlreadyExists);  // 5: success
  EXPECT_EQ(begun, Status::kAlreadyExists);
  clock.Advance(100);
  TrustTokenResponseHeaders headers;
  wrapper.Finalize(&headers, base::BindSingleUse(
                                 [](std::optional<Status>* out, Status s) { *out = s; },
                                 &finalized));
  clock.Advance(20);
  std::move(inner->finalize_done).Run(Status::kBadResponse);
  EXPECT_EQ(finalized, Status::kBadResponse);

  EXPECT_EQ(Total(begin), before[0] + 1);
  EXPECT_EQ(Total(server), before[1] + 1);
  EXPECT_EQ(Total(total), before[2] + 1);
  EXPECT_EQ(Total(finalize), before[3] + 1);
  // kSigning rather than the recorder's kRedemption shows that the report is the inner helper's
  // own.
  EXPECT_EQ(wrapper.BuildOperationResult(Status::kOk).type, Type::kSigning);
}

TEST(OperationTimingWrapperTest, AFailedIssuanceBeginAndAReplyAfterTheWrapperWent) {
  StepClock clock;
  auto helper = std::make_unique<ScriptedHelper>();
  ScriptedHelper* inner = helper.get();
  auto wrapper = std::make_unique<OperationTimingWrapper>(
      std::make_unique<OperationMetricsRecorder>(Type::kIssuance, &clock),
      std::move(helper));
  const std::string name = "Net.TrustTokens.OperationBeginTime.Failure.Issuance";
  const int64_t before = Total(name);
  bool answered = false;
  wrapper->Begin(url::CanonicalURL("https://issuer.test/"),
                 base::BindSingleUse(
                     [](bool* a, std::optional<net::HttpRequestHeaders>, Status) {
                       *a = true;
                     },
                     &answered));
  // The clock has not moved since Begin, so this also shows that a step of zero length adds a
  // sample.
  std::move(inner->begin_done).Run(std::nullopt, Status::kInvalidArgument);
  EXPECT_TRUE(answered);
  EXPECT_EQ(Total(name), before + 1);

  // The helper answering after the wrapper is gone reaches nobody.
  auto late = std::make_unique<ScriptedHelper>();
  ScriptedHelper* late_inner = late.get();
  auto doomed = std::make_unique<OperationTimingWrapper>(
      std::make_unique<OperationMetricsRecorder>(Type::kIssuance, &clock),
      std::move(late));
  bool late_answered = false;
  doomed->Begin(url::CanonicalURL("https://issuer.test/"),
                base::BindSingleUse(
                    [](bool* a, std::optional<net::HttpRequestHeaders>, Status) {
                      *a = true;
                    },
                    &late_answered));
  // The callback is moved out first because the helper belongs to the wrapper, and `late_inner`
  // must not be used after the reset.
  TrustTokenRequestHelper::BeginDone kept = std::move(late_inner->begin_done);
  doomed.reset();
  std::move(kept).Run(std::nullopt, Status::kOk);
  EXPECT_FALSE(late_answered);
}

TEST(OperationTimingWrapperTest, TheNetErrorOfAnOperation) {
  const std::string name =
      "Net.TrustTokens.NetErrorForTrustTokenOperation.Failure.Signing";
  // Counts the one bucket -506 rather than the total, so a sample with another error value would
  // not satisfy the test.
  const int64_t before = Count(name, -506);
  RecordNetErrorForOperation(Type::kSigning, Status::kUnauthorized, -506);
  EXPECT_EQ(Count(name, -506), before + 1);
}

}  // namespace
}  // namespace network
