// What the HTTP job learns of a request before it reads cookies: the
// first-party sets of its site and top-frame site (from the cookie store's
// semantics delegate, at once or later), the cache run numbers that come
// with them, whether same-site rules are lifted (or a request is treated as
// a main-frame one, or keeps lax contexts for unsafe methods), and the
// privacy mode; and the byte count it keeps apart for advertisements.

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/metrics/histogram_functions.h"
#include "base/test/mock_time_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/cookies/cookie_semantics_delegate.h"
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

// Puts every site in the set of "https://a.test" (the request's site as an
// associated site, the top-frame site as the primary) and answers with
// run numbers 5 and 7, at once or when the test lets it.
class SetsDelegate : public CookieSemanticsDelegate {
 public:
  std::optional<FirstPartySetAnswer> ComputeFirstPartySetMetadataMaybeAsync(
      const SchemefulSite& site, const std::optional<SchemefulSite>& top_frame,
      FirstPartySetCallback callback) const override {
    asked_sites.push_back(site.SerializeTuple());
    asked_top_frames.push_back(top_frame ? top_frame->SerializeTuple() : "none");
    const SchemefulSite primary(url::CanonicalURL("https://a.test/"));
    FirstPartySetAnswer answer(
        FirstPartySetMetadata(
            FirstPartySetMember(primary, FirstPartySiteType::kAssociated),
            top_frame ? std::optional<FirstPartySetMember>(FirstPartySetMember(
                            primary, FirstPartySiteType::kPrimary))
                      : std::nullopt),
        ClearFilterMatch(5, 7));
    if (!answer_later) return answer;
    pending = base::BindSingleUse(
        [](FirstPartySetCallback callback, FirstPartySetAnswer answer) {
          std::move(callback).Run(std::move(answer.first), answer.second);
        },
        std::move(callback), std::move(answer));
    return std::nullopt;
  }
  bool ShouldIgnoreSameSiteRestrictions(
      const url::CanonicalURL&, const SiteForCookies&,
      const url::SecurityOrigin&) const override {
    return ignore_same_site;
  }

  bool answer_later = false;
  bool ignore_same_site = false;
  mutable base::SingleUseClosure pending;
  mutable std::vector<std::string> asked_sites;
  mutable std::vector<std::string> asked_top_frames;
};

class HttpJobFirstPartySetsTest : public testing::Test {
 protected:
  void SetUp() override {
    net_log_.AddObserver(&observer_, NetLogCaptureMode::kDefault);
  }
  void TearDown() override {
    context_.reset();
    net_log_.RemoveObserver(&observer_);
  }

  // `script` answers every start; `with_delegate` installs SetsDelegate.
  void Build(ScriptedTransactionFactory::Script script, bool with_delegate,
             std::unique_ptr<NetworkDelegate> network_delegate = nullptr) {
    auto factory = std::make_unique<ScriptedTransactionFactory>(std::move(script));
    factory_ = factory.get();
    RequestContextBuilder builder;
    if (network_delegate) builder.set_network_delegate(std::move(network_delegate));
    builder.BuilderSetUserAgent("test-agent");
    builder.BuilderDisableHttpCache();
    builder.set_network_transaction_factory(std::move(factory));
    builder.set_net_log(&net_log_);
    context_ = builder.BuildRequestContext();
    sets_ = nullptr;
    if (with_delegate) {
      auto sets = std::make_unique<SetsDelegate>();
      sets_ = sets.get();
      context_->cookie_store()->SetCookieSemanticsDelegate(std::move(sets));
    }
  }

  std::unique_ptr<URLRequestImpl> Request(const std::string& url) {
    return CreateURLRequest(context_.get(), url::CanonicalURL(url),
                            NetRequestPriority::MEDIUM, &delegate_, {}, false);
  }

  // The text parameter `key` of each entry of `type`, in the order logged
  // ("-" when the entry has none).
  std::vector<std::string> Param(NetLogEventType type, NetLogEventPhase phase,
                                 std::string_view key) const {
    std::vector<std::string> values;
    for (const auto& entry : observer_.entries) {
      if (entry.type != type || entry.phase != phase) continue;
      const std::string* value = base::DictFindString(entry.params, key);
      values.push_back(value ? *value : "-");
    }
    return values;
  }

  base::MockTimeEnvironment env_;
  NetLog net_log_;
  test::RecordingNetLogObserver observer_;
  TestDelegate delegate_;
  ScriptedTransactionFactory* factory_ = nullptr;
  SetsDelegate* sets_ = nullptr;
  std::unique_ptr<URLRequestContextImpl> context_;
};

ScriptedResponse Ok(const ScriptedStart&) {
  ScriptedResponse response;
  response.body_chunks = {"ok"};
  return response;
}

// The delegate's answer, now or later, reaches the transaction (its run
// numbers) and the net log; the start waits for a late answer.
TEST_F(HttpJobFirstPartySetsTest, MetadataAndRunNumbersAtOnceOrLater) {
  for (bool later : {false, true}) {
    SCOPED_TRACE(later ? "later" : "at once");
    observer_.entries.clear();
    delegate_ = TestDelegate();
    Build(Ok, /*with_delegate=*/true);
    sets_->answer_later = later;
    auto request = Request("https://b.test/x");
    const url::SecurityOrigin top(url::CanonicalURL("https://a.test/"));
    request->set_isolation_info(IsolationInfo::Create(
        IsolationInfo::RequestType::kOther, top, top, SiteForCookies()));
    request->Start();
    env_.RunUntilIdle();
    if (later) {
      EXPECT_TRUE(factory_->starts().empty());
      ASSERT_FALSE(sets_->pending.is_null());
      std::move(sets_->pending).Run();
      env_.RunUntilIdle();
    }
    EXPECT_EQ("ok", delegate_.body);
    ASSERT_EQ(1u, factory_->starts().size());
    EXPECT_EQ(5, factory_->starts()[0].clear_run_id);
    EXPECT_EQ(7, factory_->starts()[0].current_run_id);
    EXPECT_EQ(std::vector<std::string>{"https://b.test"}, sets_->asked_sites);
    EXPECT_EQ(std::vector<std::string>{"https://a.test"},
              sets_->asked_top_frames);
    auto ends = [&](std::string_view key) {
      return Param(NetLogEventType::FIRST_PARTY_SETS_METADATA,
                   NetLogEventPhase::END, key);
    };
    EXPECT_EQ(std::vector<std::string>{"5"}, ends("cache_filter"));
    EXPECT_EQ(std::vector<std::string>{
                  "{primary: https://a.test, site_type: kAssociated}"},
              ends("frame_entry"));
    EXPECT_EQ(std::vector<std::string>{
                  "{primary: https://a.test, site_type: kPrimary}"},
              ends("top_frame_primary"));
  }
}

// Without a delegate: empty metadata, no run numbers, and "none" logged;
// the privacy mode is logged for every request.
TEST_F(HttpJobFirstPartySetsTest, NoDelegateLogsNoneAndThePrivacyMode) {
  Build(Ok, /*with_delegate=*/false);
  auto request = Request("https://b.test/x");
  request->Start();
  env_.RunUntilIdle();
  auto without = Request("https://b.test/y");
  without->DisallowCredentials();
  without->Start();
  env_.RunUntilIdle();
  auto no_certificates = Request("https://b.test/z");
  no_certificates->DisallowCredentials();
  no_certificates->set_send_client_certificates(false);
  no_certificates->Start();
  env_.RunUntilIdle();
  ASSERT_EQ(3u, factory_->starts().size());
  EXPECT_EQ(PrivacyMode::kEnabledWithoutClientCerts,
            factory_->starts()[2].privacy_mode);
  EXPECT_FALSE(factory_->starts()[0].clear_run_id);
  EXPECT_FALSE(factory_->starts()[0].current_run_id);
  const std::vector<std::string> none = {"none", "none", "none"};
  for (const char* key : {"cache_filter", "frame_entry", "top_frame_primary"}) {
    EXPECT_EQ(none, Param(NetLogEventType::FIRST_PARTY_SETS_METADATA,
                          NetLogEventPhase::END, key))
        << key;
  }
  EXPECT_EQ((std::vector<std::string>{"disabled", "enabled",
                                      "enabled without client certs"}),
            Param(NetLogEventType::COMPUTED_PRIVACY_MODE,
                  NetLogEventPhase::NONE, "privacy_mode"));
}

// A cross-site request only gets a Lax cookie back when the delegate lifts
// the same-site rules for it.
TEST_F(HttpJobFirstPartySetsTest, DelegateMayLiftSameSiteRules) {
  for (bool lifted : {false, true}) {
    SCOPED_TRACE(lifted ? "lifted" : "kept");
    Build(
        [](const ScriptedStart& start) {
          ScriptedResponse response = Ok(start);
          if (start.url == "https://b.test/set") {
            response.headers += "\nSet-Cookie: k=v; SameSite=Lax; Secure";
          }
          return response;
        },
        /*with_delegate=*/true);
    delegate_ = TestDelegate();
    auto set = Request("https://b.test/set");
    set->set_site_for_cookies(SiteForCookiesFromUrl(set->url()));
    set->Start();
    env_.RunUntilIdle();
    sets_->ignore_same_site = lifted;
    delegate_ = TestDelegate();
    auto read = Request("https://b.test/read");
    read->set_site_for_cookies(
        SiteForCookiesFromUrl(url::CanonicalURL("https://c.test/")));
    read->Start();
    env_.RunUntilIdle();
    ASSERT_EQ(2u, factory_->starts().size());
    EXPECT_EQ(lifted ? std::optional<std::string>("k=v") : std::nullopt,
              factory_->starts()[1].headers.GetHeader("Cookie"));
  }
}

// A Lax cookie goes with a cross-site navigation only: a GET of the main
// frame, or of a request treated as one; a POST keeps it only when the
// request keeps lax contexts for unsafe methods.
TEST_F(HttpJobFirstPartySetsTest, MainFrameAndUnsafeMethodFlagsOfSameSite) {
  struct Case {
    const char* name;
    const char* method;
    IsolationInfo::RequestType type;
    bool force_main_frame;
    bool keep_lax;
    bool sent;
  };
  using Type = IsolationInfo::RequestType;
  const Case cases[] = {
      {"main frame GET", "GET", Type::kMainFrame, false, false, true},
      {"main frame POST", "POST", Type::kMainFrame, false, false, false},
      {"main frame POST kept lax", "POST", Type::kMainFrame, false, true, true},
      {"subresource GET", "GET", Type::kOther, false, false, false},
      {"subresource GET as main frame", "GET", Type::kOther, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Build(
        [](const ScriptedStart& start) {
          ScriptedResponse response = Ok(start);
          if (start.url == "https://b.test/set") {
            response.headers += "\nSet-Cookie: k=v; SameSite=Lax; Secure";
          }
          return response;
        },
        /*with_delegate=*/false);
    delegate_ = TestDelegate();
    auto set = Request("https://b.test/set");
    set->set_site_for_cookies(SiteForCookiesFromUrl(set->url()));
    set->Start();
    env_.RunUntilIdle();
    delegate_ = TestDelegate();
    auto read = Request("https://b.test/read");
    read->set_method(c.method);
    const url::SecurityOrigin site(read->url());
    read->set_site_for_cookies(SiteForCookiesFromUrl(read->url()));
    read->set_initiator(url::SecurityOrigin(url::CanonicalURL("https://c.test/")));
    read->set_isolation_info(
        IsolationInfo::Create(c.type, site, site, read->site_for_cookies()));
    read->set_force_main_frame_for_same_site_cookies(c.force_main_frame);
    read->set_keep_lax_for_unsafe_methods(c.keep_lax);
    read->Start();
    env_.RunUntilIdle();
    ASSERT_EQ(2u, factory_->starts().size());
    EXPECT_EQ(c.sent ? std::optional<std::string>("k=v") : std::nullopt,
              factory_->starts()[1].headers.GetHeader("Cookie"));
  }
}

// A network delegate that refuses the cookies of a request is logged; the
// cookies it left included still go out.
TEST_F(HttpJobFirstPartySetsTest, RefusedCookieReadIsLoggedAndKeepsTheHeader) {
  class Refusing : public test::TestNetworkDelegate {
    bool OnFilterCookiesToSend(URLRequest*, const FirstPartySetMetadata&,
                               std::vector<CookieWithOutcome>*,
                               std::vector<CookieWithOutcome>*) override {
      return false;
    }
  };
  Build(
      [](const ScriptedStart& start) {
        ScriptedResponse response = Ok(start);
        if (start.url == "https://b.test/set") {
          response.headers += "\nSet-Cookie: k=v";
        }
        return response;
      },
      /*with_delegate=*/false, std::make_unique<Refusing>());
  for (const char* url : {"https://b.test/set", "https://b.test/read"}) {
    delegate_ = TestDelegate();
    auto request = Request(url);
    request->set_site_for_cookies(SiteForCookiesFromUrl(request->url()));
    request->Start();
    env_.RunUntilIdle();
  }
  ASSERT_EQ(2u, factory_->starts().size());
  EXPECT_EQ("k=v", factory_->starts()[1].headers.GetHeader("Cookie"));
  EXPECT_EQ(2u, Param(NetLogEventType::COOKIE_GET_BLOCKED_BY_NETWORK_DELEGATE,
                      NetLogEventPhase::NONE, "-")
                    .size());
}

// The network delegate judges the cookies to send knowing the request's
// first-party-set metadata.
TEST_F(HttpJobFirstPartySetsTest, CookieFilterIsToldTheMetadata) {
  std::vector<std::string> frame_entries;
  class Recording : public test::TestNetworkDelegate {
   public:
    explicit Recording(std::vector<std::string>* seen) : seen_(seen) {}
    bool OnFilterCookiesToSend(URLRequest*, const FirstPartySetMetadata& metadata,
                               std::vector<CookieWithOutcome>*,
                               std::vector<CookieWithOutcome>*) override {
      seen_->push_back(metadata.frame_member
                           ? metadata.frame_member->ToDebugString()
                           : std::string("none"));
      return true;
    }

   private:
    std::vector<std::string>* const seen_;
  };
  Build(Ok, /*with_delegate=*/true, std::make_unique<Recording>(&frame_entries));
  auto request = Request("https://b.test/x");
  const url::SecurityOrigin top(url::CanonicalURL("https://a.test/"));
  request->set_isolation_info(IsolationInfo::Create(
      IsolationInfo::RequestType::kOther, top, top, SiteForCookies()));
  request->Start();
  env_.RunUntilIdle();
  EXPECT_EQ(std::vector<std::string>{
                "{primary: https://a.test, site_type: kAssociated}"},
            frame_entries);
}

// Bytes a request marked as an advertisement read from the network are
// counted once more under their own name; other requests' are not.
TEST_F(HttpJobFirstPartySetsTest, AdBytesAreCountedApart) {
  const char kAds[] = "Net.HttpJob.PrefilterBytesRead.Ads.Net";
  const std::map<int64_t, int64_t> before =
      base::GetHistogramSamplesForTesting(kAds);
  Build(Ok, /*with_delegate=*/false);
  for (bool is_ad : {true, false}) {
    delegate_ = TestDelegate();
    auto request = Request("https://b.test/x");
    request->set_is_ad_request(is_ad);
    request->Start();
    env_.RunUntilIdle();
    EXPECT_EQ("ok", delegate_.body);
  }
  std::map<int64_t, int64_t> expected = before;
  expected[2] += 1;
  EXPECT_EQ(expected, base::GetHistogramSamplesForTesting(kAds));
}

// Each start step of the job is a slice in "net" and each transaction
// answer one in "disabled-by-default-net", all on the request's flow; a
// credentials restart adds its own slice.
TEST_F(HttpJobFirstPartySetsTest, StartStepsAreSlicesOnTheRequestsFlow) {
  base::trace_event::ClearTraceEventsForTesting();
  base::trace_event::SetCategoryEnabledForTesting("net", true);
  base::trace_event::SetCategoryEnabledForTesting("disabled-by-default-net",
                                                  true);
  Build(
      [](const ScriptedStart& start) {
        ScriptedResponse response = Ok(start);
        if (!start.credentials) {
          response.headers = "HTTP/1.1 401 Unauthorized";
          response.challenge = AuthChallengeDetails();
        }
        return response;
      },
      /*with_delegate=*/false);
  delegate_.credentials = {UserCredentials(u"u", u"p")};
  auto request = Request("https://b.test/x");
  request->Start();
  env_.RunUntilIdle();
  EXPECT_EQ("ok", delegate_.body);
  const uint64_t flow = request->net_log().TraceId();
  request.reset();
  base::trace_event::SetCategoryEnabledForTesting("net", false);
  base::trace_event::SetCategoryEnabledForTesting("disabled-by-default-net",
                                                  false);
  std::map<std::string, int> slices;
  for (const auto& event : base::trace_event::GetTraceEventsForTesting()) {
    if (event.phase != base::trace_event::TracePhase::kBegin ||
        event.name.rfind("URLRequestHttpJob::", 0) != 0) {
      continue;
    }
    EXPECT_TRUE(std::find(event.flow_ids.begin(), event.flow_ids.end(),
                          flow) != event.flow_ids.end())
        << event.name;
    EXPECT_EQ(event.name == "URLRequestHttpJob::OnStartCompleted" ||
                      event.name == "URLRequestHttpJob::OnReadCompleted"
                  ? "disabled-by-default-net"
                  : "net",
              event.category)
        << event.name;
    ++slices[event.name];
  }
  base::trace_event::ClearTraceEventsForTesting();
  const std::map<std::string, int> expected = {
      {"URLRequestHttpJob::OnGotFirstPartySetMetadata", 1},
      {"URLRequestHttpJob::AddCookieHeaderAndStart", 2},
      {"URLRequestHttpJob::SetCookieHeaderAndStart", 2},
      {"URLRequestHttpJob::StartTransaction", 2},
      {"URLRequestHttpJob::RestartTransaction", 1},
      {"URLRequestHttpJob::OnStartCompleted", 2},
  };
  for (const auto& [name, count] : expected) {
    EXPECT_EQ(count, slices[name]) << name;
  }
}

}  // namespace
}  // namespace net
