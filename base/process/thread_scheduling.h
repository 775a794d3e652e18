// How a thread type reaches the kernel: the thread joins the type's control
// groups (when the system prepared them), and gets the real-time scheduler
// (kRealtime) or the type's nice value.
//
// The thread-type code (base/threading/current_thread_type.h) applies types
// through SetThreadSchedulingForType; this file installs it there at start-up.

#ifndef BASE_PROCESS_THREAD_SCHEDULING_H_
#define BASE_PROCESS_THREAD_SCHEDULING_H_

#include <cstdint>

#include "base/files/file_path.h"
#include "base/threading/platform_thread.h"

namespace base {

// Applies `type` to thread `thread_id` of this process: writes the id to
// the "tasks" file of the type's group below "/sys/fs/cgroup/cpuset" and
// ".../schedtune" ("vellum", "vellum/urgent" or "vellum/non-urgent") where
// that group exists; then SCHED_RR priority 8 for kRealtime, and the type's
// nice value for the others or when real-time scheduling is refused.
// Failures leave the thread as it was.
void SetThreadSchedulingForType(PlatformThreadId thread_id, ThreadType type);

// SetThreadSchedulingForType for the calling thread when `allowed` is 1.
void SetCurrentThreadSchedulingIfAllowed(uint8_t allowed, ThreadType type);

// 10, 2, 0, -8, -8, -10 for the types from kBackground to kRealtime; any
// other value is a fatal check.
int NiceValueForThreadType(ThreadType type);

namespace internal {
// SetThreadSchedulingForType with the control groups below `cgroup_root`.
void SetThreadSchedulingForTypeUnder(const FilePath& cgroup_root,
                                     PlatformThreadId thread_id,
                                     ThreadType type);
}  // namespace internal

}  // namespace base

#endif  // BASE_PROCESS_THREAD_SCHEDULING_H_
