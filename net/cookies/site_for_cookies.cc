/*
 * Holds the site that cookie access is measured against and answers whether a URL belongs to it.
 * The factories that take an origin or a URL reduce it to its site first, so comparisons work on
 * sites, not full origins. A value is null when its site is opaque or its schemefully_same_ flag
 * is off, and the comparisons between two values treat all null ones as equal.
 */
#include "net/cookies/site_for_cookies.h"

#include <utility>

namespace net {

namespace {

// The host text of a site: its registrable domain, or its host when it has
// none; empty for an opaque site.
std::string_view HostText(const SchemefulSite& site) {
  // An opaque origin has no scheme and host to read, so this test has to come first.
  if (site.opaque()) return std::string_view();
  return site.origin().tuple().host();
}

}  // namespace

// A new opaque origin: reducing it to its site copies it, which creates its
// nonce now rather than on some later, possibly concurrent, read.
SiteForCookies::SiteForCookies() : site_(url::SecurityOrigin()) {}

SiteForCookies::SiteForCookies(SchemefulSite site, bool schemefully_same)
    : site_(std::move(site)), schemefully_same_(schemefully_same) {}

SiteForCookies::SiteForCookies(const SiteForCookies&) = default;
SiteForCookies& SiteForCookies::operator=(const SiteForCookies&) = default;
SiteForCookies::SiteForCookies(SiteForCookies&&) noexcept = default;
SiteForCookies& SiteForCookies::operator=(SiteForCookies&&) noexcept = default;
SiteForCookies::~SiteForCookies() = default;

SiteForCookies SiteForCookies::FromOrigin(const url::SecurityOrigin& origin) {
  return SiteForCookiesFromOrigin(origin);
}

SiteForCookies SiteForCookiesFromOrigin(const url::SecurityOrigin& origin) {
  return SiteForCookies(SchemefulSite(origin), !origin.opaque());
}

SiteForCookies SiteForCookiesFromUrl(const url::CanonicalURL& url) {
  return SiteForCookiesFromOrigin(url::SecurityOrigin(url));
}

std::optional<SiteForCookies> SiteForCookiesFromSite(
    const url::SecurityOrigin& site, bool schemefully_same) {
  SchemefulSite canonical(site);
  if (!canonical.origin().SameAs(site)) return std::nullopt;
  return SiteForCookies(std::move(canonical), schemefully_same);
}

std::string_view SiteForCookies::scheme() const {
  if (site_.opaque()) return std::string_view();
  return site_.origin().tuple().scheme();
}

bool SiteForCookies::IsNull() const {
  // A site with the flag off still keeps its host, so it can match URLs when schemes are ignored.
  return site_.opaque() || !schemefully_same_;
}

bool SiteForCookies::IsFirstPartyFor(const url::CanonicalURL& url,
                                     bool schemeful) const {
  if (!url.is_valid()) return false;
  if (schemeful) {
    if (IsNull()) return false;
    SchemefulSite url_site(url);
    // Lets a wss URL match an https site. The comparison without schemes needs no such step where
    // there is a host.
    url_site.ConvertWebSocketToHttp();
    return url_site == site_;
  }
  if (site_.opaque()) return false;
  const SchemefulSite url_site(url);
  // Sites without a host are compared whole, scheme included.
  if (!HostText(site_).empty()) return url_site.SameHostAs(site_);
  return url_site == site_;
}

bool SiteForCookies::SameSiteForCookies(const SiteForCookies& other) const {
  if (IsNull() || other.IsNull()) return IsNull() == other.IsNull();
  return site_ == other.site_;
}

url::CanonicalURL SiteForCookies::SiteUrl() const {
  if (IsNull()) return url::CanonicalURL();
  return url::CanonicalURL(std::string(scheme()) + "://" +
                           std::string(HostText(site_)) + "/");
}

std::string SiteForCookies::ToDebugString() const {
  return "SiteForCookies: {site=" + site_.origin().Serialize() +
         "; schemefully_same=" + (schemefully_same_ ? "true" : "false") + "}";
}

bool operator<(const SiteForCookies& a, const SiteForCookies& b) {
  // Null values sort before all others and are equivalent to each other, which keeps the order in
  // step with SameSiteForCookies.
  if (a.IsNull() || b.IsNull()) return a.IsNull() && !b.IsNull();
  return a.site_ < b.site_;
}

}  // namespace net
