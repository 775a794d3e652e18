/*
 * Runs the interceptor with a real helper factory and store gate, but with scripted helpers that
 * answer at once. A Script sets the statuses a helper gives and counts its calls; the Harness
 * wires the parts together and collects the accesses, reports, headers and errors that come back.
 * Because nothing waits, a test can read the results as soon as Begin or Finalize returns. The
 * cases cover a refusal before any helper exists, failures at begin, both ends of a finalize, and
 * finalizing after a failed begin.
 */
#include "services/network/trust_tokens/trust_token_loader_interceptor.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/metrics/histogram_base.h"
#include "base/metrics/histogram_samples.h"
#include "base/metrics/statistics_recorder.h"
#include "gtest/gtest.h"
#include "services/network/trust_tokens/test/token_net_log_for_testing.h"

namespace network {
namespace {

using Status = TrustTokenOperationStatus;
using Type = TrustTokenOperationType;

// A histogram is registered only when first used, so a missing one counts as 0 samples.
int SampleCount(const std::string& name, int value) {
  base::HistogramBase* histogram =
      base::StatisticsRecorder::Find(base::Md5NameHash(name));
  return histogram ? histogram->SnapshotAll()->GetCount(value) : 0;
}

// Kept outside the helper, which the interceptor owns, so that the test can set statuses
// beforehand and read the counts afterwards. It must outlive the Harness that points to it.
struct Script {
  Status begin = Status::kOk;
  Status finalize = Status::kOk;
  int begins = 0;
  int finalizes = 0;
};

class ScriptedHelper : public TrustTokenRequestHelper {
 public:
  ScriptedHelper(Type type, Script* script) : type_(type), script_(script) {}
  void Begin(const url::CanonicalURL&, BeginDone done) override {
    ++script_->begins;
    if (script_->begin != Status::kOk) {
      // A failed begin carries no headers, only the scripted status.
      std::move(done).Run(std::nullopt, script_->begin);
      return;
    }
    net::HttpRequestHeaders headers;
    headers.Put("Sec-Private-State-Token", "request");
    std::move(done).Run(std::move(headers), Status::kOk);
  }
  void Finalize(TrustTokenResponseHeaders*, FinalizeDone done) override {
    ++script_->finalizes;
    std::move(done).Run(script_->finalize);
  }
  TokenOperationReport BuildOperationResult(Status status) override {
    TokenOperationReport report;
    report.type = type_;
    report.status = status;
    // A marker for the helper's own reports: the report that the interceptor builds itself on a
    // refusal leaves this count unset.
    report.issued_token_count = 3;
    return report;
  }

 private:
  Type type_;
  Script* script_;
};

// Satisfies the gate with a store that holds nothing; the scripted helpers ignore it.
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

struct Harness {
  Harness(bool allowed, Script* script) {
    // The store is given before any operation begins, so no work has to wait in the gate's queue.
    pending.SetStore(&store);
    // One maker serves both factory slots. The bound Type tells them apart, so a helper's report
    // shows the slot it came from.
    auto maker = [](Type type, Script* script, const TrustTokenSuitableOrigin&,
                    const TokenOperationParams&, TokenStore*,
                    const net::SourcedNetLog&) -> std::unique_ptr<TrustTokenRequestHelper> {
      return std::make_unique<ScriptedHelper>(type, script);
    };
    interceptor = std::make_unique<TrustTokenLoaderInterceptor>(
        std::make_unique<TrustTokenRequestHelperFactory>(
            &pending, base::BindReusable([](bool a) { return a; }, allowed),
            base::BindReusable(maker, Type::kIssuance, script),
            base::BindReusable(maker, Type::kRedemption, script)));
  }

  void Begin(Type type) {
    TokenOperationParams params;
    params.type = type;
    // The request and the top frame have different origins, so a test can tell whether the issuer
    // was taken from the right one.
    interceptor->BeginOperation(
        type, url::CanonicalURL("https://issuer.test/x"),
        url::SecurityOrigin(url::CanonicalURL("https://top.test/")), {}, params,
        log.net_log(),
        base::BindSingleUse([](Harness* h) {
          return TrustTokenLoaderInterceptor::AccessObserver(base::BindReusable(
              [](Harness* h, const TokenAccessDetails& d) { h->accesses.push_back(d); }, h));
        }, this),
        base::BindSingleUse([](Harness* h) {
          return TrustTokenLoaderInterceptor::ReportCallback(base::BindReusable(
              [](Harness* h, const TokenOperationReport& r) { h->reports.push_back(r); }, h));
        }, this),
        base::BindSingleUse(
            [](Harness* h, std::optional<net::HttpRequestHeaders> headers, int error) {
              h->begun = true;
              h->headers = std::move(headers);
              h->begin_error = error;
            },
            this));
  }
  void Finalize() {
    interceptor->FinalizeOperation(
        nullptr, base::BindSingleUse([](Harness* h, int e) { h->finalize_error = e; }, this));
  }

  TokenNetLogForTesting log;
  EmptyStore store;
  PendingTokenStore pending;
  // Declared after the log, the store and the gate, so it is destroyed before them; the factory
  // inside it points to the gate.
  std::unique_ptr<TrustTokenLoaderInterceptor> interceptor;
  std::vector<TokenAccessDetails> accesses;
  std::vector<TokenOperationReport> reports;
  bool begun = false;
  std::optional<net::HttpRequestHeaders> headers;
  // Both errors start at 1, which is neither success (0) nor one of the negative network errors,
  // so a callback that did not run is noticed.
  int begin_error = 1;
  int finalize_error = 1;
};

TEST(TrustTokenLoaderInterceptorTest, RefusedAuthorizer) {
  Script script;
  Harness h(false, &script);
  h.Begin(Type::kRedemption);
  ASSERT_TRUE(h.begun);
  EXPECT_EQ(h.begin_error, -506);
  // The authorizer refuses before a helper is made, so the script is not touched.
  EXPECT_EQ(script.begins, 0);
  ASSERT_EQ(h.accesses.size(), 1u);
  EXPECT_TRUE(h.accesses[0].blocked);
  // For a redemption the issuer is the origin of the request URL, without its path /x.
  EXPECT_EQ(h.accesses[0].issuer->Serialize(), "https://issuer.test");
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].status, Status::kUnauthorized);
  // Absent rather than 3, which shows that the interceptor built this report without a helper.
  EXPECT_FALSE(h.reports[0].issued_token_count.has_value());
  // The refusal is the request's own event.
  EXPECT_EQ(h.log.Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_REQUESTED),
            (std::vector<std::string>{
                "begin", "Rejected by authorizer (check cookie settings?)"}));
}

TEST(TrustTokenLoaderInterceptorTest, BeginStatusesBecomeNetworkErrors) {
  // The first two statuses mean that no request needs to be sent and give -507; the failures give
  // -506.
  const struct {
    Status status;
    int error;
  } cases[] = {{Status::kAlreadyExists, -507},
               {Status::kOperationSuccessfullyFulfilledLocally, -507},
               {Status::kBadResponse, -506},
               {Status::kInvalidArgument, -506}};
  for (const auto& c : cases) {
    // Read anew for each case, as the histogram outlives the Harness and keeps earlier samples.
    const int before = SampleCount("Net.TrustTokens.OperationOutcome.Redemption",
                                   static_cast<int>(c.status));
    Script script;
    script.begin = c.status;
    Harness h(true, &script);
    h.Begin(Type::kRedemption);
    EXPECT_EQ(h.begin_error, c.error) << static_cast<int>(c.status);
    EXPECT_FALSE(h.headers.has_value());
    ASSERT_EQ(h.reports.size(), 1u);
    EXPECT_EQ(h.reports[0].status, c.status);
    EXPECT_EQ(h.reports[0].issued_token_count, 3);  // from the helper
    // The authorizer agreed, so the access is not blocked even though the operation then failed.
    EXPECT_FALSE(h.accesses[0].blocked);
    EXPECT_EQ(SampleCount("Net.TrustTokens.OperationOutcome.Redemption",
                          static_cast<int>(c.status)),
              before + 1);
  }
}

TEST(TrustTokenLoaderInterceptorTest, BeginThenFinalizeReportsOnce) {
  Script script;
  Harness h(true, &script);
  h.Begin(Type::kIssuance);
  EXPECT_EQ(h.begin_error, 0);
  ASSERT_TRUE(h.headers.has_value());
  EXPECT_EQ(h.headers->GetHeader("Sec-Private-State-Token"), "request");
  // A successful begin is only half of the operation, so its report waits for finalize.
  EXPECT_TRUE(h.reports.empty());
  h.Finalize();
  EXPECT_EQ(h.finalize_error, 0);
  ASSERT_EQ(h.reports.size(), 1u);
  EXPECT_EQ(h.reports[0].status, Status::kOk);

  Script failing;
  failing.finalize = Status::kBadResponse;
  Harness f(true, &failing);
  f.Begin(Type::kIssuance);
  f.Finalize();
  // Begin succeeded and the response was refused, so the failure reaches the loader through the
  // finalize callback and appears in the single report.
  EXPECT_EQ(f.finalize_error, -506);
  ASSERT_EQ(f.reports.size(), 1u);
  EXPECT_EQ(f.reports[0].status, Status::kBadResponse);
}

TEST(TrustTokenLoaderInterceptorTest, LoadFlagsAndMisuse) {
  TokenOperationParams params;
  params.type = Type::kSigning;
  EXPECT_EQ(TrustTokenLoaderInterceptor::ExtraLoadFlags(params), 0);
  params.type = Type::kIssuance;
  EXPECT_EQ(TrustTokenLoaderInterceptor::ExtraLoadFlags(params), 2);
  params.type = Type::kRedemption;
  EXPECT_EQ(TrustTokenLoaderInterceptor::ExtraLoadFlags(params), 2);
  Script script;
  // The failed begin leaves kBadResponse as the last status, which the check in FinalizeOperation
  // refuses.
  script.begin = Status::kBadResponse;
  Harness h(true, &script);
  h.Begin(Type::kIssuance);
  // The call is expected to end the process, so gtest runs it in a child process and the test
  // itself goes on.
  EXPECT_DEATH(h.Finalize(), "");
}

}  // namespace
}  // namespace network
