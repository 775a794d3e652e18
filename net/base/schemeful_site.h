// SchemefulSite: the site of an origin, i.e. its scheme and the registrable
// domain of its host, with the port reduced to the scheme's default. Sites
// decide what shares state: partition keys, cookies, the HTTP cache key.
// An opaque origin is its own site.

#ifndef NET_BASE_SCHEMEFUL_SITE_H_
#define NET_BASE_SCHEMEFUL_SITE_H_

#include <optional>
#include <string>
#include <string_view>

#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class SchemefulSite {
 public:
  explicit SchemefulSite(const url::SecurityOrigin& origin);
  // An opaque `origin` keeps its nonce uncreated until the site is copied.
  explicit SchemefulSite(url::SecurityOrigin&& origin);
  explicit SchemefulSite(const url::CanonicalURL& url);
  // The site of the URL `url_text` parses to.
  explicit SchemefulSite(std::string_view url_text);
  SchemefulSite(const SchemefulSite&);
  SchemefulSite& operator=(const SchemefulSite&);
  SchemefulSite(SchemefulSite&&) noexcept;
  SchemefulSite& operator=(SchemefulSite&&) noexcept;
  ~SchemefulSite();

  // Sets `*site` and returns true when `origin` already is in site form.
  [[nodiscard]] static bool FromWire(const url::SecurityOrigin& origin,
                                     SchemefulSite* site);

  const url::SecurityOrigin& origin() const { return site_as_origin_; }
  bool opaque() const { return site_as_origin_.opaque(); }

  // A "ws" or "wss" site becomes the "http" or "https" site of its host.
  void ConvertWebSocketToHttp();

  url::CanonicalURL ToURL() const;
  std::string DescribeForLog() const;
  // The scheme-host-port text of the origin (for an opaque site, of the
  // tuple it came from).
  std::string SerializeTuple() const;
  // The origin with its nonce (created first when needed), for storage;
  // nothing when the origin is neither opaque nor a valid tuple.
  std::optional<std::string> SerializeWithNonce() const;
  // Equal host texts; an opaque site has the empty host.
  bool SameHostAs(const SchemefulSite& other) const;

  // The same origin (for opaque sites: the same nonce).
  friend bool operator==(const SchemefulSite& a, const SchemefulSite& b);
  // Tuple sites by scheme, host and port, before opaque sites, which are
  // ordered by their nonces.
  friend bool operator<(const SchemefulSite& a, const SchemefulSite& b);

 private:
  url::SecurityOrigin site_as_origin_;
};

// Whether the two fall into the same site. Ports are never compared; an
// opaque origin is same-site only with itself.
bool IsSameSite(const url::SecurityOrigin& a, const url::SecurityOrigin& b);
bool IsSameSite(const url::CanonicalURL& a, const url::CanonicalURL& b);
// The same where the first operand already is a site, whose host is used as
// it is.
bool IsSameSiteAsSite(const SchemefulSite& site,
                      const url::SecurityOrigin& origin);
bool IsSameSiteAsSite(const SchemefulSite& site, const url::CanonicalURL& url);

}  // namespace net

#endif  // NET_BASE_SCHEMEFUL_SITE_H_
