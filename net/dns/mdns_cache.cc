/*
 * Keeps one mDNS record per key in a map sorted by name, type and optional part. UpdateRecord
 * stores or replaces, FindRecords skips expired records and CleanupRecords evicts them, so a
 * record can be expired and still be stored. next_expiration_ is no later than the earliest
 * expiration in the map, which lets CleanupRecords return early. The cache owns the records: a
 * pointer it gave out dies when its record is replaced or evicted.
 */
#include "net/dns/mdns_cache.h"

#include <tuple>
#include <utility>

#include "base/strings/string_util.h"
#include "net/dns/record_rdata.h"

namespace net {

namespace {

constexpr uint16_t kTypePtr = 12;

}  // namespace

MdnsCacheKey MdnsCacheKey::ForRecord(const ParsedRecord& record) {
  std::string optional;
  // Several PTR records may share a name, so their target is part of the key; for other types a
  // new record replaces the old one.
  if (record.type() == kTypePtr && record.rdata()) {
    optional = record.rdata<PtrRecordRdata>()->ptrdomain();
  }
  return MdnsCacheKey(record.type(), record.name(), std::move(optional));
}

MdnsCacheKey::MdnsCacheKey(uint16_t type, std::string name,
                           std::string optional)
    : type(type),
      name(base::LowercaseAscii(name)),
      optional(std::move(optional)) {}

bool operator<(const MdnsCacheKey& a, const MdnsCacheKey& b) {
  // Name and type come first so that FindRecords can scan one run of entries. Type 0 and an empty
  // optional part sort before all others.
  return std::tie(a.name, a.type, a.optional) <
         std::tie(b.name, b.type, b.optional);
}

MdnsCache::MdnsCache() = default;
MdnsCache::~MdnsCache() = default;

base::WallTime MdnsCache::EffectiveExpiration(const ParsedRecord& record) {
  // A TTL of 0 says goodbye; the record lives one more second, so created at 100 s it expires at
  // 101 s.
  const int64_t ttl = record.ttl() == 0 ? 1 : record.ttl();
  return record.time_created() + base::TimeDelta::FromSeconds(ttl);
}

MdnsUpdateType MdnsCache::UpdateRecord(
    std::unique_ptr<const ParsedRecord> record) {
  MdnsCacheKey key = MdnsCacheKey::ForRecord(*record);
  auto found = entries_.find(key);
  if (record->ttl() == 0 && found == entries_.end()) {
    return MdnsUpdateType::NoChange;
  }
  base::WallTime new_expiration = EffectiveExpiration(*record);
  if (!next_expiration_.IsNull() && next_expiration_ < new_expiration) {
    new_expiration = next_expiration_;
  }
  MdnsUpdateType type = MdnsUpdateType::NoChange;
  if (found == entries_.end()) {
    found = entries_.emplace(std::move(key), nullptr).first;
    type = MdnsUpdateType::Added;
  } else if (record->ttl() != 0 &&
             !record->IsEqual(found->second.get(), /*is_mdns=*/true)) {
    type = MdnsUpdateType::Changed;
  }
  // Happens for NoChange too: a repeat brings a new lifetime, and a goodbye the one-second one.
  found->second = std::move(record);
  next_expiration_ = new_expiration;
  return type;
}

void MdnsCache::FindRecords(uint16_t type, const std::string& name,
                            std::vector<const ParsedRecord*>* results,
                            base::WallTime now) const {
  results->clear();
  const MdnsCacheKey start(type, name, "");
  for (auto it = entries_.lower_bound(start);
       it != entries_.end() && it->first.name == start.name &&
       (type == 0 || it->first.type == type);
       ++it) {
    if (now < EffectiveExpiration(*it->second)) {
      results->push_back(it->second.get());
    }
  }
}

// Does not look at the time, so it can return an expired record.
const ParsedRecord* MdnsCache::LookupKey(const MdnsCacheKey& key) const {
  auto found = entries_.find(key);
  return found == entries_.end() ? nullptr : found->second.get();
}

std::unique_ptr<const ParsedRecord> MdnsCache::RemoveRecord(
    const ParsedRecord* record) {
  auto found = entries_.find(MdnsCacheKey::ForRecord(*record));
  if (found == entries_.end() || found->second.get() != record) return nullptr;
  std::unique_ptr<const ParsedRecord> owned = std::move(found->second);
  entries_.erase(found);
  return owned;
}

void MdnsCache::CleanupRecords(base::WallTime now,
                               const RecordRemovedCallback& record_removed) {
  // Read once before the loop: an overfilled cache is emptied entirely, records that have not
  // expired included.
  const bool overfilled = IsOverfilled();
  if (!overfilled && now < next_expiration_) return;
  base::WallTime earliest;
  for (auto it = entries_.begin(); it != entries_.end();) {
    const base::WallTime expiration = EffectiveExpiration(*it->second);
    if (overfilled || !(now < expiration)) {
      // Called before the erase, while the record still exists. The callback must not erase this
      // entry, as `it` is used afterwards.
      record_removed.Run(it->second.get());
      it = entries_.erase(it);
      continue;
    }
    if (earliest.IsNull() || expiration < earliest) earliest = expiration;
    ++it;
  }
  // Null when nothing is left, so the next record sets the time afresh.
  next_expiration_ = earliest;
}

}  // namespace net
