// NetLogEventType: what an entry of the network event log records, and
// NetLogEventPhase: whether it begins, ends or marks a single point. The
// types are listed in net/log/net_log_event_type_list.h; their numbers are
// part of the log file format.

#ifndef NET_LOG_NET_LOG_EVENT_TYPE_H_
#define NET_LOG_NET_LOG_EVENT_TYPE_H_

#include <cstdint>

#include "base/values.h"

namespace net {

enum class NetLogEventType : int32_t {
#define NET_LOG_EVENT_TYPE(name) name,
#include "net/log/net_log_event_type_list.h"
#undef NET_LOG_EVENT_TYPE
};

inline constexpr int32_t kNetLogEventTypeCount = 627;

enum class NetLogEventPhase : int32_t {
  NONE = 0,  // A single point in time.
  BEGIN = 1,
  END = 2,
};

// The type's name ("CANCELLED", "SOCKET_ALIVE", ...). A value outside the
// list is a fatal check.
const char* NetLogEventTypeName(NetLogEventType type);

// Name to number for every event type, built fresh on each call.
base::DictValue NetLogEventTypesValue();

}  // namespace net

#endif  // NET_LOG_NET_LOG_EVENT_TYPE_H_
