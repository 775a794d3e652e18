// SiteForCookies: the site of the top-level document a request is made for,
// against which the same-site rules of cookies are judged. It is null when
// no such site can be named: for an opaque site, or when the frame chain
// did not stay on one scheme (schemefully same is false).
//
// A value type. Its site never holds an opaque origin whose nonce is still
// to be created, so a value kept inside a shared record may be read and
// copied on any thread.

#ifndef NET_COOKIES_SITE_FOR_COOKIES_H_
#define NET_COOKIES_SITE_FOR_COOKIES_H_

#include <optional>
#include <string>
#include <string_view>

#include "net/base/schemeful_site.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

// An origin reduced to its scheme and registrable domain: one type with the
// site of net/base.
using RegistrableSite = SchemefulSite;

class SiteForCookies {
 public:
  // The null value.
  SiteForCookies();
  SiteForCookies(const SiteForCookies&);
  SiteForCookies& operator=(const SiteForCookies&);
  SiteForCookies(SiteForCookies&&) noexcept;
  SiteForCookies& operator=(SiteForCookies&&) noexcept;
  ~SiteForCookies();

  const SchemefulSite& site() const { return site_; }
  bool schemefully_same() const { return schemefully_same_; }
  // The scheme of the site; empty when the site is opaque.
  std::string_view scheme() const;

  // Opaque site, or not schemefully same.
  bool IsNull() const;

  // Another name for SiteForCookiesFromOrigin.
  static SiteForCookies FromOrigin(const url::SecurityOrigin& origin);

  // Whether `url` is first party to this site. Schemeful: the URL's site,
  // with "ws" taken as "http" and "wss" as "https", equals this site; never
  // for a null value. Not schemeful: the registrable domains (or hosts)
  // match whatever the schemes; for a site without a host text the two
  // sites must be equal; never for an opaque site. Never for an invalid URL.
  bool IsFirstPartyFor(const url::CanonicalURL& url, bool schemeful) const;
  // The schemeful test.
  bool IsFirstParty(const url::CanonicalURL& url) const {
    return IsFirstPartyFor(url, /*schemeful=*/true);
  }

  // Two null values are the same; a null and a non-null value are not;
  // otherwise the sites are compared.
  bool SameSiteForCookies(const SiteForCookies& other) const;
  // The name the network service's cookie code uses.
  bool IsEquivalent(const SiteForCookies& other) const {
    return SameSiteForCookies(other);
  }

  // "scheme://host/"; the empty URL for a null value.
  url::CanonicalURL SiteUrl() const;
  url::CanonicalURL RepresentativeUrl() const { return SiteUrl(); }
  // "SiteForCookies: {site=...; schemefully_same=true|false}".
  std::string ToDebugString() const;

  // Null values first (and equivalent to each other), then by site.
  friend bool operator<(const SiteForCookies& a, const SiteForCookies& b);

 private:
  friend SiteForCookies SiteForCookiesFromOrigin(
      const url::SecurityOrigin& origin);
  friend std::optional<SiteForCookies> SiteForCookiesFromSite(
      const url::SecurityOrigin& site, bool schemefully_same);

  SiteForCookies(SchemefulSite site, bool schemefully_same);

  SchemefulSite site_;
  bool schemefully_same_ = false;
};

// The site of `origin`; null for an opaque origin.
SiteForCookies SiteForCookiesFromOrigin(const url::SecurityOrigin& origin);
// The same for the origin of `url`.
SiteForCookies SiteForCookiesFromUrl(const url::CanonicalURL& url);
// A value received over a message interface: `site` is taken only when it
// already is in site form (scheme, host and opaque nonce unchanged by
// reducing it to its site).
std::optional<SiteForCookies> SiteForCookiesFromSite(
    const url::SecurityOrigin& site, bool schemefully_same);

}  // namespace net

#endif  // NET_COOKIES_SITE_FOR_COOKIES_H_
