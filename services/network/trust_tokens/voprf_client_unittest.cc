#include "services/network/trust_tokens/voprf_client.h"

#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "components/cbor/reader.h"
#include "gtest/gtest.h"
#include "services/network/trust_tokens/cryptographers.h"
#include "services/network/trust_tokens/redemption_and_signing.h"
#include "services/network/trust_tokens/test/voprf_issuer_oracle.h"

namespace network {
namespace {

using test::AskIssuer;
using test::IssuerAnswer;
using test::Quoted;

std::string Hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

class FixedClock : public base::WallClockSource {
 public:
  explicit FixedClock(base::WallTime now) : now_(now) {}
  base::WallTime Now() override { return now_; }

 private:
  base::WallTime now_;
};

struct IssuerKey {
  std::string secret;
  std::string key;  // the committed bytes
  int id = 0;
};

IssuerKey MakeKey(int id) {
  std::optional<IssuerAnswer> answer =
      AskIssuer("{\"op\": \"keygen\", \"key_id\": " + std::to_string(id) + "}");
  if (!answer) return {};
  std::string key;
  EXPECT_TRUE(base::DecodeBase64(answer->Get("key"), &key));
  return {answer->Get("secret"), key, id};
}

// The issuer's base64 answer to a base64 request, signed with `key`.
std::string Issue(const IssuerKey& key, const std::string& request,
                  const std::string& tamper = "", int count = -1) {
  std::string query = "{\"op\": \"issue\", \"secret\": " + Quoted(key.secret) +
                      ", \"key_id\": " + std::to_string(key.id) +
                      ", \"request\": " + Quoted(request) +
                      ", \"tamper\": " + Quoted(tamper);
  if (count >= 0) query += ", \"count\": " + std::to_string(count);
  std::optional<IssuerAnswer> answer = AskIssuer(query + "}");
  return answer ? answer->Get("response") : std::string();
}

std::vector<std::string> Verify(const IssuerKey& key,
                                const std::vector<std::string>& tokens) {
  std::string list;
  for (const std::string& token : tokens) {
    if (!list.empty()) list += ", ";
    list += Quoted(base::EncodeBase64(token));
  }
  std::optional<IssuerAnswer> answer =
      AskIssuer("{\"op\": \"verify\", \"secret\": " + Quoted(key.secret) +
                ", \"tokens\": [" + list + "]}");
  return answer ? answer->All("valid") : std::vector<std::string>();
}

// Both hashes into the group give what the issuer computes on its own.
TEST(VoprfGroupTest, HashesAgreeWithTheIssuer) {
  const std::vector<std::vector<uint8_t>> messages = {
      {},
      {'a', 'b', 'c'},
      std::vector<uint8_t>(64, 0xff),
      std::vector<uint8_t>(300, 0x5a),
  };
  std::string list;
  for (const auto& message : messages) {
    if (!list.empty()) list += ", ";
    list += Quoted(Hex(message));
  }
  std::optional<IssuerAnswer> answer =
      AskIssuer("{\"op\": \"hash\", \"messages\": [" + list + "]}");
  ASSERT_TRUE(answer.has_value());
  const std::vector<std::string> points = answer->All("point");
  const std::vector<std::string> scalars = answer->All("scalar");
  ASSERT_EQ(points.size(), messages.size());
  ASSERT_EQ(scalars.size(), messages.size());
  const voprf::P384& group = voprf::P384::Get();
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    voprf::Point point = group.HashToGroup(messages[i]);
    ASSERT_TRUE(point);
    EXPECT_EQ(Hex(*group.Encode(point.get())), points[i]);
    voprf::Scalar scalar = group.HashToScalar(messages[i]);
    EXPECT_EQ(Hex(voprf::P384::EncodeScalar(scalar.get())), scalars[i]);
  }
  // Expansion refuses what its one-byte counters cannot express.
  EXPECT_FALSE(voprf::ExpandMessageXmd({}, "dst", 0));
  EXPECT_FALSE(voprf::ExpandMessageXmd({}, "dst", 48 * 255 + 1));
  EXPECT_FALSE(voprf::ExpandMessageXmd({}, std::string(256, 'd'), 32));
  EXPECT_EQ(voprf::ExpandMessageXmd({}, "dst", 48 * 255)->size(), 48u * 255);
}

// The hash to the group is RFC 9380's P384_XMD:SHA-384_SSWU_RO_: its test
// vector for the empty message under the RFC's own domain text.
TEST(VoprfGroupTest, HashToGroupGivesTheSuitesTestVector) {
  const voprf::P384& group = voprf::P384::Get();
  voprf::Point point = group.HashToGroup(
      {}, "QUUX-V01-CS02-with-P384_XMD:SHA-384_SSWU_RO_");
  ASSERT_TRUE(point);
  EXPECT_EQ(Hex(*group.Encode(point.get())),
            "04"
            "eb9fe1b4f4e14e7140803c1d99d0a93cd823d2b024040f9c067a8eca1f5a2eea"
            "c9ad604973527a356f3fa3aeff0e4d83"
            "0c21708cff382b7f4643c07b105c2eaec2cead93a917d825601e63c8f21f6abd"
            "9abc22c93c2bed6f235954b25048bb1a");
}

// The whole method: tokens issued under the second of two committed keys,
// each valid at the issuer, and a redemption request the issuer accepts
// with the redemption data and time bound in.
TEST(VoprfCryptographerTest, IssuedTokensRedeemAtTheIssuer) {
  const IssuerKey first = MakeKey(11);
  const IssuerKey second = MakeKey(12);
  ASSERT_FALSE(second.secret.empty());
  BoringsslIssuanceCryptographer issuance;
  ASSERT_TRUE(issuance.Initialize(10));
  ASSERT_TRUE(issuance.AddKey(first.key));
  ASSERT_TRUE(issuance.AddKey(second.key));
  std::optional<std::string> request = issuance.BeginIssuance(3);
  ASSERT_TRUE(request.has_value());
  std::optional<IssuedTokens> issued =
      issuance.ConfirmIssuance(Issue(second, *request));
  ASSERT_TRUE(issued.has_value());
  EXPECT_EQ(issued->verification_key, second.key);
  ASSERT_EQ(issued->tokens.size(), 3u);
  EXPECT_NE(issued->tokens[0], issued->tokens[1]);
  EXPECT_EQ(Verify(second, issued->tokens),
            (std::vector<std::string>{"1", "1", "1"}));
  // The first key's secret does not make them.
  EXPECT_EQ(Verify(first, {issued->tokens[0]}), std::vector<std::string>{"0"});

  const base::WallTime now =
      base::WallTime::UnixEpoch() + base::TimeDelta::FromMicroseconds(
                                        INT64_C(1767225600) * 1000000 + 999999);
  FixedClock clock(now);
  BoringsslRedemptionCryptographer redemption(&clock);
  ASSERT_TRUE(redemption.Initialize(10));
  const url::SecurityOrigin top(url::CanonicalURL("https://top.test/"));
  std::optional<std::string> redeem =
      redemption.BeginRedemption(issued->tokens[2], top);
  ASSERT_TRUE(redeem.has_value());
  std::optional<IssuerAnswer> answer =
      AskIssuer("{\"op\": \"redeem\", \"secret\": " + Quoted(second.secret) +
                ", \"request\": " + Quoted(*redeem) + "}");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->Get("valid"), "1");
  EXPECT_EQ(answer->Get("key_id"), "12");
  EXPECT_EQ(answer->Get("time"), "1767225600");
  EXPECT_EQ(answer->Get("data"), Hex(*BuildRedemptionData(top, 1767225600)));
  // The record is the issuer's answer as it came.
  EXPECT_EQ(redemption.ConfirmRedemption(answer->Get("record")),
            answer->Get("record"));
}

// An issuer may give fewer tokens than asked for; the blinds of a request
// serve one answer only.
TEST(VoprfCryptographerTest, FewerTokensAndOneAnswerPerRequest) {
  const IssuerKey key = MakeKey(1);
  BoringsslIssuanceCryptographer issuance;
  ASSERT_TRUE(issuance.Initialize(4));
  ASSERT_TRUE(issuance.AddKey(key.key));
  std::optional<std::string> request = issuance.BeginIssuance(4);
  ASSERT_TRUE(request.has_value());
  const std::string response = Issue(key, *request, "", 2);
  std::optional<IssuedTokens> issued = issuance.ConfirmIssuance(response);
  ASSERT_TRUE(issued.has_value());
  ASSERT_EQ(issued->tokens.size(), 2u);
  EXPECT_EQ(Verify(key, issued->tokens), (std::vector<std::string>{"1", "1"}));
  EXPECT_FALSE(issuance.ConfirmIssuance(response).has_value());
}

// Answers that do not prove the issuer used its committed key on exactly
// the blinded points, or that do not parse, give no tokens.
TEST(VoprfCryptographerTest, AnswersWithoutAValidProofAreRefused) {
  const IssuerKey key = MakeKey(5);
  const std::vector<std::string> tampers = {
      "proof",       "swap",     "other_key", "unknown_key", "extra",
      "off_curve",   "not_blinded", "trailing", "truncated", ""};
  // One client per answer (a request serves one answer), one issuer run.
  std::vector<std::unique_ptr<BoringsslIssuanceCryptographer>> clients;
  std::string batch;
  for (const std::string& tamper : tampers) {
    auto issuance = std::make_unique<BoringsslIssuanceCryptographer>();
    ASSERT_TRUE(issuance->Initialize(5));
    ASSERT_TRUE(issuance->AddKey(key.key));
    std::optional<std::string> request = issuance->BeginIssuance(2);
    ASSERT_TRUE(request.has_value());
    if (!batch.empty()) batch += ", ";
    batch += "{\"request\": " + Quoted(*request) + ", \"tamper\": " + Quoted(tamper) + "}";
    clients.push_back(std::move(issuance));
  }
  std::optional<IssuerAnswer> answer = AskIssuer(
      "{\"op\": \"issue\", \"secret\": " + Quoted(key.secret) +
      ", \"key_id\": 5, \"batch\": [" + batch + "]}");
  ASSERT_TRUE(answer.has_value());
  const std::vector<std::string> responses = answer->All("response");
  ASSERT_EQ(responses.size(), tampers.size());
  for (size_t i = 0; i < tampers.size(); ++i) {
    SCOPED_TRACE(tampers[i]);
    // The untouched answer shows the others fail for their change alone.
    EXPECT_EQ(clients[i]->ConfirmIssuance(responses[i]).has_value(),
              tampers[i].empty());
  }
  // A sound answer read with whitespace in its base64 is refused as well.
  BoringsslIssuanceCryptographer issuance;
  ASSERT_TRUE(issuance.Initialize(5));
  ASSERT_TRUE(issuance.AddKey(key.key));
  std::optional<std::string> request = issuance.BeginIssuance(1);
  std::string response = Issue(key, *request);
  response.insert(8, "\n");
  EXPECT_FALSE(issuance.ConfirmIssuance(response).has_value());
}

TEST(VoprfCryptographerTest, ClientLimitsAndAbsentClient) {
  const IssuerKey key = MakeKey(2);
  BoringsslIssuanceCryptographer issuance;
  // Without a client nothing works.
  EXPECT_FALSE(issuance.AddKey(key.key));
  EXPECT_FALSE(issuance.BeginIssuance(1).has_value());
  EXPECT_FALSE(issuance.Initialize(-1));
  EXPECT_FALSE(issuance.AddKey(key.key));

  ASSERT_TRUE(issuance.Initialize(3));
  EXPECT_FALSE(issuance.AddKey(key.key.substr(1)));
  std::string off_curve = key.key;
  off_curve.back() ^= 1;
  EXPECT_FALSE(issuance.AddKey(off_curve));
  ASSERT_TRUE(issuance.AddKey(key.key));
  // One key per id.
  EXPECT_FALSE(issuance.AddKey(key.key));
  EXPECT_FALSE(issuance.BeginIssuance(0).has_value());
  EXPECT_FALSE(issuance.BeginIssuance(4).has_value());
  EXPECT_TRUE(issuance.BeginIssuance(3).has_value());
  // Answers without a request are refused.
  EXPECT_FALSE(issuance.ConfirmIssuance("AAAA").has_value());

  // The key list has room for the method's limit.
  voprf::Client client(1);
  for (size_t i = 0; i < voprf::kMaxKeys; ++i) {
    std::string bytes = key.key;
    bytes[3] = static_cast<char>(100 + i);
    const std::span<const uint8_t> span(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    EXPECT_EQ(client.AddKey(span), i);
  }
  std::string seventh = key.key;
  seventh[3] = 'x';
  EXPECT_FALSE(client.AddKey(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(seventh.data()), seventh.size())));
  // Batch sizes are capped at the method's limit.
  voprf::Client large(1000);
  EXPECT_TRUE(large.BeginIssuance(voprf::kMaxBatchSize).has_value());
  EXPECT_FALSE(large.BeginIssuance(voprf::kMaxBatchSize + 1).has_value());
}

TEST(VoprfCryptographerTest, RedemptionNeedsAClientATokenAndATimeAfter1970) {
  const url::SecurityOrigin top(url::CanonicalURL("https://top.test/"));
  FixedClock before(base::WallTime::UnixEpoch() -
                    base::TimeDelta::FromMicroseconds(1));
  FixedClock after(base::WallTime::UnixEpoch());
  const std::string token(voprf::kTokenBytes, '\0');
  BoringsslRedemptionCryptographer none(&after);
  EXPECT_FALSE(none.BeginRedemption(token, top).has_value());
  EXPECT_FALSE(none.ConfirmRedemption("record").has_value());
  EXPECT_FALSE(none.Initialize(-1));

  // A token of the method's shape with a point on the curve.
  const voprf::P384& group = voprf::P384::Get();
  voprf::Point point = group.Multiply(group.RandomScalar().get(), nullptr);
  const voprf::Bytes encoded = *group.Encode(point.get());
  std::string shaped(voprf::kKeyIdBytes + voprf::kNonceBytes, 'n');
  shaped.append(encoded.begin(), encoded.end());

  BoringsslRedemptionCryptographer early(&before);
  ASSERT_TRUE(early.Initialize(1));
  EXPECT_FALSE(early.BeginRedemption(shaped, top).has_value());
  BoringsslRedemptionCryptographer redemption(&after);
  ASSERT_TRUE(redemption.Initialize(1));
  EXPECT_TRUE(redemption.BeginRedemption(shaped, top).has_value());
  EXPECT_FALSE(redemption.BeginRedemption(token, top).has_value());
  EXPECT_FALSE(redemption.BeginRedemption(shaped.substr(1), top).has_value());
}

}  // namespace
}  // namespace network
