#include "webdriver/net/net_util.h"

#include <netdb.h>
#include <sys/socket.h>

#include <vector>

#include "base/json/json_writer.h"
#include "base/logging.h"
#include "base/values.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"

namespace webdriver {

net::EndpointList ResolveHostEndpoints(const std::string& host, uint16_t port) {
  net::IPAddress literal;
  if (net::ParseUrlHostAddress(host, &literal))
    return net::EndpointList(literal, port);
  const std::string bare = host.size() > 1 && host.front() == '['
                               ? host.substr(1, host.size() - 2)
                               : host;
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* results = nullptr;
  if (getaddrinfo(bare.c_str(), nullptr, &hints, &results) != 0 || !results)
    return net::EndpointList();
  net::EndpointList list =
      net::EndpointList::WithPort(net::EndpointList::FromAddrinfo(results), port);
  freeaddrinfo(results);
  if (list.empty()) return list;
  base::ListValue addresses;
  for (const net::IPEndPoint& endpoint : list)
    addresses.AppendString(endpoint.ToStringWithoutPort());
  VLOG(0) << "resolved " << bare << " to "
          << base::JsonWriteToString(200, addresses).value_or("[]");
  if (host == "localhost") {
    std::vector<net::IPEndPoint>& endpoints = list.endpoints();
    endpoints.insert(endpoints.begin(),
                     {net::IPEndPoint(net::IPAddress::IPv4Localhost(), port),
                      net::IPEndPoint(net::IPAddress::IPv6Localhost(), port)});
    list.RemoveDuplicates();
  }
  return list;
}

}  // namespace webdriver
