/*
 * Runs the redemption helper through Begin and Finalize with a fake store, cryptographer and
 * clock, then compares statuses, logged steps, remaining headers and the stored record with fixed
 * values. `Harness` owns the fakes and turns the two callback-based steps into calls that return a
 * status. The store and the log only accumulate, so each scenario takes a fresh harness. The last
 * test leaves the helper aside and pins the serialized bytes of the two protobuf messages.
 */
#include "services/network/trust_tokens/trust_token_request_redemption_helper.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "services/network/trust_tokens/test/token_net_log_for_testing.h"

namespace network {
namespace {

using Status = TrustTokenOperationStatus;

// The response text decides the outcome: "reject" fails, and other text comes back behind
// "record:". A stored body of "record:rr" therefore shows that exactly "rr" was taken from the
// response header.
class FakeCryptographer : public RedemptionCryptographer {
 public:
  bool Initialize(int32_t) override { return true; }
  std::optional<std::string> BeginRedemption(std::string_view,
                                             const url::SecurityOrigin&) override {
    return "request";
  }
  std::optional<std::string> ConfirmRedemption(std::string_view response) override {
    if (response == "reject") return std::nullopt;
    return "record:" + std::string(response);
  }
};

// Keeps what it is handed so that tests can inspect it. An empty `options` proves that the helper
// never got as far as preparing a redemption.
class FakeStore : public RedemptionStore {
 public:
  Prepared PrepareRedemption(const TrustTokenSuitableOrigin&, const TrustTokenSuitableOrigin&,
                             int32_t option, RedemptionCryptographer* c) override {
    options.push_back(option);
    net::HttpRequestHeaders headers;
    // Dereferenced without a check because the harness supplies `FakeCryptographer`, whose
    // BeginRedemption returns a value for every input.
    headers.Put("Sec-Private-State-Token", *c->BeginRedemption("t", url::SecurityOrigin()));
    return {prepare_status, std::move(headers), "key-1"};
  }
  Status StoreRedemptionRecord(const TrustTokenSuitableOrigin& issuer,
                               const TrustTokenSuitableOrigin& top,
                               TrustTokenRedemptionRecord record) override {
    // Issuer first, then top-level origin, so swapped arguments would show up in the comparison.
    stored_for = issuer.Serialize() + " " + top.Serialize();
    records.push_back(std::move(record));
    return Status::kOk;
  }
  Status prepare_status = Status::kOk;
  std::vector<int32_t> options;
  std::string stored_for;
  std::vector<TrustTokenRedemptionRecord> records;
};

// Time stands still, so a record's creation time can be compared exactly instead of within a
// range.
class FixedClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return base::WallTime::FromMicroseconds(13'000'000'000'000'000); }
};

struct Harness {
  Harness()
      : helper(*TrustTokenSuitableOrigin::Create(url::CanonicalURL("https://top.test/")), 2,
               &store, std::make_unique<FakeCryptographer>(), &clock,
               log.net_log()) {}

  // `status` starts as kUnknownError, which no test expects, so a callback that never ran is
  // noticed. The callback writes through a pointer to this local and so has to run before Begin
  // returns.
  Status Begin(const char* url) {
    Status status = Status::kUnknownError;
    helper.Begin(url::CanonicalURL(url),
                 base::BindSingleUse(
                     [](Status* out, std::optional<net::HttpRequestHeaders>, Status s) { *out = s; },
                     &status));
    return status;
  }
  // Edits the caller's `headers` in place; the caller looks at them afterwards to see what was
  // stripped.
  Status Finalize(TrustTokenResponseHeaders* headers) {
    Status status = Status::kUnknownError;
    helper.Finalize(headers, base::BindSingleUse([](Status* out, Status s) { *out = s; }, &status));
    return status;
  }

  std::vector<std::string> Steps(net::NetLogEventType type) const {
    return log.Steps(type);
  }

  // The helper holds raw pointers to the store and the clock, so these members stand before it:
  // they are built earlier and destroyed later.
  TokenNetLogForTesting log;
  FakeStore store;
  FixedClock clock;
  TrustTokenRequestRedemptionHelper helper;
};

// An issuer reached over plain http is refused with a logged reason in place of "end"; an https
// issuer goes through to the store.
TEST(TrustTokenRequestRedemptionHelperTest, BeginChecksTheIssuer) {
  Harness h;
  EXPECT_EQ(h.Begin("http://issuer.test/"), Status::kInvalidArgument);
  EXPECT_EQ(h.Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_REDEMPTION),
            (std::vector<std::string>{
                "begin", "Unsuitable issuer URL (request destination)"}));
  EXPECT_TRUE(h.store.options.empty());
  Harness ok;
  EXPECT_EQ(ok.Begin("https://issuer.test/redeem"), Status::kOk);
  // 2 is the redemption option given in the harness constructor, passed on unchanged.
  EXPECT_EQ(ok.store.options, std::vector<int32_t>{2});
  EXPECT_EQ(ok.Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_REDEMPTION),
            (std::vector<std::string>{"begin", "end"}));
  // The issuer is the origin of the request URL, so the path "/redeem" is gone.
  EXPECT_EQ(ok.helper.BuildOperationResult(Status::kOk).issuer->Serialize(), "https://issuer.test");
}

TEST(TrustTokenRequestRedemptionHelperTest, FinalizeKeepsTheRecordAndStripsTheHeaders) {
  // An empty `outcome` stands for success. With repeated lines the first counts: "rr" and 60 win
  // over "second" and 5. A malformed lifetime such as "+60" does not fail the redemption; the
  // record is just kept without one.
  const struct {
    std::vector<std::pair<std::string, std::string>> headers;
    Status status;
    const char* outcome;
    // Zero and absent differ: "0" must be stored as a lifetime of 0.
    std::optional<int64_t> lifetime;
  } cases[] = {
      {{{"Sec-Private-State-Token-Lifetime", "60"}}, Status::kBadResponse,
       "Response missing Trust Tokens header", std::nullopt},
      {{{"sec-private-state-token", "reject"}, {"Sec-Private-State-Token-Lifetime", "60"}},
       Status::kBadResponse, "RR validation failed", std::nullopt},
      {{{"Sec-Private-State-Token", "rr"}, {"Sec-Private-State-Token", "second"},
        {"Sec-Private-State-Token-Lifetime", "60"}, {"Sec-Private-State-Token-Lifetime", "5"}},
       Status::kOk, "", 60},
      {{{"Sec-Private-State-Token", "rr"}, {"Sec-Private-State-Token-Lifetime", "+60"}},
       Status::kOk, "", std::nullopt},
      {{{"Sec-Private-State-Token", "rr"}, {"Sec-Private-State-Token-Lifetime", "0"}},
       Status::kOk, "", 0},
      // A line holding a list: its first value counts.
      {{{"Sec-Private-State-Token", " rr , rec2"},
        {"Sec-Private-State-Token-Lifetime", "10, 20"}},
       Status::kOk, "", 10},
  };
  for (const auto& c : cases) {
    Harness h;
    ASSERT_EQ(h.Begin("https://issuer.test/"), Status::kOk);
    // A copy, since the cases are const and Finalize removes entries.
    TrustTokenResponseHeaders headers = c.headers;
    headers.emplace_back("Content-Type", "text/plain");
    EXPECT_EQ(h.Finalize(&headers), c.status);
    // The first character of an empty `outcome` is the terminating zero, which selects "end".
    EXPECT_EQ(
        h.Steps(net::NetLogEventType::TRUST_TOKEN_OPERATION_FINALIZE_REDEMPTION),
        (std::vector<std::string>{"begin", *c.outcome ? c.outcome : "end"}));
    // Only the unrelated header is left.
    EXPECT_EQ(headers, (TrustTokenResponseHeaders{{"Content-Type", "text/plain"}}));
    if (c.status == Status::kOk) {
      ASSERT_EQ(h.store.records.size(), 1u);
      const TrustTokenRedemptionRecord& record = h.store.records[0];
      EXPECT_EQ(record.body(), "record:rr");
      EXPECT_EQ(record.token_verification_key(), "key-1");
      EXPECT_EQ(record.has_lifetime() ? std::optional<int64_t>(record.lifetime())
                                      : std::nullopt,
                c.lifetime);
      // The clock's microseconds reach the record without conversion.
      EXPECT_EQ(record.creation_time().value(), 13'000'000'000'000'000);
      EXPECT_EQ(h.store.stored_for, "https://issuer.test https://top.test");
    } else {
      EXPECT_TRUE(h.store.records.empty());
    }
  }
}

}  // namespace
// The fields are set in the order 6, 5, 4, 1 to show that the output order does not follow the
// calls. A tag byte is the field number times 8 plus the wire type, so 0x28 is field 5 as a
// varint. 300 is written as ac 02: 0x2c (44) plus 2 times 128.
TEST(TrustTokenRedemptionRecordTest, WritesItsFieldsInNumberOrderAndKeepsUnknownOnes) {
  TrustTokenRedemptionRecord record;
  record.mutable_creation_time()->set_value(300);
  record.set_lifetime(60);
  record.set_token_verification_key("k");
  record.set_body("rr");
  const std::string expected(
      "\x0a\x02rr"           // 1: body
      "\x22\x01k"            // 4: token verification key
      "\x28\x3c"             // 5: lifetime 60
      "\x32\x03\x08\xac\x02",  // 6: creation time {1: 300}
      14);
  EXPECT_EQ(record.SerializeAsString(), expected);

  // A field from a later writer (9, varint 1) survives a read and a write.
  const std::string with_unknown = expected + std::string("\x48\x01", 2);
  TrustTokenRedemptionRecord read;
  ASSERT_TRUE(read.ParseFromString(with_unknown));
  EXPECT_EQ(read.body(), "rr");
  EXPECT_EQ(read.creation_time().value(), 300);
  // Field 9 is written after the known fields, where the input had it, so the bytes match.
  EXPECT_EQ(read.SerializeAsString(), with_unknown);

  // Without a lifetime nothing is written for it.
  read.clear_lifetime();
  EXPECT_EQ(read.SerializeAsString().find(std::string("\x28\x3c", 2)),
            std::string::npos);

  // In this message the creation time is field 3 (tag 0x1a), not 6 as in the redemption record.
  TrustToken token;
  token.set_body("t");
  token.mutable_creation_time()->set_value(1);
  EXPECT_EQ(token.SerializeAsString(), std::string("\x0a\x01t\x1a\x02\x08\x01", 7));
}

}  // namespace network
