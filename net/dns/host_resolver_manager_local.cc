// The manager's synchronous road: job keys, the task plan, and the local
// steps (literals, localhost, caches, presets, hosts) that answer before any
// job is made.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/notreached.h"
#include "base/rand_util.h"
#include "base/strings/string_util.h"
#include "base/time/clock_source.h"
#include "net/base/ip_address.h"
#include "net/base/net_errors.h"
#include "net/base/url_util.h"
#include "net/dns/dns_client.h"
#include "net/dns/dns_config.h"
#include "net/dns/dns_features.h"
#include "net/dns/dns_names_util.h"
#include "net/dns/dns_util.h"
#include "net/dns/host_resolver_manager.h"
#include "net/dns/host_resolver_util.h"
#include "net/dns/resolve_context.h"
#include "net/log/net_log.h"

namespace net {

namespace {

// Turns a host request into a job key and an ordered task list, then works through the leading
// tasks that can be answered on the spot. FillJobKey settles the query types, flags and secure
// mode that the later steps read from the key. ResolveFromLocalSources has PlanTaskSequence and
// PlanDnsTasks fill the list, then pops local tasks off the front until one answers or a task of
// another kind comes up. ERR_DNS_CACHE_MISS means that no local step settled the request, and the
// list then holds the tasks still to run. The order of the list therefore decides which source
// wins.
constinit const base::Feature kEnableBootstrapIPRandomizationForDoh{
    "EnableBootstrapIPRandomizationForDoh", base::FEATURE_ENABLED_BY_DEFAULT};

// Keeps the input order. An unspecified family means no filtering, so the whole list is copied;
// with a single family the result can be empty, which LookupConfigPreset treats as no preset at
// all.
std::vector<IPEndPoint> FilterAddressesByFamily(
    const std::vector<IPEndPoint>& endpoints, DnsQueryTypeSet query_types) {
  const AddressFamily family = QueryTypesToAddressFamily(query_types);
  if (family == ADDRESS_FAMILY_UNSPECIFIED) return endpoints;
  std::vector<IPEndPoint> kept;
  for (const IPEndPoint& endpoint : endpoints) {
    if (endpoint.GetFamily() == family) kept.push_back(endpoint);
  }
  return kept;
}

HostCacheEntry ResolveIpLiteral(DnsQueryTypeSet query_types,
                                bool canonical_name_wanted,
                                const IPAddress& address) {
  const DnsQueryType family_type =
      address.IsIPv4() ? DnsQueryType::A : DnsQueryType::AAAA;
  if (!query_types.Has(family_type)) {
    return HostCacheEntry(ERR_NAME_NOT_RESOLVED, HostCacheEntrySource::kUnknown);
  }
  std::set<std::string> aliases;
  // The canonical name of a literal is its own text form, added only on request.
  if (canonical_name_wanted) aliases.insert(address.ToString());
  return HostCacheEntry(OK, {IPEndPoint(address, 0)}, std::move(aliases),
                        HostCacheEntrySource::kUnknown);
}

// Returns nullopt when the name is not a localhost name or no address type is asked for, and the
// caller then goes on to the task list. A query for HTTPS records alone therefore gets no answer
// here, even for localhost.
std::optional<HostCacheEntry> ResolveLocalhostName(
    std::string_view host, DnsQueryTypeSet query_types,
    bool default_family_due_to_no_ipv6) {
  if (!HasAddressType(query_types)) return std::nullopt;
  std::vector<IPEndPoint> candidates;
  if (!LocalhostEndpoints(host, &candidates)) return std::nullopt;
  // Localhost always has IPv6, whatever the probe said about the network.
  if (query_types.Has(DnsQueryType::A) &&
      !query_types.Has(DnsQueryType::AAAA) && default_family_due_to_no_ipv6) {
    // Undoes, for localhost only, the removal of AAAA in FillJobKey. Without it, a request
    // narrowed to A on a network without IPv6 would lose the IPv6 loopback address. The set was
    // passed by value, so the job key keeps its narrowed types.
    query_types.Put(DnsQueryType::AAAA);
  }
  return HostCacheEntry(OK, FilterAddressesByFamily(candidates, query_types),
                        {}, HostCacheEntrySource::kUnknown);
}

// The second form covers a fully qualified name written with its trailing dot.
bool EndsWithLocal(std::string_view host) {
  return base::HasSuffix(host, ".local") || base::HasSuffix(host, ".local.");
}

// The lambda borrows the entry by reference, so it must not be kept beyond this call.
void LogResults(const SourcedNetLog& net_log, NetLogEventType type,
                const HostCacheEntry& entry) {
  net_log.net_log()->AddEntry(type, net_log.source(), NetLogEventPhase::NONE,
                              [&entry](NetLogCaptureMode) {
                                base::DictValue params;
                                params.Set("results", entry.ToNetLogValue());
                                return params;
                              });
}

// A null address becomes an error result rather than nothing, so a set of results can record that
// one family was looked up and missed. Callers must check for a DATA result before they count the
// lookup as a hit. Both times in a data result are the moment of the lookup.
std::unique_ptr<HostResolverInternalResult> HostsResult(
    const std::string& host, DnsQueryType type, const IPAddress* address,
    base::MonotonicTime tick_now, base::WallTime wall_now) {
  if (!address) {
    return std::make_unique<HostResolverInternalErrorResult>(
        host, type, std::nullopt, std::nullopt,
        HostResolverInternalResult::Source::HOSTS, ERR_NAME_NOT_RESOLVED);
  }
  return std::make_unique<HostResolverInternalDataResult>(
      host, type, tick_now, wall_now, HostResolverInternalResult::Source::HOSTS,
      std::vector<IPEndPoint>{IPEndPoint(*address, 0)},
      std::vector<std::string>(), std::vector<HostAndPort>());
}

}  // namespace

// Expects key->target to be filled in already, and sets the other fields from the options and the
// current DNS configuration. It also reports through ip_address whether the target is a literal:
// an invalid address afterwards means it is a name.
void HostResolverManager::FillJobKey(
    const NetworkAnonymizationKey& network_anonymization_key,
    const ResolveOptions& options, const SourcedNetLog& /*net_log*/,
    ResolveJobKey* key, IPAddress* ip_address) const {
  CHECK(static_cast<int>(options.dns_query_type) < 8);
  key->network_anonymization_key = network_anonymization_key;
  key->source = options.source;

  const std::string host = key->target.GetHostnameWithoutBrackets();
  *ip_address = IPAddress();
  const bool is_ip = ParseIPAddressLiteral(host, ip_address);
  // Clears whatever a failed parse may have left behind, since later steps test only IsValid() to
  // tell a literal from a name.
  if (!is_ip) *ip_address = IPAddress();

  const DnsConfig* config =
      dns_client_ ? dns_client_->GetEffectiveConfig() : nullptr;
  // Off is the starting point, and only the kAllow policy together with a DNS configuration can
  // change it. A bootstrap request therefore keeps secure mode off, which PlanTaskSequence relies
  // on when it builds that plan.
  key->secure_dns_mode = SecureDnsMode::kOff;
  if (options.secure_dns_policy == SecureDnsPolicy::kAllow && config) {
    key->secure_dns_mode = config->secure_dns_mode;
  }

  key->flags = ResolveOptionsToFlags(options) | additional_resolver_flags_;

  key->query_types = DnsQueryTypeSet();
  // An explicit type is taken as it stands: no IPv6 narrowing and no added HTTPS query. The flag
  // for a missing IPv6 default is not set on this path either.
  if (options.dns_query_type != DnsQueryType::UNSPECIFIED) {
    key->query_types.Put(options.dns_query_type);
    return;
  }
  key->query_types = {DnsQueryType::A, DnsQueryType::AAAA};
  // Drops AAAA only when every condition holds: a configuration exists, the target is a name,
  // local IPv6 is not in use, the last probe failed and no override is set. Literals are left out
  // because ResolveIpLiteral would otherwise refuse an IPv6 literal. The flag records that the
  // narrowing was a default and not the caller's wish, so the localhost and hosts steps can widen
  // it again.
  if (config && !is_ip && !config->use_local_ipv6 &&
      !last_ipv6_probe_result_ && !ipv6_reachability_override_) {
    key->flags |= host_resolver_flags::kDefaultFamilyDueToNoIpv6;
    key->query_types.Remove(DnsQueryType::AAAA);
  }
  // HTTPS records are asked for with or without a DNS configuration.
  if (IsDnsFeatureEnabled(kUseDnsHttpsSvcb) && key->target.HasScheme()) {
    const std::string& scheme = key->target.GetScheme();
    if (scheme == "http" || scheme == "https" || scheme == "ws" ||
        scheme == "wss") {
      key->query_types.Put(DnsQueryType::HTTPS);
    }
  }
}

// Appends to a list that must be empty on entry: cache and preset steps first, then hosts, then
// whatever the source allows. PlanDnsTasks depends on this layout, because it may remove the front
// entry on the assumption that it is the combined cache lookup.
void HostResolverManager::PlanTaskSequence(const ResolveJobKey& key,
                                           CacheUsage cache_usage,
                                           SecureDnsPolicy secure_dns_policy,
                                           ResolveTaskSequence* tasks) const {
  CHECK(tasks->empty());
  const bool allow_cache = cache_usage != CacheUsage::kDisallowed;
  if (secure_dns_policy == SecureDnsPolicy::kBootstrap) {
    if (!allow_cache) {
      tasks->push_back(ResolveTaskKind::kConfigPreset);
    } else {
      // The preset stands between the two cache lookups, so a securely obtained entry beats the
      // preset, and the preset beats an insecure entry.
      tasks->push_back(ResolveTaskKind::kSecureCacheLookup);
      tasks->push_back(ResolveTaskKind::kConfigPreset);
      tasks->push_back(ResolveTaskKind::kInsecureCacheLookup);
    }
  } else if (allow_cache) {
    // In secure mode only secure entries may answer. In the other modes one combined lookup takes
    // either kind, though PlanDnsTasks may later split it.
    tasks->push_back(key.secure_dns_mode == SecureDnsMode::kSecure
                         ? ResolveTaskKind::kSecureCacheLookup
                         : ResolveTaskKind::kCacheLookup);
  }
  tasks->push_back(ResolveTaskKind::kHosts);

  const bool has_address_type = HasAddressType(key.query_types);
  const DnsConfig* config =
      dns_client_ ? dns_client_->GetEffectiveConfig() : nullptr;
  switch (key.source) {
    case HostResolverSource::kAny: {
      if (dns_client_) {
        // The two capabilities are packed into one value from 0 to 3: insecure adds 1 and secure
        // adds 2, so a client with both records 3. The last argument, 4, is the exclusive upper
        // bound.
        base::RecordHistogramExactLinear(
            "Net.DNS.DnsConfig.DnsClientCapability",
            (dns_client_->CanUseInsecureDnsTransactions() ? 1 : 0) +
                (dns_client_->CanUseSecureDnsTransactions() ? 2 : 0),
            4);
      }
      // Address queries that want a canonical name go to the system resolver, and the early return
      // keeps DNS steps out of the plan.
      if ((key.flags & host_resolver_flags::kCanonName) && has_address_type) {
        tasks->push_back(ResolveTaskKind::kSystem);
        return;
      }
      if (EndsWithLocal(key.target.GetHostnameWithoutBrackets())) {
        // The system step serves address queries only, so other types for a .local name go to
        // multicast DNS.
        tasks->push_back(has_address_type ? ResolveTaskKind::kSystem
                                          : ResolveTaskKind::kMdns);
        return;
      }
      // Secure mode rules out the system resolver, as do queries with no address type. Without a
      // DNS configuration such a request gets no step beyond the cache, preset and hosts steps.
      const bool system_allowed =
          key.secure_dns_mode != SecureDnsMode::kSecure && has_address_type;
      if (!config) {
        if (system_allowed) tasks->push_back(ResolveTaskKind::kSystem);
        return;
      }
      // Unlike the kDns source below, kAny also gives up insecure DNS when the client prefers to
      // fall back from it, since another source may still answer.
      const bool insecure_allowed =
          dns_client_->CanUseInsecureDnsTransactions() &&
          !dns_client_->FallbackFromInsecureTransactionPreferred() &&
          (has_address_type ||
           dns_client_->CanQueryAdditionalTypesViaInsecureDns());
      PlanDnsTasks(system_allowed, key.secure_dns_mode, insecure_allowed,
                   allow_cache, cache_usage == CacheUsage::kStaleAllowed,
                   key.resolve_context.get(), tasks);
      return;
    }
    case HostResolverSource::kSystem:
      tasks->push_back(ResolveTaskKind::kSystem);
      return;
    case HostResolverSource::kDns: {
      // No configuration means no DNS step. The plan then ends with the hosts step, and no other
      // source is put in its place.
      if (!config) return;
      const bool insecure_allowed =
          dns_client_->CanUseInsecureDnsTransactions() &&
          (has_address_type ||
           dns_client_->CanQueryAdditionalTypesViaInsecureDns());
      PlanDnsTasks(/*system_allowed=*/false, key.secure_dns_mode,
                   insecure_allowed, allow_cache,
                   cache_usage == CacheUsage::kStaleAllowed,
                   key.resolve_context.get(), tasks);
      return;
    }
    case HostResolverSource::kMulticastDns:
      tasks->push_back(ResolveTaskKind::kMdns);
      return;
    // Adds nothing, so the plan holds local steps alone and is used up once they all miss.
    case HostResolverSource::kLocalOnly:
      return;
  }
}

// Appends the DNS steps for the secure mode, then decides on the system step. It needs a non-null
// dns_client_, because the secure and automatic branches use it unchecked; both call sites make
// sure of that by first testing the configuration obtained from it.
void HostResolverManager::PlanDnsTasks(bool system_allowed,
                                       SecureDnsMode secure_dns_mode,
                                       bool insecure_allowed, bool allow_cache,
                                       bool prioritize_local,
                                       ResolveContext* context,
                                       ResolveTaskSequence* tasks) const {
  // The unsupported insecure-client mode is refused, so the insecure step
  // is always the built-in client's. No process-wide default resolver
  // procedure is ever installed, so DNS steps are always allowed.
  const ResolveTaskKind insecure_step = ResolveTaskKind::kDns;
  switch (secure_dns_mode) {
    case SecureDnsMode::kSecure:
      // If secure transactions are unavailable nothing is added, and no insecure step takes their
      // place.
      if (dns_client_->CanUseSecureDnsTransactions()) {
        tasks->push_back(ResolveTaskKind::kSecureDns);
      }
      break;
    case SecureDnsMode::kAutomatic:
      // When secure DNS is not expected to work, the combined cache lookup stays at the front, as
      // there is no secure step to arrange the lookups around.
      if (dns_client_->FallbackFromSecureTransactionPreferred(context)) {
        if (insecure_allowed) tasks->push_back(insecure_step);
      } else if (prioritize_local) {
        // With stale entries allowed, the combined lookup also stays first, so any cached answer
        // comes before the network.
        tasks->push_back(ResolveTaskKind::kSecureDns);
        if (insecure_allowed) tasks->push_back(insecure_step);
      } else {
        if (allow_cache) {
          // The combined lookup gives way to one per kind, around the
          // secure step.
          tasks->pop_front();
          // Starting from [kCacheLookup, kHosts], the list becomes [kHosts, kSecureCacheLookup,
          // kSecureDns, kInsecureCacheLookup, kDns] when insecure DNS is allowed. An insecure
          // cached answer is thus used only after secure DNS has had its turn. The pop must stay
          // tied to allow_cache: without a cache step the front is kHosts, which would be lost.
          tasks->push_back(ResolveTaskKind::kSecureCacheLookup);
        }
        tasks->push_back(ResolveTaskKind::kSecureDns);
        if (allow_cache) tasks->push_back(ResolveTaskKind::kInsecureCacheLookup);
        if (insecure_allowed) tasks->push_back(insecure_step);
      }
      break;
    case SecureDnsMode::kOff:
      if (insecure_allowed) tasks->push_back(insecure_step);
      break;
  }
  if (!system_allowed) return;
  bool has_dns_step = false;
  // The system step is the sole resolver when no DNS step was planned, and otherwise a fallback
  // that needs allow_fallback_to_system_. Checking the finished list covers every branch above,
  // including those that added nothing.
  for (ResolveTaskKind kind : *tasks) has_dns_step |= IsDnsTask(kind);
  if (!has_dns_step || allow_fallback_to_system_) {
    tasks->push_back(ResolveTaskKind::kSystem);
  }
}

// Checks run from cheapest and most certain to least: name validity, literals, localhost, then the
// planned local tasks. The caller gets the rest of the plan through tasks, and stale_info is set
// only by a cache hit.
HostCacheEntry HostResolverManager::ResolveFromLocalSources(
    bool only_ipv6_reachable, const ResolveJobKey& key,
    const IPAddress& ip_address, CacheUsage cache_usage,
    SecureDnsPolicy secure_dns_policy, const SourcedNetLog& net_log,
    HostCache* cache, ResolveTaskSequence* tasks,
    std::optional<CacheStaleness>* stale_info) {
  *stale_info = std::nullopt;
  PlanTaskSequence(key, cache_usage, secure_dns_policy, tasks);
  net_log.net_log()->AddEntry(
      NetLogEventType::HOST_RESOLVER_MANAGER_TASK_SEQUENCE_CREATED,
      net_log.source(), NetLogEventPhase::NONE, [tasks](NetLogCaptureMode) {
        base::DictValue params;
        params.SetList("tasks", TaskSequenceToValue(*tasks));
        return params;
      });

  const std::string host = key.target.GetHostnameWithoutBrackets();
  if (!ip_address.IsValid()) {
    // Names are checked in lower case: case never matters to the answer
    // (localhost, the hosts table and DNS servers ignore it), only to the
    // check; the DNS transaction checks its names the same way.
    const std::string lower = base::LowercaseAscii(host);
    // Multicast names go through the DNS name check instead of the hostname check used for the
    // other sources. Literals skip both.
    const bool valid = key.source == HostResolverSource::kMulticastDns
                           ? IsValidDnsName(lower)
                           : IsValidDnsHostname(lower);
    if (!valid) {
      return HostCacheEntry(ERR_NAME_NOT_RESOLVED,
                            HostCacheEntrySource::kUnknown);
    }
  }
  if (host.empty() || host.size() > kMaxHostLength) {
    return HostCacheEntry(ERR_NAME_NOT_RESOLVED, HostCacheEntrySource::kUnknown);
  }

  const bool default_family_due_to_no_ipv6 =
      key.flags & host_resolver_flags::kDefaultFamilyDueToNoIpv6;
  if (ip_address.IsValid()) {
    if (only_ipv6_reachable &&
        MayUseNat64ForIpv4Literal(key.flags, key.source, ip_address)) {
      // An IPv4 literal on a network reachable only over IPv6 needs a translated address, which
      // cannot be had at once. The step goes to the front so it runs before everything planned,
      // and the miss code sends the request on.
      tasks->push_front(ResolveTaskKind::kNat64);
      return HostCacheEntry(ERR_DNS_CACHE_MISS, HostCacheEntrySource::kUnknown);
    }
    return ResolveIpLiteral(key.query_types,
                            key.flags & host_resolver_flags::kCanonName,
                            ip_address);
  }

  // Comes before the task loop, so neither the cache, a preset nor the hosts table can redirect a
  // localhost name for address queries.
  if (std::optional<HostCacheEntry> localhost = ResolveLocalhostName(
          host, key.query_types, default_family_due_to_no_ipv6)) {
    return *std::move(localhost);
  }

  // Stops at the first task that is not local, even if local ones follow. In automatic mode the
  // insecure cache lookup behind kSecureDns stays in the list for later.
  while (!tasks->empty() && IsLocalTask(tasks->front())) {
    const ResolveTaskKind kind = tasks->front();
    // Popped before it runs, so a miss does not leave the task to be run again, and so
    // LookupHostsFile sees the following task at the front.
    tasks->pop_front();
    switch (kind) {
      case ResolveTaskKind::kCacheLookup:
      case ResolveTaskKind::kInsecureCacheLookup:
      case ResolveTaskKind::kSecureCacheLookup: {
        std::optional<HostCacheEntry> hit = LookupCacheStep(
            cache, key.ToCacheKey(kind == ResolveTaskKind::kSecureCacheLookup),
            cache_usage, kind == ResolveTaskKind::kCacheLookup, net_log,
            stale_info);
        if (hit) {
          LogResults(net_log, NetLogEventType::HOST_RESOLVER_MANAGER_CACHE_HIT,
                     *hit);
          return *std::move(hit);
        }
        break;
      }
      case ResolveTaskKind::kConfigPreset: {
        std::optional<HostCacheEntry> preset = LookupConfigPreset(key);
        if (preset) {
          LogResults(net_log,
                     NetLogEventType::HOST_RESOLVER_MANAGER_CONFIG_PRESET_MATCH,
                     *preset);
          // The preset answers this request at once, while a separate secure job looks up the same
          // target.
          StartSecureFollowup(key, cache, net_log);
          return *std::move(preset);
        }
        break;
      }
      case ResolveTaskKind::kHosts: {
        HostResolverInternalResultSet results = LookupHostsFile(
            host, key.query_types, default_family_due_to_no_ipv6, *tasks);
        bool has_data = false;
        for (const auto& result : results) {
          has_data |= result->type() == HostResolverInternalResult::Type::DATA;
        }
        // A set made up of error results is a miss, not a negative answer: a name absent from the
        // table must go on to the next task.
        if (!has_data) break;
        net_log.net_log()->AddEntry(
            NetLogEventType::HOST_RESOLVER_MANAGER_HOSTS_HIT, net_log.source(),
            NetLogEventPhase::NONE, [&results](NetLogCaptureMode) {
              base::ListValue list;
              for (const auto& result : results) {
                list.AppendDict(result->ToValue());
              }
              base::DictValue params;
              params.SetList("results", std::move(list));
              return params;
            });
        return HostCacheEntry::FromResults(
            results, base::DefaultClocks::Get<base::WallClockSource>()->Now(),
            tick_clock_->Now(), HostCacheEntrySource::kHosts);
      }
      default:
        // Any kind that IsLocalTask accepts needs a case in this switch, or reaching it ends here.
        NOTREACHED();
    }
  }
  return HostCacheEntry(ERR_DNS_CACHE_MISS, HostCacheEntrySource::kUnknown);
}

// Clears stale_info first, so a miss cannot leave details from an earlier lookup. A missing cache
// counts as a miss. The hit is copied out of the cache into the returned entry.
std::optional<HostCacheEntry> HostResolverManager::LookupCacheStep(
    HostCache* cache, const HostCacheKey& cache_key, CacheUsage cache_usage,
    bool ignore_secure, const SourcedNetLog& net_log,
    std::optional<CacheStaleness>* stale_info) const {
  *stale_info = std::nullopt;
  if (!cache || cache_usage == CacheUsage::kDisallowed) return std::nullopt;
  HostCacheKey key = cache_key;
  // Local-only requests use results of any source.
  if (key.host_resolver_source == HostResolverSource::kLocalOnly) {
    key.host_resolver_source = HostResolverSource::kAny;
  }
  const HostCache::EntryMap::value_type* hit = nullptr;
  CacheStaleness staleness;
  if (cache_usage == CacheUsage::kStaleAllowed) {
    // Only this call fills in staleness. After a plain Lookup hit, stale_info is still set but
    // holds the default values.
    hit = cache->LookupStale(key, tick_clock_->Now(), &staleness, ignore_secure);
  } else {
    hit = cache->Lookup(key, tick_clock_->Now(), ignore_secure);
  }
  if (!hit) return std::nullopt;
  *stale_info = staleness;
  LogResults(net_log, NetLogEventType::HOST_RESOLVER_MANAGER_CACHE_HIT,
             hit->second);
  return hit->second;
}

std::optional<HostCacheEntry> HostResolverManager::LookupConfigPreset(
    const ResolveJobKey& key) const {
  // Presets are looked up by scheme, host and port, so a target without a scheme cannot have one.
  if (!key.target.HasScheme() || !dns_client_) return std::nullopt;
  std::optional<std::vector<IPEndPoint>> preset =
      dns_client_->GetPresetAddrs(key.target.AsSchemeHostPort());
  if (!preset) return std::nullopt;
  std::vector<IPEndPoint> endpoints =
      FilterAddressesByFamily(*preset, key.query_types);
  // A preset with no address of the wanted family counts as no match, so the remaining tasks still
  // get their chance.
  if (endpoints.empty()) return std::nullopt;
  if (IsDnsFeatureEnabled(kEnableBootstrapIPRandomizationForDoh)) {
    // Shuffles in place, from the last slot down. With three endpoints, slot 2 swaps with one of
    // slots 0 to 2, then slot 1 with slot 0 or itself. Stopping at i > 1 skips the last slot,
    // which has nothing left to swap with, and copes with a single endpoint.
    for (size_t i = endpoints.size(); i > 1; --i) {
      std::swap(endpoints[i - 1], endpoints[base::RandBelow(i)]);
    }
  }
  return HostCacheEntry(OK, std::move(endpoints), {},
                        HostCacheEntrySource::kConfig);
}

void HostResolverManager::StartSecureFollowup(const ResolveJobKey& key,
                                              HostCache* cache,
                                              const SourcedNetLog& net_log) {
  ResolveJobKey secure_key = key;
  secure_key.secure_dns_mode = SecureDnsMode::kSecure;
  // The secure mode is part of the copied key, so this finds a secure job for the same request and
  // avoids starting a second one.
  if (job_map_.contains(secure_key)) return;
  HostResolverManagerJob* job = AddJobWithoutRequest(
      std::move(secure_key), CacheUsage::kAllowed, cache,
      {ResolveTaskKind::kSecureDns}, NetRequestPriority::LOW, net_log);
  job->RunNextTask();
}

// Expects kHosts to have been popped already, so the front of tasks is the step that would run
// next. An empty set means the table was not consulted; otherwise there is one result per address
// type asked for, an error where the table has no entry.
HostResolverInternalResultSet HostResolverManager::LookupHostsFile(
    std::string_view host, DnsQueryTypeSet query_types,
    bool default_family_due_to_no_ipv6,
    const ResolveTaskSequence& tasks) const {
  HostResolverInternalResultSet results;
  if (!dns_client_ || !HasAddressType(query_types)) return results;
  // The system resolver reads the hosts file itself.
  if (!tasks.empty() && tasks.front() == ResolveTaskKind::kSystem) {
    return results;
  }
  const DnsHostsTable* hosts = dns_client_->GetHosts();
  if (!hosts || hosts->empty()) return results;

  // The table is searched by exact key, so the name is lowered first; the results carry the
  // lowered form too.
  const std::string name = base::LowercaseAscii(host);
  const base::MonotonicTime tick_now = tick_clock_->Now();
  const base::WallTime wall_now =
      base::DefaultClocks::Get<base::WallClockSource>()->Now();
  // The pointer refers into the hosts table and is null when the name has no address of that
  // family.
  auto lookup = [&](AddressFamily family) -> const IPAddress* {
    auto found = hosts->find(DnsHostsKey{name, family});
    return found == hosts->end() ? nullptr : &found->second;
  };
  bool a_missing_or_loopback = false;
  if (query_types.Has(DnsQueryType::AAAA)) {
    results.insert(HostsResult(name, DnsQueryType::AAAA,
                               lookup(ADDRESS_FAMILY_IPV6), tick_now, wall_now));
  }
  if (query_types.Has(DnsQueryType::A)) {
    const IPAddress* address = lookup(ADDRESS_FAMILY_IPV4);
    a_missing_or_loopback = !address || IsLoopbackAddress(*address);
    results.insert(
        HostsResult(name, DnsQueryType::A, address, tick_now, wall_now));
  }
  // A request narrowed to A for lack of IPv6 gets a second pass with AAAA added. If the table maps
  // a name only to an IPv6 address, the first pass finds no A entry and the second returns that
  // address next to an A error. An IPv4 loopback entry also triggers this, so its IPv6 partner is
  // found. Passing false stops the recursion after one extra pass.
  if (default_family_due_to_no_ipv6 && a_missing_or_loopback) {
    query_types.Put(DnsQueryType::AAAA);
    return LookupHostsFile(host, query_types, false, tasks);
  }
  return results;
}

}  // namespace net
