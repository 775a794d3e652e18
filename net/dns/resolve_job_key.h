// ResolveJobKey: what makes two requests share one resolution job, and the
// steps (task kinds) a job may run. Requests are reduced to a key before
// anything else happens; equal keys share a job.

#ifndef NET_DNS_RESOLVE_JOB_KEY_H_
#define NET_DNS_RESOLVE_JOB_KEY_H_

#include <cstdint>
#include <deque>

#include "base/memory/weak_handle.h"
#include "base/values.h"
#include "net/base/network_anonymization_key.h"
#include "net/dns/dns_query_type.h"
#include "net/dns/host_cache.h"
#include "net/dns/host_resolver_source.h"
#include "net/dns/resolve_target.h"
#include "net/dns/secure_dns_mode.h"

namespace net {

class ResolveContext;

// One step of a job's task sequence.
enum class ResolveTaskKind : int32_t {
  kSystem = 0,
  // The built-in DNS client, insecure.
  kDns = 1,
  kSecureDns = 2,
  kMdns = 3,
  // Cache lookup ignoring the secure flag.
  kCacheLookup = 4,
  kInsecureCacheLookup = 5,
  kSecureCacheLookup = 6,
  kConfigPreset = 7,
  kNat64 = 8,
  kHosts = 9,
  // Takes the place of kDns while the manager's unsupported insecure-client
  // mode is set; never planned in this program.
  kInsecureDnsAlternate = 10,
};

// The name the manager's job and requests give the task kinds.
using ResolverTaskType = ResolveTaskKind;
using ResolveTaskSequence = std::deque<ResolveTaskKind>;

// Steps answered without the network, synchronously inside a request's
// start.
bool IsLocalTask(ResolveTaskKind kind);
// The steps that go to the built-in DNS client.
bool IsDnsTask(ResolveTaskKind kind);
// The kinds as integers, front first.
base::ListValue TaskSequenceToValue(const ResolveTaskSequence& tasks);

struct ResolveJobKey {
  explicit ResolveJobKey(ResolveTarget target);
  ResolveJobKey(const ResolveJobKey&);
  ResolveJobKey& operator=(const ResolveJobKey&);
  ResolveJobKey(ResolveJobKey&&) noexcept;
  ResolveJobKey& operator=(ResolveJobKey&&) noexcept;
  ~ResolveJobKey();

  // The cache form: the tuple or the bracket-free host, the single type of
  // a one-type set (else UNSPECIFIED), and `secure` as asked.
  HostCacheKey ToCacheKey(bool secure) const;

  // Ordered by every field; contexts by address (a dead context orders as
  // null).
  friend bool operator<(const ResolveJobKey& a, const ResolveJobKey& b);
  friend bool operator==(const ResolveJobKey& a, const ResolveJobKey& b) {
    return !(a < b) && !(b < a);
  }

  ResolveTarget target;
  NetworkAnonymizationKey network_anonymization_key;
  DnsQueryTypeSet query_types;
  HostResolverFlags flags = 0;
  HostResolverSource source = HostResolverSource::kAny;
  SecureDnsMode secure_dns_mode = SecureDnsMode::kOff;
  base::WeakHandle<ResolveContext> resolve_context;
};

// The name the manager's job and requests give the key.
using HostResolverJobKey = ResolveJobKey;

}  // namespace net

#endif  // NET_DNS_RESOLVE_JOB_KEY_H_
