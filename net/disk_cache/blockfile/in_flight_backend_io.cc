/*
 * Moves cache operations from the caller's sequence to the cache thread and brings their results
 * back. Each request is wrapped in a reference-counted BackendIO, kept in pending_ and posted to
 * the cache thread, where its work stores a result and Report posts a notice back to the caller's
 * sequence. There InvokeCallback removes the operation and FinishOperation runs its callback.
 * Transfers that stay pending report later through the callback from CompletionForLater. At
 * shutdown the queue can either wait for outstanding operations or detach them; a lock around the
 * controller pointer keeps a late report from reaching a queue that has let go.
 */
#include "net/disk_cache/blockfile/in_flight_backend_io.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/threading/thread_restrictions.h"
#include "net/base/net_errors.h"
#include "net/disk_cache/blockfile/backend_impl.h"
#include "net/disk_cache/blockfile/entry_impl.h"

namespace disk_cache {

BackendIO::BackendIO(InFlightBackendIO* controller, bool entry_operation,
                     Work work,
                     base::TaskRunnerRef<base::SingleThreadTaskRunner> cache_runner)
    : entry_operation_(entry_operation),
      work_(std::move(work)),
      cache_runner_(std::move(cache_runner)),
      controller_(controller) {}

// Covers an operation that got an entry but was never delivered, for example one detached by
// DropPendingIO. The last reference can go away on either thread, so the entry's reference is
// given back through a task on the cache thread. The lambda copies the entry pointer rather than
// using this, because the operation is gone by the time it runs.
BackendIO::~BackendIO() {
  if (!reported && out_entry) {
    EntryImpl* entry = out_entry;
    cache_runner_->PostTask(FROM_HERE, base::BindSingleUse([entry]() {
                              entry->Release();
                            }));
  }
}

InFlightBackendIO* BackendIO::Controller() {
  std::lock_guard<std::mutex> hold(lock_);
  return controller_;
}

// Takes the same lock that Report holds while it calls the controller. Once this returns, no
// report is inside the controller and later ones find null, so the queue can go away while the
// work is still running.
void BackendIO::Detach() {
  std::lock_guard<std::mutex> hold(lock_);
  controller_ = nullptr;
}

void BackendIO::Report() {
  {
    // Held across the whole call, not just the null check, so that Detach on the other thread has
    // to wait until OnIOComplete has finished with the controller.
    std::lock_guard<std::mutex> hold(lock_);
    if (controller_) controller_->OnIOComplete(shared_from_this());
  }
  // Signalled even when detached. InvokeCallback waits for this before it reads the results, so
  // they must be stored before Report is called.
  done_.Signal();
  if (backend_) backend_->OnOperationCompleted();
}

// The returned callback owns a reference to the operation, which keeps it alive until the transfer
// ends even if the queue has already dropped it. Running it stores the final result and then
// reports, in that order.
net::NetCompletionCallback BackendIO::CompletionForLater() {
  return base::BindSingleUse(
      [](std::shared_ptr<BackendIO> op, int result) {
        op->result = result;
        op->Report();
      },
      shared_from_this());
}

// Sorts an immediate result from a pending one. A return of 4096 is stored, and the task in
// PostOperation reports at once. ERR_IO_PENDING only sets reports_later_ and leaves result alone,
// since the callback from CompletionForLater is what writes it.
void BackendIO::TakeResult(int rv) {
  if (rv == net::ERR_IO_PENDING) {
    reports_later_ = true;
  } else {
    result = rv;
  }
}

// Records the current sequence as the one that gets completions, so the queue must be constructed
// where its callbacks are meant to run.
InFlightBackendIO::InFlightBackendIO(
    BackendImpl* backend,
    base::TaskRunnerRef<base::SingleThreadTaskRunner> cache_runner)
    : backend_(backend),
      cache_runner_(std::move(cache_runner)),
      caller_runner_(base::GetCurrentSequencedTaskRunner()) {}

InFlightBackendIO::~InFlightBackendIO() { DropPendingIO(); }

std::shared_ptr<BackendIO> InFlightBackendIO::MakeBackendOp(BackendIO::Work work) {
  return std::make_shared<BackendIO>(this, false, std::move(work), cache_runner_);
}

std::shared_ptr<BackendIO> InFlightBackendIO::MakeEntryOp(BackendIO::Work work) {
  return std::make_shared<BackendIO>(this, true, std::move(work), cache_runner_);
}

// The operation is referenced both by pending_ and by the posted task. Dropping it from pending_
// therefore does not stop or destroy work that is queued or running.
void InFlightBackendIO::PostOperation(const base::SourceLocation& from_here,
                                      std::shared_ptr<BackendIO> operation,
                                      bool backend_op) {
  pending_.insert(operation);
  // Set before posting, so the cache thread sees it when Report decides whether to tell the
  // backend. Entry operations skip this, and their completion is not passed to
  // OnOperationCompleted.
  if (backend_op) operation->backend_ = backend_;
  cache_runner_->PostTask(from_here, base::BindSingleUse([operation]() {
                            std::move(operation->work_).Run(operation.get());
                            // An entry operation whose transfer is still
                            // out reports when it completes.
                            if (!operation->reports_later_) {
                              operation->Report();
                            }
                          }));
}

// Called from Report with the operation's lock held, so it only posts. The controller is looked up
// again when the task runs, because the operation may have been detached in between; in that case
// the task does nothing.
void InFlightBackendIO::OnIOComplete(std::shared_ptr<BackendIO> operation) {
  caller_runner_->PostTask(FROM_HERE, base::BindSingleUse([operation]() {
                             InFlightBackendIO* controller = operation->Controller();
                             if (!controller) return;
                             operation->reported = true;
                             controller->InvokeCallback(operation, false);
                           }));
}

void InFlightBackendIO::InvokeCallback(const std::shared_ptr<BackendIO>& operation,
                                       bool cancelled) {
  {
    // The notice is posted before done_ is signalled, so in normal delivery this wait can only be
    // for the last steps of Report. When cancelling it can last until the work, or its pending
    // transfer, has ended.
    base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
    operation->done_.Wait(FROM_HERE);
  }
  // WaitForPendingIO passes a reference to the element inside pending_, which the erase below
  // destroys. This copy keeps the operation valid through FinishOperation.
  std::shared_ptr<BackendIO> keep = operation;
  // A notice for this operation may already be queued on the caller's sequence. Detaching makes it
  // find a null controller, so the callback does not run a second time.
  if (cancelled) keep->Detach();
  pending_.erase(keep);
  FinishOperation(keep.get(), cancelled);
}

// Delivers the outcome on the caller's sequence. When cancelled, backend callbacks are skipped,
// while entry operations still get their completion or range callback with the real result.
void InFlightBackendIO::FinishOperation(BackendIO* op, bool cancelled) {
  if (op->timed_io != BackendIO::TimedIo::kNone &&
      backend_->cache_kind() == kDiskCacheKind) {
    // start_time is taken before the operation is posted, so the recorded time includes waiting in
    // the cache thread's queue and the trip back, not just the transfer.
    base::RecordHistogramCustomTimes(
        op->timed_io == BackendIO::TimedIo::kRead
            ? "DiskCache.0.TotalIOTimeRead"
            : "DiskCache.0.TotalIOTimeWrite",
        base::MonotonicNow() - op->start_time,
        base::TimeDelta::FromMilliseconds(1), base::TimeDelta::FromSeconds(10),
        50);
  }
  if (op->out_entry && op->result == net::OK) {
    op->out_entry->OnEntryCreated(GetWeakHandle());
    // Nobody takes the entry: a store going away, or a caller that gave no
    // callback. Its reference is given back, or the entry would stay open
    // and be dropped as left open at the next start.
    if (cancelled || !op->entry_completion) {
      op->out_entry->CloseEntry();
      op->out_entry = nullptr;
    }
  }
  // From here on only op is used, which InvokeCallback keeps alive, and no member of the queue is
  // touched while the callbacks run.
  op->Detach();
  // Entry operations report even when the store is going away.
  if (op->completion && (!cancelled || op->entry_operation_)) {
    std::move(op->completion).Run(op->result);
  }
  if (!cancelled && op->entry_completion) {
    EntryOpenResult result;
    // A result of OK without an entry becomes ERR_FAILED, so that an error result never carries
    // OK.
    if (op->result != net::OK || !op->out_entry) {
      result = EntryOpenResult::MakeError(op->result == net::OK ? net::ERR_FAILED
                                                                : op->result);
    } else {
      // Ownership of the entry moves into the result. Clearing out_entry keeps the destructor from
      // releasing a reference that now belongs to the caller.
      EntryImpl* entry = std::exchange(op->out_entry, nullptr);
      result = op->out_entry_opened ? EntryOpenResult::MakeOpened(entry)
                                    : EntryOpenResult::MakeCreated(entry);
    }
    op->reported = true;
    std::move(op->entry_completion).Run(std::move(result));
  }
  if (op->range_completion) std::move(op->range_completion).Run(op->out_range);
}

// Runs work on the cache thread and blocks until it has returned, without using pending_ or a
// BackendIO.
int InFlightBackendIO::RunAndWait(const base::SourceLocation& from_here,
                                  base::SingleUseCallback<int()> work) {
  // Posting to the current thread and then waiting would deadlock, since the task could not start
  // until the wait ended.
  if (cache_runner_->IsOnCurrentSequence()) return std::move(work).Run();
  // The caller's thread owns this queue and the store, so the store (and
  // with it the cache thread's runner) stays while this thread waits.
  int result = net::ERR_UNEXPECTED;
  base::WaitableEvent done;
  // Capturing locals by reference works because this frame does not return until the task has
  // signalled, or returns early when nothing was posted.
  const bool posted = cache_runner_->PostTask(
      from_here, base::BindSingleUse([&work, &result, &done]() {
        result = std::move(work).Run();
        done.Signal();
      }));
  if (!posted) return net::ERR_UNEXPECTED;
  base::ScopedAllowBaseSyncPrimitivesOutsideBlockingScope allow(FROM_HERE);
  done.Wait(FROM_HERE);
  return result;
}

// Looks up the first element anew on each pass, because InvokeCallback erases it and an entry
// callback may post further operations. Those are waited for as well.
void InFlightBackendIO::WaitForPendingIO() {
  while (!pending_.empty()) InvokeCallback(*pending_.begin(), true);
}

// Unlike WaitForPendingIO, this neither blocks nor runs callbacks. Work already posted still runs,
// but its report finds no controller.
void InFlightBackendIO::DropPendingIO() {
  while (!pending_.empty()) {
    (*pending_.begin())->Detach();
    pending_.erase(pending_.begin());
  }
}

namespace {

// The work of an operation that hands out an entry.
BackendIO::Work EntryWork(BackendImpl* backend, std::string key, bool open,
                          bool create) {
  return base::BindSingleUse(
      [backend, key = std::move(key), open, create](BackendIO* op) {
        EntryImpl* entry = nullptr;
        // Starting with an error lets a create-only request, which skips the open, pass the check
        // before SyncCreateEntry.
        int rv = net::ERR_FAILED;
        if (open) {
          rv = backend->SyncOpenEntry(key, &entry);
          op->out_entry_opened = true;
        }
        // Any failure to open leads to a create, not just a missing key. With open and create both
        // true, a failed open followed by a successful create gives OK with out_entry_opened
        // false, which FinishOperation turns into MakeCreated.
        if (rv != net::OK && create) {
          rv = backend->SyncCreateEntry(key, &entry);
          op->out_entry_opened = false;
        }
        op->result = rv;
        op->out_entry = rv == net::OK ? entry : nullptr;
      });
}

}  // namespace

void InFlightBackendIO::Init(net::NetCompletionCallback callback) {
  auto op = MakeBackendOp(base::BindSingleUse(
      [backend = backend_](BackendIO* op) { op->result = backend->SyncInit(); }));
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::OpenOrCreateEntry(const std::string& key,
                                          EntryOpenResultCallback callback) {
  auto op = MakeBackendOp(EntryWork(backend_, key, true, true));
  op->entry_completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::OpenEntry(const std::string& key,
                                  EntryOpenResultCallback callback) {
  auto op = MakeBackendOp(EntryWork(backend_, key, true, false));
  op->entry_completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::CreateEntry(const std::string& key,
                                    EntryOpenResultCallback callback) {
  auto op = MakeBackendOp(EntryWork(backend_, key, false, true));
  op->entry_completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

// The key is copied into the work, since the caller's string may be gone before the cache thread
// gets to it.
void InFlightBackendIO::DoomEntry(const std::string& key,
                                  net::NetCompletionCallback callback) {
  auto op = MakeBackendOp(base::BindSingleUse(
      [backend = backend_, key](BackendIO* op) {
        op->result = backend->SyncDoomEntry(key);
      }));
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::DoomAllEntries(net::NetCompletionCallback callback) {
  auto op = MakeBackendOp(base::BindSingleUse([backend = backend_](BackendIO* op) {
    op->result = backend->SyncDoomAllEntries();
  }));
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::DoomEntriesBetween(base::WallTime initial,
                                           base::WallTime end,
                                           net::NetCompletionCallback callback) {
  auto op = MakeBackendOp(base::BindSingleUse(
      [backend = backend_, initial, end](BackendIO* op) {
        op->result = backend->SyncDoomEntriesBetween(initial, end);
      }));
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::DoomEntriesSince(base::WallTime initial,
                                         net::NetCompletionCallback callback) {
  auto op = MakeBackendOp(base::BindSingleUse(
      [backend = backend_, initial](BackendIO* op) {
        op->result = backend->SyncDoomEntriesSince(initial);
      }));
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::CalculateSizeOfAllEntries(
    net::NetCompletionCallback callback) {
  auto op = MakeBackendOp(base::BindSingleUse([backend = backend_](BackendIO* op) {
    op->result = backend->SyncCalculateSizeOfAllEntries();
  }));
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

// The iterator is passed as a bare pointer and used on the cache thread, so it must outlive the
// work. Enumeration only finds existing entries, so a result is marked as opened.
void InFlightBackendIO::OpenNextEntry(RankingsIterator* iterator,
                                      EntryOpenResultCallback callback) {
  auto op = MakeBackendOp(base::BindSingleUse(
      [backend = backend_, iterator](BackendIO* op) {
        EntryImpl* entry = nullptr;
        op->result = backend->SyncOpenNextEntry(iterator, &entry);
        op->out_entry = op->result == net::OK ? entry : nullptr;
        op->out_entry_opened = true;
      }));
  op->entry_completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), true);
}

// The iterator's ownership travels with the work and is taken up again by a unique_ptr on the
// cache thread. Tasks there run in posting order, so an OpenNextEntry posted earlier has finished
// with the iterator by then.
void InFlightBackendIO::EndEnumeration(std::unique_ptr<RankingsIterator> iterator) {
  RankingsIterator* raw = iterator.release();
  auto op = MakeBackendOp(base::BindSingleUse([backend = backend_, raw](BackendIO* op) {
    backend->SyncEndEnumeration(std::unique_ptr<RankingsIterator>(raw));
    op->result = net::OK;
  }));
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::OnExternalCacheHit(const std::string& key) {
  auto op = MakeBackendOp(base::BindSingleUse(
      [backend = backend_, key](BackendIO* op) {
        backend->SyncOnExternalCacheHit(key);
        op->result = net::OK;
      }));
  PostOperation(FROM_HERE, std::move(op), true);
}

// Gives back one reference on the cache thread. Reads and writes hold only a bare entry pointer,
// so the close has to be posted after them; posting order then makes them start before the
// release.
void InFlightBackendIO::CloseEntryImpl(EntryImpl* entry) {
  auto op = MakeBackendOp(base::BindSingleUse([entry](BackendIO* op) {
    entry->Release();
    op->result = net::OK;
  }));
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::DoomEntryImpl(EntryImpl* entry) {
  auto op = MakeBackendOp(base::BindSingleUse([entry](BackendIO* op) {
    entry->DoomImpl();
    op->result = net::OK;
  }));
  PostOperation(FROM_HERE, std::move(op), true);
}

void InFlightBackendIO::ReadData(EntryImpl* entry, int index, int offset,
                                 net::NetBuffer* buffer, int length,
                                 net::NetCompletionCallback callback) {
  // The copy captured by the work keeps the buffer alive while the operation sits in the queue.
  net::NetBufferRef<net::NetBuffer> held(buffer);
  auto op = MakeEntryOp(base::BindSingleUse(
      [entry, index, offset, held, length](BackendIO* op) mutable {
        const int rv = entry->ReadDataImpl(index, offset, held.get(), length,
                                           op->CompletionForLater());
        // Drops the work's buffer reference before an immediate result is reported, so this
        // closure no longer holds the buffer when the caller's completion runs.
        held = nullptr;
        op->TakeResult(rv);
      }));
  op->timed_io = BackendIO::TimedIo::kRead;
  op->start_time = base::MonotonicNow();
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), false);
}

void InFlightBackendIO::WriteData(EntryImpl* entry, int index, int offset,
                                  net::NetBuffer* buffer, int length,
                                  bool truncate,
                                  net::NetCompletionCallback callback) {
  net::NetBufferRef<net::NetBuffer> held(buffer);
  auto op = MakeEntryOp(base::BindSingleUse(
      [entry, index, offset, held, length, truncate](BackendIO* op) mutable {
        const int rv = entry->WriteDataImpl(index, offset, held.get(), length,
                                            truncate, op->CompletionForLater());
        held = nullptr;
        op->TakeResult(rv);
      }));
  op->timed_io = BackendIO::TimedIo::kWrite;
  op->start_time = base::MonotonicNow();
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), false);
}

// Follows the same path as ReadData but leaves timed_io alone, so sparse transfers are not added
// to the I/O time histograms.
void InFlightBackendIO::ReadSparseData(EntryImpl* entry, int64_t offset,
                                       net::NetBuffer* buffer, int length,
                                       net::NetCompletionCallback callback) {
  net::NetBufferRef<net::NetBuffer> held(buffer);
  auto op = MakeEntryOp(base::BindSingleUse(
      [entry, offset, held, length](BackendIO* op) mutable {
        const int rv = entry->ReadSparseDataImpl(offset, held.get(), length,
                                         op->CompletionForLater());
        held = nullptr;
        op->TakeResult(rv);
      }));
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), false);
}

void InFlightBackendIO::WriteSparseData(EntryImpl* entry, int64_t offset,
                                        net::NetBuffer* buffer, int length,
                                        net::NetCompletionCallback callback) {
  net::NetBufferRef<net::NetBuffer> held(buffer);
  auto op = MakeEntryOp(base::BindSingleUse(
      [entry, offset, held, length](BackendIO* op) mutable {
        const int rv = entry->WriteSparseDataImpl(offset, held.get(), length,
                                         op->CompletionForLater());
        held = nullptr;
        op->TakeResult(rv);
      }));
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), false);
}

// The callback receives the whole range rather than an int, so it goes in range_completion. The
// net error is also copied into result, as for other operations.
void InFlightBackendIO::GetAvailableRange(EntryImpl* entry, int64_t offset,
                                          int length,
                                          AvailableRangeCallback callback) {
  auto op = MakeEntryOp(base::BindSingleUse([entry, offset, length](BackendIO* op) {
    op->out_range = entry->GetAvailableRangeImpl(offset, length);
    op->result = op->out_range.net_error;
  }));
  op->range_completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), false);
}

// Takes no callback, so the caller is not told when the cancel has run. It waits its turn behind
// tasks already queued on the cache thread.
void InFlightBackendIO::CancelSparseIO(EntryImpl* entry) {
  auto op = MakeEntryOp(base::BindSingleUse([entry](BackendIO* op) {
    entry->CancelSparseIOImpl();
    op->result = net::OK;
  }));
  PostOperation(FROM_HERE, std::move(op), false);
}

// Can complete at once or later: if ReadyForSparseIOImpl returns ERR_IO_PENDING, the caller hears
// back only when the callback handed to it runs.
void InFlightBackendIO::ReadyForSparseIO(EntryImpl* entry,
                                         net::NetCompletionCallback callback) {
  auto op = MakeEntryOp(base::BindSingleUse([entry](BackendIO* op) {
    const int rv = entry->ReadyForSparseIOImpl(op->CompletionForLater());
    op->TakeResult(rv);
  }));
  op->completion = std::move(callback);
  PostOperation(FROM_HERE, std::move(op), false);
}

}  // namespace disk_cache
