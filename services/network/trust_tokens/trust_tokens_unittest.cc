/*
 * Tests the parts that private-state-token operations share: which origins qualify, the names and
 * codes of types, statuses and outcomes, queries that wait for a store, redemption data and
 * lifetimes, and the signing headers. The last two tests run the signing helper as a whole on an
 * in-memory record store and also check its log. Callbacks write into locals of the test or of
 * RunBegin, so a result can be read once the call that triggers it has returned.
 */
#include <map>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "components/cbor/reader.h"
#include "gtest/gtest.h"
#include "services/network/public/cpp/trustworthy_origins.h"
#include "services/network/trust_tokens/test/token_net_log_for_testing.h"
#include "services/network/trust_tokens/cryptographers.h"
#include "services/network/trust_tokens/pending_token_store.h"
#include "services/network/trust_tokens/redemption_and_signing.h"
#include "services/network/trust_tokens/suitable_origin.h"
#include "services/network/trust_tokens/trust_token_request_helper.h"
#include "services/network/trust_tokens/trust_token_types.h"

namespace network {
namespace {

using Status = TrustTokenOperationStatus;
using Type = TrustTokenOperationType;

// Only for URLs that qualify: the expectation names the URL when one does not, but the dereference
// after it still needs a value.
TrustTokenSuitableOrigin Suitable(const char* url) {
  std::optional<TrustTokenSuitableOrigin> origin =
      TrustTokenSuitableOrigin::Create(url::CanonicalURL(url));
  EXPECT_TRUE(origin.has_value()) << url;
  return *origin;
}

// Any https origin qualifies whatever its port, while http does so only for the local host, by
// name or by IPv4 or IPv6 loopback address. Other schemes are refused, even the encrypted wss.
TEST(TrustTokenSuitableOriginTest, HttpsAndLocalHttpOnly) {
  const struct {
    const char* url;
    bool suitable;
  } cases[] = {
      {"https://issuer.test/", true},
      {"https://issuer.test:8443/path", true},
      {"http://localhost/", true},
      {"http://127.0.0.1:8080/", true},
      {"http://[::1]/", true},
      {"http://issuer.test/", false},
      {"file:///etc/hosts", false},
      {"data:text/plain,x", false},
      {"wss://issuer.test/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrustTokenSuitableOrigin::Create(url::CanonicalURL(c.url)).has_value(),
              c.suitable)
        << c.url;
  }
  // A default-constructed origin names no host and is refused as well.
  EXPECT_FALSE(TrustTokenSuitableOrigin::Create(url::SecurityOrigin()).has_value());
  // The path is dropped, but the port 8443 stays part of the origin.
  EXPECT_EQ(Suitable("https://issuer.test:8443/x").Serialize(), "https://issuer.test:8443");
}

// Beyond the local host, "http" takes the user's word: the origins and
// host patterns that the secure-origin allow list holds, and only those.
TEST(TrustTokenSuitableOriginTest, HttpOriginsListedAsSecureAreSuitable) {
  // The list outlives this test unless it is reset, and would change what other tests see as
  // suitable.
  SetSecureOriginAllowlistForTesting(
      ParseSecureOriginAllowlist("http://issuer.test:8080, *.tokens.test"));
  // A listed origin matches with its port, so 8080 does not admit the default port. The pattern
  // "*.tokens.test" takes in a subdomain but not "tokens.test" itself. The ws row shows that a
  // matching host does not make up for the wrong scheme.
  const struct {
    const char* url;
    bool suitable;
  } cases[] = {
      {"http://issuer.test:8080/", true},
      {"http://issuer.test/", false},
      {"http://a.tokens.test/", true},
      {"http://tokens.test/", false},
      {"http://other.test/", false},
      {"ws://a.tokens.test/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TrustTokenSuitableOrigin::Create(url::CanonicalURL(c.url)).has_value(),
              c.suitable)
        << c.url;
  }
  // The checks above are EXPECTs, which do not leave the test on failure, so this reset is reached
  // either way.
  SetSecureOriginAllowlistForTesting({});
}

TEST(TrustTokenTypesTest, NamesStatusesAndOutcomes) {
  EXPECT_STREQ(OperationTypeName(Type::kIssuance), "Issuance");
  EXPECT_STREQ(OperationTypeName(Type::kRedemption), "Redemption");
  EXPECT_STREQ(OperationTypeName(Type::kSigning), "Signing");
  // 3 is one past the last type. The death test runs the call in a child process, so the checks
  // below still run.
  EXPECT_DEATH(OperationTypeName(static_cast<Type>(3)), "");

  // 0 to 12 covers each status of the enum; a status added after 12 needs a higher bound here.
  for (int s = 0; s <= 12; ++s) {
    const Status status = static_cast<Status>(s);
    const bool success = s == 0 || s == 5 || s == 11;
    EXPECT_EQ(IsSuccessForMetrics(status), success) << s;
    EXPECT_EQ(NetErrorForBeginStatus(status), s == 0 ? 0 : (s == 5 || s == 11) ? -507 : -506) << s;
  }
  EXPECT_EQ(OperationHistogramName("Net.TrustTokens.OperationBeginTime", Type::kIssuance,
                                   Status::kInvalidArgument),
            "Net.TrustTokens.OperationBeginTime.Failure.Issuance");
  EXPECT_EQ(OperationHistogramName("Net.TrustTokens.OperationBeginTime", Type::kSigning,
                                   Status::kOperationSuccessfullyFulfilledLocally),
            "Net.TrustTokens.OperationBeginTime.Success.Signing");
  EXPECT_EQ(FactoryOutcomeHistogramName(Type::kRedemption),
            "Net.TrustTokens.RequestHelperFactoryOutcome.Redemption");

  // The expected texts are spelled out, so rewording a message in FactoryOutcomeText has to be
  // repeated here.
  const struct {
    RequestHelperFactoryOutcome outcome;
    const char* text;
    Status status;
  } outcomes[] = {
      {RequestHelperFactoryOutcome::kSuccessfullyCreatedAnIssuanceHelper,
       "Successfully created an issuance helper", Status::kOk},
      {RequestHelperFactoryOutcome::kSuccessfullyCreatedARedemptionHelper,
       "Successfully created a redemption helper", Status::kOk},
      {RequestHelperFactoryOutcome::kSuccessfullyCreatedASigningHelper,
       "Successfully created a signing helper", Status::kOk},
      {RequestHelperFactoryOutcome::kEmptyIssuersParameter, "Empty 'issuers' parameter",
       Status::kInvalidArgument},
      {RequestHelperFactoryOutcome::kUnsuitableIssuerInIssuersParameter,
       "Unsuitable issuer in 'issuers' parameter", Status::kInvalidArgument},
      {RequestHelperFactoryOutcome::kUnsuitableTopFrameOrigin, "Unsuitable top frame origin",
       Status::kFailedPrecondition},
      {RequestHelperFactoryOutcome::kRequestRejectedDueToBearingAnInternalTrustTokensHeader,
       "Request rejected due to bearing an internal Trust Tokens header",
       Status::kInvalidArgument},
      {RequestHelperFactoryOutcome::kRejectedByAuthorizer,
       "Rejected by authorizer (check cookie settings?)", Status::kUnauthorized},
  };
  // Ties the table to the declared count: raising the constant for a new outcome without adding a
  // row stops the test here.
  ASSERT_EQ(std::size(outcomes), static_cast<size_t>(kRequestHelperFactoryOutcomeCount));
  for (const auto& o : outcomes) {
    EXPECT_STREQ(FactoryOutcomeText(o.outcome), o.text);
    EXPECT_EQ(FactoryOutcomeStatus(o.outcome), o.status) << o.text;
  }
}

TEST(TrustTokenTypesTest, InternalHeadersAreFoundInTheirOrder) {
  // Size, first and last entry pin the table, so adding a header or moving one of the ends shows
  // up here.
  ASSERT_EQ(TrustTokenRequestHeaders().size(), 7u);
  EXPECT_STREQ(TrustTokenRequestHeaders().front(), "Sec-Signature");
  EXPECT_STREQ(TrustTokenRequestHeaders().back(), "Sec-Private-State-Token-Lifetime");
  const std::vector<std::string> none = {"Accept", "Sec-Fetch-Mode"};
  EXPECT_FALSE(FindInternalHeader(none).has_value());
  // Listed in the reverse of the table's order and in other letter case. The result shows that the
  // table's order wins and that its own spelling is returned.
  const std::vector<std::string> two = {"sec-private-state-token-lifetime", "SEC-TIME"};
  EXPECT_EQ(FindInternalHeader(two), "Sec-Time");
}

class FakeStore : public TokenStore {
 public:
  bool HasTokens(const TrustTokenSuitableOrigin& issuer) override {
    return issuer.Serialize() == "https://issuer.test";
  }
  bool HasRedemptionRecord(const TrustTokenSuitableOrigin& issuer,
                           const TrustTokenSuitableOrigin& top) override {
    return issuer.Serialize() == "https://issuer.test" &&
           top.Serialize() == "https://top.test";
  }
  std::optional<std::string> RetrieveRedemptionRecordBody(
      const TrustTokenSuitableOrigin&, const TrustTokenSuitableOrigin&) override {
    return std::nullopt;
  }
};

// Follows queries through each state of the pending store: not yet set, set, set after the
// answerer is gone, and no pending store at all.
TEST(TrustTokenQueryAnswererTest, AnswersThroughThePendingStore) {
  std::vector<TokenQueryResult> answers;
  // Makes a fresh single-use callback per query. They append to the same vector, so an index in
  // `answers` is the order of answering, not of asking.
  auto record = [&answers]() {
    return base::BindSingleUse(
        [](std::vector<TokenQueryResult>* out, TokenQueryResult r) { out->push_back(r); },
        &answers);
  };
  PendingTokenStore pending;
  TrustTokenQueryAnswerer answerer(Suitable("https://top.test/"), &pending);
  // Unsuitable: answered at once.
  answerer.QueryTokens(url::SecurityOrigin(url::CanonicalURL("http://issuer.test/")), record());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, Status::kInvalidArgument);
  EXPECT_FALSE(answers[0].answer);
  // Suitable: waits for the store, then answers in order.
  answerer.QueryTokens(url::SecurityOrigin(url::CanonicalURL("https://issuer.test/")), record());
  answerer.QueryRedemptionRecord(url::SecurityOrigin(url::CanonicalURL("https://other.test/")),
                                 record());
  // Still only the refusal from before: both suitable queries are held back until a store arrives.
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(pending.queued(), 2u);
  FakeStore store;
  // Runs the queue before it returns, in the order the queries were made: yes for issuer.test,
  // then no for other.test.
  pending.SetStore(&store);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[1].answer);
  EXPECT_FALSE(answers[2].answer);
  // With the store in place nothing is queued any more, and the answer is there when the call
  // returns.
  answerer.QueryRedemptionRecord(url::SecurityOrigin(url::CanonicalURL("https://issuer.test/")),
                                 record());
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_TRUE(answers[3].answer);

  // A closure queued for an answerer that is gone runs nothing.
  PendingTokenStore later;
  {
    // The inner block ends this answerer's life while its query still sits in `later`, which lives
    // on.
    TrustTokenQueryAnswerer gone(Suitable("https://top.test/"), &later);
    gone.QueryTokens(url::SecurityOrigin(url::CanonicalURL("https://issuer.test/")), record());
  }
  later.SetStore(&store);
  // The count is unchanged: the caller's callback is dropped, not run with an error.
  EXPECT_EQ(answers.size(), 4u);

  // Without any store, a suitable query is answered at once with 3.
  TrustTokenQueryAnswerer storeless(Suitable("https://top.test/"), nullptr);
  storeless.QueryTokens(url::SecurityOrigin(url::CanonicalURL("https://issuer.test/")), record());
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[4].status, Status::kFailedPrecondition);
  EXPECT_FALSE(answers[4].answer);
}

TEST(TrustTokenRedemptionTest, RedemptionDataPutsTheOriginFirst) {
  const std::vector<uint8_t> data =
      *BuildRedemptionData(Suitable("https://top.test/").origin(), 1767225600);
  std::optional<cbor::CborValue> value = cbor::CborReader::Read(data);
  ASSERT_TRUE(value.has_value());
  // The map is iterated in its key order, and the 16-character "redeeming-origin" comes before the
  // 20-character "redemption-timestamp".
  const cbor::CborMap& map = value->GetMap();
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.begin()->first.GetString(), "redeeming-origin");
  EXPECT_EQ(map.begin()->second.GetString(), "https://top.test");
  EXPECT_EQ((++map.begin())->first.GetString(), "redemption-timestamp");
  EXPECT_EQ((++map.begin())->second.GetUnsigned(), 1767225600);
  // The bytes: a2, then the 16-byte key.
  EXPECT_EQ(data[0], 0xa2);
  // In CBOR 0xa2 opens a map of two pairs, and 0x70 is 0x60 (text string) plus the length 16.
  EXPECT_EQ(data[1], 0x70);
}

// Only plain digits count, so a sign or trailing letters make the lifetime absent. Zero is a real
// value. The largest int64 still parses, and one more gives no lifetime instead of being capped.
TEST(TrustTokenRedemptionTest, LifetimeParsing) {
  const struct {
    std::optional<std::string> value;
    std::optional<int64_t> lifetime;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},     {"+5", std::nullopt},
      {"-5", std::nullopt},        {"abc", std::nullopt},  {"12x", std::nullopt},
      {"0", 0},                    {"3600", 3600},         {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseRedemptionLifetime(c.value), c.lifetime) << c.value.value_or("(absent)");
  }
}

TEST(TrustTokenSigningTest, RedemptionRecordHeader) {
  // No records is not an error: the header text is empty, the version is left out, and the outcome
  // carries the reason.
  SigningHeaders none = BuildSigningHeaders({});
  EXPECT_EQ(none.redemption_record, "");
  EXPECT_FALSE(none.crypto_version.has_value());
  EXPECT_EQ(none.outcome,
            "No RR for any of the given issuers, in the operation's top-level context");

  // Each record becomes a quoted origin with its body as the parameter "redemption-record", and
  // entries are joined by a comma and a space. Quotes inside a body are escaped with a backslash,
  // and a port that is not the default stays in the origin.
  SigningHeaders two = BuildSigningHeaders(
      {{Suitable("https://a.test/"), "record \"one\""}, {Suitable("https://b.test:444/"), "r2"}});
  EXPECT_EQ(two.redemption_record,
            "\"https://a.test\";redemption-record=\"record \\\"one\\\"\", "
            "\"https://b.test:444\";redemption-record=\"r2\"");
  // The version accompanies a non-empty record header only; the empty cases above and below have
  // none.
  EXPECT_EQ(two.crypto_version, "PrivateStateTokenV3");
  EXPECT_EQ(two.outcome, "Success");

  // A body a structured-header string cannot carry: empty header, still Ok.
  SigningHeaders bad = BuildSigningHeaders({{Suitable("https://a.test/"), "line\nbreak"}});
  EXPECT_EQ(bad.redemption_record, "");
  EXPECT_FALSE(bad.crypto_version.has_value());
  EXPECT_EQ(bad.outcome, "Unexpected internal error serializing Sec-Redemption-Record header.");
}

class RecordStore : public TokenStore {
 public:
  // The signing tests expect kOk although no tokens are held: signing works from redemption
  // records.
  bool HasTokens(const TrustTokenSuitableOrigin&) override { return false; }
  bool HasRedemptionRecord(const TrustTokenSuitableOrigin& issuer,
                           const TrustTokenSuitableOrigin& top) override {
    // Derived from the lookup below, so the two answers cannot disagree.
    return RetrieveRedemptionRecordBody(issuer, top).has_value();
  }
  std::optional<std::string> RetrieveRedemptionRecordBody(
      const TrustTokenSuitableOrigin& issuer,
      const TrustTokenSuitableOrigin& top) override {
    auto it = records.find(issuer.Serialize() + " " + top.Serialize());
    if (it == records.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, std::string> records;
};

// The status starts as kUnknownError, so a Begin that never calls back cannot pass for a success.
struct BeginResult {
  std::optional<net::HttpRequestHeaders> headers;
  TrustTokenOperationStatus status = TrustTokenOperationStatus::kUnknownError;
};

// The callback gets a pointer to the local `result`, so this suits only helpers that call back
// before Begin returns. The destination is not one of the issuers in the tests: signing takes
// those from its parameters, not from the URL.
BeginResult RunBegin(TrustTokenRequestHelper& helper) {
  BeginResult result;
  helper.Begin(url::CanonicalURL("https://destination.test/"),
               base::BindSingleUse(
                   [](BeginResult* r, std::optional<net::HttpRequestHeaders> h,
                      TrustTokenOperationStatus s) {
                     r->headers = std::move(h);
                     r->status = s;
                   },
                   &result));
  return result;
}

// Of three issuers given, two have a record for this top-level origin, and only those two reach
// the header.
TEST(TrustTokenRequestSigningHelperTest, AttachesTheRecordsOfIssuersThatHaveOne) {
  RecordStore store;
  store.records["https://a.test https://top.test"] = "body-a";
  store.records["https://c.test https://top.test"] = "body-c";
  // This record belongs to another top-level origin. It must be passed over although its issuer is
  // in the list, because records are looked up by the pair.
  store.records["https://b.test https://elsewhere.test"] = "not ours";
  TokenNetLogForTesting log;
  TrustTokenRequestSigningHelper helper(
      &store,
      {{Suitable("https://b.test/"), Suitable("https://c.test/"),
        Suitable("https://a.test/")},
       Suitable("https://top.test/")},
      log.net_log());
  BeginResult result = RunBegin(helper);
  EXPECT_EQ(result.status, TrustTokenOperationStatus::kOk);
  ASSERT_TRUE(result.headers.has_value());
  // The entries follow the order in which the issuers were given, b, c, a with b left out, and not
  // the sorted order of the store's map.
  EXPECT_EQ(result.headers->GetHeader("Sec-Redemption-Record"),
            "\"https://c.test\";redemption-record=\"body-c\", "
            "\"https://a.test\";redemption-record=\"body-a\"");
  EXPECT_EQ(result.headers->GetHeader("Sec-Private-State-Token-Crypto-Version"),
            "PrivateStateTokenV3");
  // Signing closes its log entry with the outcome text, where redemption logs "end".
  EXPECT_EQ(log.Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_SIGNING),
            (std::vector<std::string>{"begin", "Success"}));

  TokenOperationReport report = helper.BuildOperationResult(TrustTokenOperationStatus::kOk);
  EXPECT_EQ(report.type, TrustTokenOperationType::kSigning);
  EXPECT_EQ(report.top_level_origin->Serialize(), "https://top.test");
  // One signing operation can draw on several issuers, so the report names none.
  EXPECT_FALSE(report.issuer.has_value());

  TrustTokenOperationStatus finalized = TrustTokenOperationStatus::kUnknownError;
  // Passes no response headers at all: Finalize for signing has to report Ok without reading any.
  helper.Finalize(nullptr, base::BindSingleUse(
                               [](TrustTokenOperationStatus* out,
                                  TrustTokenOperationStatus s) { *out = s; },
                               &finalized));
  EXPECT_EQ(finalized, TrustTokenOperationStatus::kOk);
}

// Two ways to end with an empty header, first without a record and then with one that cannot be
// written. Neither stops the request.
TEST(TrustTokenRequestSigningHelperTest, NoRecordOrAnUnserialisableOneGivesAnEmptyHeader) {
  RecordStore store;
  TokenNetLogForTesting none_log;
  TrustTokenRequestSigningHelper none(
      &store, {{Suitable("https://a.test/")}, Suitable("https://top.test/")},
      none_log.net_log());
  BeginResult result = RunBegin(none);
  EXPECT_EQ(result.status, TrustTokenOperationStatus::kOk);
  // An empty value, not a missing header: the request still carries Sec-Redemption-Record.
  EXPECT_EQ(result.headers->GetHeader("Sec-Redemption-Record"), "");
  EXPECT_FALSE(result.headers->GetHeader("Sec-Private-State-Token-Crypto-Version"));
  EXPECT_EQ(
      none_log.Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_SIGNING),
      (std::vector<std::string>{"begin",
                                "No RR for any of the given issuers, in the "
                                "operation's top-level context"}));

  // Kept as the rules say: serialisation failing still reports Ok with an
  // empty header.
  store.records["https://a.test https://top.test"] = std::string("bin\x01ary", 7);
  // A log of its own, so that the steps of the first helper do not mix with these.
  TokenNetLogForTesting bad_log;
  TrustTokenRequestSigningHelper bad(
      &store, {{Suitable("https://a.test/")}, Suitable("https://top.test/")},
      bad_log.net_log());
  result = RunBegin(bad);
  // The stored body contains a control character, which a structured-header string cannot hold.
  EXPECT_EQ(result.status, TrustTokenOperationStatus::kOk);
  EXPECT_EQ(result.headers->GetHeader("Sec-Redemption-Record"), "");
  EXPECT_FALSE(result.headers->GetHeader("Sec-Private-State-Token-Crypto-Version"));
  // Status and headers equal those of the case without a record, so the logged outcome is what
  // tells the two apart.
  EXPECT_EQ(
      bad_log.Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_SIGNING),
      (std::vector<std::string>{"begin",
                                "Unexpected internal error serializing "
                                "Sec-Redemption-Record header."}));
}

}  // namespace
}  // namespace network
