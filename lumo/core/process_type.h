// The current process's type as the channel metrics sample it: the
// runtime's process-type record (base/threading/platform_thread.h), which
// nothing in the program sets, so 0 (unspecified).

#ifndef LUMO_CORE_PROCESS_TYPE_H_
#define LUMO_CORE_PROCESS_TYPE_H_

#include <cstdint>

namespace lumo::core {

// The runtime's record of the process's type (any thread).
int32_t CurrentProcessType();

// `type` folded into 0..12: 0 unspecified, 1-9 kept, 11 as 10, 40 as 12,
// every other type (10, 12-39, 41 and beyond) as 11.
int32_t ShortProcessTypeOf(int32_t type);
// The sample of the channels' process-type histograms.
inline int32_t ShortProcessType() {
  return ShortProcessTypeOf(CurrentProcessType());
}

}  // namespace lumo::core

#endif  // LUMO_CORE_PROCESS_TYPE_H_
