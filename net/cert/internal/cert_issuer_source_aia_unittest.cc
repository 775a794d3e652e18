/*
 * Runs CertIssuerSourceAia against a fetcher that answers from a table, so no network is used. The
 * fixture routes ERROR log lines into errors_ through a global pointer, and the tests compare
 * logged messages and fetched URLs with exact lists. They go from a certificate that gives no
 * request, through one with more URLs than the limit, to a path build that succeeds only with the
 * fetched intermediate. The certificates come from chain files, which must be present.
 */
#include "net/cert/internal/cert_issuer_source_aia.h"

#include <map>
#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cert/pki/path_builder.h"
#include "net/cert/pki/simple_path_builder_delegate.h"
#include "net/cert/pki/trust_store_in_memory.h"
#include "net/cert/verify_test_chains.h"

namespace net {
namespace {

// Answers from a table of URL -> {error, body}; records every fetch.
class FakeFetcher : public CertNetFetcher {
 public:
  struct Answer {
    // The defaults make a URL missing from the table behave as a failed fetch with no body.
    int error = ERR_FAILED;
    std::string body;
  };
  class FakeRequest : public Request {
   public:
    explicit FakeRequest(Answer answer) : answer_(std::move(answer)) {}
    void WaitForResult(int* error, std::vector<uint8_t>* bytes) override {
      *error = answer_.error;
      bytes->assign(answer_.body.begin(), answer_.body.end());
    }

   private:
    Answer answer_;
  };

  std::unique_ptr<Request> FetchCaIssuers(const url::CanonicalURL& url,
                                          int timeout_milliseconds,
                                          int max_response_bytes) override {
    // Recorded before the lookup, so URLs without an answer are listed too.
    fetched.push_back(url.spec());
    // Written as numbers instead of the class's constants, so changing a constant fails here.
    EXPECT_EQ(timeout_milliseconds, 15000);
    EXPECT_EQ(max_response_bytes, 65536);
    auto it = answers.find(url.spec());
    return std::make_unique<FakeRequest>(it == answers.end() ? Answer()
                                                             : it->second);
  }

  std::map<std::string, Answer> answers;
  std::vector<std::string> fetched;
};

// Null outside a running test, which makes the hook record nothing.
std::vector<std::string>* g_errors = nullptr;
bool RecordError(base::LogSeverity severity, const char*, int, size_t start,
                 const std::string& line) {
  if (g_errors && severity == base::LOGGING_ERROR) {
    // Drops what precedes `start` and then trailing newlines, so the tests can compare whole
    // messages.
    std::string message = line.substr(start);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    g_errors->push_back(message);
  }
  return true;
}

class CertIssuerSourceAiaTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::VerifyChainsDir().empty());
    g_errors = &errors_;
    base::SetLogHook(RecordError);
  }
  void TearDown() override {
    // Both are undone before errors_ is destroyed with the fixture; otherwise a later log line
    // would write through a dangling pointer.
    base::SetLogHook(nullptr);
    g_errors = nullptr;
  }

  FakeFetcher fetcher_;
  // Declared after fetcher_, so it is destroyed first; the source keeps a bare pointer to the
  // fetcher.
  CertIssuerSourceAia source_{&fetcher_};
  std::vector<std::string> errors_;
};

TEST_F(CertIssuerSourceAiaTest, NothingWithoutCaIssuersUrls) {
  auto leaf = test::ParsedChainCert("leaf");
  ASSERT_TRUE(leaf);
  pki::ParsedCertificateList issuers;
  source_.SyncGetIssuersOf(leaf.get(), &issuers);
  EXPECT_TRUE(issuers.empty());
  std::unique_ptr<pki::CertIssuerSource::Request> request;
  source_.AsyncGetIssuersOf(leaf.get(), &request);
  EXPECT_FALSE(request);
  EXPECT_TRUE(fetcher_.fetched.empty());
}

TEST_F(CertIssuerSourceAiaTest, FiveUrlsAtMostAndBadOnesLogged) {
  auto leaf = test::ParsedChainCert("leaf-aia-many");
  ASSERT_TRUE(leaf);
  const std::string int_der = test::ChainFile("int.der");
  // /1 fails, /2 succeeds with a body that does not parse, and /4 and /5 have no entry, so they
  // fail by default.
  fetcher_.answers["http://127.0.0.1:1/1"] = {ERR_CONNECTION_REFUSED, ""};
  fetcher_.answers["http://127.0.0.1:1/2"] = {OK, "not a certificate"};
  fetcher_.answers["http://127.0.0.1:1/3"] = {OK, int_der};
  fetcher_.answers["http://127.0.0.1:1/6"] = {OK, int_der};  // never fetched
  std::unique_ptr<pki::CertIssuerSource::Request> request;
  source_.AsyncGetIssuersOf(leaf.get(), &request);
  ASSERT_TRUE(request);
  // All five fetches are issued by AsyncGetIssuersOf itself, before the first GetNext.
  EXPECT_EQ(
      fetcher_.fetched,
      (std::vector<std::string>{"http://127.0.0.1:1/1", "http://127.0.0.1:1/2",
                                "http://127.0.0.1:1/3", "http://127.0.0.1:1/4",
                                "http://127.0.0.1:1/5"}));
  // The malformed URL takes none of the five slots; the one usable URL beyond the limit gives one
  // message.
  EXPECT_EQ(errors_, (std::vector<std::string>{
                         "invalid AIA URL: http://[bad",
                         "kMaxFetchesPerCert exceeded, skipping"}));
  // The results one fetch at a time: the failed and the unparsable ones
  // give nothing, the third the intermediate, the rest nothing.
  pki::ParsedCertificateList batch;
  request->GetNext(&batch);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0]->der_cert().AsStringView(), int_der);
  // GetNext appends, so the batch is emptied to see what the second call adds: it uses up /4 and
  // /5 and finds nothing, which marks the end.
  batch.clear();
  request->GetNext(&batch);
  EXPECT_TRUE(batch.empty());
}

TEST_F(CertIssuerSourceAiaTest, PathBuilderFindsTheFetchedIssuer) {
  auto leaf = test::ParsedChainCert("leaf-aia");
  auto root = test::ParsedChainCert("root");
  ASSERT_TRUE(leaf && root);
  pki::TrustStoreInMemory trust;
  trust.AddTrustAnchor(root);
  pki::der::GeneralizedTime now;
  // The path is checked at the current time, so the chain files must be valid when the test runs.
  ASSERT_TRUE(pki::der::PosixTimeToGeneralizedTime(
      (base::WallClockNow() - base::WallTime::UnixEpoch()).InSeconds(), &now));
  const uint8_t any_policy[] = {0x55, 0x1d, 0x20, 0x00};
  auto build = [&](pki::CertIssuerSource* source) {
    pki::SimplePathBuilderDelegate delegate(
        1024, pki::SimplePathBuilderDelegate::DigestPolicy::kStrong);
    pki::CertPathBuilder builder(
        leaf, &trust, &delegate, now, pki::KeyPurpose::SERVER_AUTH,
        pki::InitialExplicitPolicy::kFalse, {pki::der::Input(any_policy)},
        pki::InitialPolicyMappingInhibit::kFalse,
        pki::InitialAnyPolicyInhibit::kFalse);
    if (source) builder.AddCertIssuerSource(source);
    return builder.Run().HasValidPath();
  };
  EXPECT_FALSE(build(nullptr));  // the intermediate is not at hand
  fetcher_.answers["http://127.0.0.1:1/int.der"] = {OK,
                                                    test::ChainFile("int.der")};
  EXPECT_TRUE(build(&source_));
  // The build without a source fetched nothing, so the one entry comes from the second build.
  EXPECT_EQ(fetcher_.fetched,
            std::vector<std::string>{"http://127.0.0.1:1/int.der"});
}

}  // namespace
}  // namespace net
