// The identity of a simple-store directory: the 24-byte fake index file
// "index" that says which format the directory holds, created on first use
// and upgraded from the previous readable version; and the removal of index
// files from a directory that holds nothing else.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_VERSION_UPGRADE_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_VERSION_UPGRADE_H_

#include <array>
#include <cstdint>

#include "base/files/file_path.h"
#include "net/disk_cache/cache_file_operations.h"

namespace disk_cache {

inline constexpr uint32_t kSimpleVersion = 9;
inline constexpr uint32_t kMinVersionAbleToUpgrade = 8;
inline constexpr int kFakeIndexSize = 24;
inline constexpr char kFakeIndexFileName[] = "index";
inline constexpr char kIndexDirName[] = "index-dir";

struct FakeIndexHeader {
  uint64_t magic = 0;
  uint32_t version = 0;
  uint32_t zero = 0;
  uint32_t zero2 = 0;
  uint32_t encryption_flag = 0;

  std::array<uint8_t, kFakeIndexSize> Serialize() const;
  static FakeIndexHeader Parse(const uint8_t* bytes);
};

// The result codes of the structure check.
enum class SimpleCacheConsistencyResult : int32_t {
  kCreateDirectoryFailed = 1,
  kBadFakeIndexFile = 2,
  kBadInitialMagicNumber = 3,
  kVersionTooOld = 4,
  kVersionFromTheFuture = 5,
  kBadZeroCheck = 6,
  kWriteFakeIndexFailed = 8,
  kReplaceFileFailed = 9,
  kBadFakeIndexReadSize = 10,
  kEncryptionStatusChanged = 11,
  kOk = 12,
  kOkFoundIndex = 13,
  kUpgradedFrom8 = 14,
};

inline bool IsSuccess(SimpleCacheConsistencyResult result) {
  return result == SimpleCacheConsistencyResult::kOk ||
         result == SimpleCacheConsistencyResult::kOkFoundIndex ||
         result == SimpleCacheConsistencyResult::kUpgradedFrom8;
}

[[nodiscard]] SimpleCacheConsistencyResult CheckCacheDirectoryStructure(
    CacheFileOperations* ops, const base::FilePath& path);
[[nodiscard]] bool WriteFakeIndex(CacheFileOperations* ops,
                                  const base::FilePath& path);
// When the directory holds nothing but index files, deletes them.
[[nodiscard]] bool DeleteIndexFilesIfOnlyIndex(const base::FilePath& path);

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_VERSION_UPGRADE_H_
