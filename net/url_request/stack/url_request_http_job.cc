/*
 * Carries an http, https or WebSocket request through one HTTP transaction. Start gathers the
 * request's parameters, then first-party set metadata, cookies, a possible device-bound session
 * wait and the network delegate each get their turn before the transaction starts. Its answer
 * lands in OnStartCompleted, which either stores cookies and publishes the headers, asks the
 * client to decide, or fails. Restarts for credentials or a session refresh re-enter at the cookie
 * step, while certificate and permission restarts go straight to the transaction. Callbacks hold
 * weak handles, which Kill invalidates, and FinishRequest closes the accounting once.
 */
#include "net/url_request/stack/url_request_http_job.h"

#include "net/url_request/stack/url_request_same_site.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/trace_event/trace_event.h"
#include "base/metrics/histogram.h"
#include "base/metrics/histogram_handle.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/cert/cert_status_flags.h"
#include "net/cert/cert_verify_proc.h"
#include "net/log/net_log_capture_mode.h"
#include "net/cookies/cookie_semantics_delegate.h"
#include "net/cookies/first_party_set_lookup.h"
#include "net/cookies/same_site_context.h"
#include "net/filter/decoding_chain.h"
#include "net/http/http_response_headers.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/url_request/stack/fixed_user_agent_settings.h"
#include "net/url_request/redirect_util.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "net/url_request/stack/url_request_redirect_job.h"

namespace net {
namespace {

// The slices of the job's start steps, and of its transaction's answers.
constexpr char kTraceCategory[] = "net";
// Categories with this prefix stay off until a trace asks for them by name, so the slices for
// single answers and reads cost nothing in an ordinary trace.
constexpr char kDetailedTraceCategory[] = "disabled-by-default-net";

// The version code of TLS 1.3 in a connection status.
constexpr int kTls13VersionCode = 6;

// Net errors are negative, so the range runs downwards: the common name error is its upper end and
// the self-signed local network error its lower. The pinned key error is tested by itself because
// it lies outside that range. OnStartCompleted relies on this to choose between asking the client
// and failing.
bool IsCertificateError(int result) {
  return result == ERR_SSL_PINNED_KEY_NOT_IN_CERT_CHAIN ||
         (result <= ERR_CERT_COMMON_NAME_INVALID &&
          result >= ERR_CERT_SELF_SIGNED_LOCAL_NETWORK);
}

// The root of a request's verified chain by the compiled-in table's
// number: the first key of the chain the table knows, 0 for none; and by
// the number the verifier gave its anchor, when it gave one.
void RecordTrustAnchor(const SSLInfo& ssl_info) {
  // An empty hash list records nothing, whereas a chain with hashes of which none is known records
  // 0. The two cases therefore stay apart in the histogram.
  if (!ssl_info.public_key_hashes.empty()) {
    int32_t id = 0;
    for (const PublicKeyHash& hash : ssl_info.public_key_hashes) {
      id = TrustAnchorHistogramIdForSpki(hash.Bytes());
      if (id != 0) break;
    }
    base::RecordHistogramSparse("Net.Certificate.TrustAnchor.Request", id);
  }
  if (ssl_info.trust_anchor_histogram_id) {
    base::RecordHistogramSparse("Net.Certificate.TrustAnchor2.Request",
                                *ssl_info.trust_anchor_histogram_id);
  }
}

// One COOKIE_INCLUSION_STATUS entry: what happened to a cookie sent with
// the request or set by its response. Its identity only when the log may
// hold sensitive data.
void AddCookieInclusionEvent(const SourcedNetLog& log,
                             std::string_view operation,
                             const StoredCookie* cookie,
                             const CookieInclusionVerdict& verdict) {
  // Leaving early spares the work when nobody is capturing. The lambda below captures its
  // arguments by reference, so it may run only while this call is still on the stack.
  if (!log.IsCapturing()) return;
  log.net_log()->AddEntry(
      NetLogEventType::COOKIE_INCLUSION_STATUS, log.source(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
        base::DictValue params;
        params.SetStringView("operation", operation);
        params.SetString("status", verdict.ToString());
        // A null cookie is a line that could not be made into a cookie, or one excluded while it
        // was being made; such an entry carries just the operation and the verdict.
        if (!cookie || !IncludesSensitive(mode)) return params;
        if (!cookie->name.empty()) params.SetStringView("name", cookie->name);
        if (!cookie->domain.empty())
          params.SetStringView("domain", cookie->domain);
        if (!cookie->path.empty()) params.SetStringView("path", cookie->path);
        if (!cookie->partition_key) {
          params.SetCString("partition_key", "(none)");
        } else {
          // Serializing a partition key can fail, and then the error text is logged in place of
          // the key so that the entry still shows that the cookie was partitioned.
          const SerializedPartitionKeyResult serialized =
              SerializePartitionKey(cookie->partition_key);
          params.SetString("partition_key", serialized.key
                                                ? serialized.key->ToDebugString()
                                                : serialized.error);
        }
        return params;
      });
}

bool IsQuotedClearCookiesValue(std::string_view value) {
  return value == "\"cookies\"" || value == "\"*\"";
}

// The referrer form leaves out credentials and fragment. Where a URL has no valid referrer form,
// its origin is logged instead.
std::string UrlForLog(const url::CanonicalURL& url) {
  return url.ForReferrer().is_valid() ? url.ForReferrer().spec()
                                      : url.OriginPart().spec();
}

// Main-frame loads only: bit 0 says the URL was already secure; 4 marks an
// upgrade decided by learned state, 2 one the compiled-in list also holds.
void RecordUpgradeDecision(
    int32_t load_flags, bool secure,
    TransportSecurityState::HttpsUpgradeDecision decision) {
  if (!(load_flags & LOAD_MAIN_FRAME_DEPRECATED)) return;
  // An https main-frame load to a host with learned state gives 1 + 4 = 5, the largest possible
  // sample; an http load to a preloaded host gives 2. A new decision value needs a weight that
  // keeps the sums distinct, and the bound of 6 raised to match.
  int32_t sample = secure ? 1 : 0;
  switch (decision) {
    case TransportSecurityState::HttpsUpgradeDecision::kNoUpgrade:
      break;
    case TransportSecurityState::HttpsUpgradeDecision::kUpgradeLearned:
      sample += 4;
      break;
    case TransportSecurityState::HttpsUpgradeDecision::kUpgradePreloaded:
      sample += 2;
      break;
  }
  static base::HistogramHandle net_http_request_sslupgrade_decision_histogram;
  base::RecordHistogramExactLinear(
      net_http_request_sslupgrade_decision_histogram,
      "Net.HttpRequestSSLUpgradeDecision", sample, 6);
}

// A byte count as a histogram sample: past 2^31 - 1 it lands in the
// overflow bucket instead of wrapping to a negative count.
int32_t ClampedCount(int64_t count) {
  // The clamp runs in 64 bits before the cast: 3,000,000,000 becomes 2,147,483,647 and a negative
  // count becomes 0.
  return static_cast<int32_t>(std::clamp<int64_t>(
      count, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Chooses between a real HTTP job and an internal redirect to the secure scheme. The upgrade
// decision is looked up even for URLs that are already secure, because the histogram wants it, but
// only an insecure URL is ever redirected for it. A context without transport security state never
// upgrades.
std::unique_ptr<URLRequestJob> URLRequestHttpJob::Create(
    URLRequestImpl* request) {
  URLRequestContextImpl* context = request->context();
  const url::CanonicalURL& url = request->current_url();
  const int32_t load_flags = request->effective_load_flags();
  const bool secure = url.HasScheme("https") || url.HasScheme("wss");
  TransportSecurityState::HttpsUpgradeDecision decision =
      TransportSecurityState::HttpsUpgradeDecision::kNoUpgrade;
  if (TransportSecurityState* state = context->transport_security_state()) {
    // A frame keyed by a nonce is no top-level navigation of its own.
    const IsolationInfo& isolation = request->isolation_info();
    const bool top_level =
        isolation.request_type() == IsolationInfo::RequestType::kMainFrame &&
        !isolation.network_isolation_key().GetNonce().has_value();
    decision = state->NeedsHttpsUpgrade(
        url.HostWithoutBracketsView(), top_level, request->net_log());
  }
  // The bypass flag wins over any upgrade decision, so the load stays insecure even for a host
  // that demands HTTPS. That is why it is fatal to combine it with credentials, which would
  // otherwise travel in the clear.
  if (!secure && (load_flags & LOAD_SHOULD_BYPASS_HSTS)) {
    CHECK(!request->allow_credentials())
        << "a request that bypasses HSTS must not carry credentials";
  } else if (!secure &&
             decision != TransportSecurityState::HttpsUpgradeDecision::kNoUpgrade) {
    RecordUpgradeDecision(load_flags, secure, decision);
    // Status 307 makes the follower repeat the request with the same method and body, so an
    // upgraded POST stays a POST.
    return std::make_unique<URLRequestRedirectJob>(
        request, UpgradeSchemeToSecure(url), 307, "HSTS");
  }
  RecordUpgradeDecision(load_flags, secure, decision);
  return std::make_unique<URLRequestHttpJob>(request,
                                             context->user_agent_settings());
}

URLRequestHttpJob::URLRequestHttpJob(
    URLRequestImpl* request, const FixedUserAgentSettings* user_agent_settings)
    : URLRequestJob(request),
      ttfb_start_time_(base::WallClockNow()),
      user_agent_settings_(user_agent_settings) {}

URLRequestHttpJob::~URLRequestHttpJob() {
  // The flag is set while the delegate holds pointers to this job's header and URL members. It
  // must be cleared by the hook's answer or by NotifyURLRequestDestroyed before the job goes.
  CHECK(!headers_hook_pending_) << "destroyed inside the headers hook";
  // A job that never reached the end of its body is accounted for here as aborted. After a normal
  // end or a dropped transaction finished_ is already set and nothing is recorded twice.
  if (!finished_) FinishRequest(CompletionCause::kCompletionAborted);
}

void URLRequestHttpJob::SetUpload(UploadDataStream* upload) {
  request_info_.upload_data_stream = upload;
}

void URLRequestHttpJob::SetExtraRequestHeaders(
    const HttpRequestHeaders& headers) {
  request_info_.extra_headers = headers;
}

void URLRequestHttpJob::SetDictionaryGetter(SharedDictionaryGetter getter) {
  CHECK(request_info_.dictionary_getter.is_null())
      << "the dictionary getter is set once";
  request_info_.dictionary_getter = std::move(getter);
}

void URLRequestHttpJob::SetPriority(NetRequestPriority priority) {
  // Kept even when a transaction exists: it also selects the task runner for posted steps and the
  // priority under which completion time is recorded. A transaction created later starts with it.
  priority_ = priority;
  if (transaction_) transaction_->ChangePriority(priority);
}

// Copies what the transaction needs out of the request into request_info_, which the transaction
// is given by pointer. The upload, extra headers and dictionary getter are not touched here, so
// their setters must have run before. Restarts do not come back to this method; they reuse the
// same request_info_.
void URLRequestHttpJob::Start() {
  URLRequestImpl* request = this->request();
  request_info_.url = request->current_url();
  request_info_.method = request->method();
  request_info_.network_isolation_key =
      request->isolation_info().network_isolation_key();
  request_info_.network_anonymization_key =
      request->isolation_info().network_anonymization_key();
  request_info_.initiator = request->initiator();
  request_info_.reporting_upload_depth = request->reporting_upload_depth();
  request_info_.load_flags = request->effective_load_flags();
  request_info_.idempotency = static_cast<Idempotency>(request->idempotency());
  const IsolationInfo& isolation = request->isolation_info();
  request_info_.frame_origin = isolation.frame_origin();
  request_info_.is_main_frame_navigation =
      isolation.request_type() == IsolationInfo::RequestType::kMainFrame;
  request_info_.is_subframe_document_resource =
      isolation.request_type() == IsolationInfo::RequestType::kSubFrame;
  request_info_.is_shared_resource = request->is_shared_resource();
  request_info_.top_frame_origin = isolation.top_frame_origin();
  request_info_.priority_incremental = request->priority_incremental();
  request_info_.secure_dns_policy =
      static_cast<SecureDnsPolicy>(request->secure_dns_policy());
  request_info_.traffic_annotation_hash =
      request->traffic_annotation().unique_id_hash_code;
  request_info_.target_network = request->target_network();
  request_info_.is_navigation_to_document =
      request->is_navigation_to_document();
  // Which first-party sets the request's site and its top-frame site
  // belong to: the cookie store's semantics delegate knows, maybe later;
  // without one the metadata is empty and known at once.
  request->net_log().BeginEvent(NetLogEventType::FIRST_PARTY_SETS_METADATA);
  CookieJar* cookie_store = request->context()->cookie_store();
  std::optional<FirstPartySetAnswer> answer = FirstPartySetMetadataFor(
      SchemefulSite(request_info_.url), request->isolation_info(),
      cookie_store ? cookie_store->cookie_semantics_delegate() : nullptr,
      base::BindSingleUse(&URLRequestHttpJob::OnGotFirstPartySetMetadata,
                          weak_factory_.GetWeakHandle()));
  // A value returned here is the answer known at once, and the job continues on this stack.
  // Otherwise the bound callback continues it later, and the log event begun above stays open
  // until then.
  if (answer) {
    OnGotFirstPartySetMetadata(std::move(answer->first), answer->second);
  }
}

// Runs once for a job and prepares everything that stays the same over restarts: run ids, privacy
// mode and the headers that do not depend on cookies. RestartTransaction later removes just the
// Cookie header and relies on the others still being in request_info_. The metadata is stored
// first because the delegate's cookie filter reads it in SetCookieHeaderAndStart.
void URLRequestHttpJob::OnGotFirstPartySetMetadata(
    FirstPartySetMetadata metadata, ClearFilterMatch match) {
  TRACE_EVENT(kTraceCategory, "URLRequestHttpJob::OnGotFirstPartySetMetadata",
              base::trace_event::Flow::Global(request()->net_log().TraceId()));
  fps_metadata_ = std::move(metadata);
  request_info_.clear_run_id = match.clear_at_run_id;
  request_info_.current_run_id = match.browser_run_id;
  SourcedNetLog& net_log = request()->net_log();
  if (net_log.IsCapturing()) {
    net_log.net_log()->AddEntry(
        NetLogEventType::FIRST_PARTY_SETS_METADATA, net_log.source(),
        NetLogEventPhase::END, [&](NetLogCaptureMode) {
          auto describe = [](const std::optional<FirstPartySetMember>& member) {
            return member ? member->ToDebugString() : std::string("none");
          };
          base::DictValue params;
          params.SetString("cache_filter",
                           match.clear_at_run_id
                               ? std::to_string(*match.clear_at_run_id)
                               : std::string("none"));
          params.SetString("frame_entry", describe(fps_metadata_.frame_member));
          params.SetString("top_frame_primary",
                           describe(fps_metadata_.top_frame_member));
          return params;
        });
  }
  request_info_.privacy_mode = ComputePrivacyMode();
  net_log.AddEventWithStringParams(
      NetLogEventType::COMPUTED_PRIVACY_MODE, "privacy_mode",
      PrivacyModeToString(request_info_.privacy_mode));
  HttpRequestHeaders& headers = request_info_.extra_headers;
  // A Referer among the caller's extra headers is never sent as it stands: the request's own
  // referrer decides. If that one is not a valid URL, the request goes out without the header.
  headers.Erase("Referer");
  const url::CanonicalURL referrer(request()->referrer());
  if (referrer.is_valid()) headers.Put("Referer", referrer.spec());
  // The caller's own User-Agent wins over the settings. Without settings the header is still
  // added, with an empty value.
  headers.PutIfAbsent("User-Agent", user_agent_settings_
                                        ? user_agent_settings_->UserAgent()
                                        : std::string());
  URLRequestContextImpl* context = request()->context();
  headers.AddAcceptEncodingIfMissing(request_info_.url,
                                     request()->accepted_content_codings(),
                                     context->enable_brotli(),
                                     context->enable_zstd());
  if (user_agent_settings_) {
    const std::string accept_language = user_agent_settings_->AcceptLanguage();
    // An empty language list adds no header at all, and a value the caller supplied is left alone.
    if (!accept_language.empty()) {
      headers.PutIfAbsent("Accept-Language", accept_language);
    }
  }
  if (context->cookie_store() && request()->allow_credentials()) {
    AddCookieHeaderAndStart();
  } else {
    StartTransaction();
  }
}

// Turns the credentials setting into the mode the cookie step and the transaction obey. A request
// without credentials is private whatever the delegate thinks, and its client certificate setting
// picks which of the two private modes applies. The delegate is asked only when credentials are
// allowed, and the process-wide cookie switch answers only when there is no delegate.
PrivacyMode URLRequestHttpJob::ComputePrivacyMode() {
  if (!request()->allow_credentials()) {
    return request()->send_client_certificates()
               ? PrivacyMode::kEnabled
               : PrivacyMode::kEnabledWithoutClientCerts;
  }
  if (NetworkDelegate* delegate = request()->context()->network_delegate()) {
    return delegate->ForcePrivacyMode(request());
  }
  return URLRequestImpl::DefaultCanUseCookies() ? PrivacyMode::kDisabled
                                                : PrivacyMode::kEnabled;
}

void URLRequestHttpJob::AddCookieHeaderAndStart() {
  TRACE_EVENT(kTraceCategory, "URLRequestHttpJob::AddCookieHeaderAndStart",
              base::trace_event::Flow::Global(request()->net_log().TraceId()));
  CookieAccessOptions options;
  // HttpOnly hides cookies from scripts, not from HTTP, so they are included. Excluded cookies are
  // asked for as well, because the request reports them with the reason they were left out.
  options.exclude_httponly = false;
  options.return_excluded_cookies = true;
  options.same_site_context = SendingSameSiteContext(*request());
  // The jar may answer inside this call or later; a job killed meanwhile
  // drops the answer.
  request()->context()->cookie_store()->GetCookieListWithOptionsAsync(
      request_info_.url, options,
      PartitionKeySet(request()->cookie_partition_key()),
      base::BindSingleUse(&URLRequestHttpJob::SetCookieHeaderAndStart,
                          weak_factory_.GetWeakHandle()));
}

void URLRequestHttpJob::SetCookieHeaderAndStart(
    const CookieWithOutcomeList& jar_included,
    const CookieWithOutcomeList& jar_excluded) {
  TRACE_EVENT(kTraceCategory, "URLRequestHttpJob::SetCookieHeaderAndStart",
              base::trace_event::Flow::Global(request()->net_log().TraceId()));
  // The jar's lists arrive as const references, so copies are made that the privacy mode or the
  // delegate can move cookies between.
  CookieWithOutcomeList included = jar_included;
  CookieWithOutcomeList excluded = jar_excluded;
  // In a private mode the delegate is not consulted: each cookie ends up in the excluded list.
  // Those the jar had already excluded get the user preference reason on top of their own, so
  // their verdicts may show several reasons.
  if (request_info_.privacy_mode == PrivacyMode::kEnabled ||
      request_info_.privacy_mode == PrivacyMode::kEnabledWithoutClientCerts) {
    for (CookieWithOutcome& cookie : included) {
      excluded.push_back(std::move(cookie));
    }
    included.clear();
    for (CookieWithOutcome& cookie : excluded) {
      cookie.outcome.verdict.AddExclusionReason(
          CookieInclusionVerdict::EXCLUDE_USER_PREFERENCES);
    }
  } else {
    // A refusal leaves the cookies still included to be sent; the log
    // shows it. Without a delegate the process-wide switch answers and no
    // cookie moves.
    NetworkDelegate* delegate = request()->context()->network_delegate();
    const bool allowed =
        delegate ? delegate->FilterCookiesToSend(request(), fps_metadata_,
                                                 &included, &excluded)
                 : URLRequestImpl::DefaultCanUseCookies();
    if (!allowed) {
      request()->net_log().AddEntry(
          NetLogEventType::COOKIE_GET_BLOCKED_BY_NETWORK_DELEGATE);
    }
  }
  if (!included.empty()) {
    std::vector<StoredCookie> cookies;
    cookies.reserve(included.size());
    for (const CookieWithOutcome& cookie : included) {
      cookies.push_back(cookie.cookie);
    }
    request_info_.extra_headers.Put("Cookie",
                                    StoredCookie::CookieHeaderLine(cookies));
    // Has to come before the loop below, which moves the cookies out of this list.
    RecordSentCookieMetrics(included);
  }
  // From here on the excluded list holds sent and unsent cookies alike, and only the verdicts tell
  // them apart. The request receives this one list for whoever asks what became of its cookies.
  for (CookieWithOutcome& cookie : included) excluded.push_back(std::move(cookie));
  for (const CookieWithOutcome& cookie : excluded) {
    AddCookieInclusionEvent(request()->net_log(), "send", &cookie.cookie,
                            cookie.outcome.verdict);
  }
  request()->set_maybe_sent_cookies(std::move(excluded));
  // Asked after the Cookie header is in place, since the service is handed the headers as they
  // would be sent. When it parks the request, nothing more may happen here: the refresh callback
  // restarts from the cookie step and arrives at this line again.
  if (DeferForDeviceBoundSession()) return;
  StartTransaction();
}

void URLRequestHttpJob::RecordSentCookieMetrics(
    const CookieWithOutcomeList& included) {
  const url::CanonicalURL& url = request()->current_url();
  const bool sent_secure = url.HasScheme("https") || url.HasScheme("wss");
  int32_t partitioned = 0;
  for (const CookieWithOutcome& cookie : included) {
    // 0 unknown; then by where the cookie was set and where it goes: 1
    // plain to plain, 2 secure to secure, 3 plain to secure, 4 secure to
    // plain.
    int32_t sample = 0;
    // Worked through: a cookie set over https and now sent over http gives 4, and one set over
    // http and now sent over https gives 3. A cookie whose origin scheme is unset stays at 0.
    switch (cookie.cookie.source_scheme) {
      case CookieSourceScheme::kUnset:
        break;
      case CookieSourceScheme::kNonSecure:
        sample = sent_secure ? 3 : 1;
        break;
      case CookieSourceScheme::kSecure:
        sample = sent_secure ? 2 : 4;
        break;
    }
    base::RecordHistogramExactLinear("Cookie.CookieSchemeRequestScheme",
                                     sample, 5);
    if (cookie.cookie.partition_key) ++partitioned;
  }
  // Recorded even when the count is 0, but only for requests that have a partition key, since
  // others could not carry partitioned cookies.
  if (request()->cookie_partition_key()) {
    base::RecordHistogramCustomCounts("Cookie.PartitionedCookiesInRequest",
                                      partitioned, 1, 100, 50);
  }
}

// Returns true when the request has been parked and the caller must not start the transaction. The
// metrics are recorded just on the pass that lets the request through. For example, a request
// parked twice returns true, true, then false, and records a count of 2 with the time since the
// first park.
bool URLRequestHttpJob::DeferForDeviceBoundSession() {
  DeviceBoundSessionHooks* service =
      request()->context()->device_bound_session_service();
  if (!service) return false;
  std::optional<DeferralAnswer> answer =
      service->ShouldDefer(*request(), &request_info_.extra_headers);
  if (answer) {
    // Only the first park sets the time, so the duration covers all waits and the restarts between
    // them.
    if (park_count_++ == 0) first_park_time_ = base::MonotonicNow();
    service->DeferRequestForRefresh(
        *request(), *answer,
        base::BindSingleUse(&URLRequestHttpJob::OnDeviceBoundSessionDeferralDone,
                            weak_factory_.GetWeakHandle(), *answer));
    return true;
  }
  base::RecordHistogramCounts100("Net.DeviceBoundSessions.RequestDeferralCount",
                                 park_count_);
  SessionUseLevel highest = SessionUseLevel::kNoUsage;
  // A request can involve several sessions; the histogram takes the highest usage level among
  // them, or no usage when the map is empty.
  for (const auto& [key, usage] : request()->device_bound_session_usage())
    highest = std::max(highest, usage);
  base::RecordHistogramExactLinear(
      "Net.DeviceBoundSessions.RequestDeferralDecision3",
      static_cast<int32_t>(highest), 8);
  if (park_count_ > 0) {
    base::RecordHistogramTimes(
        "Net.DeviceBoundSessions.TotalRequestDeferredDuration",
        base::MonotonicNow() - first_park_time_);
  }
  return false;
}

// Stores the outcome under the site and session, then rereads the cookies, which the refresh may
// have replaced. The time-to-first-byte clock is left running on purpose: no start result has
// consumed it yet, and restarting it here would fail the CHECK in RestartTimeToFirstByte.
void URLRequestHttpJob::OnDeviceBoundSessionDeferralDone(DeferralAnswer answer,
                                                         DeferralResult result) {
  if (answer.session_id) {
    request()->SetDeviceBoundSessionDeferralResult(
        DeviceSessionKey(RegistrableSite(request()->current_url()),
                         *answer.session_id),
        result);
  }
  RestartTransaction();
}

// Gives the delegate the last word on the headers. It answers either by return value or through
// the callback, and both ways meet in MaybeStartTransactionInternal, which ends the wait begun
// here. This also runs for each restart through the cookie step, so a delegate can be asked
// several times for one request.
void URLRequestHttpJob::StartTransaction() {
  TRACE_EVENT(kTraceCategory, "URLRequestHttpJob::StartTransaction",
              base::trace_event::Flow::Global(request()->net_log().TraceId()));
  NetworkDelegate* delegate = request()->context()->network_delegate();
  if (!delegate) {
    StartTransactionInternal();
    return;
  }
  BeginDelegateWait(NetLogEventType::NETWORK_DELEGATE_BEFORE_START_TRANSACTION);
  const int rv = delegate->NotifyBeforeStartTransaction(
      request(), request_info_.extra_headers,
      base::BindSingleUse(&URLRequestHttpJob::OnBeforeStartTransactionDone,
                          weak_factory_.GetWeakHandle()));
  if (rv != ERR_IO_PENDING) MaybeStartTransactionInternal(rv);
}

void URLRequestHttpJob::OnBeforeStartTransactionDone(
    int result, const std::optional<HttpRequestHeaders>& headers) {
  // The delegate's headers replace the whole set, not single entries; anything it leaves out, the
  // Cookie header included, is not sent.
  if (headers) request_info_.extra_headers = *headers;
  MaybeStartTransactionInternal(result);
}

void URLRequestHttpJob::MaybeStartTransactionInternal(int result) {
  EndDelegateWait(result);
  if (result == OK) {
    StartTransactionInternal();
    return;
  }
  request()->net_log().AddEventWithStringParams(NetLogEventType::CANCELLED,
                                                "source", "delegate");
  // The failure is posted because a delegate may answer inside StartTransaction, possibly still
  // inside the request's Start. The weak handle drops the task if the job is killed first.
  URLRequestHttpJobTaskRunner(priority_)->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::WeakHandle<URLRequestHttpJob> job, int result) {
            if (job) job->FailStart(result);
          },
          weak_factory_.GetWeakHandle(), result));
}

void URLRequestHttpJob::StartTransactionInternal() {
  // Restarts count as starts too: the estimator sees every transaction
  // start the request makes.
  if (NetworkQualityEstimator* estimator =
          request()->context()->network_quality_estimator()) {
    estimator->NotifyStartTransaction(*request());
  }
  int rv;
  auto on_start = base::BindSingleUse(&URLRequestHttpJob::OnStartCompleted,
                                      weak_factory_.GetWeakHandle());
  // Any existing transaction means a restart, and the stored credentials are used up by it. If a
  // device-bound session parks the request between SupplyCredentials and this point, they simply
  // wait in pending_credentials_. Empty credentials stand in when none were supplied.
  if (transaction_) {
    // A restart after authentication reuses the transaction.
    rv = transaction_->RestartWithAuth(
        pending_credentials_.value_or(UserCredentials(u"", u"")),
        std::move(on_start));
    pending_credentials_.reset();
  } else {
    transaction_ = request()->context()->http_transaction_factory()
                       ->CreateTransaction(priority_);
    CHECK(transaction_) << "the transaction factory made no transaction";
    WebSocketHandshakeStreamCreateHelper* websocket_helper = nullptr;
    // The WebSocket layer leaves its helper as user data on the request. A ws or wss request
    // without one is refused before the transaction starts, since nobody could take over the
    // upgraded stream.
    if (request_info_.url.IsWebSocketScheme()) {
      URLRequestImpl::UserData* data = request()->GetUserData("WebSocket");
      websocket_helper =
          data ? data->AsWebSocketHandshakeStreamCreateHelper() : nullptr;
    }
    if (request_info_.url.IsWebSocketScheme() && !websocket_helper) {
      // Only the WebSocket layer can take the stream such a request gets.
      rv = ERR_DISALLOWED_URL_SCHEME;
    } else if (request_info_.method == "CONNECT") {
      // CONNECT is how tunnels through proxies are set up, so a request may not use it as its own
      // method. This refusal and the one above never set transaction_start_time_, so such a job
      // records no completion times.
      rv = ERR_METHOD_NOT_SUPPORTED;
    } else {
      if (websocket_helper)
        transaction_->SetWebSocketHandshakeStreamCreateHelper(websocket_helper);
      // Bound without a weak handle: the transaction dies with the job.
      transaction_->SetConnectedCallback(
          base::BindReusable(&URLRequestHttpJob::ReportConnected, this));
      if (!dictionary_read_allowed_callback_.is_null()) {
        transaction_->SetReadAllowedCallback(dictionary_read_allowed_callback_);
      }
      if (request()->request_headers_callback()) {
        transaction_->SetRequestHeadersCallback(
            request()->request_headers_callback());
      }
      if (request()->early_response_headers_callback()) {
        transaction_->SetEarlyResponseHeadersCallback(
            request()->early_response_headers_callback());
      }
      if (request()->response_headers_callback()) {
        transaction_->SetResponseHeadersCallback(
            request()->response_headers_callback());
      }
      rv = transaction_->Start(&request_info_, std::move(on_start),
                               request()->net_log());
      // Set for the first start alone. Restarts leave it, so the total time covers authentication
      // rounds and the client's thinking time between them.
      transaction_start_time_ = base::MonotonicNow();
    }
  }
  // An immediate result is posted, so OnStartCompleted does not run inside the caller. The
  // callback made above has been given away by now, hence the separate binding in PostStep.
  if (rv != ERR_IO_PENDING)
    PostStep(FROM_HERE, &URLRequestHttpJob::OnStartCompleted, rv);
}

void URLRequestHttpJob::PostStep(const base::SourceLocation& from_here,
                                 void (URLRequestHttpJob::*step)(int),
                                 int result) {
  URLRequestHttpJobTaskRunner(priority_)->PostTask(
      from_here,
      base::BindSingleUse(step, weak_factory_.GetWeakHandle(), result));
}

// Measures from the job's construction, or from the latest restart, to the start result. Clearing
// the clock lets the CHECK catch a second result for the same start. It runs before
// OnStartCompleted looks at finished_, so the clock is cleared even for a result that is then
// ignored.
void URLRequestHttpJob::RecordTimeToFirstByte() {
  // Every start and restart sets it; only this measurement clears it.
  CHECK(!ttfb_start_time_.IsNull()) << "a start result came twice";
  const base::TimeDelta elapsed = base::WallClockNow() - ttfb_start_time_;
  ttfb_start_time_ = base::WallTime();
  static base::HistogramHandle net_http_time_to_first_byte_histogram;
  base::RecordHistogramCustomTimes(net_http_time_to_first_byte_histogram,
                                   "Net.HttpTimeToFirstByte", elapsed,
                                   base::TimeDelta::FromMilliseconds(10),
                                   base::TimeDelta::FromMinutes(3), 50);
  const HttpResponseInfo* info =
      transaction_ ? transaction_->ResponseInfo() : nullptr;
  if (info && SSLConnectionStatusToVersion(info->ssl_info.connection_status) ==
                  kTls13VersionCode &&
      IsMakerHost(request()->current_url())) {
    base::RecordHistogramMediumTimes("Net.HttpTimeToFirstByte.TLS13.Talvio",
                                     elapsed);
  }
}

// Every way of restarting after a start result must call this before the next result can arrive.
// Otherwise the CHECK in RecordTimeToFirstByte ends the process.
void URLRequestHttpJob::RestartTimeToFirstByte() {
  CHECK(ttfb_start_time_.IsNull()) << "a restart before the start result";
  ttfb_start_time_ = base::WallClockNow();
}

// Each start and restart of the transaction reports here. Success goes on to the delegate and the
// cookies. A certificate error, a missing local network permission or a wanted client certificate
// leaves the transaction alive and waits for the client, whose answer comes back through one of
// the Continue methods. An HTTPS-only host becomes a redirect, and everything else fails the
// request.
void URLRequestHttpJob::OnStartCompleted(int result) {
  TRACE_EVENT(kDetailedTraceCategory, "URLRequestHttpJob::OnStartCompleted",
              base::trace_event::Flow::Global(request()->net_log().TraceId()));
  RecordTimeToFirstByte();
  if (finished_) return;
  headers_received_time_ = base::MonotonicNow();
  if (transaction_ && transaction_->ResponseInfo()) {
    const HttpResponseInfo* info = transaction_->ResponseInfo();
    // A chain that failed verification has no trusted root worth counting, so certificate errors
    // are left out here.
    if (!IsCertificateError(result)) RecordTrustAnchor(info->ssl_info);
    RecordProxyChain(info->proxy_chain);
  }
  if (result == OK) {
    NetworkDelegate* delegate = request()->context()->network_delegate();
    if (!delegate) {
      StoreResponseCookies(OK);
      return;
    }
    BeginDelegateWait(NetLogEventType::NETWORK_DELEGATE_HEADERS_RECEIVED);
    // An earlier response of the same job, such as an authentication challenge, may have left a
    // URL here, and it must not apply to this one.
    fragment_keeping_redirect_url_ = url::CanonicalURL();
    IPEndPoint endpoint;
    if (transaction_) transaction_->RemoteEndpoint(&endpoint);
    std::optional<SSLInfo> ssl_info;
    if (transaction_ && transaction_->ResponseInfo())
      ssl_info = transaction_->ResponseInfo()->ssl_info;
    const int rv = delegate->NotifyHeadersReceived(
        request(),
        base::BindSingleUse(&URLRequestHttpJob::OnHeadersHookDone,
                            weak_factory_.GetWeakHandle()),
        GetResponseHeaders(), &delegate_response_headers_, endpoint,
        &fragment_keeping_redirect_url_, ssl_info);
    // The delegate must give a pending answer after this call has returned. An answer from inside
    // would clear the flag before it is set here, and the destructor's CHECK would then find it
    // still set.
    if (rv == ERR_IO_PENDING) {
      headers_hook_pending_ = true;
    } else {
      StoreResponseCookies(rv);
    }
    return;
  }
  if (IsCertificateError(result)) {
    TransportSecurityState* state =
        request()->context()->transport_security_state();
    // A fatal error is one the user may not override, as for hosts with strict transport security.
    // Blocked known interception is never marked fatal, and without transport security state
    // nothing is.
    const bool fatal =
        result != ERR_CERT_KNOWN_INTERCEPTION_BLOCKED && state &&
        state->CertErrorsAreFatalFor(request_info_.url.HostWithoutBracketsView());
    // The delegate judges the error by the certificate the server showed;
    // the request's response info keeps it for whoever asks later.
    const HttpResponseInfo* info =
        transaction_ ? transaction_->ResponseInfo() : nullptr;
    if (info) request()->mutable_response_info()->ssl_info = info->ssl_info;
    ReportCertificateError(result, info ? info->ssl_info : SSLInfo(), fatal);
    return;
  }
  if (result == ERR_LOCAL_NETWORK_PERMISSION_MISSING) {
    ReportLocalNetworkAccessRequest();
    return;
  }
  if (result == ERR_SSL_CLIENT_AUTH_CERT_NEEDED) {
    const HttpResponseInfo* info =
        transaction_ ? transaction_->ResponseInfo() : nullptr;
    // If the server's certificate request is missing there is nothing to show the client, and
    // control falls through to the plain failure at the end.
    if (info && info->cert_request_info) {
      ReportClientCertificateRequest(*info->cert_request_info);
      return;
    }
  }
  if (result == ERR_DNS_NAME_HTTPS_ONLY) {
    const HttpResponseInfo* info =
        transaction_ ? transaction_->ResponseInfo() : nullptr;
    // Must be read before DropTransaction, because the info belongs to the transaction that it
    // destroys.
    const base::WallTime request_time =
        info ? info->request_time : base::WallClockNow();
    DropTransaction();
    synthetic_response_info_ = std::make_unique<HttpResponseInfo>();
    synthetic_response_info_->request_time = request_time;
    // The DNS answer says the host is HTTPS only, so the job answers for the server with a 307 to
    // the secure URL. Since this goes directly to FinishResponseHeaders, neither the headers hook
    // nor cookie storage sees the made-up response.
    synthetic_response_info_->headers = SynthesizeRedirectHeaders(
        UpgradeSchemeToSecure(request()->current_url()), 307, "DNS",
        request_info_.extra_headers);
    ResponseHeadersToNetLog(request()->net_log(),
                            NetLogEventType::URL_REQUEST_FAKE_RESPONSE_HEADERS_CREATED,
                            *synthetic_response_info_->headers);
    FinishResponseHeaders();
    return;
  }
  // Set before failing so that ResponseInfo can still report what is known about the failed
  // exchange.
  if (transaction_) response_info_ = transaction_->ResponseInfo();
  FailStart(result);
}

void URLRequestHttpJob::OnHeadersHookDone(int result) {
  headers_hook_pending_ = false;
  StoreResponseCookies(result);
}

// Takes the headers hook's result and hands every Set-Cookie line either to the cookie store or
// directly to OnCookieStored with the reason it was refused. The headers are published only after
// the last outcome is in, so that a request made in reaction to them finds the cookies stored.
// Responses with no store, no headers or the do-not-save flag skip the whole step.
void URLRequestHttpJob::StoreResponseCookies(int result) {
  CHECK_EQ(cookie_writes_outstanding_, 0);
  EndDelegateWait(result);
  if (result != OK) {
    request()->net_log().AddEventWithStringParams(NetLogEventType::CANCELLED,
                                                  "source", "delegate");
    FailStart(result);
    return;
  }
  CookieJar* store = request()->context()->cookie_store();
  const HttpResponseHeaders* headers = GetResponseHeaders();
  if (!store || !headers ||
      (request_info_.load_flags & LOAD_DO_NOT_SAVE_COOKIES)) {
    FinishResponseHeaders();
    return;
  }
  // Only the quoted forms count: an unquoted "cookies" is no directive.
  bool clear_site_data_blocks_cookies = false;
  size_t position = 0;
  while (std::optional<std::string_view> value =
             headers->NextValue(&position, "Clear-Site-Data")) {
    // One matching value is enough. It makes every cookie of this same response fail to store,
    // since the response also asks for cookies to be cleared.
    if (IsQuotedClearCookiesValue(*value)) {
      clear_site_data_blocks_cookies = true;
      break;
    }
  }
  const std::optional<base::WallTime> server_time = headers->DateValue();
  CookieAccessOptions options;
  options.exclude_httponly = false;
  options.return_excluded_cookies = true;
  options.same_site_context = SettingSameSiteContext(*request());

  // The extra count keeps a write that completes at once from finishing
  // the headers before every line was handed over.
  cookie_writes_outstanding_ = 1;
  set_cookie_outcomes_.clear();
  position = 0;
  const std::optional<CookiePartitionKey> partition_key =
      request()->cookie_partition_key();
  const url::CanonicalURL& url = request()->current_url();
  while (std::optional<std::string_view> line =
             headers->NextValue(&position, "Set-Cookie")) {
    ++cookie_writes_outstanding_;
    CookieInclusionVerdict verdict;
    // Yields no cookie for a line that cannot be parsed; the line is still reported below, with
    // its verdict and without a cookie.
    std::optional<StoredCookie> cookie = CreateStoredCookie(
        url, *line, CookieClockNow(), server_time, partition_key,
        CookieSourceKind::kHttp, &verdict);
    // Only a cookie that was made whole goes with its outcome.
    std::optional<StoredCookie> kept =
        cookie && verdict.IsInclude() ? cookie : std::nullopt;
    if (cookie) {
      base::RecordHistogramBoolean("Cookie.SetCookieContainsPartitioned",
                                   cookie->partition_key.has_value());
      // MaySetCookie is called first in the condition, so it sees each parsed cookie, including
      // those already excluded. The extra reason is added only when the cookie was otherwise
      // acceptable.
      if (!MaySetCookie(*cookie, options) && verdict.IsInclude()) {
        verdict.AddExclusionReason(
            CookieInclusionVerdict::EXCLUDE_USER_PREFERENCES);
      }
    }
    if (clear_site_data_blocks_cookies) {
      verdict.AddExclusionReason(
          CookieInclusionVerdict::EXCLUDE_FAILURE_TO_STORE);
    }
    if (cookie && verdict.IsInclude()) {
      // The cookie itself moves into the store, which is why a copy was kept for the report. The
      // line is copied into a string so that the outcome does not depend on the headers staying
      // alive.
      store->SetCookieAsync(
          std::make_unique<StoredCookie>(std::move(*cookie)), url, options,
          base::BindSingleUse(&URLRequestHttpJob::OnCookieStored,
                              weak_factory_.GetWeakHandle(), std::move(kept),
                              std::string(*line)),
          CookieAccessOutcome(verdict));
    } else {
      OnCookieStored(std::move(kept), std::string(*line),
                     CookieAccessOutcome(verdict));
    }
  }
  // Gives back the extra count. With two lines stored at once the count runs 1, 2, 1, 2, 1 and
  // reaches 0 here. If both are answered later it is 2 after this line, and the second
  // OnCookieStored brings it to 0 and finishes.
  if (--cookie_writes_outstanding_ == 0) FinishResponseHeaders();
}

void URLRequestHttpJob::OnCookieStored(std::optional<StoredCookie> cookie,
                                       std::string line,
                                       CookieAccessOutcome outcome) {
  // A cookie that is already expired is how a server deletes one, so the log calls the operation
  // "expire" rather than "store".
  const bool expires =
      cookie && cookie->IsExpired(CookieClockNow());
  AddCookieInclusionEvent(request()->net_log(), expires ? "expire" : "store",
                          cookie ? &*cookie : nullptr, outcome.verdict);
  // Outcomes are listed in the order they complete, which may differ from the order of the lines
  // when the store answers some of them later.
  set_cookie_outcomes_.push_back(
      CookieAndLineOutcome{std::move(cookie), std::move(line), std::move(outcome)});
  if (--cookie_writes_outstanding_ == 0) FinishResponseHeaders();
}

// The common end for real and synthetic responses. Setting response_info_ makes status, media type
// and charset visible; until then those accessors report nothing, even though the transaction
// already has headers. A real response needs its transaction to be alive here.
void URLRequestHttpJob::FinishResponseHeaders() {
  response_info_ = synthetic_response_info_ ? synthetic_response_info_.get()
                                            : transaction_->ResponseInfo();
  ApplyStrictTransportSecurity();
  if (DeviceBoundSessionHooks* service =
          request()->context()->device_bound_session_service()) {
    service->ProcessRegistrationAndChallengeHeaders(*request(),
                                                    GetResponseHeaders());
  }
  request()->set_maybe_stored_cookies(std::move(set_cookie_outcomes_));
  // A moved-from vector has no guaranteed content, so it is cleared explicitly.
  set_cookie_outcomes_.clear();
  // The transaction can answer this challenge without the user, so the job restarts with empty
  // credentials and the client never sees the response.
  if (transaction_ && transaction_->CanRetryForAuth()) {
    RestartWithCredentials(UserCredentials(u"", u""));
    return;
  }
  HeadersReady();
}

void URLRequestHttpJob::ApplyStrictTransportSecurity() {
  TransportSecurityState* state =
      request()->context()->transport_security_state();
  const HttpResponseHeaders* headers = GetResponseHeaders();
  // Only a connection whose certificate verified can say that the host
  // wants secure connections only.
  if (!state || !headers || !response_info_ || !response_info_->ssl_info.cert ||
      IsCertStatusError(response_info_->ssl_info.cert_status)) {
    return;
  }
  const url::CanonicalURL& url = request()->current_url();
  // Strict transport security is defined for host names; an IP address cannot opt in.
  if (url.HostIsIPLiteral()) return;
  const std::string_view host = url.HostWithoutBracketsView();
  if (IsLocalhostName(host) && base::IsFeatureEnabled(kIgnoreHSTSForLocalhost))
    return;
  // Only the first such header counts, and further ones in the same response are ignored.
  std::optional<size_t> position =
      headers->Locate(0, "Strict-Transport-Security");
  std::string_view name, value;
  if (!position || !headers->NextLine(&*position, &name, &value)) return;
  // A value the state cannot parse leaves it as it was.
  (void)state->LearnHstsFromHeader(host, value);
}

// The order is one of precedence: a response made up by the job, then headers the delegate
// substituted, then what the server sent. Code that asks the transaction directly would miss the
// first two. Null until one of them exists.
const HttpResponseHeaders* URLRequestHttpJob::GetResponseHeaders() const {
  if (synthetic_response_info_) return synthetic_response_info_->headers.get();
  if (delegate_response_headers_) return delegate_response_headers_.get();
  const HttpResponseInfo* info =
      transaction_ ? transaction_->ResponseInfo() : nullptr;
  return info ? info->headers.get() : nullptr;
}

void URLRequestHttpJob::Kill() {
  // Goes first so that no answer from the jar, the delegate, the device-bound session service or a
  // posted step can reach the job once its transaction is gone.
  weak_factory_.InvalidateAll();
  if (transaction_) DropTransaction();
  URLRequestJob::Kill();
}

// Adds the bytes of dropped transactions to those of the current one: 500 earlier and 1,200 now
// give 1,700. The CHECK subtracts from the maximum instead of testing the sum, because a signed
// sum that overflows is undefined.
int64_t URLRequestHttpJob::TotalReceivedBytes() const {
  const int64_t current = transaction_ ? transaction_->TotalReceivedBytes() : 0;
  CHECK(current <= std::numeric_limits<int64_t>::max() - earlier_received_bytes_);
  return earlier_received_bytes_ + current;
}

int64_t URLRequestHttpJob::TotalSentBytes() const {
  const int64_t current = transaction_ ? transaction_->TotalSentBytes() : 0;
  CHECK(current <= std::numeric_limits<int64_t>::max() - earlier_sent_bytes_);
  return earlier_sent_bytes_ + current;
}

LoadState URLRequestHttpJob::CurrentLoadState() const {
  return transaction_ ? transaction_->CurrentLoadState() : LoadState::IDLE;
}

bool URLRequestHttpJob::LoadTiming(LoadTimingRecord* load_timing) const {
  // The time is null before the first answer and again after each restart, so timing from an
  // earlier round is never reported as that of the present one.
  if (!transaction_ || headers_received_time_.IsNull() ||
      !transaction_->LoadTiming(load_timing)) {
    return false;
  }
  load_timing->receive_headers_end = headers_received_time_;
  return true;
}

bool URLRequestHttpJob::Charset(std::string* charset) {
  return response_info_ && GetResponseHeaders() &&
         GetResponseHeaders()->Charset(charset);
}

void URLRequestHttpJob::ResponseInfo(HttpResponseInfo* info) {
  if (synthetic_response_info_) {
    *info = *synthetic_response_info_;
    return;
  }
  // Leaves the caller's object untouched when there is no response yet.
  if (!response_info_) return;
  *info = *response_info_;
  if (delegate_response_headers_) info->headers = delegate_response_headers_;
}

// False only when the redirect goes to exactly the valid URL that the delegate supplied in the
// headers hook, and true for all other targets.
bool URLRequestHttpJob::KeepsFragmentOnRedirect(
    const url::CanonicalURL& location) {
  return !(fragment_keeping_redirect_url_.is_valid() &&
           fragment_keeping_redirect_url_ == location);
}

// Web schemes are always acceptable targets. Any other target, including an invalid URL, is left
// to the job factory, and without a factory it is refused.
bool URLRequestHttpJob::IsRedirectAllowed(const url::CanonicalURL& location) {
  if (request()->every_redirect_is_safe()) return true;
  if (location.is_valid() &&
      (location.HasScheme("http") || location.HasScheme("https"))) {
    return true;
  }
  const SchemeJobFactory* factory = request()->context()->job_factory();
  return factory && factory->AcceptsRedirectTo(location);
}

// Maps 401 to the server's state and 407 to the proxy's, and marks that one as needed. A cancelled
// state stays cancelled, so after CancelAuth a challenge counts as an ordinary response.
// Credentials already supplied do not prevent a new prompt if the challenge comes again.
bool URLRequestHttpJob::NeedsCredentials() {
  const HttpResponseHeaders* headers = GetResponseHeaders();
  if (!transaction_ || !headers) return false;
  AuthState* state = nullptr;
  if (headers->response_code() == 401) state = &server_auth_;
  if (headers->response_code() == 407) state = &proxy_auth_;
  if (!state || *state == AuthState::kAuthCancelled) return false;
  *state = AuthState::kAuthNeeded;
  return true;
}

std::optional<AuthChallengeDetails> URLRequestHttpJob::AuthChallenge() {
  if (!response_info_) return std::nullopt;
  return response_info_->auth_challenge;
}

void URLRequestHttpJob::SupplyCredentials(const UserCredentials& credentials) {
  // At most one side is waiting at a time, so testing the proxy suffices. A 407 marks the proxy as
  // needed and the credentials move it on; a 401 that follows then finds it no longer waiting, and
  // the next credentials go to the server.
  if (proxy_auth_ == AuthState::kAuthNeeded) {
    proxy_auth_ = AuthState::kHaveCredentials;
  } else {
    server_auth_ = AuthState::kHaveCredentials;
  }
  RestartWithCredentials(credentials);
}

void URLRequestHttpJob::CancelAuth() {
  if (proxy_auth_ == AuthState::kAuthNeeded) {
    proxy_auth_ = AuthState::kAuthCancelled;
  } else {
    server_auth_ = AuthState::kAuthCancelled;
  }
  // The client reads the challenge's own body as the response.
  URLRequestHttpJobTaskRunner(priority_)->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](base::WeakHandle<URLRequestHttpJob> job) {
                       if (job) job->FinalHeadersReady();
                     },
                     weak_factory_.GetWeakHandle()));
}

void URLRequestHttpJob::RestartWithCredentials(
    const UserCredentials& credentials) {
  // Kept until StartTransactionInternal, because the cookie jar, the device-bound session service
  // and the delegate may all answer later.
  pending_credentials_ = credentials;
  RestartTimeToFirstByte();
  RestartTransaction();
}

// Forgets the previous response and runs again from the cookie step. Cookies are fetched anew
// because the response or a refresh may have changed them. response_info_ must be cleared now,
// since it points into the transaction, whose response is about to be replaced.
void URLRequestHttpJob::RestartTransaction() {
  TRACE_EVENT(kTraceCategory, "URLRequestHttpJob::RestartTransaction",
              base::trace_event::Flow::Global(request()->net_log().TraceId()));
  response_info_ = nullptr;
  delegate_response_headers_.reset();
  headers_received_time_ = base::MonotonicTime();
  request_info_.extra_headers.Erase("Cookie");
  request()->set_maybe_sent_cookies({});
  request()->set_maybe_stored_cookies({});
  if (request()->context()->cookie_store() && request()->allow_credentials()) {
    AddCookieHeaderAndStart();
  } else {
    StartTransaction();
  }
}

// Restarts in place on the same transaction: headers and cookies stay as they were sent and the
// delegate is not asked again. Does nothing if the transaction is already gone.
void URLRequestHttpJob::ContinueWithCertificate(
    X509CertificateRef client_cert, SSLPrivateKeyRef client_private_key) {
  if (!transaction_) return;
  headers_received_time_ = base::MonotonicTime();
  RestartTimeToFirstByte();
  const int rv = transaction_->RestartWithCertificate(
      std::move(client_cert), std::move(client_private_key),
      base::BindSingleUse(&URLRequestHttpJob::OnStartCompleted,
                          weak_factory_.GetWeakHandle()));
  if (rv != ERR_IO_PENDING)
    PostStep(FROM_HERE, &URLRequestHttpJob::OnStartCompleted, rv);
}

// Answers ReportLocalNetworkAccessRequest, which leaves the transaction alive, so its absence is
// fatal here. Unlike the other restarts this one insists on a later answer and has no path for an
// immediate result.
void URLRequestHttpJob::ContinueWithLocalNetworkAccess() {
  CHECK(transaction_);
  headers_received_time_ = base::MonotonicTime();
  RestartTimeToFirstByte();
  const int rv = transaction_->RestartIgnoringLastError(
      base::BindSingleUse(&URLRequestHttpJob::OnStartCompleted,
                          weak_factory_.GetWeakHandle()));
  CHECK_EQ(rv, ERR_IO_PENDING)
      << "a transaction granted local network access answered at once";
}

void URLRequestHttpJob::FailWithoutLocalNetworkAccess() {
  headers_received_time_ = base::MonotonicTime();
  FailStart(ERR_LOCAL_NETWORK_PERMISSION_MISSING);
}

// The client's answer to a certificate error that it chose to accept. The transaction remembers
// which error to pass over, so no argument is needed.
void URLRequestHttpJob::ContinueDespiteLastError() {
  if (!transaction_) return;
  headers_received_time_ = base::MonotonicTime();
  RestartTimeToFirstByte();
  const int rv = transaction_->RestartIgnoringLastError(
      base::BindSingleUse(&URLRequestHttpJob::OnStartCompleted,
                          weak_factory_.GetWeakHandle()));
  if (rv != ERR_IO_PENDING)
    PostStep(FROM_HERE, &URLRequestHttpJob::OnStartCompleted, rv);
}

bool URLRequestHttpJob::MimeType(std::string* mime_type) const {
  const HttpResponseHeaders* headers = GetResponseHeaders();
  return response_info_ && headers && headers->MediaType(mime_type);
}

int URLRequestHttpJob::ResponseCode() const {
  const HttpResponseHeaders* headers = GetResponseHeaders();
  // Gives -1 until FinishResponseHeaders has run, also while cookies are still being stored.
  return response_info_ && headers ? headers->response_code() : -1;
}

void URLRequestHttpJob::NotifyURLRequestDestroyed() {
  // A request may be destroyed while the delegate is still holding the headers. Clearing the flag
  // here is what lets the destructor's CHECK pass in that case.
  headers_hook_pending_ = false;
  if (NetworkQualityEstimator* estimator =
          request()->context()->network_quality_estimator()) {
    estimator->NotifyURLRequestDestroyed(*request());
  }
}

void URLRequestHttpJob::CloseConnectionOnDestruction() {
  if (transaction_) transaction_->CloseConnectionOnDestruction();
}

// Turns a length error at the end of the body into a normal end when the decoded size matches. For
// example, with 1,000 declared, 400 bytes read from the network and 1,000 after decoding, the
// result becomes OK. With no declared length the value is -1 and the error stands.
int URLRequestHttpJob::FixMismatchedContentLength(int result) const {
  if ((result != ERR_CONTENT_LENGTH_MISMATCH &&
       result != ERR_INCOMPLETE_CHUNKED_ENCODING) ||
      !request()->response_headers()) {
    return result;
  }
  const int64_t declared =
      request()->response_headers()->BodyLength().value_or(-1);
  VLOG(1) << "ShouldFixMismatchedContentLength() \""
          << UrlForLog(request()->current_url()) << "\" content-length = "
          << declared << " pre total = " << prefilter_bytes_read()
          << " post total = " << postfilter_bytes_read();
  // A decoded body of exactly the declared size is whole: servers declare
  // the decoded length and then close early.
  if (declared >= 0 && postfilter_bytes_read() == static_cast<uint64_t>(declared)) {
    return OK;
  }
  return result;
}

int URLRequestHttpJob::ReadBody(NetBuffer* buffer, int size) {
  int rv = transaction_->Read(
      buffer, size,
      base::BindSingleUse(&URLRequestHttpJob::OnReadCompleted,
                          weak_factory_.GetWeakHandle()));
  rv = FixMismatchedContentLength(rv);
  // The pending code is negative too, so it has to be tested before the check for an end or an
  // error. A positive count means more body may follow and finishes nothing.
  if (rv == ERR_IO_PENDING) {
    read_pending_ = true;
  } else if (rv <= 0) {
    FinishRequest(CompletionCause::kCompletionFinished);
  }
  return rv;
}

void URLRequestHttpJob::OnReadCompleted(int result) {
  TRACE_EVENT(kDetailedTraceCategory, "URLRequestHttpJob::OnReadCompleted",
              base::trace_event::Flow::Global(request()->net_log().TraceId()));
  read_pending_ = false;
  result = FixMismatchedContentLength(result);
  // Zero is the end of the body and a negative value an error; both close the accounting before
  // the result is passed on.
  if (result <= 0) FinishRequest(CompletionCause::kCompletionFinished);
  RawReadDone(result);
}

void URLRequestHttpJob::BodyConsumed() {
  if (transaction_) transaction_->MarkBodyConsumed();
  FinishRequest(CompletionCause::kCompletionFinished);
}

// When the headers name a redirect target, the unread body is treated as consumed, so the cached
// entry counts as complete. Otherwise the cache must not keep a body that was never read to its
// end, and the write is stopped.
void URLRequestHttpJob::RedirectBodySkipped() {
  if (transaction_) {
    std::string location;
    const HttpResponseHeaders* headers = GetResponseHeaders();
    if (headers && headers->RedirectTarget(&location)) {
      transaction_->MarkBodyConsumed();
    } else {
      transaction_->StopCacheWrite();
    }
  }
  FinishRequest(CompletionCause::kCompletionFinished);
}

// Decides whether to repeat the request after the server asked for storage access to be activated.
// A request that already carries either override is not retried, which keeps a server that repeats
// the header from causing a loop. Responses that do not ask return before the histogram, so it
// counts only those that do.
bool URLRequestHttpJob::ShouldRetryWithStorageAccess() {
  const HttpResponseHeaders* headers = GetResponseHeaders();
  if (!headers ||
      !headers->AllowsStorageAccessRetry(
          request()->extra_request_headers().GetHeader("Origin"))) {
    return false;
  }
  // 2 retry, 1 asked for but not possible.
  int32_t outcome = 1;
  URLRequestImpl* request = this->request();
  if (request->context()->cookie_store() && request->allow_credentials()) {
    // A request whose status nobody asked for before learns it now, so
    // that a response header alone can never stop the process.
    if (request->StoredOrComputedStorageAccessStatus() == 1 &&
        !(request->cookie_setting_overrides() &
          (kStorageAccessGrantEligible | kStorageAccessRetried))) {
      outcome = 2;
    }
  }
  base::RecordHistogramExactLinear(
      "API.StorageAccessHeader.ActivateStorageAccessRetryOutcome", outcome, 3);
  return outcome == 2;
}

void URLRequestHttpJob::RetryBodySkipped() {
  FinishRequest(CompletionCause::kCompletionFinished);
}

std::unique_ptr<SourceStream> URLRequestHttpJob::MakeBodyStream() {
  if (!response_info_) return nullptr;
  std::unique_ptr<SourceStream> raw = URLRequestJob::MakeBodyStream();
  const HttpResponseHeaders* headers = GetResponseHeaders();
  if (!headers) return raw;
  std::vector<ContentCodingType> codings =
      ListResponseCodings(request()->accepted_content_codings(), *headers);
  // The client decodes by itself: it gets the raw bytes and the list of codings to undo. A
  // response to be used as a dictionary is still decoded here. No content encoding sample is
  // recorded on this path.
  if (request()->client_side_content_decoding_enabled() &&
      !headers->Contains("use-as-dictionary")) {
    client_decoding_codings_ = std::move(codings);
    return raw;
  }
  int32_t sample = 0;
  if (!codings.empty()) {
    // Only the first listed coding is counted: gzip followed by brotli records 2. An empty list or
    // another coding records 0.
    switch (codings.front()) {
      case ContentCodingType::kBrotli: sample = 1; break;
      case ContentCodingType::kGzip: sample = 2; break;
      case ContentCodingType::kDeflate: sample = 3; break;
      case ContentCodingType::kZstd: sample = 4; break;
      default: sample = 0; break;
    }
  }
  static base::HistogramHandle net_content_encoding_type2_histogram;
  base::RecordHistogramExactLinear(net_content_encoding_type2_histogram,
                                   "Net.ContentEncodingType2", sample, 5);
  return BuildDecodingChain(std::move(raw), codings);
}

// May be called from the end of the body, a dropped transaction and the destructor; the first call
// wins. A job that is read to its end and then killed therefore stays counted as finished.
void URLRequestHttpJob::FinishRequest(CompletionCause cause) {
  if (finished_) return;
  finished_ = true;
  if (NetworkQualityEstimator* estimator =
          request()->context()->network_quality_estimator()) {
    estimator->NotifyRequestCompleted(*request());
  }
  RecordCompletionMetrics(cause);
  request()->set_received_content_length(
      static_cast<int64_t>(prefilter_bytes_read()));
}

void URLRequestHttpJob::RecordCompletionMetrics(CompletionCause cause) {
  if (transaction_start_time_.IsNull()) return;
  const base::TimeDelta total = base::MonotonicNow() - transaction_start_time_;
  transaction_start_time_ = base::MonotonicTime();
  // Every job records these: kept handles spare each sample a lookup.
  static base::HistogramHandle total_time, success_time, cancel_time;
  // One handle for each priority, because the histogram name contains the number. The array is
  // indexed by the priority at completion, so HIGHEST must remain the largest value of the enum.
  static base::HistogramHandle
      success_by_priority[static_cast<int>(NetRequestPriority::HIGHEST) + 1];
  static base::HistogramHandle bytes_sent, bytes_received;
  static base::HistogramHandle prefilter_bytes, prefilter_cache, prefilter_net;
  static base::HistogramHandle cached_time, not_cached_time;
  base::RecordHistogramTimes(total_time, "Net.HttpJob.TotalTime", total);
  if (cause == CompletionCause::kCompletionFinished) {
    const int priority = static_cast<int>(priority_);
    base::HistogramAddTime(success_by_priority[priority].Get([&] {
      return base::TimesHistogramNamed("Net.HttpJob.TotalTimeSuccess.Priority" +
                                       std::to_string(priority));
    }),
                           total);
    base::RecordHistogramTimes(success_time, "Net.HttpJob.TotalTimeSuccess",
                               total);
  } else {
    base::RecordHistogramTimes(cancel_time, "Net.HttpJob.TotalTimeCancel",
                               total);
  }
  const HttpResponseInfo* info = response_info_;
  const bool cached = info && info->was_cached;
  // A response served wholly from the cache, with no network access and no bytes either way, would
  // only add zeros to the byte counts.
  if (!(cached && info && !info->network_accessed && TotalSentBytes() == 0 &&
        TotalReceivedBytes() == 0)) {
    base::RecordHistogramCustomCounts(bytes_sent, "Net.HttpJob.BytesSent2",
                                      ClampedCount(TotalSentBytes()), 1,
                                      50000000, 50);
    base::RecordHistogramCustomCounts(
        bytes_received, "Net.HttpJob.BytesReceived2",
        ClampedCount(TotalReceivedBytes()), 1, 50000000, 50);
  }
  const int status = request()->status();
  // A request still pending at this point counts as a success, because no error has been set on
  // it.
  const bool failed = status != OK && status != ERR_IO_PENDING;
  for (const auto& [key, result] :
       request()->device_bound_session_deferral_results()) {
    base::RecordHistogramExactLinear(
        failed ? "Net.DeviceBoundSessions.DeferralResultByOutcome.Failure"
               : "Net.DeviceBoundSessions.DeferralResultByOutcome.Success",
        static_cast<int32_t>(result), 9);
  }
  // Everything below describes a response. A job that failed or was cancelled before its response
  // was published ends here.
  if (!info) return;
  // QUIC timings are only comparable on the maker's own servers, which all
  // speak it.
  const bool used_quic = request()->current_url().HasScheme("https") &&
                         info->WasFetchedViaQuic() &&
                         IsMakerHost(request()->current_url());
  if (used_quic) {
    base::RecordHistogramMediumTimes("Net.HttpJob.TotalTime.Secure.Quic", total);
  }
  if (SSLConnectionStatusToVersion(info->ssl_info.connection_status) ==
          kTls13VersionCode &&
      IsMakerHost(request()->current_url())) {
    base::RecordHistogramTimes("Net.HttpJob.TotalTime.TLS13.Talvio", total);
  }
  const int32_t prefilter =
      ClampedCount(static_cast<int64_t>(prefilter_bytes_read()));
  base::RecordHistogramCustomCounts(prefilter_bytes,
                                    "Net.HttpJob.PrefilterBytesRead", prefilter,
                                    1, 50000000, 50);
  if (cached) {
    base::RecordHistogramTimes(cached_time, "Net.HttpJob.TotalTimeCached",
                               total);
    base::RecordHistogramCustomCounts(prefilter_cache,
                                      "Net.HttpJob.PrefilterBytesRead.Cache",
                                      prefilter, 1, 50000000, 50);
  } else {
    base::RecordHistogramTimes(not_cached_time,
                               "Net.HttpJob.TotalTimeNotCached", total);
    base::RecordHistogramCustomCounts(prefilter_net,
                                      "Net.HttpJob.PrefilterBytesRead.Net",
                                      prefilter, 1, 50000000, 50);
    if (request()->is_ad_request()) {
      base::RecordHistogramCustomCounts(
          "Net.HttpJob.PrefilterBytesRead.Ads.Net", prefilter, 1, 50000000,
          50);
    }
    if (used_quic) {
      base::RecordHistogramMediumTimes(
          "Net.HttpJob.TotalTimeNotCached.Secure.Quic", total);
    }
  }
}

void URLRequestHttpJob::DropTransaction() {
  // Accounting comes first: the metrics read response_info_, which points into the transaction,
  // and the byte totals, which add its bytes to the earlier ones. Adding them to the earlier
  // counts before this call would count them twice. The caller must have a transaction.
  FinishRequest(CompletionCause::kCompletionAborted);
  CHECK(transaction_->TotalReceivedBytes() <=
        std::numeric_limits<int64_t>::max() - earlier_received_bytes_);
  CHECK(transaction_->TotalSentBytes() <=
        std::numeric_limits<int64_t>::max() - earlier_sent_bytes_);
  earlier_received_bytes_ += transaction_->TotalReceivedBytes();
  earlier_sent_bytes_ += transaction_->TotalSentBytes();
  // Cleared before the transaction is destroyed so that it never points at freed memory.
  response_info_ = nullptr;
  transaction_.reset();
  delegate_response_headers_.reset();
  headers_received_time_ = base::MonotonicTime();
}

}  // namespace net
