// One open file of the block-file store: positional reads and writes, run
// synchronously or on the thread pool with a completion callback, and a
// subclass whose leading bytes are also mapped into memory (the index and
// the block-file headers).

#ifndef NET_DISK_CACHE_BLOCKFILE_DISK_CACHE_FILE_H_
#define NET_DISK_CACHE_BLOCKFILE_DISK_CACHE_FILE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/task/task_runner.h"

namespace disk_cache {

// Receives the byte count, or a negative NetError, of an asynchronous
// transfer, on the thread that started it.
class DiskCacheFileCallback {
 public:
  virtual void OnIoDone(int result) = 0;

 protected:
  virtual ~DiskCacheFileCallback() = default;
};

class DiskCacheFile {
 public:
  DiskCacheFile() = default;
  explicit DiskCacheFile(base::File file) : file_(std::move(file)) {}
  DiskCacheFile(const DiskCacheFile&) = delete;
  DiskCacheFile& operator=(const DiskCacheFile&) = delete;

  // Opens an existing file for reading and writing; false when this object
  // already has a file.
  [[nodiscard]] bool Init(const base::FilePath& path);
  bool IsOpen() const { return base::FileIsValid(file_); }
  int Descriptor() const { return file_.Descriptor(); }

  // True only when all `length` bytes moved.
  [[nodiscard]] bool Read(void* buffer, size_t length, size_t offset);
  [[nodiscard]] bool Write(const void* buffer, size_t length, size_t offset);
  // With a callback the transfer runs on the thread pool and `completed` is
  // false; the caller keeps the buffer alive until the callback runs.
  [[nodiscard]] bool Read(void* buffer, size_t length, size_t offset,
                          DiskCacheFileCallback* callback, bool* completed);
  [[nodiscard]] bool Write(const void* buffer, size_t length, size_t offset,
                           DiskCacheFileCallback* callback, bool* completed);

  // False above 4 GiB - 1.
  [[nodiscard]] bool SetSize(uint64_t length);
  // Clamped to 0 .. 2^32 - 1.
  uint32_t Size();

  // Runs this thread's tasks until every transfer it started has reported
  // (or, when the pool dropped its work at shutdown, failed).
  static void DrainPendingIo();
  // Transfers started on this thread that have not reported yet.
  static int PendingTransfersOnThisThread();

  // Tests: transfers run on `runner` instead of the pool (null: the pool
  // again), and `observer` runs on the draining thread each time a drain
  // has to wait.
  static void SetTransferRunnerForTesting(
      base::TaskRunnerRef<base::TaskRunner> runner);
  static void SetDrainObserverForTesting(base::ReusableClosure observer);

  // Atomic: a reply dropped at shutdown on another thread is safe.
  void AddReference() const;
  void ReleaseReference() const;

 protected:
  virtual ~DiskCacheFile();

 private:
  [[nodiscard]] bool PostTransfer(bool write, void* buffer, size_t length,
                                  size_t offset,
                                  DiskCacheFileCallback* callback);

  base::File file_;
  mutable std::atomic<int32_t> ref_count_{0};
};

using DiskCacheFileRef = base::TaskRunnerRef<DiskCacheFile>;

class MappedFile : public DiskCacheFile {
 public:
  MappedFile() = default;

  // Opens the existing file, maps its first `size` bytes (all of it for 0)
  // shared read-write and verifies that they can be read. Null on failure
  // or when already initialised.
  uint8_t* Init(const base::FilePath& path, size_t size);
  uint8_t* buffer() const { return mapped_; }
  size_t mapped_size() const { return mapped_size_; }

 protected:
  ~MappedFile() override;

 private:
  bool initialized_ = false;
  size_t mapped_size_ = 0;
  uint8_t* mapped_ = nullptr;
};

using MappedFileRef = base::TaskRunnerRef<MappedFile>;
// The name the block-file layers give it.
using MappedDiskCacheFile = MappedFile;

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_DISK_CACHE_FILE_H_
