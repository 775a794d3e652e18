#ifndef LUMO_BINDINGS_WAIT_H_
#define LUMO_BINDINGS_WAIT_H_

#include "lumo/bindings/system_thunks.h"

namespace lumo {

// Blocks until `handle`'s `signals` meet `condition`: 0 when they did, 9
// when they never can, 1 when the handle was closed during the wait, or
// the trigger's own failure. `state`, when given, gets the signals state of
// that moment.
[[nodiscard]] LumoResult Wait(LumoHandle handle, LumoHandleSignals signals,
                              uint32_t condition,
                              LumoHandleSignalsState* state = nullptr);

}  // namespace lumo

#endif  // LUMO_BINDINGS_WAIT_H_
