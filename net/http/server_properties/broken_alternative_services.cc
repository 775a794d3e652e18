/*
 * Tracks breaks in four structures: a list sorted by expiration, a map from key to list position,
 * a recency map of break counts that sets the backoff, and a set of keys to confirm on a network
 * change. Marking raises the count, inserts into list and map, and arms the timer when the new
 * entry expires first. The timer removes due entries but keeps their counts, so the next break
 * lasts longer unless Confirm() came between. Queries read no clock: a break ends when the timer
 * callback runs.
 */
#include "net/http/server_properties/broken_alternative_services.h"

#include <algorithm>

#include "base/functional/bind.h"

namespace net {

namespace {

constexpr base::TimeDelta kMinInitialDelay = base::TimeDelta::FromSeconds(1);
// 1 s shifted by 18 is 262144 s, past the 172800 s cap, so even the smallest initial delay can
// reach the cap while the shift stays bounded.
constexpr int kMaxBackoffShift = 18;

}  // namespace

// Neither pointer is owned; both must outlive the object's use, as the timer callback needs them.
// The timer runs on the same clock that stamps the expirations.
BrokenAlternativeServices::BrokenAlternativeServices(
    size_t max_recently_broken, Delegate* delegate,
    base::MonotonicClockSource* tick_clock)
    : delegate_(delegate),
      tick_clock_(tick_clock),
      recently_broken_(max_recently_broken),
      expiration_timer_(tick_clock) {
  CHECK(delegate_);
  CHECK(tick_clock_);
}

BrokenAlternativeServices::~BrokenAlternativeServices() = default;

void BrokenAlternativeServices::MarkBroken(
    const BrokenAlternativeService& key) {
  // A plain break overrides an earlier one tied to the network, so a network change no longer
  // lifts it.
  broken_until_network_change_.erase(key);
  MarkBrokenImpl(key);
}

void BrokenAlternativeServices::MarkBrokenUntilDefaultNetworkChanges(
    const BrokenAlternativeService& key) {
  broken_until_network_change_.insert(key);
  MarkBrokenImpl(key);
}

void BrokenAlternativeServices::MarkRecentlyBroken(
    const BrokenAlternativeService& key) {
  // An existing count is left alone. A new count of 1 puts the next MarkBroken() on the second
  // step, by default 600 s instead of 300 s.
  if (recently_broken_.Get(key) == recently_broken_.end())
    recently_broken_.Put(key, 1);
}

bool BrokenAlternativeServices::IsBroken(
    const BrokenAlternativeService& key) const {
  return broken_map_.count(key) > 0;
}

bool BrokenAlternativeServices::IsBroken(
    const BrokenAlternativeService& key,
    base::MonotonicTime* expiration) const {
  auto it = broken_map_.find(key);
  if (it == broken_map_.end()) return false;
  *expiration = it->second->second;
  return true;
}

bool BrokenAlternativeServices::WasRecentlyBroken(
    const BrokenAlternativeService& key) {
  return recently_broken_.Get(key) != recently_broken_.end() || IsBroken(key);
}

bool BrokenAlternativeServices::Confirm(const BrokenAlternativeService& key) {
  EraseFromBroken(key);
  auto recent = recently_broken_.Peek(key);
  if (recent != recently_broken_.end()) recently_broken_.Erase(recent);
  // Last, because OnDefaultNetworkChanged() passes a reference into this very set; `key` must not
  // be used after the erase.
  return broken_until_network_change_.erase(key) > 0;
}

bool BrokenAlternativeServices::OnDefaultNetworkChanged() {
  const bool changed = !broken_until_network_change_.empty();
  while (!broken_until_network_change_.empty())
    Confirm(*broken_until_network_change_.begin());
  return changed;
}

void BrokenAlternativeServices::SetDelayParams(
    std::optional<base::TimeDelta> initial_delay,
    std::optional<bool> exponential_backoff_on_initial_delay) {
  // Stored as given; MarkBrokenImpl() clamps the delay when it uses it, and breaks already running
  // keep their expiration.
  if (initial_delay) initial_delay_ = *initial_delay;
  if (exponential_backoff_on_initial_delay)
    exponential_backoff_on_initial_delay_ =
        *exponential_backoff_on_initial_delay;
}

void BrokenAlternativeServices::SetBrokenAndRecentlyBrokenAlternativeServices(
    BrokenAlternativeServiceList loaded_list,
    RecentlyBrokenAlternativeServices loaded_cache) {
  const base::MonotonicTime first_before =
      broken_list_.empty() ? base::MonotonicTime::Max()
                           : broken_list_.front().second;
  recently_broken_.Swap(loaded_cache);
  // `loaded_cache` now holds what was in memory.
  for (auto it = loaded_cache.rbegin(); it != loaded_cache.rend(); ++it) {
    if (recently_broken_.Get(it->first) == recently_broken_.end())
      recently_broken_.Put(it->first, it->second);
  }
  const size_t loaded_count = loaded_list.size();
  broken_list_.splice(broken_list_.begin(), loaded_list);
  auto it = broken_list_.begin();
  for (size_t i = 0; i < loaded_count; ++i, ++it) {
    const BrokenAlternativeService& key = it->first;
    auto existing = broken_map_.find(key);
    if (existing != broken_map_.end()) {
      // The key already had a node, from memory or from an earlier duplicate in the loaded list;
      // dropping the old one keeps one node per key.
      broken_list_.erase(existing->second);
      existing->second = it;
    } else {
      broken_map_.emplace(key, it);
    }
    if (recently_broken_.Peek(key) == recently_broken_.end())
      recently_broken_.Put(key, 1);
  }
  // list::sort() relinks nodes without invalidating iterators, so the positions in broken_map_
  // stay valid.
  broken_list_.sort([](const auto& a, const auto& b) {
    return a.second < b.second;
  });
  const base::MonotonicTime first_after =
      broken_list_.empty() ? base::MonotonicTime::Max()
                           : broken_list_.front().second;
  if (first_after != first_before)
    ScheduleBrokenAlternateProtocolMappingsExpiration();
}

void BrokenAlternativeServices::Clear() {
  expiration_timer_.Stop();
  broken_list_.clear();
  broken_map_.clear();
  recently_broken_.Clear();
}

void BrokenAlternativeServices::MarkBrokenImpl(
    const BrokenAlternativeService& key) {
  int earlier_breaks = 0;
  auto recent = recently_broken_.Get(key);
  if (recent != recently_broken_.end()) {
    earlier_breaks = recent->second;
    // Counted even if the service is already broken, in which case its current expiration stays.
    recent->second = earlier_breaks + 1;
  } else {
    recently_broken_.Put(key, 1);
  }
  base::TimeDelta delay = std::clamp(initial_delay_, kMinInitialDelay,
                                     kDefaultInitialDelay);
  if (earlier_breaks > 0) {
    // With the default 300 s, breaks last 300, 600, 1200 s and so on; the tenth is 153600 s (shift
    // 9) and the eleventh is capped at 172800 s. With the flag off, the second break lasts 300 s
    // and the third 600 s, whatever the initial delay.
    const int shift = std::min(earlier_breaks, kMaxBackoffShift);
    delay = exponential_backoff_on_initial_delay_
                ? delay * (int64_t{1} << shift)
                : kDefaultInitialDelay * (int64_t{1} << (shift - 1));
    delay = std::min(delay, kMaxDelay);
  }
  BrokenAlternativeServiceList::iterator it;
  if (AddToBrokenListAndMap(key, tick_clock_->Now() + delay, &it) &&
      it == broken_list_.begin()) {
    ScheduleBrokenAlternateProtocolMappingsExpiration();
  }
}

bool BrokenAlternativeServices::AddToBrokenListAndMap(
    const BrokenAlternativeService& key, base::MonotonicTime expiration,
    BrokenAlternativeServiceList::iterator* it) {
  if (broken_map_.count(key)) return false;
  // New expirations tend to be the latest: search from the back.
  auto insert_before = broken_list_.end();
  while (insert_before != broken_list_.begin() &&
         std::prev(insert_before)->second > expiration) {
    --insert_before;
  }
  *it = broken_list_.emplace(insert_before, key, expiration);
  broken_map_.emplace(key, *it);
  return true;
}

void BrokenAlternativeServices::EraseFromBroken(
    const BrokenAlternativeService& key) {
  auto it = broken_map_.find(key);
  if (it == broken_map_.end()) return;
  // The timer is left running: if it was set for this entry, it finds nothing due and is rearmed
  // for the new front.
  broken_list_.erase(it->second);
  broken_map_.erase(it);
}

void BrokenAlternativeServices::
    ScheduleBrokenAlternateProtocolMappingsExpiration() {
  if (broken_list_.empty()) return;
  base::TimeDelta delay = broken_list_.front().second - tick_clock_->Now();
  // A loaded expiration may already be past; it is then due at once.
  if (delay.IsNegative()) delay = base::TimeDelta();
  expiration_timer_.Stop();
  expiration_timer_.Start(
      FROM_HERE, delay,
      base::BindSingleUse(
          &BrokenAlternativeServices::ExpireBrokenAlternateProtocolMappings,
          weak_factory_.GetWeakHandle()));
}

void BrokenAlternativeServices::ExpireBrokenAlternateProtocolMappings() {
  const base::MonotonicTime now = tick_clock_->Now();
  while (!broken_list_.empty() && broken_list_.front().second <= now) {
    // Copied, since the list node it comes from is gone after EraseFromBroken(). The delegate runs
    // before that and still sees the service as broken.
    const BrokenAlternativeService key = broken_list_.front().first;
    delegate_->OnExpireBrokenAlternativeService(key.alternative_service,
                                                key.network_anonymization_key);
    EraseFromBroken(key);
  }
  ScheduleBrokenAlternateProtocolMappingsExpiration();
}

}  // namespace net
