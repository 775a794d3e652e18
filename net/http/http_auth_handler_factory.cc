/*
 * Routes an HTTP authentication challenge to the factory of its scheme and reports the outcome as
 * a net error plus an optional handler. Text enters through one of two helpers that tokenize it
 * and call the virtual CreateAuthHandler; on the registry that call checks the preferences, looks
 * up a factory by lower-case name and delegates to it. The registry owns the scheme factories and
 * shares one unowned preferences pointer with them, so both setting preferences and registering a
 * factory must pass that pointer on. The registry adds one log entry per call, on success and
 * failure alike.
 */
#include "net/http/http_auth_handler_factory.h"

#include <array>
#include <utility>

#include "base/strings/string_util.h"
#include "net/base/net_errors.h"
#include "net/http/http_auth_challenge_tokenizer.h"
#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_basic.h"
#include "net/http/http_auth_handler_digest.h"
#include "net/http/http_auth_handler_negotiate.h"
#include "net/http/http_auth_handler_ntlm.h"
#include "net/http/http_auth_preferences.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/sourced_net_log.h"
#include "net/ssl/ssl_config.h"

namespace net {

namespace {

// Used only while the preferences name no allowed set of their own. Entries are lower case because
// IsSchemeAllowed compares them exactly.
constexpr std::array<std::string_view, 4> kDefaultAllowedSchemes = {
    "basic", "digest", "ntlm", "negotiate"};

}  // namespace

HttpAuthHandlerFactory::HttpAuthHandlerFactory() = default;

HttpAuthHandlerFactory::~HttpAuthHandlerFactory() = default;

int HttpAuthHandlerFactory::CreateAuthHandlerFromString(
    std::string_view challenge, AuthTarget target, const SSLInfo& ssl_info,
    const NetworkAnonymizationKey& anonymization_key,
    const url::SchemeHostPortTuple& origin, const SourcedNetLog& net_log,
    HostResolver* host_resolver, std::unique_ptr<HttpAuthHandler>* handler) {
  const AuthChallengeTokenizer tokenizer(challenge);
  return CreateAuthHandler(tokenizer, target, ssl_info, anonymization_key,
                           origin, CreateReason::kChallenge, 1, net_log,
                           host_resolver, handler);
}

int HttpAuthHandlerFactory::CreatePreemptiveAuthHandlerFromString(
    std::string_view challenge, AuthTarget target,
    const NetworkAnonymizationKey& anonymization_key,
    const url::SchemeHostPortTuple& origin, int nonce_count,
    const SourcedNetLog& net_log, HostResolver* host_resolver,
    std::unique_ptr<HttpAuthHandler>* handler) {
  const AuthChallengeTokenizer tokenizer(challenge);
  const SSLInfo empty_ssl_info;
  return CreateAuthHandler(tokenizer, target, empty_ssl_info,
                           anonymization_key, origin, CreateReason::kPreemptive,
                           nonce_count, net_log, host_resolver, handler);
}

std::unique_ptr<HttpAuthSchemeRegistry> HttpAuthHandlerFactory::CreateDefault(
    const HttpAuthPreferences* preferences, std::string gssapi_library_name,
    NegotiateMechanismFactory negotiate_mechanism_factory) {
  return HttpAuthSchemeRegistry::Create(preferences,
                                        std::move(gssapi_library_name),
                                        std::move(negotiate_mechanism_factory));
}

HttpAuthSchemeRegistry::HttpAuthSchemeRegistry(
    const HttpAuthPreferences* preferences) {
  // Calls the base setter by name: factories_ is still empty here, so there is nothing to pass the
  // pointer on to. RegisterSchemeFactory hands it to each factory added later.
  HttpAuthHandlerFactory::set_http_auth_preferences(preferences);
}

HttpAuthSchemeRegistry::~HttpAuthSchemeRegistry() = default;

std::unique_ptr<HttpAuthSchemeRegistry> HttpAuthSchemeRegistry::Create(
    const HttpAuthPreferences* preferences, std::string gssapi_library_name,
    NegotiateMechanismFactory negotiate_mechanism_factory) {
  auto registry = std::make_unique<HttpAuthSchemeRegistry>(preferences);
  registry->RegisterSchemeFactory(
      "basic", std::make_unique<HttpAuthHandlerBasic::Factory>());
  registry->RegisterSchemeFactory(
      "digest", std::make_unique<HttpAuthHandlerDigest::Factory>());
  registry->RegisterSchemeFactory(
      "ntlm", std::make_unique<HttpAuthHandlerNTLM::Factory>());
  registry->RegisterSchemeFactory(
      "negotiate", std::make_unique<HttpAuthHandlerNegotiate::Factory>(
                       std::move(gssapi_library_name),
                       std::move(negotiate_mechanism_factory)));
  if (preferences) registry->set_http_auth_preferences(preferences);
  return registry;
}

void HttpAuthSchemeRegistry::set_http_auth_preferences(
    const HttpAuthPreferences* preferences) {
  HttpAuthHandlerFactory::set_http_auth_preferences(preferences);
  // No null check is needed: RegisterSchemeFactory erases a name rather than storing a null
  // factory.
  for (auto& [name, factory] : factories_)
    factory->set_http_auth_preferences(preferences);
}

void HttpAuthSchemeRegistry::RegisterSchemeFactory(
    std::string_view scheme, std::unique_ptr<HttpAuthHandlerFactory> factory) {
  std::string name = base::LowercaseAscii(scheme);
  if (!factory) {
    factories_.erase(name);
    return;
  }
  // Set before the factory is reachable through the map, so it already has the registry's
  // preferences when a lookup first finds it.
  factory->set_http_auth_preferences(http_auth_preferences());
  // Assignment destroys any earlier factory of this name, which leaves pointers to it obtained
  // from GetSchemeFactory dangling.
  factories_[std::move(name)] = std::move(factory);
}

HttpAuthHandlerFactory* HttpAuthSchemeRegistry::GetSchemeFactory(
    std::string_view scheme) const {
  const auto it = factories_.find(base::LowercaseAscii(scheme));
  return it == factories_.end() ? nullptr : it->second.get();
}

bool HttpAuthSchemeRegistry::IsSchemeAllowed(std::string_view scheme) const {
  const HttpAuthPreferences* preferences = http_auth_preferences();
  // A set in the preferences replaces the default list instead of adding to it: {"basic", "mock"}
  // refuses "digest", and an empty set refuses everything. The match is case-sensitive, so "Basic"
  // fails where "basic" passes.
  if (preferences && preferences->allowed_schemes())
    return preferences->allowed_schemes()->count(std::string(scheme)) != 0;
  for (std::string_view allowed : kDefaultAllowedSchemes) {
    if (allowed == scheme) return true;
  }
  return false;
}

int HttpAuthSchemeRegistry::CreateAuthHandler(
    const AuthChallengeTokenizer& challenge, AuthTarget target,
    const SSLInfo& ssl_info, const NetworkAnonymizationKey& anonymization_key,
    const url::SchemeHostPortTuple& origin, CreateReason reason,
    int nonce_count, const SourcedNetLog& net_log, HostResolver* host_resolver,
    std::unique_ptr<HttpAuthHandler>* handler) {
  // Cleared first, so a handler left by an earlier call cannot survive a path that creates none,
  // such as an empty scheme.
  handler->reset();
  const std::string& scheme = challenge.Scheme();
  int result = OK;
  if (scheme.empty()) {
    result = ERR_INVALID_RESPONSE;
  } else {
    const HttpAuthPreferences* preferences = http_auth_preferences();
    // An origin granted all schemes skips the allowed set but still needs a registered factory.
    // With {"basic"} allowed and a filter that admits https only, Digest works for an https origin
    // and gives ERR_UNSUPPORTED_AUTH_SCHEME for an http one.
    const bool all_allowed =
        preferences && preferences->IsAllowedToUseAllHttpAuthSchemes(origin);
    HttpAuthHandlerFactory* factory =
        (all_allowed || IsSchemeAllowed(scheme)) ? GetSchemeFactory(scheme)
                                                 : nullptr;
    if (!factory) {
      result = ERR_UNSUPPORTED_AUTH_SCHEME;
    } else {
      result = factory->CreateAuthHandler(challenge, target, ssl_info,
                                          anonymization_key, origin, reason,
                                          nonce_count, net_log, host_resolver,
                                          handler);
    }
  }
  // Drops whatever a failing factory left behind, which keeps the contract of no handler with an
  // error. It has to precede the log entry, whose parameters test *handler.
  if (result != OK) handler->reset();

  net_log.net_log()->AddEntry(
      NetLogEventType::AUTH_HANDLER_CREATE_RESULT, net_log.source(),
      NetLogEventPhase::NONE, [&](NetLogCaptureMode mode) {
        base::DictValue params;
        params.SetStringView("scheme", scheme);
        // The raw challenge can carry authentication tokens, so it is logged only for captures
        // that include sensitive data; scheme and origin are logged in every mode.
        if (IncludesSensitive(mode))
          params.SetStringView("challenge", challenge.challenge_text());
        params.SetString("origin", origin.Serialize());
        if (*handler) {
          params.SetBool("allows_default_credentials",
                         (*handler)->AllowsDefaultCredentials());
        }
        if (result < 0) params.SetInt("net_error", result);
        return params;
      });
  return result;
}

}  // namespace net
