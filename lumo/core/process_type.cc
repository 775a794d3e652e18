#include "lumo/core/process_type.h"

#include <atomic>

namespace lumo::core {

namespace {
std::atomic<int32_t> g_process_type{0};
}  // namespace

void SetCurrentProcessType(int32_t type) {
  g_process_type.store(type, std::memory_order_relaxed);
}

int32_t CurrentProcessType() {
  return g_process_type.load(std::memory_order_relaxed);
}

int32_t ShortProcessTypeOf(int32_t type) {
  if (type <= 0) return 0;
  if (type <= 9) return type;
  if (type == 11) return 10;
  if (type == 40) return 12;
  return 11;
}

}  // namespace lumo::core
