// ResolveOptions: the parameters of one resolve request. A caller that
// passes none gets every default below.

#ifndef NET_DNS_RESOLVE_OPTIONS_H_
#define NET_DNS_RESOLVE_OPTIONS_H_

#include <cstdint>

#include "net/base/request_priority.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_resolver_source.h"
#include "net/dns/resolution_records.h"

namespace net {

// Whether, and how stale, a cached answer may serve a request.
enum class CacheUsage : int32_t {
  kAllowed = 0,
  kStaleAllowed = 1,
  // A stale answer serves now while a fresh resolution refreshes the entry.
  kStaleAllowedWhileRefreshing = 2,
  kDisallowed = 3,
};
// The name the manager's requests give the cache usage.
using ResolveCacheUsage = CacheUsage;

struct ResolveOptions {
  DnsQueryType dns_query_type = DnsQueryType::UNSPECIFIED;
  NetRequestPriority initial_priority = NetRequestPriority::LOWEST;
  HostResolverSource source = HostResolverSource::kAny;
  CacheUsage cache_usage = CacheUsage::kAllowed;
  bool include_canonical_name = false;
  bool loopback_only = false;
  // A guess ahead of need: results are cached but nobody waits for them.
  bool is_speculative = false;
  bool avoid_multicast_resolution = false;
  SecureDnsPolicy secure_dns_policy = SecureDnsPolicy::kAllow;
};

}  // namespace net

#endif  // NET_DNS_RESOLVE_OPTIONS_H_
