// The host and origin predicates a network context builds once from a
// client's clear-data filter and hands to the component that deletes.

#ifndef SERVICES_NETWORK_NETWORK_CONTEXT_CLEAR_DATA_FILTER_PREDICATES_H_
#define SERVICES_NETWORK_NETWORK_CONTEXT_CLEAR_DATA_FILTER_PREDICATES_H_

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "services/network/public/bindings/network_context.lumom.h"
#include "url/security_origin.h"

namespace network {

// Filter type 0 deletes what the lists match; type 1 keeps what they match
// and deletes the rest.
class ClearDataPredicate {
 public:
  explicit ClearDataPredicate(const lumom::ClearDataFilter& filter);
  ClearDataPredicate(int32_t type, std::vector<std::string> domains,
                     std::vector<url::SecurityOrigin> origins);

  // For entries keyed by host name: whole host names against the domains.
  bool MatchesHost(const std::string& host) const;
  // For entries keyed by origin: the origin's registrable domain (private
  // registries included; its host when it has none, "" when opaque)
  // against the domains, or the origin itself against the origins.
  bool MatchesOrigin(const url::SecurityOrigin& origin) const;
  // The origin predicate on the URL's origin.
  bool MatchesURL(const url::CanonicalURL& url) const;

 private:
  bool keep_matching_;
  std::set<std::string> domains_;
  std::vector<url::SecurityOrigin> origins_;  // In ClearFilterOriginLess order.
};

}  // namespace network

#endif  // SERVICES_NETWORK_NETWORK_CONTEXT_CLEAR_DATA_FILTER_PREDICATES_H_
