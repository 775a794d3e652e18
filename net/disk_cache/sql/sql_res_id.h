// The ids of SQL cache entries: a row id within one shard, and the shard.

#ifndef NET_DISK_CACHE_SQL_SQL_RES_ID_H_
#define NET_DISK_CACHE_SQL_SQL_RES_ID_H_

#include <cstdint>

namespace disk_cache {

using ResId = int64_t;
using ShardId = uint8_t;

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SQL_SQL_RES_ID_H_
