/*
 * Keeps the source type names in an array generated from the same list as the enum, so a type's
 * number is also its index.
 */
#include "net/log/net_log_source_type.h"

#include <array>

#include "base/check.h"

namespace net {

namespace {

constexpr std::array kSourceTypeNames = {
#define NET_LOG_SOURCE_TYPE(name) #name,
#include "net/log/net_log_source_type_list.h"
#undef NET_LOG_SOURCE_TYPE
};
static_assert(kSourceTypeNames.size() == kNetLogSourceTypeCount);

}  // namespace

const char* NetLogSourceTypeName(NetLogSourceType type) {
  const auto index = static_cast<uint32_t>(type);
  // One bound is enough: a negative number cast to the type wraps to a large unsigned index and
  // fails here too.
  CHECK(index < kNetLogSourceTypeCount) << "invalid source type " << index;
  return kSourceTypeNames[index];
}

base::DictValue NetLogSourceTypesValue() {
  base::DictValue dict;
  base::DictReserve(dict, kSourceTypeNames.size());
  for (uint32_t i = 0; i < kNetLogSourceTypeCount; ++i)
    base::DictSetInt(dict, kSourceTypeNames[i], static_cast<int32_t>(i));
  return dict;
}

}  // namespace net
