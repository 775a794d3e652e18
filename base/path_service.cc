#include "base/path_service.h"

#include <map>

#include "base/base_paths.h"
#include "base/files/file_util.h"
#include "base/synchronization/lock.h"

namespace base {

namespace {

using PathProvider = bool (*)(int32_t key, FilePath* result);

// Tried in this order; the first that answers supplies the path.
constexpr PathProvider kProviders[] = {
    SourceRootPathProvider,
    PlatformPathProvider,
    BasePathProvider,
};

struct PathCache {
  Lock lock;
  std::map<int32_t, FilePath> paths;
};

PathCache& GetPathCache() {
  static PathCache* const cache = new PathCache();
  return *cache;
}

bool AskProviders(int32_t key, FilePath* result) {
  for (PathProvider provider : kProviders) {
    FilePath path;
    if (provider(key, &path)) {
      *result = std::move(path);
      return true;
    }
  }
  return false;
}

}  // namespace

bool PathServiceGet(int32_t key, FilePath* result) {
  // The working directory can change at any time, so it is never cached.
  if (key == PATH_CURRENT_DIR) return GetCurrentDirectory(result);

  PathCache& cache = GetPathCache();
  {
    AutoLock hold(cache.lock);
    const auto it = cache.paths.find(key);
    if (it != cache.paths.end()) {
      *result = it->second;
      return true;
    }
  }

  // Providers run unlocked: they ask PathServiceGet for the keys they build
  // on. Two threads may compute the same key; the later store wins.
  FilePath path;
  if (!AskProviders(key, &path) || path.empty()) return false;
  if (path.HasParentReference()) {
    path = MakeAbsoluteFilePath(path);
    if (path.empty()) return false;
  }

  *result = path;
  AutoLock hold(cache.lock);
  cache.paths.insert_or_assign(key, std::move(path));
  return true;
}

}  // namespace base
