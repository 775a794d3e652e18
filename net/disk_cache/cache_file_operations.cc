/*
 * Implements the store's file operations directly on the local file system, with opendir and
 * readdir for listing and the base file utilities for the rest. The operations objects hold no
 * state, so binding, unbinding and the factory simply make new ones and ignore the task runner
 * they are given. The reference count at the end decides how long a shared factory lives.
 */
#include "net/disk_cache/cache_file_operations.h"

#include <dirent.h>
#include <errno.h>

#include <string>
#include <utility>

#include "base/check.h"
#include "base/files/file_copy.h"
#include "base/files/file_deletion.h"
#include "base/files/file_util.h"
#include "base/files/temp_file_util.h"
#include "base/functional/bind.h"
#include "base/logging.h"
#include "net/disk_cache/cache_util.h"

namespace disk_cache {

namespace {

class SimpleFileEnumerator : public CacheFileEnumerator {
 public:
  explicit SimpleFileEnumerator(const base::FilePath& path)
      : path_(path), dir_(opendir(path.value().c_str())) {
    // A directory that cannot be opened looks like an empty one to Next, so callers need HasError
    // to tell the two apart.
    if (!dir_) {
      has_error_ = true;
      LOG(ERROR) << "opendir " << path.value();
    }
  }
  ~SimpleFileEnumerator() override { Close(); }

  std::optional<CacheFileEntryInfo> Next() override {
    while (dir_) {
      // readdir returns null both at the end and on failure and leaves errno alone at the end, so
      // errno must be cleared before each call.
      errno = 0;
      const dirent* entry = readdir(dir_);
      if (!entry) {
        if (errno != 0 && errno != EINTR) {
          LOG(ERROR) << "readdir " << path_.value();
          has_error_ = true;
        }
        Close();
        break;
      }
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const base::FilePath path = path_.Append(name);
      base::FileStatus status;
      if (!base::GetFileInfo(path, &status)) {
        LOG(ERROR) << "Could not get file info for " << path.value();
        // An entry whose status cannot be read, for instance one deleted since it was listed, is
        // skipped without setting the error flag.
        continue;
      }
      if (status.directory) continue;
      return CacheFileEntryInfo{path, status.size, status.last_accessed,
                                status.last_modified};
    }
    return std::nullopt;
  }

  bool HasError() const override { return has_error_; }

 private:
  void Close() {
    if (dir_) closedir(dir_);
    // Null ends the loop in Next and keeps the destructor from closing the directory a second
    // time.
    dir_ = nullptr;
  }

  const base::FilePath path_;
  DIR* dir_;
  bool has_error_ = false;
};

class DefaultCacheFileOperations : public CacheFileOperations {
 public:
  bool CreateDirectory(const base::FilePath& path) override {
    return !path.empty() && base::CreateDirectory(path);
  }
  bool PathExists(const base::FilePath& path) override {
    return !path.empty() && base::PathExists(path);
  }
  bool DirectoryExists(const base::FilePath& path) override {
    return base::DirectoryExists(path);
  }
  std::unique_ptr<CacheFile> OpenFile(const base::FilePath& path,
                                      uint32_t flags) override {
    return std::make_unique<CacheFile>(base::File(path, flags));
  }
  bool DeleteFile(const base::FilePath& path, DeleteMode mode) override {
    // Both known modes lead to the same deletion; a value outside the enum deletes nothing and
    // returns false.
    if (mode != DeleteMode::kDefault &&
        mode != DeleteMode::kEnsureImmediateAvailability) {
      return false;
    }
    return base::DeleteFile(path);
  }
  bool ReplaceFile(const base::FilePath& from, const base::FilePath& to,
                   base::FileError* error) override {
    return base::ReplaceFile(from, to, error);
  }
  std::optional<base::FileStatus> GetFileInfo(
      const base::FilePath& path) override {
    base::FileStatus status;
    if (!base::GetFileInfo(path, &status)) return std::nullopt;
    return status;
  }
  std::unique_ptr<CacheFileEnumerator> EnumerateFiles(
      const base::FilePath& path) override {
    return MakeDefaultCacheFileEnumerator(path);
  }
  void CleanupDirectory(const base::FilePath& path,
                        base::SingleUseCallback<void(bool)> callback) override {
    if (path.empty()) {
      // Posted rather than run here, so the callback does not run inside the caller's own call.
      // This needs a current sequenced task runner.
      base::GetCurrentSequencedTaskRunner()->PostTask(
          base::SourceLocation("CleanupDirectory", __FILE__, __LINE__),
          base::BindSingleUse(std::move(callback), false));
      return;
    }
    // The qualifier is needed: a plain CleanupDirectory would find this member instead of the free
    // function.
    disk_cache::CleanupDirectory(path, std::move(callback));
  }
  // Defined further down, once the class it creates is complete.
  std::unique_ptr<UnboundCacheFileOperations> Unbind() override;
  bool IsEncrypted() const override { return false; }
};

class DefaultUnboundCacheFileOperations : public UnboundCacheFileOperations {
 public:
  std::unique_ptr<CacheFileOperations> Bind(
      base::TaskRunnerRef<base::SequencedTaskRunner>) override {
    return MakeDefaultCacheFileOperations();
  }
};

std::unique_ptr<UnboundCacheFileOperations>
DefaultCacheFileOperations::Unbind() {
  return std::make_unique<DefaultUnboundCacheFileOperations>();
}

class DefaultCacheFileOperationsFactory : public CacheFileOperationsFactory {
 public:
  std::unique_ptr<CacheFileOperations> Create(
      base::TaskRunnerRef<base::SequencedTaskRunner>) override {
    return MakeDefaultCacheFileOperations();
  }
  std::unique_ptr<UnboundCacheFileOperations> CreateUnbound() override {
    return std::make_unique<DefaultUnboundCacheFileOperations>();
  }
};

}  // namespace

void CacheFileOperationsFactory::AddReference() const {
  // Relaxed order is enough because taking a reference publishes no data. The check stops the
  // count before it can be used after wrapping negative.
  const int32_t old = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK_LT(old, INT32_MAX);
}

void CacheFileOperationsFactory::ReleaseReference() const {
  // Whoever takes the count from 1 to 0 deletes. Acquire-release order makes earlier uses on other
  // threads happen before that deletion.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

std::unique_ptr<CacheFileOperations> MakeDefaultCacheFileOperations() {
  return std::make_unique<DefaultCacheFileOperations>();
}

CacheFileOperationsFactoryRef MakeDefaultCacheFileOperationsFactory() {
  // The factory has to come from new, since ReleaseReference ends it with `delete this`.
  return CacheFileOperationsFactoryRef(new DefaultCacheFileOperationsFactory());
}

std::unique_ptr<CacheFileEnumerator> MakeDefaultCacheFileEnumerator(
    const base::FilePath& path) {
  return std::make_unique<SimpleFileEnumerator>(path);
}

}  // namespace disk_cache
