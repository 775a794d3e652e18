#include "net/http/http_auth.h"

#include <array>

#include "base/check.h"

namespace net {

namespace {

constexpr std::array<std::string_view, 6> kSchemeNames = {
    "basic", "digest", "ntlm", "negotiate", "spdyproxy", "mock"};

}  // namespace

std::string_view HttpAuth::SchemeToString(AuthScheme scheme) {
  const auto index = static_cast<size_t>(scheme);
  CHECK(index < kSchemeNames.size())
      << "auth scheme " << static_cast<int32_t>(scheme);
  return kSchemeNames[index];
}

std::optional<AuthScheme> HttpAuth::StringToScheme(std::string_view name) {
  for (size_t i = 0; i < kSchemeNames.size(); ++i) {
    if (kSchemeNames[i] == name) return static_cast<AuthScheme>(i);
  }
  return std::nullopt;
}

std::string_view HttpAuth::TargetToString(AuthTarget target) {
  return target == AuthTarget::kProxy ? "proxy" : "server";
}

std::string_view HttpAuth::ChallengeHeaderName(AuthTarget target) {
  return target == AuthTarget::kProxy ? "Proxy-Authenticate"
                                      : "WWW-Authenticate";
}

std::string_view HttpAuth::AuthorizationHeaderName(AuthTarget target) {
  return target == AuthTarget::kProxy ? "Proxy-Authorization"
                                      : "Authorization";
}

std::string_view HttpAuth::AuthorizationResultToString(AuthorizationResult result) {
  switch (result) {
    case AuthorizationResult::kAccept:
      return "accept";
    case AuthorizationResult::kReject:
      return "reject";
    case AuthorizationResult::kStale:
      return "stale";
    case AuthorizationResult::kInvalid:
      return "invalid";
    case AuthorizationResult::kDifferentRealm:
      return "different_realm";
  }
  CHECK(false) << "authorization result " << static_cast<int32_t>(result);
  return "";
}

base::DictValue HttpAuth::AuthorizationResultParams(
    std::string_view name, AuthorizationResult result) {
  base::DictValue dict;
  dict.SetStringView(name, AuthorizationResultToString(result));
  return dict;
}

}  // namespace net
