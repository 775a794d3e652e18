/*
 * Carries out the operations on one cache entry in the order they were asked for, with file work
 * done on a prioritized task runner and replies coming back to the entry. Public calls check their
 * arguments and put an operation in a queue; RunNextOperationIfNeeded takes the front one and
 * hands it to its internal method. That method either answers at once or sets state_ to
 * kIoPending, posts a task and lets a completion method restore the state and run the queue on.
 * Because kIoPending holds the queue, one file task of an entry runs at a time, which is why the
 * sizes, checksums and stream 0 bytes need no lock. Dooming takes the hash out of the index at
 * once, while the files go when the queued doom is reached.
 */
#include "net/disk_cache/simple/simple_entry_impl.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "net/base/net_errors.h"
#include "net/log/net_log_event_type.h"
#include "net/disk_cache/net_log_parameters.h"
#include "net/disk_cache/simple/simple_backend_impl.h"
#include "net/disk_cache/simple/simple_index.h"
#include "net/disk_cache/simple/simple_index_file.h"

namespace disk_cache {

using net::NetLogEventPhase;
using net::NetLogEventType;

namespace {

// The largest end of a stream write.
constexpr int64_t kMaxStreamEnd = 130996502480;

// Puts the closure on the sequence that is running now, so a result posted from an entry method
// arrives after that method has returned.
void PostTask(base::SingleUseClosure task) {
  base::GetCurrentSequencedTaskRunner()->PostTask(FROM_HERE, std::move(task));
}

}  // namespace

// Marks an entry as active for as long as the handle exists. The entry owns it through
// active_entry_handle_, and dropping it is what tells the backend that the hash is no longer in
// use.
ActiveEntryHandle::ActiveEntryHandle(uint64_t entry_hash,
                                     base::WeakHandle<SimpleBackendImpl> backend)
    : entry_hash_(entry_hash), backend_(std::move(backend)) {}

ActiveEntryHandle::~ActiveEntryHandle() {
  // The backend is held weakly because an entry can outlive it; with the backend gone there is
  // nobody to tell and the destructor does nothing.
  if (SimpleBackendImpl* backend = backend_.get()) {
    backend->OnDeactivated(entry_hash_);
  }
}

// The backend pointer must be valid during construction, where its limits and task runner are
// read. Afterwards only the weak handle is kept, so later code has to ask backend() again and cope
// with null.
SimpleEntryImpl::SimpleEntryImpl(
    CacheKind cache_type, const base::FilePath& path,
    BackendCleanupTrackerRef cleanup_tracker, uint64_t entry_hash,
    OperationsMode mode, SimpleBackendImpl* backend,
    SimpleFileTracker* file_tracker,
    CacheFileOperationsFactoryRef file_operations_factory, net::NetLog* net_log,
    uint32_t priority)
    : cleanup_tracker_(std::move(cleanup_tracker)),
      backend_(backend->GetWeakHandle()),
      file_tracker_(file_tracker),
      file_operations_factory_(std::move(file_operations_factory)),
      cache_type_(cache_type),
      path_(path),
      entry_hash_(entry_hash),
      use_optimistic_operations_(mode == kOptimistic),
      last_used_(base::WallClockNow()),
      prioritized_task_runner_(backend->prioritized_task_runner()),
      entry_priority_(priority),
      net_log_(net::SourcedNetLog::Make(net_log, net::NetLogSourceType::DISK_CACHE_ENTRY)) {
  // Kept as a copy so that CheckWrite still has a limit once the backend is gone; it is refreshed
  // there while the backend lives.
  max_file_size_ = backend->MaxEntryFileSize();
  // Opens the log event that the destructor ends, so the two calls must stay paired.
  net_log_.BeginEventWithStringParams(net::NetLogEventType::SIMPLE_CACHE_ENTRY,
                                      "entry_hash",
                                      "0x" + GetEntryHashKeyAsHexString(entry_hash));
}

SimpleEntryImpl::~SimpleEntryImpl() {
  // The last reference normally goes after a close has given the files
  // away. A posted task holding it can instead be destroyed unrun (its
  // sequence shut down with the task queued): the files are closed then,
  // with their end records, and nothing is left to hear the outcome.
  if (synchronous_entry_) {
    auto out = std::make_shared<EntryCloseOutcome>();
    // No Ref to this object can be taken here, since it is already being destroyed. The task
    // therefore owns all it needs: the file object is moved in, and the stat, the records and the
    // stream 0 bytes are separate values.
    prioritized_task_runner_->PostTaskAndReply(
        FROM_HERE,
        base::BindSingleUse([sync = std::move(synchronous_entry_), stat = Stat(),
                             crcs = CloseRecords(), data = stream_0_data_,
                             out]() mutable {
          SimpleEntryFileIO::Close(std::move(sync), stat, std::move(crcs), data,
                                   out.get());
        }),
        base::BindSingleUse([out]() {}), entry_priority_);
  }
  net_log_.EndEvent(net::NetLogEventType::SIMPLE_CACHE_ENTRY);
}

// Must run before a create or an open-or-create is carried out, as both dereference key_. An entry
// opened by hash alone may lack a key until CreationOperationComplete takes it from the opened
// files.
void SimpleEntryImpl::AssignKey(const std::string& key) {
  key_ = key;
  // Keys are URLs: they are private data, kept out of default captures.
  if (net::NetLog* log = net_log_.ActiveLog()) {
    log->AddEntry(net::NetLogEventType::SIMPLE_CACHE_ENTRY_SET_KEY, net_log_.source(),
                  net::NetLogEventPhase::NONE, [&key](net::NetLogCaptureMode mode) {
                    base::DictValue params;
                    if (net::IncludesSensitive(mode)) params.SetStringView("key", key);
                    return params;
                  });
  }
}

// Deletes the entry when the count reaches zero, so a caller must not touch members afterwards
// unless it holds another reference. CloseEntry and RunNextOperationIfNeeded keep a local Ref for
// that reason.
void SimpleEntryImpl::ReleaseReference() const {
  if (--ref_count_ == 0) delete this;
}

// Logs the end of an open, create or open-or-create. A failure logs just the error code; a success
// adds the key when the capture mode allows it.
void SimpleEntryImpl::LogOpenEnd(net::NetLogEventType type, int result) {
  if (result != net::OK) return net_log_.AddEventWithNetErrorCode(type, result);
  // The key is a URL: only captures that include private data carry it.
  if (net::NetLog* log = net_log_.ActiveLog()) {
    log->AddEntry(type, net_log_.source(), net::NetLogEventPhase::NONE,
                  [this](net::NetLogCaptureMode mode) {
                    base::DictValue params;
                    params.SetInt("net_error", 0);
                    if (net::IncludesSensitive(mode)) {
                      params.SetStringView("key", key_ ? *key_ : "(nullopt)");
                    }
                    return params;
                  });
  }
}

// The handle stays with the entry until MarkAsDoomed drops it or the entry is destroyed, whichever
// comes first.
void SimpleEntryImpl::AttachActiveHandle(std::unique_ptr<ActiveEntryHandle> handle) {
  active_entry_handle_ = std::move(handle);
}

// Tells what the index knows of the hash without touching the disk. kNotReady means the index
// cannot answer, either because the backend is gone or because it is not initialized yet, so
// callers must not treat it as a miss.
IndexLookup SimpleEntryImpl::ComputeIndexState() const {
  SimpleBackendImpl* b = backend();
  if (!b || !b->index()->initialized()) return IndexLookup::kNotReady;
  return b->index()->Has(entry_hash_) ? IndexLookup::kHit : IndexLookup::kMiss;
}

// Cache types without a histogram prefix are not recorded; the same test guards the two methods
// that follow.
void SimpleEntryImpl::RecordIndexState(IndexLookup state) const {
  if (const char* prefix = SimpleHistogramPrefix(cache_type_)) {
    base::RecordHistogramExactLinear(std::string(prefix) + "OpenEntryIndexState",
                                     static_cast<int>(state), 3);
  }
}

void SimpleEntryImpl::RecordHeaderSize(int64_t size) const {
  if (const char* prefix = SimpleHistogramPrefix(cache_type_)) {
    // The size is capped before it is narrowed to 32 bits: a size of 3000000000 is recorded as
    // 2147483647 instead of wrapping to a negative sample.
    base::RecordHistogramCustomCounts(
        std::string(prefix) + "HeaderSize",
        static_cast<int32_t>(std::min<int64_t>(size, std::numeric_limits<int32_t>::max())),
        1, 10000, 50);
  }
}

// Called for successful opens as well as creates, since CreationOperationComplete serves both. The
// time runs from just before the file task is posted, so it includes the wait in the task runner.
void SimpleEntryImpl::RecordCreationTime(base::MonotonicTime start) const {
  if (const char* prefix = SimpleHistogramPrefix(cache_type_)) {
    base::RecordHistogramCustomTimes(std::string(prefix) + "EntryCreationTime",
                                     base::MonotonicNow() - start,
                                     base::TimeDelta::FromMilliseconds(1),
                                     base::TimeDelta::FromSeconds(10), 50);
  }
}

// Only appends. The caller has to follow with RunNextOperationIfNeeded, or an idle entry would
// leave the operation lying in the queue.
void SimpleEntryImpl::Enqueue(SimpleQueuedOperation op) { pending_operations_.push_back(std::move(op)); }

// Posting results: never from inside the call that queued the work.

void SimpleEntryImpl::PostToCallbackIfNeeded(net::NetCompletionCallback callback, int result) {
  // An empty callback is normal here, as optimistic writes carry none. Unlike PostClientCallback,
  // the posted task runs the callback even if the backend has gone by then.
  if (!callback) return;
  PostTask(base::BindSingleUse([callback = std::move(callback), result]() mutable {
    std::move(callback).Run(result);
  }));
}

// Used for the outcome of a doom. The backend is looked up when the task runs and not when it is
// posted, so a backend destroyed in between silences the callback.
void SimpleEntryImpl::PostClientCallback(net::NetCompletionCallback callback,
                                         int result) {
  if (!callback) return;
  PostTask(base::BindSingleUse(
      [backend = backend_, callback = std::move(callback), result]() mutable {
        if (backend.get()) std::move(callback).Run(result);
      }));
}

// The open and create counterpart of PostClientCallback: it wraps the error in an EntryOpenResult
// and drops it if the backend is gone when the task runs. Optimistic creates have no callback and
// return early.
void SimpleEntryImpl::PostEntryError(EntryOpenResultCallback callback, int result) {
  if (!callback) return;
  PostTask(base::BindSingleUse(
      [backend = backend_, callback = std::move(callback), result]() mutable {
        if (backend.get()) std::move(callback).Run(EntryOpenResult::MakeError(result));
      }));
}

// Hands the entry to a caller through a posted task. The caller receives one raw reference and one
// count in open_count_, and gives both back with CloseEntry.
void SimpleEntryImpl::ReturnEntryToCallerAsync(bool opened,
                                               EntryOpenResultCallback callback) {
  // Counted now and not in the task, because a close may be next in the queue. With an open and
  // then a close waiting, the open raises the count from 0 to 1 and CloseInternal sees 1 and
  // leaves the files open.
  ++open_count_;
  Ref self(this);  // the caller's reference
  PostTask(base::BindSingleUse([backend = backend_, self = std::move(self), opened,
                                callback = std::move(callback)]() mutable {
    SimpleEntryImpl* entry = self.get();
    if (!backend.get() || !callback) {
      // Nobody is left to take it, or nobody asked: close it again.
      entry->AddReference();
      // CloseEntry releases one raw reference, so one is added before the Ref is dropped. In the
      // other order the count could reach zero and delete the entry before it was closed.
      self = nullptr;
      entry->CloseEntry();
      return;
    }
    // The same exchange of a Ref for a raw reference, which now belongs to whoever runs behind the
    // callback.
    entry->AddReference();
    self = nullptr;
    std::move(callback).Run(opened ? EntryOpenResult::MakeOpened(entry)
                                   : EntryOpenResult::MakeCreated(entry));
  }));
}

// Backend-facing operations.

EntryOpenResult SimpleEntryImpl::OpenEntry(EntryOpenResultCallback callback) {
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_CALL);
  // Only a certain miss is answered here, by the return value and without running the callback. A
  // hit or an index that is not ready goes to the queue and returns ERR_IO_PENDING, since the
  // files have the last word.
  const IndexLookup state = ComputeIndexState();
  RecordIndexState(state);
  if (state == IndexLookup::kMiss) {
    LogOpenEnd(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_END, net::ERR_FAILED);
    return EntryOpenResult::MakeError(net::ERR_FAILED);
  }
  SimpleQueuedOperation op(Kind::kOpen);
  op.return_entry = true;
  op.entry_callback = std::move(callback);
  Enqueue(std::move(op));
  RunNextOperationIfNeeded();
  return EntryOpenResult::MakeError(net::ERR_IO_PENDING);
}

// Creates the entry either optimistically or by waiting for the files. In the optimistic case the
// caller gets the entry as the return value and its callback is not kept; otherwise the result
// comes through the callback.
EntryOpenResult SimpleEntryImpl::CreateEntry(EntryOpenResultCallback callback) {
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_CREATE_CALL);
  EntryOpenResult result = EntryOpenResult::MakeError(net::ERR_IO_PENDING);
  SimpleQueuedOperation op(Kind::kCreate);
  // An optimistic create needs an entry with no files open and nothing queued. With an operation
  // ahead of it, the create could still turn out to fail because that operation made the entry
  // ready.
  if (use_optimistic_operations_ && state_ == State::kUninitialized &&
      pending_operations_.empty()) {
    net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_CREATE_OPTIMISTIC);
    // Handed out now; the files follow.
    ++open_count_;
    // This reference belongs to the caller, just as open_count_ was raised for it, and CloseEntry
    // takes both back. The operation is marked return_entry = false so that completion does not
    // hand the entry out a second time.
    AddReference();
    result = EntryOpenResult::MakeCreated(this);
    op.return_entry = false;
    Enqueue(std::move(op));
    // An earlier doom of the same hash is still at work, so the queue is blocked by pretending
    // that I/O is pending. EarlierDoomFinished checks for this state and lifts it. Of the two
    // branches only this one sets it.
    if (create_waiting_for_doom_ != 0) state_ = State::kIoPending;
  } else {
    op.return_entry = true;
    op.entry_callback = std::move(callback);
    Enqueue(std::move(op));
  }
  // The hash enters the index before the files exist, so that an open arriving meanwhile is queued
  // behind the create instead of being told at once that there is no entry. A failed create takes
  // it out again in CreationOperationComplete, except when the files were already there.
  if (SimpleBackendImpl* b = backend()) b->index()->Insert(entry_hash_);
  RunNextOperationIfNeeded();
  return result;
}

// Works like CreateEntry when the index is sure there is no entry, and otherwise like an open that
// may create. The lookup result travels with the operation, because the insert below would turn a
// later lookup into a hit.
EntryOpenResult SimpleEntryImpl::OpenOrCreateEntry(EntryOpenResultCallback callback) {
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_OR_CREATE_CALL);
  const IndexLookup state = ComputeIndexState();
  RecordIndexState(state);
  TRACE_EVENT("disk_cache", "SimpleEntryImpl::OpenOrCreateEntry", "index_state",
              static_cast<int>(state));
  EntryOpenResult result = EntryOpenResult::MakeError(net::ERR_IO_PENDING);
  SimpleQueuedOperation op(Kind::kOpenOrCreate);
  op.index_state = state;
  // Only a definite miss allows the optimistic path: with kHit or kNotReady there may be files to
  // open, and the caller must learn whether the entry was opened or created.
  if (state == IndexLookup::kMiss && use_optimistic_operations_ &&
      state_ == State::kUninitialized && pending_operations_.empty()) {
    CHECK_EQ(create_waiting_for_doom_, 0);
    net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_CREATE_OPTIMISTIC);
    ++open_count_;
    AddReference();
    result = EntryOpenResult::MakeCreated(this);
    op.return_entry = false;
  } else {
    op.return_entry = true;
    op.entry_callback = std::move(callback);
  }
  Enqueue(std::move(op));
  if (SimpleBackendImpl* b = backend()) b->index()->Insert(entry_hash_);
  RunNextOperationIfNeeded();
  return result;
}

int SimpleEntryImpl::DoomEntry(net::NetCompletionCallback callback) {
  // A second doom has nothing to add: it returns OK at once and does not run its callback, even if
  // the first one is still queued.
  if (doom_state_ != Doom::kNone) return net::OK;
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_DOOM_CALL);
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_DOOM_BEGIN);
  // Done before the operation is queued, so the index stops finding the hash immediately, while
  // the files may wait behind earlier reads and writes.
  MarkAsDoomed(Doom::kQueued);
  if (SimpleBackendImpl* b = backend()) {
    // create_waiting_for_doom_ is 0 when nothing is awaited, 1 while an earlier doom of the hash
    // runs, and 2 when this entry was doomed during that wait. In the last case the backend is
    // told by EarlierDoomFinished, once the earlier doom is over.
    if (create_waiting_for_doom_ != 0) {
      CHECK(state_ == State::kIoPending);
      create_waiting_for_doom_ = 2;
    } else {
      post_doom_waiting_ = b->BeginDoomOf(entry_hash_);
    }
  }
  SimpleQueuedOperation op(Kind::kDoom);
  op.callback = std::move(callback);
  Enqueue(std::move(op));
  RunNextOperationIfNeeded();
  return net::ERR_IO_PENDING;
}

// Must come before the optimistic create that it is to hold back, because CreateEntry reads the
// value when it decides whether to block the queue.
void SimpleEntryImpl::AwaitEarlierDoom() {
  CHECK_EQ(create_waiting_for_doom_, 0);
  create_waiting_for_doom_ = 1;
}

// Releases a create that was held back. If the entry was doomed while it waited, its own doom is
// registered first, so that it is in place before the queued create and doom start to run.
void SimpleEntryImpl::EarlierDoomFinished() {
  CHECK(state_ == State::kIoPending && create_waiting_for_doom_ != 0);
  if (SimpleBackendImpl* b = backend(); b && create_waiting_for_doom_ == 2) {
    post_doom_waiting_ = b->BeginDoomOf(entry_hash_);
  }
  create_waiting_for_doom_ = 0;
  // Back to the state that CreateEntryInternal demands; left at kIoPending, the queue would not
  // move at all.
  state_ = State::kUninitialized;
  RunNextOperationIfNeeded();
}

// Records how far the doom has come: kQueued when DoomEntry asks for it, kCompleted when an
// operation fails and no further file removal is to be queued.
void SimpleEntryImpl::MarkAsDoomed(Doom progress) {
  // Only the first doom takes the hash out of the index: by a later one
  // (an operation of the doomed entry failing) the hash may name an entry
  // made for the same key since.
  const bool first = doom_state_ == Doom::kNone;
  doom_state_ = progress;
  if (SimpleBackendImpl* b = backend(); b && first) {
    b->index()->Remove(entry_hash_);
  }
  // Destroying the handle reports the deactivation to the backend. On a later doom it is already
  // empty and the reset does nothing.
  active_entry_handle_.reset();
}

// DiskCacheEntry slots.

void SimpleEntryImpl::DoomThisEntry() {
  // The slot has no caller to tell; the doom goes on without a callback.
  (void)DoomEntry({});
}

// Gives back one hand-out of the entry. The close is queued only when the last holder leaves, and
// it goes behind the reads and writes already waiting, so those still find the files open.
void SimpleEntryImpl::CloseEntry() {
  CHECK_GE(open_count_, 1);
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_CLOSE_CALL);
  if (--open_count_ == 0) {
    Enqueue(SimpleQueuedOperation(Kind::kClose));
  }
  // The caller's reference may be the last one, and without this Ref the entry could be deleted
  // before the queue is run on the next line but one.
  Ref keep(this);
  ReleaseReference();
  RunNextOperationIfNeeded();
}

std::string SimpleEntryImpl::EntryKey() const {
  // The key is optional until AssignKey has run, so asking for it earlier ends the process instead
  // of returning an empty string.
  CHECK(key_);
  return *key_;
}

int32_t SimpleEntryImpl::StreamSize(int index) const {
  // An index outside 0 to 2 names no stream and is reported as size 0.
  if (index < 0 || index > 2) return 0;
  return static_cast<int32_t>(data_size_[static_cast<size_t>(index)]);
}

// Reads at once when the entry is ready and nothing is queued. Bytes held in memory, or an end of
// stream, then come back as the return value with the callback left unused; a read that needs the
// disk returns ERR_IO_PENDING and answers through the callback.
int SimpleEntryImpl::ReadData(int index, int64_t offset, net::NetBuffer* buffer,
                              int length, net::NetCompletionCallback callback) {
  ReadWriteParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_READ_CALL,
                  NetLogEventPhase::NONE, index, offset, length, false);
  // Bytes to read with nowhere to put them are refused like a bad length.
  if (index < 0 || index > 2 || offset < 0 || length < 0 || (!buffer && length > 0) ||
      offset > std::numeric_limits<int32_t>::max()) {
    net_log_.AddEventWithNetErrorCode(NetLogEventType::SIMPLE_CACHE_ENTRY_READ_END,
                                      net::ERR_INVALID_ARGUMENT);
    return net::ERR_INVALID_ARGUMENT;
  }
  SimpleQueuedOperation op(Kind::kRead);
  op.stream = index;
  op.offset = offset;
  op.length = length;
  // The operation carries a NetBufferRef and not the raw pointer, since it may run long after this
  // call has returned.
  op.buffer = net::NetBufferRef<net::NetBuffer>(buffer);
  op.callback = std::move(callback);
  // Skipping the queue while something waits in it would let this read overtake an earlier write
  // and return old bytes.
  if (!pending_operations_.empty() || state_ != State::kReady) {
    Enqueue(std::move(op));
    RunNextOperationIfNeeded();
    return net::ERR_IO_PENDING;
  }
  return ReadDataInternal(/*sync=*/true, std::move(op));
}

// Holds the limits for a stream write and returns the error that WriteData passes on. It changes
// no stream, only the remembered size limit.
int SimpleEntryImpl::CheckWrite(int index, int64_t offset, const net::NetBuffer* buffer,
                                int length) const {
  if (index < 0 || index > 2 || offset < 0 || length < 0 || (!buffer && length > 0) ||
      offset > std::numeric_limits<int32_t>::max()) {
    return net::ERR_INVALID_ARGUMENT;
  }
  int64_t end = 0;
  if (__builtin_add_overflow(offset, int64_t{length}, &end)) return net::ERR_FAILED;
  if (end > kMaxStreamEnd) return net::ERR_FAILED;
  // An entry that outlives its store still takes writes until it closes,
  // held to the store's limit as it last stood: without one, stream 0,
  // which lives in memory, could be grown towards 2 GiB.
  if (SimpleBackendImpl* b = backend()) max_file_size_ = b->MaxEntryFileSize();
  // The end is exclusive, so a write may fill the limit exactly: with a limit of 1000, offset 900
  // and length 100 pass, while length 101 fails.
  if (end > max_file_size_) return net::ERR_FAILED;
  // If the size limit lets it through, stream 0 must still end below 2147483648. Offset 2147483647
  // with length 1 ends exactly there and is refused.
  if (index == 0 && end >= (int64_t{1} << 31)) return net::ERR_INVALID_ARGUMENT;
  return net::OK;
}

// Takes one of three routes: stream 0 of an idle entry is changed in memory at once, other streams
// of an idle entry may be written optimistically, and the rest waits in the queue. The first two
// return the length immediately and do not run the callback.
int SimpleEntryImpl::WriteData(int index, int64_t offset, net::NetBuffer* buffer,
                               int length, net::NetCompletionCallback callback,
                               bool truncate) {
  ReadWriteParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_CALL,
                  NetLogEventPhase::NONE, index, offset, length, truncate);
  if (const int error = CheckWrite(index, offset, buffer, length); error != net::OK) {
    net_log_.AddEventWithNetErrorCode(NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_END, error);
    return error;
  }

  // Both conditions matter: with operations still queued, a direct change would overtake them and
  // an earlier read would see the new bytes.
  if (index == 0 && state_ == State::kReady && pending_operations_.empty()) {
    WriteToStream0(offset, buffer, length, truncate);
    return length;
  }
  SimpleQueuedOperation op(Kind::kWrite);
  op.stream = index;
  op.offset = offset;
  op.length = length;
  op.truncate = truncate;
  int rv = net::ERR_IO_PENDING;
  if (use_optimistic_operations_ && state_ == State::kReady &&
      pending_operations_.empty()) {
    // The caller may reuse its buffer at once: write from a copy.
    std::vector<uint8_t> copy(static_cast<size_t>(length));
    if (length > 0) std::memcpy(copy.data(), buffer->data(), copy.size());
    op.buffer = net::MakeNetBuffer<net::VectorNetBuffer>(std::move(copy));
    // The length is reported before the write has happened. A failure later reaches no callback;
    // it shows as kFailed, which makes the following reads and writes return ERR_FAILED.
    rv = length;
    ReadWriteResultParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_OPTIMISTIC,
                          NetLogEventPhase::NONE, length);
  } else {
    op.buffer = net::NetBufferRef<net::NetBuffer>(buffer);
    op.callback = std::move(callback);
  }
  Enqueue(std::move(op));
  RunNextOperationIfNeeded();
  return rv;
}

int SimpleEntryImpl::ReadSparseData(int64_t offset, net::NetBuffer* buffer,
                                    int length, net::NetCompletionCallback callback) {
  SparseOperationParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_READ_SPARSE_CALL,
                        NetLogEventPhase::NONE, offset, length);
  if (offset < 0 || length < 0 || (!buffer && length > 0)) {
    net_log_.AddEventWithNetErrorCode(NetLogEventType::SIMPLE_CACHE_ENTRY_READ_SPARSE_END,
                                      net::ERR_INVALID_ARGUMENT);
    return net::ERR_INVALID_ARGUMENT;
  }
  SimpleQueuedOperation op(Kind::kReadSparse);
  op.offset = offset;
  // The length is cut so that offset plus length still fits in 64 bits. With an offset 10 below
  // the largest value and a length of 100, 10 remain.
  op.length = static_cast<int>(
      std::min<int64_t>(length, std::numeric_limits<int64_t>::max() - offset));
  op.buffer = net::NetBufferRef<net::NetBuffer>(buffer);
  op.callback = std::move(callback);
  Enqueue(std::move(op));
  RunNextOperationIfNeeded();
  return net::ERR_IO_PENDING;
}

int SimpleEntryImpl::WriteSparseData(int64_t offset, net::NetBuffer* buffer,
                                     int length, net::NetCompletionCallback callback) {
  SparseOperationParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_CALL,
                        NetLogEventPhase::NONE, offset, length);
  int64_t end = 0;
  // A range that runs past the largest 64-bit offset is refused here, where ReadSparseData
  // shortens it: a shortened write would silently drop bytes that the caller supplied.
  if (offset < 0 || length < 0 || (!buffer && length > 0) ||
      __builtin_add_overflow(offset, int64_t{length}, &end)) {
    net_log_.AddEventWithNetErrorCode(NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_END,
                                      net::ERR_INVALID_ARGUMENT);
    return net::ERR_INVALID_ARGUMENT;
  }
  SimpleQueuedOperation op(Kind::kWriteSparse);
  op.offset = offset;
  op.length = length;
  op.buffer = net::NetBufferRef<net::NetBuffer>(buffer);
  op.callback = std::move(callback);
  Enqueue(std::move(op));
  RunNextOperationIfNeeded();
  return net::ERR_IO_PENDING;
}

// Shares the clamping of ReadSparseData. The returned value only carries an error code,
// ERR_IO_PENDING when the query was queued; the range itself comes through the callback.
AvailableRange SimpleEntryImpl::GetAvailableRange(int64_t offset, int length,
                                                  AvailableRangeCallback callback) {
  if (offset < 0 || length < 0) return AvailableRange::Error(net::ERR_INVALID_ARGUMENT);
  SimpleQueuedOperation op(Kind::kAvailableRange);
  op.offset = offset;
  op.length = static_cast<int>(
      std::min<int64_t>(length, std::numeric_limits<int64_t>::max() - offset));
  op.range_callback = std::move(callback);
  Enqueue(std::move(op));
  RunNextOperationIfNeeded();
  return AvailableRange::Error(net::ERR_IO_PENDING);
}

void SimpleEntryImpl::SetEntryHints(uint8_t hints) {
  // Only the two lowest bits reach the index, so hints of 7 are stored as 3.
  if (SimpleBackendImpl* b = backend()) b->index()->SetEntryHints(entry_hash_, hints & 3);
}

void SimpleEntryImpl::SetLastUsedTime(base::WallTime time) {
  last_used_ = time;
  // The entry keeps the time in any case. The index is updated only if it still lists the hash,
  // which a doomed entry's hash may not be.
  if (SimpleBackendImpl* b = backend(); b && b->index()->Has(entry_hash_)) {
    b->index()->SetLastUsedTime(entry_hash_, time);
  }
}

// The queue.

void SimpleEntryImpl::RunNextOperationIfNeeded() {
  // The heart of the queue. Nothing starts while I/O is pending, so each path that ends an
  // operation has to leave kIoPending and call this method again, or later operations would wait
  // forever. Handlers that finish without I/O call it from inside this call, so it can nest.
  if (pending_operations_.empty() || state_ == State::kIoPending) return;
  // An operation may let go of the last outside reference to the entry; this one keeps it alive
  // until the handler has returned.
  Ref keep(this);
  // Taken out before it is run, because the handler may run the next operation itself and must not
  // meet its own operation at the front.
  SimpleQueuedOperation op = std::move(pending_operations_.front());
  pending_operations_.pop_front();
  switch (op.kind) {
    case Kind::kOpen:
      return OpenEntryInternal(std::move(op));
    case Kind::kCreate:
      return CreateEntryInternal(std::move(op));
    case Kind::kOpenOrCreate:
      return OpenOrCreateEntryInternal(std::move(op));
    case Kind::kClose:
      return CloseInternal();
    case Kind::kRead:
      // The operation's callback reports the read.
      (void)ReadDataInternal(/*sync=*/false, std::move(op));
      return;
    case Kind::kWrite:
      return WriteDataInternal(std::move(op));
    case Kind::kReadSparse:
      return ReadSparseDataInternal(std::move(op));
    case Kind::kWriteSparse:
      return WriteSparseDataInternal(std::move(op));
    case Kind::kAvailableRange:
      return GetAvailableRangeInternal(std::move(op));
    case Kind::kDoom:
      return DoomEntryInternal(std::move(op));
  }
}

// A copy of the figures that file tasks work on. They change the copy on their own sequence, and
// the reply brings it back through ApplyStat.
EntryStatSnapshot SimpleEntryImpl::Stat() const {
  EntryStatSnapshot stat;
  stat.last_used = last_used_;
  stat.data_size = data_size_;
  stat.sparse_data_size = sparse_data_size_;
  return stat;
}

// Estimates the bytes the entry takes: sparse data plus, for each of the three streams, its size,
// the key length and a fixed 48. A 20-byte key with streams of 100, 1000 and 0 bytes and no sparse
// data gives 1100 + 3 * 68 = 1304.
int64_t SimpleEntryImpl::DiskUsage() const {
  const int64_t key_length = key_ ? static_cast<int64_t>(key_->size()) : 0;
  int64_t total = sparse_data_size_;
  for (int64_t size : data_size_) total += key_length + size + 48;
  return total;
}

void SimpleEntryImpl::ApplyStat(const EntryStatSnapshot& stat) {
  last_used_ = stat.last_used;
  data_size_ = stat.data_size;
  sparse_data_size_ = stat.sparse_data_size;
  // A doomed entry no longer owns its hash in the index, and reporting its size could overwrite
  // that of a newer entry with the same key.
  if (SimpleBackendImpl* b = backend(); b && doom_state_ == Doom::kNone) {
    b->index()->UpdateEntrySize(entry_hash_, static_cast<uint64_t>(DiskUsage()));
  }
}

void SimpleEntryImpl::ResetEntry() {
  // An entry whose doom is completed must not be opened again under its old name, so it ends in
  // kFailed. Otherwise it returns to kUninitialized and a queued open or create can start afresh.
  // A doom that is still only queued also takes the second way and runs later.
  state_ = doom_state_ == Doom::kCompleted ? State::kFailed : State::kUninitialized;
  data_size_ = {};
  sparse_data_size_ = 0;
  crc32s_end_offset_ = {};
  crc32s_ = {};
  have_written_ = {};
  stream_0_data_.clear();
  stream_1_prefetch_data_.reset();
}

// Opening and creating.

void SimpleEntryImpl::OpenEntryInternal(SimpleQueuedOperation op) {
  // An entry that has failed refuses the open, and one that is ready is simply handed out again
  // without touching the disk. Only an uninitialized entry goes on to open the files.
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_BEGIN);
  if (state_ == State::kFailed) {
    LogOpenEnd(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_END, net::ERR_FAILED);
    PostEntryError(std::move(op.entry_callback), net::ERR_FAILED);
    return RunNextOperationIfNeeded();
  }
  if (state_ == State::kReady) {
    LogOpenEnd(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_END, net::OK);
    ReturnEntryToCallerAsync(true, std::move(op.entry_callback));
    return RunNextOperationIfNeeded();
  }
  state_ = State::kIoPending;
  const base::MonotonicTime start = base::MonotonicNow();
  base::WallTime index_last_used;
  int32_t trailer = 0;
  if (SimpleBackendImpl* b = backend()) {
    // The index is asked for one of two things by cache type: the app cache gets its trailer
    // prefetch size, the others their last-used time, which later replaces the time found with the
    // files.
    if (cache_type_ == kSimpleAppCacheType) {
      trailer = b->index()->TrailerPrefetchSize(entry_hash_);
    } else {
      index_last_used = b->index()->LastUsedTime(entry_hash_);
    }
  }
  // Shared by the task, which fills it in, and the reply, which reads it. The reply runs after the
  // task has finished, so the two do not touch it at the same time.
  auto outcome = std::make_shared<EntryOpenOutcome>();
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE,
      base::BindSingleUse([cache_type = cache_type_, path = path_, key = key_,
                           hash = entry_hash_, tracker = file_tracker_,
                           ops = file_operations_factory_->CreateUnbound(), trailer,
                           outcome]() mutable {
        SimpleEntryFileIO::OpenEntry(cache_type, path, key, hash, tracker,
                                     std::move(ops), trailer, outcome.get());
      }),
      base::BindSingleUse([self = Ref(this), return_entry = op.return_entry,
                           callback = std::move(op.entry_callback), index_last_used,
                           start, outcome]() mutable {
        self->CreationOperationComplete(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_END, return_entry, std::move(callback),
                                        start, index_last_used, outcome.get());
      }),
      entry_priority_);
}

// Same steps as OpenEntryInternal, but it needs the key, since it may have to write a new entry,
// and it passes on the index state seen when the call was made.
void SimpleEntryImpl::OpenOrCreateEntryInternal(SimpleQueuedOperation op) {
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_OR_CREATE_BEGIN);
  if (state_ == State::kFailed) {
    LogOpenEnd(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_OR_CREATE_END, net::ERR_FAILED);
    PostEntryError(std::move(op.entry_callback), net::ERR_FAILED);
    return RunNextOperationIfNeeded();
  }
  if (state_ == State::kReady) {
    LogOpenEnd(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_OR_CREATE_END, net::OK);
    ReturnEntryToCallerAsync(true, std::move(op.entry_callback));
    return RunNextOperationIfNeeded();
  }
  state_ = State::kIoPending;
  const base::MonotonicTime start = base::MonotonicNow();
  base::WallTime index_last_used;
  int32_t trailer = 0;
  if (SimpleBackendImpl* b = backend()) {
    if (cache_type_ == kSimpleAppCacheType) {
      trailer = b->index()->TrailerPrefetchSize(entry_hash_);
    } else {
      index_last_used = b->index()->LastUsedTime(entry_hash_);
    }
  }
  auto outcome = std::make_shared<EntryOpenOutcome>();
  // An operation that does not return the entry is one whose caller already holds it as created,
  // so the file code has to be told that creating is expected.
  const bool optimistic_create = !op.return_entry;
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE,
      base::BindSingleUse([cache_type = cache_type_, path = path_, key = *key_,
                           hash = entry_hash_, state = op.index_state,
                           optimistic_create, tracker = file_tracker_,
                           ops = file_operations_factory_->CreateUnbound(), trailer,
                           outcome]() mutable {
        SimpleEntryFileIO::OpenOrCreateEntry(cache_type, path, key, hash, state,
                                             optimistic_create, tracker,
                                             std::move(ops), trailer, outcome.get());
      }),
      base::BindSingleUse([self = Ref(this), return_entry = op.return_entry,
                           callback = std::move(op.entry_callback), index_last_used,
                           start, outcome]() mutable {
        self->CreationOperationComplete(NetLogEventType::SIMPLE_CACHE_ENTRY_OPEN_OR_CREATE_END, return_entry, std::move(callback),
                                        start, index_last_used, outcome.get());
      }),
      entry_priority_);
}

void SimpleEntryImpl::CreateEntryInternal(SimpleQueuedOperation op) {
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_CREATE_BEGIN);
  // A create fails if the entry is already open or has failed. This is how a create queued behind
  // a successful open or create learns that the entry exists.
  if (state_ != State::kUninitialized) {
    LogOpenEnd(NetLogEventType::SIMPLE_CACHE_ENTRY_CREATE_END, net::ERR_FAILED);
    PostEntryError(std::move(op.entry_callback), net::ERR_FAILED);
    return RunNextOperationIfNeeded();
  }
  state_ = State::kIoPending;
  last_used_ = base::WallClockNow();
  const base::MonotonicTime start = base::MonotonicNow();
  auto outcome = std::make_shared<EntryOpenOutcome>();
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE,
      base::BindSingleUse([cache_type = cache_type_, path = path_, key = *key_,
                           hash = entry_hash_, tracker = file_tracker_,
                           ops = file_operations_factory_->CreateUnbound(),
                           outcome]() mutable {
        SimpleEntryFileIO::CreateEntry(cache_type, path, key, hash, tracker,
                                       std::move(ops), outcome.get());
      }),
      base::BindSingleUse([self = Ref(this), return_entry = op.return_entry,
                           callback = std::move(op.entry_callback), start,
                           outcome]() mutable {
        // The null time given for index_last_used means there is none, so the time that came with
        // the new files is kept.
        self->CreationOperationComplete(NetLogEventType::SIMPLE_CACHE_ENTRY_CREATE_END,
                                        return_entry, std::move(callback), start,
                                        base::WallTime(), outcome.get());
      }),
      entry_priority_);
}

// The common end of open, create and open-or-create. It takes over the file object and the bytes
// read ahead, brings the index up to date, makes the entry ready and hands it out if the caller is
// still waiting for it.
void SimpleEntryImpl::CreationOperationComplete(NetLogEventType end_event,
                                                bool return_entry,
                                                EntryOpenResultCallback callback,
                                                base::MonotonicTime start,
                                                base::WallTime index_last_used,
                                                EntryOpenOutcome* outcome) {
  if (outcome->result != net::OK) {
    // ERR_FILE_EXISTS says that an entry with this hash is on disk, so the index must go on
    // listing it. After other errors the hash is removed.
    if (outcome->result != net::ERR_FILE_EXISTS) {
      if (SimpleBackendImpl* b = backend()) b->index()->Remove(entry_hash_);
    }
    LogOpenEnd(end_event, net::ERR_FAILED);
    PostEntryError(std::move(callback), net::ERR_FAILED);
    // An optimistic caller already holds the entry and has no callback to hear of this. With the
    // entry no longer ready, its reads and writes return ERR_FAILED until it closes it.
    ResetEntry();
    return RunNextOperationIfNeeded();
  }
  // Marking all streams of a new entry as written makes CloseRecords produce a record for each of
  // them, even for those the caller leaves empty.
  if (outcome->created) have_written_ = {true, true, true};
  if (SimpleBackendImpl* b = backend(); b && doom_state_ == Doom::kNone) {
    b->index()->Insert(entry_hash_);
  }
  synchronous_entry_ = std::move(outcome->sync_entry);
  stream_0_data_ = std::move(outcome->stream_0_data);
  crc32s_[0] = outcome->stream_0_crc32;
  // Stream 0 was loaded whole, so its checksum covers it to the end. Stream 1 gets the same
  // treatment below only if it was read ahead.
  crc32s_end_offset_[0] = outcome->entry_stat.data_size[0];
  if (outcome->stream_1_data) {
    stream_1_prefetch_data_ = std::move(outcome->stream_1_data);
    crc32s_[1] = outcome->stream_1_crc32;
    crc32s_end_offset_[1] = outcome->entry_stat.data_size[1];
  }
  if (!key_ && synchronous_entry_->key()) AssignKey(*synchronous_entry_->key());
  EntryStatSnapshot stat = outcome->entry_stat;
  if (!index_last_used.IsNull()) stat.last_used = index_last_used;
  ApplyStat(stat);
  if (cache_type_ == kSimpleAppCacheType) {
    if (SimpleBackendImpl* b = backend()) {
      b->index()->SetTrailerPrefetchSize(entry_hash_,
                                         outcome->computed_trailer_prefetch_size);
    }
  }
  RecordCreationTime(start);
  // Set before the queue runs on, because the operations waiting there fail in the uninitialized
  // state and do not start in kIoPending.
  state_ = State::kReady;
  LogOpenEnd(end_event, net::OK);
  if (return_entry) ReturnEntryToCallerAsync(!outcome->created, std::move(callback));
  RunNextOperationIfNeeded();
}

// Closing.

void SimpleEntryImpl::CloseInternal() {
  // The entry may have been handed out again after the close was queued. The files then stay open,
  // and the new holder's CloseEntry queues another close.
  if (open_count_ != 0) return RunNextOperationIfNeeded();
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_CLOSE_BEGIN);
  // There are no files to close if opening or creating them failed, so only the reset is left to
  // do.
  if (!synchronous_entry_) {
    CloseOperationComplete();
    return;
  }
  // Must come before the state changes: CloseRecords returns nothing unless the entry is kReady,
  // and the files would then be closed without end records.
  std::vector<StreamChecksumRecord> crcs = CloseRecords();
  state_ = State::kIoPending;
  auto out = std::make_shared<EntryCloseOutcome>();
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE,
      base::BindSingleUse([sync = std::move(synchronous_entry_), stat = Stat(),
                           crcs = std::move(crcs), data = stream_0_data_,
                           out]() mutable {
        SimpleEntryFileIO::Close(std::move(sync), stat, std::move(crcs), data,
                                 out.get());
      }),
      base::BindSingleUse([self = Ref(this), out]() {
        if (self->cache_type_ == kSimpleAppCacheType &&
            out->estimated_trailer_prefetch_size > 0) {
          if (SimpleBackendImpl* b = self->backend()) {
            b->index()->SetTrailerPrefetchSize(self->entry_hash_,
                                               out->estimated_trailer_prefetch_size);
          }
        }
        self->CloseOperationComplete();
      }),
      entry_priority_);
}

// Builds one record for each stream written since the files were opened. The checksum is included
// only if it covers the whole stream: with 100 bytes and a checksum up to 100 it is, with a
// checksum up to 40 the record says there is none.
std::vector<StreamChecksumRecord> SimpleEntryImpl::CloseRecords() const {
  std::vector<StreamChecksumRecord> crcs;
  // A failed entry still closes its files, without end records.
  if (state_ != State::kReady) return crcs;
  for (int i = 0; i < 3; ++i) {
    const size_t s = static_cast<size_t>(i);
    if (!have_written_[s]) continue;
    StreamChecksumRecord record{i, false, 0};
    if (data_size_[s] == crc32s_end_offset_[s]) {
      record.has_crc32 = true;
      // An empty stream gets the checksum of no data, because crc32s_ may still hold the value of
      // bytes that were there before a truncation.
      record.data_crc32 = data_size_[s] == 0 ? EmptyCrc32() : crc32s_[s];
    }
    crcs.push_back(record);
  }
  return crcs;
}

void SimpleEntryImpl::CloseOperationComplete() {
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_CLOSE_END);
  ResetEntry();
  RunNextOperationIfNeeded();
}

// Reading.

int SimpleEntryImpl::ReadDataInternal(bool sync, SimpleQueuedOperation op) {
  // Serves both the direct call from ReadData and the queue. With sync set, a result known at once
  // goes back as the return value; from the queue it is posted to the callback, as the return
  // value is ignored there.
  const size_t s = static_cast<size_t>(op.stream);
  ReadWriteParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_READ_BEGIN,
                  NetLogEventPhase::NONE, op.stream, op.offset, op.length, false);
  auto finish = [&](int result) {
    ReadWriteResultParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_READ_END,
                          NetLogEventPhase::NONE, result);
    if (!sync && op.callback) {
      PostToCallbackIfNeeded(std::move(op.callback), result);
      result = net::ERR_IO_PENDING;
    }
    RunNextOperationIfNeeded();
    return result;
  };
  if (state_ == State::kFailed || state_ == State::kUninitialized) {
    return finish(net::ERR_FAILED);
  }
  // Reading at or past the end is no error and gives 0 bytes. This also keeps the subtraction on
  // the next line above zero.
  if (op.length == 0 || op.offset >= data_size_[s]) return finish(0);
  // Cut to what the stream holds: 100 bytes, offset 90 and length 50 give 10.
  const int n = static_cast<int>(std::min<int64_t>(data_size_[s] - op.offset, op.length));
  // Stream 0, and stream 1 when open read all of it ahead, are in memory.
  const bool stream_1_in_memory =
      op.stream == 1 && stream_1_prefetch_data_ &&
      static_cast<int64_t>(stream_1_prefetch_data_->size()) == data_size_[1];
  if (op.stream == 0 || stream_1_in_memory) {
    const uint8_t* bytes =
        op.stream == 0 ? stream_0_data_.data() : stream_1_prefetch_data_->data();
    std::memcpy(op.buffer->data(), bytes + op.offset, static_cast<size_t>(n));
    // A read from memory still counts as use, so the last-used time moves forward although no file
    // was touched.
    EntryStatSnapshot stat = Stat();
    stat.last_used = base::WallClockNow();
    ApplyStat(stat);
    return finish(n);
  }
  state_ = State::kIoPending;
  if (SimpleBackendImpl* b = backend(); b && doom_state_ == Doom::kNone) {
    b->index()->MarkUsedIfPresent(entry_hash_);
  }
  FileReadRequest request;
  request.stream_index = op.stream;
  request.offset = op.offset;
  request.length = n;
  // Checksums can only be carried on without a gap. If bytes 0 to 99 are covered, a read at 100
  // extends the checksum, while a read at 150 leaves it alone.
  if (op.offset == crc32s_end_offset_[s]) {
    request.update_crc32 = true;
    request.previous_crc32 = op.offset == 0 ? EmptyCrc32() : crc32s_[s];
    // End records are written at close, so once this entry has written to the stream, the stored
    // one describes older data and is not checked against.
    request.verify_crc32 = !have_written_[s];
  }
  auto stat = std::make_shared<EntryStatSnapshot>(Stat());
  auto out = std::make_shared<FileIoOutcome>();
  // A raw pointer suffices because the entry keeps the file object until a close moves it away,
  // and neither a close nor the destructor can run before the reply: kIoPending holds the queue
  // and the reply holds a Ref.
  SimpleEntryFileIO* file_io = synchronous_entry_.get();
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE,
      base::BindSingleUse([file_io, request, buffer = op.buffer, stat, out]() {
        file_io->ReadData(request, buffer.get(), stat.get(), out.get());
      }),
      base::BindSingleUse([self = Ref(this), stream = op.stream, offset = op.offset,
                           callback = std::move(op.callback), stat, out]() mutable {
        self->ReadOperationComplete(stream, offset, std::move(callback), *stat, *out);
      }),
      entry_priority_);
  return net::ERR_IO_PENDING;
}

void SimpleEntryImpl::ReadOperationComplete(int stream, int64_t,
                                            net::NetCompletionCallback callback,
                                            const EntryStatSnapshot& stat,
                                            const FileIoOutcome& out) {
  const size_t s = static_cast<size_t>(stream);
  // After a read of 50 bytes at offset 100 the covered part grows from 100 to 150. A failure
  // discards the coverage, so that no checksum is claimed for the stream.
  if (out.result > 0 && out.crc_updated) {
    crc32s_end_offset_[s] += out.result;
    crc32s_[s] = out.updated_crc32;
  } else if (out.result < 0) {
    crc32s_end_offset_[s] = 0;
  }
  ReadWriteResultParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_READ_END,
                        NetLogEventPhase::NONE, out.result);
  EntryOperationComplete(std::move(callback), stat, out.result);
}

// The shared last step of reads, writes and sparse operations. The state is settled first, then
// the callback is posted, and only then does the next operation start.
void SimpleEntryImpl::EntryOperationComplete(net::NetCompletionCallback callback,
                                             const EntryStatSnapshot& stat,
                                             int result) {
  if (result < 0) {
    // One failed file operation ends the use of the entry: it leaves the index, and the operations
    // behind it fail at once. A doom already in the queue finds kCompleted and finishes without
    // touching the files.
    state_ = State::kFailed;
    MarkAsDoomed(Doom::kCompleted);
  } else {
    ApplyStat(stat);
    state_ = State::kReady;
  }
  PostToCallbackIfNeeded(std::move(callback), result);
  RunNextOperationIfNeeded();
}

// Writing.

void SimpleEntryImpl::WriteToStream0(int64_t offset, net::NetBuffer* buffer,
                                     int length, bool truncate) {
  // Changes stream 0 purely in memory; the bytes reach the file task when the entry is closed.
  // Arguments must have passed CheckWrite, and the entry must be ready.
  have_written_[0] = true;
  const size_t o = static_cast<size_t>(offset);
  const size_t n = static_cast<size_t>(length);
  // Replaces the whole stream. The buffer may be null if the length is 0, in which case an empty
  // range clears it.
  if (offset == 0 && truncate) {
    stream_0_data_.assign(buffer ? buffer->bytes() : nullptr,
                          buffer ? buffer->bytes() + n : nullptr);
  } else {
    const size_t old_size = stream_0_data_.size();
    // With 10 bytes held, writing 3 at offset 4 keeps the size at 10, or cuts it to 7 when
    // truncating. Writing 3 at offset 12 grows it to 15, and the resize fills bytes 10 and 11 with
    // zeros.
    const size_t new_size = truncate || o + n >= old_size ? o + n : old_size;
    stream_0_data_.resize(new_size, 0);
    if (n > 0) std::memcpy(stream_0_data_.data() + o, buffer->data(), n);
  }
  RecordHeaderSize(static_cast<int64_t>(stream_0_data_.size()));
  // The old checksum no longer fits the new bytes, so a stream that is not empty goes into
  // CloseRecords without one.
  crc32s_end_offset_[0] = 0;
  EntryStatSnapshot stat = Stat();
  stat.last_used = base::WallClockNow();
  stat.data_size[0] = static_cast<int64_t>(stream_0_data_.size());
  ApplyStat(stat);
}

void SimpleEntryImpl::WriteDataInternal(SimpleQueuedOperation op) {
  const size_t s = static_cast<size_t>(op.stream);
  ReadWriteParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_BEGIN,
                  NetLogEventPhase::NONE, op.stream, op.offset, op.length, op.truncate);
  auto finish_now = [&](int result) {
    ReadWriteResultParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_END,
                          NetLogEventPhase::NONE, result);
    PostToCallbackIfNeeded(std::move(op.callback), result);
    RunNextOperationIfNeeded();
  };
  if (state_ == State::kFailed || state_ == State::kUninitialized) {
    return finish_now(net::ERR_FAILED);
  }
  if (op.stream == 0) {
    WriteToStream0(op.offset, op.buffer.get(), op.length, op.truncate);
    return finish_now(op.length);
  }
  // These writes would change nothing. With 100 bytes stored, an empty write is finished here at
  // offset 100 when truncating, or at 60 when not. Truncating at 60 shortens the stream and an
  // empty write at 150 lengthens it, so both go on to the file.
  if (op.length == 0 && (op.truncate ? op.offset == data_size_[s]
                                     : op.offset <= data_size_[s])) {
    return finish_now(0);
  }
  state_ = State::kIoPending;
  if (SimpleBackendImpl* b = backend(); b && doom_state_ == Doom::kNone) {
    b->index()->MarkUsedIfPresent(entry_hash_);
  }
  // The bytes read ahead are about to become outdated, and a later read must go to the file.
  if (op.stream == 1) stream_1_prefetch_data_.reset();
  // Overwriting covered bytes spoils the running checksum. With 100 covered, a write at 40 resets
  // this to 0 and the test below then skips the update, while a write at 0 starts a new checksum.
  // The reset must come before that test.
  if (op.offset < crc32s_end_offset_[s]) crc32s_end_offset_[s] = 0;
  FileWriteRequest request;
  request.stream_index = op.stream;
  request.offset = op.offset;
  request.length = op.length;
  request.truncate = op.truncate;
  request.doomed = doom_state_ != Doom::kNone;
  request.update_crc32 = op.offset == crc32s_end_offset_[s];
  request.previous_crc32 = request.update_crc32
                               ? (op.offset == 0 ? EmptyCrc32() : crc32s_[s])
                               : 0;
  // Taken before data_size_ changes, so the file code sees the sizes as they are on disk before
  // this write. The members below already show the expected result, and the reply replaces them
  // with what the task reports.
  auto stat = std::make_shared<EntryStatSnapshot>(Stat());
  const int64_t end = op.offset + op.length;
  data_size_[s] = op.truncate ? end : std::max(data_size_[s], end);
  last_used_ = base::WallClockNow();
  have_written_[s] = true;
  // A write to stream 1 also marks stream 0, so that CloseRecords produces a record for stream 0
  // even if its own bytes were not changed.
  if (op.stream == 1) have_written_[0] = true;
  auto out = std::make_shared<FileIoOutcome>();
  SimpleEntryFileIO* file_io = synchronous_entry_.get();
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE,
      base::BindSingleUse([file_io, request, buffer = op.buffer, stat, out]() {
        file_io->WriteData(request, buffer.get(), stat.get(), out.get());
      }),
      base::BindSingleUse([self = Ref(this), stream = op.stream,
                           callback = std::move(op.callback), stat, out]() mutable {
        self->WriteOperationComplete(stream, std::move(callback), *stat, *out);
      }),
      entry_priority_);
}

void SimpleEntryImpl::WriteOperationComplete(int stream,
                                             net::NetCompletionCallback callback,
                                             const EntryStatSnapshot& stat,
                                             const FileIoOutcome& out) {
  const size_t s = static_cast<size_t>(stream);
  ReadWriteResultParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_END,
                        NetLogEventPhase::NONE, out.result);
  // Mirrors the handling after a read: failure drops the coverage, and a write that carried the
  // checksum on extends it by the bytes written. A pure truncation, with result 0, leaves it as
  // WriteDataInternal set it.
  if (out.result < 0) {
    crc32s_end_offset_[s] = 0;
  } else if (out.result != 0 && out.crc_updated) {
    crc32s_end_offset_[s] += out.result;
    crc32s_[s] = out.updated_crc32;
  }
  EntryOperationComplete(std::move(callback), stat, out.result);
}

// Sparse data.

void SimpleEntryImpl::ReadSparseDataInternal(SimpleQueuedOperation op) {
  // Sparse reads do not touch the stream sizes or checksums, so the task returns only a last-used
  // time and a result.
  SparseOperationParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_READ_SPARSE_BEGIN,
                        NetLogEventPhase::NONE, op.offset, op.length);
  if (state_ == State::kFailed || state_ == State::kUninitialized) {
    net_log_.AddEventWithNetErrorCode(NetLogEventType::SIMPLE_CACHE_ENTRY_READ_SPARSE_END,
                                      net::ERR_FAILED);
    PostToCallbackIfNeeded(std::move(op.callback), net::ERR_FAILED);
    return RunNextOperationIfNeeded();
  }
  state_ = State::kIoPending;
  auto used = std::make_shared<base::WallTime>();
  auto result = std::make_shared<int>(0);
  SimpleEntryFileIO* file_io = synchronous_entry_.get();
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE,
      base::BindSingleUse([file_io, request = SparseIoRequest{op.offset, op.length},
                           buffer = op.buffer, used, result]() {
        file_io->ReadSparseData(request, buffer.get(), used.get(), result.get());
      }),
      base::BindSingleUse([self = Ref(this), callback = std::move(op.callback), used,
                           result]() mutable {
        ReadWriteResultParams(self->net_log_,
                              NetLogEventType::SIMPLE_CACHE_ENTRY_READ_SPARSE_END,
                              NetLogEventPhase::NONE, *result);
        EntryStatSnapshot stat = self->Stat();
        // The time is filled in by the task and is taken over only on success.
        if (*result >= 0) stat.last_used = *used;
        self->EntryOperationComplete(std::move(callback), stat, *result);
      }),
      entry_priority_);
}

void SimpleEntryImpl::WriteSparseDataInternal(SimpleQueuedOperation op) {
  SparseOperationParams(net_log_, NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_BEGIN,
                        NetLogEventPhase::NONE, op.offset, op.length);
  if (state_ == State::kFailed || state_ == State::kUninitialized) {
    net_log_.AddEventWithNetErrorCode(NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_END,
                                      net::ERR_FAILED);
    PostToCallbackIfNeeded(std::move(op.callback), net::ERR_FAILED);
    return RunNextOperationIfNeeded();
  }
  state_ = State::kIoPending;
  // Sparse data may take a tenth of the index's maximum size, for example 100 bytes of 1000.
  // Without a backend there is no size to go by and no limit is set.
  int64_t max_sparse = std::numeric_limits<int64_t>::max();
  if (SimpleBackendImpl* b = backend()) {
    max_sparse = static_cast<int64_t>(b->index()->max_size() / 10);
  }
  auto stat = std::make_shared<EntryStatSnapshot>(Stat());
  last_used_ = base::WallClockNow();
  auto result = std::make_shared<int>(0);
  SimpleEntryFileIO* file_io = synchronous_entry_.get();
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE,
      base::BindSingleUse([file_io, request = SparseIoRequest{op.offset, op.length},
                           buffer = op.buffer, max_sparse, stat, result]() {
        file_io->WriteSparseData(request, buffer.get(), max_sparse, stat.get(),
                                 result.get());
      }),
      base::BindSingleUse([self = Ref(this), callback = std::move(op.callback), stat,
                           result]() mutable {
        ReadWriteResultParams(self->net_log_,
                              NetLogEventType::SIMPLE_CACHE_ENTRY_WRITE_SPARSE_END,
                              NetLogEventPhase::NONE, *result);
        self->EntryOperationComplete(std::move(callback), *stat, *result);
      }),
      entry_priority_);
}

void SimpleEntryImpl::GetAvailableRangeInternal(SimpleQueuedOperation op) {
  // A failed or unopened entry has no file object to ask, so the error is posted; without a
  // callback there is nothing to post and the queue just moves on.
  if (state_ == State::kFailed || state_ == State::kUninitialized) {
    if (op.range_callback) {
      PostTask(base::BindSingleUse([callback = std::move(op.range_callback)]() mutable {
        std::move(callback).Run(AvailableRange::Error(net::ERR_FAILED));
      }));
    }
    return RunNextOperationIfNeeded();
  }
  state_ = State::kIoPending;
  auto range = std::make_shared<AvailableRange>();
  SimpleEntryFileIO* file_io = synchronous_entry_.get();
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE,
      base::BindSingleUse([file_io, request = SparseIoRequest{op.offset, op.length},
                           range]() { file_io->GetAvailableRange(request, range.get()); }),
      base::BindSingleUse([self = Ref(this), callback = std::move(op.range_callback),
                           range]() mutable {
        self->GetAvailableRangeOperationComplete(std::move(callback), *range);
      }),
      entry_priority_);
}

void SimpleEntryImpl::GetAvailableRangeOperationComplete(AvailableRangeCallback callback,
                                                         AvailableRange range) {
  // Has its own ending instead of EntryOperationComplete because the callback takes a range and
  // not an int, but a failure dooms the entry in the same way.
  state_ = State::kReady;
  if (range.net_error < 0) {
    state_ = State::kFailed;
    MarkAsDoomed(Doom::kCompleted);
  }
  ApplyStat(Stat());
  if (callback) {
    PostTask(base::BindSingleUse([callback = std::move(callback), range]() mutable {
      std::move(callback).Run(range);
    }));
  }
  RunNextOperationIfNeeded();
}

// Dooming.

void SimpleEntryImpl::DoomEntryInternal(SimpleQueuedOperation op) {
  // An operation that failed while this one waited has already completed the doom. The state is
  // passed through unchanged, and the waiters and the callback still get their answer.
  if (doom_state_ == Doom::kCompleted) {
    DoomOperationComplete(std::move(op.callback), state_, net::OK);
    return;
  }
  const State old_state = state_;
  state_ = State::kIoPending;
  auto result = std::make_shared<int>(net::OK);
  SimpleBackendImpl* b = backend();
  base::SingleUseClosure task;
  State after = old_state;
  // With a backend and open files, the file object dooms itself and the entry keeps its old state,
  // so current holders can go on using it. With a backend but no open files, the files are removed
  // by path and hash.
  if (b && synchronous_entry_) {
    task = base::BindSingleUse([file_io = synchronous_entry_.get(),
                                ops = file_operations_factory_->CreateUnbound(),
                                result]() mutable {
      auto bound = ops->Bind(base::GetCurrentSequencedTaskRunner());
      *result = file_io->Doom(bound.get());
    });
  } else {
    // Without a backend the files are emptied, not removed. The entry must then count as failed,
    // which stops further reads and writes and also makes the later close write no end records
    // into the emptied files.
    if (!b) after = State::kFailed;
    // Whether the backend is there is decided here and passed as a plain bool, so the task does
    // not use the weak handle on another sequence.
    task = base::BindSingleUse([path = path_, cache_type = cache_type_,
                                hash = entry_hash_, alive = b != nullptr,
                                ops = file_operations_factory_->CreateUnbound(),
                                result]() mutable {
      auto bound = ops->Bind(base::GetCurrentSequencedTaskRunner());
      *result = alive ? SimpleEntryFileIO::RemoveEntryFiles(path, cache_type, hash,
                                                            bound.get())
                      : SimpleEntryFileIO::EmptyEntryFiles(path, hash, bound.get());
    });
  }
  prioritized_task_runner_->PostTaskAndReply(
      FROM_HERE, std::move(task),
      base::BindSingleUse([self = Ref(this), callback = std::move(op.callback), after,
                           result]() mutable {
        self->DoomOperationComplete(std::move(callback), after, *result);
      }),
      entry_priority_);
}

// Ends the doom both after file work and when there was none to do. The state comes from the
// caller, since kIoPending has overwritten the one from before.
void SimpleEntryImpl::DoomOperationComplete(net::NetCompletionCallback callback,
                                            State state, int result) {
  state_ = state;
  doom_state_ = Doom::kCompleted;
  net_log_.AddEntry(NetLogEventType::SIMPLE_CACHE_ENTRY_DOOM_END);
  PostClientCallback(std::move(callback), result);
  RunNextOperationIfNeeded();
  // Tells the backend's table that the hash is free, which is what a create held back by
  // AwaitEarlierDoom waits for. The member is emptied first, so the completion is reported only
  // once.
  if (post_doom_waiting_) {
    DoomWaiterTableRef waiters = std::move(post_doom_waiting_);
    waiters->Complete(entry_hash_);
  }
}

}  // namespace disk_cache
