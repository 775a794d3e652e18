#include "base/process/thread_scheduling.h"

#include <sched.h>

#include "base/files/file_util.h"
#include "base/notreached.h"
#include "base/strings/string_number_conversions.h"
#include "base/threading/current_thread_type.h"

namespace base {

namespace {

constexpr char kCgroupRoot[] = "/sys/fs/cgroup";
constexpr const char* kControllers[] = {"cpuset", "schedtune"};
constexpr int kRealtimePriority = 8;

FilePath GroupDirectory(const FilePath& controller, ThreadType type) {
  const FilePath group = controller.Append("vellum");
  switch (type) {
    case ThreadType::kBackground:
    case ThreadType::kLow:
      return group.Append("non-urgent");
    case ThreadType::kDefault:
      return group;
    case ThreadType::kHigh:
    case ThreadType::kHigher:
    case ThreadType::kRealtime:
      return group.Append("urgent");
  }
  NOTREACHED() << "thread type " << static_cast<int32_t>(type);
}

// The groups only exist where the system set them up; elsewhere (the usual
// case) nothing happens.
void JoinControlGroup(PlatformThreadId thread_id, const FilePath& controller,
                      ThreadType type) {
  const FilePath group = GroupDirectory(controller, type);
  if (!DirectoryExists(group)) return;
  // Joining is advisory: a group that refuses the thread leaves it where it
  // is, as on a system without groups.
  (void)WriteFile(group.Append("tasks"), FormatDecimal(thread_id));
}

}  // namespace

namespace internal {

void SetThreadSchedulingForTypeUnder(const FilePath& cgroup_root,
                                     PlatformThreadId thread_id,
                                     ThreadType type) {
  NiceValueForThreadType(type);  // Validates the type first.
  for (const char* controller : kControllers) {
    JoinControlGroup(thread_id, cgroup_root.Append(controller), type);
  }
  if (type == ThreadType::kRealtime) {
    const sched_param param = {.sched_priority = kRealtimePriority};
    const pid_t target = thread_id == CurrentThreadId() ? 0 : thread_id;
    if (sched_setscheduler(target, SCHED_RR, &param) == 0) return;
  }
  // Without the right to change its nice value the thread keeps running at
  // the one it has, as the thread type is a hint.
  (void)SetThreadNiceValue(thread_id, type);
}

}  // namespace internal

void SetThreadSchedulingForType(PlatformThreadId thread_id, ThreadType type) {
  internal::SetThreadSchedulingForTypeUnder(FilePath(kCgroupRoot), thread_id,
                                            type);
}

void SetCurrentThreadSchedulingIfAllowed(uint8_t allowed, ThreadType type) {
  if (allowed == 1) SetThreadSchedulingForType(CurrentThreadId(), type);
}

int NiceValueForThreadType(ThreadType type) { return ThreadTypeNiceValue(type); }

}  // namespace base

// Installs the real scheduling function before main. The build links this
// object into every program that links base (see base/CMakeLists.txt), since
// nothing else may refer to it.
extern "C" {
extern const bool zv_thread_scheduling_installed;
const bool zv_thread_scheduling_installed =
    (base::internal::SetThreadSchedulingFunctionForTesting(
         &base::SetThreadSchedulingForType),
     true);
}
