#include "webdriver/cookie.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "base/strings/string_util.h"
#include "url/canon_host.h"
#include "url/canonical_url.h"
#include "webdriver/common/session_utils.h"

namespace webdriver {
namespace {

constexpr double kMaxSafeInteger = 9007199254740991.0;  // 2^53 - 1
// The legacy default lifetime: 20 years of 365 days.
constexpr int64_t kLegacyDefaultLifetimeSeconds = 630720000;

std::string StringOrEmpty(const base::DictValue& dict, const char* key) {
  const std::string* value = base::DictFindString(dict, key);
  return value ? *value : std::string();
}

bool IsTrue(const base::DictValue& dict, const char* key) {
  return base::DictFindBool(dict, key).value_or(false);
}

bool HasCookieScheme(const std::string& url) {
  for (const char* scheme : {"http://", "https://", "ftp://"})
    if (base::HasPrefix(url, scheme, base::CaseSensitivity::kInsensitiveAscii))
      return true;
  return false;
}

// W3C sessions send a host-matching domain as ".domain"; IP literals as
// they are.
CommandStatus NormalizeDomain(const std::string& document_url,
                              std::string* domain) {
  if (domain->empty() || url::IsIPLiteralHost(*domain)) return CommandStatus();
  if ((*domain)[0] == '.') domain->erase(0, 1);
  if (domain->size() <= 1)
    return CommandStatus::InvalidCookieDomain("invalid 'domain'");
  const url::CanonicalURL url(document_url);
  if (!url.HostEndsWithDomain(base::LowercaseAscii(*domain)))
    return CommandStatus::InvalidCookieDomain("Cookie 'domain' mismatch");
  domain->insert(0, ".");
  return CommandStatus();
}

CommandStatus ReadExpiry(const base::DictValue& cookie, bool w3c,
                         base::WallTime now, double* expiry) {
  if (w3c) {
    int64_t seconds = -1;
    if (!ReadOptionalSafeInt(cookie, "expiry", &seconds) ||
        (seconds < 0 && base::DictContains(cookie, "expiry")))
      return CommandStatus::InvalidArgument("invalid 'expiry'");
    *expiry = static_cast<double>(seconds);
    return CommandStatus();
  }
  bool present = false;
  if (!ReadOptionalDouble(cookie, "expiry", expiry, &present) ||
      (present && *expiry < 0))
    return CommandStatus::InvalidArgument("invalid 'expiry'");
  if (!present) {
    const int64_t unix_seconds =
        (now - base::WallTime::UnixEpoch()).InSeconds();
    *expiry = static_cast<double>(unix_seconds + kLegacyDefaultLifetimeSeconds);
  }
  return CommandStatus();
}

}  // namespace

CommandStatus ParseBrowserCookies(const base::ListValue& list,
                                  std::vector<BrowserCookie>* cookies) {
  std::vector<BrowserCookie> parsed;
  for (const base::Value& entry : list) {
    const base::DictValue* dict = base::ValueGetIfDict(entry);
    if (!dict)
      return CommandStatus::UnknownError(
          "DizIrire returns a non-dictionary cookie");
    BrowserCookie cookie;
    cookie.name = StringOrEmpty(*dict, "name");
    cookie.value = StringOrEmpty(*dict, "value");
    cookie.domain = StringOrEmpty(*dict, "domain");
    cookie.path = StringOrEmpty(*dict, "path");
    cookie.same_site = StringOrEmpty(*dict, "sameSite");
    if (std::optional<double> expires = base::DictFindDouble(*dict, "expires")) {
      const double seconds = std::trunc(*expires);
      if (std::fabs(seconds) <= kMaxSafeInteger)
        cookie.expiry = static_cast<int64_t>(seconds);
    }
    cookie.http_only = IsTrue(*dict, "httpOnly");
    cookie.session = IsTrue(*dict, "session");
    cookie.secure = IsTrue(*dict, "secure");
    parsed.push_back(std::move(cookie));
  }
  cookies->swap(parsed);
  return CommandStatus();
}

base::DictValue MakeCookieDict(const BrowserCookie& cookie) {
  base::DictValue dict;
  base::DictSetString(dict, "name", cookie.name);
  base::DictSetString(dict, "value", cookie.value);
  if (!cookie.domain.empty()) base::DictSetString(dict, "domain", cookie.domain);
  if (!cookie.path.empty()) base::DictSetString(dict, "path", cookie.path);
  if (!cookie.session) base::DictSet(dict, "expiry", SafeIntValue(cookie.expiry));
  base::DictSetBool(dict, "httpOnly", cookie.http_only);
  base::DictSetBool(dict, "secure", cookie.secure);
  base::DictSetString(dict, "sameSite",
                      cookie.same_site.empty() ? "Lax" : cookie.same_site);
  return dict;
}

const BrowserCookie* FindCookieByName(const std::vector<BrowserCookie>& cookies,
                                      const std::string& name) {
  for (const BrowserCookie& cookie : cookies)
    if (cookie.name == name) return &cookie;
  return nullptr;
}

CommandStatus ReadCookieParameter(const base::DictValue& params,
                                  const base::DictValue** cookie) {
  *cookie = base::DictFindDict(params, "cookie");
  if (!*cookie) return CommandStatus::InvalidArgument("missing 'cookie'");
  if (!base::DictFindString(**cookie, "name"))
    return CommandStatus::InvalidArgument("missing 'name'");
  if (!base::DictFindString(**cookie, "value"))
    return CommandStatus::InvalidArgument("missing 'value'");
  return CommandStatus();
}

CommandStatus BuildCookieToAdd(const base::DictValue& cookie,
                               const std::string& document_url, bool w3c,
                               base::WallTime now, CookieToAdd* result) {
  if (!HasCookieScheme(document_url))
    return CommandStatus::InvalidCookieDomain();

  CookieToAdd out;
  out.name = StringOrEmpty(cookie, "name");
  out.value = StringOrEmpty(cookie, "value");
  if (!ReadOptionalString(cookie, "domain", &out.domain))
    return CommandStatus::InvalidArgument("invalid 'domain'");
  if (w3c) {
    CommandStatus status = NormalizeDomain(document_url, &out.domain);
    if (status.IsError()) return status;
  }
  out.path = "/";
  if (!ReadOptionalString(cookie, "path", &out.path))
    return CommandStatus::InvalidArgument("invalid 'path'");
  if (!ReadOptionalString(cookie, "sameSite", &out.same_site) ||
      !(out.same_site.empty() || out.same_site == "Strict" ||
        out.same_site == "Lax" || out.same_site == "None"))
    return CommandStatus::InvalidArgument("invalid 'sameSite'");
  if (!ReadOptionalBool(cookie, "secure", &out.secure))
    return CommandStatus::InvalidArgument("invalid 'secure'");
  if (!ReadOptionalBool(cookie, "httpOnly", &out.http_only))
    return CommandStatus::InvalidArgument("invalid 'httpOnly'");
  CommandStatus status = ReadExpiry(cookie, w3c, now, &out.expiry);
  if (status.IsError()) return status;
  *result = std::move(out);
  return CommandStatus();
}

}  // namespace webdriver
