// LoadedModuleCache: the loaded modules (executable and shared libraries)
// that code addresses were found in, kept so that later look-ups of
// addresses in the same module are answered without asking the dynamic
// loader again.

#ifndef BASE_PROFILER_LOADED_MODULE_CACHE_H_
#define BASE_PROFILER_LOADED_MODULE_CACHE_H_

#include <stdint.h>

#include <memory>
#include <set>
#include <vector>

#include "base/debug/stack_trace_module.h"
#include "base/synchronization/lock.h"

namespace base {

class LoadedModuleCache {
 public:
  using Module = PosixModule;

  LoadedModuleCache();
  LoadedModuleCache(const LoadedModuleCache&) = delete;
  LoadedModuleCache& operator=(const LoadedModuleCache&) = delete;
  ~LoadedModuleCache();

  // The module containing `address` (base <= address < base + size),
  // describing the loaded file that holds it when it is not cached yet;
  // null when no loaded file does. The module lives as long as the cache.
  const Module* GetModuleForAddress(uintptr_t address);

  // Adds modules that are not files of this process (code generated at run
  // time, for instance); these are searched first. May be called from any
  // thread.
  void AddNonNativeModules(std::vector<std::unique_ptr<const Module>> modules);

 private:
  struct ByBaseAddress {
    using is_transparent = void;
    bool operator()(const std::unique_ptr<const Module>& a,
                    const std::unique_ptr<const Module>& b) const {
      return a->GetBaseAddress() < b->GetBaseAddress();
    }
    bool operator()(const std::unique_ptr<const Module>& a,
                    uintptr_t b) const {
      return a->GetBaseAddress() < b;
    }
    bool operator()(uintptr_t a,
                    const std::unique_ptr<const Module>& b) const {
      return a < b->GetBaseAddress();
    }
  };

  static bool Contains(const Module& module, uintptr_t address) {
    return module.GetBaseAddress() <= address &&
           address - module.GetBaseAddress() < module.GetSize();
  }

  // Modules of the process's own loaded files, used by one thread.
  std::set<std::unique_ptr<const Module>, ByBaseAddress> native_modules_;

  Lock non_native_lock_;
  // Sorted by base address; guarded by `non_native_lock_`.
  std::vector<std::unique_ptr<const Module>> non_native_modules_;
};

}  // namespace base

#endif  // BASE_PROFILER_LOADED_MODULE_CACHE_H_
