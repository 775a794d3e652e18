// The queue between the user's sequence and the cache thread of a
// block-file store. Every backend and entry operation becomes a record
// posted to the cache thread, run there against the synchronous half of
// the store, and reported back on the user's sequence, where the user's
// callback runs. The records still in flight when the store goes are
// detached: they run for their side effects and report to nobody.

#ifndef NET_DISK_CACHE_BLOCKFILE_IN_FLIGHT_BACKEND_IO_H_
#define NET_DISK_CACHE_BLOCKFILE_IN_FLIGHT_BACKEND_IO_H_

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/source_location.h"
#include "base/synchronization/waitable_event.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "net/base/net_buffer.h"
#include "net/base/net_completion_callback.h"
#include "net/disk_cache/disk_cache.h"

namespace disk_cache {

class BackendImpl;
class EntryImpl;
class InFlightBackendIO;
struct RankingsIterator;

// One queued operation.
class BackendIO : public std::enable_shared_from_this<BackendIO> {
 public:
  using Work = base::SingleUseCallback<void(BackendIO*)>;
  BackendIO(InFlightBackendIO* controller, bool entry_operation, Work work,
            base::TaskRunnerRef<base::SingleThreadTaskRunner> cache_runner);
  BackendIO(const BackendIO&) = delete;
  BackendIO& operator=(const BackendIO&) = delete;
  // An entry opened for a caller that never picked it up is released on
  // the cache thread.
  ~BackendIO();

  int result = -1;
  EntryImpl* out_entry = nullptr;
  bool out_entry_opened = false;
  net::NetCompletionCallback completion;
  EntryOpenResultCallback entry_completion;
  AvailableRange out_range;
  AvailableRangeCallback range_completion;
  bool reported = false;
  // A stream read or write, timed from its posting to its completion.
  enum class TimedIo { kNone, kRead, kWrite };
  TimedIo timed_io = TimedIo::kNone;
  base::MonotonicTime start_time;

  // Cache thread: the completion of an entry operation that may finish
  // later (its file transfer is still out); it stores the result and
  // reports the record.
  net::NetCompletionCallback CompletionForLater();
  // Cache thread: takes the answer of an operation given CompletionForLater:
  // a final result, or ERR_IO_PENDING when that completion reports later.
  void TakeResult(int rv);

 private:
  friend class InFlightBackendIO;
  InFlightBackendIO* Controller();
  void Detach();
  // Cache thread: the result is final; the caller's thread hears of it.
  void Report();

  const bool entry_operation_;
  Work work_;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cache_runner_;
  base::WaitableEvent done_;
  std::mutex lock_;
  InFlightBackendIO* controller_;
  // Set for a backend operation: its end runs the store's end-of-operation
  // check.
  BackendImpl* backend_ = nullptr;
  bool reports_later_ = false;
};

class InFlightBackendIO {
 public:
  InFlightBackendIO(BackendImpl* backend,
                    base::TaskRunnerRef<base::SingleThreadTaskRunner> cache_runner);
  InFlightBackendIO(const InFlightBackendIO&) = delete;
  InFlightBackendIO& operator=(const InFlightBackendIO&) = delete;
  ~InFlightBackendIO();

  void Init(net::NetCompletionCallback callback);
  void OpenOrCreateEntry(const std::string& key, EntryOpenResultCallback callback);
  void OpenEntry(const std::string& key, EntryOpenResultCallback callback);
  void CreateEntry(const std::string& key, EntryOpenResultCallback callback);
  void DoomEntry(const std::string& key, net::NetCompletionCallback callback);
  void DoomAllEntries(net::NetCompletionCallback callback);
  void DoomEntriesBetween(base::WallTime initial, base::WallTime end,
                          net::NetCompletionCallback callback);
  void DoomEntriesSince(base::WallTime initial,
                        net::NetCompletionCallback callback);
  void CalculateSizeOfAllEntries(net::NetCompletionCallback callback);
  void OpenNextEntry(RankingsIterator* iterator, EntryOpenResultCallback callback);
  void EndEnumeration(std::unique_ptr<RankingsIterator> iterator);
  void OnExternalCacheHit(const std::string& key);
  void CloseEntryImpl(EntryImpl* entry);
  void DoomEntryImpl(EntryImpl* entry);
  void ReadData(EntryImpl* entry, int index, int offset,
                net::NetBuffer* buffer, int length,
                net::NetCompletionCallback callback);
  void WriteData(EntryImpl* entry, int index, int offset,
                 net::NetBuffer* buffer, int length, bool truncate,
                 net::NetCompletionCallback callback);
  void ReadSparseData(EntryImpl* entry, int64_t offset, net::NetBuffer* buffer,
                      int length, net::NetCompletionCallback callback);
  void WriteSparseData(EntryImpl* entry, int64_t offset, net::NetBuffer* buffer,
                       int length, net::NetCompletionCallback callback);
  void GetAvailableRange(EntryImpl* entry, int64_t offset, int length,
                         AvailableRangeCallback callback);
  void CancelSparseIO(EntryImpl* entry);
  void ReadyForSparseIO(EntryImpl* entry, net::NetCompletionCallback callback);

  // Runs `work` on the cache thread, after everything posted there before
  // it, and waits for its answer: the read, write and sparse calls made
  // without a callback, whose callers take the answer at once. On the
  // cache thread itself the work runs at once.
  [[nodiscard]] int RunAndWait(const base::SourceLocation& from_here,
                               base::SingleUseCallback<int()> work);

  // Waits for every pending operation on the cache thread; entry
  // operations still report, backend operations do not, and entries
  // opened for nobody are closed.
  void WaitForPendingIO();
  // Forgets every pending operation; no callback runs.
  void DropPendingIO();

  base::WeakHandle<InFlightBackendIO> GetWeakHandle() {
    return weak_factory_.GetWeakHandle();
  }
  void InvalidateHandles() { weak_factory_.InvalidateAll(); }

 private:
  friend class BackendIO;
  void PostOperation(const base::SourceLocation& from_here,
                     std::shared_ptr<BackendIO> operation, bool backend_op);
  void OnIOComplete(std::shared_ptr<BackendIO> operation);
  void InvokeCallback(const std::shared_ptr<BackendIO>& operation, bool cancelled);
  void FinishOperation(BackendIO* operation, bool cancelled);
  std::shared_ptr<BackendIO> MakeBackendOp(BackendIO::Work work);
  std::shared_ptr<BackendIO> MakeEntryOp(BackendIO::Work work);

  BackendImpl* backend_;
  base::TaskRunnerRef<base::SingleThreadTaskRunner> cache_runner_;
  base::TaskRunnerRef<base::SequencedTaskRunner> caller_runner_;
  std::set<std::shared_ptr<BackendIO>> pending_;
  base::WeakHandleFactory<InFlightBackendIO> weak_factory_{this};
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_IN_FLIGHT_BACKEND_IO_H_
