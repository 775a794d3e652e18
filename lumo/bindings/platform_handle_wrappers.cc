#include "lumo/bindings/platform_handle_wrappers.h"

#include <stdint.h>

#include "base/check.h"
#include "base/check_op.h"

namespace lumo {

namespace {

core::PlatformHandleRecord RecordFor(base::ScopedFile file) {
  core::PlatformHandleRecord record;
  record.struct_size = 16;
  record.type = 1;
  record.value =
      static_cast<uint64_t>(static_cast<int64_t>(file.Release()));
  return record;
}

// The region token as the system interface reads it.
struct TokenHalves {
  uint64_t high;
  uint64_t low;
};

}  // namespace

ScopedHandle WrapPlatformFile(base::ScopedFile file) {
  const core::PlatformHandleRecord record = RecordFor(std::move(file));
  LumoHandle handle = 0;
  CHECK_EQ(SystemThunks::WrapPlatformHandle(&record, nullptr, &handle),
           LUMO_RESULT_OK)
      << "a descriptor could not be wrapped";
  return ScopedHandle(handle);
}

core::PlatformHandle UnwrapPlatformHandle(ScopedHandle handle) {
  if (!handle.is_valid()) return core::PlatformHandle();
  core::PlatformHandleRecord record;
  record.struct_size = 16;
  // The system takes the handle only when it unwraps it; any other handle
  // (a pipe, say) is still ours and closes with `handle`.
  if (SystemThunks::UnwrapPlatformHandle(handle.get(), nullptr, &record) !=
      LUMO_RESULT_OK) {
    return core::PlatformHandle();
  }
  (void)handle.release();
  return core::PlatformHandle::FromRecord(record);
}

ScopedHandle WrapSharedMemoryRegion(base::PlatformSharedMemoryRegion region) {
  if (!region.IsValid()) return ScopedHandle();
  const uint32_t mode = static_cast<uint32_t>(region.GetMode());
  CHECK_LE(mode, 2u) << "unknown shared memory access mode";
  // The system needs the region's token; without one the region (and its
  // descriptors) stays here and is closed.
  if (!region.GetGuid()) return ScopedHandle();
  const uint64_t size = region.GetSize();
  const TokenHalves token{region.GetGuid()->high(), region.GetGuid()->low()};
  base::ScopedFdPair fds = region.PassPlatformHandle();
  core::PlatformHandleRecord records[2];
  records[0] = RecordFor(std::move(fds.fd));
  uint32_t count = 1;
  if (mode == static_cast<uint32_t>(base::SharedMemoryMode::kWritable)) {
    records[1] = RecordFor(std::move(fds.readonly_fd));
    count = 2;
  }
  LumoHandle handle = 0;
  if (SystemThunks::WrapPlatformSharedMemoryRegion(
          records, count, size, &token, mode, nullptr, &handle) !=
      LUMO_RESULT_OK) {
    return ScopedHandle();
  }
  return ScopedHandle(handle);
}

}  // namespace lumo
