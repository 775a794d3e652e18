/*
 * Builds cookies, decides whether a cookie may be sent or set, and compares cookies by key. A
 * cookie line goes through CreateStoredCookie, separate fields through CreateStoredCookieFromParts
 * and saved records through StoredCookieFromStorage; each gives a StoredCookie or nullopt, and the
 * first two explain a refusal in a verdict. The access checks of CookieFields gather exclusions
 * and warnings in one verdict instead of stopping at the first failure. StoredCookie brings the
 * canonical check, the comparisons and the metrics. Features and the cookie clock are read at the
 * time of each call, so one cookie can be judged differently later.
 */
#include "net/cookies/stored_cookie.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_number_conversions.h"
#include "net/base/url_util.h"
#include "net/cookies/cookie_metrics_sampling.h"
#include "net/cookies/cookie_rules.h"
#include "net/cookies/parsed_cookie_line.h"
#include "url/url_replacements.h"

namespace net {

namespace {

constexpr base::Feature kSameSiteDefaultChecksMethodRigorously{
    "SameSiteDefaultChecksMethodRigorously", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kShortLaxAllowUnsafeThreshold{
    "ShortLaxAllowUnsafeThreshold", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kEnableSchemeBoundCookies{
    "EnableSchemeBoundCookies", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kEnablePortBoundCookies{
    "EnablePortBoundCookies", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kTimeLimitedInsecureCookies{
    "TimeLimitedInsecureCookies", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kDisallowNonAsciiCookies{
    "DisallowNonAsciiCookies", base::FEATURE_DISABLED_BY_DEFAULT};
constexpr base::Feature kCookieParseRejectEmptyNameAmbiguous{
    "CookieParseRejectEmptyNameAmbiguous", base::FEATURE_ENABLED_BY_DEFAULT};

// Null stands for the default clock. The pointer is not owned: a test clock must outlive its use
// here, and setting null again restores the default.
std::atomic<base::WallClockSource*> g_test_clock{nullptr};

using V = CookieInclusionVerdict;
using Ctx = SameSiteContext::Value;

// The binding features shape keys as well as verdicts, so a BindingCookieKey made while a feature
// was off cannot be matched with one made while it is on.
bool SchemeBinding() { return base::IsFeatureEnabled(kEnableSchemeBoundCookies); }
bool PortBinding() { return base::IsFeatureEnabled(kEnablePortBoundCookies); }

bool IsAscii(std::string_view text) {
  for (char c : text) {
    // char may be signed: without the cast a byte such as 0xC3 would be negative there and pass as
    // less than 0x80.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Whether a scheme or port mismatch shuts a cookie out. It takes both the feature and a non-legacy
// access; if either is missing, AddExclusionOrWarning turns the same mismatch into a warning and
// the cookie stays usable.
bool BindingEnforced(bool feature_on, const CookieAccessTerms& terms) {
  return feature_on && terms.binding_legacy_mode != BindingLegacyMode::kLegacy;
}

void AddExclusionOrWarning(bool enforce, int32_t exclusion, int32_t warning,
                           V& verdict) {
  if (enforce) {
    verdict.AddExclusionReason(exclusion);
  } else {
    verdict.AddWarningReason(warning);
  }
}

// Max-Age as whole seconds: positive, at most 0, overflow, or unusable.
std::optional<base::WallTime> MaxAgeExpiry(std::string_view text,
                                           base::WallTime current) {
  int64_t seconds = 0;
  // "3600" gives current plus one hour; "0" and "-5" give WallTime::Min(), so the cookie is
  // expired at once. The parse also fails for numbers beyond 64 bits, and the code below tells
  // those from text that is no number.
  if (base::ParseDecimalInt64(text, &seconds)) {
    if (seconds <= 0) return base::WallTime::Min();
    return current + base::TimeDelta::FromSeconds(seconds);
  }
  // A run of digits too long for 64 bits saturates in its direction.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A lone "-" has no digits left and is as unusable as "abc". The nullopt lets
  // ExpiryFromAttributes go on to Expires.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // "99999999999999999999" does not fit in 64 bits and gives Max(); with a minus sign in front it
  // gives Min(). CapExpiry later cuts Max() down to its limit.
  return negative ? base::WallTime::Min() : base::WallTime::Max();
}

}  // namespace

void SetCookieClockForTesting(base::WallClockSource* clock) {
  g_test_clock.store(clock);
}

// The time source for same-site ages, for expiry caps without a creation time and for last_update,
// so a test clock moves them all together.
base::WallTime CookieClockNow() {
  base::WallClockSource* clock = g_test_clock.load();
  if (!clock) clock = base::DefaultClocks::Get<base::WallClockSource>();
  return clock->Now();
}

// The volatile pointer keeps the compiler from dropping the writes as dead stores ahead of the
// clear. Only size() bytes are covered, so this has to run before anything shortens the string.
void ZeroAndClear(std::string& text) {
  volatile char* bytes = text.data();
  for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
  text.clear();
}

CookieValueStore& CookieValueStore::operator=(const CookieValueStore& other) {
  // Without this test a self-assignment would zero the very value it is about to copy.
  if (this != &other) {
    // Zeroed first, because the assignment may free the old buffer or overwrite only part of it.
    ZeroAndClear(bytes_);
    bytes_ = other.bytes_;
  }
  return *this;
}

CookieValueStore::CookieValueStore(CookieValueStore&& other) noexcept
    : bytes_(std::move(other.bytes_)) {
  // The standard leaves a moved-from string valid but unspecified; this makes the source empty for
  // certain.
  ZeroAndClear(other.bytes_);
}

CookieValueStore& CookieValueStore::operator=(
    CookieValueStore&& other) noexcept {
  if (this != &other) {
    ZeroAndClear(bytes_);
    bytes_ = std::move(other.bytes_);
    ZeroAndClear(other.bytes_);
  }
  return *this;
}

// `value` must not view this store's own bytes, since they are zeroed before the copy is made.
CookieValueStore& CookieValueStore::operator=(std::string_view value) {
  ZeroAndClear(bytes_);
  bytes_.assign(value);
  return *this;
}

CookieValueStore::~CookieValueStore() { ZeroAndClear(bytes_); }

const char* CookiePriorityName(CookiePriority priority) {
  switch (priority) {
    case CookiePriority::kLow:
      return "low";
    case CookiePriority::kMedium:
      return "medium";
    case CookiePriority::kHigh:
      return "high";
  }
  // Reached when the enum holds a number outside its enumerators, for example one cast from raw
  // data. CHECK ends the process, so the return below only satisfies the signature.
  CHECK(false) << "cookie priority " << static_cast<int32_t>(priority);
  return "";
}

const char* CookieSameSiteName(CookieSameSite same_site) {
  switch (same_site) {
    case CookieSameSite::kNoRestriction:
      return "none";
    case CookieSameSite::kLax:
      return "lax";
    case CookieSameSite::kStrict:
      return "strict";
    case CookieSameSite::kUnspecified:
      return "unspecified";
  }
  CHECK(false) << "cookie same-site value " << static_cast<int32_t>(same_site);
  return "";
}

// CookieFields ---------------------------------------------------------------

CookieFields::CookieFields() = default;
CookieFields::CookieFields(const CookieFields&) = default;
CookieFields& CookieFields::operator=(const CookieFields&) = default;
CookieFields::CookieFields(CookieFields&&) noexcept = default;
CookieFields& CookieFields::operator=(CookieFields&&) noexcept = default;
CookieFields::~CookieFields() = default;

// A plain CookieFields has no grace period: no ordinary age is as low as TimeDelta::Min(), so
// EffectiveSameSiteOf gives an unspecified cookie kLaxMode outside legacy mode.
base::TimeDelta CookieFields::LaxAllowUnsafeMaxAge() const {
  return base::TimeDelta::Min();
}

void CookieFields::RecordReadInclusionMetrics(const CookieAccessOutcome&,
                                              const CookieAccessOptions&,
                                              SameSiteContext::Value) const {}

void CookieFields::RecordWriteInclusionMetrics(
    const CookieAccessOutcome&, const CookieAccessOptions&) const {}

bool CookieFields::DomainMatches(std::string_view host) const {
  // The qualifier is needed: inside the class the bare name finds this one-argument member instead
  // of the namespace function.
  return net::DomainMatches(domain, host);
}

bool CookieFields::PathMatches(std::string_view url_path) const {
  return net::PathMatches(path, url_path);
}

std::string_view CookieFields::BareDomain() const {
  return StripLeadingDot(domain);
}

// With scheme binding on, a cookie set from a secure source counts as secure even without the
// Secure attribute; with it off, the attribute alone decides.
bool CookieFields::CountsAsSecure() const {
  return secure ||
         (SchemeBinding() && source_scheme == CookieSourceScheme::kSecure);
}

EffectiveSameSite CookieFields::EffectiveSameSiteOf(
    SameSiteLegacyMode mode) const {
  switch (same_site) {
    case CookieSameSite::kNoRestriction:
      return EffectiveSameSite::kNoRestriction;
    case CookieSameSite::kLax:
      return EffectiveSameSite::kLaxMode;
    case CookieSameSite::kStrict:
      return EffectiveSameSite::kStrictMode;
    case CookieSameSite::kUnspecified:
      break;
  }
  if (mode == SameSiteLegacyMode::kLegacy)
    return EffectiveSameSite::kNoRestriction;
  // Only unspecified cookies outside legacy mode get here. With a limit of two minutes, an age of
  // 90 seconds gives kLaxModeAllowUnsafe and 121 seconds gives kLaxMode; exactly 120 still counts
  // as fresh. The answer therefore changes with time, and callers compute it anew for each access.
  base::TimeDelta age = CookieClockNow() - creation;
  return age <= LaxAllowUnsafeMaxAge() ? EffectiveSameSite::kLaxModeAllowUnsafe
                                       : EffectiveSameSite::kLaxMode;
}

// Judges whether the cookie may be sent to `url`. No check returns early, so the verdict gathers
// the reasons of all of them. The outcome also tells whether the URL may read secure cookies, and
// that is filled in even when this cookie is excluded.
CookieAccessOutcome CookieFields::IncludeForRequestUrl(
    const url::CanonicalURL& url, const CookieAccessOptions& options,
    const CookieAccessTerms& terms) const {
  V verdict;
  if (httponly && options.exclude_httponly)
    verdict.AddExclusionReason(V::EXCLUDE_HTTP_ONLY);

  UrlSecurityClass url_class = UrlSecurityClassOf(url);
  // Trust from the caller lifts only an insecure URL. One with secure transport keeps its class,
  // and with it the scheme check below.
  if (url_class == UrlSecurityClass::kInsecure && terms.url_is_trustworthy)
    url_class = UrlSecurityClass::kTrustworthy;
  const bool enforce_scheme = BindingEnforced(SchemeBinding(), terms);
  bool may_read_secure = false;
  switch (url_class) {
    case UrlSecurityClass::kTrustworthy:
      may_read_secure = true;
      if (secure || (enforce_scheme &&
                     source_scheme == CookieSourceScheme::kSecure)) {
        verdict.AddWarningReason(
            V::WARN_SECURE_ACCESS_GRANTED_NON_CRYPTOGRAPHIC);
      }
      break;
    case UrlSecurityClass::kSecureTransport:
      may_read_secure = true;
      // Only kNonSecure is a mismatch here, and only kSecure in the insecure case below: a cookie
      // with an unset source scheme passes the scheme check in both.
      if (source_scheme == CookieSourceScheme::kNonSecure) {
        AddExclusionOrWarning(enforce_scheme, V::EXCLUDE_SCHEME_MISMATCH,
                              V::WARN_SCHEME_MISMATCH, verdict);
      }
      break;
    case UrlSecurityClass::kInsecure:
      if (secure) verdict.AddExclusionReason(V::EXCLUDE_SECURE_ONLY);
      // A Secure cookie is already shut out by EXCLUDE_SECURE_ONLY, so the scheme mismatch is
      // reported only for a cookie without that attribute that came from a secure source.
      if (source_scheme == CookieSourceScheme::kSecure &&
          !verdict.HasExclusionReason(V::EXCLUDE_SECURE_ONLY)) {
        AddExclusionOrWarning(enforce_scheme, V::EXCLUDE_SCHEME_MISMATCH,
                              V::WARN_SCHEME_MISMATCH, verdict);
      }
      break;
  }

  // A scheme without a default port (file:, say) leaves it unspecified;
  // only a port that does not parse cannot be judged.
  const int port = url.PortOrDefault();
  CHECK(port == kPortUnspecified || (port >= 0 && port <= 65535))
      << "cookie read for a URL with an invalid port";
  // Ports matter for host cookies alone. One with source_port 8443 mismatches a URL on port 443,
  // while a domain cookie, or one with an unspecified source port, passes on any port. On a
  // trustworthy URL a source port of 443 is accepted whatever port the URL has.
  if (port != source_port && source_port != kPortUnspecified &&
      IsHostCookie() &&
      !(url_class == UrlSecurityClass::kTrustworthy && source_port == 443)) {
    AddExclusionOrWarning(BindingEnforced(PortBinding(), terms),
                          V::EXCLUDE_PORT_MISMATCH, V::WARN_PORT_MISMATCH,
                          verdict);
  }

  if (!url.ComponentView(url::HOST).empty() &&
      !DomainMatches(url.ComponentView(url::HOST))) {
    verdict.AddExclusionReason(V::EXCLUDE_DOMAIN_MISMATCH);
  }
  if (!PathMatches(url.ComponentView(url::PATH)))
    verdict.AddExclusionReason(V::EXCLUDE_NOT_ON_PATH);

  const SameSiteLegacyMode mode = terms.same_site_legacy_mode;
  const Ctx context = options.same_site_context.ContextFor(mode);
  const EffectiveSameSite effective = EffectiveSameSiteOf(mode);
  // The comparisons rely on Ctx values rising from cross-site through kSameSiteLaxMethodUnsafe and
  // kSameSiteLax to kSameSiteStrict. In kSameSiteLaxMethodUnsafe a kLaxModeAllowUnsafe cookie is
  // let through, a kLaxMode one is not, and a strict one needs the top value.
  switch (effective) {
    case EffectiveSameSite::kStrictMode:
      if (context < Ctx::kSameSiteStrict)
        verdict.AddExclusionReason(V::EXCLUDE_SAMESITE_STRICT);
      break;
    case EffectiveSameSite::kLaxMode:
      if (context < Ctx::kSameSiteLax) {
        // The reason separates a cookie that asked for Lax from one that got it by default.
        verdict.AddExclusionReason(
            same_site == CookieSameSite::kUnspecified
                ? V::EXCLUDE_SAMESITE_UNSPECIFIED_TREATED_AS_LAX
                : V::EXCLUDE_SAMESITE_LAX);
      }
      break;
    case EffectiveSameSite::kLaxModeAllowUnsafe:
      if (context < Ctx::kSameSiteLaxMethodUnsafe)
        verdict.AddExclusionReason(
            V::EXCLUDE_SAMESITE_UNSPECIFIED_TREATED_AS_LAX);
      break;
    default:
      break;
  }
  if (mode != SameSiteLegacyMode::kLegacy &&
      same_site == CookieSameSite::kNoRestriction && !secure) {
    verdict.AddExclusionReason(V::EXCLUDE_SAMESITE_NONE_INSECURE);
  }
  AddSameSiteWarnings(effective, options.same_site_context,
                      /*being_set=*/false, verdict);
  CookieAccessOutcome outcome(verdict, effective, mode,
                              terms.binding_legacy_mode, may_read_secure);
  // Comes last because the histograms read the finished verdict, warnings included.
  RecordReadInclusionMetrics(outcome, options, context);
  return outcome;
}

// Judges whether `url` may set this cookie. It starts from `earlier` when that is given and adds
// to it, so exclusions found before, such as those from creating the cookie, stay in the result.
// `verdict` refers into `outcome`, which is how the reasons reach the return value.
CookieAccessOutcome CookieFields::SetPermittedInContext(
    const url::CanonicalURL& url, const CookieAccessOptions& options,
    const CookieAccessTerms& terms,
    const std::vector<std::string>& cookie_schemes,
    const std::optional<CookieAccessOutcome>& earlier) const {
  CookieAccessOutcome outcome = earlier.value_or(CookieAccessOutcome());
  V& verdict = outcome.verdict;
  bool cookieable = false;
  // With an empty scheme list no URL may set a cookie.
  for (const std::string& scheme : cookie_schemes) {
    if (url.HasScheme(scheme)) cookieable = true;
  }
  if (!cookieable) verdict.AddExclusionReason(V::EXCLUDE_NONCOOKIEABLE_SCHEME);
  if (!DomainMatches(url.ComponentView(url::HOST)))
    verdict.AddExclusionReason(V::EXCLUDE_DOMAIN_MISMATCH);

  UrlSecurityClass url_class = UrlSecurityClassOf(url);
  if (url_class == UrlSecurityClass::kInsecure && terms.url_is_trustworthy)
    url_class = UrlSecurityClass::kTrustworthy;
  bool may_set_secure = url_class != UrlSecurityClass::kInsecure;
  if (url_class == UrlSecurityClass::kTrustworthy && secure)
    verdict.AddWarningReason(V::WARN_SECURE_ACCESS_GRANTED_NON_CRYPTOGRAPHIC);
  if (url_class == UrlSecurityClass::kInsecure && secure)
    verdict.AddExclusionReason(V::EXCLUDE_SECURE_ONLY);

  const SameSiteLegacyMode mode = terms.same_site_legacy_mode;
  if (httponly && options.exclude_httponly)
    verdict.AddExclusionReason(V::EXCLUDE_HTTP_ONLY);
  if (mode != SameSiteLegacyMode::kLegacy &&
      same_site == CookieSameSite::kNoRestriction && !secure) {
    verdict.AddExclusionReason(V::EXCLUDE_SAMESITE_NONE_INSECURE);
  }
  const Ctx context = options.same_site_context.ContextFor(mode);
  // A fresh unspecified cookie gets no allowance on a write: kLaxModeAllowUnsafe needs
  // kSameSiteLax here like kLaxMode, so in kSameSiteLaxMethodUnsafe it is refused, although a read
  // would let it through.
  const EffectiveSameSite effective = EffectiveSameSiteOf(mode);
  // A response may set a strict cookie in a lax context.
  if (effective != EffectiveSameSite::kNoRestriction &&
      context < Ctx::kSameSiteLax) {
    if (effective == EffectiveSameSite::kStrictMode) {
      verdict.AddExclusionReason(V::EXCLUDE_SAMESITE_STRICT);
    } else {
      verdict.AddExclusionReason(
          same_site == CookieSameSite::kUnspecified
              ? V::EXCLUDE_SAMESITE_UNSPECIFIED_TREATED_AS_LAX
              : V::EXCLUDE_SAMESITE_LAX);
    }
  }
  AddSameSiteWarnings(effective, options.same_site_context,
                      /*being_set=*/true, verdict);
  outcome.effective_same_site = effective;
  outcome.same_site_legacy_mode = mode;
  // The outcome has one field for reads and writes; here it says whether the URL may set secure
  // cookies.
  outcome.may_read_secure = may_set_secure;
  RecordWriteInclusionMetrics(outcome, options);
  return outcome;
}

// Warns where the schemeful context is weaker than the plain one in a way that matters to this
// cookie; it adds no exclusions. For a lax cookie with a strict plain context and a cross-site
// schemeful one it adds WARN_STRICT_CROSS_DOWNGRADE_LAX_SAMESITE. The downgrade tests form one
// else-if chain, so a call adds at most one of those warnings.
void CookieFields::AddSameSiteWarnings(EffectiveSameSite e,
                                       const SameSiteContext& context,
                                       bool being_set, V& verdict) const {
  using E = EffectiveSameSite;
  const Ctx ctx = context.context;
  const Ctx sctx = context.schemeful_context;
  const bool lax_like = e == E::kLaxMode || e == E::kLaxModeAllowUnsafe;
  if (same_site == CookieSameSite::kUnspecified &&
      sctx <= Ctx::kSameSiteLaxMethodUnsafe) {
    verdict.AddWarningReason(V::WARN_SAMESITE_UNSPECIFIED_CROSS_SITE_CONTEXT);
  }
  // Such a cookie is unspecified and has just received the general cross-site warning; that one is
  // swapped for the narrower warning.
  if (e == E::kLaxModeAllowUnsafe && sctx == Ctx::kSameSiteLaxMethodUnsafe) {
    verdict.RemoveWarningReason(V::WARN_SAMESITE_UNSPECIFIED_CROSS_SITE_CONTEXT);
    verdict.AddWarningReason(V::WARN_SAMESITE_UNSPECIFIED_LAX_ALLOW_UNSAFE);
  }
  if (same_site == CookieSameSite::kNoRestriction && !secure)
    verdict.AddWarningReason(V::WARN_SAMESITE_NONE_INSECURE);

  // A fall from strict to lax matters only on reads, since a write accepts a strict cookie in a
  // lax context.
  if (e == E::kStrictMode && ctx == Ctx::kSameSiteStrict &&
      sctx == Ctx::kSameSiteLax && !being_set) {
    verdict.AddWarningReason(V::WARN_STRICT_LAX_DOWNGRADE_STRICT_SAMESITE);
  } else if (ctx == Ctx::kSameSiteStrict && (lax_like || e == E::kStrictMode) &&
             sctx <= Ctx::kSameSiteLaxMethodUnsafe) {
    verdict.AddWarningReason(e == E::kStrictMode
                                 ? V::WARN_STRICT_CROSS_DOWNGRADE_STRICT_SAMESITE
                                 : V::WARN_STRICT_CROSS_DOWNGRADE_LAX_SAMESITE);
  } else if (ctx == Ctx::kSameSiteLax && sctx == Ctx::kCrossSite &&
             ((e == E::kStrictMode && being_set) || lax_like)) {
    verdict.AddWarningReason(e == E::kStrictMode
                                 ? V::WARN_LAX_CROSS_DOWNGRADE_STRICT_SAMESITE
                                 : V::WARN_LAX_CROSS_DOWNGRADE_LAX_SAMESITE);
  }

  using D = SameSiteContext::RedirectDowngrade;
  // Redirects are judged by the schemeful detail alone. On a write, only a fall from lax to
  // cross-site is reported. On a read, a strict cookie is affected by any fall from strict, while
  // a lax one survives strict to lax and is affected by strict to cross-site.
  const D d = context.schemeful_detail.redirect_downgrade;
  bool redirect_warning = false;
  if (e == E::kStrictMode) {
    redirect_warning = being_set ? d == D::kLaxToCross
                                 : (d == D::kStrictToLax || d == D::kStrictToCross);
  } else if (lax_like) {
    redirect_warning = being_set ? d == D::kLaxToCross : d == D::kStrictToCross;
  }
  if (redirect_warning)
    verdict.AddWarningReason(
        V::WARN_CROSS_SITE_REDIRECT_DOWNGRADE_CHANGES_INCLUSION);
  // Has to follow all the additions above, and the callers add their exclusions before calling, so
  // the cleanup sees the complete verdict.
  verdict.ClearIrrelevantSameSiteWarnings();
}

// Scheme and port are part of this key whatever the features say. Cookies that differ only there
// have two strict keys but may share one binding key.
CookieKey CookieFields::StrictCookieKey() const {
  return {CookieKeyKind::kStrict, partition_key, name, domain, path,
          source_scheme, source_port};
}

// Host cookies set from ports 80 and 8080 share this key while port binding is off and get
// separate ones when it is on. A domain cookie carries no port here, in line with
// IncludeForRequestUrl, which does not compare ports for it.
CookieKey CookieFields::BindingCookieKey() const {
  CookieKey key{IsDomainCookie() ? CookieKeyKind::kDomainBinding
                                 : CookieKeyKind::kHostBinding,
                partition_key, name, domain, path, std::nullopt, std::nullopt};
  if (SchemeBinding()) key.source_scheme = source_scheme;
  if (PortBinding() && IsHostCookie()) key.source_port = source_port;
  return key;
}

// Scheme, port and the host or domain kind do not count here. The domain text still does, so
// ".example.com" and "example.com" stay apart.
CookieKey CookieFields::LegacyCookieKey() const {
  return {CookieKeyKind::kLegacy, partition_key, name, domain, path,
          std::nullopt, std::nullopt};
}

// Compare the result only with other results of this method: the kinds are reused for their
// numbers, and kStrict here marks a host cookie, not a key from StrictCookieKey.
CookieKey CookieFields::CookieKeyView() const {
  // Kind 0 for a host cookie, 1 for a domain cookie.
  CookieKey key = BindingCookieKey();
  key.kind = IsDomainCookie() ? CookieKeyKind::kHostBinding
                              : CookieKeyKind::kStrict;
  return key;
}

// StoredCookie ---------------------------------------------------------------

StoredCookie::StoredCookie() = default;
StoredCookie::StoredCookie(const StoredCookie&) = default;
StoredCookie& StoredCookie::operator=(const StoredCookie&) = default;
StoredCookie::StoredCookie(StoredCookie&&) noexcept = default;
StoredCookie& StoredCookie::operator=(StoredCookie&&) noexcept = default;
StoredCookie::~StoredCookie() = default;

// The first feature wins when both are on. With neither, an unspecified cookie stays
// kLaxModeAllowUnsafe until it is more than two minutes old.
base::TimeDelta StoredCookie::LaxAllowUnsafeMaxAge() const {
  if (base::IsFeatureEnabled(kSameSiteDefaultChecksMethodRigorously))
    return base::TimeDelta::Min();
  if (base::IsFeatureEnabled(kShortLaxAllowUnsafeThreshold))
    return base::TimeDelta::FromSeconds(10);
  return base::TimeDelta::FromMinutes(2);
}

void StoredCookie::RecordReadInclusionMetrics(
    const CookieAccessOutcome& outcome, const CookieAccessOptions& options,
    SameSiteContext::Value context) const {
  // One draw decides for the whole call, so the histograms below describe the same sampled
  // accesses.
  if (!ShouldSampleCookieMetrics()) return;
  base::RecordHistogramExactLinear("Cookie.RequestSameSiteContext",
                                   static_cast<int32_t>(context), 4);
  if (outcome.verdict.IsInclude()) {
    base::RecordHistogramExactLinear(
        "Cookie.IncludedRequestEffectiveSameSite.Subsampled",
        static_cast<int32_t>(outcome.effective_same_site), 5);
  }
  const auto chain =
      options.same_site_context.schemeful_detail.redirect_chain_kind;
  if (chain != SameSiteContext::RedirectChainKind::kNotComputed) {
    base::RecordHistogramExactLinear(
        "Cookie.CrossSiteRedirectType.Read.Subsampled",
        static_cast<int32_t>(chain), 5);
  }
  if (outcome.verdict.HasWarningReason(
          V::WARN_CROSS_SITE_REDIRECT_DOWNGRADE_CHANGES_INCLUSION)) {
    // The shifted value has to stay below the bound of 4; a new CookieSameSite enumerator means
    // raising the bound here and in the write metrics.
    base::RecordHistogramExactLinear(
        "Cookie.CrossSiteRedirectDowngradeChangesInclusion2.Read",
        static_cast<int32_t>(same_site) + 1, 4);
  }
}

void StoredCookie::RecordWriteInclusionMetrics(
    const CookieAccessOutcome& outcome,
    const CookieAccessOptions& options) const {
  if (!ShouldSampleCookieMetrics()) return;
  if (outcome.verdict.IsInclude()) {
    base::RecordHistogramExactLinear(
        "Cookie.IncludedResponseEffectiveSameSite.Subsampled",
        static_cast<int32_t>(outcome.effective_same_site), 5);
  }
  base::RecordHistogramExactLinear(
      "Cookie.CrossSiteRedirectType.Write.Subsampled",
      static_cast<int32_t>(
          options.same_site_context.schemeful_detail.redirect_chain_kind),
      5);
  if (outcome.verdict.HasWarningReason(
          V::WARN_CROSS_SITE_REDIRECT_DOWNGRADE_CHANGES_INCLUSION)) {
    base::RecordHistogramExactLinear(
        "Cookie.CrossSiteRedirectDowngradeChangesInclusion2.Write.Subsampled",
        static_cast<int32_t>(same_site) + 1, 4);
  }
}

bool StoredCookie::IsCanonical() const {
  return !NonCanonicalReason(/*check_expiry_cap=*/true).has_value();
}

// Gives the number of the first rule the cookie breaks, or nullopt if it breaks none. The order of
// the tests decides which number a cookie with several faults gets, so moving a test changes what
// is reported.
std::optional<int> StoredCookie::NonCanonicalReason(
    bool check_expiry_cap) const {
  // A session cookie passes, as CapExpiry hands a null expiry back unchanged. With creation on day
  // 0 and expiry on day 500 the cap is day 400, and the cookie fails. Returning here skips no
  // wipe, since the value has not been copied yet.
  if (check_expiry_cap && expiry > CapExpiry(expiry, creation, source_scheme))
    return 0;
  // A copy of the value: zeroed before it is freed, as every copy is.
  std::string value_text = Value();
  // Failures from here on are stored instead of returned, so that every path reaches the
  // ZeroAndClear at the end.
  std::optional<int> reason;
  std::optional<std::string_view> token = LeadingToken(name);
  // An empty name passes, because a missing token also reads as "". A non-empty name passes only
  // if the token covers all of it.
  if (token.value_or("") != name) {
    reason = 1;
  } else if (!ValueIsWhole(value_text)) {
    reason = 2;
  } else if (!NameCharsAllowed(name)) {
    reason = 3;
  } else if (!AttributeValueCharsAllowed(value_text)) {
    reason = 4;
  } else if (!last_access.IsNull() && creation.IsNull()) {
    reason = 5;
  } else if (base::IsFeatureEnabled(kDisallowNonAsciiCookies) &&
             (!IsAscii(name) || !IsAscii(value_text))) {
    reason = 6;
  } else {
    url::CanonHostInfo info;
    // The domain must already be in canonical form: "Example.com" canonicalizes to "example.com",
    // so it is refused here, not corrected.
    if (CanonicalizeHost(domain, &info) != domain) reason = 7;
  }
  if (!reason && (path.empty() || path[0] != '/')) reason = 8;
  if (!reason) {
    CookieNamePrefix prefix = NamePrefixOf(name);
    if (!NamePrefixAllows(prefix, nullptr, secure, httponly, domain, path)) {
      switch (prefix) {
        case CookieNamePrefix::kHost:
          reason = 9;
          break;
        case CookieNamePrefix::kSecure:
          reason = 10;
          break;
        case CookieNamePrefix::kHttp:
          reason = 11;
          break;
        default:
          reason = 12;
          break;
      }
    }
  }
  // CookieHeaderLine writes a nameless cookie as its bare value, so a value like "__Host-a=1"
  // would look like a cookie with a protected name.
  if (!reason && name.empty() && ValueStartsWithPrefix(value_text)) reason = 13;
  // No URL is known at this point; PartitionKeyAllowed then asks only for the Secure attribute.
  if (!reason && !PartitionKeyAllowed(nullptr, secure, partition_key))
    reason = 14;
  ZeroAndClear(value_text);
  return reason;
}

// Tells whether this cookie would collide with `secure_cookie`. The domain test works in both
// directions, the path test in one: a secure cookie on "/a" covers this one on "/a/b", but not the
// reverse. That the argument really is secure is for the caller to ensure.
bool StoredCookie::MatchesForSecureShadowing(
    const StoredCookie& secure_cookie) const {
  if (partition_key != secure_cookie.partition_key ||
      name != secure_cookie.name) {
    return false;
  }
  std::string_view mine = BareDomain();
  std::string_view theirs = secure_cookie.BareDomain();
  // The dot keeps the match on a label boundary. "a.example.com" has 13 characters and
  // "example.com" 11, so index 1 is tested and holds the dot. For "notexample.com", with 14, index
  // 2 holds a "t" and the match fails.
  auto inside = [](std::string_view sub, std::string_view parent) {
    return sub == parent ||
           (sub.size() > parent.size() && sub.ends_with(parent) &&
            sub[sub.size() - parent.size() - 1] == '.');
  };
  if (!inside(mine, theirs) && !inside(theirs, mine)) return false;
  return secure_cookie.PathMatches(path);
}

bool StoredCookie::HasSameKeyView(const StoredCookie& other) const {
  return CookieKeyView() == other.CookieKeyView();
}

// Priority and the creation, access and update times are not compared, so a rewrite that changes
// nothing else counts as the same cookie. Name, domain, path and partition come in through the key
// view.
bool StoredCookie::IsSameForNotification(const StoredCookie& other) const {
  return HasSameKeyView(other) && value.Equals(other.value) &&
         CountsAsSecure() == other.CountsAsSecure() &&
         same_site == other.same_site && httponly == other.httponly &&
         expiry == other.expiry;
}

// Compares the stored fields one by one, including the times and source_kind that
// IsSameForNotification passes over. A field added to the cookie has to be added here too, or a
// change to it goes unnoticed.
bool StoredCookie::SameFieldsExceptValue(const StoredCookie& other) const {
  return creation == other.creation && last_access == other.last_access &&
         last_update == other.last_update && expiry == other.expiry &&
         secure == other.secure && httponly == other.httponly &&
         same_site == other.same_site && priority == other.priority &&
         partition_key == other.partition_key && name == other.name &&
         domain == other.domain && path == other.path &&
         source_scheme == other.source_scheme &&
         source_port == other.source_port && source_kind == other.source_kind;
}

// Joins the cookies in the order given, without filtering: the access checks are the caller's
// part. Cookies a=1, a nameless one with value x, and b=2 give "a=1; x; b=2". Each temporary copy
// of a value is zeroed; the returned line still holds the values as plain text.
std::string StoredCookie::CookieHeaderLine(
    const std::vector<StoredCookie>& cookies) {
  std::string line;
  for (const StoredCookie& cookie : cookies) {
    if (!line.empty()) line += "; ";
    if (!cookie.name.empty()) line.append(cookie.name).append("=");
    std::string value_text = cookie.Value();
    line += value_text;
    ZeroAndClear(value_text);
  }
  return line;
}

// Creation -------------------------------------------------------------------

base::WallTime ExpiryFromAttributes(const ParsedCookieLine& line,
                                    base::WallTime current,
                                    base::WallTime server) {
  // A usable Max-Age wins over Expires. An unusable one is treated as absent, so a valid Expires
  // still counts; with neither, the null result means a session cookie.
  if (line.HasMaxAge()) {
    if (std::optional<base::WallTime> expiry =
            MaxAgeExpiry(line.MaxAge(), current)) {
      return *expiry;
    }
  }
  if (line.HasExpires() && !line.Expires().empty()) {
    base::WallTime parsed = ParseCookieDate(line.Expires());
    // Tested before the sum below: adding an offset to a null time would turn a date that did not
    // parse into a real expiry.
    if (parsed.IsNull()) return base::WallTime();
    // Corrects for the server's clock. If it shows 10:00 while `current` is 10:05, an Expires of
    // 11:00 becomes 11:05, keeping the hour the server meant.
    return parsed + (current - server);
  }
  return base::WallTime();
}

// Limits an expiry to 400 days after creation, or to 3 hours for a source that is not secure when
// scheme binding and the time limit feature are both on; kUnset counts as not secure. An earlier
// expiry, even one in the past, is kept.
base::WallTime CapExpiry(base::WallTime expiry, base::WallTime creation,
                         CookieSourceScheme source_scheme) {
  if (expiry.IsNull()) return expiry;
  // Without a creation time the limit runs from now, so the same input gives a later cap on a
  // later call.
  base::WallTime start = creation.IsNull() ? CookieClockNow() : creation;
  base::TimeDelta limit = base::TimeDelta::FromDays(400);
  if (source_scheme != CookieSourceScheme::kSecure && SchemeBinding() &&
      base::IsFeatureEnabled(kTimeLimitedInsecureCookies)) {
    limit = base::TimeDelta::FromHours(3);
  }
  base::WallTime cap = start + limit;
  return expiry < cap ? expiry : cap;
}

// A cookie without a key, or with a nonce key, passes at once. Any other key needs the Secure
// attribute and a URL with secure transport or on localhost; a null `url` skips the URL part.
bool PartitionKeyAllowed(const url::CanonicalURL* url, bool secure,
                         const std::optional<CookiePartitionKey>& key) {
  if (!key || key->nonce()) return true;
  if (!url || url->HasSecureTransportScheme() || IsLocalhostUrl(*url))
    return secure;
  return false;
}

std::optional<StoredCookie> CreateStoredCookie(
    const url::CanonicalURL& url, std::string_view line_text,
    base::WallTime creation, std::optional<base::WallTime> server_time,
    std::optional<CookiePartitionKey> partition_key,
    CookieSourceKind source_kind, CookieInclusionVerdict* verdict_out) {
  V local;
  V& verdict = verdict_out ? *verdict_out : local;
  // A verdict passed in is reset, so reasons from an earlier call do not carry over.
  verdict = V();
  if (!url.is_valid()) {
    verdict.AddExclusionReason(V::EXCLUDE_FAILURE_TO_STORE);
    return std::nullopt;
  }
  ParsedCookieLine line(line_text, &verdict);
  // One draw for the whole creation.
  const bool sampled = ShouldSampleCookieMetrics();
  // Recorded ahead of the validity test, so lines that are then rejected count as well.
  if (sampled)
    base::RecordHistogramBoolean("Cookie.NameOrValueHtab.Subsampled",
                                 line.has_tab());
  if (!line.IsValid()) return std::nullopt;
  if (sampled) {
    base::RecordHistogramBoolean("Cookie.DomainHasNonASCII.Subsampled",
                                 line.HasDomain() && !IsAscii(line.Domain()));
  }

  base::RecordHistogramBoolean("Cookie.Parse.EmptyName", line.Name().empty());
  if (line.Name().empty()) {
    // A nameless cookie with value "a=b" would be sent as "a=b", which reads back as a cookie
    // named a.
    const bool ambiguous = line.Value().find('=') != std::string::npos;
    base::RecordHistogramBoolean("Cookie.Parse.EmptyNameAmbiguousValue",
                                 ambiguous);
    if (ambiguous &&
        base::IsFeatureEnabled(kCookieParseRejectEmptyNameAmbiguous)) {
      verdict.AddExclusionReason(V::EXCLUDE_AMBIGUOUS_SERIALIZATION);
    }
  }
  std::optional<std::string> domain =
      ResolveCookieDomain(url, line.Domain(), &verdict);
  // The function goes on without a domain to collect further reasons. This exclusion guarantees
  // the return before `*domain` is used.
  if (!domain) verdict.AddExclusionReason(V::EXCLUDE_INVALID_DOMAIN);
  std::string path = ResolveCookiePath(url, line.Path());
  // Without a server time the offset in ExpiryFromAttributes is zero, and Expires is taken as
  // written.
  base::WallTime server =
      server_time && !server_time->IsNull() ? *server_time : creation;

  const CookieNamePrefix prefix = NamePrefixOf(line.Name());
  if (sampled) {
    base::RecordHistogramExactLinear("Cookie.CookiePrefix.Subsampled",
                                     static_cast<int32_t>(prefix), 5);
  }
  if (line.Name().empty()) {
    if (ValueStartsWithPrefix(line.Value()))
      verdict.AddExclusionReason(V::EXCLUDE_INVALID_PREFIX);
  } else if (!NamePrefixAllows(prefix, &url,
                               line.IsSecure(), line.IsHttpOnly(),
                               line.Domain(), line.Path())) {
    // Only an explicit "Path=/" satisfies "__Host-".
    verdict.AddExclusionReason(V::EXCLUDE_INVALID_PREFIX);
  }

  // The attribute is accepted when the caller has no partition key, and the cookie is then stored
  // unpartitioned. A nonce key is kept even without the attribute.
  if (line.IsPartitioned()) {
    const bool allowed =
        !partition_key ||
        PartitionKeyAllowed(&url, line.IsSecure(), partition_key);
    if (!allowed) verdict.AddExclusionReason(V::EXCLUDE_INVALID_PARTITIONED);
    if (sampled && (!partition_key || !partition_key->nonce()))
      base::RecordHistogramBoolean("Cookie.IsPartitionedValid", allowed);
  } else if (partition_key && !partition_key->nonce()) {
    partition_key.reset();  // Unpartitioned without the attribute.
  }
  if (!verdict.IsInclude()) return std::nullopt;

  StoredCookie cookie;
  cookie.name = line.Name();
  cookie.value = line.Value();
  cookie.same_site = line.SameSite().first;
  // The Secure attribute makes the source scheme secure even on an http URL, with a warning. In
  // the other direction, a cookie from https is kSecure without the attribute.
  const bool secure_url = url.HasScheme("https") || url.HasScheme("wss");
  if (line.IsSecure() || secure_url) {
    cookie.source_scheme = CookieSourceScheme::kSecure;
    if (line.IsSecure() && !secure_url) {
      verdict.AddWarningReason(
          V::WARN_TENTATIVELY_ALLOWING_SECURE_SOURCE_SCHEME);
    }
  } else {
    cookie.source_scheme = CookieSourceScheme::kNonSecure;
  }
  cookie.source_port = EffectivePortForCookies(url, line.IsSecure());
  // `creation` serves as the current time, so Max-Age=3600 ends one hour after creation.
  // source_scheme has to be set before this, because the cap depends on it.
  cookie.expiry = CapExpiry(ExpiryFromAttributes(line, creation, server),
                            creation, cookie.source_scheme);
  cookie.domain = std::move(*domain);
  cookie.path = std::move(path);
  cookie.creation = creation;
  cookie.last_access = creation;
  // Taken from the cookie clock, not from `creation`, which the caller may have set to another
  // time.
  cookie.last_update = CookieClockNow();
  cookie.secure = line.IsSecure();
  cookie.httponly = line.IsHttpOnly();
  cookie.priority = line.Priority();
  cookie.partition_key = std::move(partition_key);
  cookie.source_kind = source_kind;

  // IsCanonical refuses such text too, so the verdict ends up with this reason next to
  // EXCLUDE_FAILURE_TO_STORE and tells why.
  if (base::IsFeatureEnabled(kDisallowNonAsciiCookies) &&
      (!IsAscii(cookie.name) || !IsAscii(line.Value()))) {
    verdict.AddExclusionReason(V::EXCLUDE_DISALLOWED_CHARACTER);
  }
  if (!cookie.IsCanonical()) {
    verdict.AddExclusionReason(V::EXCLUDE_FAILURE_TO_STORE);
    return std::nullopt;
  }
  if (!verdict.IsInclude()) return std::nullopt;

  // From here on the cookie is accepted; these histograms count stored cookies only.
  RecordSameSiteTokenMetric(line.SameSite().second);
  if (std::optional<EmptyNameShape> shape = line.empty_name_shape()) {
    const int32_t value = static_cast<int32_t>(*shape);
    base::RecordHistogramExactLinear("Cookie.Parse.EmptyNameParseType", value,
                                     4);
    if (source_kind == CookieSourceKind::kHttp) {
      base::RecordHistogramExactLinear("Cookie.Parse.EmptyNameParseType.Http",
                                       value, 4);
    } else if (source_kind == CookieSourceKind::kScript) {
      base::RecordHistogramExactLinear("Cookie.Parse.EmptyNameParseType.Script",
                                       value, 4);
    }
  }
  if (sampled) {
    base::RecordHistogramBoolean("Cookie.HasNonASCII.Name.Subsampled",
                                 !IsAscii(cookie.name));
    base::RecordHistogramBoolean("Cookie.HasNonASCII.Value.Subsampled",
                                 !IsAscii(line.Value()));
    base::RecordHistogramBoolean(
        "Cookie.DoubleUnderscorePrefixedName.Subsampled",
        prefix == CookieNamePrefix::kNone && cookie.name.starts_with("__"));
  }
  return cookie;
}

namespace {

// The path as the URL library writes it: escapes and dot segments.
std::string CanonicalCookiePath(const std::string& path) {
  // Only the path of the result is used, so the host in the helper URL does not matter. "/a/../b
  // c" becomes "/b%20c".
  url::URLReplacements replacements;
  replacements.SetText(url::PATH, path);
  replacements.Clear(url::QUERY);
  replacements.Clear(url::REF);
  url::CanonicalURL canonical =
      url::CanonicalURL("https://cookie.path/").WithReplacedComponents(
          replacements);
  return std::string(canonical.ComponentView(url::PATH));
}

}  // namespace

std::optional<StoredCookie> CreateStoredCookieFromParts(
    const url::CanonicalURL& url, std::string_view name, std::string_view value,
    std::string_view domain_part, std::string_view path_part,
    base::WallTime creation, base::WallTime expiry, base::WallTime last_access,
    bool secure, bool httponly, CookieSameSite same_site,
    CookiePriority priority, std::optional<CookiePartitionKey> partition_key,
    CookieInclusionVerdict* verdict_out) {
  V local;
  V& verdict = verdict_out ? *verdict_out : local;
  verdict = V();
  // Separate fields are refused, not trimmed: if the leading part differs from the whole text,
  // something in it could not be stored as given.
  if (LeadingToken(name).value_or("") != name || LeadingValue(value) != value ||
      LeadingValue(path_part) != path_part) {
    verdict.AddExclusionReason(V::EXCLUDE_DISALLOWED_CHARACTER);
  }
  if (base::IsFeatureEnabled(kDisallowNonAsciiCookies) &&
      (!IsAscii(name) || !IsAscii(value))) {
    verdict.AddExclusionReason(V::EXCLUDE_DISALLOWED_CHARACTER);
  }
  // The returned bool is not needed, since the reasons go into the verdict.
  NameValuePairAllowed(name, value, &verdict);

  // A bad domain text is recorded as an exclusion and then replaced by an empty one, so the later
  // domain and prefix checks can still run and add their own reasons.
  std::string_view domain_attribute = domain_part;
  if (LeadingValue(domain_part) != domain_part ||
      !AttributeValueCharsAllowed(domain_part)) {
    verdict.AddExclusionReason(V::EXCLUDE_INVALID_DOMAIN);
    domain_attribute = {};
  } else if (!AttributeValueSizeAllowed(domain_part)) {
    verdict.AddExclusionReason(V::EXCLUDE_ATTRIBUTE_VALUE_EXCEEDS_MAX_SIZE);
    domain_attribute = {};
  }
  std::optional<std::string> domain;
  const std::string_view host = url.ComponentView(url::HOST);
  // A URL host that begins with a dot is refused outright. `domain` then stays empty, and the
  // exclusion keeps it from being dereferenced below.
  if (host.empty() || host.front() != '.') {
    domain = ResolveCookieDomain(url, domain_attribute, &verdict);
    if (!domain) verdict.AddExclusionReason(V::EXCLUDE_INVALID_DOMAIN);
  } else {
    verdict.AddExclusionReason(V::EXCLUDE_INVALID_DOMAIN);
  }

  CookieSourceScheme source_scheme = CookieSourceScheme::kUnset;
  const bool secure_url = url.HasScheme("https") || url.HasScheme("wss");
  if (url.is_valid()) {
    if (secure) {
      source_scheme = CookieSourceScheme::kSecure;
      if (!secure_url) {
        verdict.AddWarningReason(
            V::WARN_TENTATIVELY_ALLOWING_SECURE_SOURCE_SCHEME);
      }
    } else {
      source_scheme = secure_url ? CookieSourceScheme::kSecure
                                 : CookieSourceScheme::kNonSecure;
    }
  } else {
    verdict.AddExclusionReason(V::EXCLUDE_INVALID_DOMAIN);
  }
  const int source_port = EffectivePortForCookies(url, secure);

  const std::string resolved_path = ResolveCookiePath(url, path_part);
  const std::string canonical_path = CanonicalCookiePath(resolved_path);
  if (!path_part.empty()) {
    // A given path that ResolveCookiePath would replace is an error, not silently changed. The
    // size is measured on the canonical form, since escaping lengthens it: one space becomes the
    // three bytes of "%20".
    if (path_part != resolved_path) {
      verdict.AddExclusionReason(V::EXCLUDE_INVALID_PATH);
    } else if (!AttributeValueSizeAllowed(canonical_path)) {
      verdict.AddExclusionReason(V::EXCLUDE_ATTRIBUTE_VALUE_EXCEEDS_MAX_SIZE);
    }
  }

  // The prefix test gets the resolved path, so an empty path_part can satisfy "__Host-" when the
  // URL's default path is "/". CreateStoredCookie passes the attribute as written.
  if (name.empty()) {
    if (ValueStartsWithPrefix(value))
      verdict.AddExclusionReason(V::EXCLUDE_INVALID_PREFIX);
  } else if (!NamePrefixAllows(NamePrefixOf(name), &url, secure, httponly,
                               domain_attribute, resolved_path)) {
    verdict.AddExclusionReason(V::EXCLUDE_INVALID_PREFIX);
  }
  if (!PartitionKeyAllowed(&url, secure, partition_key))
    verdict.AddExclusionReason(V::EXCLUDE_INVALID_PARTITIONED);
  if (!last_access.IsNull() && creation.IsNull())
    verdict.AddExclusionReason(V::EXCLUDE_FAILURE_TO_STORE);
  // Everything below relies on this return: `domain` has a value only when no exclusion was added.
  if (!verdict.IsInclude()) return std::nullopt;

  StoredCookie cookie;
  cookie.name = std::string(name);
  cookie.value = value;
  cookie.domain = std::move(*domain);
  // The canonical path is stored, so it can differ from path_part in its escapes and dot segments.
  cookie.path = canonical_path;
  cookie.creation = creation;
  cookie.expiry = CapExpiry(expiry, creation, source_scheme);
  cookie.last_access = last_access;
  cookie.last_update = CookieClockNow();
  cookie.secure = secure;
  cookie.httponly = httponly;
  cookie.same_site = same_site;
  cookie.priority = priority;
  cookie.partition_key = std::move(partition_key);
  cookie.source_scheme = source_scheme;
  cookie.source_port = source_port;
  cookie.source_kind = CookieSourceKind::kOther;
  return cookie;
}

std::optional<StoredCookie> StoredCookieFromStorage(StoredCookie record,
                                                    std::string_view caller) {
  // Done before the checks, so the returned record carries the validated port and not the one read
  // from storage.
  record.source_port = ValidatedSourcePort(record.source_port);
  // The expiry cap is left out: a record saved under a longer limit still loads, with its expiry
  // unchanged, after a feature has shortened the limit.
  if (record.NonCanonicalReason(/*check_expiry_cap=*/false)) return std::nullopt;
  // `caller` becomes part of the histogram name, so it should come from a small fixed set; an
  // empty one records nothing. The length result is only counted: a record that fails it is still
  // returned.
  if (!caller.empty() && ShouldSampleCookieMetrics()) {
    std::string value = record.Value();
    const bool valid_length = NameValuePairAllowed(record.name, value);
    ZeroAndClear(value);
    base::RecordHistogramBoolean(
        "Cookie.FromStorageWithValidLength." + std::string(caller) +
            ".Subsampled",
        valid_length);
  }
  return record;
}

}  // namespace net
