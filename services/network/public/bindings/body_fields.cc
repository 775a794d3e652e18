#include "services/network/public/bindings/body_fields.h"

#include <cstring>
#include <utility>

#include "lumo/bindings/common_unions.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/wire_fields.h"
#include "services/network/public/bindings/data_pipe_getter.lumom.h"

namespace network::lumom {

namespace {

// A shared buffer holding a copy of `bytes`, or an invalid handle.
lumo::ScopedHandle CopyToSharedBuffer(const std::vector<uint8_t>& bytes) {
  const uint32_t options[2] = {8, 0};
  LumoHandle raw = 0;
  if (lumo::SystemThunks::CreateSharedBuffer(bytes.size(), options, &raw) !=
      LUMO_RESULT_OK) {
    return lumo::ScopedHandle();
  }
  lumo::ScopedHandle buffer(raw);
  void* address = nullptr;
  if (lumo::SystemThunks::MapBuffer(buffer.get(), 0, bytes.size(), nullptr,
                                    &address) != LUMO_RESULT_OK) {
    return lumo::ScopedHandle();
  }
  std::memcpy(address, bytes.data(), bytes.size());
  // The mapping is this function's own; a refusal leaves nothing to undo.
  (void)lumo::SystemThunks::UnmapBuffer(address);
  return buffer;
}

}  // namespace

void SerializeBigBufferBytes(const std::vector<uint8_t>& bytes,
                             lumo::Message* message, size_t at) {
  lumo::MessageBuffer* buffer = message->payload_buffer();
  lumo::wire::Store<uint32_t>(buffer, at, 16);
  // The shared-memory record holds the size in 32 bits.
  if (bytes.size() > lumo::kMaxInlineBigBufferBytes &&
      bytes.size() <= UINT32_MAX) {
    lumo::ScopedHandle shared = CopyToSharedBuffer(bytes);
    if (shared.is_valid()) {
      const size_t record = lumo::wire::AllocateStruct(buffer, 16);
      lumo::wire::StoreHandle(std::move(shared), message, record + 8);
      lumo::wire::Store<uint32_t>(message->payload_buffer(), record + 12,
                                  static_cast<uint32_t>(bytes.size()));
      buffer = message->payload_buffer();
      lumo::wire::Store<uint32_t>(buffer, at + 4, lumo::kBigBufferSharedMemory);
      lumo::wire::StorePointer(buffer, at + 8, record);
      return;
    }
  }
  lumo::wire::Store<uint32_t>(buffer, at + 4, lumo::kBigBufferBytes);
  const size_t array = lumo::wire::SerializeBytes(bytes, buffer);
  lumo::wire::StorePointer(message->payload_buffer(), at + 8, array);
}

bool ValidateBigBufferBytes(const void* data,
                            lumo::ValidationContext* context) {
  return lumo::ValidateBigBuffer(data, context, /*inlined=*/true);
}

bool ReadBigBufferBytes(const uint8_t* data, lumo::Message* message,
                        std::vector<uint8_t>* out) {
  lumo::BigBuffer big;
  if (!lumo::ReadBigBuffer(reinterpret_cast<const lumo::UnionData*>(data),
                           message, &big)) {
    return false;
  }
  out->assign(big.data(), big.data() + big.size());
  return true;
}

lumo::PendingRemoteHandle CloneDataPipeGetter(
    const lumo::PendingRemoteHandle& getter) {
  if (!getter.is_valid()) return lumo::PendingRemoteHandle();
  lumo::ScopedHandle ours, theirs;
  CHECK_EQ(lumo::CreateMessagePipe(ours, theirs), LUMO_RESULT_OK);
  // The getter is bound only for this one message: the clone request goes
  // straight onto its pipe, serialised like every proxy call.
  lumo::Message message(DataPipeGetter::kCloneName, 0, 0);
  SerializeDataPipeGetterCloneParams(
      &message, lumo::PendingReceiverHandle(std::move(theirs)));
  message.AttachHandlesForSend();
  // A getter whose body is gone drops the request; the clone then sees its
  // peer closed, as the original would.
  (void)lumo::SystemThunks::WriteMessage(getter.handle(),
                                         message.TakeSystemMessage(), nullptr);
  return lumo::PendingRemoteHandle(std::move(ours), getter.version());
}

}  // namespace network::lumom
