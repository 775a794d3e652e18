#include "services/network/public/bindings/body_fields.h"

#include <utility>

#include "lumo/bindings/common_unions.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/wire_fields.h"
#include "services/network/public/bindings/data_pipe_getter.lumom.h"

namespace network::lumom {

void SerializeBigBufferBytes(const std::vector<uint8_t>& bytes,
                             lumo::Message* message, size_t at) {
  // Small bodies travel inline, written straight from `bytes`; large ones
  // in a shared region (inline too when none can be made).
  if (bytes.size() <= lumo::kMaxInlineBigBufferBytes) {
    lumo::SerializeInlineBigBuffer(bytes, message, at);
    return;
  }
  lumo::SerializeBigBuffer(lumo::BigBuffer(bytes.data(), bytes.size()), message,
                           at);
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
