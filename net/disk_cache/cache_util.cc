#include "net/disk_cache/cache_util.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/feature_list.h"
#include "base/feature_list_params.h"
#include "base/files/file.h"
#include "base/files/file_deletion.h"
#include "base/files/file_move.h"
#include "base/files/file_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_pool.h"
#include "base/threading/scoped_blocking_call.h"

namespace disk_cache {

namespace {

constexpr int kMaxOldDirectories = 100;
constexpr int64_t kMiB = 1024 * 1024;
constexpr int64_t kDefaultCacheSize = 80 * kMiB;

constexpr base::Feature kChangeGeneratedCodeCacheSize{
    "ChangeGeneratedCodeCacheSize", base::FEATURE_DISABLED_BY_DEFAULT};

// The first bytes of "index" that each store writes (little-endian).
constexpr uint8_t kBlockFileIndexMark[] = {0xC3, 0xCA, 0x03, 0xC1};
constexpr uint8_t kSimpleIndexMark[] = {0x30, 0x5C, 0x72, 0xA7,
                                        0x1B, 0x6D, 0xFB, 0xFC};
constexpr char kSqlIndexMark[] = "SQLCache";

// The first bytes of each store's data files: the block files, the simple
// store's entry files (the same number that opens its index) and the SQL
// store's shard databases.
constexpr uint8_t kBlockFileDataMark[] = {0xC3, 0xCA, 0x04, 0xC1};
constexpr char kSqlDataMark[] = "SQLite format 3";

bool StartsWith(const std::string& text, const void* mark, size_t size) {
  return text.size() >= size && text.compare(0, size, static_cast<const char*>(mark), size) == 0;
}

bool IsDecimal(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLowerHex(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// "data_" + a number: a block file.
bool IsBlockFileDataName(std::string_view name) {
  return name.starts_with("data_") && IsDecimal(name.substr(5));
}

bool IsBlockFileName(std::string_view name) {
  return name == "index" || IsBlockFileDataName(name) ||
         (name.starts_with("f_") && name.size() >= 8 && name.size() <= 9 &&
          IsLowerHex(name.substr(2)));
}

// 16 hexadecimal digits, "_" and a stream file's suffix: an entry file.
bool IsSimpleEntryName(std::string_view name) {
  return name.size() == 18 && IsLowerHex(name.substr(0, 16)) && name[16] == '_' &&
         (name[17] == '0' || name[17] == '1' || name[17] == 's');
}

bool IsSimpleName(std::string_view name) {
  return name == "index" || name == "index-dir" || name == "upgrade-index" ||
         IsSimpleEntryName(name) || name.starts_with("todelete_");
}

// "sqldb" + a shard number: a shard database.
bool IsSqlDataName(std::string_view name) {
  return name.starts_with("sqldb") && IsDecimal(name.substr(5));
}

bool IsSqlName(std::string_view name) {
  if (name == "index") return true;
  for (std::string_view side : {"-wal", "-shm", "-journal"}) {
    if (name.ends_with(side)) name.remove_suffix(side.size());
  }
  return IsSqlDataName(name);
}

// What a store leaves in its directory besides "index": the names it
// makes, the names of its data files and their first bytes.
struct StoreLayout {
  bool (*is_name)(std::string_view);
  bool (*is_data_file)(std::string_view);
  const void* data_mark;
  size_t data_mark_size;
};

constexpr StoreLayout kStoreLayouts[] = {
    {&IsBlockFileName, &IsBlockFileDataName, kBlockFileDataMark,
     sizeof(kBlockFileDataMark)},
    {&IsSimpleName, &IsSimpleEntryName, kSimpleIndexMark, sizeof(kSimpleIndexMark)},
    {&IsSqlName, &IsSqlDataName, kSqlDataMark, sizeof(kSqlDataMark) - 1},
};

// Up to `size` first bytes of the file at `path`; empty when it cannot be
// read.
std::string ReadHead(const base::FilePath& path, size_t size) {
  base::File file(path, base::File::FLAG_OPEN | base::File::FLAG_READ);
  if (!base::FileIsValid(file)) return std::string();
  std::string head(size, '\0');
  const int read = file.Read(0, head.data(), static_cast<int>(head.size()));
  head.resize(read > 0 ? static_cast<size_t>(read) : 0);
  return head;
}

// A store whose "index" lost its mark (the header is what was damaged) is
// still known by its files: every name in the directory is one the store
// makes, and one of its data files still opens with the store's mark.
bool IsStoreWithDamagedIndex(const base::FilePath& directory,
                             const std::vector<std::string>& names) {
  for (const StoreLayout& layout : kStoreLayouts) {
    if (!std::all_of(names.begin(), names.end(),
                     [&](const std::string& n) { return layout.is_name(n); })) {
      continue;
    }
    for (const std::string& name : names) {
      if (layout.is_data_file(name) &&
          StartsWith(ReadHead(directory.Append(name), layout.data_mark_size),
                     layout.data_mark, layout.data_mark_size)) {
        return true;
      }
    }
  }
  return false;
}

// The names directly inside `path` other than "." and "..", or nullopt when
// it cannot be listed.
std::optional<std::vector<std::string>> ListChildren(
    const base::FilePath& path) {
  DIR* dir = opendir(path.value().c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Deletes the children of `path`, "index" last so that a deletion cut short
// leaves a directory that is still recognised as a cache.
bool DeleteChildren(const base::FilePath& path) {
  std::optional<std::vector<std::string>> names = ListChildren(path);
  if (!names) return false;
  std::stable_partition(names->begin(), names->end(),
                        [](const std::string& n) { return n != "index"; });
  for (const std::string& name : *names) {
    if (!base::DeleteRecursively(path.Append(name))) return false;
  }
  return true;
}

void DeleteOldCacheDirectories(const base::FilePath& directory) {
  for (int i = 0; i < kMaxOldDirectories; ++i) {
    const base::FilePath old = OldCacheDirectoryName(directory, i);
    // Best effort: what stays is tried again at the next start.
    if (base::PathExists(old)) (void)DeleteCacheContents(old, true);
  }
}

}  // namespace

base::FilePath OldCacheDirectoryName(const base::FilePath& directory, int i) {
  char suffix[16];
  snprintf(suffix, sizeof(suffix), "_%03d", i);
  return directory.DirName().Append("old_" + directory.BaseName().value() +
                                     suffix);
}

bool LooksLikeCacheDirectory(const base::FilePath& directory) {
  std::optional<std::vector<std::string>> names = ListChildren(directory);
  if (!names) return !base::PathExists(directory);
  if (names->empty()) return true;
  const std::string head = ReadHead(directory.Append("index"), 8);
  return StartsWith(head, kBlockFileIndexMark, sizeof(kBlockFileIndexMark)) ||
         StartsWith(head, kSimpleIndexMark, sizeof(kSimpleIndexMark)) ||
         StartsWith(head, kSqlIndexMark, sizeof(kSqlIndexMark) - 1) ||
         IsStoreWithDamagedIndex(directory, *names);
}

bool CleanupDirectoryInternal(const base::FilePath& directory) {
  const base::FilePath path = directory.StripTrailingSeparators();
  const std::string name = path.BaseName().value();
  bool moved = false;
  if (!name.empty() && name != "/" && name != "." && name != "..") {
    if (!LooksLikeCacheDirectory(path)) {
      LOG(ERROR) << "Refusing to move a directory that is not a cache: "
                 << path.value();
    } else {
      for (int i = 0; i < kMaxOldDirectories; ++i) {
        const base::FilePath old = OldCacheDirectoryName(path, i);
        if (base::PathExists(old)) continue;
        // A rename, or across file systems a copy and a delete; a path
        // through a parent reference is not moved at all.
        moved = base::MovePath(path, old);
        break;
      }
    }
  }
  base::PostTaskToThreadPool(
      FROM_HERE,
      {base::TaskPriority::BEST_EFFORT,
       base::TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN, base::MayBlock()},
      base::BindSingleUse(&DeleteOldCacheDirectories, path));
  return moved;
}

bool CleanupDirectorySync(const base::FilePath& directory) {
  base::ScopedBlockingCall blocking(FROM_HERE, base::BlockingType::MAY_BLOCK);
  return CleanupDirectoryInternal(directory);
}

void CleanupDirectory(const base::FilePath& directory,
                      base::SingleUseCallback<void(bool)> callback) {
  auto result = std::make_shared<bool>(false);
  base::TaskRunnerRef<base::SequencedTaskRunner> runner =
      base::CreateThreadPoolSequencedTaskRunner(
          {base::TaskPriority::USER_BLOCKING,
           base::TaskShutdownBehavior::CONTINUE_ON_SHUTDOWN,
           base::MayBlock()});
  runner->PostTaskWithReply(
      FROM_HERE,
      base::BindSingleUse(
          [](base::FilePath dir, std::shared_ptr<bool> out) {
            *out = CleanupDirectoryInternal(dir);
          },
          directory, result),
      base::BindSingleUse(
          [](base::SingleUseCallback<void(bool)> cb,
             std::shared_ptr<bool> out) { std::move(cb).Run(*out); },
          std::move(callback), result));
}

bool DeleteCacheContents(const base::FilePath& path, bool remove_folder) {
  if (!LooksLikeCacheDirectory(path)) {
    LOG(WARNING) << "Not deleting a directory that is not a cache: "
                 << path.value();
    return false;
  }
  if (remove_folder) {
    if (DeleteChildren(path) && base::DeleteFile(path)) return true;
    if (!base::PathExists(path)) return true;
    LOG(WARNING) << "Unable to delete cache folder.";
    return false;
  }
  std::optional<std::vector<std::string>> names = ListChildren(path);
  if (!names) return !base::PathExists(path);
  std::stable_partition(names->begin(), names->end(),
                        [](const std::string& n) { return n != "index"; });
  for (const std::string& name : *names) {
    if (!base::DeleteRecursively(path.Append(name))) {
      LOG(WARNING) << "Unable to delete cache.";
      return false;
    }
  }
  return true;
}

int32_t SuggestedCacheSize(int64_t available, CacheKind kind) {
  int64_t percent = kind == kDiskCacheKind ? 400 : 100;
  if (kind == 5 && base::IsFeatureEnabled(kChangeGeneratedCodeCacheSize)) {
    percent = std::clamp<int64_t>(
        base::ReadFeatureParamInt(kChangeGeneratedCodeCacheSize,
                                  "percent_relative_size", 400),
        100, 400);
  }
  const int64_t scaled_default = kDefaultCacheSize * percent / 100;

  int64_t preferred;
  if (available < 0) {
    preferred = scaled_default;
  } else {
    if (available < 100 * kMiB) {
      preferred = available * 8 / 10;
    } else if (available < 800 * kMiB) {
      preferred = kDefaultCacheSize;
    } else if (available < 2000 * kMiB) {
      preferred = available / 10;
    } else if (available < 20000 * kMiB) {
      preferred = 200 * kMiB;
    } else {
      preferred = available / 100;
    }
    if (preferred < available / 5) {
      constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
      const int64_t scaled =
          preferred > kMax / percent ? kMax / 100 : preferred * percent / 100;
      preferred = std::min(available / 5, scaled);
    }
  }

  int64_t limit;
  if (kind == 7) {
    limit = 5 * kMiB;
  } else if (kind == 6) {
    limit = scaled_default * 6;
  } else {
    limit = scaled_default * 4;
  }
  return static_cast<int32_t>(std::min(preferred, limit));
}

}  // namespace disk_cache
