/*
 * Maps a code address to its module by taking the last module that starts at or below the address
 * and checking that the address lies within its size. Added modules are searched first, under a
 * lock; then come the cached native modules, and a miss creates a module that is cached if it
 * covers the address.
 */
#include "base/profiler/loaded_module_cache.h"

#include <algorithm>
#include <iterator>

namespace base {

LoadedModuleCache::LoadedModuleCache() = default;
LoadedModuleCache::~LoadedModuleCache() = default;

const LoadedModuleCache::Module* LoadedModuleCache::GetModuleForAddress(
    uintptr_t address) {
  {
    AutoLock guard(non_native_lock_);
    // The last module starting at or below the address.
    auto it = std::upper_bound(non_native_modules_.begin(),
                               non_native_modules_.end(), address,
                               ByBaseAddress());
    if (it != non_native_modules_.begin() &&
        Contains(**std::prev(it), address)) {
      return std::prev(it)->get();
    }
  }
  auto it = native_modules_.upper_bound(address);
  if (it != native_modules_.begin() && Contains(**std::prev(it), address))
    return std::prev(it)->get();

  std::unique_ptr<const Module> module = CreateModuleForAddress(address);
  if (!module || !Contains(*module, address))
    return nullptr;
  return native_modules_.insert(std::move(module)).first->get();
}

void LoadedModuleCache::AddNonNativeModules(
    std::vector<std::unique_ptr<const Module>> modules) {
  AutoLock guard(non_native_lock_);
  for (auto& module : modules)
    non_native_modules_.push_back(std::move(module));
  // Sorting moves only the owning pointers, so module addresses returned earlier stay valid. The
  // binary search in GetModuleForAddress depends on this order.
  std::sort(non_native_modules_.begin(), non_native_modules_.end(),
            ByBaseAddress());
}

}  // namespace base
