/*
 * Copies a source into a pipe on a sequence of its own, while the handle travels with the work:
 * Write moves it into a SequenceState, and Finish posts it back with the result to OnWriteDone. A
 * full pipe suspends the copy until the watcher reports room, and the byte count kept in the state
 * lets it resume there. The destructor cancels through the same state, whose references keep it
 * alive until the posted tasks have run.
 */
#include "lumo/bindings/data_pipe_producer.h"

#include <algorithm>
#include <atomic>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/synchronization/lock.h"
#include "base/task/thread_pool.h"
#include "lumo/bindings/simple_watcher.h"

namespace lumo {

namespace {

// 64 MiB fits a uint32_t, so capping a chunk here lets TransferBytes narrow the count without
// loss.
constexpr uint64_t kMaxWriteBytes = 64 * 1024 * 1024;

}  // namespace

// Shared by the producer and the transfer; everything but `cancelled_` is
// touched on the owning sequence only, and the state is deleted there.
class DataPipeProducer::SequenceState {
 public:
  using Completion = base::SingleUseCallback<void(ScopedHandle, LumoResult)>;

  SequenceState(base::TaskRunnerRef<base::SequencedTaskRunner> owning_runner,
                base::TaskRunnerRef<base::SequencedTaskRunner> callback_runner,
                ScopedHandle producer, Completion completion)
      : owning_runner_(std::move(owning_runner)),
        callback_runner_(std::move(callback_runner)),
        producer_(std::move(producer)),
        completion_(std::move(completion)) {}

  void AddReference() const {
    ref_count_.fetch_add(1, std::memory_order_relaxed);
  }
  // fetch_sub returns the old count, so 1 marks the last reference. Off the owning sequence the
  // delete is posted there, because the source and the watcher belong to it.
  void ReleaseReference() const {
    if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    auto* self = const_cast<SequenceState*>(this);
    if (owning_runner_->IsOnCurrentSequence()) {
      delete self;
    } else {
      owning_runner_->DeleteSoon(
          base::SourceLocation("DestructOnSequence", __FILE__, __LINE__), self);
    }
  }

  base::SequencedTaskRunner* owning_runner() { return owning_runner_.get(); }

  void StartOnSequence(std::unique_ptr<DataSource> source) {
    source_ = std::move(source);
    TransferBytes();
    // Finish moves the handle out, so an invalid one means the transfer is over. Otherwise the
    // pipe was full, and the watcher has to wake the copy.
    if (!producer_.is_valid()) return;
    // The watcher's callback holds a reference to the state that owns the watcher; Finish breaks
    // this cycle by resetting it.
    watcher_ = std::make_unique<SimpleWatcher>(
        base::SourceLocation("StartOnSequence", __FILE__, __LINE__),
        SimpleWatcher::ArmingPolicy::kAutomatic,
        base::GetCurrentSequencedTaskRunner());
    // The producer is valid (checked above), so the trap takes it.
    (void)watcher_->Watch(
        producer_.get(), LUMO_HANDLE_SIGNAL_WRITABLE, kSignalsSatisfied,
        base::BindReusable(
            [](const base::TaskRunnerRef<SequenceState>& state,
               LumoResult result, const LumoHandleSignalsState&) {
              state->OnProducerWritable(result);
            },
            base::TaskRunnerRef<SequenceState>(this)));
  }

  // Called from the producer's destructor, on the caller's sequence.
  void Cancel() {
    base::AutoLock lock(lock_);
    cancelled_ = true;
    // Runs after the Start task posted earlier to the same sequence, so an empty source here means
    // that Finish has already run.
    owning_runner_->PostTask(base::SourceLocation("Cancel", __FILE__, __LINE__),
                             base::BindSingleUse(
                                 [](base::TaskRunnerRef<SequenceState> state) {
                                   if (!state->source_) return;
                                   state->source_->Abort();
                                   state->Finish(LUMO_RESULT_CANCELLED);
                                 },
                                 base::TaskRunnerRef<SequenceState>(this)));
  }

 private:
  // Loops until the source is written out, the pipe is full or something fails. Waiting for room
  // is the one exit that skips Finish.
  void TransferBytes() {
    while (true) {
      const uint64_t length = source_->GetLength();
      // A source of length 0 ends here, before the pipe is touched.
      if (length == bytes_transferred_) {
        Finish(LUMO_RESULT_OK);
        return;
      }
      uint32_t count = static_cast<uint32_t>(
          std::min(length - bytes_transferred_, kMaxWriteBytes));
      const uint32_t options[2] = {8, 0};
      void* buffer = nullptr;
      const LumoResult begin = SystemThunks::BeginWriteData(
          producer_.get(), options, &buffer, &count);
      if (begin == LUMO_RESULT_SHOULD_WAIT) return;
      if (begin != LUMO_RESULT_OK) {
        source_->Abort();
        Finish(begin);
        return;
      }
      // The write begun above is ended whatever the read returns, so a failed read doesn't leave
      // it open.
      const DataSource::ReadResult read =
          source_->Read(bytes_transferred_, buffer, count);
      // Commit only what the source copied.
      const uint32_t copied =
          static_cast<uint32_t>(std::min<uint64_t>(read.bytes_read, count));
      // At most what BeginWriteData gave, which the pipe takes.
      (void)SystemThunks::EndWriteData(producer_.get(), copied, nullptr);
      if (read.result != LUMO_RESULT_OK) {
        Finish(read.result);
        return;
      }
      if (copied == 0) {
        // A source that runs dry before its length would otherwise pass
        // for a complete transfer.
        source_->Abort();
        Finish(LUMO_RESULT_DATA_LOSS);
        return;
      }
      bytes_transferred_ += copied;
    }
  }

  // Leaves a cancelled transfer to the task Cancel posted, which does the abort and the finish.
  void OnProducerWritable(LumoResult result) {
    {
      base::AutoLock lock(lock_);
      if (cancelled_) return;
    }
    if (!source_) return;
    if (result == LUMO_RESULT_OK) {
      TransferBytes();
      return;
    }
    source_->Abort();
    Finish(result);
  }

  // Clears the source, which marks the transfer as ended for the watcher callback and for Cancel's
  // task. The completion and the handle are moved out, so this must run once per transfer.
  void Finish(LumoResult result) {
    watcher_.reset();
    source_.reset();
    callback_runner_->PostTask(
        base::SourceLocation("Finish", __FILE__, __LINE__),
        base::BindSingleUse(std::move(completion_), std::move(producer_),
                            result));
  }

  mutable std::atomic<int32_t> ref_count_{0};
  base::TaskRunnerRef<base::SequencedTaskRunner> owning_runner_;
  base::TaskRunnerRef<base::SequencedTaskRunner> callback_runner_;
  ScopedHandle producer_;
  std::unique_ptr<DataSource> source_;
  uint64_t bytes_transferred_ = 0;
  Completion completion_;
  std::unique_ptr<SimpleWatcher> watcher_;
  base::Lock lock_;
  bool cancelled_ = false;
};

DataPipeProducer::DataPipeProducer(ScopedHandle producer)
    : producer_(std::move(producer)) {}

DataPipeProducer::~DataPipeProducer() {
  if (sequence_state_) sequence_state_->Cancel();
}

void DataPipeProducer::Write(std::unique_ptr<DataSource> source,
                             CompletionCallback callback) {
  CHECK(!sequence_state_) << "one write at a time";
  // The source may read files.
  base::TaskTraits traits(base::TaskPriority::USER_VISIBLE, base::MayBlock());
  sequence_state_ = new SequenceState(
      base::CreateThreadPoolSequencedTaskRunner(traits),
      base::GetCurrentSequencedTaskRunner(), std::move(producer_),
      base::BindSingleUse(&DataPipeProducer::OnWriteDone,
                          weak_factory_.GetWeakHandle(), std::move(callback)));
  sequence_state_->owning_runner()->PostTask(
      base::SourceLocation("Start", __FILE__, __LINE__),
      base::BindSingleUse(
          [](base::TaskRunnerRef<SequenceState> state,
             std::unique_ptr<DataSource> source) {
            state->StartOnSequence(std::move(source));
          },
          sequence_state_, std::move(source)));
}

void DataPipeProducer::OnWriteDone(CompletionCallback callback,
                                   ScopedHandle producer, LumoResult result) {
  if (producer.get() != producer_.get()) producer_ = std::move(producer);
  // Cleared before the callback runs, so the callback may start the next Write without tripping
  // its CHECK.
  sequence_state_ = nullptr;
  std::move(callback).Run(result);
}

DataPipeProducer::DataSource::ReadResult ChunkedBufferDataSource::Read(
    uint64_t offset, void* buffer, uint64_t buffer_size) {
  // Also keeps length_ - offset below from wrapping.
  if (offset >= length_) return {0, LUMO_RESULT_OUT_OF_RANGE};
  // With a window of 11 bytes from 2, offset 9 and room for 16, this wants min(16, 2) = 2 bytes,
  // copied from 11 on.
  const uint64_t want = std::min(buffer_size, length_ - offset);
  return {buffer_->Copy(start_ + offset, buffer, want), LUMO_RESULT_OK};
}

}  // namespace lumo
