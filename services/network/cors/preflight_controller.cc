/*
 * Decides whether a cross-origin request may go ahead, from a cached preflight result or by
 * sending an OPTIONS request. PerformPreflightCheck asks the cache first and answers at once on a
 * passing hit; otherwise it creates a PreflightLoader, which the controller owns in `loaders_`,
 * and starts it. The loader answers through its completion callback from whichever comes first: a
 * redirect, the response headers, or the end of a load that had no response. A passing result is
 * normally stored in the controller's cache before the callback runs. The loader's last act is to
 * have the controller remove it, which destroys it.
 */
#include "services/network/cors/preflight_controller.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/strings/string_util.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "services/network/cors/dizirire_request_summary.h"
#include "services/network/cors/record_conversions.h"
#include "services/network/cors/request_validity.h"
#include "services/network/loader/simple_url_loader.h"
#include "services/network/public/bindings/load_completion_status.h"

namespace network::cors {

namespace {

constexpr int32_t kOk = 0;
constexpr int32_t kErrFailed = -2;
// Goes to the observer alone; the completion callback gets kErrFailed for a redirect.
constexpr int32_t kErrInvalidRedirect = -303;
constexpr uint32_t kAsCorsPreflight = 0x80;

lumom::TokenRecord TokenRecordOf(const base::RandomToken& token) {
  return lumom::TokenRecord{token.high(), token.low()};
}

// A request without trusted params counts as not having the permission.
bool AdAuctionPermission(const lumom::URLRequestRecord& request) {
  return request.trusted_params &&
         request.trusted_params->safelist_ad_auction_content_type;
}

// The members of a request that a preflight and its checks read.
std::unique_ptr<lumom::URLRequestRecord> CopyForPreflight(
    const lumom::URLRequestRecord& request) {
  // The loader works from this copy after the caller's request may be gone. Members are copied one
  // by one, so a member that CreatePreflightRequest or the response checks newly read must be
  // added here, or they will see its default value.
  auto copy = std::make_unique<lumom::URLRequestRecord>();
  copy->method = request.method;
  copy->url = request.url;
  copy->site_for_cookies = request.site_for_cookies;
  copy->request_initiator = request.request_initiator;
  copy->referrer = request.referrer;
  copy->referrer_policy = request.referrer_policy;
  copy->headers = request.headers;
  copy->load_flags = request.load_flags;
  copy->resource_type = request.resource_type;
  copy->priority = request.priority;
  copy->mode = request.mode;
  copy->credentials_mode = request.credentials_mode;
  copy->destination = request.destination;
  copy->is_revalidating = request.is_revalidating;
  copy->debug_request_id = request.debug_request_id;
  copy->auth_context_token = request.auth_context_token;
  copy->aux_flag_16 = request.aux_flag_16;
  copy->aux_flag_17 = request.aux_flag_17;
  copy->aux_flag_18 = request.aux_flag_18;
  // Presence is copied as well as content, because CreatePreflightRequest gives the preflight
  // trusted params just when the main request has them. Trusted members not named here keep their
  // defaults.
  if (request.trusted_params) {
    copy->trusted_params.emplace();
    copy->trusted_params->isolation_info =
        request.trusted_params->isolation_info;
    copy->trusted_params->client_security_state =
        request.trusted_params->client_security_state;
    copy->trusted_params->safelist_ad_auction_content_type =
        request.trusted_params->safelist_ad_auction_content_type;
  }
  return copy;
}

// Takes the names by value, so sorting leaves the caller's list alone. The separator is a bare
// comma: "x-b" and "x-a" give "x-a,x-b", and an empty list gives an empty string.
std::string JoinSorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ",";
    joined += name;
  }
  return joined;
}

}  // namespace

// PreflightLoader ------------------------------------------------------------

PreflightLoader::PreflightLoader(PreflightController* controller,
                                 PreflightCompletionCallback completion_callback,
                                 const lumom::URLRequestRecord& request,
                                 const PreflightOptions& options,
                                 net::NetworkIsolationKey network_isolation_key)
    : controller_(controller),
      completion_callback_(std::move(completion_callback)),
      main_request_(CopyForPreflight(request)),
      wildcard_excludes_authorization_(options.wildcard_excludes_authorization),
      tainted_(options.tainted),
      exact_method_match_in_preflight_(options.exact_method_match_in_preflight),
      request_id_(options.request_id),
      want_header_client_(options.want_header_client),
      network_isolation_key_(std::move(network_isolation_key)),
      net_log_(options.net_log),
      dizirire_observer_(options.dizirire_observer) {
  // The id has to exist before the request is built, since CreatePreflightRequest writes it into
  // the preflight. It is made just here, so without an observer at this point nothing is reported
  // later either.
  if (Observer()) dizirire_request_id_ = base::RandomToken::CreateRandom();
  std::unique_ptr<lumom::URLRequestRecord> preflight = CreatePreflightRequest(
      *main_request_, tainted_, net_log_, dizirire_request_id_);
  // Reported before the move below, which hands `preflight` to the loader and leaves it null.
  if (lumom::DizIrireObserverRemote* observer = Observer()) {
    (*observer)->ReportPreflightRequest(
        TokenRecordOf(*dizirire_request_id_), preflight->headers,
        *SummarizeRequestForDizIrire(*preflight), main_request_->url,
        main_request_->debug_request_id.value_or(std::string()));
  }
  loader_ = SimpleURLLoader::Create(std::move(preflight), options.annotation);
  loader_->AssignRequestId(request_id_);
  loader_->SetFactoryOptions(
      kAsCorsPreflight | (want_header_client_ ? kURLLoadOptionUseHeaderClient
                                              : 0u));
}

PreflightLoader::~PreflightLoader() = default;

// The redirect and response handlers are installed before the fetch begins, so no event can arrive
// without its handler.
void PreflightLoader::Start(lumom::URLLoaderFactory* factory) {
  loader_->SetOnRedirect(base::BindReusable(
      [](PreflightLoader* self, const url::CanonicalURL&,
         const lumom::RedirectDescriptor&, const lumom::URLResponseInfo&,
         std::vector<std::string>*) { self->HandleRedirect(); },
      this));
  loader_->SetOnResponseStarted(base::BindSingleUse(
      [](PreflightLoader* self, const url::CanonicalURL& final_url,
         const lumom::URLResponseInfo& head) {
        self->HandleResponseHeader(final_url, head);
      },
      this));
  // The loader belongs to this object, so its callbacks cannot outlive it.
  loader_->FetchToString(
      factory,
      base::BindSingleUse(
          [](PreflightLoader* self, std::optional<std::string> body) {
            // The body's content is ignored; this callback serves as the signal that the load has
            // ended, with or without a response.
            self->HandleResponseBody(std::move(body));
          },
          this),
      /*max_body_size=*/0);
}

// Builds the OPTIONS request from a blank record, so whatever is not set here keeps its default
// and does not leak over from the main request. It is given the loader's own copy of the request,
// not the caller's.
std::unique_ptr<lumom::URLRequestRecord> PreflightLoader::CreatePreflightRequest(
    const lumom::URLRequestRecord& request, bool tainted,
    const net::SourcedNetLog& net_log,
    const std::optional<base::RandomToken>& dizirire_id) {
  auto preflight = std::make_unique<lumom::URLRequestRecord>();
  preflight->url = request.url;
  preflight->method = "OPTIONS";
  preflight->priority = request.priority;
  preflight->resource_type = request.resource_type;
  preflight->destination = request.destination;
  preflight->referrer = request.referrer;
  preflight->referrer_policy = request.referrer_policy;
  // An authentication challenge to the preflight is put to the observer
  // under the main request's context.
  preflight->auth_context_token = request.auth_context_token;
  // Mode and credentials are fixed, whatever the main request uses. The main request's credentials
  // mode matters again when the response is judged, in CreatePreflightResult.
  preflight->mode = static_cast<int32_t>(RequestMode::kCors);
  preflight->credentials_mode = static_cast<int32_t>(CredentialsMode::Omit);
  // Just the flags in this mask carry over; PerformPreflightCheck uses the same mask to decide
  // whether to bypass the cache lookup.
  preflight->load_flags = request.load_flags & kPreflightCacheLoadFlags;

  const net::HttpRequestHeaders main_headers =
      ToHttpRequestHeaders(request.headers);
  net::HttpRequestHeaders headers;
  headers.Put("Accept", "*/*");
  headers.Put("Access-Control-Request-Method", request.method);
  // Collects the main request's header names that need the server's permission. When there are
  // none, the Access-Control-Request-Headers header is left out rather than sent empty.
  std::vector<std::string> unsafe = CorsUnsafeNotForbiddenRequestHeaderNames(
      main_headers, request.is_revalidating, AdAuctionPermission(request));
  if (!unsafe.empty())
    headers.Put("Access-Control-Request-Headers", JoinSorted(std::move(unsafe)));

  if (request.trusted_params) {
    const lumom::TrustedParams& main_params = *request.trusted_params;
    lumom::TrustedParams& params = preflight->trusted_params.emplace();
    // Only the client's security state goes along (with the isolation data
    // below). The rest belongs to the main request: its observers' pipes,
    // its flags and client hints, the handles it shares, and the headers
    // the browser already served for it, which would turn the preflight
    // into that synthetic page.
    params.client_security_state = main_params.client_security_state;
    const lumom::IsolationInfo& main_info = main_params.isolation_info;
    // Without a top frame origin the preflight's isolation data and its site for cookies both stay
    // at their defaults.
    if (main_info.top_frame_origin) {
      lumom::IsolationInfo info;
      info.request_type = 2;
      info.top_frame_origin = main_info.top_frame_origin;
      info.frame_origin = main_info.frame_origin;
      info.site_for_cookies = main_info.site_for_cookies;
      info.nonce = main_info.nonce;
      preflight->trusted_params->isolation_info = info;
      // The preflight's site for cookies is the one of its isolation data.
      preflight->site_for_cookies = info.site_for_cookies;
    }
  }

  // The record keeps the real initiator even when the Origin header below is "null", so the two
  // can differ for a tainted request.
  preflight->request_initiator = request.request_initiator;
  const std::optional<url::SecurityOrigin> initiator =
      ToSecurityOrigin(request.request_initiator);
  // CreatePreflightResult replaces the origin under this same condition. The two must agree, or
  // the response would be checked against another origin than the one sent.
  headers.Put("Origin", tainted || !initiator ? std::string("null")
                                              : initiator->Serialize());
  if (std::optional<std::string> agent = main_headers.Lookup("User-Agent"))
    headers.Put("User-Agent", *agent);
  headers.Put("Sec-Fetch-Mode", "cors");
  // Converted once all headers are in place; a Put after this line would not reach the request.
  preflight->headers = ToHeadersRecord(headers);

  // The preflight is a request of its own to the developer tools: it never
  // carries the main request's id.
  if (dizirire_id) {
    preflight->report_load_timing = true;
    preflight->debug_request_id = dizirire_id->ToString();
  }
  preflight->aux_flag_16 = request.aux_flag_16;
  preflight->aux_flag_17 = request.aux_flag_17;
  preflight->aux_flag_18 = request.aux_flag_18;

  // Links the two log sources both ways: the preflight refers to the main request's source here,
  // and the main request's log gets an event naming the preflight's source below.
  preflight->net_log_reference_info = ToNetLogSourceRecord(net_log.source());
  const net::SourcedNetLog preflight_log = net::SourcedNetLog::Make(
      net_log.ActiveLog(), net::NetLogSourceType::URL_REQUEST);
  // With no valid source the preflight is given no log source to use, and no event is written.
  if (preflight_log.source().IsValid()) {
    preflight->net_log_create_info =
        ToNetLogSourceRecord(preflight_log.source());
    net::SourcedNetLog(net_log).AddEventReferencingSource(
        net::NetLogEventType::CORS_PREFLIGHT_URL_REQUEST,
        preflight_log.source());
  }
  return preflight;
}

// Checks the access headers before the status, so a 404 that also fails the access check is
// reported as the access failure. An error from CheckAccess is turned into its preflight
// counterpart, which tells it apart from the same failure on the main response.
std::optional<CorsErrorStatus> PreflightLoader::CheckPreflightAccess(
    const url::CanonicalURL& final_url, int32_t response_code,
    const std::optional<std::string>& allow_origin,
    const std::optional<std::string>& allow_credentials,
    CredentialsMode credentials_mode, const url::SecurityOrigin& origin) {
  if (std::optional<CorsErrorStatus> error =
          CheckAccess(final_url, allow_origin, allow_credentials,
                      credentials_mode, origin)) {
    error->cors_error = ToPreflightError(error->cors_error);
    return error;
  }
  // Any 2xx status will do: 204 passes, while 304 and 404 are refused.
  if (response_code < 200 || response_code > 299)
    return CorsErrorStatus{CorsError::PreflightStatusNotOk, "", false};
  return std::nullopt;
}

// Turns a response into a result, or into the first error found: access, then status, then
// malformed allow lists. It does not ask whether the main request is allowed; HandleResponseHeader
// does that with the result.
std::variant<std::unique_ptr<PreflightResult>, CorsErrorStatus>
PreflightLoader::CreatePreflightResult(
    const url::CanonicalURL& final_url, const net::HttpResponseHeaders* headers,
    const lumom::URLRequestRecord& main_request, bool tainted) {
  // Without headers the code is 0, which lies outside 200 to 299, so such a response cannot pass.
  const int32_t code = headers ? headers->response_code() : 0;
  const CredentialsMode credentials_mode =
      static_cast<CredentialsMode>(main_request.credentials_mode);
  const std::optional<url::SecurityOrigin> initiator =
      ToSecurityOrigin(main_request.request_initiator);
  const url::SecurityOrigin origin =
      tainted || !initiator ? url::SecurityOrigin() : *initiator;
  if (std::optional<CorsErrorStatus> error = CheckPreflightAccess(
          final_url, code, HeadHeader(headers, "Access-Control-Allow-Origin"),
          HeadHeader(headers, "Access-Control-Allow-Credentials"),
          credentials_mode, origin))
    return *error;
  // The mode passed on is the main request's, although the preflight itself went without
  // credentials. It decides whether "*" in the allow lists acts as a wildcard, and it stays with
  // the result for later cache lookups.
  return PreflightResult::Create(
      credentials_mode, HeadHeader(headers, "Access-Control-Allow-Methods"),
      HeadHeader(headers, "Access-Control-Allow-Headers"),
      HeadHeader(headers, "Access-Control-Max-Age"));
}

// Fills the observer's record field by field; `text_a` takes the MIME type and `text_b` the
// charset.
lumom::DizIrireResponseInfo PreflightLoader::ToDizIrireResponseInfo(
    const lumom::URLResponseInfo& head) {
  lumom::DizIrireResponseInfo info;
  info.response_time = head.response_time;
  info.headers = head.headers;
  info.text_a = head.mime_type;
  info.text_b = head.charset;
  info.load_timing = head.load_timing;
  info.extra = head.extra;
  info.ssl_info = head.ssl_info;
  info.remote_endpoint = head.remote_endpoint;
  return info;
}

// Asked anew on each use instead of being kept, and null both when no observer was given and when
// PreflightObserver() returns none, so callers test the result each time.
lumom::DizIrireObserverRemote* PreflightLoader::Observer() const {
  return dizirire_observer_ ? dizirire_observer_->PreflightObserver()
                            : nullptr;
}

// Does nothing without an observer or without the id made in the constructor, so callers need not
// check first.
void PreflightLoader::ReportCompletion(
    const lumom::LoadCompletionStatus& status) {
  lumom::DizIrireObserverRemote* observer = Observer();
  if (!observer || !dizirire_request_id_) return;
  (*observer)->ReportPreflightCompletion(TokenRecordOf(*dizirire_request_id_),
                                         status);
}

void PreflightLoader::HandleRedirect() {
  // A preflight never follows a redirect.
  ReportCompletion(lumom::CompletionStatusForError(kErrInvalidRedirect));
  // The callback runs before RemoveLoader, since it is a member and would be destroyed along with
  // the loader. The caller sees a general failure plus the redirect error.
  std::move(completion_callback_)
      .Run(kErrFailed,
           CorsErrorStatus{CorsError::PreflightRedirected, "", false}, false);
  controller_->RemoveLoader(this);  // Destroys `this`.
}

// The verdict falls here, on the headers alone. The loader stays alive afterwards until
// HandleResponseBody removes it.
void PreflightLoader::HandleResponseHeader(const url::CanonicalURL& final_url,
                                           const lumom::URLResponseInfo& head) {
  if (lumom::DizIrireObserverRemote* observer = Observer();
      observer && dizirire_request_id_) {
    (*observer)->ReportPreflightResponse(TokenRecordOf(*dizirire_request_id_),
                                         main_request_->url,
                                         ToDizIrireResponseInfo(head));
    // Tells the observer that the load succeeded, before the CORS checks and whatever their
    // verdict. HandleResponseBody reports no second completion, as the callback has been used up
    // by then.
    ReportCompletion(lumom::CompletionStatusForError(kOk));
  }
  const std::shared_ptr<net::HttpResponseHeaders> headers =
      ParseHeadHeaders(head);
  auto created = CreatePreflightResult(final_url, headers.get(),
                                       *main_request_, tainted_);
  std::optional<CorsErrorStatus> error;
  std::unique_ptr<PreflightResult> result;
  bool covered_by_wildcard = false;
  if (auto* status = std::get_if<CorsErrorStatus>(&created)) {
    error = *status;
  } else {
    result = std::move(std::get<std::unique_ptr<PreflightResult>>(created));
    if (net_log_.IsCapturing()) {
      net_log_.net_log()->AddEntry(
          net::NetLogEventType::CORS_PREFLIGHT_RESULT, net_log_.source(),
          net::NetLogEventPhase::NONE,
          [&](net::NetLogCaptureMode) {
            base::DictValue params;
            for (auto& [name, value] : result->NetLogParams())
              params.Set(name, base::ValueFromStringView(value));
            return params;
          });
    }
    const net::HttpRequestHeaders main_headers =
        ToHttpRequestHeaders(main_request_->headers);
    // The method is checked first and the headers just if it passes, so a request failing both
    // reports the method. For example, an unlisted DELETE with an unlisted X-Other gives the
    // method error.
    error = result->EnsureAllowedCrossOriginMethod(
        main_request_->method, exact_method_match_in_preflight_);
    if (!error) {
      error = result->EnsureAllowedCrossOriginHeaders(
          main_headers, main_request_->is_revalidating,
          wildcard_excludes_authorization_,
          AdAuctionPermission(*main_request_));
    }
    // Has to be read before `result` is moved into the cache below. It is worked out even when a
    // check failed, so the callback gets it along with the error.
    covered_by_wildcard = result->HasAuthorizationCoveredByWildcard(main_headers);
  }

  const int32_t net_error = error ? kErrFailed : kOk;
  // A result that refuses this request is not stored, and neither is one for a request that
  // disables the cache.
  if (net_error == kOk && !(main_request_->load_flags & kLoadDisableCache)) {
    const std::optional<url::SecurityOrigin> initiator =
        ToSecurityOrigin(main_request_->request_initiator);
    // PerformPreflightCheck tests the initiator just when it consults the cache, so a request that
    // bypassed the lookup is tested here, before the optional is read.
    CHECK(initiator);
    // The key uses the real initiator even for a tainted request, as the lookup does; otherwise a
    // stored result would not be found again.
    controller_->AppendToCache(*initiator,
                               ToCanonicalURL(main_request_->url),
                               network_isolation_key_, std::move(result));
  }
  // Running the callback as an rvalue empties it, which is how HandleResponseBody knows that an
  // answer was given. It comes last, after the cache is filled, so a check started from inside the
  // callback can already find the entry.
  std::move(completion_callback_).Run(net_error, error, covered_by_wildcard);
}

// Ends each load that was not redirected. If HandleResponseHeader has already answered, all that
// remains is removing the loader.
void PreflightLoader::HandleResponseBody(std::optional<std::string>) {
  if (completion_callback_) {
    // The load failed before any response came.
    int32_t net_error = loader_->GetNetError();
    // A load that ends without a response never counts as a passed check.
    if (net_error == kOk) net_error = kErrFailed;
    std::optional<CorsErrorStatus> status;
    const auto& completion = loader_->GetCompletionStatus();
    // The loader's own completion status is preferred; where there is none, one is made from the
    // error code.
    ReportCompletion(completion ? *completion
                                : lumom::CompletionStatusForError(net_error));
    // If the load itself was stopped by a CORS error, that error is passed on, so the caller gets
    // more than a bare network error.
    if (completion && completion->cors_error_status) {
      const lumom::CorsFailureRecord& record = *completion->cors_error_status;
      status = CorsErrorStatus{static_cast<CorsError>(record.cors_error),
                               record.detail_text, record.cors_flag};
    }
    std::move(completion_callback_).Run(net_error, status, false);
  }
  controller_->RemoveLoader(this);  // Destroys `this`.
}

// PreflightController --------------------------------------------------------

PreflightController::PreflightController(std::function<size_t(size_t)> random)
    : cache_(std::move(random)) {}

// Loaders hold a raw pointer to this controller, so they are destroyed first, while its other
// members still exist. Their destructor does not run a pending completion callback.
PreflightController::~PreflightController() { loaders_.clear(); }

// The callback may run before this returns, on a passing cache hit, so callers must be ready for
// an answer during the call.
void PreflightController::PerformPreflightCheck(
    PreflightCompletionCallback callback,
    const lumom::URLRequestRecord& request, const PreflightOptions& options,
    lumom::URLLoaderFactory* factory) {
  net::NetworkIsolationKey key;
  // The isolation info in the options wins when it has a top frame origin; then come the request's
  // trusted params, and with neither the key stays default. The loader stores its result under
  // this same key.
  if (options.isolation_info.top_frame_origin) {
    key = ToNetworkIsolationKey(options.isolation_info);
  } else if (request.trusted_params) {
    key = ToNetworkIsolationKey(request.trusted_params->isolation_info);
  }

  // Any flag in the mask skips the lookup. Storing is decided separately, by kLoadDisableCache in
  // HandleResponseHeader.
  if (!(request.load_flags & kPreflightCacheLoadFlags)) {
    const std::optional<url::SecurityOrigin> initiator =
        ToSecurityOrigin(request.request_initiator);
    CHECK(initiator) << "a preflight needs an initiator";
    const url::CanonicalURL url = ToCanonicalURL(request.url);
    const net::HttpRequestHeaders headers =
        ToHttpRequestHeaders(request.headers);
    // Holds pointers to locals of this block, so it is good for this one call and must not be
    // kept.
    PreflightLookup lookup;
    lookup.origin = &*initiator;
    lookup.url = &url;
    lookup.network_isolation_key = &key;
    lookup.credentials_mode =
        static_cast<CredentialsMode>(request.credentials_mode);
    lookup.method = request.method;
    lookup.headers = &headers;
    lookup.is_revalidating = request.is_revalidating;
    lookup.exact_method_match = options.exact_method_match_in_preflight;
    lookup.allow_ad_auction_content_type = AdAuctionPermission(request);
    const net::SourcedNetLog request_log(options.net_log);
    lookup.net_log = &request_log;
    const bool can_skip = cache_.CheckIfRequestCanSkipPreflight(lookup);
    if (can_skip) {
      // The last argument says whether "*" covered "authorization". It can be false here because a
      // cached "*" does not cover that header on a hit. Returning at once also keeps the
      // moved-from callback from being used again below.
      std::move(callback).Run(kOk, std::nullopt, false);
      return;
    }
  }

  auto loader = std::make_unique<PreflightLoader>(
      this, std::move(callback), request, options, std::move(key));
  // The raw pointer is taken before `loader` is moved from; it is both the map key and the way to
  // reach the loader afterwards.
  PreflightLoader* raw = loader.get();
  loaders_.emplace(raw, std::move(loader));
  // Started after it is registered: a handler that ends the load calls RemoveLoader, whose CHECK
  // fails for a loader not in the map.
  raw->Start(factory);
}

void PreflightController::ClearCorsPreflightCache(
    const std::optional<ClearDataFilter>& filter) {
  // The qualified name is needed, because inside this class the plain name finds this method and
  // not the free function.
  network::cors::ClearCorsPreflightCache(&cache_, filter);
}

void PreflightController::AppendToCache(
    const url::SecurityOrigin& origin, const url::CanonicalURL& url,
    const net::NetworkIsolationKey& network_isolation_key,
    std::unique_ptr<PreflightResult> result) {
  cache_.AppendEntry(origin, url, network_isolation_key, std::move(result));
}

// Called by a loader on itself, once per loader; a second call for the same one would fail the
// CHECK.
void PreflightController::RemoveLoader(PreflightLoader* loader) {
  auto it = loaders_.find(loader);
  CHECK(it != loaders_.end());
  // Moved out first: the loader may still be on the stack.
  std::unique_ptr<PreflightLoader> owned = std::move(it->second);
  // The map entry goes first and the loader is destroyed when `owned` leaves scope, so the map no
  // longer lists it while its destructor runs. The calling handler must not touch its members
  // after this returns.
  loaders_.erase(it);
}

}  // namespace network::cors
