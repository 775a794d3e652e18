#ifndef LUMO_CORE_CORE_STATE_H_
#define LUMO_CORE_CORE_STATE_H_

#include "lumo/core/system_thunks.h"
#include "nexo/api.h"

namespace lumo::core {

// The portal layer's table, filled once on first use.
const NexoAPI& GetNexoApi();
// The process's node, or 0 before InitializeNode.
NexoHandle GetNode();
LumoProcessErrorHandler GetDefaultProcessErrorHandler();

}  // namespace lumo::core

#endif  // LUMO_CORE_CORE_STATE_H_
