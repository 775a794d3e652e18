// Whether an HTTP method is safe: it asks only to read. Case-sensitive, as
// methods are.

#ifndef NET_BASE_SAFE_HTTP_METHOD_H_
#define NET_BASE_SAFE_HTTP_METHOD_H_

#include <string_view>

namespace net {

// "GET", "HEAD", "TRACE" and "OPTIONS".
bool IsSafeHttpMethod(std::string_view method);

}  // namespace net

#endif  // NET_BASE_SAFE_HTTP_METHOD_H_
