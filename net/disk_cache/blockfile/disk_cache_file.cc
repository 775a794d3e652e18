#include "net/disk_cache/blockfile/disk_cache_file.h"

#include <sys/mman.h>

#include <limits>
#include <memory>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "net/base/net_errors.h"

namespace disk_cache {

namespace {

constexpr size_t kMaxTransfer = std::numeric_limits<int32_t>::max();

bool TooLarge(size_t length, size_t offset) {
  return (length | offset) > kMaxTransfer;
}

}  // namespace

DiskCacheFile::~DiskCacheFile() = default;

bool DiskCacheFile::Init(const base::FilePath& path) {
  if (IsOpen()) return false;
  file_.Initialize(path, base::File::FLAG_OPEN | base::File::FLAG_READ |
                             base::File::FLAG_WRITE);
  return IsOpen();
}

bool DiskCacheFile::Read(void* buffer, size_t length, size_t offset) {
  if (TooLarge(length, offset)) return false;
  const int read = file_.Read(static_cast<int64_t>(offset),
                              static_cast<char*>(buffer),
                              static_cast<int>(length));
  return read == static_cast<int>(length);
}

bool DiskCacheFile::Write(const void* buffer, size_t length, size_t offset) {
  if (TooLarge(length, offset)) return false;
  const int written = file_.Write(static_cast<int64_t>(offset),
                                  static_cast<const char*>(buffer),
                                  static_cast<int>(length));
  return written == static_cast<int>(length);
}

bool DiskCacheFile::Read(void* buffer, size_t length, size_t offset,
                         DiskCacheFileCallback* callback, bool* completed) {
  if (!callback) {
    if (completed) *completed = true;
    return Read(buffer, length, offset);
  }
  if (TooLarge(length, offset)) return false;
  *completed = false;
  return PostTransfer(false, buffer, length, offset, callback);
}

bool DiskCacheFile::Write(const void* buffer, size_t length, size_t offset,
                          DiskCacheFileCallback* callback, bool* completed) {
  if (!callback) {
    if (completed) *completed = true;
    return Write(buffer, length, offset);
  }
  if (TooLarge(length, offset)) return false;
  *completed = false;
  return PostTransfer(true, const_cast<void*>(buffer), length, offset,
                      callback);
}

bool DiskCacheFile::PostTransfer(bool write, void* buffer, size_t length,
                                 size_t offset,
                                 DiskCacheFileCallback* callback) {
  auto result = std::make_shared<int>(0);
  // The task borrows the file; the reply's reference keeps it alive from
  // posting until the reply has run, which covers the task.
  DiskCacheFile* file = this;
  auto task = [file, write, buffer, length, offset, result] {
    const bool ok = write ? file->Write(buffer, length, offset)
                          : file->Read(buffer, length, offset);
    *result = ok ? static_cast<int>(length)
                 : (write ? net::ERR_CACHE_WRITE_FAILURE
                          : net::ERR_CACHE_READ_FAILURE);
  };
  auto reply = [](DiskCacheFileRef keep_alive, DiskCacheFileCallback* cb,
                  std::shared_ptr<int> value) {
    (void)keep_alive;
    cb->OnIoDone(*value);
  };
  return base::PostTaskToThreadPoolAndReply(
      FROM_HERE, {base::TaskPriority::USER_BLOCKING, base::MayBlock()},
      base::BindSingleUse(std::move(task)),
      base::BindSingleUse(reply, DiskCacheFileRef(this), callback, result));
}

bool DiskCacheFile::SetSize(uint64_t length) {
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  return file_.SetLength(static_cast<int64_t>(length));
}

uint32_t DiskCacheFile::Size() {
  const int64_t length = file_.GetLength();
  if (length < 0) return 0;
  if (length > std::numeric_limits<uint32_t>::max()) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(length);
}

void DiskCacheFile::DrainPendingIo() {
  base::ThreadPool::Get()->FlushForTesting();
  base::RunLoop().RunUntilIdle();
}

void DiskCacheFile::AddReference() const {
  const int32_t old = ref_count_.fetch_add(1, std::memory_order_relaxed);
  CHECK_LT(old, INT32_MAX);
}

void DiskCacheFile::ReleaseReference() const {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

uint8_t* MappedFile::Init(const base::FilePath& path, size_t size) {
  if (initialized_ || !DiskCacheFile::Init(path)) return nullptr;
  if (size == 0) size = Size();
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED,
                      Descriptor(), 0);
  initialized_ = true;
  if (mapped != MAP_FAILED) {
    mapped_ = static_cast<uint8_t*>(mapped);
    mapped_size_ = size;
  }
  // Reading the mapped range proves the file is as long as the mapping;
  // touching a mapping past the end of the file would kill the process.
  std::vector<uint8_t> scratch(size == 0 ? 4096 : size);
  if (!DiskCacheFile::Read(scratch.data(), scratch.size(), 0)) return nullptr;
  return mapped_;
}

MappedFile::~MappedFile() {
  if (mapped_) munmap(mapped_, mapped_size_);
}

}  // namespace disk_cache
