#include "lumo/bindings/pending_handles.h"

namespace lumo {

void DeserializeInterfaceEndpoint(uint32_t encoded_index, Message* message,
                                  PendingReceiverHandle* out) {
  *out =
      PendingReceiverHandle(DeserializeHandleAtIndex(encoded_index, message));
  if (const ConnectionGroup::Ref* group =
          message->receiver_connection_group()) {
    // A copy is strong: the bound receiver counts as a member.
    out->set_connection_group(*group);
  }
}

}  // namespace lumo
