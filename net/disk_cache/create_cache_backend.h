// The one entry point that builds the store behind an HTTP cache: a memory
// store at once, or a disk store asynchronously under a recovery policy
// that may wipe the directory and try once more.

#ifndef NET_DISK_CACHE_CREATE_CACHE_BACKEND_H_
#define NET_DISK_CACHE_CREATE_CACHE_BACKEND_H_

#include <cstdint>
#include <memory>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "net/base/net_completion_callback.h"
#include "net/disk_cache/backend_cleanup_tracker.h"
#include "net/disk_cache/cache_file_operations.h"
#include "net/disk_cache/disk_cache.h"

namespace net {
class NetLog;
}

namespace disk_cache {

enum class BackendChoice : int32_t {
  kDefault = 0,
  kBlockFile = 1,
  kSimple = 2,
  kSql = 3,
};

enum class ResetPolicy : int32_t {
  // Wipe the directory before the first attempt.
  kResetOnStart = 0,
  // Wipe and retry once when the first attempt fails.
  kResetOnError = 1,
  // Never wipe.
  kNeverReset = 2,
};

// What one attempt at a disk store is built from.
struct DiskStoreParams {
  BackendChoice choice = BackendChoice::kDefault;
  base::FilePath path;
  BackendCleanupTrackerRef tracker;
  int64_t max_bytes = 0;
  CacheKind kind = kDiskCacheKind;
  net::NetLog* net_log = nullptr;
  CacheFileOperationsFactoryRef file_operations_factory;
};

// Builds a disk store and starts its initialisation, which reports through
// `init_done` later. Null when the store refuses the parameters (then
// `init_done` is dropped).
using DiskStoreBuilder = base::ReusableCallback<std::unique_ptr<DiskCacheBackend>(
    const DiskStoreParams& params, net::NetCompletionCallback init_done)>;

// Kind 1: the final result, the callback is never run. Any other kind:
// {ERR_IO_PENDING, none}, and the callback runs once, later, on the calling
// sequence.
[[nodiscard]] BackendCreationResult CreateCacheBackend(
    CacheKind kind, BackendChoice choice,
    CacheFileOperationsFactoryRef file_operations_factory,
    const base::FilePath& path, int64_t max_bytes, ResetPolicy reset_policy,
    net::NetLog* net_log, BackendCreationCallback callback);

// The work of CreateCacheBackend.
[[nodiscard]] BackendCreationResult CreateCacheBackendImpl(
    CacheKind kind, BackendChoice choice,
    CacheFileOperationsFactoryRef file_operations_factory,
    const base::FilePath& path, int64_t max_bytes, ResetPolicy reset_policy,
    net::NetLog* net_log, BackendCreationCallback callback);

// Replaces the builder of disk stores while it lives (tests only).
class ScopedDiskStoreBuilderForTesting {
 public:
  explicit ScopedDiskStoreBuilderForTesting(DiskStoreBuilder builder);
  ~ScopedDiskStoreBuilderForTesting();
  ScopedDiskStoreBuilderForTesting(const ScopedDiskStoreBuilderForTesting&) =
      delete;
  ScopedDiskStoreBuilderForTesting& operator=(
      const ScopedDiskStoreBuilderForTesting&) = delete;

 private:
  DiskStoreBuilder previous_;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_CREATE_CACHE_BACKEND_H_
