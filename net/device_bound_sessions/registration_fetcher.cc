/*
 * Drives a registration or refresh as a chain of asynchronous steps, where each step either starts
 * the next one or ends the operation through the fetcher's Finish, which runs the caller's
 * callback. A start method stores the callback and the key, Sign decides whether a token is needed
 * and may be made, PostWithToken sends it, and OnFetchCompleted sorts the answer. A refresh
 * answered with 403 goes back to Sign, so signing and posting can repeat up to a limit. The steps
 * share the challenge, the key id and one request slot, which must still hold the last request
 * when an error is built, since its details come from there. Whether a session id was given at
 * creation decides between refresh and registration throughout.
 */
#include "net/device_bound_sessions/registration_fetcher.h"

#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/device_bound_sessions/session_binding_token.h"
#include "net/device_bound_sessions/session_instructions.h"
#include "net/log/sourced_net_log.h"
#include "url/url_replacements.h"

namespace net::device_bound_sessions {

namespace {

// Read here for its CheckSubdomainRegistration parameter: when that is false, a site-wide
// registration from another host finishes without fetching the well-known document.
constinit const base::Feature kDeviceBoundSessions{
    "DeviceBoundSessions", base::FEATURE_DISABLED_BY_DEFAULT};
// Read here for its CheckWellKnown parameter: when that is false, a federated registration goes
// straight to signing.
constinit const base::Feature kFederatedRegistration{
    "DeviceBoundSessionsFederatedRegistration", base::FEATURE_ENABLED_BY_DEFAULT};
// When this is off, Sign consults neither the cached token nor the quota, and OnTokenSigned stores
// no token.
constinit const base::Feature kSigningQuotaAndCaching{
    "DeviceBoundSessionSigningQuotaAndCaching", base::FEATURE_ENABLED_BY_DEFAULT};
// Refresh requests are then never held back by any session.
constinit const base::Feature kBypassDeferralsForRefreshRequests{
    "DeviceBoundSessionsBypassDeferralsForRefreshRequests",
    base::FEATURE_DISABLED_BY_DEFAULT};

// The size of one read, not a limit on the body, which grows by as many reads as it takes.
constexpr int kReadBufferSize = 4096;
// Sign increments its counter before comparing, so four attempts go ahead and the fifth ends with
// kTooManyChallenges.
constexpr int kMaxSigningAttempts = 4;
constexpr int32_t kTrafficAnnotationHash = 36463094;
constexpr char kWellKnownPath[] = "/.well-known/device-bound-sessions";

using E = SessionErrorType;
using unexportable_keys::HasValue;
using unexportable_keys::KeyServiceError;
using unexportable_keys::ServiceErrorOr;

// Separates failures that say nothing about the key itself, a key not ready yet or a service that
// has gone, from the rest, which count as a failed signing.
E KeyErrorType(KeyServiceError error) {
  return error == KeyServiceError::kKeyNotReady ||
                 error == KeyServiceError::kServiceDestroyed
             ? E::kTransientKeyError
             : E::kSigningFailed;
}

// An empty host keeps the host of the given URL. The scheme and port carry over in either case, so
// the document is asked for under the same scheme as the original URL.
url::CanonicalURL WithPath(const url::CanonicalURL& url, std::string_view host) {
  url::URLReplacements replacements;
  replacements.SetText(url::PATH, kWellKnownPath);
  if (!host.empty()) replacements.SetText(url::HOST, host);
  return url.WithReplacedComponents(replacements);
}

// The network error, else the status, else 0.
int32_t NetworkResult(const SessionFetchRequest& fetch) {
  if (fetch.result() != OK) return fetch.result();
  const HttpResponseHeaders* headers = fetch.request()->response_headers();
  return headers ? fetch.request()->GetResponseCode() : 0;
}

// Stricter than the check on the POST's answer: a 204 or another 2xx status does not count as a
// served document. The headers are tested before the response code is read.
bool FetchedWith200(const SessionFetchRequest& fetch) {
  return fetch.result() == OK && fetch.request()->response_headers() &&
         fetch.request()->GetResponseCode() == 200;
}

}  // namespace

SessionFetchRequest::SessionFetchRequest(URLRequestContext* context,
                                         const url::CanonicalURL& url,
                                         const NetLogSource& net_log_source,
                                         bool is_refresh_post)
    : request_(context->CreateRequest(url, NetRequestPriority::IDLE, this,
                                      TrafficAnnotation{kTrafficAnnotationHash},
                                      /*is_for_websockets=*/false, net_log_source)),
      buffer_(SizedNetBuffer::Create(kReadBufferSize)) {
  // A session never holds back its own refresh (its scope leaves the
  // refresh URL out); others may, unless refreshes bypass them all.
  if (is_refresh_post && base::IsFeatureEnabled(kBypassDeferralsForRefreshRequests))
    request_->set_device_bound_session_usage_mode(1);
}

SessionFetchRequest::~SessionFetchRequest() = default;

// The callback is stored before the request starts, so it is in place whenever the request reports
// back.
void SessionFetchRequest::Start(base::SingleUseClosure on_done) {
  on_done_ = std::move(on_done);
  request_->Start();
}

void SessionFetchRequest::OnResponseStarted(URLRequest*, int net_error) {
  result_ = net_error;
  if (net_error != OK) {
    Finish(net_error);
    return;
  }
  // Success here covers only the headers. The result can still turn into an error while the body
  // is read.
  ReadLoop();
}

// Runs for a read that ReadLoop left pending. Zero bytes mark the end of the body and become the
// result OK; a negative value is a network error, and the part of the body read before it stays in
// body_.
void SessionFetchRequest::OnReadCompleted(URLRequest*, int bytes_read) {
  if (bytes_read <= 0) {
    Finish(bytes_read);
    return;
  }
  body_.append(buffer_->data(), bytes_read);
  ReadLoop();
}

// Keeps reading for as long as reads complete at once, and leaves on ERR_IO_PENDING because
// OnReadCompleted then resumes the loop. A body of 5000 bytes may arrive as 4096, then 904, then
// 0, and the 0 finishes the request with OK.
void SessionFetchRequest::ReadLoop() {
  for (;;) {
    const int read = request_->Read(buffer_.get(), buffer_->size());
    if (read == ERR_IO_PENDING) return;
    if (read <= 0) {
      Finish(read);
      return;
    }
    body_.append(buffer_->data(), read);
  }
}

// The result is set before the callback runs because the callback reads it. Running the callback
// uses it up, and it may already put another request in the fetcher's slot, so nothing here
// follows it.
void SessionFetchRequest::Finish(int result) {
  result_ = result;
  if (on_done_) std::move(on_done_).Run();
}

// Takes only the endpoint and session id out of param. The challenge and authorization stay in it
// for the start method, which receives the param next. The constructor is private, hence the plain
// new instead of make_unique.
std::unique_ptr<SessionRegistrationFetcher> SessionRegistrationFetcher::Create(
    RegistrationFetcherParam& param, SessionService* session_service,
    unexportable_keys::UnexportableKeysService* key_service,
    SessionRequestStack* requests, IsolationInfo isolation_info,
    std::optional<NetLogSource> net_log_source,
    std::optional<url::SecurityOrigin> initiator,
    unexportable_keys::BackgroundTaskPriority key_priority) {
  return std::unique_ptr<SessionRegistrationFetcher>(new SessionRegistrationFetcher(
      std::move(param.endpoint), std::move(param.session_id), session_service,
      key_service, requests, std::move(isolation_info),
      std::move(net_log_source), std::move(initiator), key_priority));
}

SessionRegistrationFetcher::SessionRegistrationFetcher(
    url::CanonicalURL fetch_url, std::optional<std::string> session_id,
    SessionService* session_service,
    unexportable_keys::UnexportableKeysService* key_service,
    SessionRequestStack* requests, IsolationInfo isolation_info,
    std::optional<NetLogSource> net_log_source,
    std::optional<url::SecurityOrigin> initiator,
    unexportable_keys::BackgroundTaskPriority key_priority)
    : fetch_url_(std::move(fetch_url)),
      session_id_(std::move(session_id)),
      session_service_(session_service),
      key_service_(key_service),
      requests_(requests),
      isolation_info_(std::move(isolation_info)),
      net_log_source_(std::move(net_log_source)),
      initiator_(std::move(initiator)),
      key_priority_(key_priority) {}

SessionRegistrationFetcher::~SessionRegistrationFetcher() = default;

// Identifies the session under the site of the fetch URL. The callers use it only once
// is_refresh() holds, so a session id is present.
DeviceSessionKey SessionRegistrationFetcher::SessionKey() const {
  return DeviceSessionKey(RegistrableSite(fetch_url_), session_id_.value_or(""));
}

void SessionRegistrationFetcher::StartCreateTokenAndFetch(
    RegistrationFetcherParam param, std::vector<SignatureAlgorithm> algorithms,
    Callback callback) {
  // One operation at a time: a second start while a callback is still waiting would replace it,
  // and the first caller would never hear back.
  CHECK(!completion_callback_);
  completion_callback_ = std::move(callback);
  // Kept in members because key generation finishes later; OnKeyGenerated hands both to Sign.
  challenge_ = std::move(param.challenge);
  authorization_ = std::move(param.authorization);
  // The weak handle lets the key service finish after the fetcher is destroyed; the callback is
  // then dropped.
  key_service_->GenerateSigningKeyAsync(
      std::move(algorithms), key_priority_,
      base::BindSingleUse(&SessionRegistrationFetcher::OnKeyGenerated,
                          weak_factory_.GetWeakHandle()));
}

void SessionRegistrationFetcher::OnKeyGenerated(
    ServiceErrorOr<SigningKeyId> result) {
  if (!HasValue(result)) {
    // No request has been made at this point, so a plain error is enough and there are no fetch
    // details to add.
    Finish(RegistrationResult(SessionError(E::kKeyGenerationFailed)));
    return;
  }
  key_id_ = std::get<0>(result);
  Sign(challenge_, authorization_);
}

// The key exists already, so signing begins at once and the challenge need not be stored first.
void SessionRegistrationFetcher::StartFetchWithExistingKey(
    RegistrationFetcherParam param, SigningKeyId key_id, Callback callback) {
  CHECK(!completion_callback_);
  completion_callback_ = std::move(callback);
  key_id_ = key_id;
  Sign(std::move(param.challenge), std::move(param.authorization));
}

void SessionRegistrationFetcher::StartFetchWithFederatedKey(
    RegistrationFetcherParam param, SigningKeyId key_id,
    url::CanonicalURL provider_url, Callback callback) {
  CHECK(!completion_callback_);
  completion_callback_ = std::move(callback);
  key_id_ = key_id;
  // Needed again in OnRelyingPartyWellKnown, which compares this URL's origin with the provider
  // that the relying party names.
  provider_url_ = std::move(provider_url);
  challenge_ = std::move(param.challenge);
  authorization_ = std::move(param.authorization);
  // Both sites must agree before the key is used: first the provider's document has to list the
  // relying origin, then the relying party's document has to name the provider. Only then does
  // OnRelyingPartyWellKnown call Sign.
  if (base::ReadFeatureParamBool(kFederatedRegistration, "CheckWellKnown", true)) {
    FetchWellKnown(WithPath(provider_url_, ""),
                   base::BindSingleUse(&SessionRegistrationFetcher::OnProviderWellKnown,
                                       weak_factory_.GetWeakHandle()));
    return;
  }
  Sign(challenge_, authorization_);
}

// The gate before each POST. It takes its arguments by value because callers pass the members
// themselves, and a retry passes a new challenge that has to replace the stored one. The key id
// must be set by now.
void SessionRegistrationFetcher::Sign(std::optional<std::string> challenge,
                                      std::optional<std::string> authorization) {
  CHECK(key_id_);
  challenge_ = std::move(challenge);
  authorization_ = std::move(authorization);
  // With nothing to sign over, the POST goes out without a token and no attempt is counted. For a
  // refresh, a 403 can then lead to a challenge to sign.
  if (!challenge_ && !authorization_) {
    PostWithToken(std::nullopt);
    return;
  }
  // Counted before the cache lookup, so a reused token uses up an attempt too. This bounds the
  // loop of 403 answers: if the first POST carried a signed challenge, the fourth 403 brings the
  // fifth attempt and ends the refresh.
  if (++signing_attempts_ > kMaxSigningAttempts) {
    Finish(RegistrationResult(ErrorWithDetails(E::kTooManyChallenges)));
    return;
  }
  const RegistrableSite site(fetch_url_);
  if (base::IsFeatureEnabled(kSigningQuotaAndCaching)) {
    if (is_refresh()) {
      std::optional<CachedSignature> cached =
          session_service_->GetCachedSignature(SessionKey());
      // A token answers one challenge with one key, so both must match before it is reused. The
      // lookup comes ahead of the quota, so a reused token neither needs quota nor spends it.
      if (cached && challenge_ && cached->challenge == *challenge_ &&
          cached->key_id == *key_id_) {
        PostWithToken(cached->token);
        return;
      }
    }
    if (session_service_->SigningQuotaExceeded(site)) {
      Finish(RegistrationResult(ErrorWithDetails(E::kSigningQuotaExceeded)));
      return;
    }
    // Charged before the key is used, so an attempt whose signing later fails has still been
    // counted against the site.
    session_service_->RecordSigningForQuota(site);
  }
  CreateTokenAndSign();
}

void SessionRegistrationFetcher::CreateTokenAndSign() {
  // The algorithm and public key are fetched up front because both the token payload and the later
  // signature step need them; a failure of either ends the operation before anything is signed.
  ServiceErrorOr<SignatureAlgorithm> algorithm = key_service_->GetAlgorithm(*key_id_);
  if (!HasValue(algorithm)) {
    Finish(RegistrationResult(ErrorWithDetails(KeyErrorType(std::get<1>(algorithm)))));
    return;
  }
  ServiceErrorOr<std::vector<uint8_t>> spki =
      key_service_->GetSubjectPublicKeyInfo(*key_id_);
  if (!HasValue(spki)) {
    Finish(RegistrationResult(ErrorWithDetails(KeyErrorType(std::get<1>(spki)))));
    return;
  }
  // Only a registration token is built from the public key and the authorization; a refresh token
  // takes just the challenge and the algorithm.
  std::optional<std::string> unsigned_token =
      is_refresh()
          ? CreateRefreshTokenPayload(challenge_, std::get<0>(algorithm))
          : CreateRegistrationTokenPayload(challenge_, std::get<0>(algorithm),
                                           std::get<0>(spki), authorization_);
  if (!unsigned_token) {
    Finish(RegistrationResult(ErrorWithDetails(E::kSigningFailed)));
    return;
  }
  // The span below points into this copy because the same call moves unsigned_token into the
  // callback, and the order in which arguments are evaluated is not fixed.
  const std::string text = *unsigned_token;
  key_service_->SignAsync(
      *key_id_,
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
      key_priority_,
      base::BindSingleUse(&SessionRegistrationFetcher::OnTokenSigned,
                          weak_factory_.GetWeakHandle(), std::move(*unsigned_token),
                          std::get<0>(algorithm), std::get<0>(std::move(spki))));
}

// Receives the exact text that was signed, since the signature is valid for those bytes only and
// the payload must not be built anew.
void SessionRegistrationFetcher::OnTokenSigned(
    std::string unsigned_token, SignatureAlgorithm algorithm,
    std::vector<uint8_t> spki, ServiceErrorOr<std::vector<uint8_t>> result) {
  if (!HasValue(result)) {
    Finish(RegistrationResult(ErrorWithDetails(KeyErrorType(std::get<1>(result)))));
    return;
  }
  std::optional<std::string> token =
      AppendTokenSignature(unsigned_token, algorithm, spki, std::get<0>(result));
  if (!token) {
    Finish(RegistrationResult(ErrorWithDetails(E::kSigningFailed)));
    return;
  }
  // Stored with its challenge and key id, the two values that Sign compares before reuse. A token
  // made without a challenge could never match there, so it is not stored.
  if (base::IsFeatureEnabled(kSigningQuotaAndCaching) && is_refresh() &&
      challenge_) {
    session_service_->SetCachedSignature(SessionKey(),
                                         CachedSignature{*token, *challenge_, *key_id_});
  }
  PostWithToken(std::move(token));
}

// Sends the registration or refresh, with or without a token. The previous request is released
// first, because assigning to the slot would destroy it at once, possibly inside its own callback.
void SessionRegistrationFetcher::PostWithToken(std::optional<std::string> token) {
  CHECK(IsSecureForSessions(fetch_url_));
  ReleaseFinishedRequest();
  current_request_ = std::make_unique<SessionFetchRequest>(
      requests_->context(), fetch_url_, net_log_source_.value_or(NetLogSource()),
      /*is_refresh_post=*/is_refresh());
  URLRequest* request = current_request_->request();
  request->set_method("POST");
  request->SetLoadFlags(LOAD_DISABLE_CACHE);
  request->set_site_for_cookies(isolation_info_.site_for_cookies());
  request->set_initiator(initiator_);
  request->set_isolation_info(isolation_info_);
  // The session id exists only for a refresh, so the dereference depends on this test.
  if (is_refresh()) request->SetExtraHeader("Sec-Secure-Session-Id", *session_id_, true);
  if (token) request->SetExtraHeader("Secure-Session-Response", *token, true);
  // The request belongs to this fetcher and dies with it.
  current_request_->Start(
      base::BindSingleUse(&SessionRegistrationFetcher::OnFetchCompleted, this));
}

void SessionRegistrationFetcher::OnFetchCompleted() {
  // A retry through Sign can empty the slot while this function is still running. The reference
  // stays valid because the old request is deleted in a later task.
  SessionFetchRequest& fetch = *current_request_;
  // Recorded for each answer, so a refresh retried twice after 403 adds three samples.
  base::RecordHistogramSparse(
      is_refresh() ? "Net.DeviceBoundSessions.Refresh.Network.Result"
                   : "Net.DeviceBoundSessions.Registration.Network.Result",
      NetworkResult(fetch));
  if (fetch.result() != OK) {
    Finish(RegistrationResult(ErrorWithDetails(E::kNetError)));
    return;
  }
  const HttpResponseHeaders* headers = fetch.request()->response_headers();
  const int32_t status = headers ? fetch.request()->GetResponseCode() : 0;
  // Tested before the general status check, which would otherwise reject 403 with the other 4xx
  // codes and leave no way to retry.
  if (status == 403) {
    if (!is_refresh()) {
      Finish(RegistrationResult(ErrorWithDetails(E::kRegistrationForbidden)));
      return;
    }
    // The session is looked up anew because it may have gone while the request was running.
    // Without a session or a cached challenge there is nothing new to sign, and the refresh fails.
    const DeviceBoundSession* session = session_service_->GetSession(SessionKey());
    if (session && session->cached_challenge()) {
      Sign(*session->cached_challenge(), std::nullopt);
      return;
    }
    Finish(RegistrationResult(ErrorWithDetails(E::kNoChallengeForRetry)));
    return;
  }
  // Status 0, meaning no headers, fails here as well, so headers is not null further down. 407 is
  // let through to get its own error below, and after the 5xx check only 200 to 299 remain.
  if (status < 200 || (status >= 300 && status <= 499 && status != 407)) {
    Finish(RegistrationResult(ErrorWithDetails(E::kUnexpectedHttpStatus)));
    return;
  }
  if (status == 407) {
    Finish(RegistrationResult(ErrorWithDetails(E::kProxyAuthRequired)));
    return;
  }
  if (status >= 500) {
    Finish(RegistrationResult(ErrorWithDetails(E::kServerError)));
    return;
  }
  // Read in place: a registration that fails on it still reports it.
  const std::string& body = fetch.body();
  if (body.empty()) {
    if (is_refresh()) {
      // An empty answer to a refresh is a success without new instructions; the result carries
      // what the request reports about stored cookies. A registration has no session to fall back
      // on, so for it an empty body is an error.
      Finish(RegistrationResult(fetch.request()->maybe_stored_cookies()));
    } else {
      Finish(RegistrationResult(ErrorWithDetails(E::kEmptyRegistrationBody)));
    }
    return;
  }
  // The last URL of the chain is the one that answered, after any redirects. The key id ties the
  // parsed session to the key used in this operation.
  auto params = ParseSessionInstructions(fetch.request()->url_chain().back(),
                                         *key_id_, session_id_, body);
  if (auto* error = std::get_if<SessionError>(&params)) {
    Finish(RegistrationResult(ErrorWithDetails(error->type)));
    return;
  }
  auto created = DeviceBoundSession::CreateIfValid(std::get<SessionParams>(params));
  if (auto* error = std::get_if<SessionError>(&created)) {
    Finish(RegistrationResult(ErrorWithDetails(error->type)));
    return;
  }
  std::unique_ptr<DeviceBoundSession> session =
      std::get<std::unique_ptr<DeviceBoundSession>>(std::move(created));
  for (const ChallengeEntry& entry : ParseChallengeHeader(fetch_url_, headers)) {
    // One header can carry challenges for several sessions; entries for other ids are skipped.
    if (entry.session_id == session->id()) session->set_cached_challenge(entry.challenge);
  }
  const std::unique_ptr<SessionServiceRequest> view =
      requests_->ViewOf(*fetch.request());
  // Checked after the session is built because the answer depends on the session's own rules as
  // well as on the request.
  if (!session->CanResponseSetCredentials(*view)) {
    Finish(RegistrationResult(ErrorWithDetails(E::kCredentialsNotSettable)));
    return;
  }
  const std::string& scope_host =
      session->inclusion_rules().origin().tuple().host();
  // A registration that covers the whole site from a host other than the scope's needs the scope
  // host's consent. For example, registering from login.example with the scope host example
  // fetches the document from example. Refreshes skip this.
  if (!is_refresh() && session->inclusion_rules().include_site() &&
      base::ReadFeatureParamBool(kDeviceBoundSessions, "CheckSubdomainRegistration",
                                 true) &&
      fetch_url_.HostWithoutBrackets() != scope_host) {
    // Only the pointer moves; the session object stays where it is, so scope_host can still be
    // used in the next statement.
    pending_session_ = std::move(session);
    FetchWellKnown(WithPath(fetch_url_, scope_host),
                   base::BindSingleUse(&SessionRegistrationFetcher::OnSiteWideWellKnown,
                                       weak_factory_.GetWeakHandle()));
    return;
  }
  Finish(RegistrationResult(std::move(session)));
}

void SessionRegistrationFetcher::ReleaseFinishedRequest() {
  // The finished request may be the one whose completion runs this call
  // (a refresh retried after a 403, a well-known fetch after the answer):
  // it goes once that call has returned, not under it.
  if (current_request_) {
    base::GetCurrentSequencedTaskRunner()->DeleteSoon(
        FROM_HERE, std::move(current_request_));
  }
}

// Sends no credentials, and leaves the refresh flag at its default of false. The caller's callback
// finds the answer in current_request_, so that slot must not be replaced before the callback has
// read it.
void SessionRegistrationFetcher::FetchWellKnown(url::CanonicalURL url,
                                                base::SingleUseClosure on_done) {
  ReleaseFinishedRequest();
  current_request_ = std::make_unique<SessionFetchRequest>(
      requests_->context(), url, net_log_source_.value_or(NetLogSource()));
  URLRequest* request = current_request_->request();
  request->DisallowCredentials();
  request->set_site_for_cookies(isolation_info_.site_for_cookies());
  request->set_initiator(initiator_);
  request->set_isolation_info(isolation_info_);
  current_request_->Start(std::move(on_done));
}

void SessionRegistrationFetcher::OnProviderWellKnown() {
  base::RecordHistogramSparse(
      "Net.DeviceBoundSessions.ProviderWellKnown.Network.Result",
      NetworkResult(*current_request_));
  if (!FetchedWith200(*current_request_)) {
    Finish(RegistrationResult(ErrorWithDetails(E::kProviderWellKnownUnavailable)));
    return;
  }
  std::optional<WellKnownDocument> document =
      ParseWellKnownDocument(current_request_->TakeBody());
  // Compared as serialised text, so the document must list the origin in exactly this form.
  const std::string relying_origin = url::SecurityOrigin(fetch_url_).Serialize();
  E error = E::kNoError;
  if (!document) {
    // The order matters: the document must have parsed before its fields are read. A document that
    // names a provider of its own is refused even if it also lists the relying origin.
    error = E::kProviderWellKnownMalformed;
  } else if (document->provider_origin) {
    error = E::kProviderWellKnownHasProviderOrigin;
  } else if (!document->relying_origins ||
             std::ranges::find(*document->relying_origins, relying_origin) ==
                 document->relying_origins->end()) {
    error = E::kRelyingOriginNotListed;
  } else if (!ListsOriginWithinLabelLimit(*document->relying_origins,
                                          relying_origin)) {
    // Being listed is not enough: the origin must also fall within the label limit applied to the
    // list.
    error = E::kRelyingOriginBeyondLabelLimit;
  }
  if (error != E::kNoError) {
    Finish(RegistrationResult(ErrorWithDetails(error)));
    return;
  }
  // The provider agrees; now the relying party's own host is asked to confirm the same link.
  FetchWellKnown(WithPath(fetch_url_, ""),
                 base::BindSingleUse(&SessionRegistrationFetcher::OnRelyingPartyWellKnown,
                                     weak_factory_.GetWeakHandle()));
}

void SessionRegistrationFetcher::OnRelyingPartyWellKnown() {
  base::RecordHistogramSparse(
      "Net.DeviceBoundSessions.RelyingPartyWellKnown.Network.Result",
      NetworkResult(*current_request_));
  if (!FetchedWith200(*current_request_)) {
    Finish(RegistrationResult(ErrorWithDetails(E::kRelyingPartyWellKnownUnavailable)));
    return;
  }
  std::optional<WellKnownDocument> document =
      ParseWellKnownDocument(current_request_->TakeBody());
  E error = E::kNoError;
  if (!document) {
    error = E::kRelyingPartyWellKnownMalformed;
  } else if (document->relying_origins) {
    error = E::kRelyingPartyWellKnownHasRelyingOrigins;
  } else if (!document->provider_origin ||
             *document->provider_origin !=
                 url::SecurityOrigin(provider_url_).Serialize()) {
    error = E::kProviderOriginMismatch;
  }
  if (error != E::kNoError) {
    Finish(RegistrationResult(ErrorWithDetails(error)));
    return;
  }
  // Both sides agree, so the federated key may now sign the challenge kept since the start.
  Sign(challenge_, authorization_);
}

void SessionRegistrationFetcher::OnSiteWideWellKnown() {
  base::RecordHistogramSparse(
      "Net.DeviceBoundSessions.SubdomainWellKnown.Network.Result",
      NetworkResult(*current_request_));
  E error = E::kNoError;
  std::optional<WellKnownDocument> document;
  if (!FetchedWith200(*current_request_)) {
    // The session waits in pending_session_ through these checks and is handed over only if all of
    // them pass.
    error = E::kSubdomainWellKnownUnavailable;
  } else if (!(document = ParseWellKnownDocument(current_request_->TakeBody()))) {
    error = E::kSubdomainWellKnownMalformed;
  } else {
    const std::string origin = url::SecurityOrigin(fetch_url_).Serialize();
    if (!document->registering_origins ||
        std::ranges::find(*document->registering_origins, origin) ==
            document->registering_origins->end()) {
      error = E::kRegisteringOriginNotListed;
    }
  }
  if (error != E::kNoError) {
    // Dropped before the callback runs, so a refused session is gone by the time the caller learns
    // of the error.
    pending_session_.reset();
    Finish(RegistrationResult(ErrorWithDetails(error)));
    return;
  }
  Finish(RegistrationResult(std::move(pending_session_)));
}

// Adds to an error what the latest request shows: a network error, or else a status other than 200
// with its body. A failure after a plain 200 gets no details. When signing fails during a retry,
// the latest request is the 403 answer, so its status and body are attached.
SessionError SessionRegistrationFetcher::ErrorWithDetails(SessionErrorType type) {
  SessionError error(type);
  if (!current_request_) return error;
  SessionFetchDetails details;
  URLRequest* request = current_request_->request();
  details.url = request->url_chain().back();
  if (current_request_->result() != OK) {
    details.net_error = current_request_->result();
  } else if (const HttpResponseHeaders* headers = request->response_headers();
             headers && request->GetResponseCode() != 200) {
    details.http_status = request->GetResponseCode();
    // This empties the stored body, so it can be reported once per request.
    std::string body = current_request_->TakeBody();
    if (!body.empty()) details.response_body = std::move(body);
  } else {
    return error;
  }
  error.details = std::move(details);
  return error;
}

void SessionRegistrationFetcher::Finish(RegistrationResult result) {
  // The result is logged under the source of the latest request; if key generation failed, there
  // was no request and the event is skipped.
  if (current_request_) {
    const URLRequest& request = *current_request_->request();
    SourcedNetLog net_log =
        SourcedNetLog::FromSource(request.net_log_target(), request.net_log_source());
    if (net_log.IsCapturing()) {
      net_log.AddEventWithStringParams(
          is_refresh() ? NetLogEventType::DBSC_REFRESH_RESULT
                       : NetLogEventType::DBSC_REGISTRATION_RESULT,
          "status", ResultStatusText(result, is_refresh()));
    }
  }
  if (is_refresh()) {
    // The count includes attempts met by a cached token. It is 0 for a refresh that signed nothing
    // and 5 for one that ran into the limit.
    base::RecordHistogramCustomCounts("Net.DeviceBoundSessions.RefreshChallengeCount",
                                      signing_attempts_, 1, 100, 50);
  }
  // Runs last, once the log and histogram have read the members. Moving the callback out empties
  // it, which is what the CHECK in the start methods looks for.
  std::move(completion_callback_).Run(std::move(result));
}

}  // namespace net::device_bound_sessions
