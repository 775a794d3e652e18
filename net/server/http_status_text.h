// The standard reason phrases of HTTP status codes.
#ifndef NET_SERVER_HTTP_STATUS_TEXT_H_
#define NET_SERVER_HTTP_STATUS_TEXT_H_

namespace net {

// The reason phrase of `status_code` ("OK" for 200), or `fallback` when the
// code has none.
const char* HttpStatusText(int status_code, const char* fallback);

}  // namespace net

#endif  // NET_SERVER_HTTP_STATUS_TEXT_H_
