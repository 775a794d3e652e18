/*
 * Keeps results in an ordered multimap and finds them in two steps: the name and anonymization key
 * select a range, then type, source and secure flag filter it. Storing uses the same matching as
 * looking up, so whatever a lookup with the new result's properties would find is what gets
 * replaced. Lookups ignore expiry and generation, leaving callers to judge freshness; those two
 * count only in EvictEntries, which runs when an insertion takes the map past its maximum.
 */
#include "net/dns/host_resolver_cache.h"

#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "net/base/url_util.h"
#include "url/canon_host.h"

namespace net {

namespace {

// Names are matched in canonical form; a name the canonicaliser rejects is
// matched as given.
std::string LookupName(std::string_view domain_name) {
  url::CanonHostInfo info;
  std::string canonical;
  url::CanonicalizeHostVerbose(domain_name, &canonical, &info);
  if (info.family == url::BROKEN) return std::string(domain_name);
  return canonical;
}

// A stored UNSPECIFIED result answers for the whole name, so it matches a question for A, while a
// stored AAAA result does not. Set relies on this too: storing an UNSPECIFIED result removes the A
// and AAAA results of the same source and secure flag.
bool TypeMatches(DnsQueryType asked, DnsQueryType stored) {
  return asked == DnsQueryType::UNSPECIFIED ||
         stored == DnsQueryType::UNSPECIFIED || asked == stored;
}

}  // namespace

bool operator<(const HostResolverCache::Key& a,
               const HostResolverCache::Key& b) {
  const int names = a.domain_name.compare(b.domain_name);
  if (names != 0) return names < 0;
  return a.network_anonymization_key < b.network_anonymization_key;
}

HostResolverCache::Entry::Entry(
    std::unique_ptr<HostResolverInternalResult> result,
    HostResolverSource source, bool secure, int staleness_generation)
    : result(std::move(result)),
      source(source),
      secure(secure),
      staleness_generation(staleness_generation) {}
HostResolverCache::Entry::Entry(Entry&&) noexcept = default;
HostResolverCache::Entry& HostResolverCache::Entry::operator=(
    Entry&&) noexcept = default;
HostResolverCache::Entry::~Entry() = default;

HostResolverCache::HostResolverCache(size_t max_entries,
                                     base::WallClockSource* clock,
                                     base::MonotonicClockSource* tick_clock)
    : max_entries_(max_entries), clock_(clock), tick_clock_(tick_clock) {
  CHECK(clock_);
  CHECK(tick_clock_);
}

HostResolverCache::~HostResolverCache() = default;

void HostResolverCache::Set(
    std::unique_ptr<HostResolverInternalResult> result,
    const NetworkAnonymizationKey& network_anonymization_key,
    HostResolverSource source, bool secure) {
  Set(std::move(result), network_anonymization_key, source, secure,
      /*replace_existing=*/true, staleness_generation_);
}

std::vector<const HostResolverCache::Entry*> HostResolverCache::LookupInternal(
    std::string_view domain_name,
    const NetworkAnonymizationKey& network_anonymization_key,
    DnsQueryType query_type, HostResolverSource source,
    std::optional<bool> secure) const {
  std::vector<const Entry*> found;
  // The pointers lead into the map's nodes: they survive insertions but not the removal of their
  // entry, so none should be kept across a call to Set.
  for (auto it : Matches(domain_name, network_anonymization_key, query_type,
                         source, secure)) {
    found.push_back(&it->second);
  }
  return found;
}

std::vector<HostResolverCache::EntryMap::const_iterator>
HostResolverCache::Matches(
    std::string_view domain_name,
    const NetworkAnonymizationKey& network_anonymization_key,
    DnsQueryType query_type, HostResolverSource source,
    std::optional<bool> secure) const {
  std::vector<EntryMap::const_iterator> matches;
  if (entries_.empty()) return matches;
  const auto [first, last] = entries_.equal_range(
      Key{LookupName(domain_name), network_anonymization_key});
  // Latest stored first: equal keys keep their insertion order.
  for (auto it = last; it != first;) {
    --it;
    const Entry& entry = it->second;
    if (!TypeMatches(query_type, entry.result->query_type())) continue;
    if (source != HostResolverSource::kAny && source != entry.source) continue;
    if (secure && *secure != entry.secure) continue;
    matches.push_back(it);
  }
  return matches;
}

void HostResolverCache::Set(
    std::unique_ptr<HostResolverInternalResult> result,
    const NetworkAnonymizationKey& network_anonymization_key,
    HostResolverSource source, bool secure, bool replace_existing,
    int staleness_generation) {
  const auto matches =
      Matches(result->domain_name(), network_anonymization_key,
              result->query_type(), source, secure);
  if (!replace_existing && !matches.empty()) return;
  // Erasing from a multimap invalidates only the erased iterator, so the rest of the list stays
  // usable.
  for (auto it : matches) entries_.erase(it);

  // The key is copied out before `result` is moved into the entry. It takes the name as the result
  // holds it, so that name must already be in the form LookupName produces, or Matches will not
  // find the entry.
  Key key{result->domain_name(), network_anonymization_key};
  entries_.emplace(std::move(key), Entry(std::move(result), source, secure,
                                         staleness_generation));
  if (entries_.size() > max_entries_) EvictEntries();
}

void HostResolverCache::EvictEntries() {
  CHECK(!entries_.empty());
  const base::MonotonicTime now_ticks = tick_clock_->Now();
  const base::WallTime now_time = clock_->Now();

  bool erased = false;
  auto soonest = entries_.end();
  base::TimeDelta soonest_left;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& entry = it->second;
    base::TimeDelta left;
    bool expired;
    if (entry.staleness_generation != staleness_generation_) {
      expired = true;
    } else if (entry.result->expiration()) {
      // The monotonic expiry wins when a result has both. The comparison is strict: an entry
      // expiring at exactly now survives with zero left.
      expired = *entry.result->expiration() < now_ticks;
      left = *entry.result->expiration() - now_ticks;
    } else {
      // A result with neither expiry stops the process here.
      CHECK(entry.result->timed_expiration());
      expired = *entry.result->timed_expiration() < now_time;
      left = *entry.result->timed_expiration() - now_time;
    }
    if (expired) {
      it = entries_.erase(it);
      erased = true;
      continue;
    }
    // On a tie the insecure result goes before the secure one.
    if (soonest == entries_.end() || left < soonest_left ||
        (left == soonest_left && soonest->second.secure && !entry.secure)) {
      soonest = it;
      soonest_left = left;
    }
    ++it;
  }
  // `soonest` is valid here: the map was not empty and nothing was erased, so every entry was a
  // candidate, including the one just stored. When something was erased, the size is already back
  // within the limit, and `soonest` may be the end iterator.
  if (!erased) entries_.erase(soonest);
  CHECK_LE(entries_.size(), max_entries_);
}

}  // namespace net
