// The file-system access of the disk stores. Stores never call the file
// utilities directly for directory and file management: tests substitute
// operations that fail on purpose, and a store can be handed operations
// bound to the sequence it runs on.

#ifndef NET_DISK_CACHE_CACHE_FILE_OPERATIONS_H_
#define NET_DISK_CACHE_CACHE_FILE_OPERATIONS_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/files/file_status.h"
#include "base/functional/callback.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"

namespace disk_cache {

// One open file of a store: wraps a File.
class CacheFile {
 public:
  explicit CacheFile(base::File file) : file_(std::move(file)) {}
  CacheFile(const CacheFile&) = delete;
  CacheFile& operator=(const CacheFile&) = delete;
  virtual ~CacheFile() = default;

  virtual bool IsValid() const { return base::FileIsValid(file_); }
  // The bytes read at `offset` (0 at the end of the file); none on error.
  [[nodiscard]] virtual std::optional<int> Read(int64_t offset, char* data,
                                                int size) {
    return CountOrNone(file_.Read(offset, data, size));
  }
  // The bytes written; none on error.
  [[nodiscard]] virtual std::optional<int> Write(int64_t offset,
                                                 const char* data, int size) {
    return CountOrNone(file_.Write(offset, data, size));
  }
  // Size, directory flag and times of the open file; none on failure.
  virtual std::optional<base::FileStatus> GetInfo() {
    base::FileStatus info;
    if (!file_.GetInfo(&info)) return std::nullopt;
    return info;
  }
  virtual int64_t GetLength() { return file_.GetLength(); }
  [[nodiscard]] virtual bool SetLength(int64_t length) {
    return file_.SetLength(length);
  }
  // Exactly `size` bytes, or false.
  [[nodiscard]] bool ReadAll(int64_t offset, char* data, int size) {
    return Read(offset, data, size) == size;
  }
  [[nodiscard]] bool WriteAll(int64_t offset, const char* data, int size) {
    return Write(offset, data, size) == size;
  }
  // Why the open failed (FILE_ERROR_NOT_FOUND for a missing file).
  base::FileError ErrorDetails() const { return file_.error_details(); }

 private:
  static std::optional<int> CountOrNone(int result) {
    if (result < 0) return std::nullopt;
    return result;
  }

  base::File file_;
};

struct CacheFileEntryInfo {
  base::FilePath path;
  int64_t size = 0;
  base::WallTime last_accessed;
  base::WallTime last_modified;
};

// The regular files directly inside one directory, in the order the
// operating system gives them.
class CacheFileEnumerator {
 public:
  virtual ~CacheFileEnumerator() = default;
  virtual std::optional<CacheFileEntryInfo> Next() = 0;
  virtual bool HasError() const = 0;
};

class UnboundCacheFileOperations;

class CacheFileOperations {
 public:
  enum class DeleteMode : int32_t {
    kDefault = 0,
    kEnsureImmediateAvailability = 1,
  };

  virtual ~CacheFileOperations() = default;

  // False for an empty path; creates missing parents.
  [[nodiscard]] virtual bool CreateDirectory(const base::FilePath& path) = 0;
  // False for an empty path.
  virtual bool PathExists(const base::FilePath& path) = 0;
  virtual bool DirectoryExists(const base::FilePath& path) = 0;
  // The object comes back even when opening failed; ask IsValid.
  virtual std::unique_ptr<CacheFile> OpenFile(const base::FilePath& path,
                                              uint32_t flags) = 0;
  // A file or an empty directory; also true when it did not exist.
  [[nodiscard]] virtual bool DeleteFile(const base::FilePath& path,
                                        DeleteMode mode) = 0;
  [[nodiscard]] virtual bool ReplaceFile(const base::FilePath& from,
                                         const base::FilePath& to,
                                         base::FileError* error) = 0;
  virtual std::optional<base::FileStatus> GetFileInfo(
      const base::FilePath& path) = 0;
  virtual std::unique_ptr<CacheFileEnumerator> EnumerateFiles(
      const base::FilePath& path) = 0;
  // Moves the directory aside and deletes it in the background; the
  // callback runs later on this sequence with whether it is gone.
  virtual void CleanupDirectory(const base::FilePath& path,
                                base::SingleUseCallback<void(bool)> callback) = 0;
  virtual std::unique_ptr<UnboundCacheFileOperations> Unbind() = 0;
  // Whether files are stored encrypted.
  virtual bool IsEncrypted() const = 0;
};

class UnboundCacheFileOperations {
 public:
  virtual ~UnboundCacheFileOperations() = default;
  virtual std::unique_ptr<CacheFileOperations> Bind(
      base::TaskRunnerRef<base::SequencedTaskRunner> runner) = 0;
};

// Reference counted: a store and its creator may share one.
class CacheFileOperationsFactory {
 public:
  CacheFileOperationsFactory() = default;
  CacheFileOperationsFactory(const CacheFileOperationsFactory&) = delete;
  CacheFileOperationsFactory& operator=(const CacheFileOperationsFactory&) =
      delete;

  virtual std::unique_ptr<CacheFileOperations> Create(
      base::TaskRunnerRef<base::SequencedTaskRunner> runner) = 0;
  virtual std::unique_ptr<UnboundCacheFileOperations> CreateUnbound() = 0;

  void AddReference() const;
  void ReleaseReference() const;

 protected:
  virtual ~CacheFileOperationsFactory() = default;

 private:
  mutable std::atomic<int32_t> ref_count_{0};
};

using CacheFileOperationsFactoryRef =
    base::TaskRunnerRef<CacheFileOperationsFactory>;

// Operations on the local file system.
std::unique_ptr<CacheFileOperations> MakeDefaultCacheFileOperations();
CacheFileOperationsFactoryRef MakeDefaultCacheFileOperationsFactory();
std::unique_ptr<CacheFileEnumerator> MakeDefaultCacheFileEnumerator(
    const base::FilePath& path);

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_CACHE_FILE_OPERATIONS_H_
