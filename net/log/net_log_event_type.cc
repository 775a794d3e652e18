#include "net/log/net_log_event_type.h"

#include <array>

#include "base/check.h"

namespace net {

namespace {

constexpr std::array kEventTypeNames = {
#define NET_LOG_EVENT_TYPE(name) #name,
#include "net/log/net_log_event_type_list.h"
#undef NET_LOG_EVENT_TYPE
};
static_assert(kEventTypeNames.size() == kNetLogEventTypeCount);

}  // namespace

const char* NetLogEventTypeName(NetLogEventType type) {
  const auto index = static_cast<int32_t>(type);
  CHECK(index >= 0 && index < kNetLogEventTypeCount)
      << "invalid event type " << index;
  return kEventTypeNames[index];
}

base::DictValue NetLogEventTypesValue() {
  base::DictValue dict;
  base::DictReserve(dict, kEventTypeNames.size());
  for (int32_t i = 0; i < kNetLogEventTypeCount; ++i)
    base::DictSetInt(dict, kEventTypeNames[i], i);
  return dict;
}

}  // namespace net
