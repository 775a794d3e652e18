/*
 * Passes on the runtime's process type and folds raw types into thirteen values; 25, say, falls
 * through to 11.
 */
#include "lumo/core/process_type.h"

#include "base/threading/platform_thread.h"

namespace lumo::core {

int32_t CurrentProcessType() { return base::CurrentProcessShortType(); }

int32_t ShortProcessTypeOf(int32_t type) {
  if (type <= 0) return 0;
  if (type <= 9) return type;
  if (type == 11) return 10;
  if (type == 40) return 12;
  return 11;
}

}  // namespace lumo::core
