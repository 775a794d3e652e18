// The priority of a network request, lowest first.

#ifndef NET_BASE_REQUEST_PRIORITY_H_
#define NET_BASE_REQUEST_PRIORITY_H_

#include <cstdint>
#include <string_view>

namespace net {

enum class NetRequestPriority : int32_t {
  THROTTLED = 0,
  IDLE = 1,
  LOWEST = 2,
  LOW = 3,
  MEDIUM = 4,
  HIGHEST = 5,
};

// The connection layers' name for the same priority.
using RequestPriority = NetRequestPriority;

// "THROTTLED" ... "HIGHEST"; fatal for any other value.
std::string_view NetRequestPriorityToString(NetRequestPriority priority);

}  // namespace net

#endif  // NET_BASE_REQUEST_PRIORITY_H_
