// Event-log parameters shared by the entry implementations for their read,
// write and sparse events. The builders that add an entry themselves do
// nothing unless the log is capturing, so callers need not check.

#ifndef NET_DISK_CACHE_NET_LOG_PARAMETERS_H_
#define NET_DISK_CACHE_NET_LOG_PARAMETERS_H_

#include <cstdint>
#include <string>

#include "base/values.h"
#include "net/disk_cache/disk_cache.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source.h"
#include "net/log/sourced_net_log.h"

namespace disk_cache {

// {"key", "created"}.
base::DictValue EntryCreatedParams(const DiskCacheEntry& entry, bool created);

void ReadWriteParams(const net::SourcedNetLog& log, net::NetLogEventType type,
                     net::NetLogEventPhase phase, int index, int64_t offset,
                     int length, bool truncate);
// "net_error" for a negative result, else "bytes_copied".
void ReadWriteResultParams(const net::SourcedNetLog& log,
                           net::NetLogEventType type,
                           net::NetLogEventPhase phase, int result);
void SparseOperationParams(const net::SourcedNetLog& log,
                           net::NetLogEventType type,
                           net::NetLogEventPhase phase, int64_t offset,
                           int length);
void SparseChildParams(const net::SourcedNetLog& log,
                       net::NetLogEventType type, net::NetLogEventPhase phase,
                       const net::NetLogSource& child, int length);
base::DictValue RangeResultParams(const AvailableRange& range);

// Begins `type` with {"key", "created"}; the key is private data, so only
// captures that include it carry the key.
void BeginEntryCreatedEvent(const net::SourcedNetLog& log,
                            net::NetLogEventType type, const std::string& key,
                            bool created);

// Adds `params` to `log` when it is capturing.
void AddCacheEntry(const net::SourcedNetLog& log, net::NetLogEventType type,
                   net::NetLogEventPhase phase, base::DictValue params);

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_NET_LOG_PARAMETERS_H_
