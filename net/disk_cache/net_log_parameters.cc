#include "net/disk_cache/net_log_parameters.h"

#include <utility>

#include "net/log/net_log.h"
#include "net/log/net_log_values.h"

namespace disk_cache {

base::DictValue EntryCreatedParams(const DiskCacheEntry& entry, bool created) {
  base::DictValue dict;
  dict.Set("key", base::ValueFromStringView(entry.EntryKey()));
  dict.Set("created", base::ValueFromBool(created));
  return dict;
}

void BeginEntryCreatedEvent(const net::SourcedNetLog& log,
                            net::NetLogEventType type, const std::string& key,
                            bool created) {
  net::NetLog* active = log.ActiveLog();
  if (!active) return;
  active->AddEntry(type, log.source(), net::NetLogEventPhase::BEGIN,
                   [&key, created](net::NetLogCaptureMode mode) {
                     base::DictValue dict;
                     if (net::IncludesSensitive(mode)) {
                       dict.Set("key", base::ValueFromStringView(key));
                     }
                     dict.Set("created", base::ValueFromBool(created));
                     return dict;
                   });
}

void AddCacheEntry(const net::SourcedNetLog& log, net::NetLogEventType type,
                   net::NetLogEventPhase phase, base::DictValue params) {
  net::NetLog* active = log.ActiveLog();
  if (!active || !active->IsCapturing()) return;
  active->AddEntryNow(type, log.source(), phase, std::move(params));
}

void ReadWriteParams(const net::SourcedNetLog& log, net::NetLogEventType type,
                     net::NetLogEventPhase phase, int index, int64_t offset,
                     int length, bool truncate) {
  if (!log.IsCapturing()) return;
  base::DictValue dict;
  dict.Set("index", base::ValueFromInt(index));
  dict.Set("offset", net::NetLogNumberValue(offset));
  dict.Set("buf_len", base::ValueFromInt(length));
  if (truncate) dict.Set("truncate", base::ValueFromBool(true));
  AddCacheEntry(log, type, phase, std::move(dict));
}

void ReadWriteResultParams(const net::SourcedNetLog& log,
                           net::NetLogEventType type,
                           net::NetLogEventPhase phase, int result) {
  if (!log.IsCapturing()) return;
  base::DictValue dict;
  dict.Set(result < 0 ? "net_error" : "bytes_copied",
           base::ValueFromInt(result));
  AddCacheEntry(log, type, phase, std::move(dict));
}

void SparseOperationParams(const net::SourcedNetLog& log,
                           net::NetLogEventType type,
                           net::NetLogEventPhase phase, int64_t offset,
                           int length) {
  if (!log.IsCapturing()) return;
  base::DictValue dict;
  dict.Set("offset", net::NetLogNumberValue(offset));
  dict.Set("buf_len", base::ValueFromInt(length));
  AddCacheEntry(log, type, phase, std::move(dict));
}

void SparseChildParams(const net::SourcedNetLog& log,
                       net::NetLogEventType type, net::NetLogEventPhase phase,
                       const net::NetLogSource& child, int length) {
  if (!log.IsCapturing()) return;
  base::DictValue dict = child.ToEventParameters();
  dict.Set("child_len", base::ValueFromInt(length));
  AddCacheEntry(log, type, phase, std::move(dict));
}

base::DictValue RangeResultParams(const AvailableRange& range) {
  base::DictValue dict;
  if (range.net_error != 0) {
    dict.Set("net_error", base::ValueFromInt(range.net_error));
    return dict;
  }
  dict.Set("length", base::ValueFromInt(range.available_len));
  dict.Set("start", net::NetLogNumberValue(range.start));
  return dict;
}

}  // namespace disk_cache
