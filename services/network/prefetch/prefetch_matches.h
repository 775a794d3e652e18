// Whether a later request may take over a prefetched load: a field-by-field
// comparison of the two request records. Each comparison records whether
// it matched and, when not, which field differed first; the header lists
// record which header made them differ.

#ifndef SERVICES_NETWORK_PREFETCH_PREFETCH_MATCHES_H_
#define SERVICES_NETWORK_PREFETCH_PREFETCH_MATCHES_H_

#include <set>
#include <string>

#include "services/network/public/bindings/url_request.lumom.h"

namespace network {

// True when `request` asks for the same load as `prefetch`. `request` must
// not carry trusted parameters.
bool PrefetchRequestMatches(const lumom::ResourceRequest& prefetch,
                            const lumom::ResourceRequest& request);

// Whether the header lists agree: names compared without regard to case,
// values byte for byte, and the lower-case names in `ignored` left out.
bool PrefetchHeadersMatch(const lumom::HttpRequestHeadersRecord& prefetch,
                          const lumom::HttpRequestHeadersRecord& request,
                          const std::set<std::string>& ignored);

}  // namespace network

#endif  // SERVICES_NETWORK_PREFETCH_PREFETCH_MATCHES_H_
