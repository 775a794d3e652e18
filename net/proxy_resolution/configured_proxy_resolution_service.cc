/*
 * Answers which proxies a URL should use, either at once or through a pending Request. A
 * configuration moves from the source through OnProxyConfigChanged to an initialization, which
 * ends in BecomeReady; requests that arrive earlier wait in pending_requests_ and are started
 * there. Each URL is tried against override rules, then a permanent error, then the automatic or
 * manual settings, and its result passes through DidFinishResolvingProxy. A change of network,
 * configuration or script goes through ResetProxyConfig, which suspends started requests so that
 * they begin again under the new settings. Completion callbacks may delete requests or the service
 * itself, so loops that run them work on copies and check a weak handle.
 */
#include "net/proxy_resolution/configured_proxy_resolution_service.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_entry.h"
#include "url/url_replacements.h"

namespace net {

namespace {

// Parameters are built only while somebody captures.
template <typename Build>
void AddWithParams(const SourcedNetLog& log, NetLogEventType type,
                   NetLogEventPhase phase, Build build) {
  log.net_log()->AddEntry(type, log.source(), phase,
                          [&](NetLogCaptureMode) { return build(); });
}

template <typename Build>
void AddGlobalEntry(NetLog* net_log, NetLogEventType type, Build build) {
  // The log is optional, and a source cannot be made without one.
  if (!net_log) return;
  SourcedNetLog source = SourcedNetLog::Make(net_log, NetLogSourceType::NONE);
  AddWithParams(source, type, NetLogEventPhase::NONE, build);
}

// Whether the resolver gets only the scheme, host and port of `url`.
bool IsSecureForResolver(const url::CanonicalURL& url) {
  return url.HasScheme("https") || url.HasScheme("wss");
}

// Credentials and fragments never reach the resolver, nor, for secure
// schemes, the path and query.
url::CanonicalURL SanitizeUrl(const url::CanonicalURL& url) {
  url::URLReplacements replacements;
  replacements.Clear(url::USERNAME);
  replacements.Clear(url::PASSWORD);
  replacements.Clear(url::REF);
  if (IsSecureForResolver(url)) {
    replacements.Clear(url::PATH);
    replacements.Clear(url::QUERY);
  }
  return url.WithReplacedComponents(replacements);
}

// Looks only at whether the lookup gave addresses, not at its error code, so a failed lookup with
// an empty list counts as kNotFound.
bool ConditionHolds(const DnsCondition& condition, bool is_address_list_empty) {
  switch (condition.result) {
    case DnsConditionResult::kResolved:
      return !is_address_list_empty;
    case DnsConditionResult::kNotFound:
      return is_address_list_empty;
  }
  CHECK(false) << "DNS condition " << static_cast<int32_t>(condition.result);
  return false;
}

// Waits after the first, second, third and later script failures in a row; the last entry, four
// hours, repeats for every further failure.
constexpr base::TimeDelta kReloadDelays[] = {
    base::TimeDelta::FromSeconds(8), base::TimeDelta::FromSeconds(32),
    base::TimeDelta::FromSeconds(120), base::TimeDelta::FromSeconds(14400)};

}  // namespace

// One unanswered URL, owned by the caller. A non-null service_ means the request has not finished,
// and destroying it in that state cancels it. The request keeps a raw pointer to the caller's
// ProxyDecision, which must therefore stay alive until the callback runs or the request is
// destroyed.
class ConfiguredProxyResolutionService::Request : public ProxyResolveRequest {
 public:
  Request(ConfiguredProxyResolutionService* service, url::CanonicalURL url,
          std::string_view method, NetworkAnonymizationKey key,
          ProxyDecision* decision, NetCompletionCallback callback,
          SourcedNetLog net_log, NetRequestPriority priority)
      : service_(service),
        callback_(std::move(callback)),
        decision_(decision),
        url_(std::move(url)),
        method_(method),
        key_(std::move(key)),
        net_log_(std::move(net_log)),
        priority_(priority),
        creation_time_(service->Now()) {}

  ~Request() override {
    // A finished request has already left the set and closed its log events, so nothing is left to
    // undo.
    if (!service_) return;
    service_->pending_requests_.erase(this);
    net_log_.AddEntry(NetLogEventType::CANCELLED);
    // The rules event is nested in the service event, so it has to be closed first.
    if (!rule_queue_.empty()) {
      net_log_.EndEvent(NetLogEventType::PROXY_RESOLUTION_OVERRIDE_RULES);
    }
    net_log_.EndEvent(NetLogEventType::PROXY_RESOLUTION_SERVICE);
  }

  int32_t GetLoadState() const override {
    int32_t state = kLoadStateResolvingProxyForUrl;
    if (service_ && service_->GetLoadStateIfAvailable(&state)) return state;
    // A started request waits on its resolver or on condition hosts.
    return kLoadStateResolvingProxyForUrl;
  }

  // A request counts as started while it has a resolver job or undecided rules. One that waits for
  // the service to become ready has neither, which is how BecomeReady and Suspend tell the two
  // apart.
  bool is_started() const { return resolver_job_ || !rule_queue_.empty(); }

  // Finishes the request; the service gives the result.
  int QueryDidComplete(int result) {
    // Cleared before the service is called: DidFinishResolvingProxy may reset the configuration,
    // and the Suspend call in that reset must not take this request for a started one and log a
    // cancellation.
    resolver_job_.reset();
    rule_queue_.clear();
    outcomes_.clear();
    int rv = service_->DidFinishResolvingProxy(url_, decision_, result,
                                               net_log_);
    decision_->set_resolve_times(creation_time_, service_->Now());
    // -1 stands for "no annotation yet". A decision that already got one from a rule or from the
    // manual settings keeps it; otherwise it takes the one saved in StartRequest, which is still
    // there even if DidFinishResolvingProxy has just dropped the configuration.
    if (decision_->traffic_annotation() == -1) {
      decision_->set_traffic_annotation(annotation_);
    }
    annotation_ = -1;
    return rv;
  }

  // Finishes a pending request and reports to the caller. The request may be gone when this
  // returns, and so may the service, so callers must not touch either without a check.
  void QueryComplete(int result) {
    int rv = QueryDidComplete(result);
    // Leaving the set and clearing service_ come before the callback. If the callback destroys the
    // request, the destructor then finds it finished and does not log a cancellation.
    service_->pending_requests_.erase(this);
    service_ = nullptr;
    // Moved to a local because the callback may destroy this request, and its members with it,
    // while it runs.
    NetCompletionCallback callback = std::move(callback_);
    std::move(callback).Run(rv);
  }

  // Drops what a started request was waiting on.
  void Suspend() {
    // A request that has not started is already waiting and has its waiting event open, so a
    // second one must not begin.
    if (!is_started()) return;
    net_log_.AddEntry(NetLogEventType::CANCELLED);
    resolver_job_.reset();
    if (!rule_queue_.empty()) {
      net_log_.EndEvent(NetLogEventType::PROXY_RESOLUTION_OVERRIDE_RULES);
    }
    rule_queue_.clear();
    outcomes_.clear();
    // Puts the request back in the same state as one that arrived before the service was ready.
    // BecomeReady ends this event and starts the request again from the first rule.
    net_log_.BeginEvent(
        NetLogEventType::PROXY_RESOLUTION_SERVICE_WAITING_FOR_INIT_PAC);
  }

  void OnResolverComplete(int result) {
    resolver_job_.reset();
    QueryComplete(result);
  }

  // Null once the request has finished.
  ConfiguredProxyResolutionService* service_;
  NetCompletionCallback callback_;
  ProxyDecision* const decision_;
  const url::CanonicalURL url_;
  const std::string method_;
  const NetworkAnonymizationKey key_;
  std::unique_ptr<PacResolver::Job> resolver_job_;
  // Annotation of the configuration the request was started under, or -1.
  int32_t annotation_ = -1;
  SourcedNetLog net_log_;
  const NetRequestPriority priority_;
  const base::MonotonicTime creation_time_;
  // Copies of the matching rules still to be decided, in configuration order, so the queue does
  // not point into config_.
  std::deque<OverrideRule> rule_queue_;
  // Lookup results this request has received, at most one per host; the queued rules are judged
  // from these.
  std::vector<std::pair<url::SchemeHostPortTuple, HostResolutionOutcome>>
      outcomes_;
  base::WeakHandleFactory<Request> weak_factory_{this};

  const HostResolutionOutcome* FindOutcome(
      const url::SchemeHostPortTuple& host) const {
    for (const auto& [stored, outcome] : outcomes_) {
      if (stored == host) return &outcome;
    }
    return nullptr;
  }
};

// Registers for network and configuration changes but fetches nothing; the first URL does that.
// `host_resolver` may be null as long as the configuration has no override rules, `net_log` may be
// null for global entries, and a null `clock` selects the default one.
ConfiguredProxyResolutionService::ConfiguredProxyResolutionService(
    std::unique_ptr<ProxyConfigSource> config_source,
    std::unique_ptr<PacResolverFactory> resolver_factory,
    HostResolver* host_resolver, NetLog* net_log, bool quick_check_on,
    bool reload_script_after_failure, base::MonotonicClockSource* clock)
    : config_source_(std::move(config_source)),
      resolver_factory_(std::move(resolver_factory)),
      host_resolver_(host_resolver),
      net_log_(net_log),
      quick_check_on_(quick_check_on),
      reload_script_after_failure_(reload_script_after_failure),
      clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()) {
  NetworkChangeNotifier::AddIPAddressChangeObserver(this);
  NetworkChangeNotifier::AddDnsChangeObserver(this);
  config_source_->AddObserver(this);
}

ConfiguredProxyResolutionService::~ConfiguredProxyResolutionService() {
  // Set before the pending requests are finished, because DidFinishResolvingProxy reads it to
  // choose their result.
  destroying_ = true;
  NetworkChangeNotifier::RemoveIPAddressChangeObserver(this);
  NetworkChangeNotifier::RemoveDnsChangeObserver(this);
  config_source_->RemoveObserver(this);
  // Each callback may destroy other requests and so change the set. The loop therefore walks a
  // copy and checks that a pointer is still in the set before using it.
  std::vector<Request*> pending(pending_requests_.begin(),
                                pending_requests_.end());
  for (Request* request : pending) {
    if (pending_requests_.contains(request)) request->QueryComplete(ERR_ABORTED);
  }
  weak_factory_.InvalidateAll();
  reload_backoff_.timer.Stop();
  host_resolutions_.clear();
  poller_.reset();
  // The initializer was given the address of resolver_, so it goes first.
  initializer_.reset();
  resolver_.reset();
}

std::unique_ptr<ConfiguredProxyResolutionService>
ConfiguredProxyResolutionService::CreateWithoutPacResolver(
    std::unique_ptr<ProxyConfigSource> config_source,
    HostResolver* host_resolver, NetLog* net_log) {
  return std::make_unique<ConfiguredProxyResolutionService>(
      std::move(config_source), std::make_unique<NullResolverFactory>(),
      host_resolver, net_log, /*quick_check_on=*/false,
      /*reload_script_after_failure=*/false);
}

// Returns the result at once, or ERR_IO_PENDING with the request in `out_request`, in which case
// `callback` reports the result later. Destroying that request cancels it and the callback does
// not run. When the answer is immediate, `callback` is not run and `out_request` is left
// untouched.
int ConfiguredProxyResolutionService::ResolveProxyForUrl(
    const url::CanonicalURL& raw_url, std::string_view method,
    const NetworkAnonymizationKey& key, ProxyDecision* decision,
    NetCompletionCallback callback,
    std::unique_ptr<ProxyResolveRequest>* out_request,
    const SourcedNetLog& caller_log, NetRequestPriority priority) {
  SourcedNetLog net_log = caller_log;
  net_log.BeginEvent(NetLogEventType::PROXY_RESOLUTION_SERVICE);
  // The caller's fallbacks mark chains bad on the time this service's
  // table is read with, or a chain would never (or always) come back.
  decision->set_clock(clock_);
  config_source_->OnLazyPoll();
  if (poller_) poller_->OnLazyPoll();
  // The configuration is first fetched here, on demand. With a manual configuration at hand the
  // service can be ready before this call returns, so the URL may still be answered synchronously.
  if (state_ == State::kNone) ApplyProxyConfigIfAvailable();

  url::CanonicalURL url = Sanitized(raw_url);
  if (config_ && !config_->value().override_rules.empty()) {
    CHECK(host_resolver_) << "override rules need a host resolver";
  }

  // The common case needs no Request object: a manual configuration, or a rule without DNS
  // conditions, is decided right here.
  int rv = TryToCompleteSynchronously(url, true, decision, net_log);
  if (rv != ERR_IO_PENDING) {
    return DidFinishResolvingProxy(url, decision, rv, net_log);
  }

  auto request = std::make_unique<Request>(this, std::move(url), method, key,
                                           decision, std::move(callback),
                                           net_log, priority);
  // Not ready yet: the request only joins the set, and BecomeReady picks it up.
  if (state_ != State::kReady) {
    net_log.BeginEvent(
        NetLogEventType::PROXY_RESOLUTION_SERVICE_WAITING_FOR_INIT_PAC);
  } else {
    rv = StartRequest(request.get());
    if (rv != ERR_IO_PENDING) {
      rv = request->QueryDidComplete(rv);
      // The result is returned directly, so the request is marked finished; otherwise its
      // destructor would log a cancellation and end the service event a second time.
      request->service_ = nullptr;
      return rv;
    }
  }
  // Only a request that really has to wait enters the set.
  pending_requests_.insert(request.get());
  *out_request = std::move(request);
  return ERR_IO_PENDING;
}

url::CanonicalURL ConfiguredProxyResolutionService::Sanitized(
    const url::CanonicalURL& url) {
  const url::URLComponent& path = url.parsed().path;
  // A URL with credentials is not kept: they would stay in memory after
  // the request.
  if (!url.is_valid() || !path.is_valid() || !IsSecureForResolver(url) ||
      url.parsed().username.is_valid() || url.parsed().password.is_valid())
    return SanitizeUrl(url);
  // Scheme, host and port all lie before the path; the rest is cleared.
  const std::string_view prefix(url.spec().data(),
                                static_cast<size_t>(path.begin));
  if (!has_last_secure_ || prefix != last_secure_prefix_) {
    last_secure_sanitized_ = SanitizeUrl(url);
    last_secure_prefix_.assign(prefix);
    has_last_secure_ = true;
  }
  return last_secure_sanitized_;
}

bool ConfiguredProxyResolutionService::IsMandatory() const {
  // A mandatory PAC configuration stays mandatory when auto-detection is
  // also set: the decided WPAD form drops the flag, and going direct would
  // bypass the proxy the administrator demands.
  return (config_ && config_->value().pac_mandatory) ||
         (fetched_config_ && fetched_config_->value().pac_mandatory);
}

// Decides the URL without waiting, or returns ERR_IO_PENDING when the service is not ready, a DNS
// condition must be looked up or the PAC resolver must run. Nothing is written to `decision` in
// the pending case. RequestNextStep passes false for `consider_override_rules` because it has
// dealt with the rules already; with true, a rule with conditions would return ERR_IO_PENDING
// again and hide the manual settings.
int ConfiguredProxyResolutionService::TryToCompleteSynchronously(
    const url::CanonicalURL& url, bool consider_override_rules,
    ProxyDecision* decision, SourcedNetLog net_log) {
  if (state_ != State::kReady) return ERR_IO_PENDING;
  if (consider_override_rules) {
    for (const OverrideRule& rule : config_->value().override_rules) {
      if (!rule.Matches(url)) continue;
      // The first matching rule decides, so a later rule must not be applied while this one still
      // depends on a lookup.
      if (!rule.dns_conditions.empty()) return ERR_IO_PENDING;
      AddWithParams(net_log,
                    NetLogEventType::PROXY_RESOLUTION_OVERRIDE_RULE_APPLIED,
                    NetLogEventPhase::NONE, [&] { return rule.ToValue(); });
      decision->UseProxyList(rule.proxy_list);
      decision->set_traffic_annotation(config_->traffic_annotation());
      return OK;
    }
  }
  // Set when a mandatory script could not be configured. Loopback and link-local URLs still go
  // direct; the others get the error.
  if (permanent_error_ != OK) {
    if (BypassRuleList::MatchesImplicitRules(url)) {
      decision->UseDirectWithBypassedProxy();
      return OK;
    }
    return permanent_error_;
  }
  if (config_->value().HasAutomaticSettings()) {
    if (!reload_script_after_failure_) return ERR_IO_PENDING;
    return ReloadBackoffDecision(decision);
  }
  config_->value().manual_rules.ApplyProxyRules(url, decision);
  decision->set_traffic_annotation(config_->traffic_annotation());
  return OK;
}

// ERR_IO_PENDING here means that the resolver may be asked. If a first failure at second 100 sets
// next_allowed to 108, URLs until the reload go direct without running the script, or fail when
// the configuration is mandatory.
int ConfiguredProxyResolutionService::ReloadBackoffDecision(
    ProxyDecision* decision) const {
  const ScriptReloadBackoff& backoff = reload_backoff_;
  if ((backoff.next_allowed.IsNull() || Now() >= backoff.next_allowed) &&
      !backoff.scheduled) {
    return ERR_IO_PENDING;
  }
  if (IsMandatory()) return ERR_MANDATORY_PROXY_CONFIGURATION_FAILED;
  decision->UseDirect();
  decision->set_traffic_annotation(config_->traffic_annotation());
  return OK;
}

// Last step for each result, whether it came synchronously or through a Request. A success gets
// its known bad chains moved back; an error becomes a direct connection, or a mandatory failure
// when the configuration forbids going direct. The value returned is what the caller sees, so a
// script failure can end as OK.
int ConfiguredProxyResolutionService::DidFinishResolvingProxy(
    const url::CanonicalURL&, ProxyDecision* decision, int result,
    SourcedNetLog net_log) {
  if (result == OK) {
    AddWithParams(net_log,
                  NetLogEventType::PROXY_RESOLUTION_SERVICE_RESOLVED_PROXY_LIST,
                  NetLogEventPhase::NONE, [&] {
                    return base::DictValue().SetString(
                        "proxy_info", decision->ToDebugString());
                  });
    if (!bad_proxies_.empty()) {
      decision->DeprioritizeBadProxyChains(bad_proxies_, false);
      net_log.AddEntry(
          NetLogEventType::PROXY_RESOLUTION_SERVICE_DEPRIORITIZED_BAD_PROXIES);
    }
    // Direct answers given during the backoff also arrive here as OK. Without the check on
    // `scheduled`, they would stop the timer and set the attempt count back to zero.
    if (reload_script_after_failure_ && !reload_backoff_.scheduled) {
      ResetBackoff();
    }
  } else {
    net_log.AddEventWithNetErrorCode(
        NetLogEventType::PROXY_RESOLUTION_SERVICE_RESOLVED_PROXY_LIST, result);
    // `result` may turn into OK below, while the follow-up for a terminated or failed script
    // depends on the error that came in.
    const int error = result;
    if (error == ERR_ABORTED && destroying_ && !config_) {
      result = ERR_MANDATORY_PROXY_CONFIGURATION_FAILED;
    } else {
      // The fallback is chosen before the script errors are handled, because ResetProxyConfig
      // drops config_, which both this test and IsMandatory read.
      if (config_) {
        if (IsMandatory()) {
          result = ERR_MANDATORY_PROXY_CONFIGURATION_FAILED;
        } else {
          decision->UseDirect();
          result = OK;
        }
      }
      if (error == ERR_PAC_SCRIPT_TERMINATED) {
        ResetProxyConfig(/*reset_backoff=*/true);
        if (pending_requests_.size() > 1) ApplyProxyConfigIfAvailable();
      }
      if (error == ERR_PAC_SCRIPT_FAILED && reload_script_after_failure_) {
        MaybeScheduleScriptReload();
      }
    }
  }
  net_log.EndEvent(NetLogEventType::PROXY_RESOLUTION_SERVICE);
  return result;
}

// Starts from the last fetched configuration if there is one, and otherwise asks the source. If
// the source is still pending, the state stays kWaitingForProxyConfig until OnProxyConfigChanged
// is called.
void ConfiguredProxyResolutionService::ApplyProxyConfigIfAvailable() {
  config_source_->OnLazyPoll();
  if (fetched_config_) {
    InitializeUsingLastFetchedConfig();
    return;
  }
  state_ = State::kWaitingForProxyConfig;
  AnnotatedProxyConfig config;
  ProxyConfigSource::ConfigAvailability availability =
      config_source_->GetLatestProxyConfig(&config);
  if (availability != ProxyConfigSource::ConfigAvailability::kPending) {
    OnProxyConfigChanged(config, availability);
  }
}

// Takes a new configuration from the source or from ApplyProxyConfigIfAvailable. An availability
// other than kValid means direct connections, so requests do not wait for a configuration that is
// not there.
void ConfiguredProxyResolutionService::OnProxyConfigChanged(
    const AnnotatedProxyConfig& config,
    ProxyConfigSource::ConfigAvailability availability) {
  CHECK(availability != ProxyConfigSource::ConfigAvailability::kPending)
      << "a source must not announce a pending configuration";
  AnnotatedProxyConfig effective =
      availability == ProxyConfigSource::ConfigAvailability::kValid
          ? config
          : CreateDirectProxyConfig();
  // Logged before the assignment below, while fetched_config_ still holds the old value.
  AddGlobalEntry(net_log_, NetLogEventType::PROXY_CONFIG_CHANGED, [&] {
    base::DictValue params;
    if (fetched_config_) {
      params.SetDict("old_config", fetched_config_->value().ToValue());
    }
    params.SetDict("new_config", effective.value().ToValue());
    return params;
  });
  fetched_config_ = std::move(effective);
  InitializeUsingLastFetchedConfig();
}

void ConfiguredProxyResolutionService::InitializeUsingLastFetchedConfig() {
  // The keep flag holds for one initialization: a reload sets it so that the failure count
  // survives this reset, and a configuration change without it starts the count anew.
  ResetProxyConfig(/*reset_backoff=*/!keep_reload_backoff_once_);
  keep_reload_backoff_once_ = false;
  // Manual settings need no script, so the service is ready at once.
  if (!fetched_config_->value().HasAutomaticSettings()) {
    config_ = fetched_config_;
    BecomeReady();
    return;
  }
  state_ = State::kWaitingForInitResolver;
  // After a network change the script lookup is held back until autoconfig_stall_end_. With an end
  // at second 10, a start at second 7 waits 3 seconds, and a start at second 12 gives -2, which
  // becomes zero.
  base::TimeDelta wait = autoconfig_stall_end_ - Now();
  if (wait.IsNegative()) wait = base::TimeDelta();
  initializer_ = std::make_unique<ResolverInitializer>();
  initializer_->set_quick_check_on(quick_check_on_);
  int rv = initializer_->Start(
      &resolver_, resolver_factory_.get(), script_fetcher_,
      dhcp_script_fetcher_, net_log_, *fetched_config_, wait,
      base::BindSingleUse(
          &ConfiguredProxyResolutionService::OnInitProxyResolverComplete,
          this));
  // A synchronous finish does not run the callback, so the same completion step is called by hand.
  if (rv != ERR_IO_PENDING) OnInitProxyResolverComplete(rv);
}

void ConfiguredProxyResolutionService::OnInitProxyResolverComplete(
    int result) {
  config_ = initializer_->effective_config();
  // Built before the initializer is released, since script_data() comes from it. The poller gets
  // `result` as it came in, because the branches below may replace it with OK or with the
  // mandatory error.
  poller_ = std::make_unique<PacPoller>(
      base::BindReusable(
          &ConfiguredProxyResolutionService::InitializeUsingDecidedConfig,
          weak_factory_.GetWeakHandle()),
      *fetched_config_, resolver_factory_->expects_script_bytes(),
      script_fetcher_, dhcp_script_fetcher_, result,
      initializer_->script_data(), net_log_, quick_check_on_, clock_);
  initializer_.reset();
  if (result != OK) {
    if (fetched_config_->value().pac_mandatory) {
      VLOG(1) << "Failed configuring with mandatory PAC script, blocking all "
                 "traffic.";
      // Keeps the whole configuration, so override rules still apply and IsMandatory stays true
      // while permanent_error_ blocks the rest.
      config_ = fetched_config_;
      result = ERR_MANDATORY_PROXY_CONFIGURATION_FAILED;
    } else {
      VLOG(1) << "Failed configuring with PAC script, falling-back to manual "
                 "proxy servers.";
      // An optional script that failed leaves the manual settings in charge. With the automatic
      // part removed, TryToCompleteSynchronously goes on to the manual rules instead of asking a
      // resolver.
      ProxyConfig manual = fetched_config_->value();
      manual.ClearAutomaticSettings();
      config_ = AnnotatedProxyConfig(std::move(manual),
                                     fetched_config_->traffic_annotation());
      result = OK;
    }
  }
  permanent_error_ = result;
  BecomeReady();
}

// Called by the poller with a script decision it has already made, so the initializer skips the
// decider. The arguments are taken by value because ResetProxyConfig destroys the poller that is
// reporting them.
void ConfiguredProxyResolutionService::InitializeUsingDecidedConfig(
    int result, PacDecision script_data, AnnotatedProxyConfig effective) {
  ResetProxyConfig(/*reset_backoff=*/!keep_reload_backoff_once_);
  keep_reload_backoff_once_ = false;
  state_ = State::kWaitingForInitResolver;
  initializer_ = std::make_unique<ResolverInitializer>();
  initializer_->set_quick_check_on(quick_check_on_);
  int rv = initializer_->StartSkipDecider(
      &resolver_, resolver_factory_.get(), effective, result, script_data,
      base::BindSingleUse(
          &ConfiguredProxyResolutionService::OnInitProxyResolverComplete,
          this));
  if (rv != ERR_IO_PENDING) OnInitProxyResolverComplete(rv);
}

// Starts the requests that were waiting for a configuration. Those answered at once run their
// callbacks inside this loop.
void ConfiguredProxyResolutionService::BecomeReady() {
  state_ = State::kReady;
  base::WeakHandle<ConfiguredProxyResolutionService> alive =
      weak_factory_.GetWeakHandle();
  std::vector<Request*> pending(pending_requests_.begin(),
                                pending_requests_.end());
  for (Request* request : pending) {
    // An earlier callback may have destroyed this request, or led to its being started already;
    // starting it twice would fail the CHECK in StartRequest.
    if (!pending_requests_.contains(request) || request->is_started()) {
      continue;
    }
    request->net_log_.EndEvent(
        NetLogEventType::PROXY_RESOLUTION_SERVICE_WAITING_FOR_INIT_PAC);
    int rv = TryToCompleteSynchronously(request->url_, true,
                                        request->decision_, request->net_log_);
    if (rv == ERR_IO_PENDING) rv = StartRequest(request);
    if (rv != ERR_IO_PENDING) {
      request->QueryComplete(rv);
      // The callback may have deleted the service, and after that no member may be touched.
      if (!alive) return;
    }
  }
}

// Drops what was built from the current configuration, including the list of bad proxies, but
// keeps fetched_config_ so that ApplyProxyConfigIfAvailable can build again from it. Returns the
// earlier state, which tells OnIPAddressChanged whether the service was in use.
ConfiguredProxyResolutionService::State
ConfiguredProxyResolutionService::ResetProxyConfig(bool reset_backoff) {
  State previous = state_;
  permanent_error_ = OK;
  bad_proxies_.clear();
  poller_.reset();
  initializer_.reset();
  // Suspending releases the resolver jobs before resolver_, which issued them, is destroyed below.
  // The initializer is gone by then too, as it holds the address of resolver_.
  SuspendAllPendingRequests();
  host_resolutions_.clear();
  resolver_.reset();
  config_.reset();
  if (reset_backoff) ResetBackoff();
  state_ = State::kNone;
  return previous;
}

void ConfiguredProxyResolutionService::SuspendAllPendingRequests() {
  for (Request* request : pending_requests_) request->Suspend();
}

// A null next_allowed means no wait, so the next URL may run the script.
void ConfiguredProxyResolutionService::ResetBackoff() {
  reload_backoff_.attempts = 0;
  reload_backoff_.scheduled = false;
  reload_backoff_.timer.Stop();
  reload_backoff_.next_allowed = base::MonotonicTime();
}

void ConfiguredProxyResolutionService::MaybeScheduleScriptReload() {
  // Several requests can fail on the same script. Only the first failure starts the timer and
  // counts as an attempt, so parallel failures do not lengthen the wait.
  if (reload_backoff_.scheduled) return;
  reload_backoff_.scheduled = true;
  // With attempts at 0, 1, 2 and 3 the waits are 8, 32, 120 and 14400 seconds; from then on the
  // index stays at 3.
  base::TimeDelta delay =
      kReloadDelays[std::min<int32_t>(reload_backoff_.attempts, 3)];
  ++reload_backoff_.attempts;
  reload_backoff_.next_allowed = Now() + delay;
  reload_backoff_.timer.Start(
      FROM_HERE, delay,
      base::BindSingleUse(
          &ConfiguredProxyResolutionService::OnScriptReloadTimer,
          weak_factory_.GetWeakHandle()));
}

// Opens the way to the resolver again but keeps `attempts`. The flag carries this through the
// second reset in InitializeUsingLastFetchedConfig, so another failure waits longer; a successful
// result sets the count back to zero.
void ConfiguredProxyResolutionService::OnScriptReloadTimer() {
  reload_backoff_.scheduled = false;
  reload_backoff_.next_allowed = base::MonotonicTime();
  keep_reload_backoff_once_ = true;
  ResetProxyConfig(/*reset_backoff=*/false);
  ApplyProxyConfigIfAvailable();
}

void ConfiguredProxyResolutionService::OnIPAddressChanged() {
  // Set before the configuration is applied, because the initialization started from there reads
  // it to work out its wait.
  autoconfig_stall_end_ = Now() + kAutoconfigStallDelay;
  State previous = ResetProxyConfig(!keep_reload_backoff_once_);
  keep_reload_backoff_once_ = false;
  // A service that was idle in kNone stays idle, and the next URL will fetch the configuration.
  if (previous != State::kNone) ApplyProxyConfigIfAvailable();
}

void ConfiguredProxyResolutionService::OnDnsChanged() {
  if (poller_) poller_->OnLazyPoll();
}

// Builds again from the last fetched configuration without ending a running backoff, so a forced
// reload does not lift the wait after a script failure.
void ConfiguredProxyResolutionService::ForceReloadProxyConfig() {
  keep_reload_backoff_once_ = true;
  ResetProxyConfig(/*reset_backoff=*/false);
  ApplyProxyConfigIfAvailable();
}

bool ConfiguredProxyResolutionService::GetLoadStateIfAvailable(
    int32_t* load_state) const {
  // Only an initialization has a state of its own to report; on false, `load_state` is left as it
  // was.
  if (state_ != State::kWaitingForInitResolver) return false;
  *load_state = initializer_ && initializer_->state() ==
                                    ResolverInitializer::State::kDecidePacFileComplete
                    ? kLoadStateDownloadingPacFile
                    : kLoadStateResolvingProxyForUrl;
  return true;
}

// Merges the chains a caller found bad into the shared table, which DidFinishResolvingProxy uses
// for later URLs. For a chain already listed only bad_until changes, and only to a later time:
// with 100 stored, a report of 90 changes nothing and one of 160 moves it to 160.
void ConfiguredProxyResolutionService::ReportSuccess(
    const ProxyDecision& decision) {
  const BadProxyTable& reported = decision.bad_proxies();
  if (reported.empty()) return;
  for (const auto& [chain, info] : reported) {
    auto found = bad_proxies_.find(chain);
    if (found == bad_proxies_.end()) {
      bad_proxies_.emplace(chain, info);
    } else if (info.bad_until > found->second.bad_until) {
      found->second.bad_until = info.bad_until;
    }
  }
  AddGlobalEntry(net_log_, NetLogEventType::BAD_PROXY_LIST_REPORTED, [&] {
    base::ListValue list;
    for (const auto& entry : reported) {
      list.AppendString(entry.first.ToDebugString());
    }
    return base::DictValue().SetList("bad_proxy_list", std::move(list));
  });
}

void ConfiguredProxyResolutionService::SetProxyDelegate(
    ProxyDecisionDelegate* delegate) {
  decision_delegate_ = delegate;
}

void ConfiguredProxyResolutionService::OnShutdown() {
  if (initializer_ && initializer_->decider()) {
    initializer_->decider()->OnShutdown();
  }
}

// "original" is what the source gave and "effective" is what is in use. They differ, for example,
// after an optional script failed, when the effective one has no automatic settings.
base::DictValue ConfiguredProxyResolutionService::ProxyNetLogValues() {
  base::DictValue settings;
  if (fetched_config_) {
    settings.SetDict("original", fetched_config_->value().ToValue());
  }
  if (config_) settings.SetDict("effective", config_->value().ToValue());
  base::ListValue bad;
  for (const auto& [chain, info] : bad_proxies_) {
    bad.AppendDict(base::DictValue()
                       .SetString("proxy_chain_uri", chain.ToDebugString())
                       .SetString("bad_until", NetLogTimeText(info.bad_until)));
  }
  return base::DictValue()
      .SetDict("proxySettings", std::move(settings))
      .SetList("badProxies", std::move(bad));
}

bool ConfiguredProxyResolutionService::CastToConfiguredService(
    ConfiguredProxyResolutionService** service) {
  *service = this;
  return true;
}

// Override rules with DNS conditions.

int ConfiguredProxyResolutionService::StartRequest(Request* request) {
  CHECK(!request->is_started()) << "a request started twice";
  // Saved now because the configuration may be gone by the time the request finishes.
  request->annotation_ = config_->traffic_annotation();
  if (!config_->value().override_rules.empty()) StartOverrideRules(request);
  return RequestNextStep(request);
}

// Carries a request as far as it can go without waiting. StartRequest calls it first, and
// OnHostOutcome again after each lookup, until the rules are decided. A result other than
// ERR_IO_PENDING has not been reported yet; the caller has to finish the request with it.
int ConfiguredProxyResolutionService::RequestNextStep(Request* request) {
  if (!request->rule_queue_.empty()) {
    bool applied = false;
    int rv = DecideQueuedRules(request);
    if (rv == ERR_IO_PENDING) return rv;
    // DecideQueuedRules returns 1 for an applied rule. It is turned into OK here so that the 1
    // does not get out as a result.
    applied = rv == 1;
    if (applied) return OK;
  }
  if (BypassRuleList::MatchesImplicitRules(request->url_)) {
    request->decision_->UseDirectWithBypassedProxy();
    return OK;
  }
  int rv = TryToCompleteSynchronously(request->url_, false, request->decision_,
                                      request->net_log_);
  if (rv != ERR_IO_PENDING) return rv;
  // Reached only with automatic settings and no backoff in the way, as the call above has settled
  // the other cases.
  return resolver_->ResolveUrl(
      request->url_, request->key_, request->decision_,
      base::BindSingleUse(&Request::OnResolverComplete,
                          request->weak_factory_.GetWeakHandle()),
      &request->resolver_job_, request->net_log_);
}

// Queues the matching rules in order and starts the lookups of all of them together, so a later
// rule need not wait for an earlier one before its hosts are looked up. Rules already known to
// fail are left out.
void ConfiguredProxyResolutionService::StartOverrideRules(Request* request) {
  request->net_log_.BeginEvent(
      NetLogEventType::PROXY_RESOLUTION_OVERRIDE_RULES);
  for (const OverrideRule& rule : config_->value().override_rules) {
    if (!rule.Matches(request->url_)) continue;
    bool dropped = false;
    for (const DnsCondition& condition : rule.dns_conditions) {
      std::optional<HostResolutionOutcome> outcome =
          ObtainHostResolution(request, condition);
      // The lookup is still running; the rule stays a candidate and OnHostOutcome delivers the
      // result later.
      if (!outcome) continue;
      AddWithParams(
          request->net_log_, NetLogEventType::PROXY_OVERRIDE_END_HOST_RESOLUTION,
          NetLogEventPhase::NONE, [&] {
            return base::DictValue()
                .SetString("host", condition.host.Serialize())
                .SetBool("was_resolved_sync", true)
                .SetInt("net_error", outcome->net_error)
                .SetBool("is_address_list_empty",
                         outcome->is_address_list_empty);
          });
      // One failed condition rules the whole rule out, so its remaining hosts are not looked up.
      if (!ConditionHolds(condition, outcome->is_address_list_empty)) {
        dropped = true;
        break;
      }
      if (!request->FindOutcome(condition.host)) {
        request->outcomes_.emplace_back(condition.host, *outcome);
      }
    }
    // A rule without conditions is queued too. It must wait its turn behind earlier rules whose
    // lookups are still open.
    if (!dropped) request->rule_queue_.push_back(rule);
  }
  // With nothing queued DecideQueuedRules is not called, so the event begun above has to end here.
  if (request->rule_queue_.empty()) {
    request->net_log_.EndEvent(
        NetLogEventType::PROXY_RESOLUTION_OVERRIDE_RULES);
  }
}

// Returns the outcome if the lookup finishes at once. Otherwise returns nullopt, with the request
// added as a waiter to a lookup shared under host_resolutions_.
std::optional<ConfiguredProxyResolutionService::HostResolutionOutcome>
ConfiguredProxyResolutionService::ObtainHostResolution(
    Request* request, const DnsCondition& condition) {
  // The anonymization key is part of the table key, so requests with different ones do not share a
  // lookup.
  HostResolutionKey key(condition.host.Serialize(), request->key_);
  auto found = host_resolutions_.find(key);
  if (found != host_resolutions_.end()) {
    AddWithParams(request->net_log_,
                  NetLogEventType::PROXY_OVERRIDE_BEGIN_HOST_RESOLUTION,
                  NetLogEventPhase::NONE, [&] {
                    return base::DictValue().SetDict("dns_condition",
                                                     condition.ToValue());
                  });
    SharedHostResolution& shared = *found->second;
    shared.waiters.emplace_back(request->weak_factory_.GetWeakHandle(),
                                request->priority_);
    // A shared lookup runs at the highest priority among those that joined it. A more urgent
    // request raises it, and a less urgent one leaves it as it is.
    if (request->priority_ > shared.highest) {
      shared.highest = request->priority_;
      shared.request->ChangeRequestPriority(request->priority_);
    }
    return std::nullopt;
  }

  // The lookup may serve several requests, so it gets a log source of its own that refers back to
  // the request that started it.
  SourcedNetLog source = SourcedNetLog::Make(
      net_log_, NetLogSourceType::PROXY_OVERRIDE_HOST_RESOLUTION);
  source.AddEventReferencingSource(
      NetLogEventType::PROXY_OVERRIDE_HOST_RESOLUTION,
      request->net_log_.source());
  AddWithParams(request->net_log_,
                NetLogEventType::PROXY_OVERRIDE_BEGIN_HOST_RESOLUTION,
                NetLogEventPhase::NONE, [&] {
                  base::DictValue params = source.source().ToEventParameters();
                  params.SetDict("dns_condition", condition.ToValue());
                  return params;
                });
  ResolveOptions options;
  options.initial_priority = request->priority_;
  const url::SchemeHostPortTuple& host = condition.host;
  // For https and wss the resolver gets the scheme along with the host; for other schemes it gets
  // only host and port.
  std::unique_ptr<HostResolveRequest> resolution =
      host.scheme() == "https" || host.scheme() == "wss"
          ? host_resolver_->CreateRequest(host, request->key_, source, options)
          : host_resolver_->CreateRequest(
                HostAndPort(host.host(), host.port()), request->key_, source,
                options);
  int rv = resolution->Start(base::BindSingleUse(
      &ConfiguredProxyResolutionService::OnSharedHostResolved, this, key));
  // A lookup that finished at once does not enter the table, since its callback will not come to
  // remove it.
  if (rv != ERR_IO_PENDING) {
    return HostResolutionOutcome{rv, resolution->GetAddressResults().empty()};
  }
  auto shared = std::make_unique<SharedHostResolution>();
  shared->host = host;
  shared->request = std::move(resolution);
  shared->waiters.emplace_back(request->weak_factory_.GetWeakHandle(),
                               request->priority_);
  shared->highest = request->priority_;
  host_resolutions_.emplace(std::move(key), std::move(shared));
  return std::nullopt;
}

void ConfiguredProxyResolutionService::OnSharedHostResolved(
    HostResolutionKey key, int result) {
  // The entry is taken out before the waiters are told. Their callbacks may resolve further URLs,
  // and a new request for this host must start a fresh lookup instead of joining one that has
  // already reported.
  auto found = host_resolutions_.find(key);
  if (found == host_resolutions_.end()) return;
  std::unique_ptr<SharedHostResolution> shared = std::move(found->second);
  host_resolutions_.erase(found);
  HostResolutionOutcome outcome{result,
                                shared->request->GetAddressResults().empty()};
  base::WeakHandle<ConfiguredProxyResolutionService> alive =
      weak_factory_.GetWeakHandle();
  // Waiters are weak, as requests may be destroyed during the lookup. Telling one may run a
  // callback that deletes the service, so `alive` is checked before each; the list itself stays
  // valid because `shared` is local.
  for (auto& [waiter, priority] : shared->waiters) {
    if (!alive) break;
    if (Request* request = waiter.get()) {
      OnHostOutcome(request, shared->host, outcome);
    }
  }
}

void ConfiguredProxyResolutionService::OnHostOutcome(
    Request* request, const url::SchemeHostPortTuple& host,
    const HostResolutionOutcome& outcome) {
  // An empty queue means the rules were decided or the request was suspended, so the result comes
  // too late. A request whose rules name the same host twice waits twice on one lookup, and the
  // second delivery is ignored.
  if (request->rule_queue_.empty() || request->FindOutcome(host)) return;
  request->outcomes_.emplace_back(host, outcome);
  AddWithParams(request->net_log_,
                NetLogEventType::PROXY_OVERRIDE_END_HOST_RESOLUTION,
                NetLogEventPhase::NONE, [&] {
                  return base::DictValue()
                      .SetString("host", host.Serialize())
                      .SetBool("was_resolved_sync", false)
                      .SetInt("net_error", outcome.net_error)
                      .SetBool("is_address_list_empty",
                               outcome.is_address_list_empty);
                });
  if (!request->service_ || state_ != State::kReady) return;
  int rv = RequestNextStep(request);
  if (rv != ERR_IO_PENDING) request->QueryComplete(rv);
}

// 1 when a rule applied, OK when none did, ERR_IO_PENDING while the head
// rule still misses an outcome.
int ConfiguredProxyResolutionService::DecideQueuedRules(Request* request) {
  bool applied = false;
  // Rules are decided strictly from the front. If the first rule waits for a host and the second
  // has no conditions, the second is not applied until the first has failed.
  while (!request->rule_queue_.empty()) {
    const OverrideRule& rule = request->rule_queue_.front();
    bool all_hold = true;
    for (const DnsCondition& condition : rule.dns_conditions) {
      const HostResolutionOutcome* outcome =
          request->FindOutcome(condition.host);
      // The head rule is judged only when each of its conditions has an outcome; the queue is kept
      // as it is for the next call.
      if (!outcome) return ERR_IO_PENDING;
      all_hold = all_hold &&
                 ConditionHolds(condition, outcome->is_address_list_empty);
    }
    if (all_hold) {
      AddWithParams(request->net_log_,
                    NetLogEventType::PROXY_RESOLUTION_OVERRIDE_RULE_APPLIED,
                    NetLogEventPhase::NONE, [&] { return rule.ToValue(); });
      request->decision_->UseProxyList(rule.proxy_list);
      request->decision_->set_traffic_annotation(
          config_->traffic_annotation());
      applied = true;
      break;
    }
    request->rule_queue_.pop_front();
  }
  // `rule` above refers to the front of the queue, so the queue is emptied only after the rule has
  // been logged and applied. The empty queue also makes OnHostOutcome ignore lookups that finish
  // later.
  request->rule_queue_.clear();
  request->outcomes_.clear();
  request->net_log_.EndEvent(NetLogEventType::PROXY_RESOLUTION_OVERRIDE_RULES);
  return applied ? 1 : OK;
}

}  // namespace net
