// Whether a URL is selected by a clear-data filter made of origins and
// registrable domains. Type 0 selects what the lists match; any other type
// selects what they do not match.

#ifndef NET_HTTP_URL_CLEAR_FILTER_H_
#define NET_HTTP_URL_CLEAR_FILTER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

// The order `origins` must be sorted in: opaque origins last, by nonce;
// tuple origins by scheme, host and port.
bool ClearFilterOriginLess(const url::SecurityOrigin& a,
                           const url::SecurityOrigin& b);

// Binary searches over vectors sorted by ClearFilterOriginLess and bytewise.
bool ContainsOrigin(const std::vector<url::SecurityOrigin>& origins,
                    const url::SecurityOrigin& origin);
bool ContainsDomain(const std::vector<std::string>& domains,
                    std::string_view domain);

// Puts `origins` and `domains` in the orders the searches above need and
// drops repeats. Lists built from a caller's filter go through this before
// anything searches them.
void SortClearFilterLists(std::vector<url::SecurityOrigin>& origins,
                          std::vector<std::string>& domains);

bool UrlMatchesClearFilter(int32_t filter_type,
                           const std::vector<url::SecurityOrigin>& origins,
                           const std::vector<std::string>& domains,
                           const url::CanonicalURL& url);

}  // namespace net

#endif  // NET_HTTP_URL_CLEAR_FILTER_H_
