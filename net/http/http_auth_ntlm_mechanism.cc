#include "net/http/http_auth_ntlm_mechanism.h"

#include "base/base64.h"
#include "base/logging.h"
#include "base/rand_util.h"
#include "base/time/time.h"
#include "net/base/net_errors.h"
#include "net/base/network_interfaces.h"
#include "net/http/http_auth_multi_round_parse.h"

namespace net {

namespace {

uint64_t DefaultTime() {
  // The wall clock counts microseconds since 1601-01-01.
  return static_cast<uint64_t>(base::WallClockNow().ToMicroseconds()) * 10;
}

void DefaultRandom(std::span<uint8_t> out) {
  base::FillRandomBytes(out.data(), out.size());
}

std::string DefaultHostName() { return GetHostName(); }

HttpAuthNtlmMechanism::TimeProvider g_time_provider = DefaultTime;
HttpAuthNtlmMechanism::RandomProvider g_random_provider = DefaultRandom;
HttpAuthNtlmMechanism::HostNameProvider g_host_name_provider =
    DefaultHostName;

NtlmFeatures FeaturesFrom(const HttpAuthPreferences* preferences) {
  NtlmFeatures features;
  features.ntlm_v2 = preferences ? preferences->NtlmV2Enabled() : true;
  return features;
}

}  // namespace

HttpAuthNtlmMechanism::TimeProvider
HttpAuthNtlmMechanism::SetTimeProviderForTesting(TimeProvider provider) {
  return std::exchange(g_time_provider, provider);
}

HttpAuthNtlmMechanism::RandomProvider
HttpAuthNtlmMechanism::SetRandomProviderForTesting(RandomProvider provider) {
  return std::exchange(g_random_provider, provider);
}

HttpAuthNtlmMechanism::HostNameProvider
HttpAuthNtlmMechanism::SetHostNameProviderForTesting(
    HostNameProvider provider) {
  return std::exchange(g_host_name_provider, provider);
}

HttpAuthNtlmMechanism::HttpAuthNtlmMechanism(
    const HttpAuthPreferences* preferences)
    : ntlm_client_(FeaturesFrom(preferences)) {}

HttpAuthNtlmMechanism::~HttpAuthNtlmMechanism() = default;

bool HttpAuthNtlmMechanism::Init(const SourcedNetLog&) { return true; }

// Only the first round chooses an identity; later rounds reuse it.
bool HttpAuthNtlmMechanism::NeedsIdentity() const {
  return challenge_token_.empty();
}

bool HttpAuthNtlmMechanism::AllowsExplicitCredentials() const { return true; }

AuthorizationResult HttpAuthNtlmMechanism::ParseChallenge(
    const AuthChallengeTokenizer& challenge) {
  if (!first_token_sent_) {
    return ParseFirstRoundChallenge(AuthScheme::kNtlm, challenge);
  }
  challenge_token_.clear();
  std::string encoded;
  return ParseLaterRoundChallenge(AuthScheme::kNtlm, challenge, &encoded,
                                  &challenge_token_);
}

int HttpAuthNtlmMechanism::GenerateAuthToken(
    const AuthCredentials* credentials, const std::string& spn,
    const std::string& channel_bindings, std::string* auth_token,
    const SourcedNetLog&, NetCompletionCallback) {
  if (!credentials) {
    LOG(ERROR) << "Username and password are expected to be non-nullptr.";
    return ERR_MISSING_AUTH_CREDENTIALS;
  }
  std::vector<uint8_t> message;
  if (challenge_token_.empty()) {
    // A handler sends one negotiate message at most.
    if (first_token_sent_) return ERR_UNEXPECTED;
    first_token_sent_ = true;
    message = ntlm_client_.GetNegotiateMessage();
  } else {
    std::u16string_view user = credentials->username;
    std::u16string_view domain;
    if (size_t slash = user.find(u'\\'); slash != std::u16string_view::npos) {
      domain = user.substr(0, slash);
      user = user.substr(slash + 1);
    }
    const std::string hostname = g_host_name_provider();
    if (hostname.empty()) return ERR_UNEXPECTED;
    uint8_t client_challenge[8] = {};
    g_random_provider(std::span<uint8_t>(client_challenge));
    const uint64_t client_time = g_time_provider();
    const auto* token =
        reinterpret_cast<const uint8_t*>(challenge_token_.data());
    message = ntlm_client_.GenerateAuthenticateMessage(
        domain, user, credentials->password, hostname, channel_bindings, spn,
        client_time, client_challenge,
        std::span<const uint8_t>(token, challenge_token_.size()));
  }
  if (message.empty()) return ERR_UNEXPECTED;
  *auth_token = "NTLM " + base::EncodeBase64(message);
  return OK;
}

void HttpAuthNtlmMechanism::SetDelegation(DelegationType) {}

}  // namespace net
