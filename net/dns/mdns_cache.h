// MdnsCache: every resource record the multicast DNS client has received,
// kept until its time to live runs out. It tells whether an arriving record
// is new, changed or a repeat, answers lookups by name and type, and sweeps
// expired records when the client's cleanup timer fires. A goodbye (TTL 0)
// keeps a record for one second more, so that the sweep reports it gone.

#ifndef NET_DNS_MDNS_CACHE_H_
#define NET_DNS_MDNS_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "net/dns/record_parsed.h"

namespace net {

enum class MdnsUpdateType : int32_t {
  Added = 0,
  Changed = 1,
  // Reported by the client for records swept or taken out; never returned
  // by the cache itself.
  Removed = 2,
  NoChange = 3,
};

// Names compare with their ASCII letters lowered. PTR records of one name
// are told apart by their targets; `optional` is empty for other types.
struct MdnsCacheKey {
  static MdnsCacheKey ForRecord(const ParsedRecord& record);

  MdnsCacheKey(uint16_t type, std::string name, std::string optional);

  // By name first, so that all keys of one name are adjacent.
  friend bool operator<(const MdnsCacheKey& a, const MdnsCacheKey& b);
  friend bool operator==(const MdnsCacheKey&, const MdnsCacheKey&) = default;

  uint32_t type;
  std::string name;
  std::string optional;
};

class MdnsCache {
 public:
  using RecordRemovedCallback =
      base::ReusableCallback<void(const ParsedRecord*)>;

  // Past this many entries the next sweep empties the cache.
  static constexpr size_t kEntryLimit = 100000;

  MdnsCache();
  MdnsCache(const MdnsCache&) = delete;
  MdnsCache& operator=(const MdnsCache&) = delete;
  ~MdnsCache();

  // Stores `record` in place of any record of its key. A goodbye for a
  // record that is not cached is dropped.
  MdnsUpdateType UpdateRecord(std::unique_ptr<const ParsedRecord> record);
  // The unexpired records of `name`, of `type` or (type 0) of every type.
  void FindRecords(uint16_t type, const std::string& name,
                   std::vector<const ParsedRecord*>* results,
                   base::WallTime now) const;
  const ParsedRecord* LookupKey(const MdnsCacheKey& key) const;
  // The record back when this very record is stored; null otherwise.
  std::unique_ptr<const ParsedRecord> RemoveRecord(const ParsedRecord* record);
  // Erases expired records (all of them when overfilled), telling
  // `record_removed` of each before it goes.
  void CleanupRecords(base::WallTime now,
                      const RecordRemovedCallback& record_removed);
  bool IsOverfilled() const { return entries_.size() > entry_limit_; }

  // At or before the earliest expiration; null when none is known.
  base::WallTime next_expiration() const { return next_expiration_; }

  void SetEntryLimitForTesting(size_t limit) { entry_limit_ = limit; }
  size_t size() const { return entries_.size(); }

  // Time created plus TTL, a TTL of 0 counting as one second.
  static base::WallTime EffectiveExpiration(const ParsedRecord& record);

 private:
  std::map<MdnsCacheKey, std::unique_ptr<const ParsedRecord>> entries_;
  base::WallTime next_expiration_;
  size_t entry_limit_ = kEntryLimit;
};

}  // namespace net

#endif  // NET_DNS_MDNS_CACHE_H_
