/*
 * Implements the context that owns the loader factories, cookie managers, cache helpers and other
 * services of one network client and runs them on a URLRequestContext, which may be null. The
 * constructor builds the parts in order of dependency, and the destructor takes them down in an
 * explicit order, because many hold raw pointers to each other or to the context. Loader factories
 * live in a map keyed by their own address; cache removers and counters are kept the same way
 * until they report back. Many methods answer at once or do nothing when the part they need is
 * absent. A lookup table at the start and two functions at the end turn request header names into
 * metric values.
 */
#include "services/network/network_context/network_context.h"
#include "services/network/sockets/proxy_resolving_socket.h"
#include "services/network/websocket/websocket.h"
#include "services/network/websocket/websocket_factory.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/logging.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "net/cookies/first_party_set_records.h"
#include "net/dns/canary_domain_service.h"
#include "net/dns/host_resolver.h"
#include "net/disk_cache/disk_cache.h"
#include "net/http/http_transaction_factory.h"
#include "net/http/url_clear_filter.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/url_request_context.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cors/request_validity.h"
#include "services/network/http_cache_data/http_cache_data_remover.h"
#include "services/network/loader/request_setup.h"
#include "services/network/loader/resource_scheduler_client.h"
#include "services/network/prefetch/prefetch_cache.h"
#include "services/network/public/bindings/permissions_policy_record.h"
#include "services/network/public/bindings/record_read_checks.h"
#include "services/network/prefetch/prefetch_serving_url_loader_factory.h"
#include "services/network/throttling/throttling_registry.h"
#include "services/network/network_context/proxy_lookup_request.h"
#include "services/network/sockets/network_socket_factory.h"

namespace network {

namespace {

// The HTTP cache reads the same switch: entries in a cleared range are
// treated as gone before the removal has finished.
constinit const base::Feature kLogicalClearHttpCache{
    "LogicalClearHttpCache", base::FEATURE_DISABLED_BY_DEFAULT};
// While this is off, SetCorsNonWildcardRequestHeadersSupport has no effect.
constinit const base::Feature kCorsNonWildcardRequestHeadersSupport{
    "CorsNonWildcardRequestHeadersSupport", base::FEATURE_DISABLED_BY_DEFAULT};

// A client's network conditions; the largest and smallest latencies stand
// for plus and minus infinity.
ThrottlingConditions ThrottlingConditionsFromRecord(
    const lumom::NetworkConditionsRecord& record) {
  // The record counts microseconds and the conditions take milliseconds: 1500 becomes 1.5. The
  // division is done in double so that the fraction survives.
  const int64_t us = record.latency.microseconds;
  double latency_ms = static_cast<double>(us) / 1000;
  if (us == std::numeric_limits<int64_t>::max()) {
    latency_ms = std::numeric_limits<double>::infinity();
  } else if (us == std::numeric_limits<int64_t>::min()) {
    latency_ms = -std::numeric_limits<double>::infinity();
  }
  // Stays empty when the record carries no token, so the conditions name no rule.
  std::optional<base::RandomToken> rule_id;
  if (record.token) rule_id = base::RandomToken(record.token->high, record.token->low);
  return ThrottlingConditions(record.offline, latency_ms,
                              record.download_throughput,
                              record.upload_throughput, record.packet_loss,
                              record.packet_queue_length,
                              record.packet_reordering, rule_id);
}

bool IsBrowser(const lumom::OriginatingProcessId& process) {
  return std::holds_alternative<lumom::BrowserProcessMarker>(process);
}

// One row of the lookup table: a lowercase header name and the number recorded for it.
struct PrefetchHeader {
  std::string_view name;
  int value;
};

// The request headers a prefetched request and a later one may differ in,
// valued by their place in this list.
constexpr std::string_view kPrefetchHeaderNames[] = {
    "accept",
    "accept-encoding",
    "accept-language",
    "authorization",
    "cache-control",
    "client-version",
    "content-encoding",
    "content-type",
    "device-memory",
    "downlink",
    "dpr",
    "ect",
    "talvio-translate-element-mode",
    "if-modified-since",
    "if-none-match",
    "origin",
    "ping-from",
    "ping-to",
    "pragma",
    "range",
    "request-id",
    "rtt",
    "sec-browsing-topics",
    "sec-ch-device-memory",
    "sec-ch-dpr",
    "sec-ch-prefers-color-scheme",
    "sec-ch-ua",
    "sec-ch-ua-arch",
    "sec-ch-ua-bitness",
    "sec-ch-ua-form-factors",
    "sec-ch-ua-full-version",
    "sec-ch-ua-full-version-list",
    "sec-ch-ua-mobile",
    "sec-ch-ua-model",
    "sec-ch-ua-platform",
    "sec-ch-ua-platform-version",
    "sec-ch-ua-wow64",
    "sec-ch-viewport-height",
    "sec-ch-viewport-width",
    "sec-purpose",
    "service-worker",
    "service-worker-navigation-preload",
    "sid",
    "traceparent",
    "upgrade-insecure-requests",
    "user-agent",
    "viewport-width",
    "x-vellum-connected",
    "x-vellum-id-consistency-request",
    "x-client-data",
    "x-developer-key",
    "x-talv-api-key",
    "x-talv-encode-response-if-executable",
    "x-talv-ext-174067345-bin",
    "x-talv-update-appid",
    "x-talv-update-interactivity",
    "x-talv-update-updater",
    "x-http-method-override",
    "x-oauth-client-id",
    "x-requested-with",
    "x-server-timeout",
    "x-use-alt-service",
    "x-webchannel-content-type",
};
// Values come from position, so inserting or moving a name changes the number of every name after
// it. The assertion makes a change of length fail to compile, as a reminder that the bound 64 in
// RecordPrefetchHeaderMetric depends on it.
constexpr size_t kPrefetchHeaderCount = std::size(kPrefetchHeaderNames);
static_assert(kPrefetchHeaderCount == 63);

// The list keeps its values; the binary search needs it in byte order.
constexpr std::array<PrefetchHeader, kPrefetchHeaderCount> SortedTable() {
  // The values are fixed before sorting. "talvio-translate-element-mode" is 13th in the list and
  // keeps 13, although byte order moves it between "sid" and "traceparent".
  std::array<PrefetchHeader, kPrefetchHeaderCount> table{};
  for (size_t i = 0; i < kPrefetchHeaderCount; ++i) {
    // Counting starts at 1 because 0 is the answer for a name that is not in the list.
    table[i] = {kPrefetchHeaderNames[i], static_cast<int>(i) + 1};
  }
  std::sort(table.begin(), table.end(),
            [](const PrefetchHeader& a, const PrefetchHeader& b) {
              // Must order names exactly as the comparison in PrefetchHeaderMetricValue does, or
              // the binary search misses entries.
              return a.name < b.name;
            });
  return table;
}
// Built at compile time, so lookups need no initialisation at startup.
constexpr std::array<PrefetchHeader, kPrefetchHeaderCount> kPrefetchHeaders =
    SortedTable();

}  // namespace

// Orders the keys of per-process maps: the browser comes before any child process, and children go
// by id. The browser against itself gives false, as a strict ordering requires. The first line
// settles every pair that includes the browser, so the two std::get calls are reached only when
// neither side holds that marker.
bool OriginatingProcessLess::operator()(
    const lumom::OriginatingProcessId& a,
    const lumom::OriginatingProcessId& b) const {
  if (IsBrowser(a) || IsBrowser(b)) return IsBrowser(a) && !IsBrowser(b);
  return std::get<lumom::ChildProcessIdRecord>(a).process_id <
         std::get<lumom::ChildProcessIdRecord>(b).process_id;
}

NetworkContext::NetworkContext(
    lumo::ScopedHandle receiver, net::URLRequestContext* url_request_context,
    const std::vector<std::string>& cors_exempt_header_names)
    : url_request_context_(url_request_context) {
  // The first-party-sets delegate has no pipe, parameters or manager here;
  // the cookie manager installs the cookie settings' access delegate into
  // the store.
  first_party_sets_access_delegate_ = std::make_unique<FirstPartySetsAccessDelegate>(
      lumo::PendingReceiverHandle(), std::nullopt, nullptr);
  // The cookie manager exists only when there is both a request context and a cookie store. Other
  // methods rely on this: once cookie_manager_ is set, they use url_request_context_ without
  // testing it.
  if (url_request_context_ && url_request_context_->cookie_store()) {
    cookie_manager_ = std::make_unique<CookieManager>(
        url_request_context_->cookie_store(),
        first_party_sets_access_delegate_.get(), std::nullopt);
  }
  // Without a pipe there is nothing to bind: the context stays unbound and
  // is used in-process only.
  if (receiver.is_valid()) {
    // Messages are dispatched on the sequence that constructs the context.
    receiver_ = std::make_unique<lumom::NetworkContextReceiver>(
        this, std::move(receiver), base::GetCurrentSequencedTaskRunner());
  }
  // The tracker is given the address of the cookie manager's settings, so it is made after the
  // manager and must be destroyed before it.
  if (cookie_manager_) {
    main_frame_origin_recency_tracker_ =
        std::make_unique<MainFrameOriginRecencyTracker>(
            &cookie_manager_->cookie_settings());
  }
  // Has to exist before any loader factory is opened, since each factory's scheduler client is
  // made with this pointer. The prefetch factory at the end of this constructor already needs it.
  resource_scheduler_ = std::make_unique<ResourceScheduler>();
  preflight_controller_ = std::make_unique<cors::PreflightController>();
  ConnectHttpAuthPreferences();
  web_bundle_manager_ = std::make_unique<WebBundleManager>();
  oblivious_http_request_handler_ =
      std::make_unique<ObliviousHttpRequestHandler>(ObliviousHttpHandlerParams());
  cors_exempt_header_names_.insert(cors_exempt_header_names.begin(),
                                   cors_exempt_header_names.end());
  // A context whose requests are bound to one network does not prefetch.
  net::URLRequestContextImpl* impl = request_context_impl();
  // A request context of another kind yields a null impl here and counts as not bound to a
  // network, so it may prefetch.
  if (IsNetworkContextPrefetchEnabled() &&
      (!impl || impl->bound_network() == net::kInvalidNetworkHandle)) {
    prefetch_cache_ =
        std::make_unique<PrefetchCache>(PrefetchCacheLimits::FromFeature());
    // Comes after the cache is made: a factory receives the cache pointer when it is built and
    // would otherwise get null.
    CreateURLLoaderFactoryParamsForPrefetch();
  }
}

// Keeps the remote end of a new pipe in prefetch_factory_ and sends the receiving end through the
// same path as a client's factory, so prefetches load like other requests.
void NetworkContext::CreateURLLoaderFactoryParamsForPrefetch() {
  OpenURLLoaderFactory(prefetch_factory_.BindNewPipeAndPassReceiver(),
                       PrefetchFactoryParams());
}

// Parameters for the context's own factory. It acts for the browser process and is trusted, and
// with web security left on, orb_enabled comes out true.
lumom::URLLoaderFactoryParams NetworkContext::PrefetchFactoryParams() {
  lumom::URLLoaderFactoryParams params;
  params.process_id = lumom::BrowserProcessMarker{};
  params.is_trusted = true;
  params.disable_web_security = false;
  params.client_security_state = lumom::ClientSecurityStateRecord();
  params.orb_enabled = !params.disable_web_security;
  params.debug_tag = "CreateURLLoaderFactoryParamsForPrefetch";
  return params;
}

void NetworkContext::ActivateDohProbes() {
  // Dropping the old request first ends its probes, so two sets never run together. Without a
  // resolver the method stops here with no probes running.
  doh_probe_request_.reset();
  net::URLRequestContextImpl* impl = request_context_impl();
  if (!impl || !impl->host_resolver()) return;
  net::HostResolver* resolver = impl->host_resolver();
  doh_probe_request_ = resolver->CreateDohProbeRequest();
  // The probes run until the request is destroyed; what Start answers
  // says only whether they could begin.
  if (doh_probe_request_) static_cast<void>(doh_probe_request_->Start());
  canary_domain_service_ = resolver->CreateCanaryDomainService();
  if (canary_domain_service_) canary_domain_service_->Start();
}

// Writes one entry for each open WebSocket to the observer. The endpoints are sorted first so that
// the entries follow the order of their sources and not that of the factory's list.
void NetworkContext::ReportActiveWebSocketsToNetLog(
    net::NetLogObserverBase* observer) {
  if (!websocket_factory_) return;
  std::vector<const WebSocket*> endpoints = websocket_factory_->GetConnections();
  std::sort(endpoints.begin(), endpoints.end(), &WebSocket::HasEarlierSource);
  for (const WebSocket* endpoint : endpoints) endpoint->AddAliveEntry(observer);
}

// Works out the storage access status for a request from the cookie settings, the site for
// cookies, the top frame and the overrides. The answer is 0 when there are no cookie settings,
// when the URL or the site for cookies is unusable, and when the settings give no status.
int32_t NetworkContext::GetStorageAccessStatus(
    const lumom::URLRequestRecord& request,
    const std::optional<lumom::OriginRecord>& top_frame_origin,
    uint64_t cookie_setting_overrides,
    uint64_t dizirire_cookie_setting_overrides) {
  const CookieSettings* settings = cookie_settings();
  if (!settings) return 0;
  const url::CanonicalURL url = cors::ToCanonicalURL(request.url);
  const std::optional<net::SiteForCookies> site_for_cookies =
      SiteForCookiesFromRecord(request.site_for_cookies);
  if (!url.is_valid() || !site_for_cookies) return 0;
  std::optional<url::SecurityOrigin> top_frame;
  if (top_frame_origin) top_frame = lumom::OriginOf(*top_frame_origin);
  // Joins the two override sets with what the request itself implies, so that the settings see a
  // single bit set.
  const uint64_t overrides = ComputeCookieSettingOverrides(
      lumom::FactoryFlagSetRecord{cookie_setting_overrides},
      lumom::FactoryFlagSetRecord{dizirire_cookie_setting_overrides}, request);
  // As for the URL loader: only an in-process caller can hand over a policy
  // that no reader accepts; it is then judged without one.
  std::optional<PermissionsPolicy> policy;
  if (request.permissions_policy) {
    PermissionsPolicy read;
    if (ReadPermissionsPolicy(*request.permissions_policy, &read))
      policy = std::move(read);
  }
  const std::optional<StorageAccessStatus> status =
      settings->ComputeStorageAccessStatus(
          url, *site_for_cookies, top_frame ? &*top_frame : nullptr, overrides,
          /*partition_key=*/nullptr, policy ? &*policy : nullptr);
  return status ? static_cast<int32_t>(*status) : 0;
}

NetworkContext::~NetworkContext() {
  // Makes DestroyURLLoaderFactory return at once. The map is emptied just below, so a factory that
  // reported its end would otherwise fail the CHECK there.
  in_destruction_ = true;
  // The reporting service stops telling the context of its cache before
  // the loads end: what they leave there no longer reaches the observers.
  report_store_registration_.reset();
  // Factories go first, from a local set so that a factory being destroyed
  // cannot find itself: their loaders end and their scheduler clients leave
  // the scheduler before it is destroyed.
  {
    auto factories = std::move(url_loader_factories_);
    // A moved-from map is only guaranteed to be valid, not empty; clearing it makes sure that
    // lookups during the factories' destruction find nothing.
    url_loader_factories_.clear();
  }
  // From here no callback bound to the context runs: the members below go
  // one by one, and none may reach a context half taken apart.
  weak_factory_.InvalidateAll();
  // The completion callbacks of removers and counters hold a raw pointer to the context and reach
  // into these maps, so their owners go while the context is still whole.
  http_cache_data_removers_.clear();
  http_cache_data_counters_.clear();
  // Before the cookie manager, whose settings it points to.
  main_frame_origin_recency_tracker_.reset();
  prefetch_factory_.reset();
  // The factories were handed this pointer, so the cache may go only now that they are gone.
  prefetch_cache_.reset();
  // Each resolution still running tells its client that the name was not
  // resolved; exporters stop without finishing their files; the responder
  // manager says goodbye for its names.
  mdns_responder_manager_.reset();
  net_log_exporters_.Clear();
  trust_token_query_answerers_.Clear();
  host_resolvers_.clear();
  internal_host_resolver_.reset();
  canary_domain_service_.reset();
  doh_probe_request_.reset();
  // The rest in reverse order of declaration.
  oblivious_http_request_handler_.reset();
  // The bundle factories hold raw pointers to forwarders in bundle_reporters_. That list is not
  // cleared in this body, so it is destroyed afterwards and outlives the manager.
  web_bundle_manager_.reset();
  DisconnectHttpAuthPreferences();
  preflight_controller_.reset();
  // The real-time channels and the sockets go before the cookie manager and
  // the context's own pipe, which they may still use while they close.
  websocket_factory_.reset();
  web_transports_.clear();
  p2p_socket_managers_.clear();
  proxy_resolving_socket_factories_.reset();
  proxy_lookups_.clear();
  pending_cert_verifies_.clear();
  socket_factory_.reset();
  // These managers were created with a pointer to the cookie manager's settings, so they go before
  // it. The cookie manager in turn goes before the first-party-sets delegate it was given.
  restricted_cookie_managers_.clear();
  cookie_manager_.reset();
  first_party_sets_access_delegate_.reset();
  receiver_.reset();
  // The scheduler clients that pointed here left with the factories at the start.
  resource_scheduler_.reset();
  client_.reset();
}

// A clone of a factory's embedder-policy reporter, as one bundle factory
// reports to it, with that factory's handle to know when it may go.
struct NetworkContext::BundleReporter {
  // Asks the source to clone itself onto one end of a new pipe and keeps the other end. The
  // reporter therefore goes on working after the source remote has been closed.
  explicit BundleReporter(
      lumom::CrossOriginEmbedderPolicyReporterRemote& source) {
    lumo::ScopedHandle ours, theirs;
    CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
    source->Clone(lumo::PendingReceiverHandle(std::move(theirs)));
    remote = std::make_unique<lumom::CrossOriginEmbedderPolicyReporterRemote>(
        std::move(ours), base::GetCurrentSequencedTaskRunner());
    // The forwarder calls through the pointer taken from the remote, so the remote has to be bound
    // first and live longer.
    forwarder = std::make_unique<
        CorpViolationForwarder<lumom::CrossOriginEmbedderPolicyReporter>>(
        remote->operator->());
  }
  // Declared before the forwarder so that it is destroyed after it.
  std::unique_ptr<lumom::CrossOriginEmbedderPolicyReporterRemote> remote;
  std::unique_ptr<CorpViolationReporter> forwarder;
  // Set once the factory exists. When it goes dead, the next CreateWebBundleFactory call removes
  // this reporter.
  base::WeakHandle<WebBundleURLLoaderFactory> factory;
};

base::WeakHandle<WebBundleURLLoaderFactory>
NetworkContext::CreateWebBundleFactory(
    const url::CanonicalURL& bundle_url, BundleTokenParams& params,
    int32_t process_id, const lumom::EmbedderPolicyRecord& embedder_policy,
    lumom::CrossOriginEmbedderPolicyReporterRemote* coep_reporter) {
  // Nothing announces the end of a bundle factory, so reporters of dead ones are swept here,
  // before a new one may be added. The list grows no further than the factories alive at the last
  // call plus the new one.
  std::erase_if(bundle_reporters_,
                [](const std::unique_ptr<BundleReporter>& reporter) {
                  return !reporter->factory;
                });
  std::unique_ptr<BundleReporter> reporter;
  if (coep_reporter)
    reporter = std::make_unique<BundleReporter>(*coep_reporter);
  // Gets a raw pointer to the forwarder, or null when the caller has no reporter. The pointer
  // stays good when the reporter moves into the list below, because only the owning pointer moves
  // and the object stays in place.
  base::WeakHandle<WebBundleURLLoaderFactory> factory =
      web_bundle_manager_->CreateBundleFactory(
          bundle_url, params, process_id, embedder_policy,
          reporter ? reporter->forwarder.get() : nullptr);
  // If no factory was made, the reporter is not stored and is destroyed on return.
  if (reporter && factory) {
    reporter->factory = factory;
    bundle_reporters_.push_back(std::move(reporter));
  }
  return factory;
}

ObliviousHttpRequestHandler::Params
NetworkContext::ObliviousHttpHandlerParams() {
  ObliviousHttpRequestHandler::Params params;
  // The handler lives and dies with this context.
  params.open_url_loader_factory = base::BindReusable(
      [](NetworkContext* context, lumo::PendingReceiverHandle receiver,
         lumom::URLLoaderFactoryParams factory_params) {
        context->OpenURLLoaderFactory(std::move(receiver),
                                      std::move(factory_params));
      },
      this);
  // A refused request is reported as a bad message, and the context's
  // pipe it came on closes.
  params.report_bad_message = base::BindReusable(
      [](NetworkContext* context, std::string_view text) {
        // A bad message can be reported only while one is being dispatched; a call made in-process
        // has no such context and skips this.
        if (lumo::MessageDispatchContext::Current())
          lumo::ReportBadMessageForCurrent(text);
        // An unbound context has no receiver, so there is no pipe to close.
        if (context->receiver_) context->receiver_->client()->RaiseError();
      },
      this);
  // No private-state-token store exists, so neither a token helper factory
  // nor its permission check is given: requests with token parameters fail.
  return params;
}

void NetworkContext::PreloadSharedDictionaries(
    const std::vector<lumom::URLRecord>& urls,
    lumo::PendingReceiverHandle preload_handle) {
  // Without a dictionary manager the handle is dropped on return, which closes its pipe.
  if (!shared_dictionary_manager_) return;
  std::vector<url::CanonicalURL> parsed;
  parsed.reserve(urls.size());
  for (const lumom::URLRecord& url : urls) parsed.emplace_back(url.url);
  shared_dictionary_manager_->PreloadSharedDictionaryInfoForDocument(
      parsed, std::move(preload_handle));
}

void NetworkContext::StartObliviousHttpRequest(
    const lumom::ObliviousHttpRequestRecord& request,
    lumo::PendingRemoteHandle client) {
  oblivious_http_request_handler_->StartRequest(request, std::move(client));
}

// Tells whether a process may have one more loader. A process without an entry counts as having
// none, and one that has reached kMaxLoadersPerProcess is refused, since the comparison is strict.
bool NetworkContext::CanCreateLoader(
    const lumom::OriginatingProcessId& process) const {
  auto it = loader_counts_.find(process);
  return (it == loader_counts_.end() ? 0 : it->second) < kMaxLoadersPerProcess;
}

size_t NetworkContext::live_loader_count_for_testing() const {
  size_t live = 0;
  for (const auto& [process, count] : loader_counts_) live += count;
  return live;
}

// Adds one to the process's count, creating the entry at 0 if needed. It does not enforce the
// limit; that is the question CanCreateLoader answers beforehand.
void NetworkContext::LoaderCreated(const lumom::OriginatingProcessId& process) {
  ++loader_counts_[process];
}

// Must be paired with an earlier LoaderCreated for the same process; an unmatched call fails the
// CHECK. The entry goes when its count reaches 0, so the map holds only processes with live
// loaders.
void NetworkContext::LoaderDestroyed(
    const lumom::OriginatingProcessId& process) {
  auto it = loader_counts_.find(process);
  CHECK(it != loader_counts_.end());
  if (--it->second == 0) loader_counts_.erase(it);
}

void NetworkContext::SetClient(lumo::PendingRemoteHandle client) {
  // The old client's pipe closes: a file opening it still owes a reply to
  // fails its load (the opener hears its reply dropped).
  client_.reset();
  // An invalid handle is a way to remove the client: the old one is gone already and none takes
  // its place.
  if (client.is_valid()) {
    client_ = std::make_unique<lumom::NetworkContextClientRemote>(
        client.PassPipe(), base::GetCurrentSequencedTaskRunner());
  }
}

// Gives the new factory a scheduler client of its own and registers it. The client is made first
// because it reads params.process_id, and params is moved away in the next call.
void NetworkContext::OpenURLLoaderFactory(lumo::PendingReceiverHandle factory,
                                          lumom::URLLoaderFactoryParams params) {
  const net::URLRequestContextImpl* context = request_context_impl();
  SchedulerClientRef scheduler_client = SchedulerClientHandle::Create(
      ResourceScheduler::NewClientId(), IsBrowser(params.process_id),
      resource_scheduler_.get(),
      context ? context->network_quality_estimator() : nullptr);
  AddURLLoaderFactory(std::move(factory), std::move(params),
                      std::move(scheduler_client));
}

// Builds the factory and hands its ownership to the map. The key is the factory's address, which
// lets DestroyURLLoaderFactory find the entry from the bare pointer.
void NetworkContext::AddURLLoaderFactory(lumo::PendingReceiverHandle receiver,
                                         lumom::URLLoaderFactoryParams params,
                                         SchedulerClientRef scheduler_client) {
  auto factory = std::make_unique<PrefetchServingURLLoaderFactory>(
      this, std::move(params), std::move(scheduler_client),
      std::move(receiver), origin_access_list(), prefetch_cache_.get());
  // Read before the move; afterwards the local pointer is null.
  PrefetchServingURLLoaderFactory* raw = factory.get();
  url_loader_factories_.emplace(raw, std::move(factory));
}

// Ends one factory, which must be registered; an unknown pointer, or a second call for the same
// one, fails the CHECK.
void NetworkContext::DestroyURLLoaderFactory(
    PrefetchServingURLLoaderFactory* factory) {
  if (in_destruction_) return;
  auto it = url_loader_factories_.find(factory);
  CHECK(it != url_loader_factories_.end());
  // Ownership is taken out and the entry erased before the factory dies at the end of the scope.
  // Its destructor then runs while the map is consistent and no longer lists it.
  std::unique_ptr<PrefetchServingURLLoaderFactory> doomed =
      std::move(it->second);
  url_loader_factories_.erase(it);
}

void NetworkContext::ResetURLLoaderFactories() {
  // Collected first: clearing a factory's bindings may destroy it.
  std::vector<PrefetchServingURLLoaderFactory*> factories;
  for (const auto& [raw, factory] : url_loader_factories_) {
    // Factories that ask to keep their bindings are left connected.
    if (!factory->keep_bindings_on_reset()) factories.push_back(raw);
  }
  for (PrefetchServingURLLoaderFactory* factory : factories) {
    factory->ClearBindings();
  }
}

// Starts a load whose result goes to the prefetch cache and not to the caller. Nothing happens
// when prefetching is off for this context or the cache gives no entry for the request.
void NetworkContext::Prefetch(int32_t request_id, uint32_t options,
                              lumom::URLRequestRecord& request,
                              const lumom::TrafficAnnotation& traffic_annotation) {
  if (!prefetch_cache_ || !prefetch_factory_.is_bound()) return;
  PrefetchCacheEntry* entry = prefetch_cache_->Add(request);
  if (!entry) return;
  // Both pipe ends come from the entry, so the entry controls the loader and receives the
  // response.
  prefetch_factory_->CreateLoaderAndStart(
      entry->BindLoaderReceiver(), request_id, options, request,
      entry->BindClientRemote(), traffic_annotation);
}

// Converts the entries in the order given and hands them over as one set. Nothing is stored in the
// context, and an empty list is passed on like any other.
void NetworkContext::SetNetworkConditions(
    const lumom::TokenRecord& throttling_profile,
    const lumom::TokenRecord& target,
    const std::vector<lumom::NetworkConditionsEntry>& conditions) {
  std::vector<ThrottlingRegistry::Item> items;
  for (const lumom::NetworkConditionsEntry& entry : conditions) {
    const lumom::NetworkConditionsRecord& c = entry.conditions;
    items.emplace_back(entry.profile_id,
                       ThrottlingConditionsFromRecord(c));
  }
  ThrottlingRegistry::ApplyRuleSet(
      base::RandomToken(throttling_profile.high, throttling_profile.low),
      base::RandomToken(target.high, target.low), items);
}

// Several receivers may be bound to the one cookie manager.
void NetworkContext::BindCookieManager(lumo::PendingReceiverHandle receiver) {
  // Without a cookie store the receiver closes.
  if (cookie_manager_) cookie_manager_->AddReceiver(std::move(receiver));
}

// Makes a cookie manager restricted to one origin and isolation info, owned by this context until
// its pipe ends. Every early return destroys the receiver, so the caller sees its pipe close and
// gets no other answer.
void NetworkContext::BindRestrictedCookieManager(
    lumo::PendingReceiverHandle receiver, int32_t role,
    const lumom::OriginRecord& origin,
    const lumom::IsolationInfo& isolation_info,
    const lumom::FactoryFlagSetRecord& cookie_setting_overrides,
    const lumom::FactoryFlagSetRecord& dizirire_cookie_setting_overrides,
    lumo::PendingRemoteHandle cookie_observer) {
  if (!cookie_manager_) return;
  std::optional<net::IsolationInfo> info = IsolationInfoFromRecord(isolation_info);
  if (!info) {
    LOG(WARNING) << "BindRestrictedCookieManager: unusable isolation info";
    return;
  }
  std::unique_ptr<RestrictedCookieManager> manager =
      RestrictedCookieManager::Create(
          role, url_request_context_->cookie_store(),
          &cookie_manager_->cookie_settings(), OriginFromRecord(origin), *info,
          CookieSettingOverrides(cookie_setting_overrides.bits),
          CookieSettingOverrides(dizirire_cookie_setting_overrides.bits),
          std::move(cookie_observer), net::FirstPartySetMetadata());
  // A refused binding closes the receiver; Create has logged why.
  if (!manager) return;
  // The manager is stored under a fresh id before it is bound, so the callback below finds its
  // entry whenever it runs.
  const int id = next_restricted_cookie_manager_id_++;
  RestrictedCookieManager* raw = manager.get();
  restricted_cookie_managers_.emplace(id, std::move(manager));
  // The callback erases the map entry and so destroys the manager that calls it. It may hold a
  // bare context pointer because the context owns the manager and destroys it first.
  raw->Bind(std::move(receiver),
            base::BindSingleUse(
                [](NetworkContext* context, int id) {
                  context->restricted_cookie_managers_.erase(id);
                },
                this, id));
}

void NetworkContext::BindPrivateStateTokenQueryAnswerer(
    lumo::PendingReceiverHandle receiver,
    const lumom::OriginRecord& top_frame_origin) {
  // An origin that cannot be read ends up in the same refusal as one that is not suitable.
  std::optional<url::SecurityOrigin> origin = lumom::OriginOf(top_frame_origin);
  std::optional<TrustTokenSuitableOrigin> suitable =
      origin ? TrustTokenSuitableOrigin::Create(*origin) : std::nullopt;
  if (!suitable) {
    // Only a secure top frame may ask; the receiver closes.
    LOG(WARNING) << "BindPrivateStateTokenQueryAnswerer: unsuitable top frame";
    return;
  }
  // The set owns the service together with its receiver. The service is given no store.
  trust_token_query_answerers_.Add(
      std::make_unique<TrustTokenQueryService>(std::move(*suitable),
                                               /*pending_store=*/nullptr),
      std::move(receiver));
}

// Sets both lists for one source origin and replies before returning, so a caller that has the
// reply knows that allow and block rules are both in place.
void NetworkContext::SetOriginAccessLists(
    const lumom::OriginRecord& origin,
    const std::vector<lumom::CookieAccessRuleRecord>& allow_rules,
    const std::vector<lumom::CookieAccessRuleRecord>& block_rules,
    SetOriginAccessListsCallback callback) {
  const url::SecurityOrigin source = OriginFromRecord(origin);
  cors_origin_access_list_.SetAllowRulesForOrigin(source, allow_rules);
  cors_origin_access_list_.SetBlockRulesForOrigin(source, block_rules);
  std::move(callback).Run();
}

// There is no token store, so nothing is cleared and the reply comes at once, whatever the filter.
void NetworkContext::ClearPrivateStateTokenData(
    const std::optional<lumom::ClearDataFilter>&,
    ClearPrivateStateTokenDataCallback callback) {
  std::move(callback).Run();
}

// With no store nothing is deleted, and the answer is false.
void NetworkContext::ClearSessionOnlyPrivateStateTokenData(
    ClearSessionOnlyPrivateStateTokenDataCallback callback) {
  std::move(callback).Run(false);
}

// Takes effect only while the feature is enabled; otherwise the value is ignored and the setting
// stays as it was.
void NetworkContext::SetCorsNonWildcardRequestHeadersSupport(bool value) {
  if (base::IsFeatureEnabled(kCorsNonWildcardRequestHeadersSupport))
    wildcard_excludes_authorization_ = value;
}

// Answers with an empty list at once, as does QueryPrivateStateTokenRecords below.
void NetworkContext::QueryPrivateStateTokenStore(
    QueryPrivateStateTokenStoreCallback callback) {
  std::move(callback).Run({});
}

void NetworkContext::QueryPrivateStateTokenRecords(
    QueryPrivateStateTokenRecordsCallback callback) {
  std::move(callback).Run({});
}

void NetworkContext::DeletePrivateStateTokens(
    const lumom::OriginRecord&, DeletePrivateStateTokensCallback callback) {
  // The store is absent: the answer says so, whatever the issuer.
  constexpr int32_t kStoreUnavailable = 2;
  std::move(callback).Run(kStoreUnavailable);
}

// Null when the request context offers no HTTP cache, so the callers in this class test the result
// before use.
net::HttpCache* NetworkContext::http_cache() const {
  return HttpCacheOf(url_request_context_);
}

// Removes cache entries used between begin and end, limited by the filter if there is one. The
// remover works on its own while the map keeps it alive, and its report takes it out again. The
// caller is answered after the removal, or before this method returns when logical clears are on.
void NetworkContext::ClearHttpCache(
    const lumom::TimeRecord& begin, const lumom::TimeRecord& end,
    const std::optional<lumom::ClearDataFilter>& filter,
    ClearHttpCacheCallback callback) {
  const base::WallTime delete_begin =
      base::WallTime::FromMicroseconds(begin.microseconds);
  const base::WallTime delete_end =
      base::WallTime::FromMicroseconds(end.microseconds);
  // With logical clears the cache treats the range as gone at once: the
  // caller hears so now, and the real removal finishes on its own.
  const bool logical = base::IsFeatureEnabled(kLogicalClearHttpCache);
  if (logical) {
    // The record is added before the remover starts, so the range is already hidden when the
    // caller gets its early answer.
    if (net::HttpCache* cache = http_cache()) {
      cache->AddLogicalClear(
          LogicalClearRecordFor(delete_begin, delete_end, filter));
    }
  }
  std::unique_ptr<HttpCacheDataRemover> remover =
      HttpCacheDataRemover::CreateAndStart(
          url_request_context_, filter, delete_begin, delete_end,
          base::BindSingleUse(
              [](NetworkContext* context, ClearHttpCacheCallback callback,
                 HttpCacheDataRemover* remover) {
                // Reports come from tasks of the remover, which the
                // context owns: the context is alive.
                std::unique_ptr<HttpCacheDataRemover> done =
                    std::move(context->http_cache_data_removers_[remover]);
                // The entry is erased before the reply runs, so a reply that starts another clear
                // meets a consistent map. The remover itself lives in the local pointer until this
                // callback returns, since it is the object making the call.
                context->http_cache_data_removers_.erase(remover);
                // Empty for a logical clear, where the caller has been answered already.
                if (callback) std::move(callback).Run();
              },
              this,
              logical ? ClearHttpCacheCallback() : std::move(callback)));
  // The remover is stored only after it was started. This holds because it reports from a later
  // task; a report from inside CreateAndStart would find no entry.
  HttpCacheDataRemover* raw = remover.get();
  http_cache_data_removers_.emplace(raw, std::move(remover));
  // The callback is still intact here, because in the logical case the expression above passed an
  // empty one to the remover instead of moving this one.
  if (logical) std::move(callback).Run();
}

// Describes a clear in the form the HTTP cache checks entries against. The end is capped at the
// present: a clear up to an hour from now is recorded as ending now, so entries used later stay
// visible.
net::HttpCache::LogicalClearRecord NetworkContext::LogicalClearRecordFor(
    base::WallTime delete_begin, base::WallTime delete_end,
    const std::optional<lumom::ClearDataFilter>& filter) {
  net::HttpCache::LogicalClearRecord record;
  record.delete_begin = delete_begin;
  // Entries used after this moment are not part of the clear.
  record.delete_end = std::min(delete_end, wall_clock_->Now());
  // Without a filter: clear whatever matches no list, that is everything.
  record.filter_mode = filter ? static_cast<uint32_t>(filter->type) : 1u;
  if (filter) {
    record.domains = filter->domains;
    // Origins that cannot be converted are left out of the record.
    for (const lumom::OriginRecord& origin : filter->origins) {
      if (std::optional<url::SecurityOrigin> converted =
              cors::ToSecurityOrigin(origin))
        record.origins.push_back(*converted);
    }
    // The cache searches these lists for every entry it opens.
    net::SortClearFilterLists(record.origins, record.domains);
  }
  return record;
}

// Does nothing unless there is a cache and it has a backend at this moment.
void NetworkContext::FlushHttpCacheBackend() {
  net::HttpCache* cache = http_cache();
  if (disk_cache::DiskCacheBackend* backend =
          cache ? cache->HttpCacheCurrentBackend() : nullptr)
    backend->FlushPendingWork();
}

// Tells the HTTP cache that a response was served from elsewhere, under the key it would have used
// itself. Without a cache the call is dropped.
void NetworkContext::NotifyExternalCacheHit(
    const lumom::URLRecord& url, const std::string& http_method,
    const lumom::NetworkIsolationKey& key, bool include_credentials) {
  if (net::HttpCache* cache = http_cache()) {
    cache->OnExternalCacheHit(url::CanonicalURL(url.url), http_method,
                              NetworkIsolationKeyFromRecord(key),
                              include_credentials);
  }
}

// Measures the cache entries of a time range. The counter is owned through a map until it reports,
// as the removers in ClearHttpCache are, and its two results are passed on unchanged.
void NetworkContext::ComputeHttpCacheSize(
    const lumom::TimeRecord& begin, const lumom::TimeRecord& end,
    ComputeHttpCacheSizeCallback callback) {
  std::unique_ptr<HttpCacheDataCounter> counter =
      HttpCacheDataCounter::CreateAndStart(
          url_request_context_,
          base::WallTime::FromMicroseconds(begin.microseconds),
          base::WallTime::FromMicroseconds(end.microseconds),
          base::BindSingleUse(
              [](NetworkContext* context, ComputeHttpCacheSizeCallback callback,
                 HttpCacheDataCounter* counter, bool is_upper_bound,
                 int64_t result) {
                std::unique_ptr<HttpCacheDataCounter> done =
                    std::move(context->http_cache_data_counters_[counter]);
                // Erased before the reply so that the caller may ask again from within it; the
                // local pointer keeps the counter alive until the reply has returned.
                context->http_cache_data_counters_.erase(counter);
                std::move(callback).Run(is_upper_bound, result);
              },
              this, std::move(callback)));
  // Stored after the start, which relies on the counter reporting from a later task.
  HttpCacheDataCounter* raw = counter.get();
  http_cache_data_counters_.emplace(raw, std::move(counter));
}

void NetworkContext::ClearCorsPreflightCache(
    const std::optional<lumom::ClearDataFilter>& filter,
    ClearCorsPreflightCacheCallback callback) {
  // Left empty when no filter is given, which keeps that case distinct from a filter whose lists
  // are empty.
  std::optional<cors::ClearDataFilter> cache_filter;
  if (filter) {
    cache_filter.emplace();
    cache_filter->type = filter->type;
    cache_filter->domains = filter->domains;
    for (const lumom::OriginRecord& origin : filter->origins) {
      if (std::optional<url::SecurityOrigin> converted =
              cors::ToSecurityOrigin(origin))
        cache_filter->origins.push_back(*converted);
    }
  }
  // The preflight cache is cleared before this call returns, so the reply can follow directly.
  preflight_controller_->ClearCorsPreflightCache(cache_filter);
  std::move(callback).Run();
}

// Finds a header's number by binary search, or 0 for a name not in the table: "dpr" gives 11.
// Names have to be lowercase, since the comparison is by bytes and "Accept" gives 0.
int PrefetchHeaderMetricValue(std::string_view header_name) {
  auto it = std::lower_bound(
      kPrefetchHeaders.begin(), kPrefetchHeaders.end(), header_name,
      [](const PrefetchHeader& entry, std::string_view name) {
        return entry.name < name;
      });
  // The search returns the first name not below the one sought, which may be a different one:
  // "accept-foo" lands on "accept-language", and the equality test turns that into 0.
  return it != kPrefetchHeaders.end() && it->name == header_name ? it->value
                                                                 : 0;
}

void RecordPrefetchHeaderMetric(std::string_view histogram_name,
                                std::string_view header_name) {
  // The bound 64 fits the values 0 to 63, that is "not listed" plus the 63 names. It has to grow
  // with the table.
  base::RecordHistogramExactLinear(histogram_name,
                                   PrefetchHeaderMetricValue(header_name), 64);
}

}  // namespace network
