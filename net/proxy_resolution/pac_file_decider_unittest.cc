/*
 * Drives the decider through its synchronous and pending paths with a scripted fetcher, a scripted
 * host resolver and mock time. The fixture records log entry types and the callback's result, so a
 * test can check both the decision and the steps taken on the way. Pending work completes only
 * when the test runs the stored callback or moves the clock forward. Most decisions pass no DHCP
 * fetcher, so with auto-detection and script bytes wanted the DHCP candidate fails first and DNS
 * comes next. A last test covers the equality of script descriptions.
 */
#include "net/proxy_resolution/pac_file_decider.h"

#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"
#include "net/dns/host_resolver.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"

namespace net {
namespace {

// Keeps just the type of an entry, so the begin and end of one event count as two: a completed
// event shows as 2, a single entry as 1.
class RecordingObserver : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    types.push_back(entry.type);
  }
  int Count(NetLogEventType type) const {
    int n = 0;
    for (NetLogEventType t : types) n += t == type;
    return n;
  }
  std::vector<NetLogEventType> types;
};

// Answers every fetch with `text` and `result`, now or on the next task.
class ScriptedFetcher : public PacScriptFetcher {
 public:
  int Fetch(const url::CanonicalURL& url, std::u16string* out,
            NetCompletionCallback callback, int32_t) override {
    // Noted before the outcome is given, so failed fetches show up too and the list gives the
    // order in which candidates were tried.
    fetched.push_back(url.spec());
    *out = text;
    if (!later) return result;
    // The test decides when the fetch completes by running this callback; until then the decider
    // stays in kFetchPacScriptComplete.
    pending = std::move(callback);
    return ERR_IO_PENDING;
  }
  void Cancel() override { ++cancels; }

  // Contains the name that DoVerifyPacScript searches for, so by default a fetched script passes.
  std::u16string text = u"function FindProxyForURL(u, h) { return 'DIRECT'; }";
  int result = OK;
  bool later = false;
  NetCompletionCallback pending;
  std::vector<std::string> fetched;
  int cancels = 0;
};

// Puts one override rule and the annotation 77 into the configuration, so a test can see both
// carried over into the effective one. A null `pac_url` leaves the URL unset, which leaves
// auto-detection as the only source.
AnnotatedProxyConfig Config(bool auto_detect, const char* pac_url,
                            bool mandatory) {
  ProxyConfig config;
  config.auto_detect = auto_detect;
  if (pac_url) config.pac_url = url::CanonicalURL(pac_url);
  config.pac_mandatory = mandatory;
  OverrideRule rule;
  EXPECT_TRUE(rule.destinations.AddRuleFromString("*.corp.test"));
  config.override_rules.push_back(rule);
  return AnnotatedProxyConfig(config, 77);
}

class PacFileDeciderTest : public testing::Test {
 protected:
  PacFileDeciderTest() { log_.AddObserver(&observer_, NetLogCaptureMode::kDefault); }
  ~PacFileDeciderTest() override { log_.RemoveObserver(&observer_); }

  NetCompletionCallback Record() {
    return base::BindSingleUse([](int* out, int rv) { *out = rv; }, &result_);
  }

  // Controls the wait timer and the quick check's limit, which advance through FastForwardBy
  // without real waiting.
  base::MockTimeEnvironment env_;
  NetLog log_;
  RecordingObserver observer_;
  // 1 is neither OK, which is 0, nor a net error, which is negative, so an unchanged value shows
  // that the callback has not run.
  int result_ = 1;
};

TEST_F(PacFileDeciderTest, CustomUrlWithoutScriptBytesDecidesAtOnce) {
  // Null fetchers do no harm here: without script bytes the decider goes from the wait straight to
  // verification, which passes.
  PacFileDecider decider(nullptr, nullptr, &log_);
  EXPECT_EQ(OK, decider.Start(Config(false, "http://pac.test/p.pac", true),
                              base::TimeDelta(), false, Record()));
  ASSERT_TRUE(decider.script_data().data);
  EXPECT_EQ(PacScriptData::Type::kUrl, decider.script_data().data->type());
  EXPECT_EQ("http://pac.test/p.pac", decider.script_data().data->url().spec());
  EXPECT_FALSE(decider.script_data().from_auto_detect);
  const ProxyConfig& effective = decider.effective_config().value();
  EXPECT_EQ("http://pac.test/p.pac", effective.pac_url.spec());
  EXPECT_TRUE(effective.pac_mandatory);
  EXPECT_FALSE(effective.auto_detect);
  EXPECT_EQ(1u, effective.override_rules.size());
  EXPECT_EQ(77, decider.effective_config().traffic_annotation());
  EXPECT_EQ(0, observer_.Count(NetLogEventType::PAC_FILE_DECIDER_WAIT));
  EXPECT_EQ(2, observer_.Count(NetLogEventType::PAC_FILE_DECIDER));
  EXPECT_EQ(1, result_) << "a synchronous answer never runs the callback";
}

TEST_F(PacFileDeciderTest, AutoDetectWinsWithTheDhcpCandidateAndIsNotMandatory) {
  PacFileDecider decider(nullptr, nullptr, &log_);
  EXPECT_EQ(OK, decider.Start(Config(true, "http://pac.test/p.pac", true),
                              base::TimeDelta::FromSeconds(-5), false,
                              Record()));
  // DHCP is candidate 0 and passes without a fetch, so the custom URL is never reached, and the
  // mandatory flag set above must not show in the result.
  EXPECT_EQ(PacScriptData::Type::kAutoDetect,
            decider.script_data().data->type());
  EXPECT_TRUE(decider.script_data().from_auto_detect);
  const ProxyConfig& effective = decider.effective_config().value();
  EXPECT_TRUE(effective.auto_detect);
  EXPECT_FALSE(effective.pac_url.is_valid());
  EXPECT_FALSE(effective.pac_mandatory);
  EXPECT_EQ(1u, effective.override_rules.size());
  EXPECT_EQ(0, observer_.Count(NetLogEventType::PAC_FILE_DECIDER_WAIT))
      << "a negative wait is no wait";
}

TEST_F(PacFileDeciderTest, WithoutFetchersEveryCandidateFails) {
  PacFileDecider decider(nullptr, nullptr, &log_);
  EXPECT_EQ(ERR_UNEXPECTED,
            decider.Start(Config(true, "http://pac.test/p.pac", false),
                          base::TimeDelta(), true, Record()));
  // DHCP, DNS and the custom URL each miss their fetcher, which makes 3 entries, and the moves
  // from 0 to 1 and from 1 to 2 make 2 fallbacks. The DNS probe is skipped, as a null fetcher has
  // no resolver to offer.
  EXPECT_EQ(3, observer_.Count(NetLogEventType::PAC_FILE_DECIDER_HAS_NO_FETCHER));
  EXPECT_EQ(2, observer_.Count(
                   NetLogEventType::PAC_FILE_DECIDER_FALLING_BACK_TO_NEXT_PAC_SOURCE));
  EXPECT_FALSE(decider.script_data().data);
}

TEST_F(PacFileDeciderTest, TheWaitStallsTheDecisionOnTheTimer) {
  PacFileDecider decider(nullptr, nullptr, &log_);
  EXPECT_EQ(ERR_IO_PENDING,
            decider.Start(Config(false, "http://pac.test/p.pac", false),
                          base::TimeDelta::FromSeconds(2), false, Record()));
  // 1999 ms ends one millisecond short of the 2 s wait and the next step reaches it exactly, so
  // the delay is pinned from both sides.
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1999));
  EXPECT_EQ(1, result_);
  EXPECT_FALSE(decider.script_data().data);
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(OK, result_);
  EXPECT_EQ(PacScriptData::Type::kUrl, decider.script_data().data->type());
  EXPECT_EQ(2, observer_.Count(NetLogEventType::PAC_FILE_DECIDER_WAIT));
}

TEST_F(PacFileDeciderTest, DestroyingDuringTheWaitCancelsWithoutCallback) {
  {
    PacFileDecider decider(nullptr, nullptr, &log_);
    EXPECT_EQ(ERR_IO_PENDING,
              decider.Start(Config(false, "http://pac.test/p.pac", false),
                            base::TimeDelta::FromSeconds(2), false, Record()));
  }
  // Goes well past the 2 s at which the wait would have ended, to show that the timer no longer
  // fires once the decider is gone.
  env_.FastForwardBy(base::TimeDelta::FromSeconds(5));
  EXPECT_EQ(1, result_);
  EXPECT_EQ(1, observer_.Count(NetLogEventType::CANCELLED));
  // Cancel ends the event that Start began, so a cancelled decision still logs a complete pair.
  EXPECT_EQ(2, observer_.Count(NetLogEventType::PAC_FILE_DECIDER));
}

TEST_F(PacFileDeciderTest, FetchedScriptsAreCheckedAndFailuresFallBack) {
  // `expected` is the error of the last candidate when all fail. In the second case both fetches
  // succeed, but neither text contains FindProxyForURL, so the text check supplies the error
  // instead of the fetch.
  struct Case {
    const char* name;
    std::u16string text;
    int fetch_result;
    int expected;
  } cases[] = {
      {"a script", u"function FindProxyForURL(u, h) {}", OK, OK},
      {"no script", u"<html>not a script</html>", OK, ERR_PAC_SCRIPT_FAILED},
      {"fetch error", u"", ERR_CONNECTION_REFUSED, ERR_CONNECTION_REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so `fetched` holds the URLs of one decision only.
    ScriptedFetcher fetcher;
    fetcher.text = c.text;
    fetcher.result = c.fetch_result;
    PacFileDecider decider(&fetcher, nullptr, &log_);
    // WPAD by DHCP has no fetcher, WPAD by DNS and the custom URL fetch.
    EXPECT_EQ(c.expected,
              decider.Start(Config(true, "http://pac.test/p.pac", false),
                            base::TimeDelta(), true, Record()));
    if (c.expected == OK) {
      EXPECT_EQ(std::vector<std::string>{"http://wpad/wpad.dat"},
                fetcher.fetched)
          << "the DNS candidate wins";
      EXPECT_EQ(PacScriptData::Type::kContents,
                decider.script_data().data->type());
      EXPECT_EQ(c.text, decider.script_data().data->text());
      EXPECT_TRUE(decider.script_data().from_auto_detect);
      // The script's address is known after the fetch, so the effective configuration names it as
      // a PAC URL and no longer asks for auto-detection.
      EXPECT_EQ("http://wpad/wpad.dat",
                decider.effective_config().value().pac_url.spec());
      EXPECT_FALSE(decider.effective_config().value().auto_detect);
    } else {
      // Both URLs in candidate order: the DNS script was tried and refused before the custom URL
      // got its turn.
      EXPECT_EQ((std::vector<std::string>{"http://wpad/wpad.dat",
                                          "http://pac.test/p.pac"}),
                fetcher.fetched);
    }
  }
}

TEST_F(PacFileDeciderTest, ALaterFetchCompletesThroughTheCallback) {
  ScriptedFetcher fetcher;
  fetcher.later = true;
  PacFileDecider decider(&fetcher, nullptr, &log_);
  EXPECT_EQ(ERR_IO_PENDING,
            decider.Start(Config(false, "http://pac.test/p.pac", false),
                          base::TimeDelta(), true, Record()));
  // Resumes in DoFetchPacScriptComplete and runs through the text check to the callback. Fetch had
  // already written the text, so only the result is still to come.
  std::move(fetcher.pending).Run(OK);
  EXPECT_EQ(OK, result_);
  EXPECT_EQ("http://pac.test/p.pac",
            decider.effective_config().value().pac_url.spec());
}

TEST_F(PacFileDeciderTest, DestroyingDuringAFetchCancelsIt) {
  ScriptedFetcher fetcher;
  fetcher.later = true;
  {
    PacFileDecider decider(&fetcher, nullptr, &log_);
    EXPECT_EQ(ERR_IO_PENDING,
              decider.Start(Config(false, "http://pac.test/p.pac", false),
                            base::TimeDelta(), true, Record()));
  }
  // A single call is expected: the custom URL is fetched by this fetcher, and there is no DHCP
  // fetcher to cancel. The unchanged result below shows that cancelling does not run the callback.
  EXPECT_EQ(1, fetcher.cancels);
  EXPECT_EQ(1, result_);
}

// A request that waits until the test answers it.
class HeldRequest final : public HostResolveRequest {
 public:
  // `slot` is owned by the test's resolver and must still exist when Start stores the callback
  // there.
  explicit HeldRequest(NetCompletionCallback* slot) : slot_(slot) {}
  int Start(NetCompletionCallback callback) override {
    *slot_ = std::move(callback);
    // With the callback parked in the slot, the lookup stays open until the test runs it, the time
    // limit passes or the decider is destroyed.
    return ERR_IO_PENDING;
  }
  const EndpointList& GetAddressResults() const override {
    return empty_.GetAddressResults();
  }
  const std::vector<ResolvedEndpointGroup>& GetEndpointResults() const override {
    return empty_.GetEndpointResults();
  }
  const std::vector<std::string>& GetTextResults() const override {
    return empty_.GetTextResults();
  }
  const std::vector<HostAndPort>& GetHostnameResults() const override {
    return empty_.GetHostnameResults();
  }
  const std::set<std::string>& GetDnsAliasResults() const override {
    return empty_.GetDnsAliasResults();
  }
  ResolutionErrorInfo GetResolveErrorInfo() const override {
    return empty_.GetResolveErrorInfo();
  }
  const std::optional<CacheStaleness>& GetStaleInfo() const override {
    return empty_.GetStaleInfo();
  }
  std::optional<ResolutionDetails> GetResolutionDetails() const override {
    return empty_.GetResolutionDetails();
  }

 private:
  NetCompletionCallback* const slot_;
  // The getters forward to this member, so those that return references have a lasting object to
  // refer to.
  FailingRequest empty_{OK};
};

// Answers with `result` at once, or holds the request when `held` is set;
// records each host asked for and the options it came with.
class ProbeResolver final : public HostResolver {
 public:
  void OnShutdown() override {}
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple, NetworkAnonymizationKey, SourcedNetLog,
      std::optional<ResolveOptions>) override {
    // DoQuickCheck passes a HostAndPort, so a call to this overload fails the test; the failing
    // request returned lets the run go on to its end.
    ADD_FAILURE() << "the quick check asks by host and port";
    return CreateFailingRequest(ERR_UNEXPECTED);
  }
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort& host, const NetworkAnonymizationKey&,
      const SourcedNetLog&,
      const std::optional<ResolveOptions>& options) override {
    hosts.push_back(host.ToString());
    last_options = options;
    // The callback is stored in the resolver and not in the request, so it is still there after
    // the decider has dropped the request.
    if (held) return std::make_unique<HeldRequest>(&pending);
    return CreateFailingRequest(result);
  }
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget, NetworkAnonymizationKey, SourcedNetLog,
      ResolveOptions) override {
    ADD_FAILURE() << "no endpoint requests";
    return CreateFailingServiceEndpointRequest(ERR_UNEXPECTED);
  }
  bool IsHappyEyeballsV3Enabled() const override { return false; }

  int result = OK;
  bool held = false;
  NetCompletionCallback pending;
  std::vector<std::string> hosts;
  std::optional<ResolveOptions> last_options;
};

// Adds the resolver that makes DoQuickCheck probe the host instead of going straight to the fetch.
// The test owns the resolver and sets the pointer before Start.
class ResolvingFetcher : public ScriptedFetcher {
 public:
  HostResolver* GetHostResolver() const override { return resolver; }
  HostResolver* resolver = nullptr;
};

// With a fetcher whose context can resolve, the WPAD candidate is fetched
// only when its host resolves; a failed or slow probe moves on to the next
// candidate without fetching it. The custom URL is never probed.
TEST_F(PacFileDeciderTest, QuickCheckProbesTheWpadHostBeforeFetching) {
  // When the probe finds the host, the DNS script is fetched and wins; when it does not, the WPAD
  // URL must be absent from `fetched`, and only the custom URL is asked for.
  struct Case {
    const char* name;
    int probe_result;
    std::vector<std::string> fetched;
  } cases[] = {
      {"found", OK, {"http://wpad/wpad.dat"}},
      {"not found", ERR_NAME_NOT_RESOLVED, {"http://pac.test/p.pac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeResolver resolver;
    resolver.result = c.probe_result;
    ResolvingFetcher fetcher;
    fetcher.resolver = &resolver;
    PacFileDecider decider(&fetcher, nullptr, &log_);
    EXPECT_EQ(OK, decider.Start(Config(true, "http://pac.test/p.pac", false),
                                base::TimeDelta(), true, Record()));
    // One lookup in both cases, since neither DHCP nor the custom URL is probed. Port 80 is the
    // default of the http scheme in the WPAD URL.
    EXPECT_EQ(std::vector<std::string>{"wpad:80"}, resolver.hosts);
    ASSERT_TRUE(resolver.last_options.has_value());
    EXPECT_EQ(NetRequestPriority::HIGHEST,
              resolver.last_options->initial_priority);
    EXPECT_EQ(HostResolverSource::kSystem, resolver.last_options->source);
    EXPECT_EQ(c.fetched, fetcher.fetched);
  }

  // A fetcher without a resolver skips the probe and fetches.
  ScriptedFetcher plain;
  PacFileDecider decider(&plain, nullptr, &log_);
  // A null PAC URL leaves DHCP and DNS alone; DHCP has no fetcher, so the success has to come from
  // the DNS candidate.
  EXPECT_EQ(OK, decider.Start(Config(true, nullptr, false), base::TimeDelta(),
                              true, Record()));
  EXPECT_EQ(std::vector<std::string>{"http://wpad/wpad.dat"}, plain.fetched);
}

TEST_F(PacFileDeciderTest, QuickCheckGivesUpAfterOneSecond) {
  ProbeResolver resolver;
  resolver.held = true;
  ResolvingFetcher fetcher;
  fetcher.resolver = &resolver;
  PacFileDecider decider(&fetcher, nullptr, &log_);
  EXPECT_EQ(ERR_IO_PENDING,
            decider.Start(Config(true, "http://pac.test/p.pac", false),
                          base::TimeDelta(), true, Record()));
  // DHCP fails at once for want of a fetcher, so the probe starts at time zero. 999 ms is still
  // inside the one-second limit, and the next millisecond reaches it.
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(999));
  EXPECT_EQ(1, result_);
  EXPECT_TRUE(fetcher.fetched.empty());
  env_.FastForwardBy(base::TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(OK, result_);
  // The WPAD URL is not in the list: a probe that runs out of time skips that fetch altogether.
  EXPECT_EQ(std::vector<std::string>{"http://pac.test/p.pac"}, fetcher.fetched);
  EXPECT_EQ("http://pac.test/p.pac",
            decider.effective_config().value().pac_url.spec());
}

TEST_F(PacFileDeciderTest, QuickCheckAnsweredLaterOrCancelled) {
  {
    ProbeResolver resolver;
    resolver.held = true;
    ResolvingFetcher fetcher;
    fetcher.resolver = &resolver;
    PacFileDecider decider(&fetcher, nullptr, &log_);
    EXPECT_EQ(ERR_IO_PENDING, decider.Start(Config(true, nullptr, false),
                                            base::TimeDelta(), true, Record()));
    // Resumes in DoQuickCheckComplete. The fetch that follows answers synchronously, so the whole
    // decision is finished when Run returns.
    std::move(resolver.pending).Run(OK);
    EXPECT_EQ(OK, result_);
    EXPECT_EQ(std::vector<std::string>{"http://wpad/wpad.dat"}, fetcher.fetched);
    // The stopped time limit never fires afterwards.
    result_ = 1;
    env_.FastForwardBy(base::TimeDelta::FromSeconds(5));
    EXPECT_EQ(1, result_);
  }
  {
    ProbeResolver resolver;
    resolver.held = true;
    ResolvingFetcher fetcher;
    fetcher.resolver = &resolver;
    {
      PacFileDecider decider(&fetcher, nullptr, &log_);
      EXPECT_EQ(ERR_IO_PENDING, decider.Start(Config(true, nullptr, false),
                                              base::TimeDelta(), true, Record()));
    }
    // The decider is gone before its limit is reached. A timer still running would have moved on
    // past the DNS candidate and reported an error, which would change the result.
    env_.FastForwardBy(base::TimeDelta::FromSeconds(5));
    EXPECT_EQ(1, result_);
    EXPECT_TRUE(fetcher.fetched.empty());
  }
}

// Compares separately made objects, so equality has to come from type and content and not from a
// shared pointer. Descriptions of different types differ whatever they hold, as the URL and
// auto-detection pair shows.
TEST(PacScriptDataTest, Equality) {
  auto a = PacScriptData::ForAutoDetect();
  auto b = PacScriptData::ForAutoDetect();
  auto u1 = PacScriptData::FromUrl(url::CanonicalURL("http://a.test/p"));
  auto u2 = PacScriptData::FromUrl(url::CanonicalURL("http://a.test/p"));
  auto u3 = PacScriptData::FromUrl(url::CanonicalURL("http://b.test/p"));
  auto t1 = PacScriptData::FromText(u"x");
  auto t2 = PacScriptData::FromText(u"y");
  EXPECT_TRUE(a->Equals(*b));
  EXPECT_TRUE(u1->Equals(*u2));
  EXPECT_FALSE(u1->Equals(*u3));
  EXPECT_FALSE(u1->Equals(*a));
  EXPECT_FALSE(t1->Equals(*t2));
  EXPECT_TRUE(t1->Equals(*PacScriptData::FromText(u"x")));
}

}  // namespace
}  // namespace net
