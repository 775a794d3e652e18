#include "net/base/schemeful_site.h"

#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/base/url_util.h"
#include "url/canon_component.h"

namespace net {

namespace {

using RCD = RegistryControlledDomains;

// Takes the origin by value so that an opaque one moves through: copying it
// would create its nonce token (a system random read) for a site that may
// never be compared or copied.
url::SecurityOrigin SiteOf(url::SecurityOrigin origin) {
  if (origin.opaque()) return origin;
  const url::SchemeHostPortTuple& tuple = origin.tuple();
  int default_port = url::DefaultPortForScheme(tuple.scheme());
  const uint16_t port =
      default_port < 0 ? 0 : static_cast<uint16_t>(default_port);

  std::string_view domain;
  if (IsSchemeWithNetworkHost(tuple.scheme())) {
    domain = RCD::GetDomainAndRegistryAsView(origin, RCD::IncludePrivate);
  }
  if (!domain.empty() && domain.size() == tuple.host().size() &&
      port == tuple.port()) {
    return origin;
  }
  std::string host = domain.empty() ? tuple.host() : std::string(domain);
  return url::SecurityOrigin::CreateFromCanonicalTuple(tuple.scheme(),
                                                       std::move(host), port);
}

bool SameSite(const url::SecurityOrigin& a, const url::SecurityOrigin& b,
              bool a_is_site) {
  if (a.opaque() || b.opaque()) return a.SameAs(b);
  if (a.tuple().scheme() != b.tuple().scheme()) return false;
  if (a.tuple().host() == b.tuple().host()) return true;
  if (!IsSchemeWithNetworkHost(a.tuple().scheme())) return false;
  const std::string_view b_domain =
      RCD::GetDomainAndRegistryAsView(b, RCD::IncludePrivate);
  if (b_domain.empty()) return false;
  const std::string_view a_domain =
      a_is_site ? std::string_view(a.tuple().host())
                : RCD::GetDomainAndRegistryAsView(a, RCD::IncludePrivate);
  return a_domain == b_domain;
}

// The origin of `url`. An "http" or "https" URL's origin lies wholly in
// its text before the path, and one server's URLs come back request after
// request, so each thread keeps that text of its last such URL without
// credentials and the origin it gave. An opaque origin is never kept: each
// is its own.
url::SecurityOrigin OriginOfURL(const url::CanonicalURL& url) {
  const url::URLComponent& path = url.parsed().path;
  // A URL with credentials is not kept: they would stay in memory after
  // the request.
  if (!url.is_valid() || !path.is_valid() ||
      !(url.HasScheme("https") || url.HasScheme("http")) ||
      url.parsed().username.is_valid() || url.parsed().password.is_valid()) {
    return url::SecurityOrigin(url);
  }
  struct LastOrigin {
    std::string prefix;
    std::optional<url::SecurityOrigin> origin;
  };
  thread_local LastOrigin last;
  const std::string_view prefix(url.spec().data(),
                                static_cast<size_t>(path.begin));
  if (last.origin && last.prefix == prefix) return *last.origin;
  url::SecurityOrigin origin(url);
  if (origin.opaque()) return origin;
  last.prefix.assign(prefix);
  last.origin = origin;
  return origin;
}

}  // namespace

SchemefulSite::SchemefulSite(const url::SecurityOrigin& origin)
    : site_as_origin_(SiteOf(origin)) {}

SchemefulSite::SchemefulSite(url::SecurityOrigin&& origin)
    : site_as_origin_(SiteOf(std::move(origin))) {}

SchemefulSite::SchemefulSite(const url::CanonicalURL& url)
    : SchemefulSite(OriginOfURL(url)) {}

SchemefulSite::SchemefulSite(std::string_view url_text)
    : SchemefulSite(url::CanonicalURL(url_text)) {}

SchemefulSite::SchemefulSite(const SchemefulSite&) = default;
SchemefulSite& SchemefulSite::operator=(const SchemefulSite&) = default;
SchemefulSite::SchemefulSite(SchemefulSite&&) noexcept = default;
SchemefulSite& SchemefulSite::operator=(SchemefulSite&&) noexcept = default;
SchemefulSite::~SchemefulSite() = default;

bool SchemefulSite::FromWire(const url::SecurityOrigin& origin,
                             SchemefulSite* site) {
  SchemefulSite candidate(origin);
  if (!candidate.site_as_origin_.SameAs(origin)) return false;
  *site = std::move(candidate);
  return true;
}

void SchemefulSite::ConvertWebSocketToHttp() {
  const std::string& scheme = site_as_origin_.tuple().scheme();
  if (site_as_origin_.opaque() || (scheme != "ws" && scheme != "wss")) return;
  site_as_origin_ =
      url::SecurityOrigin(WebSocketToHttpScheme(site_as_origin_.ToURL()));
}

url::CanonicalURL SchemefulSite::ToURL() const {
  return site_as_origin_.ToURL();
}

std::string SchemefulSite::DescribeForLog() const {
  return site_as_origin_.DescribeForLog(/*include_nonce=*/true);
}

std::string SchemefulSite::SerializeTuple() const {
  return site_as_origin_.tuple().Serialize();
}

std::optional<std::string> SchemefulSite::SerializeWithNonce() const {
  // Creates the nonce of an opaque site that has none yet.
  if (site_as_origin_.opaque()) site_as_origin_.NonceForSerialization();
  return site_as_origin_.SerializeWithNonce();
}

bool SchemefulSite::SameHostAs(const SchemefulSite& other) const {
  const std::string_view host =
      opaque() ? std::string_view() : site_as_origin_.tuple().host();
  const std::string_view other_host =
      other.opaque() ? std::string_view()
                     : other.site_as_origin_.tuple().host();
  return host == other_host;
}

bool operator==(const SchemefulSite& a, const SchemefulSite& b) {
  return a.site_as_origin_.SameAs(b.site_as_origin_);
}

bool operator<(const SchemefulSite& a, const SchemefulSite& b) {
  if (a.opaque() != b.opaque()) return b.opaque();
  if (a.opaque()) {
    const base::RandomToken ta = *a.site_as_origin_.NonceForSerialization();
    const base::RandomToken tb = *b.site_as_origin_.NonceForSerialization();
    if (ta.high() != tb.high()) return ta.high() < tb.high();
    if (ta.low() != tb.low()) return ta.low() < tb.low();
  }
  const url::SchemeHostPortTuple& x = a.site_as_origin_.tuple();
  const url::SchemeHostPortTuple& y = b.site_as_origin_.tuple();
  return std::forward_as_tuple(x.scheme(), x.host(), x.port()) <
         std::forward_as_tuple(y.scheme(), y.host(), y.port());
}

bool IsSameSite(const url::SecurityOrigin& a, const url::SecurityOrigin& b) {
  return SameSite(a, b, /*a_is_site=*/false);
}

bool IsSameSite(const url::CanonicalURL& a, const url::CanonicalURL& b) {
  return IsSameSite(url::SecurityOrigin(a), url::SecurityOrigin(b));
}

bool IsSameSiteAsSite(const SchemefulSite& site,
                      const url::SecurityOrigin& origin) {
  return SameSite(site.origin(), origin, /*a_is_site=*/true);
}

bool IsSameSiteAsSite(const SchemefulSite& site, const url::CanonicalURL& url) {
  return IsSameSiteAsSite(site, url::SecurityOrigin(url));
}

}  // namespace net
