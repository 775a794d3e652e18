#ifndef BASE_THREADING_THREAD_NAME_REGISTRY_H_
#define BASE_THREADING_THREAD_NAME_REGISTRY_H_

// The process-wide table of thread names. Names are interned: each distinct
// text is stored once and never freed, so the pointers handed out stay valid
// for the life of the process and may be read without the lock.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/synchronization/lock.h"
#include "base/threading/platform_thread.h"

namespace base {

class ThreadNameRegistry {
 public:
  // The leaky process-wide instance, created on first use.
  static ThreadNameRegistry& Instance();

  ThreadNameRegistry();
  ThreadNameRegistry(const ThreadNameRegistry&) = delete;
  ThreadNameRegistry& operator=(const ThreadNameRegistry&) = delete;

  // A thread created through PlatformThreadCreate starts (with the empty
  // name) and ends.
  void RegisterThread(PlatformThreadHandle handle, PlatformThreadId id);
  // `handle` must be registered (fatal check otherwise). The id mapping is
  // kept when a newer thread already reused the id.
  void RemoveThread(PlatformThreadHandle handle, PlatformThreadId id);

  // The name of the thread with kernel id `id`; "" when it has none.
  const char* NameOf(PlatformThreadId id);

  // Names the calling thread. A thread that was not registered (such as the
  // main thread) is recorded as the main thread. Returns the interned text.
  const char* SetCurrentName(std::string_view name);

 private:
  // Guarded by lock_.
  const char* Intern(std::string_view name);

  Lock lock_;
  std::set<std::string, std::less<>> interned_names_;
  std::map<PlatformThreadId, PlatformThreadHandle> id_to_handle_;
  std::map<PlatformThreadHandle, const char*> handle_to_name_;
  const char* const empty_name_;
  const char* main_thread_name_ = nullptr;
  PlatformThreadId main_thread_id_ = 0;
};

}  // namespace base

#endif  // BASE_THREADING_THREAD_NAME_REGISTRY_H_
