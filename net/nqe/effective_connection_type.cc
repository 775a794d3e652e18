/*
 * One table, indexed by the enumerator's value, answers the name and RTT lookups and, searched
 * linearly, the lookup from a name back to its type.
 */
#include "net/nqe/effective_connection_type.h"

#include <iterator>

#include "base/check.h"

namespace net {
namespace {

struct TypeRow {
  std::string_view name;
  int64_t typical_http_rtt_ms;
};

// Row order must follow the enumerators: k3G is 4, so row 4 must be the "3G" one. kLast, 6, equals
// the row count and so fails the check in RowOf.
constexpr TypeRow kTypes[] = {
    {"Unknown", 0}, {"Offline", 0}, {"Slow-2G", 3600},
    {"2G", 1800},   {"3G", 450},    {"4G", 175},
};

const TypeRow& RowOf(EffectiveConnectionType type) {
  const int32_t index = static_cast<int32_t>(type);
  CHECK(index >= 0 && index < static_cast<int32_t>(std::size(kTypes)))
      << "not an effective connection type: " << index;
  return kTypes[index];
}

}  // namespace

std::string_view EffectiveConnectionTypeName(EffectiveConnectionType type) {
  return RowOf(type).name;
}

std::optional<EffectiveConnectionType> EffectiveConnectionTypeFromName(
    std::string_view name) {
  // The table spells this class with a hyphen, so the loop alone would miss this form.
  if (name == "Slow2G") return EffectiveConnectionType::kSlow2G;
  for (size_t i = 0; i < std::size(kTypes); ++i) {
    if (kTypes[i].name == name)
      return static_cast<EffectiveConnectionType>(i);
  }
  return std::nullopt;
}

base::TimeDelta TypicalHttpRttForEffectiveConnectionType(
    EffectiveConnectionType type) {
  return base::TimeDelta::FromMilliseconds(RowOf(type).typical_http_rtt_ms);
}

}  // namespace net
