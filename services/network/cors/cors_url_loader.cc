/*
 * Runs one resource load under the Fetch CORS rules, between a client pipe and the network loader
 * below it. Start leads to StartRequest, which settles the Origin header and tainting, then asks
 * for a preflight or goes to StartNetworkRequest. OnResponse and OnRedirect check what comes back
 * against request_ and pass it on; a redirect then waits for FollowRedirect, which resumes the
 * network load or starts again from StartRequest. The CORS flag, taint and redirect count survive
 * such restarts. Endings meet in HandleComplete, which has the loader deleted, so callers must
 * return without touching members.
 */
#include "services/network/cors/cors_url_loader.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/message_dispatch_context.h"
#include "lumo/bindings/system_thunks.h"
#include "net/cookies/site_for_cookies.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_util.h"
#include "net/http/structured_headers.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/url_request/stack/dictionary_aware_transaction.h"
#include "net/url_request/redirect_util.h"
#include "services/network/attribution/shared_storage_request_helper.h"
#include "services/network/loader/response_head_builder.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/cors/request_validity.h"
#include "services/network/cookies/cookie_record_conversions.h"
#include "services/network/cookies/cookie_settings.h"
#include "services/network/public/bindings/access_observers.lumom.h"
#include "net/base/net_errors.h"
#include "services/network/public/bindings/dizirire_observer.lumom.h"
#include "services/network/public/bindings/load_completion_status.h"
#include "services/network/shared_dictionary/dictionary_registration.h"
#include "services/network/shared_dictionary/shared_dictionary_access_checker.h"
#include "services/network/shared_dictionary/shared_dictionary_manager.h"
#include "services/network/loader/url_loader_factory.h"
#include "services/network/public/bindings/resource_request_helpers.h"
#include "services/network/public/cpp/small_header_parsers.h"
#include "services/network/public/cpp/trustworthy_origins.h"
#include "url/scheme_lists.h"

namespace network::cors {

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kErrAborted = -3;
constexpr int32_t kErrFailed = -2;
constexpr int32_t kErrInvalidArgument = -4;
constexpr int32_t kErrInsufficientResources = -12;
constexpr int32_t kErrDictionaryLoadFailed = -387;
constexpr int32_t kErrUnexpectedContentDictionaryHeader = -388;
constexpr int32_t kErrTooManyRedirects = -310;
constexpr int32_t kErrUnsafeRedirect = -311;
// OnRedirect compares the count before raising it, so with 20 here the first 20 redirects pass
// this test and the 21st ends the load. Redirects in manual mode return earlier and are not
// counted.
constexpr int32_t kMaxRedirects = 20;
constexpr int32_t kRedirectModeError = 1;
constexpr int32_t kRedirectModeManual = 2;
constexpr int32_t kDestinationSharedStorageWorklet = 27;
constexpr int32_t kDisableSharedDictionaryAfterCrossOriginRedirect = 0x20000;
constexpr int32_t kDestinationDocument = 3;

// Keeps the early-matching dictionary query to document loads.
constinit const base::Feature kCompressionDictionaryLimitEarlyMatching{
    "CompressionDictionaryLimitEarlyMatching",
    base::FEATURE_DISABLED_BY_DEFAULT};

// Shared-dictionary issue codes this loader raises itself.
constexpr int32_t kIssueDictionaryLoadFailed = 0;
constexpr int32_t kIssueDecodedWithDictionary = 1;
constexpr int32_t kIssueUnexpectedContentDictionaryHeader = 2;
// ReportSharedDictionaryIssue drops this code. Failures of CreateDictionaryWriterForResponse are
// cast into the same number range, so the constants here must keep agreeing with that enum.
constexpr int32_t kIssueNeverReported = 3;
constexpr int32_t kIssueWriterPipeNotCreated = 8;
constexpr int32_t kIssueWriteFailed = 21;
// A feature switch that no feature list turns off in this program.
constexpr bool kUpdateRequestForCorsRedirect = true;
constexpr bool kBlockOriginHeaderModificationOnRedirect = true;

// Either part is enough: a URL with a user name and no password still counts as carrying
// credentials.
bool HasCredentials(const url::CanonicalURL& url) {
  return !url.ComponentView(url::USERNAME).empty() ||
         !url.ComponentView(url::PASSWORD).empty();
}

bool IsSameOrigin(const std::optional<url::SecurityOrigin>& origin,
                  const url::CanonicalURL& url) {
  // A missing origin counts as not same-origin, so callers fall to the stricter branch when a
  // request has no initiator.
  return origin && origin->SameAsURLOrigin(url);
}

lumom::URLRecord ToURLRecord(const url::CanonicalURL& url) {
  return lumom::URLRecord{url.spec()};
}

// A body of exactly one chunked data-pipe element that may be read once.
bool HasStreamingUploadBody(const lumom::ResourceRequest& request) {
  // A body with two or more elements gives false even if one of them is a chunked pipe, because
  // the test is about a body that is nothing but that pipe.
  if (!request.request_body || request.request_body->elements.size() != 1)
    return false;
  const auto* chunked = std::get_if<lumom::ChunkedDataPipeElement>(
      &request.request_body->elements[0]);
  return chunked && chunked->chunked_flag;
}

// The context's access list, or one that lists nothing.
const OriginAccessRules& AccessRules(const OriginAccessRules* rules) {
  struct NothingListed : OriginAccessRules {
    OriginAccessState CheckAccessState(const url::SecurityOrigin&,
                                       const url::CanonicalURL&) const override {
      return OriginAccessState::kNotListed;
    }
  };
  // A function-local static lives until the program ends, so the returned reference stays valid. A
  // local object would leave callers with a dangling reference.
  static const NothingListed nothing_listed;
  return rules ? *rules : nothing_listed;
}

const char* PriorityName(int32_t priority) {
  static constexpr const char* kNames[] = {"THROTTLED", "IDLE", "LOWEST",
                                           "LOW",       "MEDIUM", "HIGHEST"};
  // The value indexes the table directly: 0 gives THROTTLED and 5 gives HIGHEST. The range test
  // keeps a priority such as -1 or 6 from reading outside the array and yields UNKNOWN. The text
  // becomes part of a histogram name in HandleComplete, so changing it renames a metric.
  return priority >= 0 && priority <= 5 ? kNames[priority] : "UNKNOWN";
}

}  // namespace

// Finds the dictionary storage that belongs to a frame origin and its top-frame site. Storage
// needs a stable key, so an opaque or missing origin, or an isolation nonce, gives null, as does a
// missing manager. Callers treat null as a load without dictionary storage. Note that the key
// takes the whole frame origin but only the site of the top frame.
std::shared_ptr<DictionaryStorage> StorageForIsolation(
    SharedDictionaryManager* manager, const lumom::IsolationInfo& isolation) {
  const std::optional<url::SecurityOrigin> frame_origin =
      ToSecurityOrigin(isolation.frame_origin);
  const std::optional<url::SecurityOrigin> top_frame_origin =
      ToSecurityOrigin(isolation.top_frame_origin);
  if (!manager || !frame_origin || frame_origin->opaque() ||
      !top_frame_origin || top_frame_origin->opaque() || isolation.nonce) {
    return nullptr;
  }
  return manager->GetStorage(DictionaryIsolationKey(
      *frame_origin, net::SchemefulSite(*top_frame_origin)));
}

// Takes over the pipes and settles the state that must exist before Start: the CORS flag and the
// dictionary load flags. The factories, access list, observer and context are held as plain
// pointers, so they must outlive this loader. No network traffic is started here; the caller has
// to call Start.
CorsURLLoader::CorsURLLoader(
    lumo::PendingReceiverHandle loader_receiver,
    std::optional<int32_t> process_id, int32_t request_id, uint32_t options,
    DeleteCallback delete_callback, lumom::ResourceRequest request,
    bool ignore_isolated_world_origin, bool skip_cors_enabled_scheme_check,
    lumo::PendingRemoteHandle client,
    const lumom::TrafficAnnotation& traffic_annotation,
    lumom::URLLoaderFactory* network_loader_factory,
    network::URLLoaderFactory* sync_network_loader_factory,
    const OriginAccessRules* origin_access_list,
    const lumom::IsolationInfo& isolation_info,
    lumo::PendingRemoteHandle dizirire_observer,
    std::optional<lumom::ClientSecurityStateRecord>
        factory_client_security_state,
    const lumom::EmbedderPolicyRecord& cross_origin_embedder_policy,
    std::shared_ptr<DictionaryStorage> shared_dictionary_storage,
    lumom::SharedDictionaryAccessObserver* shared_dictionary_observer,
    CorsURLLoaderContext* context,
    std::optional<base::OpaqueToken> connection_allowlist_key,
    uint64_t cookie_setting_overrides,
    uint64_t dizirire_cookie_setting_overrides)
    : receiver_(this, std::move(loader_receiver)),
      process_id_(process_id),
      request_id_(request_id),
      options_(options),
      delete_callback_(std::move(delete_callback)),
      network_loader_factory_(network_loader_factory),
      sync_network_loader_factory_(sync_network_loader_factory),
      forwarding_client_(std::move(client)),
      request_(std::move(request)),
      traffic_annotation_(traffic_annotation),
      skip_cors_enabled_scheme_check_(skip_cors_enabled_scheme_check),
      origin_access_list_(origin_access_list),
      isolation_info_(isolation_info),
      factory_client_security_state_(std::move(factory_client_security_state)),
      pending_dizirire_observer_(std::move(dizirire_observer)),
      cross_origin_embedder_policy_(cross_origin_embedder_policy),
      net_log_(net::SourcedNetLog::MakeProcessWide(
          net::NetLogSourceType::URL_REQUEST)),
      context_(context),
      connection_allowlist_key_(connection_allowlist_key),
      cookie_setting_overrides_(cookie_setting_overrides),
      dizirire_cookie_setting_overrides_(dizirire_cookie_setting_overrides),
      shared_dictionary_storage_(std::move(shared_dictionary_storage)),
      shared_dictionary_observer_(shared_dictionary_observer) {
  TRACE_EVENT("loading", "CorsURLLoader::CorsURLLoader", "url",
              request_.url.url, "process_id", process_id_.value_or(0),
              "request_id", request_id_, "traffic_annotation_id",
              static_cast<int64_t>(traffic_annotation_.hash_code));
  CHECK(network_loader_factory_);
  CHECK(context_);
  if (receiver_.is_bound()) {
    // The receiver belongs to this loader, so the handler cannot outlive it.
    receiver_.set_disconnect_handler(base::BindSingleUse(
        [](CorsURLLoader* self) { self->CompleteWithNetError(kErrAborted); },
        this));
  }
  // This has to come before SetCorsFlagIfNeeded, which prefers the isolated world's origin over
  // the initiator when it asks the access list. Done later, the flag could be left unset on the
  // strength of an origin that is meant to be ignored.
  if (ignore_isolated_world_origin) request_.isolated_world_origin.reset();
  if (net_log_.source().IsValid())
    request_.net_log_create_info = ToNetLogSourceRecord(net_log_.source());
  SetCorsFlagIfNeeded();
  // Same-origin loads, and no-cors ones of their own initiator, may use a
  // stored dictionary; the latter lose it once redirected across origins.
  if (shared_dictionary_storage_) {
    // Modes other than no-cors get the flag with no origin test at this point. For no-cors, the
    // initiator must match the URL's origin, and a request without an initiator gets neither flag.
    if (request_.mode != static_cast<int32_t>(RequestMode::kNoCors)) {
      request_.load_flags |= kCanUseSharedDictionaryLoadFlag;
    } else if (IsSameOrigin(Initiator(), RequestURL())) {
      request_.load_flags |= kCanUseSharedDictionaryLoadFlag |
                             kDisableSharedDictionaryAfterCrossOriginRedirect;
    }
    if (AsksForEarlyMatchingDictionary(
            base::IsFeatureEnabled(kCompressionDictionaryLimitEarlyMatching),
            request_.destination)) {
      shared_dictionary_storage_->GetEarlyMatchingDictionary(
          RequestURL(), request_.destination,
          base::BindSingleUse(
              [](base::WeakHandle<CorsURLLoader> loader,
                 std::shared_ptr<net::SharedDictionary> dictionary) {
                // The answer may come after the loader is gone, hence the weak handle. It comes
                // from a factory of its own because weak_factory_ is invalidated when
                // FollowRedirect restarts the request, and the dictionary should still arrive
                // then.
                if (loader)
                  loader->early_matching_dictionary_ = std::move(dictionary);
              },
              early_match_weak_factory_.GetWeakHandle()));
    }
  }
}

// With the limit off, which is the feature's default, the answer is true for every destination.
// With it on, destination 3 (a document) gives true and 27 (a shared storage worklet) gives false.
// Taking the feature state as a parameter lets the rule be evaluated without a feature list.
bool CorsURLLoader::AsksForEarlyMatchingDictionary(bool limit_early_matching,
                                                   int32_t destination) {
  return !limit_early_matching || destination == kDestinationDocument;
}

// Tears down without telling the client anything; a load that should report its end has to go
// through HandleComplete first.
CorsURLLoader::~CorsURLLoader() {
  // The writer's callbacks go nowhere once the loader is gone.
  dictionary_writer_.reset();
  client_weak_factory_.InvalidateAll();
  weak_factory_.InvalidateAll();
  network_client_receiver_.reset();
  network_loader_.reset();
}

std::optional<url::SecurityOrigin> CorsURLLoader::Initiator() const {
  return ToSecurityOrigin(request_.request_initiator);
}

// Parses request_.url on demand and remembers the result beside the text it came from. Comparing
// the text on each call means that code may assign request_.url directly and the next call
// notices. An empty text is parsed again each time, since empty also marks a cache that was never
// filled.
url::CanonicalURL CorsURLLoader::RequestURL() const {
  if (parsed_url_text_.empty() || parsed_url_text_ != request_.url.url) {
    parsed_url_ = ToCanonicalURL(request_.url);
    parsed_url_text_ = request_.url.url;
  }
  return parsed_url_;
}

// Sets the CORS flag if the current URL needs it. The flag only goes from false to true: once a
// hop has crossed origins, a later redirect back to the initiator's origin does not clear it. That
// is why it is called both at construction and after each followed redirect.
void CorsURLLoader::SetCorsFlagIfNeeded() {
  if (fetch_cors_flag_) return;
  const url::CanonicalURL url = RequestURL();
  const std::optional<url::SecurityOrigin> initiator = Initiator();
  if (!ShouldCheckCors(url, initiator,
                       static_cast<RequestMode>(request_.mode)))
    return;
  if (origin_access_list_) {
    const std::optional<url::SecurityOrigin> isolated =
        ToSecurityOrigin(request_.isolated_world_origin);
    // The isolated world's origin wins over the initiator. With neither, a default-constructed
    // origin is used, which is opaque. An entry that allows the access leaves the flag unset, so
    // the load then skips the checks that depend on it.
    const url::SecurityOrigin source =
        isolated ? *isolated : initiator ? *initiator : url::SecurityOrigin();
    if (origin_access_list_->CheckAccessState(source, url) ==
        OriginAccessState::kAllowed)
      return;
  }
  fetch_cors_flag_ = true;
}

// Prepares the URL, opens the net log event that HandleComplete closes, and begins the first
// request. It is the entry for a fresh load only; a restart after a redirect calls StartRequest
// directly, so the log keeps a single begin entry.
void CorsURLLoader::Start() {
  TRACE_EVENT("loading", "CorsURLLoader::Start");
  const RequestMode mode = static_cast<RequestMode>(request_.mode);
  url::CanonicalURL url = RequestURL();
  if (fetch_cors_flag_ && IsCorsEnabledRequestMode(mode) &&
      HasCredentials(url)) {
    // The cleaned URL is written back to request_, because RequestURL and the loader below read it
    // from there. Changing only the local copy would still send the user name and password down.
    url::URLReplacements replacements;
    replacements.Clear(url::USERNAME);
    replacements.Clear(url::PASSWORD);
    url = url.WithReplacedComponents(replacements);
    request_.url = ToURLRecord(url);
  }
  // PassesTimingAllowOriginCheck compares this with the initiator for navigations, so it needs a
  // value before the first response or redirect arrives.
  last_response_url_ = url;
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        net::NetLogEventType::CORS_REQUEST, net_log_.source(),
        net::NetLogEventPhase::BEGIN, [&](net::NetLogCaptureMode mode) {
          base::DictValue params;
          params.Set("url", base::ValueFromStringView(url.spec()));
          params.Set("is_revalidating",
                     base::ValueFromBool(request_.is_revalidating));
          params.Set("cors_preflight_policy",
                     base::ValueFromStringView(request_.cors_preflight_policy
                                                   ? "prevent_preflight"
                                                   : "consider_preflight"));
          if (url.is_valid()) {
            // The request as the network stack logs the headers it sends
            // (the URL's user name, password and fragment left out).
            params.SetDict(
                "request_headers",
                ToHttpRequestHeaders(request_.headers)
                    .NetLogParams(net::HttpText::BuildRequestLine(
                                      request_.method, url, /*full_url=*/true),
                                  mode));
          }
          return params;
        });
  }
  StartRequest();
}

// Runs the steps for one hop and ends in one of three ways: an error, a pending preflight, or a
// network request. It is also the restart point for redirects, so it must derive its results from
// the current request_ and not assume a first hop. The tainting is computed before the last step
// because StartNetworkRequest uses it to decide on credentials.
void CorsURLLoader::StartRequest() {
  TRACE_EVENT("loading", "CorsURLLoader::StartRequest");
  const url::CanonicalURL url = RequestURL();
  const RequestMode mode = static_cast<RequestMode>(request_.mode);
  const std::optional<url::SecurityOrigin> initiator = Initiator();

  // 1. Only some schemes speak CORS.
  if (fetch_cors_flag_ && !skip_cors_enabled_scheme_check_) {
    const std::vector<std::string>& schemes = url::CorsEnabledSchemes();
    if (std::none_of(schemes.begin(), schemes.end(),
                     [&](const std::string& s) { return url.HasScheme(s); })) {
      // Completion deletes the loader, so the return must follow directly.
      CompleteWithCorsError({CorsError::SchemeNotCorsEnabled, "", false});
      return;
    }
  }

  // 2. "Origin".
  if (initiator) {
    // The header is needed in two separate cases: the credentials are included and the storage
    // access status calls for it, or the request is no navigation and either has the CORS flag or
    // uses a method other than GET and HEAD. A same-origin POST therefore carries Origin, while a
    // plain same-origin GET normally does not.
    bool needed = false;
    if (request_.credentials_mode ==
        static_cast<int32_t>(CredentialsMode::Include)) {
      int32_t storage_access = 0;
      // With a nonce the context is not asked and the status stays 0, so this case alone does not
      // add the header.
      if (!isolation_info_.nonce) {
        storage_access = context_->GetStorageAccessStatus(
            request_, isolation_info_.top_frame_origin,
            cookie_setting_overrides_, dizirire_cookie_setting_overrides_);
      }
      needed = storage_access == 1;
    }
    if (mode != RequestMode::kNavigate &&
        (fetch_cors_flag_ ||
         (request_.method != "GET" && request_.method != "HEAD")))
      needed = true;
    if (needed) {
      net::HttpRequestHeaders headers = ToHttpRequestHeaders(request_.headers);
      // A caller's own Origin value survives only if one is present, there is an access list, and
      // that list permits it for this initiator and URL. Otherwise the value below replaces it.
      const bool keep =
          headers.Lookup("Origin").has_value() && origin_access_list_ &&
          MayKeepOriginHeader(*origin_access_list_, initiator, url);
      if (!keep) {
        // After a tainting redirect the server gets the text null in place of the initiator. As
        // Put overwrites, a value from an earlier hop is replaced when the request starts again
        // after such a redirect.
        headers.Put("Origin", tainted_ ? "null" : initiator->Serialize());
        request_.headers = ToHeadersRecord(headers);
      }
    }
  }

  // 3.
  if (fetch_cors_flag_ && mode == RequestMode::kSameOrigin) {
    // The mode same-origin forbids leaving the origin, and the flag says that the load has left
    // it. The test comes before the preflight so that no request goes out for a load that must
    // fail.
    CompleteWithCorsError({CorsError::ModeDisallowsCrossOrigin, "", false});
    return;
  }

  // 4.
  response_tainting_ = CalculateResponseTainting(
      url, mode, initiator, ToSecurityOrigin(request_.isolated_world_origin),
      fetch_cors_flag_, tainted_, AccessRules(origin_access_list_));

  // 5.
  const net::HttpRequestHeaders headers = ToHttpRequestHeaders(request_.headers);
  PreflightInputs inputs;
  inputs.mode = mode;
  inputs.method = request_.method;
  inputs.headers = &headers;
  inputs.is_revalidating = request_.is_revalidating;
  inputs.allow_ad_auction_content_type =
      request_.trusted_params &&
      request_.trusted_params->safelist_ad_auction_content_type;
  inputs.preflight_policy =
      static_cast<PreflightPolicy>(request_.cors_preflight_policy);
  // The reason is computed and logged even when the CORS flag is unset. The log entry can thus say
  // that a preflight is required while the condition further down, which needs both the flag and a
  // reason, sends none.
  const std::optional<PreflightReason> reason = NeedsPreflight(inputs);
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        net::NetLogEventType::CHECK_CORS_PREFLIGHT_REQUIRED, net_log_.source(),
        net::NetLogEventPhase::NONE, [&](net::NetLogCaptureMode) {
          base::DictValue params;
          params.Set("preflight_required", base::ValueFromBool(reason.has_value()));
          if (reason) {
            params.Set("preflight_required_reason",
                       base::ValueFromStringView(PreflightReasonName(*reason)));
          }
          return params;
        });
  }

  // 6.
  has_authorization_covered_by_wildcard_ = false;

  // 7.
  if (fetch_cors_flag_ && reason) {
    // Cuts any network load still held before waiting for the preflight, so that a message from
    // the earlier load cannot reach the client in the meantime.
    DropNetworkLoader();
    PreflightOptions preflight;
    preflight.request_id = request_id_;
    preflight.want_header_client =
        (options_ & kURLLoadOptionUseHeaderClient) != 0;
    preflight.wildcard_excludes_authorization =
        context_->wildcard_excludes_authorization();
    preflight.tainted = tainted_;
    preflight.annotation = traffic_annotation_;
    preflight.isolation_info = isolation_info_;
    if (request_.trusted_params &&
        request_.trusted_params->client_security_state) {
      preflight.client_security_state =
          request_.trusted_params->client_security_state;
    } else {
      // A state given with the request takes precedence over the factory's.
      // ReportCompletionToDizIrire uses the same order, and the two should stay alike so that
      // errors are reported under the state the preflight was checked with.
      preflight.client_security_state = factory_client_security_state_;
    }
    preflight.net_log = net_log_;
    preflight.exact_method_match_in_preflight =
        context_->exact_method_match_in_preflight();
    preflight.dizirire_observer = observer_weak_factory_.GetWeakHandle();
    // The weak handle makes a late answer harmless to a loader that has ended: HandleComplete and
    // the restart in FollowRedirect invalidate the factory, and the callback is then dropped.
    context_->cors_preflight_controller()->PerformPreflightCheck(
        base::BindSingleUse(&CorsURLLoader::OnPreflightCompleted,
                            weak_factory_.GetWeakHandle()),
        request_, preflight, network_loader_factory_);
    return;
  }
  StartNetworkRequest();
}

// Continues or ends the load after the preflight. The wildcard flag is kept for OnResponse, which
// copies it into the response head, so it is stored before anything else. On failure a CORS status
// is preferred to the bare network error, because it tells the client which rule was broken.
void CorsURLLoader::OnPreflightCompleted(
    int32_t net_error, std::optional<CorsErrorStatus> status,
    bool has_authorization_covered_by_wildcard) {
  has_authorization_covered_by_wildcard_ = has_authorization_covered_by_wildcard;
  if (net_error == kOk) {
    StartNetworkRequest();
    return;
  }
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(
        net::NetLogEventType::CORS_PREFLIGHT_ERROR, net_log_.source(),
        net::NetLogEventPhase::NONE, [&](net::NetLogCaptureMode) {
          base::DictValue params;
          params.Set("error",
                     base::ValueFromString(net::NetErrorToName(net_error)));
          if (status) {
            params.Set("cors-error",
                       base::ValueFromInt(static_cast<int32_t>(status->cors_error)));
            if (!status->detail_text.empty()) {
              params.Set("failed-parameter",
                         base::ValueFromStringView(status->detail_text));
            }
          }
          return params;
        });
  }
  if (status) {
    CompleteWithCorsError(*status);
  } else {
    CompleteWithNetError(net_error);
  }
}

// Opens new pipes and hands the request to the loader below. Reached directly from StartRequest or
// after a successful preflight, it replaces any network load still held. The start time taken here
// feeds the completion histograms, so time spent on a preflight is not counted.
void CorsURLLoader::StartNetworkRequest() {
  TRACE_EVENT("loading", "CorsURLLoader::StartNetworkRequest");
  // The loader below knows only "omit" and "include".
  const int32_t saved_credentials_mode = request_.credentials_mode;
  if (saved_credentials_mode ==
      static_cast<int32_t>(CredentialsMode::SameOrigin)) {
    request_.credentials_mode = static_cast<int32_t>(
        CalculateCredentialsFlag(CredentialsMode::SameOrigin,
                                 response_tainting_)
            ? CredentialsMode::Include
            : CredentialsMode::Omit);
  }

  DropNetworkLoader();
  network_start_time_ =
      base::DefaultClocks::Get<base::MonotonicClockSource>()->Now();

  lumo::PendingReceiverHandle loader =
      network_loader_.BindNewPipeAndPassReceiver();
  lumo::PendingRemoteHandle client =
      network_client_receiver_.BindNewPipeAndPassRemote();
  // The receiver belongs to this loader, so the handler cannot outlive it.
  network_client_receiver_.set_disconnect_handler(base::BindSingleUse(
      [](CorsURLLoader* self) { self->OnNetworkClientDisconnected(); }, this));
  // The factory in this process gets a weak handle to this client as well as the pipe end.
  // DropNetworkLoader invalidates those handles, so a direct call from a replaced load finds
  // nothing.
  if (sync_network_loader_factory_) {
    sync_network_loader_factory_->CreateLoaderAndStartWithSyncClient(
        std::move(loader), request_id_, options_, request_, std::move(client),
        client_weak_factory_.GetWeakHandle(), traffic_annotation_);
  } else {
    network_loader_factory_->CreateLoaderAndStart(
        std::move(loader), request_id_, options_, request_, std::move(client),
        traffic_annotation_);
  }

  // The caller's mode has to come back once the request is handed over. CheckAccess reads it when
  // the response arrives, and a restart after a redirect must convert same-origin again with the
  // tainting of the new hop. Left as omit or include, the first hop's decision would stick.
  request_.credentials_mode = saved_credentials_mode;
}

void CorsURLLoader::DropNetworkLoader() {
  // The loader below may hold this loader as its in-process client. That
  // handle goes with the pipes, so an old load that ends after a restart
  // cannot end the new one.
  client_weak_factory_.InvalidateAll();
  network_client_receiver_.reset();
  network_loader_.reset();
}

// Decides what the end of the pipe from below means. Without a dictionary writer it is an aborted
// load. With one, the client may still be receiving the copied body, so the end is postponed to
// OnDictionaryWriteFinished.
void CorsURLLoader::OnNetworkClientDisconnected() {
  if (dictionary_writer_) {
    // The writer still copies what the loader below sent; the load ends
    // when it has finished.
    DropNetworkLoader();
    // If OnComplete already arrived, its status is waiting and must win. Overwriting it would turn
    // a successful load into an aborted one merely because the pipe closed after its last message.
    if (pending_completion_) return;
    lumom::LoadCompletionStatus status;
    status.error_code = kErrAborted;
    pending_completion_ = std::move(status);
    dictionary_writer_->OnLoadCompleted(false);
    return;
  }
  CompleteWithNetError(kErrAborted);
}

// Validates the client's answer to a redirect, brings request_ up to date, and then resumes or
// restarts. The checks come before the edited headers are stored, so a refused call leaves those
// in request_ untouched. The network loader keeps the old hop's state until the last line, which
// is why the arguments are passed on to it as they came.
void CorsURLLoader::FollowRedirect(
    const std::vector<std::string>& removed_headers,
    const lumom::HttpRequestHeadersRecord& modified_headers,
    const lumom::HttpRequestHeadersRecord& modified_cors_exempt_headers,
    const std::optional<lumom::URLRecord>& new_url) {
  const RequestMode mode = static_cast<RequestMode>(request_.mode);
  // 1.
  if (mode == RequestMode::kNavigate && process_id_) {
    // A process id marks a client outside the browser process. Such a client may not continue a
    // navigation itself, so the message is reported and the load also ended; reporting alone would
    // leave it pending.
    ReportBadMessage(
        "CorsURLLoader: navigate from non-browser-process should not call "
        "FollowRedirect");
    CompleteWithNetError(kErrFailed);
    return;
  }
  // 2. Nothing to follow: the load below may already have ended, so this is
  // no fault of the peer's.
  if (!network_loader_.is_bound() || !deferred_redirect_url_) {
    CompleteWithNetError(kErrFailed);
    return;
  }
  // 3. A client may change the URL only within the redirect's origin.
  if (new_url &&
      !url::SecurityOrigin::IsSameOriginURLs(ToCanonicalURL(*new_url),
                                             *deferred_redirect_url_)) {
    ReportBadMessage("CorsURLLoader: FollowRedirect to another origin");
    CompleteWithNetError(kErrInvalidArgument);
    return;
  }
  // Clearing the stored URL lets each redirect be followed once. A second FollowRedirect without a
  // new OnRedirect in between ends at the test above with kErrFailed.
  deferred_redirect_url_.reset();

  // 4.
  if (request_.redirect_mode == kRedirectModeError) {
    CompleteWithNetError(kErrFailed);
    return;
  }

  // 5. The rule works on a copy, which may come back shortened.
  net::HttpRequestHeaders modified = ToHttpRequestHeaders(modified_headers);
  if (process_id_ && ContainsForbiddenSecHeader(&modified)) {
    ReportBadMessage(
        "CorsURLLoader: Forbidden Sec- header from renderer in FollowRedirect");
    CompleteWithNetError(kErrInvalidArgument);
    return;
  }

  // 6.
  net::HttpRequestHeaders exempt =
      ToHttpRequestHeaders(request_.cors_exempt_headers);
  for (const auto& [name, value] : modified.headers()) {
    // Exempt headers are kept apart from the checked ones, so a client must not set the same name
    // here. The lookup uses the exempt set as it was before this call's removals: naming a header
    // in removed_headers as well does not get round the refusal.
    if (exempt.Lookup(name)) {
      LOG(WARNING) << "A client is trying to modify header value for '" << name
                   << "', but it is not permitted.";
      CompleteWithNetError(kErrInvalidArgument);
      return;
    }
  }

  // 7.
  if (kBlockOriginHeaderModificationOnRedirect && modified.Lookup("Origin")) {
    ReportBadMessage(
        "CorsURLLoader: Origin header modification on redirect is not "
        "permitted");
    CompleteWithNetError(kErrInvalidArgument);
    return;
  }

  // 8.
  net::HttpRequestHeaders headers = ToHttpRequestHeaders(request_.headers);
  // Removal comes before merging, so a header that is both removed and modified ends up with the
  // new value. A removed name leaves both header sets.
  for (const std::string& name : removed_headers) {
    headers.Erase(name);
    exempt.Erase(name);
  }
  headers.AddAllFrom(modified);

  // 9.
  // Only a header that says yes makes the request writable; any other value
  // leaves the flag as it was.
  if (IsSharedStorageWritable(modified)) {
    request_.shared_storage_writable = true;
  } else if (std::any_of(removed_headers.begin(), removed_headers.end(),
                         [](const std::string& name) {
                           return base::LowercaseAscii(name) ==
                                  "sec-shared-storage-writable";
                         })) {
    // This is reached only if the modified headers do not say yes. Removing the header and setting
    // it to yes in one call therefore leaves the request writable, in line with the
    // removal-then-merge order used for the headers.
    request_.shared_storage_writable = false;
  }

  // 10.
  const net::HttpRequestHeaders modified_exempt =
      ToHttpRequestHeaders(modified_cors_exempt_headers);
  for (const auto& [name, value] : modified_exempt.headers()) {
    // The context holds the names that may bypass CORS header checks. One name outside that set
    // ends the load, since otherwise a client could send arbitrary headers without a preflight.
    if (!context_->cors_exempt_header_names().count(name)) {
      LOG(WARNING) << "`cors_exempt_headers` contains unexpected key: "
                   << name;
      CompleteWithNetError(kErrInvalidArgument);
      return;
    }
  }
  exempt.AddAllFrom(modified_exempt);

  // 11.
  if (!AreRequestHeadersSafe(headers)) {
    CompleteWithNetError(kErrInvalidArgument);
    return;
  }
  request_.headers = ToHeadersRecord(headers);
  request_.cors_exempt_headers = ToHeadersRecord(exempt);

  // 12.
  const std::string old_method = request_.method;
  // Moves request_ to the new hop. The old method was saved first because this may change it, for
  // example from POST to GET after a 303. Everything below sees the new URL.
  ApplyRedirectInfo();

  // 13.
  const bool old_fetch_cors_flag = fetch_cors_flag_;
  // This needs the new URL, so it must follow ApplyRedirectInfo. The old flag was saved above to
  // tell a redirect that first crosses origins from one where the flag was already set.
  SetCorsFlagIfNeeded();

  // 14. A fresh request (and preflight) instead of following in place.
  if (fetch_cors_flag_) {
    const net::HttpRequestHeaders now = ToHttpRequestHeaders(request_.headers);
    PreflightInputs inputs;
    inputs.mode = mode;
    inputs.method = request_.method;
    inputs.headers = &now;
    inputs.is_revalidating = request_.is_revalidating;
    inputs.allow_ad_auction_content_type =
        request_.trusted_params &&
        request_.trusted_params->safelist_ad_auction_content_type;
    inputs.preflight_policy =
        static_cast<PreflightPolicy>(request_.cors_preflight_policy);
    // Three things force a fresh request: the new hop needs a preflight, the CORS flag has just
    // been set, or the method changed. Example: a simple GET from origin A, redirected from A to
    // B, needs no preflight but did not have the flag before, so it restarts and goes out with an
    // Origin header. A further simple GET redirect within B is followed in place.
    if (NeedsPreflight(inputs) || !old_fetch_cors_flag ||
        old_method != request_.method) {
      DropNetworkLoader();
      // Discards callbacks bound for the previous hop, such as a preflight answer, before new weak
      // handles are made. StartRequest must come after this, or its own callback would be
      // cancelled too.
      weak_factory_.InvalidateAll();
      StartRequest();
      return;
    }
  }

  // 15.
  response_tainting_ = CalculateResponseTainting(
      RequestURL(), mode, Initiator(),
      ToSecurityOrigin(request_.isolated_world_origin), fetch_cors_flag_,
      tainted_,
      AccessRules(origin_access_list_));
  // The existing network loader carries on, so it gets the client's edits and applies them to its
  // own copy of the request.
  network_loader_->FollowRedirect(removed_headers, modified_headers,
                                  modified_cors_exempt_headers, new_url);
}

// Applies the redirect saved by OnRedirect to request_. For a navigation with trusted parameters
// the isolation info changes as well, because the document's own origin moves with the redirect,
// and the dictionary storage must then be looked up again.
void CorsURLLoader::ApplyRedirectInfo() {
  // OnRedirect sets this together with deferred_redirect_url_, and FollowRedirect stops early if
  // that URL is missing, so the check holds on the path from there.
  CHECK(redirect_info_);
  const lumom::RedirectDescriptor& redirect = *redirect_info_;
  lumom::ApplyRedirectToRequest(&request_, redirect);
  if (request_.mode == static_cast<int32_t>(RequestMode::kNavigate) &&
      request_.trusted_params) {
    isolation_info_ = request_.trusted_params->isolation_info;
    // A loader that had no storage does not gain one here. An existing one is released first, so
    // that a missing manager or an insecure context leaves it null and the old origin's storage is
    // not used for the new hop.
    if (shared_dictionary_storage_) {
      shared_dictionary_storage_.reset();
      SharedDictionaryManager* manager = context_->shared_dictionary_manager();
      const lumom::TrustedParams& trusted = *request_.trusted_params;
      // An explicit client security state decides; the trustworthiness of the new URL is a
      // fallback only when no state was given.
      const bool secure =
          trusted.client_security_state
              ? trusted.client_security_state->is_secure_context
              : IsUrlPotentiallyTrustworthy(RequestURL());
      if (manager && secure) {
        shared_dictionary_storage_ =
            StorageForIsolation(manager, isolation_info_);
      }
    }
  }
  if (request_.method == "GET") request_.request_body.reset();
}

void CorsURLLoader::SetPriority(int32_t priority, int32_t intra_priority_value) {
  if (network_loader_.is_bound())
    network_loader_->SetPriority(priority, intra_priority_value);
}

void CorsURLLoader::OnEarlyHints(const lumom::EarlyHintsInfo& early_hints) {
  lumom::URLLoaderClientProxy* client = ForwardingClient();
  // Early hints are dropped for loads that are not navigations.
  if (client && request_.mode == static_cast<int32_t>(RequestMode::kNavigate))
    client->OnEarlyHints(early_hints);
}

// Checks a final response, starts storing a dictionary if the headers ask for it, and forwards the
// adjusted head and the body. The access checks run first, so a refused response has neither its
// body passed on nor its content stored. A 304 to a revalidation skips the access check.
void CorsURLLoader::OnResponse(
    const lumom::URLResponseInfo& head, lumo::ScopedHandle body,
    const std::optional<std::vector<uint8_t>>& cached_metadata) {
  // A second response breaks the loader below's contract.
  if (response_received_) {
    CompleteWithNetError(kErrFailed);
    return;
  }
  const std::shared_ptr<net::HttpResponseHeaders> headers =
      ParseHeadHeaders(head);
  const std::optional<url::SecurityOrigin> initiator = Initiator();

  // 1.
  const bool revalidated = request_.is_revalidating && headers &&
                           headers->response_code() == 304;
  if (!revalidated && fetch_cors_flag_) {
    // A tainted load or one without an initiator is checked as an opaque origin, which serializes
    // as null. A server that names the original initiator in Access-Control-Allow-Origin therefore
    // does not match after such a redirect.
    const url::SecurityOrigin origin =
        tainted_ || !initiator ? url::SecurityOrigin() : *initiator;
    if (std::optional<CorsErrorStatus> error = CheckAccess(
            RequestURL(),
            HeadHeader(headers.get(), "Access-Control-Allow-Origin"),
            HeadHeader(headers.get(), "Access-Control-Allow-Credentials"),
            static_cast<CredentialsMode>(request_.credentials_mode), origin)) {
      CompleteWithCorsError(*error);
      return;
    }
  }

  // 2.
  if (request_.destination == kDestinationSharedStorageWorklet &&
      !IsSameOrigin(initiator, RequestURL())) {
    const net::HttpRequestHeaders request_headers =
        ToHttpRequestHeaders(request_.headers);
    // The opt-in is demanded only if the request names a data origin and this equals the origin of
    // the script's URL. Without the request header, or with another data origin, the load goes on.
    bool allowed = true;
    if (std::optional<std::string> data_origin =
            request_headers.Lookup("Sec-Shared-Storage-Data-Origin")) {
      const url::CanonicalURL data_origin_url(*data_origin);
      if (url::SecurityOrigin::IsSameOriginURLs(data_origin_url, RequestURL())) {
        const std::optional<std::string> allow = HeadHeader(
            headers.get(), "Shared-Storage-Cross-Origin-Worklet-Allowed");
        // A structured-field boolean that is true, parameters allowed.
        const std::optional<net::ParameterizedItem> item =
            allow ? net::ParseStructuredItem(*allow) : std::nullopt;
        // The header value ?1 passes, and so does ?1;a=1. A missing header, ?0 or the bare word
        // true fails, since the last parses as a token and not as a boolean.
        allowed = item && item->item.type == net::StructuredItem::Type::kBoolean &&
                  item->item.boolean;
      }
    }
    if (!allowed) {
      CompleteWithNetError(kErrFailed);
      return;
    }
  }

  // 3.
  if (!MaybeStartDictionaryWriter(head, headers.get(), body)) return;

  // 4. The loader below never decodes an opaque response with a dictionary.
  CHECK(!head.shared_dictionary_used || response_tainting_ != FetchResponseType::Opaque)
      << "a dictionary-decoded response to an opaque load";
  if (head.shared_dictionary_used) ReportSharedDictionaryIssue(kIssueDecodedWithDictionary);

  // 5.-7.
  response_received_ = true;
  timing_allow_failed_ = !PassesTimingAllowOriginCheck(headers.get());
  // The incoming head is const, so the verdicts are written into a copy. The client sees this
  // loader's tainting and timing result in place of the values that came from below.
  lumom::URLResponseInfo forwarded = head;
  SetResponseType(&forwarded, static_cast<int32_t>(response_tainting_));
  SetTimingAllowPassed(&forwarded, !timing_allow_failed_);
  SetAuthorizationCoveredByWildcard(&forwarded,
                                    has_authorization_covered_by_wildcard_);
  if (lumom::URLLoaderClientProxy* client = ForwardingClient())
    client->OnResponse(forwarded, std::move(body), cached_metadata);
}

// Tells whether this hop may expose timing details. An explicit Timing-Allow-Origin match passes
// at once; otherwise navigations started by another origin fail, and the rest pass if the tainting
// is basic.
bool CorsURLLoader::PassesTimingAllowOriginCheck(
    const net::HttpResponseHeaders* headers) const {
  // Makes failure permanent: both callers store the negated result in this member, so one redirect
  // that does not allow timing also hides it for the hops and the response that follow.
  if (timing_allow_failed_) return false;
  const std::optional<url::SecurityOrigin> initiator = Initiator();
  if (initiator) {
    if (std::optional<std::string> value =
            HeadHeader(headers, "Timing-Allow-Origin")) {
      const std::unique_ptr<TimingAllowOrigin> parsed =
          ParseTimingAllowOrigin(*value);
      // A tainted load is compared as an opaque origin, so naming the initiator in the header no
      // longer helps it.
      const url::SecurityOrigin origin =
          tainted_ ? url::SecurityOrigin() : *initiator;
      if (TimingAllowOriginAllows(parsed.get(), origin)) return true;
    }
  }
  // A navigation needs this extra test because its tainting says nothing about who started it. A
  // cross-origin initiator, or a tainted chain, must have been allowed by the header above.
  if (request_.mode == static_cast<int32_t>(RequestMode::kNavigate) &&
      initiator &&
      (tainted_ || !initiator->SameAsURLOrigin(last_response_url_)))
    return false;
  return response_tainting_ == FetchResponseType::Basic;
}

// Marks the load once a redirect leaves an origin that is already foreign to the initiator. With
// initiator A, a redirect from A to B does not taint and one from B to another URL in B does not
// either, but B to C does, as does B back to A. It compares against the URL still in request_, so
// it must run before ApplyRedirectInfo. Nothing here clears the mark.
void CorsURLLoader::UpdateTainted(const url::CanonicalURL& new_url) {
  const std::optional<url::SecurityOrigin> initiator = Initiator();
  const url::CanonicalURL current = RequestURL();
  if (initiator && !url::SecurityOrigin::IsSameOriginURLs(new_url, current) &&
      !initiator->SameAsURLOrigin(current))
    tainted_ = true;
}

// Checks a redirect, updates what has to change at once, and shows it to the client. The URL in
// request_ stays that of the redirecting hop, and the loader below waits until FollowRedirect. The
// taint must not be updated before the access and location checks, because those judge the hop
// that has just answered.
void CorsURLLoader::OnRedirect(const lumom::RedirectDescriptor& redirect_info,
                               const lumom::URLResponseInfo& head) {
  if (response_received_) {
    CompleteWithNetError(kErrFailed);
    return;
  }
  const RequestMode mode = static_cast<RequestMode>(request_.mode);
  const url::CanonicalURL new_url(redirect_info.new_url);
  const std::shared_ptr<net::HttpResponseHeaders> headers =
      ParseHeadHeaders(head);

  // 1.
  if (redirect_count_ == 0 && connection_allowlist_key_ &&
      !context_->IsURLAllowedByConnectionAllowlist(
          RequestURL(), *connection_allowlist_key_,
          ToNetworkIsolationKey(isolation_info_), /*is_redirect=*/true)) {
    CompleteWithNetError(kErrUnsafeRedirect);
    return;
  }

  // 2.
  if (fetch_cors_flag_ && IsCorsEnabledRequestMode(mode)) {
    const std::optional<url::SecurityOrigin> initiator = Initiator();
    // The origin is chosen as in OnResponse, using the taint as it was before this redirect.
    const url::SecurityOrigin origin =
        tainted_ || !initiator ? url::SecurityOrigin() : *initiator;
    if (std::optional<CorsErrorStatus> error = CheckAccess(
            RequestURL(),
            HeadHeader(headers.get(), "Access-Control-Allow-Origin"),
            HeadHeader(headers.get(), "Access-Control-Allow-Credentials"),
            static_cast<CredentialsMode>(request_.credentials_mode), origin)) {
      CompleteWithCorsError(*error);
      return;
    }
  }

  // 3.
  timing_allow_failed_ = !PassesTimingAllowOriginCheck(headers.get());
  // Must follow the timing check above, which compares the previous value with the initiator.
  // Setting it first would judge this hop by the address of the next one.
  last_response_url_ = new_url;

  lumom::URLResponseInfo forwarded = head;
  SetTimingAllowPassed(&forwarded, !timing_allow_failed_);

  // 4. Manual mode hands the redirect to the client as it is.
  if (request_.redirect_mode == kRedirectModeManual) {
    UpdateTainted(new_url);
    lumom::RedirectDescriptor copy = redirect_info;
    // Only a navigation from the browser process sees a target that is neither http nor https. For
    // others the target is replaced with an empty data URL before anything is stored or sent, so
    // the client does not learn the address.
    const bool browser_navigation =
        mode == RequestMode::kNavigate && !process_id_;
    if (!browser_navigation && !new_url.HasScheme("http") &&
        !new_url.HasScheme("https"))
      copy.new_url = "data:,";
    // The replaced URL is kept, not the real one, so a later FollowRedirect is compared with what
    // the client was shown. This branch returns before the redirect count and the location check.
    deferred_redirect_url_ = url::CanonicalURL(copy.new_url);
    redirect_info_ = copy;
    SetResponseType(&forwarded,
                    static_cast<int32_t>(FetchResponseType::OpaqueRedirect));
    if (lumom::URLLoaderClientProxy* client = ForwardingClient())
      client->OnRedirect(copy, forwarded);
    return;
  }

  // 5.
  if (redirect_count_ == kMaxRedirects) {
    CompleteWithNetError(kErrTooManyRedirects);
    return;
  }
  ++redirect_count_;

  // 6.
  if (std::optional<CorsErrorStatus> error = CheckRedirectLocation(
          new_url, mode, Initiator(), fetch_cors_flag_, tainted_)) {
    CompleteWithCorsError(*error);
    return;
  }

  // 7.
  if (redirect_info.status_code != 303 && HasStreamingUploadBody(request_)) {
    // A 307, for instance, would have to send the body again, but a chunked pipe can be read only
    // once. A 303 is let through because the request goes on without its body.
    CompleteWithNetError(kErrInvalidArgument);
    return;
  }

  // 8.
  UpdateTainted(new_url);

  // 9.
  if (kUpdateRequestForCorsRedirect) {
    net::RedirectDescriptor redirect;
    redirect.status_code = static_cast<int32_t>(redirect_info.status_code);
    redirect.new_method = redirect_info.new_method;
    redirect.new_url = new_url;
    net::HttpRequestHeaders request_headers =
        ToHttpRequestHeaders(request_.headers);
    // The header edits and the loss of the body are applied now, while the URL and method wait for
    // ApplyRedirectInfo. FollowRedirect therefore merges the client's changes into headers already
    // fitted to the new hop.
    bool body_must_go = false;
    net::UpdateRequestForRedirect(RequestURL(), request_.method, redirect,
                                  std::nullopt, std::nullopt, &request_headers,
                                  &body_must_go);
    request_.headers = ToHeadersRecord(request_headers);
    if (body_must_go) request_.request_body.reset();
    request_.referrer_policy = redirect_info.new_referrer_policy;
  }

  // 10.
  redirect_info_ = redirect_info;
  // Setting this arms FollowRedirect. It is done before the client is told, so that the state is
  // complete by the time an answer arrives.
  deferred_redirect_url_ = new_url;
  SetResponseType(&forwarded, static_cast<int32_t>(response_tainting_));
  if (lumom::URLLoaderClientProxy* client = ForwardingClient())
    client->OnRedirect(redirect_info, forwarded);
}

void CorsURLLoader::OnUploadProgress(int64_t current_position,
                                     int64_t total_size,
                                     OnUploadProgressCallback callback) {
  if (lumom::URLLoaderClientProxy* client = ForwardingClient())
    client->OnUploadProgress(current_position, total_size, std::move(callback));
}

void CorsURLLoader::OnTransferSize(int32_t transfer_size_diff) {
  if (lumom::URLLoaderClientProxy* client = ForwardingClient())
    client->OnTransferSize(transfer_size_diff);
}

// Receives the end of the load from below. Two dictionary errors are reported as issues as well,
// and then the status goes to HandleComplete, at once or after the dictionary writer is done.
void CorsURLLoader::OnComplete(const lumom::LoadCompletionStatus& status) {
  if (status.error_code == kErrDictionaryLoadFailed) {
    ReportSharedDictionaryIssue(kIssueDictionaryLoadFailed);
  } else if (status.error_code == kErrUnexpectedContentDictionaryHeader) {
    ReportSharedDictionaryIssue(kIssueUnexpectedContentDictionaryHeader);
  }
  if (dictionary_writer_) {
    // The status is stored before the writer is told, because OnDictionaryWriteFinished looks for
    // it there. If the writer finishes during the call, the loader may be gone on return, so
    // nothing but the return may follow. The flag lets the writer tell a whole body from a broken
    // one.
    pending_completion_ = status;
    dictionary_writer_->OnLoadCompleted(status.error_code == kOk);
    return;
  }
  HandleComplete(status);
}

// Starts copying the body into dictionary storage if the response has a use-as-dictionary header.
// True means that the response should go on to the client, even when no dictionary is stored.
// False means that the load has already been completed and the loader is gone, so OnResponse must
// return at once. The body is taken by reference because the handle left in it is what the client
// gets.
bool CorsURLLoader::MaybeStartDictionaryWriter(
    const lumom::URLResponseInfo& head, const net::HttpResponseHeaders* headers,
    lumo::ScopedHandle& body) {
  if (headers == nullptr) return true;
  const std::optional<std::string> value =
      headers->JoinedValue("use-as-dictionary");
  if (!value) return true;
  const url::CanonicalURL url = RequestURL();
  DictionaryRegistrationRequest registration;
  registration.header_value = *value;
  registration.storage = shared_dictionary_storage_;
  registration.response_tainting = static_cast<int32_t>(response_tainting_);
  registration.request_url = url;
  registration.request_time = WallTimeFromRecord(head.request_time);
  registration.response_time = WallTimeFromRecord(head.response_time);
  // This is a plain pointer into headers owned by OnResponse, valid only as long as that call
  // lasts.
  registration.response_headers = headers;
  registration.was_cached = head.was_cached;
  // Whether storing is permitted is packed as a callback. The settings and observer are bound as
  // plain pointers and must still exist when it runs, while the URL and records are copied.
  // Missing settings, isolation info that gives no dictionary key, or an unusable site for cookies
  // all refuse.
  registration.allowed_by_settings = base::BindSingleUse(
      [](const CookieSettings* settings,
         lumom::SharedDictionaryAccessObserver* observer,
         const url::CanonicalURL& url,
         const lumom::SiteForCookiesRecord& site_for_cookies,
         const lumom::IsolationInfo& isolation) {
        if (settings == nullptr) return false;
        const std::optional<net::IsolationInfo> info =
            IsolationInfoFromRecord(isolation);
        // Dictionaries are kept per frame origin and top-frame site.
        if (!info || !net::MakeDictionaryIsolationKey(
                          info->network_isolation_key(), info->frame_origin()))
          return false;
        // A site for cookies that is not a site stores nothing.
        const std::optional<net::SiteForCookies> site =
            SiteForCookiesFromRecord(site_for_cookies);
        if (!site) return false;
        SharedDictionaryAccessChecker checker(settings, observer);
        return checker.CheckAllowedToWriteAndReport(url, *site, *info);
      },
      context_->cookie_settings(), shared_dictionary_observer_, url,
      request_.site_for_cookies, isolation_info_);
  DictionaryWriterOrError result =
      CreateDictionaryWriterForResponse(request_, std::move(registration));
  if (!result.ok()) {
    // A response that cannot be stored is still a good response: the issue is reported and the
    // load continues.
    ReportSharedDictionaryIssue(static_cast<int32_t>(result.error));
    return true;
  }
  // Nothing to store from a response without a body.
  if (!body.is_valid()) return true;
  dictionary_writer_ = SharedDictionaryDataPipeWriter::Create(
      body, std::move(result.writer),
      base::BindSingleUse(&CorsURLLoader::OnDictionaryWriteFinished,
                          weak_factory_.GetWeakHandle()));
  if (!dictionary_writer_) {
    ReportSharedDictionaryIssue(kIssueWriterPipeNotCreated);
    // Unlike a refused registration, this failure ends the load.
    CompleteWithNetError(kErrInsufficientResources);
    return false;
  }
  return true;
}

// Called when the writer is done, before or after the loader below has ended. If the end came
// first, its status is waiting and is delivered now. If not, the writer is simply released, and
// the later OnComplete passes straight through. A failed write is reported but does not change the
// load's status.
void CorsURLLoader::OnDictionaryWriteFinished(bool success) {
  // The writer runs this as its last act; it may go at once.
  std::unique_ptr<SharedDictionaryDataPipeWriter> finished =
      std::move(dictionary_writer_);
  finished.reset();
  if (!success) ReportSharedDictionaryIssue(kIssueWriteFailed);
  if (pending_completion_) {
    // Moved into a local because HandleComplete takes a reference and has the loader deleted; a
    // reference to the member would dangle while that call is still running.
    const lumom::LoadCompletionStatus status = std::move(*pending_completion_);
    pending_completion_.reset();
    HandleComplete(status);
  }
}

// Binds the observer on first use, since many loads have nothing to report. The pending pipe is
// spent by this, and later calls return the same remote. Null means that no observer was supplied,
// so callers must check.
lumom::DizIrireObserverRemote* CorsURLLoader::DizIrireObserver() {
  if (!dizirire_observer_ && pending_dizirire_observer_.is_valid()) {
    dizirire_observer_ = std::make_unique<lumom::DizIrireObserverRemote>(
        pending_dizirire_observer_.PassPipe(),
        base::GetCurrentSequencedTaskRunner());
  }
  return dizirire_observer_.get();
}

// Sends nothing unless the request carries a debug id and there is an observer. A single
// completion can produce both reports, as the CORS error and the blocked response are tested
// separately.
void CorsURLLoader::ReportCompletionToDizIrire(
    const lumom::LoadCompletionStatus& status) {
  if (!request_.debug_request_id) return;
  lumom::DizIrireObserverRemote* observer = DizIrireObserver();
  if (observer == nullptr) return;
  if (status.cors_error_status) {
    const std::optional<lumom::ClientSecurityStateRecord>& state =
        request_.trusted_params &&
                request_.trusted_params->client_security_state
            ? request_.trusted_params->client_security_state
            : factory_client_security_state_;
    (*observer)->ReportCorsError(*request_.debug_request_id,
                                 request_.request_initiator, state,
                                 request_.url, *status.cors_error_status,
                                 /*is_warning=*/false);
  }
  if (status.report_orb_blocking ||
      status.error_code == net::ERR_BLOCKED_BY_ORB) {
    (*observer)->ReportOrbBlockedResponse(*request_.debug_request_id,
                                          request_.url);
  }
}

// Expects one of the issue codes defined at the top or an error cast from DictionaryWriterOrError.
// Like the completion report, it needs a debug request id and an observer.
void CorsURLLoader::ReportSharedDictionaryIssue(int32_t code) {
  if (code == kIssueNeverReported || !request_.debug_request_id) return;
  lumom::DizIrireObserverRemote* observer = DizIrireObserver();
  if (observer == nullptr) return;
  (*observer)->ReportSharedDictionaryIssue(*request_.debug_request_id,
                                           request_.url, code);
}

// Blames the sender while a message is being dispatched. Outside a dispatch, for example when a
// method is called directly, there is no sender, so the text is only logged. It does not end the
// load; callers do that themselves.
void CorsURLLoader::ReportBadMessage(std::string_view text) {
  if (lumo::MessageDispatchContext::Current())
    lumo::ReportBadMessageForCurrent(text);
  else
    LOG(ERROR) << text;
}

void CorsURLLoader::CompleteWithNetError(int32_t net_error) {
  HandleComplete(lumom::CompletionStatusForError(net_error));
}

// Packs the status into the completion form the client understands and finishes the load, with the
// same effect on the loader's lifetime as CompleteWithNetError.
void CorsURLLoader::CompleteWithCorsError(const CorsErrorStatus& cors_status) {
  lumom::CorsFailureRecord record = lumom::NewCorsErrorStatus(
      static_cast<int32_t>(cors_status.cors_error), cors_status.detail_text);
  // Despite its name, this field carries the preflight's authorization wildcard result and not
  // fetch_cors_flag_.
  record.cors_flag = cors_status.has_authorization_covered_by_wildcard_on_preflight;
  HandleComplete(lumom::CompletionStatusForCorsError(record));
}

// The single way out for successes and failures. It cuts the connections first, then records
// metrics, reports and logs, tells the client, and last runs the delete callback. The client must
// be told before that callback, as its pipe belongs to this loader.
void CorsURLLoader::HandleComplete(const lumom::LoadCompletionStatus& status) {
  TRACE_EVENT("loading", "CorsURLLoader::HandleComplete", "error_code",
              status.error_code);
  // Several events can try to end the same load, such as an error followed by a disconnect. Only
  // the first is reported, and the delete callback runs once.
  if (completed_) return;
  completed_ = true;
  // Nothing from below or from a preflight reaches the loader any more.
  weak_factory_.InvalidateAll();
  DropNetworkLoader();

  if (status.error_code == kOk) {
    // Measured from the latest StartNetworkRequest. Redirects followed in place are included,
    // while hops before a restart are not. Failed loads are left out of the histograms.
    const base::TimeDelta elapsed =
        base::DefaultClocks::Get<base::MonotonicClockSource>()->Now() -
        network_start_time_;
    // Each success is recorded twice, with and without the priority. A cached load with priority 5
    // goes to NetworkService.NetworkLoaderCompletionTime2.DiskCache and to the same name ending in
    // .HIGHEST.
    const std::string name =
        std::string("NetworkService.NetworkLoaderCompletionTime2.") +
        (status.exists_in_cache ? "DiskCache" : "Network");
    base::RecordHistogramTimes(name, elapsed);
    base::RecordHistogramTimes(name + "." + PriorityName(request_.priority),
                               elapsed);
  }
  ReportCompletionToDizIrire(status);
  if (net_log_.IsCapturing()) {
    net_log_.net_log()->AddEntry(net::NetLogEventType::CORS_REQUEST,
                                 net_log_.source(), net::NetLogEventPhase::END);
  }
  if (lumom::URLLoaderClientProxy* client = ForwardingClient())
    client->OnComplete(status);
  // Destroys this loader.
  std::move(delete_callback_).Run(this);
}

// Returns null when no client pipe is bound, so each forwarding method tests the result. The load
// still runs to its end in that case, with its events dropped.
lumom::URLLoaderClientProxy* CorsURLLoader::ForwardingClient() {
  return forwarding_client_.is_bound() ? forwarding_client_.get() : nullptr;
}

}  // namespace network::cors
