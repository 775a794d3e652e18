// NetLogEntry: one entry of the network event log as observers receive it,
// and the millisecond texts under which the log writes times.

#ifndef NET_LOG_NET_LOG_ENTRY_H_
#define NET_LOG_NET_LOG_ENTRY_H_

#include <string>

#include "base/time/time.h"
#include "base/values.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source.h"

namespace net {

// Owns its parameters; exists only while one entry is handed out, so it is
// moved, never copied.
struct NetLogEntry {
  NetLogEntry(NetLogEventType type, NetLogSource source, NetLogEventPhase phase,
              base::MonotonicTime time, base::DictValue params);
  NetLogEntry(NetLogEntry&&) noexcept;
  NetLogEntry& operator=(NetLogEntry&&) noexcept;
  NetLogEntry(const NetLogEntry&) = delete;
  NetLogEntry& operator=(const NetLogEntry&) = delete;
  ~NetLogEntry();

  // {"time", "source": {"id", "type", "start_time"}, "type", "phase"} and,
  // when there are parameters, a copy of them under "params".
  base::DictValue ToDict() const;

  NetLogEventType type;
  NetLogSource source;
  NetLogEventPhase phase;
  base::MonotonicTime time;
  base::DictValue params;
};

// Milliseconds (truncated toward zero) as decimal text; the infinite times
// are written as their raw microsecond counts.
std::string NetLogTimeText(base::MonotonicTime time);

// A wall-clock time moved onto the monotonic time base of the log, as
// NetLogTimeText writes it.
std::string NetLogWallTimeText(base::WallTime time);

}  // namespace net

#endif  // NET_LOG_NET_LOG_ENTRY_H_
