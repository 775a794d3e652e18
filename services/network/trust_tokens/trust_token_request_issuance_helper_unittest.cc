/*
 * Runs the issuance helper against a fake cryptographer and a fake store, but on a real thread
 * pool, so that the hop to a worker and back is exercised too. The fixture's Begin and Finalize
 * turn the callbacks into return values, and Finalize keeps pumping the pool and the test thread's
 * loop until the reply arrives. Store and thread note belong to the fixture and are shared by all
 * helpers of a test, while each call of Helper starts a new log.
 */
#include "services/network/trust_tokens/trust_token_request_issuance_helper.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "services/network/trust_tokens/test/token_net_log_for_testing.h"

namespace network {
namespace {

using Status = TrustTokenOperationStatus;

// Strict base64 in, one token per byte out; notes the thread it ran on.
class FakeIssuanceCryptographer : public IssuanceCryptographer {
 public:
  // The id is written through a pointer into the fixture, so it can still be read after the
  // cryptographer is destroyed along with its helper.
  explicit FakeIssuanceCryptographer(std::thread::id* confirmed_on)
      : confirmed_on_(confirmed_on) {}
  // FakeStore calls only BeginIssuance, so this and AddKey are here to complete the interface.
  bool Initialize(int32_t batch_size) override { return batch_size >= 0; }
  bool AddKey(std::string_view) override { return true; }
  std::optional<std::string> BeginIssuance(size_t count) override {
    return base::EncodeBase64(std::string(count, 'r'));
  }
  std::optional<IssuedTokens> ConfirmIssuance(std::string_view response) override {
    *confirmed_on_ = std::this_thread::get_id();
    std::string bytes;
    // A value that doesn't decode plays the part of a malformed response, which the helper must
    // turn into kBadResponse.
    if (!base::DecodeBase64(response, &bytes)) return std::nullopt;
    IssuedTokens tokens{"key", {}};
    // The bytes "ab" become the two tokens "a" and "b", so a test can tell from the tokens which
    // header line was used.
    for (char c : bytes) tokens.tokens.push_back(std::string(1, c));
    return tokens;
  }

 private:
  std::thread::id* confirmed_on_;
};

class FakeStore : public IssuanceStore {
 public:
  // Ignores the key commitments, which is why Helper can pass a null source.
  Prepared PrepareIssuance(const TrustTokenSuitableOrigin&,
                           const TrustTokenSuitableOrigin&, KeyCommitmentSource*,
                           IssuanceCryptographer* cryptographer) override {
    net::HttpRequestHeaders headers;
    // Asks for three tokens, so the request header holds the base64 form of "rrr".
    headers.Put("Sec-Private-State-Token", *cryptographer->BeginIssuance(3));
    return {Status::kOk, headers};
  }
  Stored StoreIssuedTokens(const TrustTokenSuitableOrigin&,
                           IssuedTokens tokens) override {
    stored.push_back(std::move(tokens));
    // Counts through stored.back() because the parameter has been moved from by now.
    return {Status::kOk, static_cast<int>(stored.back().tokens.size())};
  }
  std::vector<IssuedTokens> stored;
};

class IssuanceHelperTest : public testing::Test {
 protected:
  void SetUp() override {
    base::ThreadPool::CreateAndStartInstance("IssuanceHelperTest");
  }
  // The order matters: the flush lets workers finish, the loop then runs the replies they posted
  // while the fixture still exists, and only after that is the pool dropped.
  void TearDown() override {
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // A helper writing its steps to a fresh `log_`.
  std::unique_ptr<TrustTokenRequestIssuanceHelper> Helper() {
    log_ = std::make_unique<TokenNetLogForTesting>();
    return std::make_unique<TrustTokenRequestIssuanceHelper>(
        *TrustTokenSuitableOrigin::Create(url::CanonicalURL("https://top.test/")),
        &store_, nullptr,
        std::make_unique<FakeIssuanceCryptographer>(&confirmed_on_),
        log_->net_log());
  }
  std::vector<std::string> BeginSteps() const {
    return log_->Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_ISSUANCE);
  }
  std::vector<std::string> FinalizeSteps() const {
    return log_->Steps(
        net::NetLogEventType::TRUST_TOKEN_OPERATION_FINALIZE_ISSUANCE);
  }
  Status Begin(TrustTokenRequestIssuanceHelper& helper, const char* url,
               std::optional<net::HttpRequestHeaders>* headers = nullptr) {
    // Begin is expected to answer before it returns, since the callback writes to this local.
    // Without an answer the initial kUnknownError is returned and the caller's comparison fails.
    Status status = Status::kUnknownError;
    helper.Begin(url::CanonicalURL(url),
                 base::BindSingleUse(
                     [](Status* out, std::optional<net::HttpRequestHeaders>* h,
                        std::optional<net::HttpRequestHeaders> headers, Status s) {
                       *out = s;
                       // Tests that only care about the status pass no place for the headers.
                       if (h) *h = std::move(headers);
                     },
                     &status, headers));
    return status;
  }
  // Finalizes and waits for the reply from the pool.
  std::optional<Status> Finalize(TrustTokenRequestIssuanceHelper& helper,
                                 TrustTokenResponseHeaders* headers) {
    // Stays empty until the callback has run, so "no answer" can be told from every real status.
    std::optional<Status> status;
    helper.Finalize(headers,
                    base::BindSingleUse([](std::optional<Status>* out,
                                           Status s) { *out = s; },
                                        &status));
    // Each round lets the worker finish and then runs the posted reply on this thread. Answers
    // given directly, as for a missing header, skip the loop altogether. The limit of 100 rounds
    // makes a lost reply fail the comparison instead of hanging the test.
    for (int i = 0; i < 100 && !status; ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
    return status;
  }

  // Gives the test thread the task queue on which replies from the pool run.
  base::ThreadTaskExecutor executor_;
  FakeStore store_;
  std::thread::id confirmed_on_;
  std::unique_ptr<TokenNetLogForTesting> log_;
};

// The plain http scheme makes the issuer unsuitable. The report then lacks an issuer but still has
// the top-level origin, which is known from construction.
TEST_F(IssuanceHelperTest, AnUnsuitableIssuerEndsAtBegin) {
  auto helper = Helper();
  EXPECT_EQ(Begin(*helper, "http://issuer.test/"), Status::kInvalidArgument);
  EXPECT_EQ(BeginSteps(),
            (std::vector<std::string>{"begin", "Unsuitable issuer URL"}));
  EXPECT_TRUE(FinalizeSteps().empty());
  const TokenOperationReport report = helper->BuildOperationResult(Status::kInvalidArgument);
  EXPECT_EQ(report.type, TrustTokenOperationType::kIssuance);
  EXPECT_FALSE(report.issuer);
  EXPECT_EQ(report.top_level_origin->Serialize(), "https://top.test");
}

TEST_F(IssuanceHelperTest, TheFirstTokenHeaderIsConfirmedOffTheSequence) {
  auto helper = Helper();
  std::optional<net::HttpRequestHeaders> request_headers;
  ASSERT_EQ(Begin(*helper, "https://issuer.test/", &request_headers), Status::kOk);
  EXPECT_EQ(request_headers->Lookup("Sec-Private-State-Token"),
            base::EncodeBase64("rrr"));
  // Two token lines in different case: the first must win, giving two tokens where the second
  // would give four, and both must be removed.
  TrustTokenResponseHeaders headers = {
      {"Content-Type", "text/plain"},
      {"sec-private-state-token", base::EncodeBase64("ab")},
      {"Sec-Private-State-Token", base::EncodeBase64("zzzz")}};
  EXPECT_EQ(Finalize(*helper, &headers), Status::kOk);
  // The fake noted the thread it ran on, which must not be the one that called Finalize.
  EXPECT_NE(confirmed_on_, std::this_thread::get_id());
  // Every token header is gone; the first one's tokens were kept.
  EXPECT_EQ(headers, (TrustTokenResponseHeaders{{"Content-Type", "text/plain"}}));
  ASSERT_EQ(store_.stored.size(), 1u);
  EXPECT_EQ(store_.stored[0].tokens, (std::vector<std::string>{"a", "b"}));
  const TokenOperationReport report = helper->BuildOperationResult(Status::kOk);
  EXPECT_EQ(report.issuer->Serialize(), "https://issuer.test");
  EXPECT_EQ(report.issued_token_count, 2);
}

TEST_F(IssuanceHelperTest, ResponsesWithoutUsableTokens) {
  // A row without outcome text expects the event to finish with a plain "end". The line break
  // inside the second row's value is what makes the decoder refuse it.
  const struct {
    const char* name;
    TrustTokenResponseHeaders headers;
    Status status;
    const char* outcome;
    size_t stored;
  } cases[] = {
      {"no header", {{"X", "y"}}, Status::kBadResponse,
       "Response missing Trust Tokens header", 0},
      {"not strict base64", {{"Sec-Private-State-Token", "YW\nJj"}},
       Status::kBadResponse,
       "Response rejected during processing (perhaps malformed?)", 0},
      {"an empty value", {{"Sec-Private-State-Token", ""}}, Status::kOk, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The store is shared by all rows, so tokens kept for an earlier one would spoil the count.
    store_.stored.clear();
    // Reset to the id that stands for no thread, so that a row can prove the cryptographer was not
    // called.
    confirmed_on_ = std::thread::id();
    auto helper = Helper();
    ASSERT_EQ(Begin(*helper, "https://issuer.test/"), Status::kOk);
    // A copy, because Finalize removes lines from the list it is given and the rows are const.
    TrustTokenResponseHeaders headers = c.headers;
    EXPECT_EQ(Finalize(*helper, &headers), c.status);
    EXPECT_EQ(BeginSteps(), (std::vector<std::string>{"begin", "end"}));
    EXPECT_EQ(FinalizeSteps(),
              (std::vector<std::string>{"begin", *c.outcome ? c.outcome : "end"}));
    EXPECT_EQ(store_.stored.size(), c.stored);
    // Also guards the indexing below, as only a row that stores something has a first entry.
    if (c.stored) {
      // The cryptographer is not asked about an empty value.
      EXPECT_EQ(confirmed_on_, std::thread::id());
      EXPECT_TRUE(store_.stored[0].tokens.empty());
      EXPECT_TRUE(store_.stored[0].verification_key.empty());
    }
  }
}

TEST_F(IssuanceHelperTest, AReplyAfterTheHelperWentIsDropped) {
  auto helper = Helper();
  ASSERT_EQ(Begin(*helper, "https://issuer.test/"), Status::kOk);
  TrustTokenResponseHeaders headers = {
      {"Sec-Private-State-Token", base::EncodeBase64("ab")}};
  bool answered = false;
  // Calls the helper directly, since the fixture's Finalize would wait for the reply and leave no
  // moment to destroy the helper in between.
  helper->Finalize(&headers, base::BindSingleUse([](bool* a, Status) { *a = true; },
                                                 &answered));
  // Destroys the helper after the work was posted but before this thread has run any reply.
  helper.reset();
  // Finishing the worker and then running the loop gives the reply its chance, so the checks below
  // don't pass merely because it was still on its way.
  base::ThreadPool::Get()->FlushForTesting();
  base::RunLoop().RunUntilIdle();
  EXPECT_FALSE(answered);
  EXPECT_TRUE(store_.stored.empty());
}

}  // namespace
}  // namespace network
