/*
 * Finds a thread's name in two steps, from kernel id to handle and from handle to interned text,
 * with both maps under one lock. Registering enters a thread with the empty name, naming swaps the
 * pointer, and removal drops the mappings but not the text. A thread that names itself without
 * being registered goes into a single separate record, which lookups try first. Each thread also
 * keeps its own name in a thread-local pointer, read without the lock.
 */
#include "base/threading/thread_name_registry.h"

#include "base/check.h"
#include "base/lazy_instance.h"
#include "base/task/common/task_trace_context.h"

namespace base {

namespace {

LazyInstanceState g_registry_state{0};

// The calling thread's current name (interned), null until it gets one.
thread_local const char* g_current_name = nullptr;

}  // namespace

ThreadNameRegistry& ThreadNameRegistry::Instance() {
  if (LazyInstanceBegin(&g_registry_state)) {
    // Leaky: threads may still name themselves or exit after static
    // destruction.
    LazyInstanceComplete(&g_registry_state, new ThreadNameRegistry);
  }
  return *reinterpret_cast<ThreadNameRegistry*>(g_registry_state.load());
}

// Relies on interned_names_ being declared before empty_name_, and so being constructed first.
ThreadNameRegistry::ThreadNameRegistry()
    : empty_name_(interned_names_.emplace("").first->c_str()) {}

const char* ThreadNameRegistry::Intern(std::string_view name) {
  auto it = interned_names_.find(name);
  if (it == interned_names_.end())
    it = interned_names_.emplace(name).first;
  // Set nodes do not move when others are inserted, so this pointer stays valid as the set grows.
  return it->c_str();
}

void ThreadNameRegistry::RegisterThread(PlatformThreadHandle handle,
                                        PlatformThreadId id) {
  AutoLock hold(lock_);
  id_to_handle_[id] = handle;
  handle_to_name_[handle] = empty_name_;
}

void ThreadNameRegistry::RemoveThread(PlatformThreadHandle handle,
                                      PlatformThreadId id) {
  AutoLock hold(lock_);
  auto name = handle_to_name_.find(handle);
  CHECK(name != handle_to_name_.end());
  handle_to_name_.erase(name);
  auto entry = id_to_handle_.find(id);
  // If handles A and B were both registered with id 7, the id maps to B, and removing A must leave
  // it there.
  if (entry != id_to_handle_.end() && entry->second == handle)
    id_to_handle_.erase(entry);
}

const char* ThreadNameRegistry::NameOf(PlatformThreadId id) {
  AutoLock hold(lock_);
  // The null test matters: main_thread_id_ starts as 0, so without it a lookup of id 0 could
  // return null instead of "".
  if (main_thread_name_ && id == main_thread_id_)
    return main_thread_name_;
  auto entry = id_to_handle_.find(id);
  if (entry == id_to_handle_.end())
    return empty_name_;
  auto name = handle_to_name_.find(entry->second);
  return name != handle_to_name_.end() ? name->second : empty_name_;
}

const char* ThreadNameRegistry::SetCurrentName(std::string_view name) {
  const PlatformThreadId id = CurrentThreadId();
  const char* interned = nullptr;
  {
    AutoLock hold(lock_);
    interned = Intern(name);
    g_current_name = interned;
    auto entry = id_to_handle_.find(id);
    if (entry == id_to_handle_.end()) {
      // There is one such record, so another unregistered thread naming itself replaces it.
      main_thread_name_ = interned;
      main_thread_id_ = id;
    } else {
      handle_to_name_[entry->second] = interned;
    }
  }
  // Interned texts are never freed, so the trace context may keep it.
  TaskTraceContext::SetThreadName(interned);
  return interned;
}

const char* CurrentThreadName() {
  const char* name = g_current_name;
  return name ? name : "";
}

}  // namespace base
