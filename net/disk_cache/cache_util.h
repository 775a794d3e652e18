// Helpers every disk store shares for its directory: moving a damaged cache
// out of the way and deleting it in the background, and choosing a default
// size from the free disk space.
//
// Wiping is guarded: a directory is moved or deleted only when it is empty
// or holds one of this system's stores, so a wrong path handed to a cache
// can never destroy someone else's files. A store is known by the mark its
// "index" file starts with or, when that header is what was damaged, by
// its files: nothing but the names the store makes, and a data file that
// opens with the store's mark.

#ifndef NET_DISK_CACHE_CACHE_UTIL_H_
#define NET_DISK_CACHE_CACHE_UTIL_H_

#include <cstdint>
#include <string>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "net/disk_cache/disk_cache.h"

namespace disk_cache {

// The i-th (0..99) name a damaged `directory` is moved to: its sibling
// "old_" + base name + "_%03d".
base::FilePath OldCacheDirectoryName(const base::FilePath& directory, int i);

// Whether `directory` may be wiped: it is missing or empty, its "index"
// starts with a store's mark, or it holds a store whose index lost it.
bool LooksLikeCacheDirectory(const base::FilePath& directory);

// Moves `directory` aside on a worker and deletes every old copy in the
// background; `callback` runs on the calling sequence with whether the
// directory is gone.
void CleanupDirectory(const base::FilePath& directory,
                      base::SingleUseCallback<void(bool)> callback);
// The same on the calling thread, which must be allowed to block.
[[nodiscard]] bool CleanupDirectorySync(const base::FilePath& directory);
// The move and the scheduling of the deletion, without the thread hop.
[[nodiscard]] bool CleanupDirectoryInternal(const base::FilePath& directory);

// Deletes the folder with everything inside (`remove_folder`), or only what
// is inside it, stopping at the first failure. False when something could
// not be deleted or the folder does not look like a cache.
[[nodiscard]] bool DeleteCacheContents(const base::FilePath& path,
                                       bool remove_folder);
[[nodiscard]] inline bool DeleteCache(const base::FilePath& path,
                                      bool remove_folder) {
  return DeleteCacheContents(path, remove_folder);
}

// A default maximum size for a cache of `kind` given the free disk space
// (-1: unknown).
int32_t SuggestedCacheSize(int64_t available, CacheKind kind);
inline int32_t PreferredCacheSize(int64_t available, CacheKind kind) {
  return SuggestedCacheSize(available, kind);
}

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_CACHE_UTIL_H_
