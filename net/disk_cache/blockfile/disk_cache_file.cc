#include "net/disk_cache/blockfile/disk_cache_file.h"

#include <sys/mman.h>

#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool.h"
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

namespace {

// The transfers a thread started whose reports are still to come, and the
// drain waiting for them, if any.
struct ThreadTransfers {
  int pending = 0;
  base::RunLoop* drain = nullptr;
};
thread_local ThreadTransfers t_transfers;

std::mutex& TestingLock() {
  static std::mutex lock;
  return lock;
}
base::TaskRunnerRef<base::TaskRunner>& TransferRunnerForTesting() {
  static base::TaskRunnerRef<base::TaskRunner> runner;
  return runner;
}
base::ReusableClosure& DrainObserverForTesting() {
  static base::ReusableClosure observer;
  return observer;
}

// What goes back to the starting thread: it keeps the file alive from
// posting until it is gone, reports the transfer's result once, and when
// the pool drops the transfer unrun (at its shutdown) reports a failure
// instead, so that the starter never waits for nothing.
class TransferReply {
 public:
  TransferReply(DiskCacheFileRef file, DiskCacheFileCallback* callback,
                bool write, std::shared_ptr<int> result)
      : file_(std::move(file)),
        callback_(callback),
        write_(write),
        result_(std::move(result)) {}
  TransferReply(const TransferReply&) = delete;
  TransferReply& operator=(const TransferReply&) = delete;
  // Once the post was accepted (on the starting thread, before the reply
  // can run or go there): from now on the transfer is counted and reports.
  void Arm() {
    armed_ = true;
    ++t_transfers.pending;
  }
  ~TransferReply() {
    // A refused post: the caller learns of it from the post's answer.
    if (!armed_) return;
    if (callback_) {
      callback_->OnIoDone(write_ ? net::ERR_CACHE_WRITE_FAILURE
                                 : net::ERR_CACHE_READ_FAILURE);
    }
    file_ = nullptr;
    if (--t_transfers.pending == 0 && t_transfers.drain) {
      t_transfers.drain->Quit();
    }
  }
  void Run() { std::exchange(callback_, nullptr)->OnIoDone(*result_); }

 private:
  DiskCacheFileRef file_;
  DiskCacheFileCallback* callback_;
  const bool write_;
  std::shared_ptr<int> result_;
  bool armed_ = false;
};

}  // namespace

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
  auto reply = std::make_unique<TransferReply>(DiskCacheFileRef(this), callback,
                                               write, result);
  auto run_reply = [](std::unique_ptr<TransferReply> r) { r->Run(); };
  base::TaskRunnerRef<base::TaskRunner> runner;
  {
    std::lock_guard<std::mutex> hold(TestingLock());
    runner = TransferRunnerForTesting();
  }
  const base::SourceLocation from_here =
      write ? base::SourceLocation("Write", __FILE__, __LINE__)
            : base::SourceLocation("Read", __FILE__, __LINE__);
  TransferReply* started = reply.get();
  const bool posted =
      runner ? runner->PostTaskWithReply(
                   from_here, base::BindSingleUse(std::move(task)),
                   base::BindSingleUse(run_reply, std::move(reply)))
             : base::PostTaskToThreadPoolAndReply(
                   from_here,
                   {base::TaskPriority::USER_BLOCKING, base::MayBlock()},
                   base::BindSingleUse(std::move(task)),
                   base::BindSingleUse(run_reply, std::move(reply)));
  // An accepted reply lives until it runs or is dropped on this thread,
  // which cannot happen before this returns.
  if (posted) started->Arm();
  return posted;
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
  // Only this thread's own transfers are waited for: flushing the whole
  // pool would also wait for unrelated work, which may itself be waiting
  // for the thread that shuts down.
  if (t_transfers.pending == 0) return;
  base::ReusableClosure observer;
  {
    std::lock_guard<std::mutex> hold(TestingLock());
    observer = DrainObserverForTesting();
  }
  if (observer) observer.Run();
  // The drain may be inside a task of this thread (a store's clean-up), so
  // the loop runs nested tasks: the replies are such tasks.
  base::RunLoop loop(base::RunLoop::Type::RUNS_NESTED_TASKS);
  base::RunLoop* outer = std::exchange(t_transfers.drain, &loop);
  if (t_transfers.pending > 0) loop.Run();
  t_transfers.drain = outer;
}

int DiskCacheFile::PendingTransfersOnThisThread() {
  return t_transfers.pending;
}

void DiskCacheFile::SetTransferRunnerForTesting(
    base::TaskRunnerRef<base::TaskRunner> runner) {
  std::lock_guard<std::mutex> hold(TestingLock());
  TransferRunnerForTesting() = std::move(runner);
}

void DiskCacheFile::SetDrainObserverForTesting(base::ReusableClosure observer) {
  std::lock_guard<std::mutex> hold(TestingLock());
  DrainObserverForTesting() = std::move(observer);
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
