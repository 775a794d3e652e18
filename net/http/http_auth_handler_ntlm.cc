/*
 * Adapts an NTLM mechanism object to the generic HTTP auth handler interface. The factory builds a
 * handler from the server's first challenge and hands it over only if initialization succeeds.
 * That challenge and later ones go through the same mechanism_, which then produces the tokens, so
 * one handler must serve the whole exchange.
 */
#include "net/http/http_auth_handler_ntlm.h"

#include <utility>

#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/ssl/ssl_config.h"
#include "url/canon_component.h"

namespace net {

HttpAuthHandlerNTLM::Factory::Factory() = default;
HttpAuthHandlerNTLM::Factory::~Factory() = default;

int HttpAuthHandlerNTLM::Factory::CreateAuthHandler(
    const AuthChallengeTokenizer& challenge, AuthTarget target,
    const SSLInfo& ssl_info, const NetworkAnonymizationKey& anonymization_key,
    const url::SchemeHostPortTuple& origin, CreateReason reason,
    int /*nonce_count*/, const SourcedNetLog& net_log,
    HostResolver* /*host_resolver*/,
    std::unique_ptr<HttpAuthHandler>* handler) {
  // Cleared first, so both error returns below leave the caller with a null handler.
  handler->reset();
  // NTLM never sends anything before the server asks.
  if (reason == CreateReason::kPreemptive) return ERR_UNSUPPORTED_AUTH_SCHEME;
  auto ntlm = std::make_unique<HttpAuthHandlerNTLM>(http_auth_preferences());
  // Ownership stays local until this succeeds; on failure the half-initialized handler is
  // destroyed on return.
  if (!ntlm->InitFromChallenge(challenge, target, ssl_info, anonymization_key,
                               origin, net_log)) {
    return ERR_INVALID_RESPONSE;
  }
  *handler = std::move(ntlm);
  return OK;
}

HttpAuthHandlerNTLM::HttpAuthHandlerNTLM(
    const HttpAuthPreferences* preferences)
    : mechanism_(preferences) {}

HttpAuthHandlerNTLM::~HttpAuthHandlerNTLM() = default;

bool HttpAuthHandlerNTLM::NeedsIdentity() {
  return mechanism_.NeedsIdentity();
}

bool HttpAuthHandlerNTLM::AllowsDefaultCredentials() { return false; }

bool HttpAuthHandlerNTLM::AllowsExplicitCredentials() { return true; }

std::string HttpAuthHandlerNTLM::CreateSPN(
    const url::SchemeHostPortTuple& origin) {
  std::string spn = "HTTP/" + origin.host();
  // For https, host example.com gives "HTTP/example.com" on port 443 but "HTTP/example.com:8443"
  // on port 8443. The prefix is "HTTP/" for either scheme.
  if (origin.port() != url::DefaultPortForScheme(origin.scheme())) {
    spn += ":" + std::to_string(origin.port());
  }
  return spn;
}

bool HttpAuthHandlerNTLM::Init(const AuthChallengeTokenizer& challenge,
                               const SSLInfo& ssl_info,
                               const NetworkAnonymizationKey&) {
  auth_scheme_ = AuthScheme::kNtlm;
  score_ = 3;
  properties_ = kEncryptsIdentity | kConnectionBased;
  // No certificate, as on plain HTTP, leaves channel_bindings_ empty. The value is stored because
  // token generation receives no SSLInfo.
  if (ssl_info.cert) {
    ssl_info.cert->ServerEndpointChannelBinding(&channel_bindings_);
  }
  // Any result other than kAccept collapses to false here.
  return mechanism_.ParseChallenge(challenge) == AuthorizationResult::kAccept;
}

int HttpAuthHandlerNTLM::GenerateAuthTokenImpl(
    const AuthCredentials* credentials, const HttpRequestInfo&,
    NetCompletionCallback callback, std::string* auth_token) {
  return mechanism_.GenerateAuthToken(credentials, CreateSPN(origin_),
                                      channel_bindings_, auth_token,
                                      net_log(), std::move(callback));
}

AuthorizationResult HttpAuthHandlerNTLM::HandleAnotherChallengeImpl(
    const AuthChallengeTokenizer& challenge) {
  // Unlike Init(), passes the full AuthorizationResult back, so the caller can tell the kinds of
  // refusal apart.
  return mechanism_.ParseChallenge(challenge);
}

}  // namespace net
