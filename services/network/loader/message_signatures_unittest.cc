// Message signatures: the issue table from crafted headers, the signature
// base, Ed25519 verification against a fake clock, and the response check.
// The loader tests check a response signed by a python3 server's key.

#include "services/network/loader/message_signatures.h"

#include <openssl/curve25519.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "gtest/gtest.h"

namespace network {
namespace {

using Code = MessageSignatureIssueCode;

// Stands still until a test moves it, so an expiry can be tested to the second: no time passes
// between signing and checking.
class FakeWallClock : public base::WallClockSource {
 public:
  base::WallTime Now() override { return now; }
  void SetUnixSeconds(int64_t seconds) {
    now = base::WallTime::UnixEpoch() + base::TimeDelta::FromSeconds(seconds);
  }
  base::WallTime now;
};

// A key pair made from one byte repeated 32 times, so Key(1) is the same pair in each test and
// Key(2) another one. The public key is a vector so that it can go straight into a list of
// expected keys.
struct Key {
  explicit Key(uint8_t seed_byte) {
    uint8_t seed[32];
    std::fill(std::begin(seed), std::end(seed), seed_byte);
    // Writes 32 bytes to public_key and 64 to private_key through bare pointers. public_key
    // already has its 32 bytes here, because member initializers run before the constructor body.
    ED25519_keypair_from_seed(public_key.data(), private_key, seed);
  }
  std::string Base64() const { return base::EncodeBase64(public_key); }
  std::vector<uint8_t> public_key = std::vector<uint8_t>(32);
  uint8_t private_key[64];
};

// 64 zero bytes.
const char kZeroSignature[] =
    ":AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==:";

// Ends without a line break, so users append "\r\n" themselves. Tests that cut this line off a
// signed block skip its size plus those 2 characters.
constexpr char kDigest[] =
    "unencoded-digest: sha-256=:RK/0qy18MlBSVnWgjwz6lZEWjP/lF5HF9bvEF8FabDg=:";

// Each header in `lines` must end with its own "\r\n"; the one added here is the blank line that
// closes the block. The status 200 is what an "@status" component signs.
std::shared_ptr<net::HttpResponseHeaders> Headers(std::string_view lines) {
  return net::HttpResponseHeaders::TryCreate("HTTP/1.1 200 OK\r\n" +
                                             std::string(lines) + "\r\n");
}

// The default URL matters: Signed uses this request unless given another, and verification must be
// handed an equal one whenever a req component is covered. X-Req is stored in mixed case and found
// by the lower-case component "x-req".
SignedRequestInfo Request(std::string_view url = "https://signed.test/p/a?q=a%20b&r=1") {
  SignedRequestInfo request;
  request.url = url::CanonicalURL(url);
  request.method = "GET";
  request.headers.Put("X-Req", "from the request");
  return request;
}

// A response signed by `key` over `input` (the inner list and parameters
// of member sig1), with `lines` as its other headers.
std::string Signed(const Key& key, const std::string& input,
                   const std::string& lines,
                   const SignedRequestInfo& request = Request()) {
  // The "Signature-Input" line comes after `lines`, so a caller's first header stays at the front
  // of the result, where tests can cut it off and replace it.
  const std::string unsigned_lines =
      lines + "Signature-Input: sig1=" + input + "\r\n";
  // The parser accepts only 64-byte signatures, so a draft with a zero signature is needed to get
  // the parsed components. The base holds nothing from the "Signature" header as long as `input`
  // does not cover it, so the real signature can take the zero one's place afterwards.
  auto draft = Headers(unsigned_lines + "Signature: sig1=" + kZeroSignature +
                       "\r\n");
  MessageSignatureSet set = ParseMessageSignatures(*draft);
  // EXPECT rather than ASSERT, as gtest allows ASSERT only in functions that return void. Hence
  // the early return, which keeps signatures[0] from being read off an empty list.
  EXPECT_EQ(set.signatures.size(), 1u);
  if (set.signatures.empty()) return unsigned_lines;
  auto base = BuildSignatureBase(set.signatures[0], request, *draft);
  EXPECT_TRUE(std::holds_alternative<std::string>(base));
  const std::string text = std::get<std::string>(base);
  uint8_t signature[64];
  ED25519_sign(signature, reinterpret_cast<const uint8_t*>(text.data()),
               text.size(), key.private_key);
  return unsigned_lines + "Signature: sig1=:" +
         base::EncodeBase64(std::span<const uint8_t>(signature, 64)) + ":\r\n";
}

// Keeps order and repeats, so a table row states the full sequence of issues.
std::vector<Code> Codes(const MessageSignatureSet& set) {
  std::vector<Code> codes;
  for (const MessageSignatureIssue& issue : set.issues) codes.push_back(issue.code);
  return codes;
}

// The 31-byte key stands between two whole ones to show that labels count the keys written, not
// their places in the list: the third key is sig1, not sig2.
TEST(MessageSignaturesTest, AcceptSignatureNamesOnlyWholeKeys) {
  const Key a(1), b(2);
  std::vector<uint8_t> short_key(31, 7);
  EXPECT_EQ(AcceptSignatureHeaderValue({a.public_key, short_key, b.public_key}),
            "sig0=(\"unencoded-digest\";sf);keyid=\"" + a.Base64() +
                "\";tag=\"ed25519-integrity\", "
                "sig1=(\"unencoded-digest\";sf);keyid=\"" +
                b.Base64() + "\";tag=\"ed25519-integrity\"");
  EXPECT_EQ(AcceptSignatureHeaderValue({short_key}), "");
}

// Each row feeds a header block to the parser alone and compares the issue codes, in order, and
// the number of accepted signatures. No signature is verified here, which is why the zero
// signature will do.
TEST(MessageSignaturesTest, TheIssueTableOfMalformedHeaders) {
  const std::string keyid = ";keyid=\"" + Key(1).Base64() + "\"";
  const std::string tag = ";tag=\"ed25519-integrity\"";
  const std::string sig = std::string("Signature: sig1=") + kZeroSignature;
  auto input = [&](const std::string& list, const std::string& params) {
    return sig + "\r\nSignature-Input: sig1=" + list + params + "\r\n";
  };
  // Meets the rule that the digest be covered with sf, and adds @status, which takes no
  // parameters. The "valid" row shows that it passes with keyid and tag, so rows built on it fail
  // for what they change.
  const std::string ok_list = "(\"unencoded-digest\";sf \"@status\")";
  // `signatures` counts accepted members. A malformed list item brings two codes, its own and then
  // missing components for the whole member, whereas "only @status" brings one, since its item is
  // well formed by itself. A foreign tag brings neither code nor signature. In the last row label
  // a decodes to 3 bytes and is skipped, and sig1 is still accepted.
  struct Case {
    std::string name;
    std::string lines;
    std::vector<Code> codes;
    size_t signatures;
  } cases[] = {
      {"no headers", "", {}, 0},
      {"input only", "Signature-Input: sig1=()\r\n",
       {Code::kMissingSignatureHeader}, 0},
      {"signature only", sig + "\r\n", {Code::kMissingSignatureInputHeader}, 0},
      {"signature not a dictionary", "Signature: ,,\r\nSignature-Input: x\r\n",
       {Code::kInvalidSignatureHeader}, 0},
      {"input not a dictionary", sig + "\r\nSignature-Input: (\r\n",
       {Code::kInvalidSignatureInputHeader}, 0},
      {"inner list signature",
       "Signature: sig1=(1)\r\nSignature-Input: sig1=" + ok_list + keyid + tag +
           "\r\n",
       {Code::kSignatureHeaderValueIsNotByteSequence}, 0},
      {"parameterised signature",
       sig + ";a\r\nSignature-Input: sig1=" + ok_list + keyid + tag + "\r\n",
       {Code::kSignatureHeaderValueIsParameterized}, 0},
      {"short signature",
       "Signature: sig1=:AAAA:\r\nSignature-Input: sig1=" + ok_list + keyid +
           tag + "\r\n",
       {Code::kSignatureHeaderValueIsIncorrectLength}, 0},
      {"no input of that label",
       sig + "\r\nSignature-Input: other=" + ok_list + keyid + tag + "\r\n",
       {Code::kSignatureInputHeaderMissingLabel}, 0},
      {"input not an inner list",
       sig + "\r\nSignature-Input: sig1=1" + keyid + tag + "\r\n",
       {Code::kSignatureInputHeaderValueNotInnerList}, 0},
      {"another tag is ignored", input(ok_list, keyid + ";tag=\"other\""), {},
       0},
      {"the sri tag is processed", input(ok_list, keyid + ";tag=\"sri\""), {},
       1},
      {"valid", input(ok_list, keyid + tag), {}, 1},
      {"empty list", input("()", keyid + tag),
       {Code::kSignatureInputHeaderValueMissingComponents}, 0},
      {"only @status", input("(\"@status\")", keyid + tag),
       {Code::kSignatureInputHeaderValueMissingComponents}, 0},
      {"not a string", input("(\"unencoded-digest\";sf 12)", keyid + tag),
       {Code::kSignatureInputHeaderInvalidComponentType,
        Code::kSignatureInputHeaderValueMissingComponents},
       0},
      {"upper-case header",
       input("(\"unencoded-digest\";sf \"Content-Type\")", keyid + tag),
       {Code::kSignatureInputHeaderInvalidComponentName,
        Code::kSignatureInputHeaderValueMissingComponents},
       0},
      {"unknown derived", input("(\"unencoded-digest\";sf \"@x\")", keyid + tag),
       {Code::kSignatureInputHeaderInvalidComponentName,
        Code::kSignatureInputHeaderValueMissingComponents},
       0},
      {"digest without sf", input("(\"unencoded-digest\")", keyid + tag),
       {Code::kSignatureInputHeaderInvalidHeaderComponentParameter,
        Code::kSignatureInputHeaderValueMissingComponents},
       0},
      {"header with another parameter",
       input("(\"unencoded-digest\";sf \"x-a\";key)", keyid + tag),
       {Code::kSignatureInputHeaderInvalidHeaderComponentParameter,
        Code::kSignatureInputHeaderValueMissingComponents},
       0},
      {"@path without req",
       input("(\"unencoded-digest\";sf \"@path\")", keyid + tag),
       {Code::kSignatureInputHeaderInvalidDerivedComponentParameter,
        Code::kSignatureInputHeaderValueMissingComponents},
       0},
      {"@status with req",
       input("(\"unencoded-digest\";sf \"@status\";req)", keyid + tag),
       {Code::kSignatureInputHeaderInvalidDerivedComponentParameter,
        Code::kSignatureInputHeaderValueMissingComponents},
       0},
      {"short keyid", input(ok_list, ";keyid=\"AAAA\"" + tag),
       {Code::kSignatureInputHeaderKeyIdLength}, 0},
      {"alg", input(ok_list, keyid + tag + ";alg=\"ed25519\""),
       {Code::kSignatureInputHeaderInvalidParameter}, 0},
      {"created as text", input(ok_list, keyid + tag + ";created=\"1\""),
       {Code::kSignatureInputHeaderInvalidParameter}, 0},
      {"no keyid", input(ok_list, tag),
       {Code::kSignatureInputHeaderMissingRequiredParameters}, 0},
      {"a bad member does not stop the next",
       "Signature: a=:AAAA:, sig1=" + std::string(kZeroSignature) +
           "\r\nSignature-Input: sig1=" + ok_list + keyid + tag + "\r\n",
       {Code::kSignatureHeaderValueIsIncorrectLength}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The header object is a temporary that ends with this statement. The set holds its own
    // strings and vectors, so it stays valid.
    const MessageSignatureSet set = ParseMessageSignatures(*Headers(c.lines));
    EXPECT_EQ(Codes(set), c.codes);
    EXPECT_EQ(set.signatures.size(), c.signatures);
  }
}

TEST(MessageSignaturesTest, TheBaseCoversEachComponentAndTheParameters) {
  const Key key(1);
  // Written in canonical form, because the last line of the expected base must repeat it: no space
  // after a semicolon and one space between items.
  const std::string input =
      "(\"unencoded-digest\";sf \"@path\";req \"@query\";req "
      "\"@authority\";req \"@target-uri\";req \"@method\";req \"@scheme\";req "
      "\"@status\" \"@query-param\";name=\"q\";req "
      "\"@query-param\";name=\"absent\";req \"x-req\";req \"x-res\";bs);"
      "created=1;keyid=\"" +
      key.Base64() + "\";tag=\"ed25519-integrity\"";
  auto headers = Headers(std::string(kDigest) + "\r\nX-Res: two\r\nX-Res: three\r\n" +
                         "Signature-Input: sig1=" + input + "\r\nSignature: sig1=" +
                         kZeroSignature + "\r\n");
  const MessageSignatureSet set = ParseMessageSignatures(*headers);
  ASSERT_EQ(set.signatures.size(), 1u);
  // The odd parts of this URL test separate rules: user info and fragment must vanish from
  // @target-uri, port 8443 must stay in @authority, and the "+" must stay as it is in @query but
  // become %20 in @query-param, which is decoded and encoded again.
  const SignedRequestInfo request =
      Request("https://user:pw@signed.test:8443/p/a?q=a%20b+c&r=1#frag");
  auto base = BuildSignatureBase(set.signatures[0], request, *headers);
  ASSERT_TRUE(std::holds_alternative<std::string>(base));
  // The absent query parameter signs as an empty value, so its line ends right after the colon and
  // space. The last line has no line break.
  EXPECT_EQ(std::get<std::string>(base),
            "\"unencoded-digest\";sf: "
            "sha-256=:RK/0qy18MlBSVnWgjwz6lZEWjP/lF5HF9bvEF8FabDg=:\n"
            "\"@path\";req: /p/a\n"
            "\"@query\";req: ?q=a%20b+c&r=1\n"
            "\"@authority\";req: signed.test:8443\n"
            "\"@target-uri\";req: https://signed.test:8443/p/a?q=a%20b+c&r=1\n"
            "\"@method\";req: GET\n"
            "\"@scheme\";req: https\n"
            "\"@status\": 200\n"
            "\"@query-param\";name=\"q\";req: a%20b%20c\n"
            "\"@query-param\";name=\"absent\";req: \n"
            "\"x-req\";req: from the request\n"
            "\"x-res\";bs: :dHdvLCB0aHJlZQ==:\n"
            "\"@signature-params\": (\"unencoded-digest\";sf \"@path\";req "
            "\"@query\";req \"@authority\";req \"@target-uri\";req "
            "\"@method\";req \"@scheme\";req \"@status\" "
            "\"@query-param\";name=\"q\";req "
            "\"@query-param\";name=\"absent\";req \"x-req\";req "
            "\"x-res\";bs);created=1;keyid=\"" +
                key.Base64() + "\";tag=\"ed25519-integrity\"");

  // A missing header and a digest that is no dictionary stop the base.
  auto missing = Headers(std::string("Signature-Input: sig1=") + input +
                         "\r\nSignature: sig1=" + kZeroSignature + "\r\n");
  // Parsing succeeds although the digest header is absent, as the parser looks at the two
  // signature headers only. The fault appears when the base is built, at the first component.
  EXPECT_EQ(std::get<Code>(BuildSignatureBase(
                ParseMessageSignatures(*missing).signatures[0], request,
                *missing)),
            Code::kMissingHeader);
  auto bad_digest = Headers("unencoded-digest: (\r\nX-Res: 1\r\n"
                            "Signature-Input: sig1=" + input +
                            "\r\nSignature: sig1=" + kZeroSignature + "\r\n");
  // Here the header is present but "(" does not parse, so the code differs from the missing case
  // above.
  EXPECT_EQ(std::get<Code>(BuildSignatureBase(
                ParseMessageSignatures(*bad_digest).signatures[0], request,
                *bad_digest)),
            Code::kInvalidUnencodedDigest);
}

TEST(MessageSignaturesTest, VerificationChecksExpiryAndTheSignature) {
  const Key key(1);
  FakeWallClock clock;
  clock.SetUnixSeconds(1700000000);
  // The extra parameters are in place before signing, so the signature is valid over them, and a
  // row with expires can fail for its time only.
  auto signed_with = [&](const std::string& params) {
    return Signed(key,
                  "(\"unencoded-digest\";sf \"@path\";req);keyid=\"" +
                      key.Base64() + "\";tag=\"ed25519-integrity\"" + params,
                  std::string(kDigest) + "\r\n");
  };
  // The two expires rows sit at the edge of the clock's 1700000000: equal passes, one second less
  // fails. A created time in the future passes. The last row swaps the digest line after signing,
  // which changes the rebuilt base but neither the signature nor the keyid.
  struct Case {
    std::string name;
    std::string lines;
    bool verified;
    std::vector<Code> codes;
  } cases[] = {
      {"no expiry", signed_with(""), true, {}},
      {"expires now", signed_with(";expires=1700000000"), true, {}},
      {"expired a second ago", signed_with(";expires=1699999999"), false,
       {Code::kValidationFailedSignatureExpired}},
      {"created is not checked", signed_with(";created=1800000000"), true, {}},
      {"a changed digest",
       "unencoded-digest: sha-256=:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=:\r\n" +
           signed_with("").substr(std::string(kDigest).size() + 2),
       false, {Code::kValidationFailedSignatureMismatch}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto headers = Headers(c.lines);
    MessageSignatureSet set = ParseMessageSignatures(*headers);
    ASSERT_EQ(set.signatures.size(), 1u);
    EXPECT_EQ(VerifyMessageSignatures(&set, Request(), *headers, &clock),
              c.verified);
    EXPECT_EQ(Codes(set), c.codes);
    if (!set.issues.empty() &&
        set.issues[0].code == Code::kValidationFailedSignatureMismatch) {
      EXPECT_TRUE(set.issues[0].signature_base.has_value());
      EXPECT_NE(set.issues[0].signature_base->find("\"@path\";req: /p/a\n"),
                std::string::npos);
    }
  }
}

// Copies each report, as the issue list belongs to a set that is gone once
// CheckResponseMessageSignatures returns.
class RecordingObserver : public MessageSignatureIssueObserver {
 public:
  void OnMessageSignatureIssues(
      const std::string& request_id, const url::CanonicalURL& url,
      const std::vector<MessageSignatureIssue>& issues) override {
    reports.push_back({request_id, url.spec(), issues});
  }
  struct Report {
    std::string request_id;
    std::string url;
    std::vector<MessageSignatureIssue> issues;
  };
  std::vector<Report> reports;
};

TEST(MessageSignaturesTest, TheResponseCheckBlocksWithReasonSeven) {
  const Key key(1), other(2);
  FakeWallClock clock;
  clock.SetUnixSeconds(1700000000);
  // Covers nothing of the request, so the outcome turns on the digest header, the signature and
  // the keys passed in.
  const std::string signed_lines = Signed(
      key,
      "(\"unencoded-digest\";sf);keyid=\"" + key.Base64() +
          "\";tag=\"ed25519-integrity\"",
      std::string(kDigest) + "\r\n");
  auto headers = Headers(signed_lines);
  RecordingObserver observer;
  // The default id is not empty, because an empty one would keep the observer from being told.
  auto check = [&](const net::HttpResponseHeaders* response,
                   const std::vector<std::vector<uint8_t>>& keys,
                   const std::string& id = "req-1") {
    return CheckResponseMessageSignatures(Request(), response, keys, &observer,
                                          id, &clock);
  };

  EXPECT_EQ(check(headers.get(), {key.public_key}), std::nullopt);
  EXPECT_EQ(check(headers.get(), {}), std::nullopt);
  // The signing key stands second here: one match anywhere in the list is enough.
  EXPECT_EQ(check(headers.get(), {other.public_key, key.public_key}),
            std::nullopt);
  ASSERT_EQ(observer.reports.size(), 3u);
  EXPECT_TRUE(observer.reports[0].issues.empty());
  EXPECT_EQ(observer.reports[0].request_id, "req-1");
  EXPECT_EQ(observer.reports[0].url, Request().url.spec());

  observer.reports.clear();
  // The signature itself verifies; what fails is that its key is not among the expected ones. The
  // issue therefore lists the wanted keys, not the one that signed.
  EXPECT_EQ(check(headers.get(), {other.public_key}), 7);
  ASSERT_EQ(observer.reports.size(), 1u);
  ASSERT_EQ(observer.reports[0].issues.size(), 1u);
  EXPECT_EQ(observer.reports[0].issues[0].code,
            Code::kValidationFailedIntegrityMismatch);
  EXPECT_EQ(observer.reports[0].issues[0].integrity_assertions,
            std::vector<std::string>{other.Base64()});

  // Kept as designed: a response without signatures passes even when keys
  // are expected; the observer still hears of it, with no issues.
  observer.reports.clear();
  auto plain = Headers("Content-Type: text/plain\r\n");
  EXPECT_EQ(check(plain.get(), {key.public_key}), std::nullopt);
  ASSERT_EQ(observer.reports.size(), 1u);
  EXPECT_TRUE(observer.reports[0].issues.empty());

  // A signature that does not verify blocks even without expected keys.
  auto broken = Headers(
      "unencoded-digest: sha-256=:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=:\r\n" +
      signed_lines.substr(std::string(kDigest).size() + 2));
  // The result is the same 7 as for an unexpected key; the issue code tells the two apart.
  EXPECT_EQ(check(broken.get(), {}), 7);

  // No headers, an invalid URL, or no request id: no report.
  observer.reports.clear();
  EXPECT_EQ(check(nullptr, {key.public_key}), std::nullopt);
  // Called directly because `check` fixes the request. With a valid URL these headers and keys
  // would give 7, so nullopt shows that the URL is tested first.
  EXPECT_EQ(CheckResponseMessageSignatures(Request("not a url"), headers.get(),
                                           {other.public_key}, &observer,
                                           "req-1", &clock),
            std::nullopt);
  // An empty id silences the report but leaves the verdict as it was.
  EXPECT_EQ(check(headers.get(), {other.public_key}, ""), 7);
  EXPECT_TRUE(observer.reports.empty());
}

}  // namespace
}  // namespace network
