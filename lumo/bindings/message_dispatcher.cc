#include "lumo/bindings/message_dispatcher.h"

#include "lumo/bindings/message_dispatch_context.h"

namespace lumo {

bool MessageDispatcher::Accept(Message* message) {
  // Whoever checks or handles the message below may report it as bad.
  MessageDispatchContext context(message);
  if (validator_ && !validator_->Accept(message)) return false;
  if (!filter_) return sink_->Accept(message);
  base::WeakHandle<MessageDispatcher> self = weak_factory_.GetWeakHandle();
  if (!filter_->WillDispatch(message)) return false;
  const bool result = sink_->Accept(message);
  // The sink may have destroyed this dispatcher.
  if (self.IsValid()) filter_->DidDispatchOrReject(message, result);
  return result;
}

}  // namespace lumo
