// Sits in the body path of a response that registers a shared dictionary:
// copies the body from the network loader's pipe to a new pipe that the
// client reads, feeds the same bytes to the dictionary writer, and stores
// or abandons the dictionary once both the copy and the load have ended.

#ifndef SERVICES_NETWORK_SHARED_DICTIONARY_SHARED_DICTIONARY_DATA_PIPE_WRITER_H_
#define SERVICES_NETWORK_SHARED_DICTIONARY_SHARED_DICTIONARY_DATA_PIPE_WRITER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/system_thunks.h"
#include "services/network/shared_dictionary/dictionary_storage.h"

namespace network {

class SharedDictionaryDataPipeWriter {
 public:
  // Runs once with true when the dictionary was stored, false when it was
  // abandoned. The owner may destroy the pipe writer inside it.
  using FinishCallback = base::SingleUseCallback<void(bool)>;

  // The capacity of the pipe towards the client.
  static constexpr uint32_t kPipeCapacity = 2097152;

  // Null when the new pipe cannot be made. Otherwise `consumer` becomes
  // the read end of the new pipe, which the caller hands to its client.
  static std::unique_ptr<SharedDictionaryDataPipeWriter> Create(
      lumo::ScopedHandle& consumer, std::shared_ptr<DictionaryWriter> writer,
      FinishCallback finish_callback);

  SharedDictionaryDataPipeWriter(const SharedDictionaryDataPipeWriter&) =
      delete;
  SharedDictionaryDataPipeWriter& operator=(
      const SharedDictionaryDataPipeWriter&) = delete;
  ~SharedDictionaryDataPipeWriter();

  // The network load ended; `success` when its error code was 0.
  void OnLoadCompleted(bool success);

 private:
  SharedDictionaryDataPipeWriter(lumo::ScopedHandle source,
                                 lumo::ScopedHandle destination,
                                 std::shared_ptr<DictionaryWriter> writer,
                                 FinishCallback finish_callback);

  void Start();
  void Copy();
  void OnPipeOperationFinished(bool success);
  void FinishIfDone();

  lumo::ScopedHandle source_;
  lumo::ScopedHandle destination_;
  std::shared_ptr<DictionaryWriter> writer_;
  lumo::SimpleWatcher source_watcher_;
  lumo::SimpleWatcher destination_writable_watcher_;
  lumo::SimpleWatcher destination_closed_watcher_;
  std::optional<bool> load_result_;
  std::optional<bool> pipe_result_;
  FinishCallback finish_callback_;
  base::WeakHandleFactory<SharedDictionaryDataPipeWriter> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_SHARED_DICTIONARY_SHARED_DICTIONARY_DATA_PIPE_WRITER_H_
