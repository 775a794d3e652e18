#ifndef LUMO_BINDINGS_CORE_INIT_H_
#define LUMO_BINDINGS_CORE_INIT_H_

// Brings the IPC core up once per process: creates the process's node and
// installs the core's function table behind the system-interface thunks.

#include <stdint.h>

#include "lumo/core/system_thunks.h"

namespace lumo::core {

// What the embedder asks of the core. The limits and the trailing flag are
// carried, not enforced.
struct Configuration {
  bool is_broker = false;
  // A mode the core does not support; Init stops the process when it is set.
  bool unsupported_mode = false;
  // The core's second setting when this process is not the broker.
  bool secondary_flag = false;
  uint64_t count_limit = 1'000'000;
  uint64_t byte_limit = 256ull * 1024 * 1024;
  uint64_t large_byte_limit = 1024ull * 1024 * 1024;
  bool trailing_flag = false;
};

// The channel layer's switch, passed on as the core's third setting.
bool ChannelLayerFlag();

// The configuration of the last Init (the defaults before it).
const Configuration& InstalledConfiguration();

// The three settings handed to the core's node creation for `config`.
NodeOptions CoreSettingsFor(const Configuration& config);

// Initialises the core or stops the process. Call once, while the process
// has a single thread.
void Init(const Configuration& config);

}  // namespace lumo::core

namespace lumo {

// The server's start-up: Init with the default configuration.
void StartIpcCore();

}  // namespace lumo

#endif  // LUMO_BINDINGS_CORE_INIT_H_
