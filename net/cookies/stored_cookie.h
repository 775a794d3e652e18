// StoredCookie: the canonical cookie record. What the cookie store keeps,
// what a "Set-Cookie" line turns into and what the "Cookie" header is built
// from. Its common fields live in CookieFields, which other cookie-shaped
// records (the cookie cravings of device-bound sessions) derive from too,
// so they share one inclusion test.

#ifndef NET_COOKIES_STORED_COOKIE_H_
#define NET_COOKIES_STORED_COOKIE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/cookies/cookie_inclusion_verdict.h"
#include "net/cookies/cookie_partition_key.h"
#include "url/canonical_url.h"

namespace net {

enum class CookiePriority : int32_t {
  kLow = 0,
  kMedium = 1,
  kHigh = 2,
};

enum class CookieSameSite : int32_t {
  kUnspecified = -1,
  kNoRestriction = 0,
  kLax = 1,
  kStrict = 2,
};

enum class CookieSourceScheme : int32_t {
  kUnset = 0,
  kNonSecure = 1,
  kSecure = 2,
};

using SourceScheme = CookieSourceScheme;

enum class CookieSourceKind : int32_t {
  kUnknown = 0,
  kHttp = 1,
  kScript = 2,
  kOther = 3,
};

inline constexpr int kPortUnspecified = -1;
inline constexpr int kPortInvalid = -2;

// "low", "medium", "high"; "none", "lax", "strict", "unspecified". A value
// outside the enumeration stops the process.
const char* CookiePriorityName(CookiePriority priority);
const char* CookieSameSiteName(CookieSameSite same_site);

// The value bytes of a cookie. Every copy it drops is overwritten with
// zeros first, so a value does not linger in freed memory.
class CookieValueStore {
 public:
  CookieValueStore() = default;
  explicit CookieValueStore(std::string_view value) : bytes_(value) {}
  CookieValueStore(const CookieValueStore& other) : bytes_(other.bytes_) {}
  CookieValueStore& operator=(const CookieValueStore& other);
  CookieValueStore(CookieValueStore&& other) noexcept;
  CookieValueStore& operator=(CookieValueStore&& other) noexcept;
  CookieValueStore& operator=(std::string_view value);
  ~CookieValueStore();

  std::string Value() const { return bytes_; }
  size_t size() const { return bytes_.size(); }
  bool Equals(const CookieValueStore& other) const {
    return bytes_ == other.bytes_;
  }
  // Sealing in memory is unavailable on this platform.
  bool sealed() const { return false; }

 private:
  std::string bytes_;
};

// Overwrites `text` with zeros and empties it.
void ZeroAndClear(std::string& text);

enum class CookieKeyKind : int32_t {
  kStrict = 0,
  kHostBinding = 1,
  kDomainBinding = 2,
  kLegacy = 3,
};

// An owning identity of a cookie.
struct CookieKey {
  CookieKeyKind kind = CookieKeyKind::kStrict;
  std::optional<CookiePartitionKey> partition_key;
  std::string name;
  std::string domain;
  std::string path;
  std::optional<CookieSourceScheme> source_scheme;
  std::optional<int> source_port;

  friend bool operator==(const CookieKey&, const CookieKey&) = default;
};

class CookieFields {
 public:
  CookieFields();
  CookieFields(const CookieFields&);
  CookieFields& operator=(const CookieFields&);
  CookieFields(CookieFields&&) noexcept;
  CookieFields& operator=(CookieFields&&) noexcept;
  virtual ~CookieFields();

  // How young a cookie without a SameSite attribute must be to be sent
  // with unsafe top-level requests as lax.
  virtual base::TimeDelta LaxAllowUnsafeMaxAge() const;
  virtual void RecordReadInclusionMetrics(const CookieAccessOutcome& outcome,
                                          const CookieAccessOptions& options,
                                          SameSiteContext::Value context) const;
  virtual void RecordWriteInclusionMetrics(
      const CookieAccessOutcome& outcome,
      const CookieAccessOptions& options) const;

  // Whether this cookie goes into a request for `url`.
  CookieAccessOutcome IncludeForRequestUrl(const url::CanonicalURL& url,
                                           const CookieAccessOptions& options,
                                           const CookieAccessTerms& terms) const;
  // The name the network service's cookie code uses.
  CookieAccessOutcome IncludeForUrl(const url::CanonicalURL& url,
                                    const CookieAccessOptions& options,
                                    const CookieAccessTerms& terms) const {
    return IncludeForRequestUrl(url, options, terms);
  }
  // Whether this cookie may be set from `url`.
  CookieAccessOutcome SetPermittedInContext(
      const url::CanonicalURL& url, const CookieAccessOptions& options,
      const CookieAccessTerms& terms,
      const std::vector<std::string>& cookie_schemes,
      const std::optional<CookieAccessOutcome>& earlier = std::nullopt) const;

  EffectiveSameSite EffectiveSameSiteOf(SameSiteLegacyMode mode) const;
  bool IsEffectivelySameSiteNone(SameSiteLegacyMode mode) const {
    return EffectiveSameSiteOf(mode) == EffectiveSameSite::kNoRestriction;
  }

  bool DomainMatches(std::string_view host) const;
  bool PathMatches(std::string_view url_path) const;
  std::string_view BareDomain() const;
  bool IsDomainCookie() const { return !domain.empty() && domain[0] == '.'; }
  bool IsHostCookie() const { return !IsDomainCookie(); }
  bool CountsAsSecure() const;

  CookieKey StrictCookieKey() const;
  CookieKey BindingCookieKey() const;
  CookieKey LegacyCookieKey() const;
  // The identity the store indexes by, under the current binding rules.
  CookieKey CookieKeyView() const;

  std::string name;
  std::string domain;  // A leading "." marks a domain cookie.
  std::string path;
  base::WallTime creation;
  bool secure = false;
  bool httponly = false;
  CookieSameSite same_site = CookieSameSite::kNoRestriction;
  std::optional<CookiePartitionKey> partition_key;
  CookieSourceScheme source_scheme = CookieSourceScheme::kUnset;
  int source_port = kPortUnspecified;

 protected:
  void AddSameSiteWarnings(EffectiveSameSite effective,
                           const SameSiteContext& context, bool being_set,
                           CookieInclusionVerdict& verdict) const;
};

class StoredCookie : public CookieFields {
 public:
  StoredCookie();
  StoredCookie(const StoredCookie&);
  StoredCookie& operator=(const StoredCookie&);
  StoredCookie(StoredCookie&&) noexcept;
  StoredCookie& operator=(StoredCookie&&) noexcept;
  ~StoredCookie() override;

  base::TimeDelta LaxAllowUnsafeMaxAge() const override;
  // Each sampled (1 in 1000), one draw per call.
  void RecordReadInclusionMetrics(const CookieAccessOutcome& outcome,
                                  const CookieAccessOptions& options,
                                  SameSiteContext::Value context) const
      override;
  void RecordWriteInclusionMetrics(
      const CookieAccessOutcome& outcome,
      const CookieAccessOptions& options) const override;

  // A cookie without an expiry time ends with the browsing session.
  bool IsPersistent() const { return !expiry.IsNull(); }
  bool IsExpired(base::WallTime now) const {
    return !expiry.IsNull() && expiry <= now;
  }
  std::string Value() const { return value.Value(); }

  bool IsCanonical() const;
  // The store accepts it: IsCanonical, whose first rule is the expiry cap.
  bool PassesStoreChecks() const { return IsCanonical(); }
  // The first rule of the canonical form that fails: 0 for an expiry past
  // its cap (only with `check_expiry_cap`), 1 to 14 for the others.
  std::optional<int> NonCanonicalReason(bool check_expiry_cap = true) const;

  // Whether this cookie is shadowed by `secure_cookie`: same partition and
  // name, overlapping domains, and a path under the secure one's.
  bool MatchesForSecureShadowing(const StoredCookie& secure_cookie) const;
  bool HasSameKeyView(const StoredCookie& other) const;
  // Equal in everything a change notification reports.
  bool IsSameForNotification(const StoredCookie& other) const;
  bool SameFieldsExceptValue(const StoredCookie& other) const;

  // The "Cookie" request header value for `cookies`, in list order.
  static std::string CookieHeaderLine(const std::vector<StoredCookie>& cookies);

  // The names the network service's cookie code uses for
  // CreateStoredCookie and StoredCookieFromStorage (below).
  static std::optional<StoredCookie> FromCookieLine(
      const url::CanonicalURL& url, std::string_view line,
      base::WallTime creation, std::optional<base::WallTime> server_time,
      std::optional<CookiePartitionKey> partition_key,
      CookieSourceKind source_kind, CookieInclusionVerdict* verdict);
  static std::optional<StoredCookie> FromStorage(StoredCookie record,
                                                 std::string_view caller);

  CookieValueStore value;
  base::WallTime expiry;  // Null for a session cookie.
  base::WallTime last_access;
  base::WallTime last_update;
  CookiePriority priority = CookiePriority::kMedium;
  CookieSourceKind source_kind = CookieSourceKind::kOther;
};

class ParsedCookieLine;

// The clock that cookie ages and update times are read from; null restores
// the system clock. Tests install a fake one.
void SetCookieClockForTesting(base::WallClockSource* clock);
base::WallTime CookieClockNow();

// A cookie from a "Set-Cookie" line; none with the reasons in `verdict`.
std::optional<StoredCookie> CreateStoredCookie(
    const url::CanonicalURL& url, std::string_view line,
    base::WallTime creation, std::optional<base::WallTime> server_time,
    std::optional<CookiePartitionKey> partition_key,
    CookieSourceKind source_kind, CookieInclusionVerdict* verdict);

// A cookie a client gives in parts. Every failed rule adds its reason; none
// unless all pass. The path part, when given, must already be canonical.
std::optional<StoredCookie> CreateStoredCookieFromParts(
    const url::CanonicalURL& url, std::string_view name, std::string_view value,
    std::string_view domain, std::string_view path, base::WallTime creation,
    base::WallTime expiry, base::WallTime last_access, bool secure,
    bool httponly, CookieSameSite same_site, CookiePriority priority,
    std::optional<CookiePartitionKey> partition_key,
    CookieInclusionVerdict* verdict);

// One "Set-Cookie" line and what became of it.
struct CookieAndLineOutcome {
  std::optional<StoredCookie> cookie;
  std::string cookie_line;
  CookieAccessOutcome outcome;
};

// A record from storage or a message: none when it is not canonical.
// `caller` names the component the record comes from ("CookieManager",
// "RestrictedCookieManager", "CookieManagerLumomTraits"): with one, a
// sampled record notes whether its name and value sizes are allowed.
std::optional<StoredCookie> StoredCookieFromStorage(
    StoredCookie record, std::string_view caller = {});

// The expiry a line's Max-Age or Expires gives; a server clock that runs
// ahead or behind is corrected by `current - server`.
base::WallTime ExpiryFromAttributes(const ParsedCookieLine& line,
                                    base::WallTime current,
                                    base::WallTime server);
// At most 400 days after creation (now for a null creation).
base::WallTime CapExpiry(base::WallTime expiry, base::WallTime creation,
                         CookieSourceScheme source_scheme);

// The names the network service's cookie code uses.
inline base::WallTime ClampCookieExpiry(base::WallTime expiry,
                                        base::WallTime creation,
                                        CookieSourceScheme source_scheme) {
  return CapExpiry(expiry, creation, source_scheme);
}
inline std::string BuildCookieLine(const std::vector<StoredCookie>& cookies) {
  return StoredCookie::CookieHeaderLine(cookies);
}
inline std::optional<StoredCookie> StoredCookie::FromCookieLine(
    const url::CanonicalURL& url, std::string_view line,
    base::WallTime creation, std::optional<base::WallTime> server_time,
    std::optional<CookiePartitionKey> partition_key,
    CookieSourceKind source_kind, CookieInclusionVerdict* verdict) {
  return CreateStoredCookie(url, line, creation, server_time,
                            std::move(partition_key), source_kind, verdict);
}
inline std::optional<StoredCookie> StoredCookie::FromStorage(
    StoredCookie record, std::string_view caller) {
  return StoredCookieFromStorage(std::move(record), caller);
}

// True without a key and for a nonced key; an unnonced key needs Secure
// from a secure or local URL.
bool PartitionKeyAllowed(const url::CanonicalURL* url, bool secure,
                         const std::optional<CookiePartitionKey>& key);

}  // namespace net

#endif  // NET_COOKIES_STORED_COOKIE_H_
