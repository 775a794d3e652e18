/*
 * Checks how a two-QWAC binding is parsed, verified and expired, the QWAC status functions, and
 * the whole binding check of a CertVerifyProc. Parse cases are built as text by Header and Jws
 * around a signature that no key made, so they reach parsing and expiry but could not pass
 * verification. The fixture's tests instead read signed bindings from the generated chains
 * directory and run them against a procedure that trusts the test root. Their outcomes are seen in
 * three ways: the returned chain (null on refusal), a histogram sample, and net-log entries.
 * Histogram counts outlive a test, so they are compared before and after a call.
 */
#include "net/cert/two_qwac.h"

#include <string>

#include "base/base64.h"
#include "base/metrics/histogram_functions.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/cert_verify_proc_builtin.h"
#include "net/cert/internal/system_trust_store.h"
#include "net/cert/qwac.h"
#include "net/cert/pki/pem.h"
#include "net/cert/verify_test_chains.h"
#include "net/log/net_log.h"

namespace net {
namespace {

// Padding is left off because Parse refuses it: the cases below with "=" after the header or the
// signature end in a base64 decoding error.
std::string Url(std::string_view bytes) {
  std::string out;
  base::EncodeBase64Url(bytes, base::Base64UrlEncodePolicy::kOmitPadding, &out);
  return out;
}

// A header with every member right, then `extra` members (JSON text with
// a leading comma) and with `replace` standing in for the sigD object.
std::string Header(const std::string& extra = "",
                   const std::string& alg = "\"RS256\"",
                   const std::string& x5c = "",
                   const std::string& sigd = "") {
  // An empty `x5c` selects a list of the one good certificate. Other text goes in as raw JSON, so
  // a case can pass "[]" or a quoted string in place of a list. The elements are in plain base64,
  // unlike the base64url of the token's own parts.
  const std::string cert =
      x5c.empty() ? "[\"" + base::EncodeBase64(test::ChainFile("qwac.der")) + "\"]"
                  : x5c;
  // The default has one "pars" entry and one "hashV" entry because the two counts must agree.
  // "AAAA" decodes to three bytes, which is enough for Parse though it is no digest of a real
  // certificate.
  const std::string sigd_text =
      sigd.empty()
          ? "{\"mId\":\"http://uri.etsi.org/19182/ObjectIdByURIHash\","
            "\"pars\":[\"\"],\"hashM\":\"S256\",\"hashV\":[\"AAAA\"]}"
          : sigd;
  // `alg` is inserted as it stands, quotes included, so a caller can pass a bare 1 to make it a
  // JSON number.
  return "{\"alg\":" + alg + ",\"cty\":\"TLS-Certificate-Binding-v1\",\"x5c\":" +
         cert + ",\"sigD\":" + sigd_text + extra + "}";
}

// Joins the three parts of a compact JWS. The payload is detached, so by default it is empty and
// two dots stand side by side; a payload given here goes in unencoded. The last part is just the
// word "signature" in base64url: it decodes, but verifies under no key.
std::string Jws(const std::string& header, const std::string& payload = "") {
  return Url(header) + "." + payload + "." + Url("signature");
}

TEST(TwoQwacBindingTest, ParseErrors) {
  // Without the generated files ChainFile would return empty text, and the default certificate in
  // the headers could not be parsed, hiding the errors the cases look for.
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  // Left open on purpose: the cases that use it add their own "hashV", any further members and the
  // closing brace.
  const std::string sigd_start =
      "{\"mId\":\"http://uri.etsi.org/19182/ObjectIdByURIHash\",\"pars\":[\"\"],"
      "\"hashM\":\"S256\",";
  // Just the member, with no braces or comma, as the sigd helper below adds the braces and the
  // cases add the commas.
  const std::string mid =
      "\"mId\":\"http://uri.etsi.org/19182/ObjectIdByURIHash\"";
  const std::string cert_list =
      "[\"" + base::EncodeBase64(test::ChainFile("qwac.der")) + "\"]";
  // A header without the helper's fixed "cty".
  auto with_cty = [&](const std::string& cty_member) {
    // `cty_member` brings its own leading comma, so an empty string leaves the member out
    // altogether instead of making it empty.
    return "{\"alg\":\"RS256\"" + cty_member + ",\"x5c\":" + cert_list +
           ",\"sigD\":{" + mid +
           ",\"pars\":[\"\"],\"hashM\":\"S256\",\"hashV\":[\"AAAA\"]}}";
  };
  // Puts the members in braces and keeps the rest of the header right, so that the error comes
  // from sigD alone.
  auto sigd = [&](const std::string& members) {
    return Jws(Header("", "\"RS256\"", "", "{" + members + "}"));
  };
  // Where a token has more than one thing wrong, the expected text pins which check comes first: a
  // foreign mId is reported before its empty lists matter. The S384 and S512 cases fail only at
  // hashV, which shows that those hash names were accepted. The token ".." has three empty parts,
  // so it passes the component count, decodes to an empty header and fails as JSON.
  struct Case {
    std::string jws;
    const char* error;  // null: parses
  } cases[] = {
      {Jws(with_cty("")), "header parsing error: cty missing or not a string"},
      {Jws(with_cty(",\"cty\":1")),
       "header parsing error: cty missing or not a string"},
      {Jws(with_cty(",\"cty\":\"TLS-Certificate-Binding-v2\"")),
       "header parsing error: unsupported cty"},
      {Jws(with_cty(
           ",\"cty\":\"TLS-Certificate-Binding-v1\",\"x5t#S256\":\"x\"")),
       nullptr},
      {Jws(Header("", "\"RS256\"", "\"not a list\"")),
       "header parsing error: x5c missing or not a list"},
      {Jws(Header("", "\"RS256\"", "[\"!!!\"]")),
       "header parsing error: x5c element base64 decode error"},
      {Jws(Header("", "\"RS256\"", "", "[]")),
       "header parsing error: sigD missing or not a dict"},
      {sigd("\"pars\":[],\"hashM\":\"S256\",\"hashV\":[]"),
       "header parsing error: sigD: mId missing or not a string"},
      {sigd(mid + ",\"hashM\":\"S256\",\"hashV\":[]"),
       "header parsing error: sigD: pars missing or not a list"},
      {sigd(mid + ",\"pars\":[1],\"hashM\":\"S256\",\"hashV\":[\"AAAA\"]"),
       "header parsing error: sigD: pars element not a string"},
      {sigd(mid + ",\"pars\":[\"\"],\"hashM\":1,\"hashV\":[\"AAAA\"]"),
       "header parsing error: sigD: hashM missing or not a string"},
      {sigd(mid + ",\"pars\":[\"\"],\"hashM\":\"S384\""),
       "header parsing error: sigD: hashV missing or not a list"},
      {sigd(mid + ",\"pars\":[\"\"],\"hashM\":\"S512\",\"hashV\":[1]"),
       "header parsing error: sigD: hashV element not a string"},
      {sigd(mid + ",\"pars\":[\"\"],\"hashM\":\"S256\",\"hashV\":[\"AAAA\"],"
                  "\"ctys\":[]"),
       "header parsing error: sigD: ctys count doesn't match pars count"},
      {sigd(mid + ",\"pars\":[\"\"],\"hashM\":\"S256\",\"hashV\":[\"AAAA\"],"
                  "\"ctys\":[1]"),
       "header parsing error: sigD: ctys element not a string"},
      // The count is checked before the elements' types.
      {sigd(mid + ",\"pars\":[\"\"],\"hashM\":\"S256\",\"hashV\":[\"AAAA\"],"
                  "\"ctys\":[1,2]"),
       "header parsing error: sigD: ctys count doesn't match pars count"},
      {sigd(mid + ",\"pars\":[\"\"],\"hashM\":\"S256\",\"hashV\":[\"AAAA\"],"
                  "\"ctys\":[\"x\"]"),
       nullptr},
      {Url(Header()) + ".." + Url("signature") + ".",
       "wrong number of components"},
      {"..", "header parsing error: JSON parsing error"},
      {Jws(Header()), nullptr},
      {Jws(Header()) + ".", "wrong number of components"},
      {"a.b", "wrong number of components"},
      {Url(Header()) + "=..", "base64 decoding header error"},
      {Url(Header()) + "..sig=", "base64 decoding signature error"},
      {Jws("[1]"), "header parsing error: JSON not a dict"},
      {Jws("{"), "header parsing error: JSON parsing error"},
      {Jws(Header("", "\"HS256\"")), "header parsing error: unsupported alg"},
      {Jws(Header("", "1")),
       "header parsing error: alg missing or not a string"},
      {Jws(Header("", "\"RS256\"", "[]")),
       "header parsing error: x5c cert parsing error"},
      {Jws(Header("", "\"RS256\"", "[1]")),
       "header parsing error: x5c element not a string"},
      {Jws(Header(",\"extra\":1")),
       "header parsing error: header has unexpected members"},
      {Jws(Header(",\"iat\":\"now\"")),
       "header parsing error: header has unexpected members"},
      {Jws(Header(",\"iat\":5,\"exp\":6.5,\"kid\":[]")), nullptr},
      {Jws(Header(",\"crit\":[\"sigD\",\"x\"]")),
       "header parsing error: crit contains non sigD element(s)"},
      {Jws(Header(",\"crit\":\"sigD\"")),
       "header parsing error: crit not a list"},
      {Jws(Header(",\"crit\":[\"sigD\"]")), nullptr},
      {Jws(Header(), "payload"), "payload is non-empty"},
      {Jws(Header("", "\"RS256\"", "",
                  sigd_start + "\"hashV\":[\"AAAA\",\"AAAA\"]}")),
       "header parsing error: sigD: hashV count doesn't match pars count"},
      {Jws(Header("", "\"RS256\"", "", sigd_start + "\"hashV\":[\"AA==\"]}")),
       "header parsing error: sigD: hashV element base64 decode error"},
      {Jws(Header("", "\"RS256\"", "",
                  sigd_start + "\"hashV\":[\"AAAA\"],\"x\":1}")),
       "header parsing error: sigD has unexpected members"},
      {Jws(Header("", "\"RS256\"", "",
                  sigd_start + "\"hashV\":[\"AAAA\"],\"ctys\":1}")),
       "header parsing error: sigD: ctys not a list"},
      {Jws(Header("", "\"RS256\"", "",
                  "{\"mId\":\"urn:other\",\"pars\":[],\"hashM\":\"S256\","
                  "\"hashV\":[]}")),
       "header parsing error: sigD: invalid mId"},
      {Jws(Header("", "\"RS256\"", "",
                  "{\"mId\":\"http://uri.etsi.org/19182/ObjectIdByURIHash\","
                  "\"pars\":[],\"hashM\":\"MD5\",\"hashV\":[]}")),
       "header parsing error: sigD: unsupported hashM"},
  };
  for (const Case& c : cases) {
    auto parsed = TwoQwacCertBinding::Parse(c.jws);
    if (!c.error) {
      // The message is evaluated only when the expectation fails, and then the variant does hold
      // the error text, so std::get cannot throw here.
      EXPECT_TRUE(std::holds_alternative<TwoQwacCertBinding>(parsed))
          << std::get<std::string>(parsed);
      continue;
    }
    // This has to stop the test, since std::get on the next line would throw if the token had
    // parsed. The expected text is printed to tell which case it was.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.error;
    // The whole text is compared, including the "header parsing error: " and "sigD: " prefixes, so
    // rewording a message in the parser means changing the table too.
    EXPECT_EQ(std::get<std::string>(parsed), c.error);
  }
}

TEST(QwacStatusTest, Policies) {
  // The length is given because the second byte is zero: a string_view made from the pointer alone
  // would end after one byte instead of seven.
  const pki::der::Input qcp_w(std::string_view("\x04\x00\x8b\xec\x40\x01\x04", 7));
  const pki::der::Input qncp_w(std::string_view("\x04\x00\x8b\xec\x40\x01\x05", 7));
  const pki::der::Input ev(std::string_view("\x67\x81\x0c\x01\x01", 5));
  const pki::der::Input ov(std::string_view("\x67\x81\x0c\x01\x02\x02", 6));
  const pki::der::Input iv(std::string_view("\x67\x81\x0c\x01\x02\x03", 6));
  // The status depends on the combination: qcp_w alone is inconsistent, qcp_w with ev or qncp_w
  // with iv is a QWAC, and ov with no QWAC policy beside it is simply not one.
  EXPECT_EQ(Get1QwacPolicyStatus({qcp_w}), QwacStatus::kInconsistent);
  EXPECT_EQ(Get1QwacPolicyStatus({qcp_w, ev}), QwacStatus::kHas);
  EXPECT_EQ(Get1QwacPolicyStatus({qncp_w, iv}), QwacStatus::kHas);
  EXPECT_EQ(Get1QwacPolicyStatus({ov}), QwacStatus::kNotQwac);
  // The checks above need no files; those below read generated certificates, so a missing
  // directory ends the test only at this point.
  ASSERT_FALSE(test::VerifyChainsDir().empty());
  auto qwac = test::ParsedChainCert("qwac");
  auto mixed = test::ParsedChainCert("qwac-mixed-eku");
  ASSERT_TRUE(qwac && mixed);
  EXPECT_EQ(GetQcStatementsStatus(*qwac), QwacStatus::kHas);
  EXPECT_EQ(Get2QwacPolicyStatus(PoliciesOf(*qwac)), QwacStatus::kHas);
  EXPECT_EQ(Get2QwacEkuStatus(*qwac), QwacStatus::kHas);
  // Having the right key purpose next to another one is inconsistent, not absent.
  // MixedKeyPurposesAreNotATwoQwac shows the full check refusing such a certificate.
  EXPECT_EQ(Get2QwacEkuStatus(*mixed), QwacStatus::kInconsistent);
  EXPECT_EQ(GetQcStatementsStatus(*test::ParsedChainCert("leaf")),
            QwacStatus::kNotQwac);
}

// Holds a verifier whose added trust is the root of the test 2-QWACs. googletest creates a new
// fixture for each test, so `proc_` is built afresh and no test sees another's verifier.
class TwoQwacVerifyTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `proc_` and
    // the chain files without checking them again.
    ASSERT_FALSE(test::VerifyChainsDir().empty());
    RootStoreData data;
    data.additional_certs.push_back(test::ParsedChainCert("qwac-root"));
    proc_ = CreateCertVerifyProcBuiltin(
        CRLSet::Empty(),
        CreateSystemTrustStore(TrustStoreVellum::Create(std::move(data)),
                               nullptr),
        {}, std::nullopt);
  }

  // Runs the full check for one binding, host and TLS certificate, the last given by its file name
  // without ".der". The result is the 2-QWAC's chain, or null if any step refuses. Nothing is
  // logged; tests of the log call the procedure themselves.
  X509CertificateRef Verify(const std::string& binding, const char* host,
                            const char* tls_cert = "leaf") {
    // Kept in a local because the span passed below points into it and must stay valid during the
    // call.
    const std::string der = test::ChainFile(std::string(tls_cert) + ".der");
    return proc_->Verify2QwacBinding(
        binding, host,
        {reinterpret_cast<const uint8_t*>(der.data()), der.size()},
        SourcedNetLog::Unbound());
  }

  std::shared_ptr<CertVerifyProc> proc_;
};

TEST_F(TwoQwacVerifyTest, BindingOfTheTlsCertificate) {
  const std::string binding = test::ChainFile("binding.jws");
  X509CertificateRef qwac = Verify(binding, "www.example.org");
  ASSERT_TRUE(qwac);
  EXPECT_EQ(qwac->buffers().size(), 2u);  // the 2-QWAC and its root
  EXPECT_FALSE(Verify(binding, "other.example.org"));  // name not covered
  EXPECT_FALSE(Verify(binding, "www.example.org", "leaf-ev"));  // not bound
  // The signature is the token's last part, so a character near the end belongs to it. Picking B
  // where there is an A, and A otherwise, guarantees a real change. The final character is avoided
  // because in unpadded base64url it may hold spare bits that are no part of the signature.
  std::string damaged = binding;
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(Verify(damaged, "www.example.org"));
}

// An ES256 binding carries R and S as they are, not in the verifier's
// form; a changed byte of either fails it.
TEST_F(TwoQwacVerifyTest, EcdsaBindingOfTheTlsCertificate) {
  const std::string jws = test::ChainFile("binding-es256.jws");
  X509CertificateRef qwac = Verify(jws, "www.example.org");
  ASSERT_TRUE(qwac);
  EXPECT_EQ(qwac->buffers().size(), 2u);
  // An ES256 signature is 64 bytes, R then S in 32 bytes each, or 86 base64url characters. Third
  // from the end is index 83, in byte 62 and so in S; sixtieth from the end is index 26, in byte
  // 19 and so in R.
  for (size_t from_end : {3u, 60u}) {
    SCOPED_TRACE(from_end);
    std::string damaged = jws;
    char& c = damaged[damaged.size() - from_end];
    c = c == 'A' ? 'B' : 'A';
    // The damaged token must still parse, as the new character is valid base64url. VerifySignature
    // is then called directly, so the failure is known to be the signature's and not that of a
    // later step in the full check.
    auto parsed = TwoQwacCertBinding::Parse(damaged);
    ASSERT_TRUE(std::holds_alternative<TwoQwacCertBinding>(parsed));
    EXPECT_FALSE(std::get<TwoQwacCertBinding>(parsed).VerifySignature());
  }
}

// The key is read from the 2-QWAC without judging the rest of it, so a
// 2-QWAC whose serial number is longer than a strict parse takes, but
// which certificates are still created with, signs its bindings.
TEST_F(TwoQwacVerifyTest, LongSerialTwoQwacSignsItsBinding) {
  const std::string jws = test::ChainFile("binding-long-serial.jws");
  auto parsed = TwoQwacCertBinding::Parse(jws);
  ASSERT_TRUE(std::holds_alternative<TwoQwacCertBinding>(parsed));
  // A reference into the variant, so `parsed` has to stay alive and unchanged while it is used.
  const TwoQwacCertBinding& binding = std::get<TwoQwacCertBinding>(parsed);
  pki::CertErrors errors;
  // Proves the premise first: if the strict parse took this certificate, the rest of the test
  // would pass without showing anything. UpRef hands Create a reference of its own, leaving the
  // binding's buffer in place for the checks below.
  ASSERT_FALSE(pki::ParsedCertificate::Create(
      bssl::UpRef(binding.two_qwac_cert()->cert_buffer()), {}, &errors));
  EXPECT_TRUE(binding.VerifySignature());
  X509CertificateRef qwac = Verify(jws, "www.example.org");
  ASSERT_TRUE(qwac);
  EXPECT_EQ(qwac->buffers().size(), 2u);
}

// Each outcome of a binding check records its own sample.
TEST_F(TwoQwacVerifyTest, OutcomesRecordTheirSamples) {
  const std::string binding = test::ChainFile("binding.jws");
  std::string damaged = binding;
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string binding;
    const char* host;
    const char* tls_cert;
    bool valid;
    int sample;
  };
  // Each failing row is right except for the one thing it names, so the check gets as far as that
  // step. "leaf-ev" differs from the certificate the binding lists, while the last row keeps the
  // right certificate and changes only the host.
  const Case cases[] = {
      {"bound", binding, "www.example.org", "leaf", true, 1},
      {"unparsable", "not a binding", "www.example.org", "leaf", false, 2},
      {"signature invalid", damaged, "www.example.org", "leaf", false, 3},
      {"not bound", binding, "www.example.org", "leaf-ev", false, 4},
      {"name not covered", binding, "other.example.org", "leaf", false, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reads the histogram anew at each call. A value that has not been recorded yet has no entry
    // in the map and counts as zero.
    auto count = [&] {
      const auto samples = base::GetHistogramSamplesForTesting(
          "Net.CertVerifier.Qwac.2QwacBinding");
      auto it = samples.find(c.sample);
      return it == samples.end() ? int64_t{0} : it->second;
    };
    // Taken right before the call because other tests in the process record to the same histogram;
    // only the difference of one is meaningful.
    const int64_t before = count();
    EXPECT_EQ(static_cast<bool>(Verify(c.binding, c.host, c.tls_cert)), c.valid);
    EXPECT_EQ(count(), before + 1);
  }
}

// Keeps the entries of one binding-check event, in order.
class BindingEventRecorder : public NetLogObserverBase {
 public:
  // Sorts entries by type and phase. The inner verification and the input certificates are picked
  // out before the early return, which drops whatever is not the binding event itself. Parameters
  // are cloned so that they can be read after the callback has returned.
  void OnAddEntry(const NetLogEntry& entry) override {
    if (entry.type == NetLogEventType::CERT_VERIFY_PROC_2QWAC &&
        entry.phase == NetLogEventPhase::BEGIN) {
      qwac_begins.push_back(base::DictClone(entry.params));
    }
    if (entry.type == NetLogEventType::CERT_VERIFY_PROC_INPUT_CERT) ++inputs;
    if (entry.type != NetLogEventType::CERT_VERIFY_PROC_2QWAC_BINDING) return;
    auto& list = entry.phase == NetLogEventPhase::BEGIN ? begins : ends;
    list.push_back(base::DictClone(entry.params));
  }
  std::vector<base::DictValue> begins;
  std::vector<base::DictValue> ends;
  // The inner verification of the 2-QWAC.
  std::vector<base::DictValue> qwac_begins;
  // Counts the certificates logged as input to the inner verification, over all calls made while
  // the recorder is attached.
  int inputs = 0;
};

// The check is one net-log event: it begins with the binding, the host
// and the TLS certificate, and ends with the outcome.
TEST_F(TwoQwacVerifyTest, CheckIsOneNetLogEvent) {
  NetLog net_log;
  BindingEventRecorder observer;
  net_log.AddObserver(&observer, NetLogCaptureMode::kDefault);
  const std::string der = test::ChainFile("leaf.der");
  const std::span<const uint8_t> tls(
      reinterpret_cast<const uint8_t*>(der.data()), der.size());
  // The log needs a real source tied to `net_log`; with the unbound log of the fixture's Verify
  // the observer would receive nothing.
  const SourcedNetLog log =
      SourcedNetLog::Make(&net_log, NetLogSourceType::CERT_VERIFIER_JOB);
  // The order of the two calls fixes the indexes below: 0 is the good binding, 1 the text that
  // does not parse.
  EXPECT_TRUE(proc_->Verify2QwacBinding(test::ChainFile("binding.jws"),
                                        "www.example.org", tls, log));
  EXPECT_FALSE(
      proc_->Verify2QwacBinding("not a binding", "www.example.org", tls, log));
  // Detached before the entries are read, and before `observer` is destroyed, which happens ahead
  // of `net_log` as it was declared later.
  net_log.RemoveObserver(&observer);
  const auto& begins = observer.begins;
  const auto& ends = observer.ends;
  ASSERT_EQ(2u, begins.size());
  ASSERT_EQ(2u, ends.size());
  // Index 1 is used to show that the host and the raw binding text are logged even when the
  // binding cannot be parsed.
  const std::string* host = base::DictFindString(begins[1], "host");
  ASSERT_TRUE(host);
  EXPECT_EQ("www.example.org", *host);
  const std::string* binding =
      base::DictFindString(begins[1], "binding");
  ASSERT_TRUE(binding);
  EXPECT_EQ("not a binding", *binding);
  const std::string* pem =
      base::DictFindString(begins[0], "tls_certificate");
  ASSERT_TRUE(pem);
  std::string decoded;
  // The certificate is logged as PEM; decoding it must give back the exact bytes that were passed
  // in.
  ASSERT_TRUE(pki::PEMDecode(*pem, "CERTIFICATE", &decoded));
  EXPECT_EQ(der, decoded);
  EXPECT_EQ(true, base::DictFindBool(ends[0], "is_valid_2qwac_binding"));
  EXPECT_EQ(ERR_FAILED, base::DictFindInt(ends[1], "net_error"));
  const std::string* description =
      base::DictFindString(ends[1], "error_description");
  ASSERT_TRUE(description);
  // With position 0, rfind tries a match only at the start, so this is a prefix test. The parser's
  // own reason follows the prefix and is not pinned here.
  EXPECT_EQ(0u, description->rfind("binding parsing error: ", 0));
  // The 2-QWAC's own verification begins with the host and its chain, and
  // logs each certificate sent with it.
  ASSERT_EQ(1u, observer.qwac_begins.size());
  const std::string* qwac_host =
      base::DictFindString(observer.qwac_begins[0], "host");
  ASSERT_TRUE(qwac_host);
  EXPECT_EQ("www.example.org", *qwac_host);
  const base::ListValue* certificates =
      base::DictFindList(observer.qwac_begins[0], "certificates");
  ASSERT_TRUE(certificates);
  EXPECT_FALSE(certificates->empty());
  // The 2-QWAC itself is in the list but is not logged as an input certificate, hence one less: a
  // list of two gives one such entry.
  EXPECT_EQ(static_cast<int>(certificates->size()) - 1, observer.inputs);
}

TEST_F(TwoQwacVerifyTest, MixedKeyPurposesAreNotATwoQwac) {
  const auto before =
      base::GetHistogramSamplesForTesting("Net.CertVerifier.Qwac.2QwacBinding");
  // The map is const and at() throws for a missing key, so count() is asked first and a missing
  // sample is taken as zero.
  const int64_t sevens = before.count(7) ? before.at(7) : 0;
  // Signed well, but its certificate lists server authentication too.
  EXPECT_FALSE(Verify(test::ChainFile("binding-mixed-eku.jws"), "www.example.org"));
  const auto after =
      base::GetHistogramSamplesForTesting("Net.CertVerifier.Qwac.2QwacBinding");
  EXPECT_EQ(after.count(7) ? after.at(7) : 0, sevens + 1);
}

TEST_F(TwoQwacVerifyTest, ExpiredBindingFails) {
  // Signed well by a valid 2-QWAC, but its "exp" lies in 1970.
  EXPECT_FALSE(Verify(test::ChainFile("binding-expired.jws"), "www.example.org"));
  // HasExpiredAt reads only the parsed "exp", so a token with a made-up signature will do, and the
  // times can be chosen freely.
  auto parsed = TwoQwacCertBinding::Parse(Jws(Header(",\"exp\":1000")));
  ASSERT_TRUE(std::holds_alternative<TwoQwacCertBinding>(parsed));
  // One second either side of 1000: at 1001 the binding has expired, at 999 it has not.
  EXPECT_TRUE(std::get<TwoQwacCertBinding>(parsed).HasExpiredAt(1001));
  EXPECT_FALSE(std::get<TwoQwacCertBinding>(parsed).HasExpiredAt(999));
}

}  // namespace
}  // namespace net
