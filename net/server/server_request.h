// ServerRequest: one HTTP request as the server received it. The method and
// path are kept exactly as sent; header names are lower-cased, and a header
// that appeared more than once holds its values joined with ",".
#ifndef NET_SERVER_SERVER_REQUEST_H_
#define NET_SERVER_SERVER_REQUEST_H_

#include <map>
#include <string>
#include <string_view>

#include "net/base/ip_endpoint.h"

namespace net {

struct ServerRequest {
  ServerRequest();
  ServerRequest(const ServerRequest&);
  ServerRequest(ServerRequest&&) noexcept;
  ServerRequest& operator=(const ServerRequest&);
  ServerRequest& operator=(ServerRequest&&) noexcept;
  ~ServerRequest();

  // The value stored under `name` (pass it lower-cased), or "".
  std::string GetHeaderValue(std::string_view name) const;
  // The same without a copy; valid while the request is unchanged.
  std::string_view GetHeaderView(std::string_view name) const;

  // True when the header's comma-separated list, lower-cased, holds an item
  // equal to `value` (given in lower case) once spaces and tabs around the
  // item are trimmed. Used for "connection: keep-alive, Upgrade".
  bool HasHeaderValue(std::string_view name, std::string_view value) const;

  // The remote side; empty when the peer address could not be read.
  IPEndPoint peer;
  std::string method;
  // The request target as sent, query included.
  std::string path;
  // The body; empty when the request had no "content-length".
  std::string data;
  // Lower-cased name to value, ordered byte-wise.
  std::map<std::string, std::string, std::less<>> headers;
};

}  // namespace net

#endif  // NET_SERVER_SERVER_REQUEST_H_
