// A response that asks for its request to be fetched again with storage
// access: when the request may, it restarts once at the same URL with
// "Sec-Fetch-Storage-Access: active", past the cache; in every other case
// the response is final.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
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
using test::TestNetworkDelegate;

constexpr char kRetryOutcome[] =
    "API.StorageAccessHeader.ActivateStorageAccessRetryOutcome";
constexpr char kStatusOutcome[] =
    "API.StorageAccessHeader.StorageAccessStatusOutcome";

// Answers `status` until it hears of a retry, then an active grant.
class StorageAccessNetworkDelegate : public TestNetworkDelegate {
 public:
  std::optional<int32_t> OnGetStorageAccessStatus(
      URLRequest*, const std::optional<url::CanonicalURL>&) override {
    ++status_questions;
    return retries > 0 ? std::optional<int32_t>(2) : status;
  }
  void OnBeforeRetry(URLRequest*) override { ++retries; }

  std::optional<int32_t> status;
  int status_questions = 0;
  int retries = 0;
};

class StorageAccessRetryTest : public testing::Test {
 protected:
  // Every start is answered with `header` as its activate-storage-access
  // line (none when empty) and its own number as the body.
  void Build(std::string header, std::optional<int32_t> status,
             bool with_cookie_store = true) {
    auto factory = std::make_unique<ScriptedTransactionFactory>(
        [this, header](const ScriptedStart&) {
          ScriptedResponse response;
          response.headers = "HTTP/1.1 200 OK";
          if (!header.empty()) {
            response.headers += "\nActivate-Storage-Access: " + header;
          }
          response.body_chunks = {std::to_string(factory_->starts().size())};
          return response;
        });
    factory_ = factory.get();
    auto network_delegate = std::make_unique<StorageAccessNetworkDelegate>();
    network_delegate->status = status;
    network_delegate_ = network_delegate.get();
    RequestContextBuilder builder;
    builder.BuilderSetUserAgent("test-agent");
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(factory));
    builder.set_network_delegate(std::move(network_delegate));
    builder.set_net_log(&net_log_);
    if (!with_cookie_store) builder.set_cookie_store(nullptr);
    context_ = builder.BuildRequestContext();
  }

  std::unique_ptr<URLRequestImpl> Request() {
    auto request =
        CreateURLRequest(context_.get(), url::CanonicalURL("https://b.test/r"),
                         NetRequestPriority::MEDIUM, &delegate_, {}, false);
    request->SetExtraHeader("Origin", "https://a.test", true);
    return request;
  }

  void SetUp() override {
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  void TearDown() override {
    context_.reset();
    net_log_.RemoveObserver(&observer_);
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  TestDelegate delegate_;
  ScriptedTransactionFactory* factory_ = nullptr;
  StorageAccessNetworkDelegate* network_delegate_ = nullptr;
  std::unique_ptr<URLRequestContextImpl> context_;
};

TEST_F(StorageAccessRetryTest, InactiveGrantRetriesOnceWithTheHeader) {
  const std::map<int64_t, int64_t> outcomes_before =
      base::GetHistogramSamplesForTesting(kRetryOutcome);
  const std::map<int64_t, int64_t> status_before =
      base::GetHistogramSamplesForTesting(kStatusOutcome);
  // The retried response asks again: the request does not go round twice.
  Build("retry; allowed-origin=\"https://a.test\"", 1);
  auto request = Request();
  request->Start();
  env_.RunUntilIdle();

  EXPECT_EQ(OK, delegate_.response_started_error);
  EXPECT_EQ("2", delegate_.body);
  ASSERT_EQ(2u, factory_->starts().size());
  const ScriptedStart& first = factory_->starts()[0];
  const ScriptedStart& second = factory_->starts()[1];
  EXPECT_FALSE(first.headers.GetHeader("Sec-Fetch-Storage-Access"));
  EXPECT_FALSE(first.load_flags & LOAD_BYPASS_CACHE);
  EXPECT_EQ("active", second.headers.GetHeader("Sec-Fetch-Storage-Access"));
  EXPECT_TRUE(second.load_flags & LOAD_BYPASS_CACHE);
  EXPECT_EQ("https://b.test/r", second.url);
  EXPECT_EQ("https://a.test", second.headers.GetHeader("Origin"));
  EXPECT_TRUE(delegate_.redirects.empty());

  EXPECT_EQ(1, network_delegate_->retries);
  EXPECT_EQ(uint64_t{kStorageAccessRetried},
            request->cookie_setting_overrides());
  EXPECT_EQ(2, request->storage_access_status());
  ASSERT_EQ(2u, request->url_chain().size());
  EXPECT_EQ(request->url_chain()[0], request->url_chain()[1]);
  EXPECT_EQ(19, request->redirect_limit());

  // One retry, then one refusal of the second ask (already retried).
  std::map<int64_t, int64_t> outcomes = outcomes_before;
  outcomes[2] += 1;
  outcomes[1] += 1;
  EXPECT_EQ(outcomes, base::GetHistogramSamplesForTesting(kRetryOutcome));
  // Inactive when first asked, active for the retry: value + 2 each time.
  std::map<int64_t, int64_t> statuses = status_before;
  statuses[3] += 1;
  statuses[4] += 1;
  EXPECT_EQ(statuses, base::GetHistogramSamplesForTesting(kStatusOutcome));

  int retry_events = 0;
  for (const auto& entry : observer_.entries) {
    if (entry.type == NetLogEventType::URL_REQUEST_RETRY_WITH_STORAGE_ACCESS)
      ++retry_events;
  }
  EXPECT_EQ(1, retry_events);
}

// Each case keeps the response final; `outcome` is the retry outcome
// counted (0 none: the header did not ask for this request).
TEST_F(StorageAccessRetryTest, EveryOtherCaseKeepsTheResponse) {
  struct Case {
    const char* name;
    std::string header;
    std::optional<int32_t> status;
    bool allow_credentials;
    bool with_cookie_store;
    int32_t overrides;
    int64_t outcome;
  };
  const std::string kAsks = "retry; allowed-origin=\"https://a.test\"";
  const Case cases[] = {
      {"no header", "", 1, true, true, 0, 0},
      {"another origin", "retry; allowed-origin=\"https://c.test\"", 1, true,
       true, 0, 0},
      {"load, not retry", "load", 1, true, true, 0, 0},
      {"quoted retry", "\"retry\"; allowed-origin=*", 1, true, true, 0, 0},
      {"status none", kAsks, 0, true, true, 0, 1},
      {"status active", kAsks, 2, true, true, 0, 1},
      {"no status", kAsks, std::nullopt, true, true, 0, 1},
      {"no credentials", kAsks, 1, false, true, 0, 1},
      {"no cookie store", kAsks, 1, true, false, 0, 1},
      {"grant eligible", "retry; allowed-origin=*", 1, true, true,
       kStorageAccessGrantEligible, 1},
      {"retried before", kAsks, 1, true, true, kStorageAccessRetried, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::map<int64_t, int64_t> before =
        base::GetHistogramSamplesForTesting(kRetryOutcome);
    delegate_ = TestDelegate();
    Build(c.header, c.status, c.with_cookie_store);
    auto request = Request();
    if (!c.allow_credentials) request->DisallowCredentials();
    request->set_cookie_setting_overrides(c.overrides);
    request->Start();
    env_.RunUntilIdle();
    EXPECT_EQ("1", delegate_.body);
    EXPECT_EQ(1u, factory_->starts().size());
    EXPECT_EQ(0, network_delegate_->retries);
    EXPECT_EQ(1u, request->url_chain().size());
    std::map<int64_t, int64_t> expected = before;
    if (c.outcome) expected[c.outcome] += 1;
    EXPECT_EQ(expected, base::GetHistogramSamplesForTesting(kRetryOutcome));
  }
}

// A status stored before the response is the one that decides; the
// delegate is asked again only for the retry itself.
TEST_F(StorageAccessRetryTest, AStoredStatusIsNotAskedForAgain) {
  Build("retry; allowed-origin=*", std::nullopt);
  auto request = Request();
  request->SetStorageAccessStatus(1);
  request->Start();
  env_.RunUntilIdle();
  EXPECT_EQ("2", delegate_.body);
  EXPECT_EQ(1, network_delegate_->status_questions);
}

}  // namespace
}  // namespace net
