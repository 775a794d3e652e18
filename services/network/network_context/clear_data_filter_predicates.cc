/*
 * Turns a filter's type and lists into a yes or no for a host, an origin or a URL, where true
 * selects the entry for deletion. The constructors do the preparation once: domains go into a set
 * and origins into a sorted vector. Queries then only read, and a URL is answered through its
 * origin.
 */
#include "services/network/network_context/clear_data_filter_predicates.h"

#include <algorithm>
#include <utility>

#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/http/url_clear_filter.h"
#include "services/network/loader/request_setup.h"

namespace network {

namespace {

std::vector<url::SecurityOrigin> OriginsOf(const lumom::ClearDataFilter& filter) {
  std::vector<url::SecurityOrigin> origins;
  origins.reserve(filter.origins.size());
  for (const lumom::OriginRecord& record : filter.origins)
    origins.push_back(OriginFromRecord(record));
  return origins;
}

}  // namespace

ClearDataPredicate::ClearDataPredicate(const lumom::ClearDataFilter& filter)
    : ClearDataPredicate(filter.type, filter.domains, OriginsOf(filter)) {}

// Only equality with 1 is tested, so any other type behaves like type 0.
ClearDataPredicate::ClearDataPredicate(int32_t type,
                                       std::vector<std::string> domains,
                                       std::vector<url::SecurityOrigin> origins)
    : keep_matching_(type == 1),
      domains_(domains.begin(), domains.end()),
      origins_(std::move(origins)) {
  std::sort(origins_.begin(), origins_.end(), net::ClearFilterOriginLess);
}

bool ClearDataPredicate::MatchesHost(const std::string& host) const {
  // The inequality flips the answer for type 1: a listed host gives true != true, so false and it
  // is kept, while an unlisted one gives false != true and is deleted.
  return domains_.contains(host) != keep_matching_;
}

bool ClearDataPredicate::MatchesOrigin(const url::SecurityOrigin& origin) const {
  std::string domain;
  if (!origin.opaque()) {
    domain = net::RegistryControlledDomains::GetDomainAndRegistry(
        origin, net::RegistryControlledDomains::IncludePrivate);
    if (domain.empty()) domain = origin.tuple().host();
  }
  // Opaque origins are unordered among themselves: they are compared one
  // by one.
  const bool listed =
      origin.opaque()
          ? std::any_of(origins_.begin(), origins_.end(),
                        [&](const url::SecurityOrigin& o) {
                          return o.SameAs(origin);
                        })
          : net::ContainsOrigin(origins_, origin);
  const bool matched = listed || domains_.contains(domain);
  return matched != keep_matching_;
}

bool ClearDataPredicate::MatchesURL(const url::CanonicalURL& url) const {
  return MatchesOrigin(url::SecurityOrigin(url));
}

}  // namespace network
