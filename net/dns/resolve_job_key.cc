/*
 * Sorts task kinds into local and DNS steps, and gives job keys their ordering and their cache
 * form. The less-than operator is the one definition of key identity: the header's equality asks
 * it both ways, so two requests share a job only when neither key sorts before the other. The
 * cache form is coarser, so different jobs can map to one cache entry.
 */
#include "net/dns/resolve_job_key.h"

#include <tuple>
#include <utility>

#include "net/base/network_anonymization_key.h"
#include "net/dns/resolve_context.h"

namespace net {

bool IsLocalTask(ResolveTaskKind kind) {
  switch (kind) {
    case ResolveTaskKind::kCacheLookup:
    case ResolveTaskKind::kInsecureCacheLookup:
    case ResolveTaskKind::kSecureCacheLookup:
    case ResolveTaskKind::kConfigPreset:
    case ResolveTaskKind::kHosts:
      return true;
    // A kind not listed above counts as non-local.
    default:
      return false;
  }
}

bool IsDnsTask(ResolveTaskKind kind) {
  return kind == ResolveTaskKind::kDns || kind == ResolveTaskKind::kSecureDns ||
         kind == ResolveTaskKind::kInsecureDnsAlternate;
}

base::ListValue TaskSequenceToValue(const ResolveTaskSequence& tasks) {
  base::ListValue list;
  for (ResolveTaskKind kind : tasks) list.AppendInt(static_cast<int32_t>(kind));
  return list;
}

ResolveJobKey::ResolveJobKey(ResolveTarget target) : target(std::move(target)) {}
ResolveJobKey::ResolveJobKey(const ResolveJobKey&) = default;
ResolveJobKey& ResolveJobKey::operator=(const ResolveJobKey&) = default;
ResolveJobKey::ResolveJobKey(ResolveJobKey&&) noexcept = default;
ResolveJobKey& ResolveJobKey::operator=(ResolveJobKey&&) noexcept = default;
ResolveJobKey::~ResolveJobKey() = default;

// Leaves out the secure DNS mode and the context, and for a target without a scheme also the port.
HostCacheKey ResolveJobKey::ToCacheKey(bool secure) const {
  HostCacheKey::Host host;
  if (target.HasScheme()) {
    host = target.AsSchemeHostPort();
  } else {
    host = target.GetHostnameWithoutBrackets();
  }
  DnsQueryType type = DnsQueryType::UNSPECIFIED;
  // Finds the lowest type present and keeps it only if it is alone: {5} gives 5, while {2, 5}
  // stops at 2, differs from {2} and stays UNSPECIFIED, as does an empty set.
  for (int value = 1; value < 8; ++value) {
    const auto candidate = static_cast<DnsQueryType>(value);
    if (!query_types.Has(candidate)) continue;
    if (query_types == DnsQueryTypeSet{candidate}) type = candidate;
    break;
  }
  return HostCacheKey(std::move(host), type, flags, source,
                      network_anonymization_key, secure);
}

namespace {

auto TargetTie(const ResolveTarget& target) {
  const bool has_scheme = target.HasScheme();
  // The flag comes first, so targets without a scheme sort ahead of those with one.
  return std::make_tuple(has_scheme,
                         has_scheme ? target.GetScheme() : std::string(),
                         target.GetHostnameWithoutBrackets(), target.GetPort());
}

}  // namespace

bool operator<(const ResolveJobKey& a, const ResolveJobKey& b) {
  const auto a_target = TargetTie(a.target);
  const auto b_target = TargetTie(b.target);
  if (a_target != b_target) return a_target < b_target;
  const int keys = NetworkAnonymizationKey::Compare(
      a.network_anonymization_key, b.network_anonymization_key);
  if (keys != 0) return keys < 0;
  // A field missing from either tuple would let requests that differ in it share a job.
  return std::make_tuple(a.query_types.ToEnumBitmask(), a.flags, a.source,
                         a.secure_dns_mode, a.resolve_context.get()) <
         std::make_tuple(b.query_types.ToEnumBitmask(), b.flags, b.source,
                         b.secure_dns_mode, b.resolve_context.get());
}

}  // namespace net
