/*
 * Stores the string, then hashes the stored copy, so key_ must initialize first.
 */
#include "net/disk_cache/sql/sql_cache_key.h"

#include "base/hash.h"

namespace disk_cache {

SqlCacheKey::SqlCacheKey(std::string key)
    : key_(std::make_shared<const std::string>(std::move(key))),
      hash_(static_cast<int32_t>(base::StableHash32(*key_))) {}

}  // namespace disk_cache
