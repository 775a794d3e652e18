// EndpointList: the ordered candidate endpoints of a host, as resolution
// produced them and as connection attempts try them, with the DNS names
// under which they were found (canonical name first).

#ifndef NET_BASE_ENDPOINT_LIST_H_
#define NET_BASE_ENDPOINT_LIST_H_

#include <netdb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/values.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"

namespace net {

class EndpointList {
 public:
  using iterator = std::vector<IPEndPoint>::iterator;
  using const_iterator = std::vector<IPEndPoint>::const_iterator;

  EndpointList();
  explicit EndpointList(const IPEndPoint& endpoint);
  EndpointList(const IPAddress& address, uint16_t port);
  EndpointList(const EndpointList&);
  EndpointList& operator=(const EndpointList&);
  EndpointList(EndpointList&&) noexcept;
  EndpointList& operator=(EndpointList&&) noexcept;
  ~EndpointList();

  // One endpoint of port 0 per address, in order.
  static EndpointList FromAddresses(const std::vector<IPAddress>& addresses,
                                    std::vector<std::string> aliases);
  // Every IPv4 and IPv6 entry of a resolver result, in chain order; the
  // canonical name of the first entry, if any, becomes the only alias.
  static EndpointList FromAddrinfo(const addrinfo* head);
  // The same addresses and aliases with every port set to `port`.
  static EndpointList WithPort(const EndpointList& list, uint16_t port);

  // Stores `aliases`; exactly one empty name counts as no name.
  void SetAliases(std::vector<std::string> aliases);
  const std::vector<std::string>& aliases() const { return aliases_; }

  // Drops every endpoint equal to an earlier one; the order of the first
  // occurrences stays.
  void RemoveDuplicates();

  // {"address_list": [endpoint texts], "aliases": [names]}.
  base::DictValue ToLogParams() const;

  const std::vector<IPEndPoint>& endpoints() const { return endpoints_; }
  std::vector<IPEndPoint>& endpoints() { return endpoints_; }

  size_t size() const { return endpoints_.size(); }
  bool empty() const { return endpoints_.empty(); }
  void clear() { endpoints_.clear(); }
  void push_back(const IPEndPoint& endpoint) { endpoints_.push_back(endpoint); }
  const IPEndPoint& operator[](size_t index) const { return endpoints_[index]; }
  IPEndPoint& operator[](size_t index) { return endpoints_[index]; }
  const IPEndPoint& front() const { return endpoints_.front(); }
  const IPEndPoint& back() const { return endpoints_.back(); }
  iterator begin() { return endpoints_.begin(); }
  iterator end() { return endpoints_.end(); }
  const_iterator begin() const { return endpoints_.begin(); }
  const_iterator end() const { return endpoints_.end(); }

  friend bool operator==(const EndpointList&, const EndpointList&) = default;

 private:
  std::vector<IPEndPoint> endpoints_;
  std::vector<std::string> aliases_;
};

}  // namespace net

#endif  // NET_BASE_ENDPOINT_LIST_H_
