/*
 * Turns Negotiate challenges into tokens from a GSSAPI mechanism. The factory either refuses with
 * an error or builds a handler, whose Init() checks that default credentials are allowed and
 * gathers the delegation type and channel bindings. Token requests run through the state machine
 * in DoLoop(): the first one passes the name steps, later ones start at the mechanism with the
 * stored SPN and credentials. A step that returns ERR_IO_PENDING resumes in OnIOComplete(), so the
 * caller's callback and token pointer wait in members until then.
 */
#include "net/http/http_auth_handler_negotiate.h"

#include <cstdint>
#include <span>
#include <utility>

#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/notreached.h"
#include "base/strings/string_number_conversions.h"
#include "net/base/net_errors.h"
#include "net/dns/resolve_options.h"
#include "net/http/http_auth_preferences.h"
#include "net/log/net_log.h"
#include "net/ssl/ssl_config.h"

namespace net {

HttpAuthHandlerNegotiate::Factory::Factory(std::string gssapi_library_name,
                                           MechanismFactory mechanism_factory)
    : mechanism_factory_(std::move(mechanism_factory)),
      library_(std::make_unique<GSSAPISharedLibrary>(
          std::move(gssapi_library_name))) {}

HttpAuthHandlerNegotiate::Factory::~Factory() = default;

int HttpAuthHandlerNegotiate::Factory::CreateAuthHandler(
    const AuthChallengeTokenizer& challenge, AuthTarget target,
    const SSLInfo& ssl_info, const NetworkAnonymizationKey& anonymization_key,
    const url::SchemeHostPortTuple& origin, CreateReason /*reason*/,
    int /*nonce_count*/, const SourcedNetLog& net_log,
    HostResolver* host_resolver, std::unique_ptr<HttpAuthHandler>* handler) {
  // Clearing the output first leaves it null on each error return below.
  handler->reset();
  const HttpAuthPreferences* preferences = http_auth_preferences();
  // The preferences are asked before Init(), so a forbidden library is not touched. Unlike a
  // failed load, this refusal is not remembered.
  if (is_unsupported_ || !preferences ||
      !preferences->AllowGssapiLibraryLoad()) {
    return ERR_UNSUPPORTED_AUTH_SCHEME;
  }
  if (!library_->Init(net_log)) {
    is_unsupported_ = true;
    return ERR_UNSUPPORTED_AUTH_SCHEME;
  }
  // The default mechanism borrows the library by plain pointer, so the factory must outlive the
  // handlers it creates.
  std::unique_ptr<HttpAuthMechanism> mechanism =
      mechanism_factory_ ? mechanism_factory_.Run(preferences)
                         : std::make_unique<HttpAuthGSSAPI>(library_.get(),
                                                            SpnegoMechOid());
  auto negotiate = std::make_unique<HttpAuthHandlerNegotiate>(
      std::move(mechanism), preferences, host_resolver);
  // A failure here concerns this one challenge, so is_unsupported_ stays as it is and the next
  // challenge is tried afresh.
  if (!negotiate->InitFromChallenge(challenge, target, ssl_info,
                                    anonymization_key, origin, net_log)) {
    return ERR_INVALID_RESPONSE;
  }
  *handler = std::move(negotiate);
  return OK;
}

// The preferences and the resolver are borrowed, and the methods below accept null for either.
HttpAuthHandlerNegotiate::HttpAuthHandlerNegotiate(
    std::unique_ptr<HttpAuthMechanism> mechanism,
    const HttpAuthPreferences* preferences, HostResolver* host_resolver)
    : mechanism_(std::move(mechanism)),
      host_resolver_(host_resolver),
      http_auth_preferences_(preferences) {}

HttpAuthHandlerNegotiate::~HttpAuthHandlerNegotiate() = default;

bool HttpAuthHandlerNegotiate::NeedsIdentity() {
  return mechanism_->NeedsIdentity();
}

bool HttpAuthHandlerNegotiate::AllowsDefaultCredentials() {
  if (target_ == AuthTarget::kProxy) return true;
  return http_auth_preferences_ &&
         http_auth_preferences_->CanUseDefaultCredentials(origin_);
}

bool HttpAuthHandlerNegotiate::AllowsExplicitCredentials() {
  return mechanism_->AllowsExplicitCredentials();
}

std::string HttpAuthHandlerNegotiate::CreateSPN(
    const std::string& server) const {
  // "@" joins service and host in the GSSAPI host-based service form.
  std::string spn = "HTTP@" + server;
  const uint16_t port = origin_.port();
  // The port number alone decides, not the scheme: http on port 443 gets no suffix, while 8080
  // gives "HTTP@host:8080" if ports are enabled.
  if (port != 80 && port != 443 && http_auth_preferences_ &&
      http_auth_preferences_->NegotiateEnablePort()) {
    spn += ":" + std::to_string(port);
  }
  return spn;
}

// Reads target_ and origin_, which must be set before this runs.
bool HttpAuthHandlerNegotiate::Init(
    const AuthChallengeTokenizer& challenge, const SSLInfo& ssl_info,
    const NetworkAnonymizationKey& anonymization_key) {
  anonymization_key_ = anonymization_key;
  if (!mechanism_->Init(net_log())) {
    VLOG(1) << "can't initialize GSSAPI library";
    return false;
  }
  if (!AllowsDefaultCredentials()) return false;
  DelegationType delegation = DelegationType::kNone;
  // A proxy keeps kNone; delegation is looked up for servers alone.
  if (http_auth_preferences_ && target_ == AuthTarget::kServer) {
    delegation = http_auth_preferences_->GetDelegationType(origin_);
  }
  mechanism_->SetDelegation(delegation);
  auth_scheme_ = AuthScheme::kNegotiate;
  score_ = 4;
  properties_ = kEncryptsIdentity | kConnectionBased;
  if (mechanism_->ParseChallenge(challenge) != AuthorizationResult::kAccept) {
    return false;
  }
  // Without a certificate the bindings stay empty, and nothing is logged.
  if (ssl_info.cert) {
    ssl_info.cert->ServerEndpointChannelBinding(&channel_bindings_);
  }
  if (!channel_bindings_.empty()) LogChannelBindings();
  return true;
}

void HttpAuthHandlerNegotiate::LogChannelBindings() const {
  // The bindings identify the server's certificate; only a log that also
  // records socket bytes gets them.
  const SourcedNetLog& log = net_log();
  log.net_log()->AddEntry(
      NetLogEventType::AUTH_CHANNEL_BINDINGS, log.source(),
      NetLogEventPhase::NONE, [this](NetLogCaptureMode mode) {
        base::DictValue params;
        // With a lower capture mode the entry is still written, with empty parameters.
        if (IncludesSocketBytes(mode)) {
          params.SetString(
              "token",
              base::BytesToHexUpper(std::span(
                  reinterpret_cast<const uint8_t*>(channel_bindings_.data()),
                  channel_bindings_.size())));
        }
        return params;
      });
}

int HttpAuthHandlerNegotiate::GenerateAuthTokenImpl(
    const AuthCredentials* credentials, const HttpRequestInfo&,
    NetCompletionCallback callback, std::string* auth_token) {
  auth_token_ = auth_token;
  // The first call fixes the credentials and the SPN for the handler's life; credentials passed to
  // later calls are not read.
  if (already_called_) {
    next_state_ = State::kGenerateAuthToken;
  } else {
    already_called_ = true;
    has_credentials_ = credentials != nullptr;
    if (credentials) credentials_ = *credentials;
    next_state_ = State::kResolveCanonicalName;
  }
  int rv = DoLoop(OK);
  // The callback is stored after DoLoop() returns, so a pending step must complete later and not
  // from inside its own start call. A synchronous result is returned without running it.
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

AuthorizationResult HttpAuthHandlerNegotiate::HandleAnotherChallengeImpl(
    const AuthChallengeTokenizer& challenge) {
  return mechanism_->ParseChallenge(challenge);
}

void HttpAuthHandlerNegotiate::OnIOComplete(int result) {
  int rv = DoLoop(result);
  // Running the callback is the last act here, with no member used after it.
  if (rv != ERR_IO_PENDING && callback_) std::move(callback_).Run(rv);
}

int HttpAuthHandlerNegotiate::DoLoop(int result) {
  int rv = result;
  do {
    State state = next_state_;
    // Resetting the state first means that a step which sets no successor ends the loop. Steps
    // that may wait name their successor before starting, so a resumed loop finds it.
    next_state_ = State::kNone;
    switch (state) {
      case State::kResolveCanonicalName: rv = DoResolveCanonicalName(); break;
      case State::kResolveCanonicalNameComplete:
        rv = DoResolveCanonicalNameComplete(rv);
        break;
      case State::kGenerateAuthToken: rv = DoGenerateAuthToken(); break;
      case State::kGenerateAuthTokenComplete:
        rv = DoGenerateAuthTokenComplete(rv);
        break;
      case State::kNone: NOTREACHED();
    }
  } while (rv != ERR_IO_PENDING && next_state_ != State::kNone);
  return rv;
}

int HttpAuthHandlerNegotiate::DoResolveCanonicalName() {
  next_state_ = State::kResolveCanonicalNameComplete;
  // A skipped lookup leaves resolve_request_ null, which is how the completion step tells it from
  // a finished one.
  if ((http_auth_preferences_ &&
       http_auth_preferences_->NegotiateDisableCnameLookup()) ||
      !host_resolver_) {
    return OK;
  }
  ResolveOptions options;
  options.include_canonical_name = true;
  resolve_request_ = host_resolver_->CreateRequest(
      origin_, anonymization_key_, net_log(), options);
  return resolve_request_->Start(base::BindSingleUse(
      &HttpAuthHandlerNegotiate::OnIOComplete, this));
}

int HttpAuthHandlerNegotiate::DoResolveCanonicalNameComplete(int result) {
  std::string server = origin_.host();
  if (resolve_request_) {
    if (result == OK) {
      const std::set<std::string>& aliases =
          resolve_request_->GetDnsAliasResults();
      // The set is sorted, so this takes the alphabetically first alias: "a-kdc.test" before
      // "b-kdc.test".
      if (!aliases.empty()) server = *aliases.begin();
    } else {
      // The URL's host still names a principal.
      VLOG(1) << "Problem finding canonical name for SPN for host "
              << origin_.host() << ": " << NetErrorToName(result);
    }
  }
  next_state_ = State::kGenerateAuthToken;
  spn_ = CreateSPN(server);
  // The aliases are read from the request, so it is released after the name has been copied out.
  resolve_request_.reset();
  return OK;
}

int HttpAuthHandlerNegotiate::DoGenerateAuthToken() {
  next_state_ = State::kGenerateAuthTokenComplete;
  // Null stands for no explicit credentials, which differs from passing an empty object.
  return mechanism_->GenerateAuthToken(
      has_credentials_ ? &credentials_ : nullptr, spn_, channel_bindings_,
      auth_token_, net_log(),
      base::BindSingleUse(&HttpAuthHandlerNegotiate::OnIOComplete,
                          this));
}

int HttpAuthHandlerNegotiate::DoGenerateAuthTokenComplete(int result) {
  // The string belongs to the caller, so the pointer is dropped on success and on error alike.
  auth_token_ = nullptr;
  return result;
}

}  // namespace net
