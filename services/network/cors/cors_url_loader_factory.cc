/*
 * Takes resource requests for one set of factory parameters, refuses those that fail a check, and
 * starts a loader for the rest. A request passes IsValidRequest, optional web bundle handling, the
 * choice of a target factory and the connection allowlist, then goes either straight to that
 * factory or into a CorsURLLoader kept in a map here. Loaders made by the service factory come
 * back through AddURLLoader into a second map. Each Destroy call lowers the context's loader
 * count, drops the map entry and ends in DeleteIfUnused, which may destroy the factory, so nothing
 * may touch the object afterwards.
 */
#include "services/network/cors/cors_url_loader_factory.h"

#include <string>
#include <utility>

#include "base/check.h"
#include "base/debug/crash_logging.h"
#include "base/functional/bind.h"
#include "base/feature_list.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "lumo/bindings/system_thunks.h"
#include "net/base/net_errors.h"
#include "net/base/network_handle.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "services/network/cors/request_validity.h"
#include "services/network/loader/request_setup.h"
#include "services/network/network_context/network_context.h"
#include "services/network/public/bindings/resource_request_helpers.h"
#include "services/network/public/bindings/url_loader.lumom.h"
#include "services/network/public/cpp/trustworthy_origins.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/web_bundle/web_bundle_manager.h"

namespace network::cors {

// While this is on, a request without a debug_request_id reaches its CORS loader with an invalid
// observer handle. Turned off, GetDizIrireObserver runs for each request that gets as far as a
// CORS loader.
constinit const base::Feature kCloneDizIrireConnectionOnlyIfRequested{
    "CloneDizIrireConnectionOnlyIfRequested", base::FEATURE_ENABLED_BY_DEFAULT};

// The HTTP cache's switch (read by name) for telling requests whose
// main-frame origin was visited recently apart.
constinit const base::Feature kUpdateIsMainFrameOriginRecentlyAccessed{
    "UpdateIsMainFrameOriginRecentlyAccessed",
    base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

constexpr char kTraceCategory[] = "loading";
// The load flag the HTTP cache reads for it.
constexpr int32_t kLoadIsMainFrameOriginRecentlyAccessed = 1 << 19;

// Whether the context's requests go out on one particular network only.
bool BoundToNetwork(const NetworkContext& context) {
  // A context of another type, or a null one, makes the cast yield null and counts as not bound.
  const auto* impl =
      dynamic_cast<const net::URLRequestContextImpl*>(context.url_request_context());
  return impl && impl->bound_network() != net::kInvalidNetworkHandle;
}

// One call in a thousand is timed.
constexpr double kCreateLoaderSamplingProbability = 0.001;
// Shared by all factories in the process and read once per call, when the timer is constructed.
bool g_sample_every_call_for_testing = false;

// The wall-clock and thread time of one sampled CreateLoaderAndStart call.
class SampledCallTimer {
 public:
  // The sampling decision is made once here and kept in a const member, so Record can't disagree
  // with the constructor about whether the start times were set.
  SampledCallTimer()
      : sampled_(g_sample_every_call_for_testing ||
                 base::ShouldSampleWithProbability(
                     kCreateLoaderSamplingProbability)) {
    // Calls outside the sample return before either clock is read, which keeps their cost to the
    // random draw.
    if (!sampled_) return;
    wall_start_ = base::MonotonicNow();
    thread_start_ = base::ThreadCpuNow();
  }
  SampledCallTimer(const SampledCallTimer&) = delete;
  SampledCallTimer& operator=(const SampledCallTimer&) = delete;
  // Records the call's times once it has reached a loader or its refusal
  // by the allowlist.
  void Record() {
    if (!sampled_) return;
    // Both histograms use the same range, 1 to 16000 microseconds over 100 buckets, so wall and
    // thread time can be compared. A call that waited 5 ms but computed for 1 ms shows up as about
    // 6000 in the first and 1000 in the second.
    base::RecordHistogramCustomMicrosecondsTimes(
        "NetworkService.CorsURLLoaderFactory.CreateLoaderAndStart2.Duration",
        base::ElapsedSince(wall_start_), base::TimeDelta::FromMicroseconds(1),
        base::TimeDelta::FromMicroseconds(16000), 100);
    base::RecordHistogramCustomMicrosecondsTimes(
        "NetworkService.CorsURLLoaderFactory.CreateLoaderAndStart2."
        "ThreadDuration",
        base::ThreadCpuNow() - thread_start_,
        base::TimeDelta::FromMicroseconds(1),
        base::TimeDelta::FromMicroseconds(16000), 100);
  }

 private:
  const bool sampled_;
  base::MonotonicTime wall_start_;
  base::TimeDelta thread_start_;
};

// Guards the std::get in CreateLoaderAndStart, which may only ask for the child process record
// when the variant doesn't hold the browser marker.
bool IsBrowser(const lumom::OriginatingProcessId& process) {
  return std::holds_alternative<lumom::BrowserProcessMarker>(process);
}

// Without a client security state the result is a default-constructed policy, so callers have a
// policy value to pass on in either case.
lumom::EmbedderPolicyRecord EmbedderPolicyOf(
    const std::optional<lumom::ClientSecurityStateRecord>& state) {
  return state ? state->cross_origin_embedder_policy
               : lumom::EmbedderPolicyRecord();
}

// An absent record stays absent rather than turning into a zero token; CreateLoaderAndStart takes
// an empty key to mean that no allowlist applies.
std::optional<base::OpaqueToken> TokenOf(
    const std::optional<lumom::TokenRecord>& record) {
  if (!record) return std::nullopt;
  return base::OpaqueToken::FromHalves(record->high, record->low);
}

base::CrashKeyHandle* AnnotationHashKey() {
  // The function-local static registers the key on first use and hands back the same handle later.
  // The other two key functions follow the same pattern.
  static base::CrashKeyHandle* const key = base::CrashKey::Create(
      "net-traffic_annotation_hash", base::CrashKey::kSmall);
  return key;
}

base::CrashKeyHandle* DebugTagKey() {
  static base::CrashKeyHandle* const key = base::CrashKey::Create(
      "network-factory_debug_tag", base::CrashKey::kMedium);
  return key;
}

base::CrashKeyHandle* InitiatorLockKey() {
  static base::CrashKeyHandle* const key = base::CrashKey::Create(
      "request_initiator_origin_lock", base::CrashKey::kMedium);
  return key;
}

}  // namespace

FactoryOverrideHolder::FactoryOverrideHolder(
    std::unique_ptr<network::URLLoaderFactory> factory,
    lumom::URLLoaderFactoryOverride factory_override)
    : factory_(std::move(factory)),
      overriding_factory_(std::move(factory_override.overriding_factory)),
      skip_cors_enabled_scheme_check_(
          factory_override.skip_cors_enabled_scheme_check) {
  // Added in the body, once the other members are set, because a call arriving on this pipe is
  // forwarded through factory_.
  receivers_.Add(std::move(factory_override.overridden_factory_receiver));
}

FactoryOverrideHolder::~FactoryOverrideHolder() {
  // The receivers go first so that no incoming call can reach factory_ after it is gone.
  receivers_.Clear();
  overriding_factory_.reset();
  factory_.reset();
}

void FactoryOverrideHolder::CreateLoaderAndStart(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& traffic_annotation) {
  // Loads arriving on the overridden pipe go on to the service factory, not to
  // overriding_factory_; sending them there would hand them back to the side that replaced this
  // factory.
  factory_->CreateLoaderAndStart(std::move(loader), request_id, options,
                                 request, std::move(client),
                                 traffic_annotation);
}

void FactoryOverrideHolder::Clone(lumo::PendingReceiverHandle receiver) {
  // A clone joins the same receiver set, so it is served by this holder and closes with it.
  receivers_.Add(std::move(receiver));
}

lumom::URLLoaderFactory* FactoryOverrideHolder::overriding_factory() {
  // Callers have to handle null: CreateLoaderAndStart ends the load with ERR_ABORTED in that case.
  return overriding_factory_.is_bound() ? overriding_factory_.get() : nullptr;
}

// Several parameters share a name with a member. In the body the plain names context, owner and
// origin_access_list mean the parameters, while names such as isolation_info and coep_reporter
// mean members. Everything needed from params has to be copied or taken before it is moved into
// the service factory near the end.
CorsURLLoaderFactory::CorsURLLoaderFactory(
    NetworkContext* context, lumom::URLLoaderFactoryParams params,
    SchedulerClientRef scheduler_client,
    const OriginAccessRules* origin_access_list, Owner* owner)
    : context(context),
      is_trusted(params.is_trusted),
      disable_web_security(params.disable_web_security),
      process_id(params.process_id),
      request_initiator_origin_lock(params.request_initiator_origin_lock),
      ignore_isolated_world_origin(params.ignore_isolated_world_origin),
      trust_token_issuance_policy(params.trust_token_issuance_policy),
      trust_token_redemption_policy(params.trust_token_redemption_policy),
      isolation_info(params.isolation_info),
      automatically_assign_isolation_info(
          params.automatically_assign_isolation_info),
      debug_tag(params.debug_tag),
      cross_origin_embedder_policy(
          EmbedderPolicyOf(params.client_security_state)),
      client_security_state(params.client_security_state),
      require_cross_site_request_for_cookies(
          params.require_cross_site_request_for_cookies),
      cookie_setting_overrides(params.cookie_setting_overrides.bits),
      dizirire_cookie_setting_overrides(
          params.dizirire_cookie_setting_overrides.bits),
      mark_main_frame_origin_accessed(params.mark_main_frame_origin_accessed),
      origin_access_list(origin_access_list),
      owner(owner),
      connection_allowlist_key(TokenOf(params.connection_allowlist_key)) {
  TRACE_EVENT(kTraceCategory, "CorsURLLoaderFactory::CorsURLLoaderFactory");
  CHECK(context);
  CHECK(owner);
  // Over a context bound to one network only factories without web
  // security may be made.
  CHECK(!BoundToNetwork(*context) || disable_web_security);
  const auto runner = base::GetCurrentSequencedTaskRunner();
  // PassPipe takes the pipe out of params, so the service factory doesn't get this reporter with
  // them; it can ask for it through the Owner getters. The same goes for the three blocks that
  // follow.
  if (params.coep_reporter.is_valid()) {
    coep_reporter =
        std::make_unique<lumom::CrossOriginEmbedderPolicyReporterRemote>(
            params.coep_reporter.PassPipe(), runner);
  }
  if (params.dip_reporter.is_valid()) {
    dip_reporter =
        std::make_unique<lumom::DocumentIsolationPolicyReporterRemote>(
            params.dip_reporter.PassPipe(), runner);
  }
  if (params.url_loader_network_observer.is_valid()) {
    url_loader_network_observer =
        std::make_unique<lumom::URLLoaderNetworkServiceObserverRemote>(
            params.url_loader_network_observer.PassPipe(), runner);
  }
  if (params.shared_dictionary_observer.is_valid()) {
    shared_dictionary_observer =
        std::make_unique<lumom::SharedDictionaryAccessObserverRemote>(
            params.shared_dictionary_observer.PassPipe(),
            base::GetCurrentSequencedTaskRunner());
  }
  // A factory without a client security state gets no storage, just like one whose client isn't a
  // secure context.
  if (context->shared_dictionary_manager() && client_security_state &&
      client_security_state->is_secure_context) {
    shared_dictionary_storage =
        StorageForIsolation(context->shared_dictionary_manager(), isolation_info);
  }
  std::optional<lumom::URLLoaderFactoryOverride> override_record =
      std::move(params.factory_override);
  // Moving out of an optional leaves it engaged with a moved-from value. The reset makes sure the
  // params passed on to the service factory carry no override at all.
  params.factory_override.reset();
  // Passing this makes the CORS factory the owner to which the service factory hands its loaders,
  // by way of AddURLLoader and DestroyURLLoader.
  auto service_factory = std::make_unique<network::URLLoaderFactory>(
      context, std::move(params), std::move(scheduler_client), this);
  // Exactly one of the two pointers is set here, and later code tests factory_override to tell the
  // cases apart.
  if (override_record) {
    factory_override = std::make_unique<FactoryOverrideHolder>(
        std::move(service_factory), std::move(*override_record));
  } else {
    network_loader_factory = std::move(service_factory);
  }
}

CorsURLLoaderFactory::~CorsURLLoaderFactory() {
  // One by one from the start of each set: a loader's destruction may not
  // reach back into the sets.
  while (!url_loaders.empty()) {
    std::unique_ptr<network::URLLoader> loader =
        std::move(url_loaders.begin()->second);
    // The entry is erased while the local pointer still holds the loader, so the map is already
    // consistent when the loader dies at the end of the iteration.
    url_loaders.erase(url_loaders.begin());
  }
  while (!cors_url_loaders.empty()) {
    std::unique_ptr<CorsURLLoader> loader =
        std::move(cors_url_loaders.begin()->second);
    cors_url_loaders.erase(cors_url_loaders.begin());
  }
  // From here on DeleteIfUnused returns early, so tearing down the factories below can't ask the
  // owner to destroy this object a second time.
  owner = nullptr;
  factory_override.reset();
  network_loader_factory.reset();
}

void CorsURLLoaderFactory::CreateLoaderAndStart(
    lumo::PendingReceiverHandle loader, int32_t request_id, uint32_t options,
    lumom::ResourceRequest& request, lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& traffic_annotation) {
  TRACE_EVENT(kTraceCategory, "CorsURLLoaderFactory::CreateLoaderAndStart");
  // Started ahead of validation, so a recorded duration includes the checks. Calls refused as
  // invalid or in the web bundle branch return without recording.
  SampledCallTimer timer;
  // The crash keys stay set until this method returns, so a crash anywhere below, including inside
  // the loader's Start, carries the annotation hash and the debug tag.
  base::CrashKey::ScopedSet annotation_key(
      AnnotationHashKey(), std::to_string(traffic_annotation.hash_code));
  base::CrashKey::ScopedSet debug_tag_key(DebugTagKey(), debug_tag);
  const lumom::RequestCrashKeys request_keys(request);

  // Runs before anything else acts on the request; the steps below rely on a request that has
  // passed.
  if (!IsValidRequest(request, options, traffic_annotation)) {
    // The loader receiver is dropped with the call.
    network::CompleteRefusedLoad(std::move(client), net::ERR_INVALID_ARGUMENT);
    return;
  }
  if (mark_main_frame_origin_accessed &&
      base::IsFeatureEnabled(kUpdateIsMainFrameOriginRecentlyAccessed)) {
    // Needs both the factory parameter and the feature. The bit is OR-ed in, so flags the caller
    // set are kept: 2 becomes 524290, which is 2 + 2^19.
    request.load_flags |= kLoadIsMainFrameOriginRecentlyAccessed;
  }
  // A web bundle's own fetch: its bundle factory watches the download
  // through a client of its own, wrapped around the caller's.
  if (request.destination == kWebBundleDestination) {
    // The bundle parameters are dereferenced just below, so a bundle fetch without them is refused
    // here.
    if (!request.web_bundle_params) {
      network::CompleteRefusedLoad(std::move(client), net::ERR_INVALID_ARGUMENT);
      return;
    }
    base::WeakHandle<network::WebBundleURLLoaderFactory> bundle_factory =
        context->CreateWebBundleFactory(
            ToCanonicalURL(request.url), *request.web_bundle_params,
            network::BundleProcessId(process_id), cross_origin_embedder_policy,
            coep_reporter.get());
    // A second fetch of a bundle that is already being served.
    if (!bundle_factory) {
      network::CompleteRefusedLoad(std::move(client), net::ERR_INVALID_ARGUMENT);
      return;
    }
    // From here on client is the wrapper, and later refusals as well as the loader itself report
    // through it to the caller's client.
    client = bundle_factory->WrapBundleFetchClient(std::move(client));
    // The bundle factory has failed and completed the caller's client.
    if (!client.is_valid()) return;
  }
  lumom::URLLoaderFactory* factory =
      factory_override ? factory_override->overriding_factory()
                       : static_cast<lumom::URLLoaderFactory*>(
                             network_loader_factory.get());
  // An override made without a pipe to the overriding factory has nothing
  // to fetch through: the load ends as one whose factory went away.
  if (!factory) {
    network::CompleteRefusedLoad(std::move(client), net::ERR_ABORTED);
    timer.Record();
    return;
  }

  // Falls back to the factory's own isolation info when nothing is chosen for the request. It is
  // worked out once, while request is still intact, and the allowlist check, the dictionary lookup
  // and the loader all use this same value.
  const lumom::IsolationInfo chosen_isolation =
      ChooseIsolationInfo(isolation_info, automatically_assign_isolation_info,
                          request)
          .value_or(isolation_info);

  // Factories without a key skip the check. This covers the initial URL only, hence is_redirect is
  // false; the key is also handed to the CORS loader below.
  if (connection_allowlist_key &&
      !context->IsURLAllowedByConnectionAllowlist(
          ToCanonicalURL(request.url), *connection_allowlist_key,
          ToNetworkIsolationKey(chosen_isolation), /*is_redirect=*/false)) {
    network::CompleteRefusedLoad(std::move(client), net::ERR_NETWORK_ACCESS_REVOKED);
    timer.Record();
    return;
  }

  // Placed after validation and the allowlist, so turning web security off bypasses the CORS
  // loader but not those two. No entry is added to cors_url_loaders on this path.
  if (disable_web_security) {
    factory->CreateLoaderAndStart(std::move(loader), request_id, options,
                                  request, std::move(client),
                                  traffic_annotation);
    timer.Record();
    return;
  }

  // By default the developer-tools observer is cloned only for requests
  // that carry a developer-tools id.
  lumo::PendingRemoteHandle request_dizirire_observer;
  if (!base::IsFeatureEnabled(kCloneDizIrireConnectionOnlyIfRequested) ||
      request.debug_request_id) {
    request_dizirire_observer = GetDizIrireObserver(request);
  }
  std::optional<int32_t> renderer_id;
  if (!IsBrowser(process_id)) {
    // The browser process has no such record, so its loads pass an empty renderer_id.
    renderer_id = std::get<lumom::ChildProcessIdRecord>(process_id).process_id;
  }
  std::shared_ptr<DictionaryStorage> dictionary_storage =
      shared_dictionary_storage;
  // A navigation with trusted params may belong to another isolation key than the factory, so its
  // storage is looked up by the chosen isolation. The request's own security state decides whether
  // it is secure, and without one the URL does. If it isn't secure, the factory's storage stays in
  // place.
  if (context->shared_dictionary_manager() && request.trusted_params &&
      request.mode == static_cast<int32_t>(RequestMode::kNavigate)) {
    const bool secure =
        request.trusted_params->client_security_state
            ? request.trusted_params->client_security_state->is_secure_context
            : IsUrlPotentiallyTrustworthy(ToCanonicalURL(request.url));
    if (secure) {
      dictionary_storage = StorageForIsolation(
          context->shared_dictionary_manager(), chosen_isolation);
    }
  }
  // The request is moved into the loader here, so whatever depends on it, such as the observer,
  // the isolation info and the dictionary storage, has been computed above. The delete callback
  // holds a raw pointer to this factory, which works because the factory owns the loader and so
  // outlives it.
  auto cors_loader = std::make_unique<CorsURLLoader>(
      std::move(loader), renderer_id, request_id, options,
      base::BindSingleUse(
          [](CorsURLLoaderFactory* factory, CorsURLLoader* loader) {
            factory->DestroyCorsURLLoader(loader);
          },
          this),
      std::move(request), ignore_isolated_world_origin,
      factory_override && factory_override->skip_cors_enabled_scheme_check(),
      std::move(client),
      traffic_annotation, factory,
      // Without an override the service factory is called in process.
      factory_override ? nullptr : network_loader_factory.get(),
      origin_access_list, chosen_isolation,
      std::move(request_dizirire_observer), client_security_state,
      cross_origin_embedder_policy, std::move(dictionary_storage),
      shared_dictionary_observer ? shared_dictionary_observer->operator->()
                                 : nullptr,
      context, connection_allowlist_key,
      cookie_setting_overrides, dizirire_cookie_setting_overrides);
  // Taken before the move, as the map is keyed by the address and the moved-from pointer would be
  // null.
  CorsURLLoader* raw = cors_loader.get();
  context->LoaderCreated(process_id);
  // Must come before Start: a load that ends at once runs the delete callback, and
  // DestroyCorsURLLoader insists on finding the entry.
  cors_url_loaders.emplace(raw, std::move(cors_loader));
  // The loader, and with it possibly this factory, may be gone when Start returns. What follows
  // uses only the local timer, and no member or raw may be used here.
  raw->Start();
  timer.Record();
}

lumo::PendingRemoteHandle CorsURLLoaderFactory::GetDizIrireObserver(
    lumom::ResourceRequest& request) {
  TRACE_EVENT(kTraceCategory, "CorsURLLoaderFactory::GetDizIrireObserver");
  // The request's own observer when it brings one, else the factory's.
  if (request.trusted_params &&
      request.trusted_params->dizirire_observer.is_valid()) {
    // The request keeps its own observer, as a clone is made rather than the handle being taken;
    // the request is moved into the loader afterwards with its parameters whole.
    return lumom::ObserverRemoteClone(
        request.trusted_params->dizirire_observer,
        lumom::DizIrireObserver::kCloneName,
        &lumom::SerializeDizIrireObserverCloneParams);
  }
  // The parameters' observer went to the service factory with them; the
  // loads that find none of their own report to clones of it.
  network::URLLoaderFactory* service =
      factory_override ? factory_override->service_factory()
                       : network_loader_factory.get();
  lumom::DizIrireObserver* observer =
      service ? service->GetDizIrireObserver() : nullptr;
  // An invalid handle stands for having no observer, the same value a request gets when cloning is
  // skipped.
  if (!observer) return lumo::PendingRemoteHandle();
  lumo::ScopedHandle ours, theirs;
  CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  // One end of a new pipe goes to the observer to be served as its clone, and the other end is
  // returned to the caller.
  observer->Clone(lumo::PendingReceiverHandle(std::move(theirs)));
  return lumo::PendingRemoteHandle(std::move(ours), 0);
}

void CorsURLLoaderFactory::SetSampleEveryCallForTesting(bool sample) {
  g_sample_every_call_for_testing = sample;
}

void CorsURLLoaderFactory::Clone(lumo::PendingReceiverHandle) {
  // Nothing sends this: the owner serves the pipes. The receiver closes.
  if (lumo::MessageDispatchContext::Current()) {
    lumo::ReportBadMessageForCurrent(
        "CorsURLLoaderFactory: Clone is not supported");
  }
}

// Gathers what the factory knows into FactoryFacts and lets the free function of the same name
// decide. There are three outcomes: valid; refused quietly, where the caller only completes the
// client with an error; and refused with a bad message, where the message is also reported and its
// pipe closed.
bool CorsURLLoaderFactory::IsValidRequest(
    lumom::ResourceRequest& request, uint32_t options,
    const lumom::TrafficAnnotation& traffic_annotation) {
  FactoryFacts facts;
  facts.is_trusted = is_trusted;
  facts.is_browser_process = IsBrowser(process_id);
  facts.disable_web_security = disable_web_security;
  facts.require_cross_site_request_for_cookies =
      require_cross_site_request_for_cookies;
  facts.request_initiator_origin_lock =
      ToSecurityOrigin(request_initiator_origin_lock);
  facts.bound_to_network = BoundToNetwork(*context);
  // Points into the context instead of copying the set, so facts mustn't outlive this call.
  facts.cors_exempt_header_names = &context->cors_exempt_header_names();
  facts.has_trust_token_store = false;
  facts.trust_token_issuance_policy = trust_token_issuance_policy;
  facts.trust_token_redemption_policy = trust_token_redemption_policy;
  facts.access_rules = origin_access_list;
  const RequestValidity validity =
      cors::IsValidRequest(facts, &request, options,
                           static_cast<int32_t>(traffic_annotation.hash_code));
  // Logged whether or not the request is valid, since a warning alone doesn't refuse it.
  if (validity.warning) LOG(WARNING) << *validity.warning;
  if (!validity.valid && validity.bad_message) {
    // A lock mismatch names the lock while it is reported.
    std::optional<base::CrashKey::ScopedSet> lock_key;
    // Declared outside this condition so that the key remains set through the report and the
    // closing of the pipe.
    if (validity.initiator_lock_annotation)
      lock_key.emplace(InitiatorLockKey(), *validity.initiator_lock_annotation);
    if (lumo::MessageDispatchContext::Current())
      lumo::ReportBadMessageForCurrent(*validity.bad_message);
    owner->CloseReceiverOfCurrentMessage();
  }
  return validity.valid;
}

void CorsURLLoaderFactory::AddURLLoader(
    std::unique_ptr<network::URLLoader> loader) {
  // Raises the per-process count that DestroyURLLoader lowers again. CreateLoaderAndStart does the
  // same for CORS loaders, so a request served by both kinds counts twice.
  context->LoaderCreated(process_id);
  network::URLLoader* raw = loader.get();
  url_loaders.emplace(raw, std::move(loader));
}

void CorsURLLoaderFactory::DestroyURLLoader(network::URLLoader* loader) {
  context->LoaderDestroyed(process_id);
  auto it = url_loaders.find(loader);
  // Each loader may be destroyed once, and only through the factory that holds it. A second call
  // or a foreign pointer stops the process here.
  CHECK(it != url_loaders.end());
  // Ownership moves to a local and the entry goes first, so code run by the loader's destructor
  // sees a map without it. DeleteIfUnused has to stay last, because it may destroy this factory.
  std::unique_ptr<network::URLLoader> doomed = std::move(it->second);
  url_loaders.erase(it);
  doomed.reset();
  DeleteIfUnused();
}

void CorsURLLoaderFactory::DestroyCorsURLLoader(CorsURLLoader* loader) {
  context->LoaderDestroyed(process_id);
  auto it = cors_url_loaders.find(loader);
  CHECK(it != cors_url_loaders.end());
  // Same order as in DestroyURLLoader: off the map, then destroyed, then the check for an unused
  // factory.
  std::unique_ptr<CorsURLLoader> doomed = std::move(it->second);
  cors_url_loaders.erase(it);
  doomed.reset();
  DeleteIfUnused();
}

void CorsURLLoaderFactory::DeleteIfUnused() {
  // Both maps must be empty. With no pipe left and one loader in each map, destroying the first
  // stops here with one remaining, and destroying the second goes on to the owner.
  if (!url_loaders.empty() || !cors_url_loaders.empty()) return;
  // While a pipe is still bound an idle factory stays alive, as another request may arrive on it.
  if (!owner || owner->HasReceivers()) return;
  // Destroys this factory: nothing may follow.
  owner->DestroyCorsURLLoaderFactory(this);
}

}  // namespace network::cors
