#ifndef LUMO_CORE_CORE_STATE_H_
#define LUMO_CORE_CORE_STATE_H_

#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/system_thunks.h"
#include "nexo/api.h"

namespace lumo::core {

// The portal layer's table, filled once on first use.
const NexoAPI& GetNexoApi();
// The process's node, or 0 before InitializeNode.
NexoHandle GetNode();
// The options the process's node was made with.
const NodeOptions& GetNodeOptions();
LumoProcessErrorHandler GetDefaultProcessErrorHandler();

// The signals of a message-pipe end with this status.
LumoHandleSignalsState SignalsOfPortalStatus(const NexoPortalStatus& status);
// Whether `handle` is a box; `object` gets the driver object inside it
// without taking it (null for other boxes).
bool PeekBox(LumoHandle handle, DriverObject** object);
// Boxes a driver object, taking its reference.
LumoHandle BoxDriverObject(nexo::Ref<DriverObject> object);

}  // namespace lumo::core

#endif  // LUMO_CORE_CORE_STATE_H_
