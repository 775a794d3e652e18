// The key of one SQL cache entry: the key string, shared immutably so
// copies are cheap, and its 32-bit hash, which picks the shard and narrows
// database lookups. Keys are equal when their strings are.

#ifndef NET_DISK_CACHE_SQL_SQL_CACHE_KEY_H_
#define NET_DISK_CACHE_SQL_SQL_CACHE_KEY_H_

#include <cstdint>
#include <memory>
#include <string>

namespace disk_cache {

class SqlCacheKey {
 public:
  explicit SqlCacheKey(std::string key);

  const std::string& string() const { return *key_; }
  int32_t hash() const { return hash_; }

  bool operator==(const SqlCacheKey& other) const {
    return key_ == other.key_ || *key_ == *other.key_;
  }

 private:
  std::shared_ptr<const std::string> key_;
  int32_t hash_;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_CACHE_KEY_H_
