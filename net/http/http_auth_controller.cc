#include "net/http/http_auth_controller.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/http/http_auth_cache.h"
#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_factory.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_request_info.h"
#include "net/http/http_response_headers.h"
#include "net/http/http_util.h"
#include "net/log/net_log_values.h"

namespace net {

namespace {

constexpr int kAuthEventStart = 0;
constexpr int kAuthEventReject = 1;

// Credentials that cannot travel in a header value once unescaped.
bool HasForbiddenHeaderCharacter(const std::u16string& text) {
  return text.find_first_of(std::u16string_view(u"\r\n\0", 3)) !=
         std::u16string::npos;
}

}  // namespace

HttpAuthController::HttpAuthController(
    AuthTarget target, const url::CanonicalURL& auth_url,
    const NetworkAnonymizationKey& anonymization_key, HttpAuthCache* auth_cache,
    HttpAuthHandlerFactory* handler_factory, HostResolver* host_resolver)
    : target_(target),
      auth_url_(auth_url),
      origin_(auth_url),
      auth_path_(auth_url.ComponentView(url::PATH)),
      anonymization_key_(anonymization_key),
      auth_cache_(auth_cache),
      handler_factory_(handler_factory),
      host_resolver_(host_resolver) {
  CHECK(auth_cache_);
  CHECK(handler_factory_);
}

HttpAuthController::~HttpAuthController() {
  if (net_log_.source().IsValid())
    net_log_.EndEvent(NetLogEventType::AUTH_CONTROLLER);
}

void HttpAuthController::AddRef() { ++ref_count_; }

void HttpAuthController::Release() {
  CHECK(ref_count_ > 0) << "controller released more often than held";
  if (--ref_count_ == 0) delete this;
}

void HttpAuthController::BindNetLog(const SourcedNetLog& caller_net_log) {
  if (!net_log_.source().IsValid()) {
    net_log_ = SourcedNetLog::Make(caller_net_log.net_log(),
                                   NetLogSourceType::HTTP_AUTH_CONTROLLER);
    net_log_.net_log()->AddEntry(
        NetLogEventType::AUTH_CONTROLLER, net_log_.source(),
        NetLogEventPhase::BEGIN, [this](NetLogCaptureMode mode) {
          base::DictValue params;
          params.SetStringView("target", HttpAuth::TargetToString(target_));
          params.SetString("url", NetLogUrlText(auth_url_, mode));
          return params;
        });
  }
  SourcedNetLog caller = caller_net_log;
  caller.AddEventReferencingSource(NetLogEventType::AUTH_BOUND_TO_CONTROLLER,
                                   net_log_.source());
}

int HttpAuthController::MaybeGenerateAuthToken(
    const HttpRequestInfo& request, NetCompletionCallback callback,
    const SourcedNetLog& caller_net_log) {
  if (!HasReadyHandler() && !TryPreemptiveAuth(caller_net_log)) return OK;

  net_log_.BeginEventReferencingSource(NetLogEventType::AUTH_GENERATE_TOKEN,
                                       caller_net_log.source());
  const AuthCredentials* credentials =
      identity_.source == IdentitySource::kDefaultCredentials
          ? nullptr
          : &identity_.credentials;
  CHECK(auth_token_.empty());
  CHECK(callback_.is_null());
  const int result = handler_->GenerateAuthToken(
      credentials, request,
      base::BindSingleUse(&HttpAuthController::OnTokenReady, this),
      &auth_token_);
  if (result == ERR_IO_PENDING) {
    callback_ = std::move(callback);
    return ERR_IO_PENDING;
  }
  return FinishTokenResult(result);
}

void HttpAuthController::OnTokenReady(int result) {
  const int answer = FinishTokenResult(result);
  NetCompletionCallback callback = std::move(callback_);
  callback_ = NetCompletionCallback();
  CHECK(!callback.is_null());
  std::move(callback).Run(answer);
}

int HttpAuthController::FinishTokenResult(int result) {
  // A token is put into the request headers, whose values may carry no CR,
  // LF or NUL; one that does (credentials typed with line breaks, say)
  // cannot be sent.
  if (result == OK && !HttpText::IsHeaderValue(auth_token_))
    result = ERR_INVALID_AUTH_CREDENTIALS;
  net_log_.EndEventWithNetErrorCode(NetLogEventType::AUTH_GENERATE_TOKEN,
                                    result);
  switch (result) {
    case ERR_INVALID_AUTH_CREDENTIALS:
    case ERR_INVALID_HANDLE:
      DropHandler(DropAction::kForgetCachedCredentials);
      auth_token_.clear();
      return OK;
    case ERR_MISSING_AUTH_CREDENTIALS:
      DropHandler(handler_->AllowsExplicitCredentials()
                      ? DropAction::kForgetCachedCredentials
                      : DropAction::kDisableScheme);
      auth_token_.clear();
      return OK;
    case ERR_UNSUPPORTED_AUTH_SCHEME:
    case ERR_UNEXPECTED_SECURITY_LIBRARY_STATUS:
    case ERR_UNDOCUMENTED_SECURITY_LIBRARY_STATUS:
    case ERR_MISCONFIGURED_AUTH_ENVIRONMENT:
      DropHandler(DropAction::kDisableScheme);
      auth_token_.clear();
      return OK;
    default:
      return result;
  }
}

bool HttpAuthController::TryPreemptiveAuth(const SourcedNetLog& caller_net_log) {
  // The URL's identity is only used after a challenge.
  if (!auth_url_.ComponentView(url::USERNAME).empty()) return false;
  HttpAuthCache::Entry* entry = auth_cache_->LookupByPath(
      origin_, target_, anonymization_key_, auth_path_);
  if (!entry) return false;

  BindNetLog(caller_net_log);
  const int nonce_count = entry->IncrementNonceCount();
  std::unique_ptr<HttpAuthHandler> handler;
  const int result = handler_factory_->CreatePreemptiveAuthHandlerFromString(
      entry->challenge(), target_, anonymization_key_, origin_, nonce_count,
      net_log_, host_resolver_, &handler);
  if (result != OK || !handler) return false;

  identity_.source = IdentitySource::kPathLookup;
  identity_.invalid = false;
  identity_.credentials = entry->credentials();
  handler_ = std::move(handler);
  return true;
}

void HttpAuthController::AddAuthorizationHeader(HttpRequestHeaders* headers) {
  if (auth_token_.empty()) return;
  headers->Put(HttpAuth::AuthorizationHeaderName(target_), auth_token_);
  auth_token_.clear();
}

int HttpAuthController::HandleAuthChallenge(
    std::shared_ptr<const HttpResponseHeaders> headers, const SSLInfo& ssl_info,
    bool do_not_send_server_auth, bool establishing_tunnel,
    const SourcedNetLog& caller_net_log) {
  CHECK(headers);
  BindNetLog(caller_net_log);
  net_log_.BeginEventReferencingSource(NetLogEventType::AUTH_HANDLE_CHALLENGE,
                                       caller_net_log.source());

  // Judge the handler that answered the last round.
  if (HasReadyHandler()) {
    std::string challenge_used;
    const AuthorizationResult result = HttpAuth::HandleChallengeResponse(
        handler_.get(), *headers, target_, disabled_schemes_, &challenge_used);
    switch (result) {
      case AuthorizationResult::kAccept:
        break;
      case AuthorizationResult::kReject:
        RecordAuthEvent(kAuthEventReject);
        DropHandler(DropAction::kForgetCachedCredentials);
        break;
      case AuthorizationResult::kStale:
        if (auth_cache_->UpdateStaleChallenge(
                origin_, target_, handler_->realm(), handler_->auth_scheme(),
                anonymization_key_, challenge_used)) {
          DropHandler(DropAction::kKeepIdentity);
        } else {
          DropHandler(DropAction::kForgetCachedCredentials);
        }
        break;
      case AuthorizationResult::kInvalid:
        DropHandler(DropAction::kForgetCachedCredentials);
        break;
      case AuthorizationResult::kDifferentRealm:
        DropHandler(identity_.source == IdentitySource::kPathLookup
                        ? DropAction::kKeepIdentity
                        : DropAction::kForgetCachedCredentials);
        break;
    }
  }

  identity_.invalid = true;
  const bool can_send_auth =
      target_ != AuthTarget::kServer || !do_not_send_server_auth;
  do {
    if (!handler_ && can_send_auth) {
      HttpAuth::ChooseBestChallenge(handler_factory_, *headers, ssl_info,
                                    anonymization_key_, target_, origin_,
                                    disabled_schemes_, net_log_, host_resolver_,
                                    &handler_);
      if (handler_) RecordAuthEvent(kAuthEventStart);
    }
    if (!handler_) {
      if (establishing_tunnel) {
        // Nothing from a proxy that cannot be authenticated may be shown.
        net_log_.EndEventWithNetErrorCode(
            NetLogEventType::AUTH_HANDLE_CHALLENGE, ERR_PROXY_AUTH_UNSUPPORTED);
        return ERR_PROXY_AUTH_UNSUPPORTED;
      }
      // The caller shows the 401 or 407 response as it is.
      net_log_.EndEvent(NetLogEventType::AUTH_HANDLE_CHALLENGE);
      return OK;
    }

    if (handler_->NeedsIdentity()) {
      PickNextIdentity();
    } else {
      // Later rounds of connection-based schemes and default-credential
      // schemes go on with what they have.
      identity_.invalid = false;
    }

    if (identity_.invalid) {
      if (handler_->AllowsExplicitCredentials()) {
        FillChallengeInfo();
      } else {
        RecordAuthEvent(kAuthEventReject);
        DropHandler(DropAction::kDisableScheme);
      }
    }
    // A disabled scheme lets the next best challenge be tried.
  } while (!handler_);

  net_log_.EndEvent(NetLogEventType::AUTH_HANDLE_CHALLENGE);
  return OK;
}

void HttpAuthController::ResetAuth(const AuthCredentials& credentials) {
  if (identity_.invalid) {
    identity_.source = IdentitySource::kExternal;
    identity_.invalid = false;
    identity_.credentials = credentials;
    auth_info_.reset();
  }
  // Without a handler there is no realm or scheme to store credentials
  // under.
  if (!handler_) return;
  switch (identity_.source) {
    case IdentitySource::kNone:
    case IdentitySource::kDefaultCredentials:
      break;
    default:
      // Stored before anyone knows whether they work, so that other
      // requests can use them; a rejection removes them again.
      auth_cache_->Add(origin_, target_, handler_->realm(),
                       handler_->auth_scheme(), anonymization_key_,
                       handler_->challenge_text(), identity_.credentials,
                       auth_path_);
      break;
  }
}

bool HttpAuthController::PickNextIdentity() {
  // The URL's identity, once, for the server only.
  if (target_ == AuthTarget::kServer &&
      !auth_url_.ComponentView(url::USERNAME).empty() &&
      !embedded_identity_used_) {
    embedded_identity_used_ = true;
    AuthCredentials credentials;
    CredentialsFromUrl(auth_url_, &credentials.username, &credentials.password);
    // Credentials that would carry CR, LF or NUL into a header are not an
    // identity (issue 28's Decision); the next source is tried instead.
    if (!HasForbiddenHeaderCharacter(credentials.username) &&
        !HasForbiddenHeaderCharacter(credentials.password)) {
      identity_.source = IdentitySource::kUrl;
      identity_.invalid = false;
      identity_.credentials = std::move(credentials);
      return true;
    }
  }

  if (HttpAuthCache::Entry* entry = auth_cache_->Lookup(
          origin_, target_, handler_->realm(), handler_->auth_scheme(),
          anonymization_key_)) {
    identity_.source = IdentitySource::kRealmLookup;
    identity_.invalid = false;
    identity_.credentials = entry->credentials();
    return true;
  }

  if (!default_credentials_used_ && handler_->AllowsDefaultCredentials()) {
    identity_.source = IdentitySource::kDefaultCredentials;
    identity_.invalid = false;
    identity_.credentials = AuthCredentials();
    default_credentials_used_ = true;
    return true;
  }
  return false;
}

void HttpAuthController::DropHandler(DropAction action) {
  CHECK(handler_);
  switch (action) {
    case DropAction::kForgetCachedCredentials:
      auth_cache_->Remove(origin_, target_, handler_->realm(),
                          handler_->auth_scheme(), anonymization_key_,
                          identity_.credentials);
      break;
    case DropAction::kDisableScheme:
      DisableAuthScheme(handler_->auth_scheme());
      break;
    case DropAction::kKeepIdentity:
      if (!identity_.invalid) {
        if (identity_.source == IdentitySource::kUrl)
          embedded_identity_used_ = false;
        else if (identity_.source == IdentitySource::kDefaultCredentials)
          default_credentials_used_ = false;
      }
      break;
  }
  handler_.reset();
  identity_ = AuthIdentity();
}

void HttpAuthController::FillChallengeInfo() {
  AuthChallengeDetails info;
  info.is_proxy = target_ == AuthTarget::kProxy;
  info.challenger = origin_;
  info.scheme = std::string(HttpAuth::SchemeToString(handler_->auth_scheme()));
  info.realm = handler_->realm();
  info.path = auth_path_;
  info.challenge = handler_->challenge_text();
  auth_info_ = std::move(info);
}

void HttpAuthController::RecordAuthEvent(int event) const {
  const int scheme = static_cast<int>(handler_->auth_scheme());
  base::RecordHistogramExactLinear("Net.HttpAuthCount", scheme * 2 + event, 12);
  if (event != kAuthEventStart) return;
  const bool secure = handler_->origin().scheme() == "https" ||
                      handler_->origin().scheme() == "wss";
  const int sample = scheme * 4 +
                     (handler_->target() == AuthTarget::kServer ? 2 : 0) +
                     (secure ? 1 : 0);
  base::RecordHistogramExactLinear("Net.HttpAuthTarget", sample, 24);
}

bool HttpAuthController::HaveAuthHandler() const { return handler_ != nullptr; }

bool HttpAuthController::HasReadyHandler() const {
  return handler_ != nullptr && !identity_.invalid;
}

bool HttpAuthController::NeedsHTTP11() const {
  return handler_ && handler_->is_connection_based();
}

void HttpAuthController::TakeAuthInfo(
    std::optional<AuthChallengeDetails>* other) {
  auth_info_.swap(*other);
}

bool HttpAuthController::IsAuthSchemeDisabled(AuthScheme scheme) const {
  return disabled_schemes_.count(scheme) != 0;
}

void HttpAuthController::DisableAuthScheme(AuthScheme scheme) {
  disabled_schemes_.insert(scheme);
}

void HttpAuthController::DisableEmbeddedIdentity() {
  embedded_identity_used_ = true;
}

void HttpAuthController::OnConnectionClosed() {
  if (handler_) DropHandler(DropAction::kKeepIdentity);
}

}  // namespace net
