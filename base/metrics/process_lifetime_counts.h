// Counts that live until the process ends, for samples whose persistent
// storage could not be had. They stay reachable, so leak checkers accept
// them.

#ifndef BASE_METRICS_PROCESS_LIFETIME_COUNTS_H_
#define BASE_METRICS_PROCESS_LIFETIME_COUNTS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace base::metrics_internal {

// `count` zeroed counts, never freed. Thread-safe.
std::atomic<int32_t>* AllocateProcessLifetimeCounts(size_t count);

}  // namespace base::metrics_internal

#endif  // BASE_METRICS_PROCESS_LIFETIME_COUNTS_H_
