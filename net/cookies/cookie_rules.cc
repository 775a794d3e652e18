/*
 * Holds the rules for cookie text and cookie scope as functions without state of their own:
 * splitting and checking names and values, resolving and matching domains and paths, reading
 * dates, and mapping ports and schemes to metric values. Domains follow one convention throughout:
 * a leading dot marks a domain cookie, no dot a host cookie. ResolveCookieDomain produces that
 * form and DomainMatches reads it. Where a function takes a verdict, the pointer may be null, and
 * the return value alone tells whether the input was accepted.
 */
#include "net/cookies/cookie_rules.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "base/time/exploded_time.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/url_util.h"
#include "net/cookies/cookie_metrics_sampling.h"
#include "url/canon_host.h"
#include "url/scheme_lists.h"

namespace net {

namespace {

// While this is off, a non-ASCII Domain attribute earns a warning and goes on to canonicalisation.
// Turned on, it makes ResolveCookieDomain refuse the cookie.
constexpr base::Feature kCookieDomainRejectNonASCII{
    "CookieDomainRejectNonASCII", base::FEATURE_DISABLED_BY_DEFAULT};

constexpr std::string_view kSpaceOrTab = " \t";

using base::CaseSensitivity;

// The text ends at its first NUL, LF or CR.
std::string_view UpToTerminator(std::string_view text) {
  // The explicit length of 3 is needed because the literal starts with a NUL, which would
  // otherwise end it at once. If no terminator is found, substr takes the whole text.
  return text.substr(0, text.find_first_of(std::string_view("\0\n\r", 3)));
}

std::string_view TrimTrailingSpaceOrTab(std::string_view text) {
  size_t end = text.find_last_not_of(kSpaceOrTab);
  return end == std::string_view::npos ? std::string_view()
                                       : text.substr(0, end + 1);
}

std::string_view SkipSpaceOrTab(std::string_view text) {
  // A text of blanks only gives npos, and substr(npos) would throw, hence the separate case.
  size_t start = text.find_first_not_of(kSpaceOrTab);
  return start == std::string_view::npos ? std::string_view()
                                         : text.substr(start);
}

bool IsControlOrDel(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and pass for control characters.
  // The cast keeps UTF-8 text allowed.
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

struct PrefixText {
  CookieNamePrefix prefix;
  std::string_view text;
};
// The order matters: "__Host-Http-" must be tried before "__Host-".
constexpr std::array<PrefixText, 4> kPrefixes = {{
    {CookieNamePrefix::kSecure, "__Secure-"},
    {CookieNamePrefix::kHostHttp, "__Host-Http-"},
    {CookieNamePrefix::kHttp, "__Http-"},
    {CookieNamePrefix::kHost, "__Host-"},
}};

// A null URL means that the source is not known, and then the Secure attribute alone decides. With
// a URL, localhost counts as well as a secure transport.
bool SecureRuleHolds(const url::CanonicalURL* url, bool secure) {
  if (!secure) return false;
  return !url || url->HasSecureTransportScheme() || IsLocalhostUrl(*url);
}

bool HostRuleHolds(const url::CanonicalURL* url, std::string_view domain,
                   std::string_view path) {
  if (path != "/") return false;
  // Without a URL the domain is in its resolved form, where a missing leading dot marks a host
  // cookie. With a URL it is judged as the attribute: it must be absent, or repeat the host when
  // that is an IP literal.
  if (!url) return !domain.empty() && domain.front() != '.';
  if (domain.empty()) return true;
  return url->HostIsIPLiteral() && domain == url->ComponentView(url::HOST);
}

bool IsWebScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss";
}

// The date's delimiters: tab, space and every ASCII punctuation character
// but ":", which keeps a time one token.
bool IsDateDelimiter(char c) {
  constexpr std::string_view kDelimiters =
      "\t !\"#$%&'()*+,-./;<=>?@[\\]^_`{|}~";
  return kDelimiters.find(c) != std::string_view::npos;
}

// Stops at the first character that is not a digit, so "6th" gives 6. There is no overflow check:
// the date parser passes tokens of at most five characters, which keeps the value at 99999 or
// less.
int LeadingNumber(std::string_view token) {
  int value = 0;
  for (char c : token) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

// Nothing is returned only when the text is blank up to its terminator. "=v" gives an empty token
// that is present, so callers can tell a missing name from no text. " n =v" gives "n".
std::optional<std::string_view> LeadingToken(std::string_view text) {
  std::string_view rest = SkipSpaceOrTab(UpToTerminator(text));
  if (rest.empty()) return std::nullopt;
  return TrimTrailingSpaceOrTab(rest.substr(0, rest.find_first_of(";=")));
}

// Unlike LeadingToken this stops only at a semicolon, so equals signs stay in the value: " a=b ;
// Secure" gives "a=b".
std::string_view LeadingValue(std::string_view text) {
  std::string_view rest = SkipSpaceOrTab(UpToTerminator(text));
  return TrimTrailingSpaceOrTab(rest.substr(0, rest.find(';')));
}

// True when parsing the value again would return it unchanged. Blanks at either end, a semicolon,
// NUL, LF or CR make it false.
bool ValueIsWhole(std::string_view value) {
  return LeadingValue(value) == value;
}

// An equals sign is refused here but allowed by AttributeValueCharsAllowed, since the first one
// ends the name. A tab is below 0x20 and so refused in both.
bool NameCharsAllowed(std::string_view name) {
  for (char c : name) {
    if (IsControlOrDel(c) || c == ';' || c == '=') return false;
  }
  return true;
}

bool AttributeValueCharsAllowed(std::string_view text) {
  for (char c : text) {
    if (IsControlOrDel(c) || c == ';') return false;
  }
  return true;
}

bool AttributeValueSizeAllowed(std::string_view text) {
  return text.size() <= kMaxCookieAttributeValueSize;
}

bool NameValuePairAllowed(std::string_view name, std::string_view value,
                          CookieInclusionVerdict* verdict) {
  // The value -1 stands for no failure. Only the first failing check is reported, in the order
  // empty, too long, bad character. The size limit covers name and value together, without the
  // equals sign between them.
  int32_t failure = -1;
  if (name.empty() && value.empty()) {
    failure = CookieInclusionVerdict::EXCLUDE_NO_COOKIE_CONTENT;
  } else if (name.size() + value.size() > kMaxCookieNamePlusValueSize) {
    failure = CookieInclusionVerdict::EXCLUDE_NAME_VALUE_PAIR_EXCEEDS_MAX_SIZE;
  } else if (!NameCharsAllowed(name) || !AttributeValueCharsAllowed(value)) {
    failure = CookieInclusionVerdict::EXCLUDE_DISALLOWED_CHARACTER;
  }
  if (failure < 0) return true;
  if (verdict) verdict->AddExclusionReason(failure);
  return false;
}

// The first match in the table wins, and case is ignored: "__host-http-x" gives kHostHttp and
// "__HOST-x" gives kHost.
CookieNamePrefix NamePrefixOf(std::string_view name) {
  for (const PrefixText& p : kPrefixes) {
    if (base::HasPrefix(name, p.text, CaseSensitivity::kInsensitiveAscii))
      return p.prefix;
  }
  return CookieNamePrefix::kNone;
}

// Leading blanks are skipped first, so " __Secure-a" is found as well as "__Secure-a".
bool ValueStartsWithPrefix(std::string_view value) {
  return NamePrefixOf(SkipSpaceOrTab(value)) != CookieNamePrefix::kNone;
}

// Checks the promises that a name prefix makes. A "__Host-" cookie from an https URL passes with
// Secure, path "/" and no domain; setting the path to "/a" fails it. With a null URL the checks
// rest on the cookie's own fields.
bool NamePrefixAllows(CookieNamePrefix prefix, const url::CanonicalURL* url,
                      bool secure, bool httponly, std::string_view domain,
                      std::string_view path) {
  const bool secure_rule = SecureRuleHolds(url, secure);
  switch (prefix) {
    case CookieNamePrefix::kNone:
      return true;
    case CookieNamePrefix::kSecure:
      return secure_rule;
    case CookieNamePrefix::kHttp:
      return httponly && secure_rule;
    case CookieNamePrefix::kHost:
      return secure_rule && HostRuleHolds(url, domain, path);
    case CookieNamePrefix::kHostHttp:
      return httponly && secure_rule && HostRuleHolds(url, domain, path);
  }
  // Reached only for a value outside the enumerators, which is refused.
  return false;
}

const char* SameSiteName(SameSiteAttribute value) {
  return CookieSameSiteName(value);
}

void RecordSameSiteTokenMetric(SameSiteToken token) {
  if (!ShouldSampleCookieMetrics()) return;
  base::RecordHistogramExactLinear("Cookie.SameSiteAttributeValue.Subsampled",
                                   static_cast<int32_t>(token), 7);
}

// The token keeps what was written where the attribute cannot: "extended", an unknown word and an
// empty text all give kUnspecified but three different tokens. The match covers the whole text, so
// the caller has to trim it.
std::pair<SameSiteAttribute, SameSiteToken> ParseSameSiteToken(
    std::string_view text) {
  std::string lower = base::LowercaseAscii(text);
  if (lower.empty()) return {CookieSameSite::kUnspecified, SameSiteToken::kEmpty};
  if (lower == "lax") return {CookieSameSite::kLax, SameSiteToken::kLax};
  if (lower == "strict") return {CookieSameSite::kStrict, SameSiteToken::kStrict};
  if (lower == "none")
    return {CookieSameSite::kNoRestriction, SameSiteToken::kNone};
  if (lower == "extended")
    return {CookieSameSite::kUnspecified, SameSiteToken::kExtended};
  return {CookieSameSite::kUnspecified, SameSiteToken::kUnrecognised};
}

const char* PriorityName(CookiePriorityLevel level) {
  return CookiePriorityName(level);
}

// An empty or unknown word gives medium, so a bad Priority attribute does not cost the cookie.
CookiePriorityLevel ParsePriority(std::string_view text) {
  std::string lower = base::LowercaseAscii(text);
  if (lower == "low") return CookiePriority::kLow;
  if (lower == "high") return CookiePriority::kHigh;
  return CookiePriority::kMedium;
}

UrlSecurityClass UrlSecurityClassOf(const url::CanonicalURL& url) {
  if (url.HasSecureTransportScheme()) return UrlSecurityClass::kSecureTransport;
  if (IsLocalhostUrl(url)) return UrlSecurityClass::kTrustworthy;
  return UrlSecurityClass::kInsecure;
}

// A secure cookie set over http or ws on port 80 is treated as if it belonged to 443. Other ports
// are kept: http on 8080 stays 8080.
int EffectivePortForCookies(const url::CanonicalURL& url, bool secure) {
  int port = url.PortOrDefault();
  if (secure && port == 80 && (url.HasScheme("http") || url.HasScheme("ws")))
    return 443;
  return port;
}

// Port numbers and -1 pass unchanged, and anything else becomes -2: 70000 gives -2.
int ValidatedSourcePort(int port) {
  return port >= -1 && port <= 65535 ? port : -2;
}

std::string_view StripLeadingDot(std::string_view domain) {
  if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
  return domain;
}

// For web schemes this is the registrable domain, or empty when the host has none, a case that
// ResolveCookieDomain handles separately. For other schemes the whole host stands for it, so
// subdomains do not share a domain there.
std::string EffectiveDomainForScheme(std::string_view scheme,
                                     std::string_view host) {
  if (IsWebScheme(scheme)) {
    return RegistryControlledDomains::GetDomainAndRegistry(
        host, RegistryControlledDomains::IncludePrivate);
  }
  return std::string(StripLeadingDot(host));
}

// Returns the host for a host cookie, the domain with a leading dot for a domain cookie, or
// nothing for a refusal. Only a non-ASCII attribute and a domain mismatch leave a reason in the
// verdict; on the other refusals the caller sees just the empty result.
std::optional<std::string> ResolveCookieDomain(
    const url::CanonicalURL& url, std::string_view domain_attribute,
    CookieInclusionVerdict* verdict) {
  if (!IsAscii(domain_attribute)) {
    if (base::IsFeatureEnabled(kCookieDomainRejectNonASCII)) {
      if (verdict)
        verdict->AddExclusionReason(
            CookieInclusionVerdict::EXCLUDE_DOMAIN_NON_ASCII);
      return std::nullopt;
    }
    if (verdict)
      verdict->AddWarningReason(CookieInclusionVerdict::WARN_DOMAIN_NON_ASCII);
  }
  const std::string host(url.ComponentView(url::HOST));
  if (host.size() >= 2 && host.ends_with("..")) return std::nullopt;

  const bool ip_literal = url.HostIsIPLiteral();
  if (domain_attribute.empty() ||
      (ip_literal &&
       (base::LowercaseAscii(domain_attribute) == host ||
        base::LowercaseAscii(domain_attribute) == "." + host))) {
    if (url.HasStandardScheme()) return host;
    url::CanonHostInfo info;
    std::string canonical = CanonicalizeHost(host, &info);
    // An empty result from a host that was not empty means it could not be canonicalised. A URL
    // with no host at all keeps its empty domain.
    if (canonical.starts_with('.') || (canonical.empty() && !host.empty()))
      return std::nullopt;
    return canonical;
  }
  if (ip_literal) return std::nullopt;

  if (domain_attribute.find('%') != std::string_view::npos) return std::nullopt;
  url::CanonHostInfo info;
  std::string domain = CanonicalizeHost(domain_attribute, &info);
  if (domain.empty()) return std::nullopt;
  // "a.test" and ".a.test" mean the same from here on. The dot also makes the suffix test at the
  // end respect label boundaries.
  if (domain.front() != '.') domain = "." + domain;

  const std::string scheme(url.ComponentView(url::SCHEME));
  const std::string url_domain = EffectiveDomainForScheme(scheme, host);
  if (url_domain.empty()) {
    // Without a registrable domain only a host cookie for this very host.
    std::string bare(StripLeadingDot(domain));
    if (bare == host) return bare;
    return std::nullopt;
  }
  if (EffectiveDomainForScheme(scheme, domain) != url_domain) {
    if (verdict)
      verdict->AddExclusionReason(
          CookieInclusionVerdict::EXCLUDE_DOMAIN_MISMATCH);
    return std::nullopt;
  }
  // The host must lie inside the domain on a label boundary.
  if (host.size() < domain.size()) {
    // The added dot makes the domain one character longer than an equal host: ".a.test" against
    // "a.test". This is the one case where a shorter host is inside.
    if (domain == "." + host) return domain;
    return std::nullopt;
  }
  // For the domain ".b.a.test" this accepts "x.b.a.test" and refuses "xb.a.test".
  if (host.ends_with(domain)) return domain;
  return std::nullopt;
}

// An attribute that does not start with a slash is ignored in favour of the URL's directory
// without its final slash: "/a/b" gives "/a", "/a/" gives "/a", and "/a" gives "/".
std::string ResolveCookiePath(const url::CanonicalURL& url,
                              std::string_view path_attribute) {
  if (!path_attribute.empty() && path_attribute.front() == '/')
    return std::string(path_attribute);
  std::string_view path = url.ComponentView(url::PATH);
  size_t last_slash = path.rfind('/');
  if (path.empty() || last_slash == std::string_view::npos || last_slash == 0)
    return "/";
  return std::string(path.substr(0, last_slash));
}

bool DomainMatches(std::string_view cookie_domain, std::string_view host) {
  if (cookie_domain == host) return true;
  if (cookie_domain.empty() || cookie_domain.front() != '.') return false;
  if (cookie_domain.substr(1) == host) return true;
  return host.size() > cookie_domain.size() && host.ends_with(cookie_domain);
}

// A prefix counts only up to a segment boundary: "/a" matches "/a" and "/a/b" but not "/ab", while
// "/a/" matches "/a/b" but not "/a".
bool PathMatches(std::string_view cookie_path, std::string_view url_path) {
  if (cookie_path.empty() || cookie_path.size() > url_path.size() ||
      !url_path.starts_with(cookie_path)) {
    return false;
  }
  if (cookie_path.size() == url_path.size() || cookie_path.back() == '/')
    return true;
  // The index is in range because equal lengths returned above and a longer cookie path was
  // refused first.
  return url_path[cookie_path.size()] == '/';
}

// The path is appended as it is, so it must bring its own leading slash. A domain that is empty or
// just a dot, or an empty scheme, gives an empty URL.
url::CanonicalURL CookieDomainAndPathToUrl(std::string_view domain,
                                           std::string_view path,
                                           std::string_view scheme) {
  std::string_view host = StripLeadingDot(domain);
  if (host.empty() || scheme.empty()) return url::CanonicalURL();
  return url::CanonicalURL(base::ConcatStrings({scheme, "://", host, path}));
}

url::CanonicalURL CookieDomainToUrl(std::string_view domain, bool secure) {
  return CookieDomainAndPathToUrl(domain, "/", secure ? "https" : "http");
}

// Reads tokens in any order, takes the result as UTC and returns the null time when a part is
// missing. "Wed, 21 Oct 2015 07:28:00 GMT" gives day 21, month 10, year 2015 and the time; "Wed"
// and "GMT" match nothing and are passed over.
base::WallTime ParseCookieDate(std::string_view text) {
  int month = 0;
  int day = -1;
  int year = -1;
  unsigned hour = 0, minute = 0, second = 0;
  bool found_time = false;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsDateDelimiter(text[pos])) ++pos;
    size_t end = pos;
    while (end < text.size() && !IsDateDelimiter(text[end])) ++end;
    std::string_view token = text.substr(pos, end - pos);
    pos = end;
    // Delimiters at the end of the text leave an empty token, and token[0] below needs at least
    // one character.
    if (token.empty()) break;
    if (token[0] < '0' || token[0] > '9') {
      static constexpr std::array<std::string_view, 12> kMonths = {
          "jan", "feb", "mar", "apr", "may", "jun",
          "jul", "aug", "sep", "oct", "nov", "dec"};
      for (size_t m = 0; month == 0 && m < kMonths.size(); ++m) {
        // Only the first three letters count, so "October" is read as "oct". The first month found
        // stays.
        if (base::HasPrefix(token, kMonths[m],
                            CaseSensitivity::kInsensitiveAscii))
          month = static_cast<int>(m) + 1;
      }
      continue;
    }
    if (token.find(':') != std::string_view::npos) {
      if (!found_time) {
        std::string copy(token);
        // All three parts are required: "07:28" fills two and is no time. A later token with a
        // colon may still supply it.
        found_time = std::sscanf(copy.c_str(), "%2u:%2u:%2u", &hour, &minute,
                                 &second) == 3;
      }
      continue;
    }
    // The first token of one or two characters is the day and a later one can be the year: "06 Nov
    // 94" gives day 6 and year 94. Numbers of six or more characters are ignored.
    if (token.size() <= 2 && day < 0) {
      day = LeadingNumber(token);
    } else if (token.size() < 6 && year < 0) {
      year = LeadingNumber(token);
    }
  }
  if (day < 0 || month == 0 || !found_time || year < 0) return base::WallTime();
  // Two-digit years split at 70: 94 becomes 1994 and 15 becomes 2015. Years from 100 up stay as
  // written.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;

  base::ExplodedTime exploded;
  exploded.year = year;
  exploded.month = month;
  exploded.day_of_month = day;
  exploded.hour = static_cast<int32_t>(hour);
  exploded.minute = static_cast<int32_t>(minute);
  exploded.second = static_cast<int32_t>(second);
  base::WallTime result;
  // Field ranges are not checked above; a combination that the conversion rejects counts as no
  // date.
  if (!base::WallTimeFromExploded(/*is_local=*/false, exploded, &result))
    return base::WallTime();
  // The epoch itself would read as "no date".
  if (result.IsNull()) return result + base::TimeDelta::FromMicroseconds(1);
  return result;
}

// Gives each group start and the five ports after it a number of their own, from 1 to 90, and 0 to
// all other ports. Port 443 is in group 1 and gives 1 + 6 + 0 = 7; port 8445 is in group 11 and
// gives 1 + 66 + 2 = 69. Inserting a group start would renumber the groups behind it.
int ReducePortForMetrics(int port) {
  static constexpr std::array<int, 15> kGroupStarts = {
      80, 443, 3000, 4200, 5000, 7000, 8000, 8080,
      8090, 8100, 8200, 8443, 8888, 9000, 9090};
  for (size_t group = 0; group < kGroupStarts.size(); ++group) {
    int offset = port - kGroupStarts[group];
    if (offset >= 0 && offset < 6)
      return 1 + 6 * static_cast<int>(group) + offset;
  }
  return 0;
}

// Each scheme has a distinct value, so the table's order does not affect the result. A scheme
// outside the table gives 0, which no listed scheme uses.
int SchemeMetricValue(const url::CanonicalURL& url) {
  struct SchemeValue {
    std::string_view scheme;
    int value;
  };
  static constexpr std::array<SchemeValue, 19> kValues = {{
      {"https", 14}, {"http", 13}, {"wss", 21}, {"ws", 20},
      {"vellum-extension", 22}, {"file", 10}, {"blank", 3}, {"srcdoc", 4},
      {"about", 5}, {"blob", 6}, {"content", 7}, {"cid", 8}, {"data", 9},
      {"filesystem", 11}, {"ftp", 12}, {"javascript", 15}, {"mailto", 16},
      {"tel", 18}, {"urn", 19},
  }};
  for (const SchemeValue& v : kValues) {
    if (url.HasScheme(v.scheme)) return v.value;
  }
  return 0;
}

}  // namespace net
