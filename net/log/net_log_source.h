// NetLogSource: the object whose work an entry of the network event log
// records: its type, its process-unique id (0: no source) and when it was
// created. A plain value, copied freely.

#ifndef NET_LOG_NET_LOG_SOURCE_H_
#define NET_LOG_NET_LOG_SOURCE_H_

#include <cstdint>

#include "base/time/time.h"
#include "base/values.h"
#include "net/log/net_log_source_type.h"

namespace net {

struct NetLogSource {
  static constexpr uint32_t kInvalidId = 0;

  // Type NONE, id 0, created now.
  NetLogSource();
  // Created now.
  NetLogSource(NetLogSourceType type, uint32_t id);
  NetLogSource(NetLogSourceType type, uint32_t id, base::MonotonicTime start);

  bool IsValid() const { return id != kInvalidId; }

  // Sets params["source_dependency"] to {"type": type, "id": id}.
  void AddToParams(base::DictValue& params) const;
  // An empty dictionary for an invalid source, else one holding only
  // "source_dependency".
  base::DictValue ToEventParameters() const;

  NetLogSourceType type;
  uint32_t id;
  base::MonotonicTime start_time;
};

}  // namespace net

#endif  // NET_LOG_NET_LOG_SOURCE_H_
