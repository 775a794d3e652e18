// The standard reason phrases of HTTP status codes.
#ifndef NET_SERVER_HTTP_STATUS_TEXT_H_
#define NET_SERVER_HTTP_STATUS_TEXT_H_

#include <optional>

namespace net {

// The reason phrase of `status_code` ("OK" for 200), or `fallback` when the
// code has none.
const char* HttpStatusText(int status_code, const char* fallback);

// `status_code` when it is one of the codes with a standard reason phrase
// above, otherwise none: the codes worth counting in a histogram.
std::optional<int> KnownStatusCode(int status_code);

}  // namespace net

#endif  // NET_SERVER_HTTP_STATUS_TEXT_H_
