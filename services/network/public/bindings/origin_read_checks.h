#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_ORIGIN_READ_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_ORIGIN_READ_CHECKS_H_

// Read checks of records whose receivers act on an origin record as an
// origin. Past the reader, a record whose parts make no origin turns into
// "no origin" or into a fresh opaque one, which quietly changes what the
// sender asked for; so such a record fails the read (error 17 at the stub)
// instead.

#include <algorithm>

#include "services/network/public/bindings/record_read_checks.h"

namespace network::lumom {


// A factory's initiator lock, when there is one, is an origin: a lock that
// made none would leave the factory unlocked, taking requests from every
// initiator.
template <typename Params>
bool HasReadableInitiatorLock(const Params& params) {
  return !params.request_initiator_origin_lock ||
         FormsOrigin(*params.request_initiator_origin_lock);
}

// Both sites of a cache isolation key are origins (opaque ones included):
// a key whose sites make none names no partition the sender knows.
template <typename Key>
bool HasSitesThatAreOrigins(const Key& key) {
  return FormsOrigin(key.top_frame_site.site) &&
         FormsOrigin(key.frame_site.site);
}

// Every origin of a clear-data filter is one: dropping an unreadable one
// would clear more than a keep-list allows, or less than a delete-list asks.
template <typename Filter>
bool FiltersOnlyOrigins(const Filter& filter) {
  return std::ranges::all_of(filter.origins, [](const auto& origin) {
    return FormsOrigin(origin);
  });
}

// The top-frame site of an anonymization key is an origin (an opaque one
// included): one that made none would become a fresh opaque site, a
// partition of its own on every message.
template <typename Key>
bool HasTopFrameSiteThatIsAnOrigin(const Key& key) {
  return FormsOrigin(key.top_frame_site.site);
}

// Client hints are enabled for an origin: one that made none would be
// compared as a fresh opaque origin, matching no response.
template <typename Enablement>
bool HasHintsOrigin(const Enablement& enablement) {
  return FormsOrigin(enablement.origin);
}

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_ORIGIN_READ_CHECKS_H_
