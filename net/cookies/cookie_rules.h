// The text-level rules of cookies: which characters and sizes a name, value
// or attribute may hold, the name prefixes and what each demands, the date
// of an Expires attribute, how a Domain attribute and the request URL give
// the cookie's domain, the default path, and domain and path matching.
// Every function is pure.

#ifndef NET_COOKIES_COOKIE_RULES_H_
#define NET_COOKIES_COOKIE_RULES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/time/time.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/stored_cookie.h"
#include "url/canonical_url.h"

namespace net {

// The names the record uses for the two attribute enumerations.
using SameSiteAttribute = CookieSameSite;
using CookiePriorityLevel = CookiePriority;

inline constexpr size_t kMaxCookieNamePlusValueSize = 4096;
inline constexpr size_t kMaxCookieAttributeValueSize = 1024;

enum class CookieNamePrefix : int32_t {
  kNone = 0,
  kSecure = 1,    // "__Secure-"
  kHost = 2,      // "__Host-"
  kHttp = 3,      // "__Http-"
  kHostHttp = 4,  // "__Host-Http-"
};

enum class UrlSecurityClass : int32_t {
  kInsecure = 0,
  kSecureTransport = 1,  // "https" or "wss"
  kTrustworthy = 2,      // local, or marked trustworthy by the access terms
};

// How a SameSite attribute was written.
enum class SameSiteToken : int32_t {
  kNoAttribute = 0,
  kEmpty = 1,
  kUnrecognised = 2,
  kLax = 3,
  kStrict = 4,
  kNone = 5,
  kExtended = 6,
};

// The text up to the first NUL, LF or CR, without leading spaces and tabs,
// up to the first ";" or "=", without trailing spaces and tabs. None when
// only spaces and tabs remain.
std::optional<std::string_view> LeadingToken(std::string_view text);
// As LeadingToken, but only ";" ends the value.
std::string_view LeadingValue(std::string_view text);
bool ValueIsWhole(std::string_view value);
// No control byte, DEL, ";" or "=".
bool NameCharsAllowed(std::string_view name);
// No control byte, DEL or ";".
bool AttributeValueCharsAllowed(std::string_view text);
bool AttributeValueSizeAllowed(std::string_view text);
// Adds the first failure to `verdict` (when given): no content, too long,
// a disallowed character in the name, then in the value.
bool NameValuePairAllowed(std::string_view name, std::string_view value,
                          CookieInclusionVerdict* verdict = nullptr);

CookieNamePrefix NamePrefixOf(std::string_view name);
bool ValueStartsWithPrefix(std::string_view value);
// `url` is null for a stored record, whose domain is judged instead of a
// Domain attribute.
bool NamePrefixAllows(CookieNamePrefix prefix, const url::CanonicalURL* url,
                      bool secure, bool httponly, std::string_view domain,
                      std::string_view path);

// Fatal for a value outside the enumeration.
const char* SameSiteName(SameSiteAttribute value);
std::pair<SameSiteAttribute, SameSiteToken> ParseSameSiteToken(
    std::string_view text);
// Sampled (1 in 1000): adds `token` to
// "Cookie.SameSiteAttributeValue.Subsampled".
void RecordSameSiteTokenMetric(SameSiteToken token);
const char* PriorityName(CookiePriorityLevel level);
CookiePriorityLevel ParsePriority(std::string_view text);

UrlSecurityClass UrlSecurityClassOf(const url::CanonicalURL& url);
// A Secure cookie set over "http" or "ws" on port 80 records 443: it is
// meant for the secure twin of the site.
int EffectivePortForCookies(const url::CanonicalURL& url, bool secure);
// -2 for a port outside -1..65535.
[[nodiscard]] int ValidatedSourcePort(int port);
std::string_view StripLeadingDot(std::string_view domain);
// The registrable domain for the web schemes (empty for a host without
// one, such as an IP literal), else the host without a leading dot.
std::string EffectiveDomainForScheme(std::string_view scheme,
                                     std::string_view host);
// The cookie's domain: the host for a host cookie, "." + domain for a
// domain cookie; none when the attribute cannot name one. The caller adds
// EXCLUDE_INVALID_DOMAIN on none; this adds only the finer reasons.
std::optional<std::string> ResolveCookieDomain(
    const url::CanonicalURL& url, std::string_view domain_attribute,
    CookieInclusionVerdict* verdict);
// The attribute when it starts with "/", else the URL's default path.
std::string ResolveCookiePath(const url::CanonicalURL& url,
                              std::string_view path_attribute);
bool DomainMatches(std::string_view cookie_domain, std::string_view host);
// The name the network service's cookie code uses.
inline bool CookieDomainMatches(std::string_view cookie_domain,
                                std::string_view host) {
  return DomainMatches(cookie_domain, host);
}
bool PathMatches(std::string_view cookie_path, std::string_view url_path);
url::CanonicalURL CookieDomainAndPathToUrl(std::string_view domain,
                                           std::string_view path,
                                           std::string_view scheme);
url::CanonicalURL CookieDomainToUrl(std::string_view domain, bool secure);

// The null time when `text` holds no complete date (day, month, time and
// year); a parsed date is never null.
base::WallTime ParseCookieDate(std::string_view text);

// Metric buckets.
int ReducePortForMetrics(int port);
int SchemeMetricValue(const url::CanonicalURL& url);

}  // namespace net

#endif  // NET_COOKIES_COOKIE_RULES_H_
