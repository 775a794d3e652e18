/*
 * Turns a request priority into its enumerator's name through a switch without a default, so a
 * value outside the enum falls past every case and ends the process at NOTREACHED.
 */
#include "net/base/request_priority.h"

#include "base/notreached.h"

namespace net {

std::string_view NetRequestPriorityToString(NetRequestPriority priority) {
  switch (priority) {
    case NetRequestPriority::THROTTLED:
      return "THROTTLED";
    case NetRequestPriority::IDLE:
      return "IDLE";
    case NetRequestPriority::LOWEST:
      return "LOWEST";
    case NetRequestPriority::LOW:
      return "LOW";
    case NetRequestPriority::MEDIUM:
      return "MEDIUM";
    case NetRequestPriority::HIGHEST:
      return "HIGHEST";
  }
  NOTREACHED() << "unknown request priority " << static_cast<int>(priority);
}

}  // namespace net
