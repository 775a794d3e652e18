#ifndef LUMO_BINDINGS_MESSAGE_DISPATCH_CONTEXT_H_
#define LUMO_BINDINGS_MESSAGE_DISPATCH_CONTEXT_H_

// Names the message being dispatched, so that validators, filters and stubs
// can report it as bad, now or later.

#include <string_view>

#include "base/functional/callback.h"
#include "lumo/bindings/message.h"

namespace lumo {

using ReportBadMessageCallback =
    base::SingleUseCallback<void(std::string_view)>;

class MessageDispatchContext {
 public:
  // Current for the rest of its scope; nested dispatches stack.
  explicit MessageDispatchContext(Message* message);
  MessageDispatchContext(const MessageDispatchContext&) = delete;
  MessageDispatchContext& operator=(const MessageDispatchContext&) = delete;
  ~MessageDispatchContext();

  // The innermost context of the calling sequence's dispatch, or null. It
  // is kept in a sequence-local slot while a sequence's task runs (inline
  // in the slot, or in a separate holder without "LumoBindingsInlineSLS"),
  // and per thread otherwise.
  static MessageDispatchContext* Current();

  // Moves the message into a callback that reports it when run; the
  // message being dispatched is null afterwards.
  ReportBadMessageCallback GetBadMessageCallback();

 private:
  // Where the innermost context lives, re-resolved on each use: an inline
  // slot moves whenever its map grows.
  enum class Storage { kThread, kInlineSlot, kHeldSlot };
  static Storage CurrentStorage();
  static MessageDispatchContext** Resolve(Storage storage);

  const Storage storage_;
  MessageDispatchContext* outer_;
  Message* message_;
};

// The callback of the current dispatch (there must be one).
ReportBadMessageCallback GetBadMessageCallback();
// Reports the message being dispatched at once.
void ReportBadMessageForCurrent(std::string_view error);

}  // namespace lumo

#endif  // LUMO_BINDINGS_MESSAGE_DISPATCH_CONTEXT_H_
