// What the HTTP job takes from responses and logs about cookies, over
// scripted transactions: the Strict-Transport-Security it learns (only from
// hosts whose certificate verified), the cookie outcomes it logs, the
// trust anchors and the schemes of the cookies it sends.

#include "net/url_request/stack/url_request_http_job.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/metrics/histogram_functions.h"
#include "base/process/run_tool_for_testing.h"
#include "base/test/mock_time_task_runner.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/public_key_hash.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/x509_certificate.h"
#include "net/log/net_log.h"
#include "net/socket/socket_test_support.h"
#include "net/url_request/stack/request_context_builder.h"
#include "net/url_request/scripted_http_transaction_for_testing.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_test_delegates_for_testing.h"

namespace net {
namespace {

using test::ScriptedResponse;
using test::ScriptedStart;
using test::ScriptedTransactionFactory;
using test::TestDelegate;

ScriptedResponse Answer(const std::string& headers,
                        std::vector<std::string> body = {}) {
  ScriptedResponse response;
  response.headers = headers;
  response.body_chunks = std::move(body);
  return response;
}

class URLRequestHttpJobResponseHeadersTest : public testing::Test {
 protected:
  void Build(ScriptedTransactionFactory::Script script,
             NetLog* net_log = nullptr) {
    RequestContextBuilder builder;
    builder.BuilderSetUserAgent("test-agent");
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(
        std::make_unique<ScriptedTransactionFactory>(std::move(script)));
    if (net_log) builder.set_net_log(net_log);
    context_ = builder.BuildRequestContext();
  }

  std::unique_ptr<URLRequestImpl> Request(const std::string& url) {
    auto request = CreateURLRequest(context_.get(), url::CanonicalURL(url),
                                    NetRequestPriority::MEDIUM, &delegate_, {});
    // A first-party request: same-site cookies go both ways.
    request->set_site_for_cookies(SiteForCookiesFromUrl(request->url()));
    return request;
  }

  void Run(URLRequestImpl* request) {
    request->Start();
    env_.RunUntilIdle();
  }

  base::MockTimeEnvironment env_;
  TestDelegate delegate_;
  std::unique_ptr<URLRequestContextImpl> context_;
};

// Every cookie the job sends or that a response sets leaves one
// COOKIE_INCLUSION_STATUS entry: "send", "store", or "expire" for a cookie
// that is already past its expiry; names only in a sensitive log. Nothing
// is stored, or logged as stored, under DO_NOT_SAVE_COOKIES.
TEST_F(URLRequestHttpJobResponseHeadersTest, CookieOutcomesAreLogged) {
  NetLog net_log;
  test::RecordingNetLogObserver observer;
  net_log.AddObserver(&observer, NetLogCaptureMode::kIncludeSensitive);
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/read") return Answer("HTTP/1.1 200 OK");
    return Answer(
        "HTTP/1.1 200 OK\nSet-Cookie: kept=1\nSet-Cookie: gone=1; Max-Age=0\n"
        "Set-Cookie: foreign=2; Domain=other.test");
  },
        &net_log);
  auto lines = [&] {
    std::vector<std::string> found;
    for (const auto* entry :
         observer.Find(NetLogEventType::COOKIE_INCLUSION_STATUS)) {
      const std::string* operation =
          base::DictFindString(entry->params, "operation");
      const std::string* name = base::DictFindString(entry->params, "name");
      const std::string* key =
          base::DictFindString(entry->params, "partition_key");
      found.push_back((operation ? *operation : "-") + " " +
                      (name ? *name : "-") + " " + (key ? *key : "-"));
    }
    observer.entries.clear();
    return found;
  };
  auto setter = Request("http://a.test/set");
  Run(setter.get());
  EXPECT_EQ((std::vector<std::string>{"store kept (none)", "expire gone (none)",
                                      "store - -"}),
            lines());
  auto reader = Request("http://a.test/read");
  Run(reader.get());
  EXPECT_EQ((std::vector<std::string>{"send kept (none)"}), lines());

  auto unsaved = Request("http://a.test/unsaved");
  unsaved->SetLoadFlags(unsaved->load_flags() | LOAD_DO_NOT_SAVE_COOKIES);
  Run(unsaved.get());
  EXPECT_EQ((std::vector<std::string>{"send kept (none)"}), lines());
  net_log.RemoveObserver(&observer);
}

// A certificate for a response's TLS details, made by openssl; the job
// reads only whether there is one and its status.
X509CertificateRef MakeCertificate() {
  base::ScopedTempDir dir;
  EXPECT_TRUE(dir.CreateUniqueTempDir("job_cert"));
  EXPECT_EQ(0, base::RunToolForTesting(
                   {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                    "-subj", "/CN=a.test", "-keyout", "key.pem", "-outform",
                    "DER", "-out", "cert.der"},
                   dir.GetPath()));
  std::string der;
  EXPECT_TRUE(base::ReadFileToString(dir.GetPath().Append("cert.der"), &der));
  const std::span<const uint8_t> bytes(
      reinterpret_cast<const uint8_t*>(der.data()), der.size());
  return X509Certificate::CreateFromDERCertChain({&bytes, 1});
}

// A response's Strict-Transport-Security header is learned only over a
// connection whose certificate verified, and only for a host name that may
// learn it; the first of two headers counts.
TEST_F(URLRequestHttpJobResponseHeadersTest, StrictTransportSecurityIsLearnedFromVerifiedHosts) {
  const X509CertificateRef cert = MakeCertificate();
  ASSERT_TRUE(cert);
  struct Case {
    const char* url;
    bool with_cert;
    CertStatus status;
    const char* headers;
    const char* host;
    bool learned;
  };
  const Case cases[] = {
      {"https://a.test/", true, 0,
       "Strict-Transport-Security: max-age=3600", "a.test", true},
      {"https://b.test/", true, CERT_STATUS_AUTHORITY_INVALID,
       "Strict-Transport-Security: max-age=3600", "b.test", false},
      {"https://c.test/", false, 0, "Strict-Transport-Security: max-age=3600",
       "c.test", false},
      {"https://127.0.0.1/", true, 0,
       "Strict-Transport-Security: max-age=3600", "127.0.0.1", false},
      {"https://localhost/", true, 0,
       "Strict-Transport-Security: max-age=3600", "localhost", false},
      {"https://app.localhost/", true, 0,
       "Strict-Transport-Security: max-age=3600", "app.localhost", false},
      // The first header decides: max-age=0 forgets, so nothing is learned.
      {"https://d.test/", true, 0,
       "Strict-Transport-Security: max-age=0\n"
       "Strict-Transport-Security: max-age=3600",
       "d.test", false},
      {"https://e.test/", true, 0, "Strict-Transport-Security: bogus", "e.test",
       false},
  };
  const Case* current = nullptr;
  Build([&](const ScriptedStart&) {
    ScriptedResponse response =
        Answer(std::string("HTTP/1.1 200 OK\n") + current->headers, {"ok"});
    if (current->with_cert) {
      response.ssl_info.cert = cert;
      response.ssl_info.cert_status = current->status;
    }
    return response;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    current = &c;
    delegate_ = TestDelegate();
    auto request = Request(c.url);
    Run(request.get());
    EXPECT_EQ("ok", delegate_.body);
    TransportSecurityState::HstsEntry entry;
    EXPECT_EQ(c.learned,
              context_->transport_security_state()->LookupLearnedHsts(c.host,
                                                                      &entry));
  }
  // A learned host upgrades its plain URLs from then on.
  delegate_ = TestDelegate();
  auto plain = Request("http://a.test/again");
  Run(plain.get());
  ASSERT_EQ(1u, delegate_.redirects.size());
  EXPECT_EQ("https://a.test/again", delegate_.redirects[0].new_url.spec());
}

// A response over a chain with known keys counts its root by number (0
// for a key the table does not list), and the verifier's anchor number when
// the connection carries one; a certificate error counts nothing, and a
// connection without keys counts only the verifier's number.
TEST_F(URLRequestHttpJobResponseHeadersTest, TrustAnchorsOfRequestsAreCounted) {
  const char kName[] = "Net.Certificate.TrustAnchor.Request";
  const char kVerifierName[] = "Net.Certificate.TrustAnchor2.Request";
  const std::map<int64_t, int64_t> before =
      base::GetHistogramSamplesForTesting(kName);
  const std::map<int64_t, int64_t> verifier_before =
      base::GetHistogramSamplesForTesting(kVerifierName);
  const std::array<uint8_t, 32> unknown_key{7};
  struct Case {
    int start_result;
    bool with_keys;
    std::optional<int32_t> anchor_id;
  };
  const Case cases[] = {{OK, true, 42},
                        {ERR_CERT_AUTHORITY_INVALID, true, 42},
                        {OK, false, 9},
                        {OK, true, std::nullopt}};
  const Case* current = nullptr;
  Build([&](const ScriptedStart&) {
    ScriptedResponse response = Answer("HTTP/1.1 200 OK", {"ok"});
    response.start_result = current->start_result;
    if (current->with_keys) {
      response.ssl_info.public_key_hashes.push_back(
          PublicKeyHash(PublicKeyHashTag::kSha256, unknown_key));
    }
    response.ssl_info.trust_anchor_histogram_id = current->anchor_id;
    return response;
  });
  for (const Case& c : cases) {
    current = &c;
    delegate_ = TestDelegate();
    auto request = Request("https://a.test/");
    Run(request.get());
  }
  std::map<int64_t, int64_t> expected = before;
  expected[0] += 2;
  EXPECT_EQ(expected, base::GetHistogramSamplesForTesting(kName));
  std::map<int64_t, int64_t> verifier_expected = verifier_before;
  verifier_expected[42] += 1;
  verifier_expected[9] += 1;
  EXPECT_EQ(verifier_expected,
            base::GetHistogramSamplesForTesting(kVerifierName));
}

// Each cookie sent is counted by where it was set against where it goes: a
// cookie set over http counts 1 when it goes back over http and 3 over
// https.
TEST_F(URLRequestHttpJobResponseHeadersTest, SentCookiesAreCountedBySchemes) {
  const char kName[] = "Cookie.CookieSchemeRequestScheme";
  const std::map<int64_t, int64_t> before =
      base::GetHistogramSamplesForTesting(kName);
  Build([](const ScriptedStart& start) {
    if (start.url == "http://a.test/set") {
      return Answer("HTTP/1.1 200 OK\nSet-Cookie: k=v");
    }
    return Answer("HTTP/1.1 200 OK");
  });
  for (const char* url :
       {"http://a.test/set", "http://a.test/read", "https://a.test/read"}) {
    delegate_ = TestDelegate();
    auto request = Request(url);
    Run(request.get());
  }
  std::map<int64_t, int64_t> expected = before;
  expected[1] += 1;
  expected[3] += 1;
  EXPECT_EQ(expected, base::GetHistogramSamplesForTesting(kName));
}

}  // namespace
}  // namespace net
