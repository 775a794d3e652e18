#ifndef LUMO_BINDINGS_DATA_PIPE_DRAINER_H_
#define LUMO_BINDINGS_DATA_PIPE_DRAINER_H_

// Reads everything that arrives on a data pipe's consumer end and hands it,
// one chunk per notification, to a client on the current sequence, then
// reports the end of the data once.

#include <stddef.h>
#include <stdint.h>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/simple_watcher.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo {

class DataPipeDrainer {
 public:
  class Client {
   public:
    virtual ~Client() = default;
    // `data` is the pipe's own buffer, valid during the call.
    virtual void OnDataAvailable(const void* data, size_t num_bytes) = 0;
    virtual void OnDataComplete() = 0;
  };

  // Starts draining at once.
  DataPipeDrainer(Client* client, ScopedHandle source);
  DataPipeDrainer(const DataPipeDrainer&) = delete;
  DataPipeDrainer& operator=(const DataPipeDrainer&) = delete;
  ~DataPipeDrainer();

 private:
  void WaitComplete(LumoResult result);
  void ReadData();

  Client* client_;
  ScopedHandle source_;
  SimpleWatcher handle_watcher_;
  base::WeakHandleFactory<DataPipeDrainer> weak_factory_{this};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_DATA_PIPE_DRAINER_H_
