#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_RESPONSE_HEADERS_FILTER_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_RESPONSE_HEADERS_FILTER_H_

#include <stdint.h>

#include <vector>

namespace network::lumom {

// A raw header block (NUL-separated lines, the status line first, ending in
// two NULs) without its "set-cookie", "set-cookie2" and "clear-site-data"
// lines, names compared without case: cookies never cross a pipe in a
// response head. The other lines keep their order.
std::vector<uint8_t> WithoutCookieLines(const std::vector<uint8_t>& raw);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_RESPONSE_HEADERS_FILTER_H_
