/*
 * Decides whether one stored cookie falls under a deletion request. Matches runs the cheap field
 * tests first, then the URL rules, the domain sets and the partition, and leaves at the first
 * condition that fails, so the conditions combine as a logical AND and an unset one restricts
 * nothing. KeyDomain gives the form in which cookie domains are looked up in the two domain sets.
 */
#include "net/cookies/cookie_deletion_filter.h"

#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/cookies/cookie_rules.h"
#include "net/cookies/stored_cookie.h"

namespace net {

bool CreationTimeRange::Contains(base::WallTime time) const {
  // Equal bounds need their own case, because the half-open test below would make [T, T) empty.
  // Two null bounds are equal too, but mean open on both sides, hence the null check.
  if (!begin.IsNull() && begin == end) return time == begin;
  if (!begin.IsNull() && time < begin) return false;
  return end.IsNull() || time < end;
}

CookieDeletionFilter::CookieDeletionFilter() = default;
CookieDeletionFilter::CookieDeletionFilter(CookieDeletionFilter&&) noexcept =
    default;
CookieDeletionFilter& CookieDeletionFilter::operator=(
    CookieDeletionFilter&&) noexcept = default;
CookieDeletionFilter::~CookieDeletionFilter() = default;

std::string CookieDeletionFilter::KeyDomain(std::string_view cookie_domain) {
  std::string key = RegistryControlledDomains::GetDomainAndRegistry(
      cookie_domain, RegistryControlledDomains::IncludePrivate);
  if (key.empty()) key = std::string(StripLeadingDot(cookie_domain));
  return key;
}

bool CookieDeletionFilter::Matches(const StoredCookie& cookie,
                                   const CookieAccessTerms& terms) const {
  switch (session_control) {
    case SessionControl::kIgnore:
      break;
    case SessionControl::kSessionCookiesOnly:
      if (cookie.IsPersistent()) return false;
      break;
    case SessionControl::kPersistentCookiesOnly:
      if (!cookie.IsPersistent()) return false;
      break;
  }
  if (!creation_range.Contains(cookie.creation)) return false;
  // A cookie set with a Domain attribute fails here even when that domain equals `host`.
  if (host && (!cookie.IsHostCookie() || !cookie.DomainMatches(*host)))
    return false;
  if (name && cookie.name != *name) return false;
  // Compared through a value store, so the copy is zeroed when dropped.
  if (value && !cookie.value.Equals(CookieValueStore(*value))) return false;
  if (url) {
    // An unspecified port (a scheme without a default one, file:) is
    // judged by the cookie's rules; one that does not parse matches none.
    const int port = url->PortOrDefault();
    if (!url->is_valid() ||
        (port != kPortUnspecified && (port < 0 || port > 65535))) {
      return false;
    }
    // The all-inclusive options keep HttpOnly and SameSite from sparing a cookie; domain, path and
    // Secure still count.
    if (!cookie
             .IncludeForRequestUrl(
                 *url, CookieAccessOptions::MakeAllInclusive(), terms)
             .verdict.IsInclude()) {
      return false;
    }
  }
  if (domains_to_delete || domains_to_ignore) {
    const std::string key = KeyDomain(cookie.domain);
    if (domains_to_delete && !domains_to_delete->contains(key)) return false;
    if (domains_to_ignore && domains_to_ignore->contains(key)) return false;
  }
  // `partition_keys` has no say over an unpartitioned cookie.
  if (!cookie.partition_key) return !partitioned_only;
  return partition_keys.Contains(*cookie.partition_key);
}

}  // namespace net
