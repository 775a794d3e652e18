/*
 * Decides, from the values passed in, whether a request needs CORS treatment and whether its
 * headers and its response pass. NeedsPreflight relies on the method and header safelists;
 * CorsUnsafeNotForbiddenRequestHeaderNames applies IsCorsSafelistedHeader to each script-settable
 * header and then a limit on the sum. CalculateResponseTainting yields the type that
 * CalculateCredentialsFlag takes, and CheckAccess and CheckRedirectLocation return an error
 * status, or nothing when the check passes. No state is kept between calls, but
 * ContainsForbiddenSecHeader may shorten header values in the caller's object.
 */
#include "services/network/cors/cors_checks.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/metrics/histogram_functions.h"
#include "base/strings/string_util.h"
#include "net/base/mime_sniffer.h"
#include "net/http/http_byte_range.h"
#include "net/http/http_util.h"

namespace network::cors {

namespace {

// A feature switch that no feature list ever turns off in this program;
// each stays at its default.
constexpr bool kIgnoreCorsPreflightPolicy = true;
constexpr bool kBypassRequestForbiddenHeadersCheck = true;
constexpr bool kRestrictForbiddenSecurityHeaders = true;

// Both limits are inclusive: eight values of 128 bytes add up to 1024 and pass, a ninth makes 1152
// and does not.
constexpr size_t kSafelistedValueLimit = 128;
constexpr size_t kSafelistedValueSumLimit = 1024;

// Sorted.
constexpr std::array<std::string_view, 33> kSafelistedHeaderNames = {
    "accept",
    "accept-language",
    "content-language",
    "content-type",
    "device-memory",
    "downlink",
    "dpr",
    "ect",
    "intervention",
    "range",
    "rtt",
    "save-data",
    "sec-ch-device-memory",
    "sec-ch-dpr",
    "sec-ch-prefers-color-scheme",
    "sec-ch-prefers-reduced-motion",
    "sec-ch-prefers-reduced-transparency",
    "sec-ch-ua",
    "sec-ch-ua-arch",
    "sec-ch-ua-bitness",
    "sec-ch-ua-form-factors",
    "sec-ch-ua-full-version",
    "sec-ch-ua-full-version-list",
    "sec-ch-ua-mobile",
    "sec-ch-ua-model",
    "sec-ch-ua-platform",
    "sec-ch-ua-platform-version",
    "sec-ch-ua-wow64",
    "sec-ch-viewport-height",
    "sec-ch-viewport-width",
    "sec-ch-width",
    "viewport-width",
    "width",
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return base::HasPrefix(text, prefix, base::CaseSensitivity::kInsensitiveAscii);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool HasUnsafeByte(std::string_view value) {
  return std::any_of(value.begin(), value.end(), IsCorsUnsafeRequestHeaderByte);
}

// A digit, then digits with at most one '.', which a digit must follow.
bool IsDecimalNumber(std::string_view value) {
  // "2" and "1.5" pass; ".5", "1." and "1.2.3" do not.
  if (value.empty() || !IsDigit(value[0])) return false;
  bool seen_dot = false;
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '.') {
      if (seen_dot || i + 1 == value.size()) return false;
      seen_dot = true;
    } else if (!IsDigit(value[i])) {
      return false;
    }
  }
  return true;
}

bool IsDigits(std::string_view value) {
  return !value.empty() && std::all_of(value.begin(), value.end(), IsDigit);
}

// "en-US,en;q=0.9" passes, "en_US" fails on the underscore, and an empty value passes because no
// character is refused.
bool IsLanguageValue(std::string_view value) {
  for (char c : value) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case ' ':
      case '*':
      case ',':
      case '-':
      case '.':
      case ';':
      case '=':
        continue;
      default:
        return false;
    }
  }
  return true;
}

bool IsSimpleRange(std::string_view lower_value) {
  if (lower_value.find_first_of(" \t,") != std::string_view::npos)
    return false;
  std::vector<net::HttpByteRange> ranges;
  if (!net::HttpText::ParseRanges(lower_value, &ranges)) return false;
  // A suffix range such as "bytes=-500", which asks for the last bytes, does not count as simple.
  return ranges.size() == 1 && !ranges[0].IsSuffixByteRange();
}

// The "type/subtype" before the first ';', or nothing when it is not two
// tokens.
std::optional<std::string> ExtractMediaType(std::string_view value) {
  const std::string_view essence = value.substr(0, value.find(';'));
  const size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  // Only the outer ends are trimmed. In " text/plain ;charset=x" both blanks go, while "text
  // /plain" keeps its inner blank and fails the token test.
  type = base::TrimAsciiWhitespace(type, base::kTrimLeading);
  subtype = base::TrimAsciiWhitespace(subtype, base::kTrimTrailing);
  if (!net::HttpText::IsTokenText(type) || !net::HttpText::IsTokenText(subtype))
    return std::nullopt;
  return base::LowercaseAscii(type) + "/" + base::LowercaseAscii(subtype);
}

bool IsSameOrigin(const std::optional<url::SecurityOrigin>& origin,
                  const url::CanonicalURL& url) {
  return origin && origin->SameAsURLOrigin(url);
}

// A value cut at the last ',' within its first `limit` bytes (the comma
// dropped), or at `limit` when there is none.
std::string CutAtComma(std::string_view value, size_t limit) {
  // With limit 5, "a,b,cd" has the head "a,b,c" and gives "a,b": the entry the limit falls into is
  // dropped rather than left half.
  const std::string_view head = value.substr(0, limit);
  const size_t comma = head.rfind(',');
  return std::string(comma == std::string_view::npos ? head
                                                     : head.substr(0, comma));
}

// kCut lets the header through, but only with the shortened value written to `cut`.
enum class SecRule { kForbidden, kAllowed, kCut };

// The rule for one "Sec-" header; `cut` receives a shortened value.
SecRule CheckSecHeader(std::string_view name, std::string_view value,
                       std::string* cut) {
  auto record = [&](std::string_view histogram) {
    base::RecordHistogramCustomCounts(histogram,
                                      static_cast<int32_t>(std::min<size_t>(
                                          value.size(), INT32_MAX)),
                                      1, 10000, 50);
  };
  if (StartsWithIgnoringCase(name, "sec-ch-")) {
    record("NetworkService.SecCHHeaderSize");
    if (value.size() <= 1024) return SecRule::kAllowed;
    *cut = std::string(value.substr(0, 1024));
    return SecRule::kCut;
  }
  if (EqualsIgnoringCase(name, "sec-purpose"))
    return value.size() < 256 ? SecRule::kAllowed : SecRule::kForbidden;
  if (EqualsIgnoringCase(name, "sec-gpc"))
    return value == "1" ? SecRule::kAllowed : SecRule::kForbidden;
  if (EqualsIgnoringCase(name, "sec-browsing-topics"))
    return value.size() < 1024 ? SecRule::kAllowed : SecRule::kForbidden;
  // Has to come before the "sec-ad-auction-" prefix below, which also matches sec-ad-auction-fetch
  // and would judge it by length instead of by "?1".
  if (EqualsIgnoringCase(name, "sec-shared-storage-writable") ||
      EqualsIgnoringCase(name, "sec-ad-auction-fetch"))
    return value == "?1" ? SecRule::kAllowed : SecRule::kForbidden;
  if (EqualsIgnoringCase(name, "sec-shared-storage-data-origin"))
    return value.size() < 268 ? SecRule::kAllowed : SecRule::kForbidden;
  // Cut at a comma, where there is one, so that the last entry kept is whole; the two prefix rules
  // cut at the byte limit.
  if (EqualsIgnoringCase(name, "sec-speculation-tags")) {
    record("NetworkService.SecSpeculationTagsHeaderSize");
    if (value.size() <= 2048) return SecRule::kAllowed;
    *cut = CutAtComma(value, 2048);
    return SecRule::kCut;
  }
  if (StartsWithIgnoringCase(name, "sec-ad-auction-")) {
    record("NetworkService.SecAdAuctionHeaderSize");
    if (value.size() <= 2048) return SecRule::kAllowed;
    *cut = std::string(value.substr(0, 2048));
    return SecRule::kCut;
  }
  // Reached by every other "sec-" name, for instance "sec-fetch-mode", so a new header needs a
  // rule above before it can pass.
  return SecRule::kForbidden;
}

}  // namespace

std::string_view PreflightReasonName(PreflightReason reason) {
  switch (reason) {
    case PreflightReason::kCorsWithForcedPreflightMode:
      return "cors_with_forced_preflight_mode";
    case PreflightReason::kDisallowedMethod:
      return "disallowed_method";
    case PreflightReason::kDisallowedHeader:
      return "disallowed_header";
  }
  return "";
}

// Relies on the numbering of CorsError: the values 2 to 7 must have their preflight counterparts,
// in the same order, at 11 to 16. So 2 becomes 11 and 7 becomes 16, and everything else, 8 for
// example, comes back unchanged.
CorsError ToPreflightError(CorsError error) {
  const int32_t value = static_cast<int32_t>(error);
  if (value >= 2 && value <= 7) return static_cast<CorsError>(value + 9);
  return error;
}

bool IsCorsEnabledRequestMode(RequestMode mode) {
  return mode == RequestMode::kCors ||
         mode == RequestMode::kCorsWithForcedPreflight;
}

// A request without an initiator is checked in every mode but kNoCors and kNavigate, since a
// missing origin matches no URL.
bool ShouldCheckCors(const url::CanonicalURL& url,
                     const std::optional<url::SecurityOrigin>& initiator,
                     RequestMode mode) {
  if (mode == RequestMode::kNoCors || mode == RequestMode::kNavigate)
    return false;
  return !IsSameOrigin(initiator, url);
}

bool IsCorsSafelistedMethod(std::string_view method) {
  const std::string upper = base::UppercaseAscii(method);
  return upper == "GET" || upper == "HEAD" || upper == "POST";
}

bool IsForbiddenMethod(std::string_view method) {
  const std::string upper = base::UppercaseAscii(method);
  return upper == "TRACE" || upper == "TRACK" || upper == "CONNECT";
}

bool IsCorsUnsafeRequestHeaderByte(char byte) {
  // Through unsigned char, because where char is signed the bytes from 0x80 up would be negative
  // and fall under the control character test.
  const unsigned char c = static_cast<unsigned char>(byte);
  // Tab has to be let through before the test for bytes below 0x20, which would refuse it.
  if (c >= 0x80 || c == 0x09) return false;
  if (c < 0x20 || c == 0x7F) return true;
  switch (c) {
    case '"':
    case '(':
    case ')':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

bool IsCorsSafelistedContentType(std::string_view value,
                                 bool allow_ad_auction_content_type) {
  // Covers the whole value, parameters included: a quoted charset fails on '"' although the media
  // type itself would be accepted.
  if (HasUnsafeByte(value)) return false;
  const std::optional<std::string> type = ExtractMediaType(value);
  if (!type) return false;
  if (*type == "application/x-www-form-urlencoded" ||
      *type == "multipart/form-data" || *type == "text/plain")
    return true;
  return allow_ad_auction_content_type &&
         *type == "message/ad-auction-trusted-signals-request";
}

bool IsCorsSafelistedHeader(std::string_view name, std::string_view value,
                            bool allow_ad_auction_content_type) {
  if (value.size() > kSafelistedValueLimit) return false;
  const std::string lower_name = base::LowercaseAscii(name);
  // Binary search needs the table in byte order; a name added out of place could be missed, and
  // its header would then count as unsafe.
  if (!std::binary_search(kSafelistedHeaderNames.begin(),
                          kSafelistedHeaderNames.end(), lower_name))
    return false;
  if (lower_name == "accept") return !HasUnsafeByte(value);
  if (lower_name == "accept-language" || lower_name == "content-language")
    return IsLanguageValue(value);
  if (lower_name == "content-type")
    return IsCorsSafelistedContentType(base::LowercaseAscii(value),
                                       allow_ad_auction_content_type);
  if (lower_name == "dpr" || lower_name == "device-memory" ||
      lower_name == "downlink")
    return IsDecimalNumber(value);
  if (lower_name == "rtt" || lower_name == "width" ||
      lower_name == "viewport-width")
    return IsDigits(value);
  if (lower_name == "ect")
    return value == "slow-2g" || value == "2g" || value == "3g" ||
           value == "4g";
  if (lower_name == "save-data") return base::LowercaseAscii(value) == "on";
  if (lower_name == "range") return IsSimpleRange(base::LowercaseAscii(value));
  // The remaining names, such as sec-ch-ua or intervention, have no rule for their value beyond
  // the length limit.
  return true;
}

// Returns lowercased names: first the headers that fail on their own, in header order, and after
// them the safelisted ones if their values are too long in total. Nine safelisted headers of 128
// bytes sum to 1152, over 1024, so all nine are returned though each one passes alone.
std::vector<std::string> CorsUnsafeNotForbiddenRequestHeaderNames(
    const net::HttpRequestHeaders& headers, bool is_revalidating,
    bool allow_ad_auction_content_type) {
  std::vector<std::string> unsafe;
  std::vector<std::string> potentially_unsafe;
  size_t value_sum = 0;
  for (const auto& [name, value] : headers.headers()) {
    if (!net::HttpText::IsScriptSettableHeader(name, value)) continue;
    std::string lower_name = base::LowercaseAscii(name);
    // During a revalidation these three are left out; none of them is on the safelist, so counting
    // them would lead to a preflight.
    if (is_revalidating &&
        (lower_name == "if-modified-since" || lower_name == "if-none-match" ||
         lower_name == "cache-control"))
      continue;
    if (IsCorsSafelistedHeader(name, value, allow_ad_auction_content_type)) {
      potentially_unsafe.push_back(std::move(lower_name));
      value_sum += value.size();
    } else {
      unsafe.push_back(std::move(lower_name));
    }
  }
  if (value_sum > kSafelistedValueSumLimit) {
    for (std::string& name : potentially_unsafe)
      unsafe.push_back(std::move(name));
  }
  return unsafe;
}

// The first reason found is the one returned. Forced mode comes before the method and header
// tests, so it gives a preflight even for a plain GET without headers.
std::optional<PreflightReason> NeedsPreflight(const PreflightInputs& request) {
  if (!IsCorsEnabledRequestMode(request.mode)) return std::nullopt;
  if (request.mode == RequestMode::kCorsWithForcedPreflight)
    return PreflightReason::kCorsWithForcedPreflightMode;
  if (!kIgnoreCorsPreflightPolicy &&
      request.preflight_policy == PreflightPolicy::kPreventPreflight)
    return std::nullopt;
  if (!IsCorsSafelistedMethod(request.method))
    return PreflightReason::kDisallowedMethod;
  if (request.headers &&
      !CorsUnsafeNotForbiddenRequestHeaderNames(
           *request.headers, request.is_revalidating,
           request.allow_ad_auction_content_type)
           .empty())
    return PreflightReason::kDisallowedHeader;
  return std::nullopt;
}

// The order decides: a data URL is basic even with the CORS flag set, and the flag wins over the
// mode and the taint. Only kNoCors can give an opaque response.
FetchResponseType CalculateResponseTainting(
    const url::CanonicalURL& url, RequestMode mode,
    const std::optional<url::SecurityOrigin>& initiator,
    const std::optional<url::SecurityOrigin>& isolated_world_origin,
    bool cors_flag, bool tainted, const OriginAccessRules& access_rules) {
  if (url.HasScheme("data")) return FetchResponseType::kBasic;
  if (cors_flag) return FetchResponseType::kCors;
  if (!initiator) return FetchResponseType::kBasic;
  if (mode == RequestMode::kNoCors) {
    // Taint is tested first, so a request already tainted stays opaque even when it ends at a URL
    // of the initiator's own origin.
    if (tainted) return FetchResponseType::kOpaque;
    if (!initiator->SameAsURLOrigin(url)) {
      // An isolated world's origin replaces the initiator for the access rules only; the
      // same-origin test above still uses the initiator.
      const url::SecurityOrigin& source =
          isolated_world_origin ? *isolated_world_origin : *initiator;
      if (access_rules.CheckAccessState(source, url) !=
          OriginAccessState::kAllowed)
        return FetchResponseType::kOpaque;
    }
  }
  return FetchResponseType::kBasic;
}

// With kSameOrigin the answer depends on the tainting, so that has to be worked out for the
// current URL first; kInclude and the omitting modes ignore it.
bool CalculateCredentialsFlag(CredentialsMode mode,
                              FetchResponseType response_tainting) {
  switch (mode) {
    case CredentialsMode::kOmit:
    case CredentialsMode::kOmitAlternate:
      return false;
    case CredentialsMode::kInclude:
      return true;
    case CredentialsMode::kSameOrigin:
      return response_tainting == FetchResponseType::kBasic;
  }
  return false;
}

// Two steps: the allowed origin has to match, then, when credentials are included, the credentials
// header must be "true" as well. Without credentials a match or "*" is enough.
std::optional<CorsErrorStatus> CheckAccess(
    const url::CanonicalURL& response_url,
    const std::optional<std::string>& allow_origin_header,
    const std::optional<std::string>& allow_credentials_header,
    CredentialsMode credentials_mode, const url::SecurityOrigin& origin) {
  const bool include = credentials_mode == CredentialsMode::kInclude;
  if (allow_origin_header && *allow_origin_header == "*") {
    if (!include) return std::nullopt;
    // For a scheme other than http or https the wildcard is no error by itself, and the
    // credentials header decides below.
    if (response_url.HasScheme("http") || response_url.HasScheme("https"))
      return CorsErrorStatus{CorsError::kWildcardWithCredentials, "", false};
  } else if (!allow_origin_header) {
    return CorsErrorStatus{CorsError::kAllowOriginMissing, "", false};
  } else if (*allow_origin_header == origin.Serialize()) {
    if (!include) return std::nullopt;
  } else {
    const std::string& value = *allow_origin_header;
    CorsError error = CorsError::kAllowOriginMismatch;
    // The kind of failure is picked from the text: a blank or comma means several origins, "null"
    // is spared the URL test and remains a plain mismatch, and other text that does not parse as a
    // URL is invalid. The value goes into the status with the error.
    if (value.find_first_of(" ,") != std::string::npos)
      error = CorsError::kAllowOriginMultiple;
    else if (value != "null" && !url::CanonicalURL(value).is_valid())
      error = CorsError::kAllowOriginInvalid;
    return CorsErrorStatus{error, value, false};
  }
  // An exact comparison: "True" fails, and a missing header is reported with an empty value.
  if (allow_credentials_header && *allow_credentials_header == "true")
    return std::nullopt;
  return CorsErrorStatus{CorsError::kAllowCredentialsInvalid,
                         allow_credentials_header.value_or(""), false};
}

std::optional<CorsErrorStatus> CheckRedirectLocation(
    const url::CanonicalURL& url, RequestMode mode,
    const std::optional<url::SecurityOrigin>& initiator, bool cors_flag,
    bool tainted) {
  const bool has_credentials =
      !url.ComponentView(url::USERNAME).empty() ||
      !url.ComponentView(url::PASSWORD).empty();
  if (!has_credentials) return std::nullopt;
  // A CORS request may go to a URL with credentials only while it is untainted, same-origin and
  // without the flag; other modes are stopped by the flag alone.
  if ((IsCorsEnabledRequestMode(mode) &&
       (tainted || !IsSameOrigin(initiator, url))) ||
      cors_flag)
    return CorsErrorStatus{CorsError::kRedirectHasCredentials, "", false};
  return std::nullopt;
}

bool MayKeepOriginHeader(const OriginAccessRules& access_rules,
                         const std::optional<url::SecurityOrigin>& initiator,
                         const url::CanonicalURL& url) {
  if (!kBypassRequestForbiddenHeadersCheck) return false;
  const url::SecurityOrigin source =
      initiator ? *initiator : url::SecurityOrigin();
  return access_rules.CheckAccessState(source, url) ==
         OriginAccessState::kAllowed;
}

bool IsSafeRequestHeaderForCors(std::string_view name,
                                std::string_view value) {
  static constexpr std::string_view kUnsafeNames[] = {
      "content-length", "host",      "trailer",           "te",
      "upgrade",        "cookie2",   "keep-alive",        "transfer-encoding",
      "set-cookie",
  };
  for (std::string_view unsafe : kUnsafeNames) {
    if (EqualsIgnoringCase(name, unsafe)) return false;
  }
  if (EqualsIgnoringCase(name, "connection") &&
      EqualsIgnoringCase(value, "upgrade"))
    return false;
  return !StartsWithIgnoringCase(name, "proxy-");
}

bool AreRequestHeadersSafe(const net::HttpRequestHeaders& headers) {
  for (const auto& [name, value] : headers.headers()) {
    if (!IsSafeRequestHeaderForCors(name, value)) return false;
  }
  return true;
}

// False also means that overlong values may have been shortened in `headers`, so the caller has to
// go on with the headers as they are after the call. On true nothing was changed, since the writes
// come after the loop.
bool ContainsForbiddenSecHeader(net::HttpRequestHeaders* headers) {
  if (!kRestrictForbiddenSecurityHeaders) return false;
  // Collected first, because writing with Put inside the loop would change the headers while they
  // are being iterated.
  std::vector<std::pair<std::string, std::string>> cuts;
  for (const auto& [name, value] : headers->headers()) {
    if (!StartsWithIgnoringCase(name, "sec-")) continue;
    std::string cut;
    switch (CheckSecHeader(name, value, &cut)) {
      case SecRule::kForbidden:
        return true;
      case SecRule::kAllowed:
        break;
      case SecRule::kCut:
        cuts.emplace_back(name, std::move(cut));
        break;
    }
  }
  for (auto& [name, value] : cuts) headers->Put(name, std::move(value));
  return false;
}

// The last token that is known wins: "no-referrer, origin, foo" skips "foo" and gives 4 for
// "origin". Without a header or a known token the result is 1.
int32_t ParseReferrerPolicyHeader(const net::HttpResponseHeaders* headers) {
  constexpr int32_t kDefault = 1;
  if (!headers) return kDefault;
  const std::optional<std::string> joined =
      headers->JoinedValue("Referrer-Policy");
  if (!joined) return kDefault;
  static constexpr std::pair<std::string_view, int32_t> kTokens[] = {
      {"unsafe-url", 0},
      {"no-referrer-when-downgrade", 2},
      {"no-referrer", 3},
      {"origin", 4},
      {"origin-when-cross-origin", 5},
      {"strict-origin-when-cross-origin", 6},
      {"same-origin", 7},
      {"strict-origin", 8},
  };
  std::vector<std::string> items;
  std::string_view rest = *joined;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view item =
        base::TrimAsciiWhitespace(rest.substr(0, comma), base::kTrimAll);
    if (!item.empty()) items.push_back(base::LowercaseAscii(item));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    for (const auto& [token, policy] : kTokens) {
      if (*it == token) return policy;
    }
  }
  return kDefault;
}

bool ShouldSniffContent(const url::CanonicalURL& url,
                        const net::HttpResponseHeaders* headers,
                        std::string_view mime_type) {
  if (headers) {
    // The header can only switch sniffing off; any other value, or none, leaves the decision to
    // the MIME sniffer's own rule.
    const std::optional<std::string> options =
        headers->JoinedValue("x-content-type-options");
    if (options && EqualsIgnoringCase(*options, "nosniff")) return false;
  }
  return net::ShouldSniffContent(url, mime_type);
}

}  // namespace network::cors
