#include "net/log/net_log_event_type.h"

#include <iterator>

#include "base/check.h"

namespace net {

namespace {

// A plain array, so that its length still comes from the list: deducing a
// std::array over this many names passes clang's template nesting limit.
constexpr const char* kEventTypeNames[] = {
#define NET_LOG_EVENT_TYPE(name) #name,
#include "net/log/net_log_event_type_list.h"
#undef NET_LOG_EVENT_TYPE
};
static_assert(std::size(kEventTypeNames) == kNetLogEventTypeCount);

}  // namespace

const char* NetLogEventTypeName(NetLogEventType type) {
  const auto index = static_cast<int32_t>(type);
  CHECK(index >= 0 && index < kNetLogEventTypeCount)
      << "invalid event type " << index;
  return kEventTypeNames[index];
}

base::DictValue NetLogEventTypesValue() {
  base::DictValue dict;
  base::DictReserve(dict, std::size(kEventTypeNames));
  for (int32_t i = 0; i < kNetLogEventTypeCount; ++i)
    base::DictSetInt(dict, kEventTypeNames[i], i);
  return dict;
}

}  // namespace net
