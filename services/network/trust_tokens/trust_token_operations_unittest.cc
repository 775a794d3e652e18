// Issuance, redemption and signing one after the other through the request
// helpers with the shipped cryptographers, against the tests' own issuer:
// the issuer's key commitment sets up the issuance request, its response
// yields tokens, a token is redeemed for the issuer's record, and the record
// goes out on a signing request.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "services/network/trust_tokens/test/token_net_log_for_testing.h"
#include "services/network/trust_tokens/cryptographers.h"
#include "services/network/trust_tokens/redemption_and_signing.h"
#include "services/network/trust_tokens/test/voprf_issuer_oracle.h"
#include "services/network/trust_tokens/trust_token_request_issuance_helper.h"
#include "services/network/trust_tokens/trust_token_request_redemption_helper.h"

namespace network {
namespace {

using Status = TrustTokenOperationStatus;
using test::AskIssuer;
using test::IssuerAnswer;
using test::Quoted;

constexpr char kTokenHeader[] = "Sec-Private-State-Token";
constexpr char kVersionHeader[] = "Sec-Private-State-Token-Crypto-Version";

// What an issuer commits to: its keys and the batch size.
struct Commitment : KeyCommitmentSource {
  // Stays 0 until `SetUp()` sets it to 3. `PrepareIssuance()` passes it both to `Initialize()` and
  // to `BeginIssuance()`, so the size the cryptographer is set up for and the number of tokens
  // asked for cannot differ.
  int32_t batch_size = 0;
  std::vector<std::string> keys;
};

// The token store of one issuer: asks for a batch of tokens under the
// committed keys, keeps what comes back and spends the oldest token first.
class MemoryStore : public IssuanceStore,
                    public RedemptionStore,
                    public TokenStore {
 public:
  IssuanceStore::Prepared PrepareIssuance(const TrustTokenSuitableOrigin&,
                           const TrustTokenSuitableOrigin&,
                           KeyCommitmentSource* source,
                           IssuanceCryptographer* cryptographer) override {
    // The cast is unchecked: this store works only with a helper that was given a `Commitment`, as
    // `IssuanceHelper()` does.
    auto* commitment = static_cast<Commitment*>(source);
    if (!cryptographer->Initialize(commitment->batch_size))
      return {Status::kInternalError, std::nullopt};
    // Keys go in after `Initialize()` and before `BeginIssuance()`. One refused key ends the whole
    // issuance, with kFailedPrecondition to tell it from the cryptographer's other failures, which
    // give kInternalError.
    for (const std::string& key : commitment->keys) {
      if (!cryptographer->AddKey(key)) return {Status::kFailedPrecondition, std::nullopt};
    }
    std::optional<std::string> request =
        cryptographer->BeginIssuance(static_cast<size_t>(commitment->batch_size));
    if (!request) return {Status::kInternalError, std::nullopt};
    net::HttpRequestHeaders headers;
    headers.Put(kTokenHeader, *request);
    headers.Put(kVersionHeader, "PrivateStateTokenV3");
    return {Status::kOk, std::move(headers)};
  }
  Stored StoreIssuedTokens(const TrustTokenSuitableOrigin&,
                           IssuedTokens issued) override {
    // Appending at the back keeps the oldest token at the front, where `PrepareRedemption()` takes
    // it. Each token also keeps the key it was verified with, since redemption has to report that
    // key later.
    for (std::string& body : issued.tokens) {
      TrustToken token;
      token.set_body(std::move(body));
      token.set_signing_key(issued.verification_key);
      tokens.push_back(std::move(token));
    }
    // The loop moved the strings out but left the vector's length alone, so the size is still the
    // number of tokens stored.
    return {Status::kOk, static_cast<int>(issued.tokens.size())};
  }

  RedemptionStore::Prepared PrepareRedemption(
      const TrustTokenSuitableOrigin&, const TrustTokenSuitableOrigin& top_level,
      int32_t, RedemptionCryptographer* cryptographer) override {
    if (tokens.empty()) return {Status::kResourceExhausted, std::nullopt, ""};
    // The token leaves the store before the cryptographer runs. A failure below therefore still
    // spends it, and no token is offered twice.
    TrustToken token = std::move(tokens.front());
    tokens.erase(tokens.begin());
    std::optional<std::string> request;
    // `request` stays empty when `Initialize()` fails, so both failures end in the one return
    // below.
    if (cryptographer->Initialize(1))
      request = cryptographer->BeginRedemption(token.body(), top_level.origin());
    if (!request) return {Status::kInternalError, std::nullopt, ""};
    net::HttpRequestHeaders headers;
    headers.Put(kTokenHeader, *request);
    headers.Put(kVersionHeader, "PrivateStateTokenV3");
    // The key travels with the headers so that the finished record can name it; the redemption
    // test compares it with the committed key.
    return {Status::kOk, std::move(headers), token.signing_key()};
  }
  Status StoreRedemptionRecord(const TrustTokenSuitableOrigin& issuer,
                               const TrustTokenSuitableOrigin& top_level,
                               TrustTokenRedemptionRecord record) override {
    records[issuer.Serialize() + " " + top_level.Serialize()] = std::move(record);
    return Status::kOk;
  }

  // The issuer is ignored because the store serves a single one.
  bool HasTokens(const TrustTokenSuitableOrigin&) override { return !tokens.empty(); }
  bool HasRedemptionRecord(const TrustTokenSuitableOrigin& issuer,
                           const TrustTokenSuitableOrigin& top_level) override {
    return records.count(issuer.Serialize() + " " + top_level.Serialize()) != 0;
  }
  std::optional<std::string> RetrieveRedemptionRecordBody(
      const TrustTokenSuitableOrigin& issuer,
      const TrustTokenSuitableOrigin& top_level) override {
    auto it = records.find(issuer.Serialize() + " " + top_level.Serialize());
    // An empty result makes the signing helper leave this issuer out; it is not an error.
    if (it == records.end()) return std::nullopt;
    return it->second.body();
  }

  std::vector<TrustToken> tokens;
  std::map<std::string, TrustTokenRedemptionRecord> records;
};

// Time stands still, so tests can compare times exactly. The value is 1767225600 whole seconds
// plus 123456 microseconds; the odd fraction shows whether a reader keeps or drops the part below
// a second.
class FixedClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  base::WallTime now = base::WallTime::UnixEpoch() +
                       base::TimeDelta::FromMicroseconds(INT64_C(1767225600123456));
};

// `url` must give a suitable origin, because the optional is dereferenced without a check.
TrustTokenSuitableOrigin Suitable(const char* url) {
  return *TrustTokenSuitableOrigin::Create(url::CanonicalURL(url));
}

// Each test gets a fresh issuer key, an empty store and its own thread pool. The helpers borrow
// the store, commitment and clock by pointer, so they are created inside the test body and end
// before these members do.
class TokenOperationsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The pool has to exist before `Finalize()` or `TearDown()` calls `ThreadPool::Get()`.
    base::ThreadPool::CreateAndStartInstance("TokenOperationsTest");
    // Key id 21 is repeated in `Issue()`; the two must agree for the issuer to answer under the
    // key committed here.
    std::optional<IssuerAnswer> answer =
        AskIssuer("{\"op\": \"keygen\", \"key_id\": 21}");
    ASSERT_TRUE(answer.has_value());
    secret_ = answer->Get("secret");
    std::string key;
    // The secret stays in the text form the issuer gave, since it only goes back to it, while the
    // key is decoded because the cryptographer is handed the raw bytes.
    ASSERT_TRUE(base::DecodeBase64(answer->Get("key"), &key));
    commitment_.batch_size = 3;
    commitment_.keys = {key};
  }
  void TearDown() override {
    // The order matters: finishing the pool's work can post replies to this thread, the loop then
    // runs them, and only after that may the pool go.
    base::ThreadPool::Get()->FlushForTesting();
    base::RunLoop().RunUntilIdle();
    base::ThreadPool::SetInstance(nullptr);
  }

  // The request header value `helper` begins with.
  std::string Begin(TrustTokenRequestHelper& helper, const char* url,
                    const char* header = kTokenHeader) {
    // The callback writes to these two locals, so it has to run before `Begin()` returns. No loop
    // is run here: a helper that answered later would leave kUnknownError and fail the check
    // below.
    Status status = Status::kUnknownError;
    std::optional<net::HttpRequestHeaders> headers;
    helper.Begin(url::CanonicalURL(url),
                 base::BindSingleUse(
                     [](Status* s, std::optional<net::HttpRequestHeaders>* h,
                        std::optional<net::HttpRequestHeaders> headers,
                        Status status) {
                       *s = status;
                       *h = std::move(headers);
                     },
                     &status, &headers));
    EXPECT_EQ(status, Status::kOk);
    // Missing headers and a missing `header` both come back as an empty string, so callers check
    // for that before they use the value.
    if (!headers) return std::string();
    // Wrapping `header` in a string_view compares the text instead of the pointers. Signing asks
    // for another header and skips the version check.
    if (std::string_view(header) == kTokenHeader) {
      EXPECT_EQ(headers->GetHeader(kVersionHeader), "PrivateStateTokenV3");
    }
    return headers->GetHeader(header).value_or("");
  }
  Status Finalize(TrustTokenRequestHelper& helper,
                  TrustTokenResponseHeaders* lines) {
    // Empty means that the callback has not run, which no status value could say.
    std::optional<Status> status;
    helper.Finalize(lines, base::BindSingleUse(
                               [](std::optional<Status>* out, Status s) { *out = s; },
                               &status));
    // Each round finishes pool work, then runs the replies it posted here, which may start more
    // pool work. The limit of 100 rounds turns a callback that never comes into kUnknownError
    // instead of a hang.
    for (int i = 0; i < 100 && !status; ++i) {
      base::ThreadPool::Get()->FlushForTesting();
      base::RunLoop().RunUntilIdle();
    }
    return status.value_or(Status::kUnknownError);
  }
  // `request` is the header value from `Begin()`, passed on unchanged. If the issuer gives no
  // answer the result is an empty string, which the caller then uses as the header value.
  std::string Issue(const std::string& request, const std::string& tamper = "") {
    std::optional<IssuerAnswer> answer =
        AskIssuer("{\"op\": \"issue\", \"secret\": " + Quoted(secret_) +
                  ", \"key_id\": 21, \"request\": " + Quoted(request) +
                  ", \"tamper\": " + Quoted(tamper) + "}");
    return answer ? answer->Get("response") : std::string();
  }
  std::unique_ptr<TrustTokenRequestIssuanceHelper> IssuanceHelper() {
    return std::make_unique<TrustTokenRequestIssuanceHelper>(
        Suitable("https://top.test/"), &store_, &commitment_,
        std::make_unique<BoringsslIssuanceCryptographer>(), log_.net_log());
  }

  // Declared first, so it is built before the other members and destroyed after them; the run
  // loops in `Finalize()` and `TearDown()` depend on it.
  base::ThreadTaskExecutor executor_;
  TokenNetLogForTesting log_;
  std::string secret_;
  Commitment commitment_;
  MemoryStore store_;
  FixedClock clock_;
};

TEST_F(TokenOperationsTest, IssuedTokensAreRedeemedAndTheRecordSigned) {
  // Issuance: the committed key and batch size make the request; the
  // issuer's header leaves the response and its tokens enter the store.
  std::unique_ptr<TrustTokenRequestIssuanceHelper> issuance = IssuanceHelper();
  const std::string request = Begin(*issuance, "https://issuer.test/issue");
  ASSERT_FALSE(request.empty());
  TrustTokenResponseHeaders lines = {{"Content-Type", "text/plain"},
                                     {"sec-private-state-token", Issue(request)}};
  ASSERT_EQ(Finalize(*issuance, &lines), Status::kOk);
  EXPECT_EQ(lines, (TrustTokenResponseHeaders{{"Content-Type", "text/plain"}}));
  ASSERT_EQ(store_.tokens.size(), 3u);
  EXPECT_EQ(issuance->BuildOperationResult(Status::kOk).issued_token_count, 3);
  EXPECT_EQ(store_.tokens[0].signing_key(), commitment_.keys[0]);
  // Token bodies are raw bytes, so each is encoded and quoted to fit into the JSON list; three
  // tokens give three strings separated by ", ".
  std::string list;
  for (const TrustToken& token : store_.tokens)
    list += std::string(list.empty() ? "" : ", ") + Quoted(base::EncodeBase64(token.body()));
  std::optional<IssuerAnswer> verified = AskIssuer(
      "{\"op\": \"verify\", \"secret\": " + Quoted(secret_) + ", \"tokens\": [" + list + "]}");
  ASSERT_TRUE(verified.has_value());
  // One "1" for each token of the batch of 3: the issuer accepts the tokens themselves, beyond the
  // helper having accepted its response.
  EXPECT_EQ(verified->All("valid"), (std::vector<std::string>{"1", "1", "1"}));

  // Redemption: the oldest token goes to the issuer, which accepts it and
  // answers with the record kept for the top-level site.
  TrustTokenRequestRedemptionHelper redemption(
      Suitable("https://top.test/"), 0, &store_,
      std::make_unique<BoringsslRedemptionCryptographer>(&clock_), &clock_);
  const std::string redeem = Begin(redemption, "https://issuer.test/redeem");
  ASSERT_FALSE(redeem.empty());
  // `Begin()` alone takes the token, 3 down to 2, before any response arrives.
  EXPECT_EQ(store_.tokens.size(), 2u);
  std::optional<IssuerAnswer> redeemed = AskIssuer(
      "{\"op\": \"redeem\", \"secret\": " + Quoted(secret_) + ", \"request\": " +
      Quoted(redeem) + "}");
  ASSERT_TRUE(redeemed.has_value());
  EXPECT_EQ(redeemed->Get("valid"), "1");
  // The request carries the clock's time in whole seconds: 1767225600123456 microseconds become
  // 1767225600.
  EXPECT_EQ(redeemed->Get("time"), "1767225600");
  const std::string record = redeemed->Get("record");
  // Both token headers must be taken out and the unrelated one left in place. The lifetime arrives
  // as text and is kept as the number 3600.
  lines = {{"Sec-Private-State-Token", record},
           {"Sec-Private-State-Token-Lifetime", "3600"},
           {"X-Other", "kept"}};
  ASSERT_EQ(Finalize(redemption, &lines), Status::kOk);
  EXPECT_EQ(lines, (TrustTokenResponseHeaders{{"X-Other", "kept"}}));
  const std::string where = "https://issuer.test https://top.test";
  // Checked before the lookup below, because `operator[]` would insert an empty record for a
  // missing key.
  ASSERT_EQ(store_.records.count(where), 1u);
  const TrustTokenRedemptionRecord& kept = store_.records[where];
  EXPECT_EQ(kept.body(), record);
  EXPECT_EQ(kept.token_verification_key(), commitment_.keys[0]);
  EXPECT_EQ(kept.lifetime(), 3600);
  // Unlike the time sent to the issuer, the record's creation time keeps the microseconds.
  EXPECT_EQ(kept.creation_time().value(), clock_.now.ToMicroseconds());

  // Signing: the record goes out for its issuer.
  TrustTokenRequestSigningHelper signing(
      &store_, {{Suitable("https://issuer.test/")}, Suitable("https://top.test/")});
  // The request goes to a third site, neither issuer nor top level: the record is found through
  // the helper's parameters, not through the URL. One issuer with a record gives one item, its
  // quoted origin followed by the record as a parameter.
  EXPECT_EQ(Begin(signing, "https://site.test/", "Sec-Redemption-Record"),
            "\"https://issuer.test\";redemption-record=\"" + record + "\"");
}

// An issuer whose proof does not hold for the committed key gives no tokens.
TEST_F(TokenOperationsTest, AResponseWithoutAValidProofStoresNothing) {
  std::unique_ptr<TrustTokenRequestIssuanceHelper> issuance = IssuanceHelper();
  const std::string request = Begin(*issuance, "https://issuer.test/issue");
  // The request is a proper one and only the issuer's answer is altered, so the rejection has to
  // come from checking the response.
  TrustTokenResponseHeaders lines = {
      {"Sec-Private-State-Token", Issue(request, "other_key")}};
  EXPECT_EQ(Finalize(*issuance, &lines), Status::kBadResponse);
  // The log has to show the step both starting and ending with its reason; a rejection that left
  // the event open would fail here.
  EXPECT_EQ(
      log_.Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_FINALIZE_ISSUANCE),
      (std::vector<std::string>{
          "begin", "Response rejected during processing (perhaps malformed?)"}));
  // The token header is stripped even though the response is rejected, so it does not reach
  // whoever reads the headers next.
  EXPECT_TRUE(lines.empty());
  // `StoreIssuedTokens()` appends whatever it is given without checks, so an empty store means
  // that no token got past the proof.
  EXPECT_TRUE(store_.tokens.empty());
}

}  // namespace
}  // namespace network
