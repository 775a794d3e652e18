/*
 * Builds endpoint lists from addresses or a resolver chain and derives changed copies from them.
 * The factories fill a fresh list in input order and keep the names in a separate vector, so no
 * alias belongs to a particular endpoint. Duplicates stay until RemoveDuplicates is called.
 */
#include "net/base/endpoint_list.h"

#include <map>
#include <utility>

namespace net {

EndpointList::EndpointList() = default;
EndpointList::EndpointList(const IPEndPoint& endpoint) : endpoints_{endpoint} {}
EndpointList::EndpointList(const IPAddress& address, uint16_t port)
    : EndpointList(IPEndPoint(address, port)) {}
EndpointList::EndpointList(const EndpointList&) = default;
EndpointList& EndpointList::operator=(const EndpointList&) = default;
EndpointList::EndpointList(EndpointList&&) noexcept = default;
EndpointList& EndpointList::operator=(EndpointList&&) noexcept = default;
EndpointList::~EndpointList() = default;

EndpointList EndpointList::FromAddresses(
    const std::vector<IPAddress>& addresses, std::vector<std::string> aliases) {
  EndpointList list;
  list.endpoints_.reserve(addresses.size());
  for (const IPAddress& address : addresses) {
    // Port 0 is a placeholder; WithPort builds a copy with a real one.
    list.endpoints_.emplace_back(address, 0);
  }
  list.SetAliases(std::move(aliases));
  return list;
}

EndpointList EndpointList::FromAddrinfo(const addrinfo* head) {
  EndpointList list;
  // Read from the head before any entry is filtered, so the name stays even if no endpoint is
  // accepted.
  if (head && head->ai_canonname) list.SetAliases({head->ai_canonname});
  for (const addrinfo* entry = head; entry; entry = entry->ai_next) {
    IPEndPoint endpoint;
    // An entry without an address, or one ReadSockAddr rejects, is skipped and the walk goes on.
    if (entry->ai_addr &&
        endpoint.ReadSockAddr(entry->ai_addr, entry->ai_addrlen)) {
      list.endpoints_.push_back(endpoint);
    }
  }
  return list;
}

EndpointList EndpointList::WithPort(const EndpointList& list, uint16_t port) {
  EndpointList result;
  result.aliases_ = list.aliases_;
  result.endpoints_.reserve(list.size());
  for (const IPEndPoint& endpoint : list) {
    // Rebuilt from address and port alone, so a scope id is lost.
    result.endpoints_.emplace_back(endpoint.address(), port);
  }
  return result;
}

void EndpointList::SetAliases(std::vector<std::string> aliases) {
  if (aliases.size() == 1 && aliases[0].empty()) aliases.clear();
  aliases_ = std::move(aliases);
}

void EndpointList::RemoveDuplicates() {
  if (endpoints_.size() < 2) return;
  std::map<IPEndPoint, bool> seen;
  std::vector<IPEndPoint> unique;
  unique.reserve(endpoints_.size());
  for (const IPEndPoint& endpoint : endpoints_) {
    // The lookup inserts false for a new endpoint, and the reference marks it without a second
    // search: A, B, A yields A, B.
    bool& was_seen = seen[endpoint];
    if (was_seen) continue;
    was_seen = true;
    unique.push_back(endpoint);
  }
  endpoints_ = std::move(unique);
}

base::DictValue EndpointList::ToLogParams() const {
  base::ListValue addresses;
  for (const IPEndPoint& endpoint : endpoints_) {
    addresses.AppendString(endpoint.ToString());
  }
  base::ListValue aliases;
  for (const std::string& alias : aliases_) aliases.AppendString(alias);
  base::DictValue params;
  params.SetList("address_list", std::move(addresses));
  params.SetList("aliases", std::move(aliases));
  return params;
}

}  // namespace net
