/*
 * Create swaps the caller's read end for a new pipe's, and Start sets watchers on both pipes,
 * which drive Copy one chunk at a time. Two outcomes are gathered separately: how the copying
 * ended and how the network load ended. FinishIfDone joins them, storing the dictionary only when
 * both succeeded and abandoning it as soon as either failed. The watchers run on the sequence that
 * called Create.
 */
#include "services/network/shared_dictionary/shared_dictionary_data_pipe_writer.h"

#include <string_view>
#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"

namespace network {

namespace {

base::SourceLocation WriterLocation() {
  return base::SourceLocation("SharedDictionaryDataPipeWriter", __FILE__,
                              __LINE__);
}

}  // namespace

std::unique_ptr<SharedDictionaryDataPipeWriter>
SharedDictionaryDataPipeWriter::Create(lumo::ScopedHandle& consumer,
                                       std::shared_ptr<DictionaryWriter> writer,
                                       FinishCallback finish_callback) {
  const uint32_t options[4] = {16, 0, 1, kPipeCapacity};
  LumoHandle producer = 0, client_end = 0;
  if (lumo::SystemThunks::Entry136(options, &producer, &client_end) !=
      LUMO_RESULT_OK) {
    // `consumer` has not been touched yet, so the caller still holds the original pipe. The writer
    // and the callback are dropped, the callback without being run.
    return nullptr;
  }
  std::unique_ptr<SharedDictionaryDataPipeWriter> pipe_writer(
      new SharedDictionaryDataPipeWriter(
          std::move(consumer), lumo::ScopedHandle(producer), std::move(writer),
          std::move(finish_callback)));
  // Only after the old read end has moved into the pipe writer; resetting earlier would close the
  // network loader's pipe.
  consumer.reset(client_end);
  pipe_writer->Start();
  return pipe_writer;
}

SharedDictionaryDataPipeWriter::SharedDictionaryDataPipeWriter(
    lumo::ScopedHandle source, lumo::ScopedHandle destination,
    std::shared_ptr<DictionaryWriter> writer, FinishCallback finish_callback)
    : source_(std::move(source)),
      destination_(std::move(destination)),
      writer_(std::move(writer)),
      source_watcher_(WriterLocation(),
                      lumo::SimpleWatcher::ArmingPolicy::kManual,
                      base::GetCurrentSequencedTaskRunner()),
      destination_writable_watcher_(WriterLocation(),
                                    lumo::SimpleWatcher::ArmingPolicy::kManual,
                                    base::GetCurrentSequencedTaskRunner()),
      destination_closed_watcher_(WriterLocation(),
                                  lumo::SimpleWatcher::ArmingPolicy::kManual,
                                  base::GetCurrentSequencedTaskRunner()),
      finish_callback_(std::move(finish_callback)) {}

SharedDictionaryDataPipeWriter::~SharedDictionaryDataPipeWriter() {
  // Cleared first so that teardown cannot report a result. Destroying the object before both
  // outcomes are in abandons the dictionary silently.
  finish_callback_ = FinishCallback();
  source_watcher_.Cancel();
  destination_writable_watcher_.Cancel();
  destination_closed_watcher_.Cancel();
  writer_.reset();
}

void SharedDictionaryDataPipeWriter::Start() {
  // Holds the object weakly, so a notification that arrives after its destruction does nothing.
  auto copy = [](const base::WeakHandle<SharedDictionaryDataPipeWriter>& self,
                 LumoResult, const LumoHandleSignalsState&) {
    if (SharedDictionaryDataPipeWriter* writer = self.get())
      writer->Copy();
  };
  // The closing of the loader's end is watched too: Copy then finds the source drained and ends
  // the copy with success.
  source_watcher_.Watch(
      source_.get(), LUMO_HANDLE_SIGNAL_READABLE | LUMO_HANDLE_SIGNAL_PEER_CLOSED,
      lumo::kSignalsSatisfied,
      base::BindReusable(copy, weak_factory_.GetWeakHandle()));
  // Not armed here; Copy arms it only after a write had to wait, since an empty pipe is writable
  // all the time.
  destination_writable_watcher_.Watch(
      destination_.get(), LUMO_HANDLE_SIGNAL_WRITABLE, lumo::kSignalsSatisfied,
      base::BindReusable(copy, weak_factory_.GetWeakHandle()));
  // Notices a client that goes away while no body bytes are arriving, when no write would reveal
  // it.
  destination_closed_watcher_.Watch(
      destination_.get(), LUMO_HANDLE_SIGNAL_PEER_CLOSED,
      lumo::kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<SharedDictionaryDataPipeWriter>& self,
             LumoResult, const LumoHandleSignalsState&) {
            if (SharedDictionaryDataPipeWriter* writer = self.get())
              writer->OnPipeOperationFinished(false);
          },
          weak_factory_.GetWeakHandle()));
  source_watcher_.ArmOrNotify();
  destination_closed_watcher_.ArmOrNotify();
}

void SharedDictionaryDataPipeWriter::Copy() {
  // Both handles are closed once the pipe outcome is set, so a late notification must stop here.
  if (pipe_result_.has_value())
    return;
  const void* buffer = nullptr;
  uint32_t available = 0;
  const LumoResult begin = lumo::SystemThunks::Entry176(
      source_.get(), nullptr, &buffer, &available);
  if (begin == LUMO_RESULT_FAILED_PRECONDITION) {
    // The network loader closed its end and nothing is left.
    OnPipeOperationFinished(true);
    return;
  }
  if (begin == LUMO_RESULT_SHOULD_WAIT) {
    source_watcher_.ArmOrNotify();
    return;
  }
  CHECK_EQ(begin, LUMO_RESULT_OK);

  // In and out: the size offered before the write, the size accepted after it.
  uint32_t written = available;
  const LumoResult write = lumo::SystemThunks::WriteData(
      destination_.get(), buffer, &written, nullptr);
  if (write == LUMO_RESULT_SHOULD_WAIT) {
    // Ends the read with nothing consumed, so the same bytes are offered again later. Only the
    // writable watcher is armed: the source is still readable and would call back at once, over
    // and over.
    lumo::SystemThunks::Entry184(source_.get(), 0, nullptr);
    destination_writable_watcher_.ArmOrNotify();
    return;
  }
  if (write != LUMO_RESULT_OK) {
    // The client's end is closed.
    lumo::SystemThunks::Entry184(source_.get(), 0, nullptr);
    OnPipeOperationFinished(false);
    return;
  }
  CHECK_LE(written, available);
  writer_->Append(
      std::string_view(static_cast<const char*>(buffer), written));
  // Consumes just what the client's pipe took. With 5000 bytes available and 3000 written, 2000
  // stay in the source for the next round. `buffer` belongs to the open read and must not be used
  // after this.
  lumo::SystemThunks::Entry184(source_.get(), written, nullptr);
  source_watcher_.ArmOrNotify();
}

void SharedDictionaryDataPipeWriter::OnLoadCompleted(bool success) {
  // The first outcome stands; a repeated call changes nothing.
  if (load_result_.has_value())
    return;
  load_result_ = success;
  FinishIfDone();
}

// Reached from the end of the body, a failed write and the client's closing; whichever comes first
// decides.
void SharedDictionaryDataPipeWriter::OnPipeOperationFinished(bool success) {
  if (pipe_result_.has_value())
    return;
  pipe_result_ = success;
  // The watchers let go of the handles before these are closed. Closing `destination_` is what
  // shows the client the end of the body.
  source_watcher_.Cancel();
  destination_writable_watcher_.Cancel();
  destination_closed_watcher_.Cancel();
  source_.reset();
  destination_.reset();
  FinishIfDone();
}

void SharedDictionaryDataPipeWriter::FinishIfDone() {
  if (!writer_ || !finish_callback_)
    return;
  // An empty optional equals neither true nor false. With the pipe at true and the load still
  // unknown, both flags are false and the function waits; with the pipe at false, it fails without
  // waiting for the load.
  const bool failed = pipe_result_ == false || load_result_ == false;
  const bool succeeded = pipe_result_ == true && load_result_ == true;
  if (!failed && !succeeded)
    return;
  // Emptying the member makes the test at the top turn away later calls, so the outcome is
  // delivered once.
  std::shared_ptr<DictionaryWriter> writer = std::move(writer_);
  if (succeeded)
    writer->Finish();
  // Releases this reference before the callback runs, so that an abandoned writer is let go by the
  // time the owner hears of it.
  writer.reset();
  // The callback may destroy this object: nothing is touched afterwards.
  std::move(finish_callback_).Run(succeeded);
}

}  // namespace network
