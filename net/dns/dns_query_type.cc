/*
 * Turns a query type into its name. The switch has no default, so compilers can warn when a new
 * enumerator lacks a case; other values reach NOTREACHED.
 */
#include "net/dns/dns_query_type.h"

#include "base/notreached.h"

namespace net {

std::string_view DnsQueryTypeName(DnsQueryType type) {
  switch (type) {
    case DnsQueryType::UNSPECIFIED:
      return "UNSPECIFIED";
    case DnsQueryType::A:
      return "A";
    case DnsQueryType::AAAA:
      return "AAAA";
    case DnsQueryType::TXT:
      return "TXT";
    case DnsQueryType::PTR:
      return "PTR";
    case DnsQueryType::SRV:
      return "SRV";
    case DnsQueryType::HTTPS:
      return "HTTPS";
  }
  NOTREACHED();
}

}  // namespace net
