#ifndef LUMO_BINDINGS_PLATFORM_HANDLE_WRAPPERS_H_
#define LUMO_BINDINGS_PLATFORM_HANDLE_WRAPPERS_H_

// Turns descriptors and shared memory regions into system handles that can
// travel in messages, and system handles back into descriptors.

#include "base/files/scoped_file.h"
#include "base/memory/platform_shared_memory_region.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/core/platform_handle.h"

namespace lumo {

// A system handle owning `file`; a refusal stops the process.
ScopedHandle WrapPlatformFile(base::ScopedFile file);
// The descriptor `handle` wraps; empty for no handle or a refused one. The
// handle is consumed either way.
core::PlatformHandle UnwrapPlatformHandle(ScopedHandle handle);
// A shared-buffer handle over `region`, or none when the region is invalid
// or the system refuses it. The region's descriptors pass to the system.
ScopedHandle WrapSharedMemoryRegion(base::PlatformSharedMemoryRegion region);

}  // namespace lumo

#endif  // LUMO_BINDINGS_PLATFORM_HANDLE_WRAPPERS_H_
