#include "net/http/url_clear_filter.h"

#include <algorithm>
#include <tuple>

#include "net/base/registry_controlled_domains/registry_controlled_domain.h"

namespace net {

bool ClearFilterOriginLess(const url::SecurityOrigin& a,
                           const url::SecurityOrigin& b) {
  if (a.opaque() != b.opaque()) return b.opaque();
  if (a.opaque()) {
    // Opaque origins are equal only to themselves (and their copies): they
    // go by nonce, which a listed one keeps, so a search finds each of them.
    const base::RandomToken na = *a.NonceForSerialization();
    const base::RandomToken nb = *b.NonceForSerialization();
    return std::make_pair(na.high(), na.low()) <
           std::make_pair(nb.high(), nb.low());
  }
  return std::make_tuple(std::string_view(a.tuple().scheme()),
                         std::string_view(a.tuple().host()), a.tuple().port()) <
         std::make_tuple(std::string_view(b.tuple().scheme()),
                         std::string_view(b.tuple().host()), b.tuple().port());
}

bool ContainsOrigin(const std::vector<url::SecurityOrigin>& origins,
                    const url::SecurityOrigin& origin) {
  auto it = std::lower_bound(origins.begin(), origins.end(), origin,
                             ClearFilterOriginLess);
  return it != origins.end() && it->SameAs(origin);
}

bool ContainsDomain(const std::vector<std::string>& domains,
                    std::string_view domain) {
  auto it = std::lower_bound(domains.begin(), domains.end(), domain);
  return it != domains.end() && *it == domain;
}

void SortClearFilterLists(std::vector<url::SecurityOrigin>& origins,
                          std::vector<std::string>& domains) {
  std::sort(origins.begin(), origins.end(), ClearFilterOriginLess);
  origins.erase(std::unique(origins.begin(), origins.end(),
                            [](const url::SecurityOrigin& a,
                               const url::SecurityOrigin& b) {
                              return !ClearFilterOriginLess(a, b);
                            }),
                origins.end());
  std::sort(domains.begin(), domains.end());
  domains.erase(std::unique(domains.begin(), domains.end()), domains.end());
}

bool UrlMatchesClearFilter(int32_t filter_type,
                           const std::vector<url::SecurityOrigin>& origins,
                           const std::vector<std::string>& domains,
                           const url::CanonicalURL& url) {
  const url::SecurityOrigin origin(url);
  bool matched = ContainsOrigin(origins, origin);
  if (!matched && !domains.empty()) {
    std::string domain = RegistryControlledDomains::GetDomainAndRegistry(
        origin, RegistryControlledDomains::IncludePrivate);
    if (domain.empty()) domain = origin.tuple().host();
    matched = ContainsDomain(domains, domain);
  }
  return filter_type == 0 ? matched : !matched;
}

}  // namespace net
