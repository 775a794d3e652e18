// NetLogSourceType: the kind of object whose work an entry of the network
// event log records. The types are listed in
// net/log/net_log_source_type_list.h; their numbers are part of the log file
// format.

#ifndef NET_LOG_NET_LOG_SOURCE_TYPE_H_
#define NET_LOG_NET_LOG_SOURCE_TYPE_H_

#include <cstdint>

#include "base/values.h"

namespace net {

enum class NetLogSourceType : uint32_t {
#define NET_LOG_SOURCE_TYPE(name) name,
#include "net/log/net_log_source_type_list.h"
#undef NET_LOG_SOURCE_TYPE
};

inline constexpr uint32_t kNetLogSourceTypeCount = 53;

// The type's name ("NONE", "SOCKET", ...). A value outside the list is a
// fatal check.
const char* NetLogSourceTypeName(NetLogSourceType type);

// Name to number for every source type, built fresh on each call.
base::DictValue NetLogSourceTypesValue();

}  // namespace net

#endif  // NET_LOG_NET_LOG_SOURCE_TYPE_H_
