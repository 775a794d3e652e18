/*
 * Turns a wrapped descriptor into an 8-byte form plus one file and back, moving the descriptor at
 * each step so that it is never duplicated.
 */
#include "lumo/core/wrapped_handle.h"

#include <cstring>
#include <utility>

namespace lumo::core {

namespace {

constexpr uint32_t kDescriptorHandleType = 0;

}  // namespace

bool WrappedPlatformHandle::Serialize(std::span<uint8_t> bytes,
                                      std::vector<base::ScopedFile>& handles) {
  if (!fd_.IsValid() || bytes.size() < kSerializedSize) return false;
  const uint32_t form[2] = {kSerializedSize, kDescriptorHandleType};
  memcpy(bytes.data(), form, sizeof(form));
  handles.push_back(std::move(fd_));
  return true;
}

nexo::Ref<WrappedPlatformHandle> WrappedPlatformHandle::Deserialize(
    std::span<const uint8_t> bytes, std::span<base::ScopedFile> handles) {
  if (bytes.size() < kSerializedSize || handles.size() != 1 ||
      !handles[0].IsValid()) {
    return nullptr;
  }
  uint32_t form[2];
  memcpy(form, bytes.data(), sizeof(form));
  // A longer header is accepted if its size is a multiple of 8 and fits: 16 passes given 16 bytes,
  // 12 or 24 does not.
  if (form[0] < kSerializedSize || form[0] % 8 || form[0] > bytes.size() ||
      form[1] != kDescriptorHandleType) {
    return nullptr;
  }
  return nexo::MakeRefCounted<WrappedPlatformHandle>(std::move(handles[0]));
}

}  // namespace lumo::core
