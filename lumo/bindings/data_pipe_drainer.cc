#include "lumo/bindings/data_pipe_drainer.h"

#include "base/functional/bind.h"

namespace lumo {

DataPipeDrainer::DataPipeDrainer(Client* client, ScopedHandle source)
    : client_(client),
      source_(std::move(source)),
      handle_watcher_(
          base::SourceLocation("DataPipeDrainer", __FILE__, __LINE__),
          SimpleWatcher::ArmingPolicy::kAutomatic,
          base::GetCurrentSequencedTaskRunner()) {
  // A consumer the trap refuses (an invalid or closed handle) has nothing
  // to drain; the drainer then stays idle.
  (void)handle_watcher_.Watch(
      source_.get(), LUMO_HANDLE_SIGNAL_READABLE, kSignalsSatisfied,
      base::BindReusable(
          [](const base::WeakHandle<DataPipeDrainer>& drainer,
             LumoResult result, const LumoHandleSignalsState&) {
            if (DataPipeDrainer* self = drainer.get())
              self->WaitComplete(result);
          },
          weak_factory_.GetWeakHandle()));
}

DataPipeDrainer::~DataPipeDrainer() {
  weak_factory_.InvalidateAll();
  handle_watcher_.Cancel();
  source_.reset();
  client_ = nullptr;
}

void DataPipeDrainer::WaitComplete(LumoResult) { ReadData(); }

void DataPipeDrainer::ReadData() {
  const uint32_t options[2] = {8, 0};
  const void* buffer = nullptr;
  uint32_t num_bytes = 0;
  const LumoResult result =
      SystemThunks::BeginReadData(source_.get(), options, &buffer, &num_bytes);
  if (result == LUMO_RESULT_OK) {
    base::WeakHandle<DataPipeDrainer> self = weak_factory_.GetWeakHandle();
    client_->OnDataAvailable(buffer, num_bytes);
    // The client may have destroyed the drainer, and with it the pipe.
    // Ends the read begun above with the size it gave, which the pipe takes.
    if (self.IsValid())
      (void)SystemThunks::EndReadData(source_.get(), num_bytes, nullptr);
    return;
  }
  if (result == LUMO_RESULT_FAILED_PRECONDITION) client_->OnDataComplete();
  // Anything else (17: nothing yet) waits for the next notification.
}

}  // namespace lumo
