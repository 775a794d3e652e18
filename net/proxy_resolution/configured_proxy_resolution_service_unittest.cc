#include "net/proxy_resolution/configured_proxy_resolution_service.h"

#include <memory>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/test/mock_time_task_runner.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/base/proxy_endpoint.h"
#include "net/log/net_log.h"
#include "net/log/net_log_entry.h"
#include "net/proxy_resolution/fixed_proxy_config_service.h"

namespace net {
namespace {

using base::TimeDelta;

std::string Json(const base::DictValue& dict) {
  return base::JsonWriteToString(base::JSON_MAX_DEPTH, dict).value_or("?");
}

class RecordingObserver : public NetLogObserverBase {
 public:
  void OnAddEntry(const NetLogEntry& entry) override {
    types.push_back(entry.type);
    params.push_back(Json(entry.params));
  }
  std::vector<std::string> ParamsOf(NetLogEventType type) const {
    std::vector<std::string> out;
    for (size_t i = 0; i < types.size(); ++i) {
      if (types[i] == type) out.push_back(params[i]);
    }
    return out;
  }
  std::vector<NetLogEventType> types;
  std::vector<std::string> params;
};

ProxyChain Hop(const char* host, uint16_t port) {
  return ProxyChain(
      {ProxyEndpoint(ProxyEndpointScheme::Http, HostAndPort(host, port))});
}

ProxyChainList ListOf(std::vector<ProxyChain> chains) {
  ProxyChainList list;
  for (ProxyChain& chain : chains) list.AddProxyChain(std::move(chain));
  return list;
}

// Every query answers `result` at once and records the URL it was asked.
class ScriptedResolverFactory : public PacResolverFactory {
 public:
  struct Script {
    int result = ERR_NOT_IMPLEMENTED;
    std::vector<std::string> asked;
  };
  explicit ScriptedResolverFactory(Script* script) : script_(script) {}
  bool expects_script_bytes() const override { return false; }
  int CreateResolver(const std::shared_ptr<const PacScriptData>&,
                     std::unique_ptr<PacResolver>* resolver,
                     NetCompletionCallback,
                     std::unique_ptr<Request>*) override {
    *resolver = std::make_unique<Resolver>(script_);
    return OK;
  }

 private:
  class Resolver : public PacResolver {
   public:
    explicit Resolver(Script* script) : script_(script) {}
    int ResolveUrl(const url::CanonicalURL& url, const NetworkAnonymizationKey&,
                   ProxyDecision* decision, NetCompletionCallback,
                   std::unique_ptr<Job>*, const SourcedNetLog&) override {
      script_->asked.push_back(url.spec());
      if (script_->result == OK) decision->UseProxyList(ListOf({Hop("pac.test", 3128)}));
      return script_->result;
    }
    Script* script_;
  };
  Script* script_;
};

// Resolutions stay pending until the test finishes them.
class ControlledHostResolver : public HostResolver {
 public:
  class Request : public HostResolveRequest {
   public:
    Request(ControlledHostResolver* owner, NetRequestPriority priority)
        : owner_(owner), priority(priority) {}
    ~Request() override { std::erase(owner_->live, this); }
    int Start(NetCompletionCallback callback) override {
      callback_ = std::move(callback);
      owner_->live.push_back(this);
      return ERR_IO_PENDING;
    }
    void Finish(int rv, bool with_address) {
      if (with_address) {
        addresses_.push_back(IPEndPoint(IPAddress(10, 0, 0, 1), 80));
      }
      NetCompletionCallback callback = std::move(callback_);
      std::move(callback).Run(rv);
    }
    const EndpointList& GetAddressResults() const override { return addresses_; }
    const std::vector<ResolvedEndpointGroup>& GetEndpointResults()
        const override { return groups_; }
    const std::vector<std::string>& GetTextResults() const override {
      return text_;
    }
    const std::vector<HostAndPort>& GetHostnameResults() const override {
      return hosts_;
    }
    const std::set<std::string>& GetDnsAliasResults() const override {
      return aliases_;
    }
    ResolutionErrorInfo GetResolveErrorInfo() const override { return {}; }
    const std::optional<CacheStaleness>& GetStaleInfo() const override {
      return stale_;
    }
    void ChangeRequestPriority(NetRequestPriority p) override { priority = p; }
    std::optional<ResolutionDetails> GetResolutionDetails() const override {
      return std::nullopt;
    }

    ControlledHostResolver* owner_;
    NetRequestPriority priority;

   private:
    NetCompletionCallback callback_;
    EndpointList addresses_;
    std::vector<ResolvedEndpointGroup> groups_;
    std::vector<std::string> text_;
    std::vector<HostAndPort> hosts_;
    std::set<std::string> aliases_;
    std::optional<CacheStaleness> stale_;
  };

  void OnShutdown() override {}
  std::unique_ptr<HostResolveRequest> CreateRequest(
      url::SchemeHostPortTuple, NetworkAnonymizationKey, SourcedNetLog,
      std::optional<ResolveOptions> options) override {
    ++created;
    return std::make_unique<Request>(this, options->initial_priority);
  }
  std::unique_ptr<HostResolveRequest> CreateRequest(
      const HostAndPort&, const NetworkAnonymizationKey&, const SourcedNetLog&,
      const std::optional<ResolveOptions>& options) override {
    ++created;
    return std::make_unique<Request>(this, options->initial_priority);
  }
  std::unique_ptr<ServiceEndpointRequest> CreateServiceEndpointRequest(
      ResolveTarget, NetworkAnonymizationKey, SourcedNetLog,
      ResolveOptions) override {
    return CreateFailingServiceEndpointRequest(ERR_NOT_IMPLEMENTED);
  }
  bool IsHappyEyeballsV3Enabled() const override { return false; }

  int created = 0;
  std::vector<Request*> live;
};

// A source that has nothing until the test announces a configuration.
class PendingSource : public ProxyConfigSource {
 public:
  void AddObserver(Observer* observer) override { observer_ = observer; }
  void RemoveObserver(Observer*) override { observer_ = nullptr; }
  ConfigAvailability GetLatestProxyConfig(AnnotatedProxyConfig*) override {
    return ConfigAvailability::kPending;
  }
  Observer* observer_ = nullptr;
};

class ProxyServiceTest : public testing::Test {
 protected:
  ProxyServiceTest() { log_.AddObserver(&observer_, NetLogCaptureMode::kDefault); }
  ~ProxyServiceTest() override {
    service_.reset();
    log_.RemoveObserver(&observer_);
  }

  void MakeService(ProxyConfig config, bool reload = false) {
    service_ = std::make_unique<ConfiguredProxyResolutionService>(
        std::make_unique<FixedProxyConfigService>(
            AnnotatedProxyConfig(config, 42)),
        std::make_unique<ScriptedResolverFactory>(&script_), &host_resolver_,
        &log_, false, reload, env_.GetMockTickClock());
  }

  int Resolve(const char* url, ProxyDecision* decision,
              std::unique_ptr<ProxyResolveRequest>* request, int* result,
              NetRequestPriority priority = NetRequestPriority::LOWEST) {
    return service_->ResolveProxyForUrl(
        url::CanonicalURL(url), "GET", NetworkAnonymizationKey(), decision,
        base::BindSingleUse([](int* out, int rv) { *out = rv; }, result),
        request, SourcedNetLog::Make(&log_, NetLogSourceType::URL_REQUEST),
        priority);
  }

  base::MockTimeEnvironment env_;
  NetLog log_;
  RecordingObserver observer_;
  ScriptedResolverFactory::Script script_;
  ControlledHostResolver host_resolver_;
  std::unique_ptr<ConfiguredProxyResolutionService> service_;
};

TEST_F(ProxyServiceTest, TheFixedDirectConfigurationAnswersAtOnce) {
  service_ = ConfiguredProxyResolutionService::CreateWithoutPacResolver(
      std::make_unique<FixedProxyConfigService>(CreateDirectProxyConfig()),
      nullptr, &log_);
  EXPECT_EQ(R"({"badProxies":[],"proxySettings":{}})",
            Json(service_->ProxyNetLogValues()));
  for (int i = 0; i < 3; ++i) {
    ProxyDecision decision;
    std::unique_ptr<ProxyResolveRequest> request;
    int result = 1;
    EXPECT_EQ(OK, Resolve("http://127.0.0.1:9222/json/version", &decision,
                          &request, &result));
    EXPECT_EQ(1, result) << "a synchronous answer runs no callback";
    EXPECT_FALSE(request);
    ASSERT_EQ(1u, decision.proxy_list().size());
    EXPECT_TRUE(decision.proxy_chain().is_direct());
    EXPECT_EQ(119015679, decision.traffic_annotation());
  }
  EXPECT_EQ(std::vector<std::string>{R"({"new_config":{}})"},
            observer_.ParamsOf(NetLogEventType::PROXY_CONFIG_CHANGED));
  ConfiguredProxyResolutionService* cast = nullptr;
  EXPECT_TRUE(service_->CastToConfiguredService(&cast));
  EXPECT_EQ(service_.get(), cast);
}

TEST_F(ProxyServiceTest, ReportedBadProxiesGoLastUntilCleared) {
  ProxyConfig config;
  config.manual_rules.type = ProxyRulesType::kSingleList;
  config.manual_rules.single_list = ListOf({Hop("p.test", 80), Hop("q.test", 80)});
  MakeService(config);
  ProxyDecision decision(env_.GetMockTickClock());
  std::unique_ptr<ProxyResolveRequest> request;
  int result = 1;
  ASSERT_EQ(OK, Resolve("http://a.test/", &decision, &request, &result));
  EXPECT_EQ(42, decision.traffic_annotation());
  EXPECT_EQ("PROXY p.test:80;PROXY q.test:80", decision.ToDebugString());

  service_->ReportSuccess(decision);  // Nothing failed: no event.
  EXPECT_TRUE(observer_.ParamsOf(NetLogEventType::BAD_PROXY_LIST_REPORTED).empty());
  ASSERT_TRUE(decision.Fallback(ERR_PROXY_CONNECTION_FAILED, SourcedNetLog()));
  service_->ReportSuccess(decision);
  EXPECT_EQ(std::vector<std::string>{R"({"bad_proxy_list":["[PROXY p.test:80]"]})"},
            observer_.ParamsOf(NetLogEventType::BAD_PROXY_LIST_REPORTED));

  ProxyDecision second(env_.GetMockTickClock());
  ASSERT_EQ(OK, Resolve("http://b.test/", &second, &request, &result));
  EXPECT_EQ("PROXY q.test:80;PROXY p.test:80", second.ToDebugString());
  service_->ClearBadProxies();
  ProxyDecision third(env_.GetMockTickClock());
  ASSERT_EQ(OK, Resolve("http://b.test/", &third, &request, &result));
  EXPECT_EQ("PROXY p.test:80;PROXY q.test:80", third.ToDebugString());

  service_->ReportSuccess(decision);
  EXPECT_EQ(1u, service_->BadProxies().size());
  service_->OnIPAddressChanged();
  EXPECT_TRUE(service_->BadProxies().empty()) << "a reset forgets bad proxies";
}

// Without a script engine a PAC configuration goes direct, or, when it is
// mandatory (also together with auto-detection), fails except for the
// implicit bypasses.
TEST_F(ProxyServiceTest, NullPacConfigurations) {
  struct Case {
    bool auto_detect;
    bool mandatory;
    const char* url;
    int expected;
    bool bypassed;
  } cases[] = {
      {false, false, "http://a.test/", OK, false},
      {true, false, "http://a.test/", OK, false},
      {false, true, "http://a.test/", ERR_MANDATORY_PROXY_CONFIGURATION_FAILED, false},
      {false, true, "http://127.0.0.1/", OK, true},
      {true, true, "http://a.test/", ERR_MANDATORY_PROXY_CONFIGURATION_FAILED, false},
      {true, true, "http://localhost/", OK, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + (c.auto_detect ? " auto" : "") +
                 (c.mandatory ? " mandatory" : ""));
    ProxyConfig config;
    config.auto_detect = c.auto_detect;
    config.pac_url = url::CanonicalURL("http://pac.test/p.pac");
    config.pac_mandatory = c.mandatory;
    service_ = ConfiguredProxyResolutionService::CreateWithoutPacResolver(
        std::make_unique<FixedProxyConfigService>(
            AnnotatedProxyConfig(config, 42)),
        nullptr, &log_);
    ProxyDecision decision;
    std::unique_ptr<ProxyResolveRequest> request;
    int result = 1;
    EXPECT_EQ(c.expected, Resolve(c.url, &decision, &request, &result));
    EXPECT_FALSE(request);
    if (c.expected == OK) {
      EXPECT_EQ("DIRECT", decision.ToDebugString());
      EXPECT_EQ(c.bypassed, decision.bypassed_proxy());
    }
  }
}

TEST_F(ProxyServiceTest, AfterAnAddressChangePacDecisionsStallTwoSeconds) {
  ProxyConfig config;
  config.pac_url = url::CanonicalURL("http://pac.test/p.pac");
  MakeService(config);
  ProxyDecision first;
  std::unique_ptr<ProxyResolveRequest> request;
  int result = 1;
  ASSERT_EQ(OK, Resolve("http://a.test/", &first, &request, &result));
  service_->OnIPAddressChanged();
  ProxyDecision decision;
  ASSERT_EQ(ERR_IO_PENDING, Resolve("http://a.test/", &decision, &request, &result));
  ASSERT_TRUE(request);
  int32_t load_state = 0;
  EXPECT_TRUE(service_->GetLoadStateIfAvailable(&load_state));
  EXPECT_EQ(kLoadStateDownloadingPacFile, request->GetLoadState());
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1999));
  EXPECT_EQ(1, result);
  env_.FastForwardBy(TimeDelta::FromMilliseconds(1));
  EXPECT_EQ(OK, result);
  EXPECT_EQ("DIRECT", decision.ToDebugString());
  EXPECT_EQ(TimeDelta::FromSeconds(2),
            decision.resolve_ended_at() - decision.resolve_started_at());
}

TEST_F(ProxyServiceTest, FailingScriptsReloadAfter8_32_120And14400Seconds) {
  ProxyConfig config;
  config.pac_url = url::CanonicalURL("http://pac.test/p.pac");
  MakeService(config, /*reload=*/true);
  script_.result = ERR_PAC_SCRIPT_FAILED;
  std::unique_ptr<ProxyResolveRequest> request;
  int result = 1;
  auto fail_and_measure = [&]() -> int64_t {
    ProxyDecision decision;
    EXPECT_EQ(OK, Resolve("http://a.test/", &decision, &request, &result));
    EXPECT_EQ("DIRECT", decision.ToDebugString());
    EXPECT_TRUE(service_->reload_backoff().scheduled);
    TimeDelta delay = service_->reload_backoff().next_allowed - env_.NowTicks();
    size_t asked = script_.asked.size();
    ProxyDecision during;
    EXPECT_EQ(OK, Resolve("http://b.test/", &during, &request, &result));
    EXPECT_EQ(asked, script_.asked.size()) << "in back-off the script rests";
    env_.FastForwardBy(delay);
    EXPECT_FALSE(service_->reload_backoff().scheduled);
    return delay.InSeconds();
  };
  EXPECT_EQ(8, fail_and_measure());
  EXPECT_EQ(32, fail_and_measure());
  EXPECT_EQ(120, fail_and_measure());
  EXPECT_EQ(14400, fail_and_measure());
  EXPECT_EQ(14400, fail_and_measure());
  script_.result = OK;
  ProxyDecision ok;
  EXPECT_EQ(OK, Resolve("http://a.test/", &ok, &request, &result));
  EXPECT_EQ("PROXY pac.test:3128", ok.ToDebugString());
  script_.result = ERR_PAC_SCRIPT_FAILED;
  EXPECT_EQ(8, fail_and_measure()) << "a success starts over";
}

TEST_F(ProxyServiceTest, SecureUrlsReachTheResolverWithoutPathOrSecrets) {
  ProxyConfig config;
  config.pac_url = url::CanonicalURL("http://pac.test/p.pac");
  MakeService(config);
  std::unique_ptr<ProxyResolveRequest> request;
  int result = 1;
  for (const char* url :
       {"https://u:p@a.test/x?q#f", "https://a.test/y", "http://u:p@b.test/x?q#f",
        "wss://c.test/s?t"}) {
    ProxyDecision decision;
    EXPECT_EQ(OK, Resolve(url, &decision, &request, &result));
  }
  EXPECT_EQ((std::vector<std::string>{"https://a.test/", "https://a.test/",
                                      "http://b.test/x?q", "wss://c.test/"}),
            script_.asked);
}

TEST_F(ProxyServiceTest, EachSecureUrlReachesTheResolverWithItsOwnServer) {
  ProxyConfig config;
  config.pac_url = url::CanonicalURL("http://pac.test/p.pac");
  MakeService(config);
  std::unique_ptr<ProxyResolveRequest> request;
  int result = 1;
  const struct {
    const char* url;
    const char* asked;
  } cases[] = {
      {"https://a.test/x", "https://a.test/"},
      {"https://a.test/y?q", "https://a.test/"},
      {"https://a.test:8443/x", "https://a.test:8443/"},
      {"https://b.test/x", "https://b.test/"},
      {"wss://b.test/x", "wss://b.test/"},
      {"https://u:p@b.test/x", "https://b.test/"},
      {"http://b.test/x", "http://b.test/x"},
      {"https://a.test/z", "https://a.test/"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    ProxyDecision decision;
    EXPECT_EQ(OK, Resolve(c.url, &decision, &request, &result));
    expected.push_back(c.asked);
  }
  EXPECT_EQ(expected, script_.asked);
}

TEST_F(ProxyServiceTest, DestroyingWhileWaitingForTheConfigurationFailsClosed) {
  service_ = ConfiguredProxyResolutionService::CreateWithoutPacResolver(
      std::make_unique<PendingSource>(), nullptr, &log_);
  ProxyDecision decision;
  std::unique_ptr<ProxyResolveRequest> request;
  int result = 1;
  ASSERT_EQ(ERR_IO_PENDING, Resolve("http://a.test/", &decision, &request, &result));
  service_.reset();
  EXPECT_EQ(ERR_MANDATORY_PROXY_CONFIGURATION_FAILED, result);
}

ProxyConfig ConditionalConfig(DnsConditionResult wanted) {
  ProxyConfig config;
  OverrideRule rule;
  EXPECT_TRUE(rule.destinations.AddRuleFromString("*.corp.test"));
  rule.dns_conditions.push_back(
      {url::SchemeHostPortTuple(url::CanonicalURL("http://marker.corp.test/")),
       wanted});
  rule.proxy_list = ListOf({Hop("corp-proxy.test", 8080)});
  config.override_rules.push_back(rule);
  return config;
}

TEST_F(ProxyServiceTest, RequestsShareOneConditionResolutionRaisedInPriority) {
  MakeService(ConditionalConfig(DnsConditionResult::kResolved));
  ProxyDecision a, b;
  std::unique_ptr<ProxyResolveRequest> ra, rb;
  int result_a = 1, result_b = 1;
  ASSERT_EQ(ERR_IO_PENDING, Resolve("http://a.corp.test/", &a, &ra, &result_a,
                                    NetRequestPriority::LOW));
  ASSERT_EQ(ERR_IO_PENDING, Resolve("http://b.corp.test/", &b, &rb, &result_b,
                                    NetRequestPriority::HIGHEST));
  EXPECT_EQ(1, host_resolver_.created);
  ASSERT_EQ(1u, host_resolver_.live.size());
  EXPECT_EQ(NetRequestPriority::HIGHEST, host_resolver_.live[0]->priority);
  host_resolver_.live[0]->Finish(OK, true);
  EXPECT_EQ(OK, result_a);
  EXPECT_EQ(OK, result_b);
  EXPECT_EQ("PROXY corp-proxy.test:8080", a.ToDebugString());
  EXPECT_EQ("PROXY corp-proxy.test:8080", b.ToDebugString());
  EXPECT_EQ(42, b.traffic_annotation());

  // Outside the rule's destinations nothing is resolved.
  ProxyDecision other;
  EXPECT_EQ(OK, Resolve("http://other.test/", &other, &ra, &result_a));
  EXPECT_EQ("DIRECT", other.ToDebugString());
  EXPECT_EQ(1, host_resolver_.created);
}

TEST_F(ProxyServiceTest, AFailedConditionFallsThroughToTheManualRules) {
  MakeService(ConditionalConfig(DnsConditionResult::kNotFound));
  ProxyDecision decision;
  std::unique_ptr<ProxyResolveRequest> request;
  int result = 1;
  ASSERT_EQ(ERR_IO_PENDING, Resolve("http://a.corp.test/", &decision, &request, &result));
  host_resolver_.live[0]->Finish(OK, true);  // Found, so NotFound fails.
  EXPECT_EQ(OK, result);
  EXPECT_EQ("DIRECT", decision.ToDebugString());
}

TEST_F(ProxyServiceTest, AResetCancelsTheConditionResolutionAndStartsOver) {
  MakeService(ConditionalConfig(DnsConditionResult::kResolved));
  ProxyDecision decision;
  std::unique_ptr<ProxyResolveRequest> request;
  int result = 1;
  ASSERT_EQ(ERR_IO_PENDING, Resolve("http://a.corp.test/", &decision, &request, &result));
  service_->ForceReloadProxyConfig();
  EXPECT_EQ(2, host_resolver_.created) << "the waiting request started over";
  ASSERT_EQ(1u, host_resolver_.live.size()) << "the first one was cancelled";
  host_resolver_.live[0]->Finish(OK, true);
  EXPECT_EQ(OK, result);
  EXPECT_EQ("PROXY corp-proxy.test:8080", decision.ToDebugString());
}

}  // namespace
}  // namespace net
