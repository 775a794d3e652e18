/*
 * Drives the helper factory with marker creators, an authorizer bound to a fixed answer and a
 * store that holds nothing, and reads each decision back from the callback, the net log and the
 * outcome histogram. The table test makes one request per row through a harness whose store is
 * already set, so every answer arrives before the call returns. The other test leaves the store
 * unset, destroys the factory and checks that the waiting callback is never run. Histograms
 * outlive a single harness, so counts are compared as a difference between before and after.
 */
#include "services/network/trust_tokens/trust_token_request_helper_factory.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"
#include "services/network/trust_tokens/test/token_net_log_for_testing.h"

namespace network {
namespace {

using Outcome = RequestHelperFactoryOutcome;
using Status = TrustTokenOperationStatus;
using Type = TrustTokenOperationType;

// A histogram that is not registered yet counts as zero, so a baseline can be taken before the
// first sample is recorded.
int SampleCount(const std::string& name, int value) {
  base::HistogramBase* histogram =
      base::StatisticsRecorder::Find(base::Md5NameHash(name));
  return histogram ? histogram->SnapshotAll()->GetCount(value) : 0;
}

// Holds no tokens and no records. The signing row still expects a helper with this store, so a
// missing redemption record must not stop the factory from creating one.
class EmptyStore : public TokenStore {
 public:
  bool HasTokens(const TrustTokenSuitableOrigin&) override { return false; }
  bool HasRedemptionRecord(const TrustTokenSuitableOrigin&,
                           const TrustTokenSuitableOrigin&) override {
    return false;
  }
  std::optional<std::string> RetrieveRedemptionRecordBody(
      const TrustTokenSuitableOrigin&, const TrustTokenSuitableOrigin&) override {
    return std::nullopt;
  }
};

// A helper standing in for the store-backed issuance and redemption ones.
class MarkerHelper : public TrustTokenRequestHelper {
 public:
  // The type is the only trace of which creator built the helper; BuildOperationResult hands it
  // back so that a swap of the two creators shows up in the table test.
  explicit MarkerHelper(Type type) : type_(type) {}
  void Begin(const url::CanonicalURL&, BeginDone done) override {
    // Answers before returning, which lets the test look for the timing sample right after Begin
    // without running a loop.
    std::move(done).Run(std::nullopt, Status::kOk);
  }
  void Finalize(TrustTokenResponseHeaders*, FinalizeDone done) override {
    std::move(done).Run(Status::kOk);
  }
  TokenOperationReport BuildOperationResult(Status status) override {
    TokenOperationReport report;
    report.type = type_;
    report.status = status;
    return report;
  }

 private:
  Type type_;
};

struct Result {
  // Tells a callback that never ran from one that ran with kUnknownError, which is also the
  // initial status.
  bool answered = false;
  Status status = Status::kUnknownError;
  std::unique_ptr<TrustTokenRequestHelper> helper;
};

// Member order matters here. The factory takes the address of pending, so it is declared after it
// and destroyed before it; store likewise outlives pending, which points at it once SetStore has
// run.
struct FactoryHarness {
  explicit FactoryHarness(bool allowed = true)
      : factory(&pending,
                base::BindReusable([](bool a) { return a; }, allowed),
                base::BindReusable(
                    [](const TrustTokenSuitableOrigin&, const TokenOperationParams&,
                       TokenStore*, const net::SourcedNetLog&)
                        -> std::unique_ptr<TrustTokenRequestHelper> {
                      return std::make_unique<MarkerHelper>(Type::kIssuance);
                    }),
                base::BindReusable(
                    [](const TrustTokenSuitableOrigin&, const TokenOperationParams&,
                       TokenStore*, const net::SourcedNetLog&)
                        -> std::unique_ptr<TrustTokenRequestHelper> {
                      return std::make_unique<MarkerHelper>(Type::kRedemption);
                    })) {
    // With the store set up front a request has nothing to wait for, so the factory answers within
    // the call.
    pending.SetStore(&store);
  }

  // The callback holds the address of the local result, so it has to run before this method
  // returns. That depends on the constructor having set the store; a request that waits needs a
  // Result that lives longer, as in the second test.
  Result Create(const char* top_frame, TokenOperationParams params,
                std::vector<std::string> headers = {}) {
    Result result;
    factory.CreateTrustTokenHelperForRequest(
        url::SecurityOrigin(url::CanonicalURL(top_frame)), headers, params,
        log.net_log(),
        base::BindSingleUse(
            [](Result* r, Status s, std::unique_ptr<TrustTokenRequestHelper> h) {
              r->answered = true;
              r->status = s;
              r->helper = std::move(h);
            },
            &result));
    return result;
  }

  TokenNetLogForTesting log;
  EmptyStore store;
  PendingTokenStore pending;
  TrustTokenRequestHelperFactory factory;
};

// Called without issuers, it leaves the list as the default params have it, which is how the "no
// issuers" row is made.
TokenOperationParams Params(Type type, std::vector<const char*> issuers = {}) {
  TokenOperationParams params;
  params.type = type;
  for (const char* issuer : issuers)
    params.issuers.push_back(url::SecurityOrigin(url::CanonicalURL(issuer)));
  return params;
}

TEST(TrustTokenRequestHelperFactoryTest, OutcomeTable) {
  // A row names only the expected outcome. The status and the log text are derived from it with
  // FactoryOutcomeStatus and FactoryOutcomeText, so they can't disagree with the row.
  struct Case {
    const char* name;
    bool allowed;
    const char* top_frame;
    TokenOperationParams params;
    std::vector<std::string> headers;
    Outcome outcome;
    bool helper;
  };
  // Some rows also pin down how a check looks at its input. "unsuitable issuer" lists a suitable
  // issuer first, so one bad entry later in the list must be enough to refuse. "internal header"
  // puts the name second and in lower case, so the check has to look past the first header and
  // ignore case.
  const std::vector<Case> cases = {
      {"issuance", true, "https://top.test/", Params(Type::kIssuance), {},
       Outcome::kSuccessfullyCreatedAnIssuanceHelper, true},
      {"redemption", true, "https://top.test/", Params(Type::kRedemption), {},
       Outcome::kSuccessfullyCreatedARedemptionHelper, true},
      {"signing", true, "https://top.test/",
       Params(Type::kSigning, {"https://issuer.test/"}), {},
       Outcome::kSuccessfullyCreatedASigningHelper, true},
      {"no issuers", true, "https://top.test/", Params(Type::kSigning), {},
       Outcome::kEmptyIssuersParameter, false},
      {"unsuitable issuer", true, "https://top.test/",
       Params(Type::kSigning, {"https://ok.test/", "http://plain.test/"}), {},
       Outcome::kUnsuitableIssuerInIssuersParameter, false},
      {"unsuitable top frame", true, "http://plain.test/", Params(Type::kIssuance), {},
       Outcome::kUnsuitableTopFrameOrigin, false},
      {"internal header", true, "https://top.test/", Params(Type::kRedemption),
       {"Accept", "sec-redemption-record"},
       Outcome::kRequestRejectedDueToBearingAnInternalTrustTokensHeader, false},
      // The authorizer comes before every other check.
      {"refused", false, "http://plain.test/", Params(Type::kSigning), {"Sec-Time"},
       Outcome::kRejectedByAuthorizer, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The name depends on the operation type, so the signing rows share one histogram and are told
    // apart by the outcome's bucket.
    const std::string histogram = FactoryOutcomeHistogramName(c.params.type);
    // Read before the harness makes its decision; any later and the new sample would be part of
    // the baseline.
    const int before = SampleCount(histogram, static_cast<int>(c.outcome));
    // A new harness per row brings a new log, so the entries counted below belong to this request
    // alone.
    FactoryHarness h(c.allowed);
    Result result = h.Create(c.top_frame, c.params, c.headers);
    // Ends the test on failure, because the status and helper mean nothing if the callback has not
    // run.
    ASSERT_TRUE(result.answered);
    EXPECT_EQ(result.status, FactoryOutcomeStatus(c.outcome));
    EXPECT_EQ(result.helper != nullptr, c.helper);
    // One event per decision: it begins with the operation type and ends
    // with the outcome text.
    const auto requested = h.log.observer().Find(
        net::NetLogEventType::TRUST_TOKEN_OPERATION_REQUESTED);
    // Two entries make up one event, its begin and its end. This has to stop the test on failure
    // since the first entry is indexed next.
    ASSERT_EQ(requested.size(), 2u);
    EXPECT_EQ(base::DictFindInt(requested[0]->params,
                                "Operation type (lumom.TrustTokenOperationType)"),
              std::optional<int32_t>(static_cast<int32_t>(c.params.type)));
    EXPECT_EQ(h.log.Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_REQUESTED),
              (std::vector<std::string>{"begin", FactoryOutcomeText(c.outcome)}));
    EXPECT_EQ(SampleCount(histogram, static_cast<int>(c.outcome)), before + 1) << histogram;
    if (result.helper) {
      // The harness supplies creators for issuance and redemption only, so for the signing row
      // this checks a helper that the factory made by itself.
      EXPECT_EQ(result.helper->BuildOperationResult(Status::kOk).type, c.params.type);
      // Every helper comes inside the wrapper that times its steps.
      const std::string begin_time =
          OperationHistogramName("Net.TrustTokens.OperationBeginTime",
                                 c.params.type, Status::kOk);
      // The elapsed time decides which bucket a sample lands in, so the counts of all buckets are
      // added up and the bucket itself is ignored.
      int64_t before_count = 0;
      for (const auto& [bucket, count] :
           base::GetHistogramSamplesForTesting(begin_time)) {
        before_count += count;
      }
      // The callback ignores its arguments; only the timing sample matters. The histogram name
      // above was built for kOk, the status the marker helpers answer with.
      result.helper->Begin(url::CanonicalURL("https://issuer.test/"),
                           base::BindSingleUse(
                               [](std::optional<net::HttpRequestHeaders>, Status) {}));
      int64_t after_count = 0;
      for (const auto& [bucket, count] :
           base::GetHistogramSamplesForTesting(begin_time)) {
        after_count += count;
      }
      EXPECT_EQ(after_count, before_count + 1) << begin_time;
    }
  }
}

TEST(TrustTokenRequestHelperFactoryTest, WaitsForTheStoreAndDropsDoneWhenGone) {
  PendingTokenStore pending;
  // Declared outside the inner scope so that it outlives the factory and would still record a late
  // callback.
  Result result;
  {
    // The authorizer agrees, and the request below has an https top frame and an https issuer, so
    // nothing refuses it before it has to wait for the store.
    TrustTokenRequestHelperFactory factory(
        &pending, base::BindReusable([] { return true; }),
        base::BindReusable([](const TrustTokenSuitableOrigin&, const TokenOperationParams&,
                              TokenStore*, const net::SourcedNetLog&)
                        -> std::unique_ptr<TrustTokenRequestHelper> {
          // The request is for signing and is dropped while it waits, so neither creator's result
          // matters here.
          return nullptr;
        }),
        base::BindReusable([](const TrustTokenSuitableOrigin&, const TokenOperationParams&,
                              TokenStore*, const net::SourcedNetLog&)
                        -> std::unique_ptr<TrustTokenRequestHelper> {
          return nullptr;
        }));
    factory.CreateTrustTokenHelperForRequest(
        url::SecurityOrigin(url::CanonicalURL("https://top.test/")), {},
        Params(Type::kSigning, {"https://issuer.test/"}), net::SourcedNetLog(),
        base::BindSingleUse(
            [](Result* r, Status s, std::unique_ptr<TrustTokenRequestHelper> h) {
              r->answered = true;
              r->status = s;
              r->helper = std::move(h);
            },
            &result));
    EXPECT_FALSE(result.answered);
    // Shows that the request is really waiting in the queue, and not merely lost without an
    // answer.
    EXPECT_EQ(pending.queued(), 1u);
  }
  EmptyStore store;
  // Releases the queue after the factory is gone. The queued entry must notice that and leave the
  // callback unrun.
  pending.SetStore(&store);
  EXPECT_FALSE(result.answered);
}

}  // namespace
}  // namespace network
