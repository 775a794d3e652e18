#ifndef LUMO_BINDINGS_MESSAGE_DISPATCHER_H_
#define LUMO_BINDINGS_MESSAGE_DISPATCHER_H_

#include <memory>

#include "base/memory/weak_handle.h"
#include "lumo/bindings/message.h"

namespace lumo {

// Sees each message before and after its dispatch.
class MessageFilter {
 public:
  virtual ~MessageFilter() = default;
  // False stops the dispatch.
  [[nodiscard]] virtual bool WillDispatch(Message* message) = 0;
  virtual void DidDispatchOrReject(Message* message, bool accepted) = 0;
};

// The fixed chain every incoming message runs through: validator, filter,
// then the sink.
class MessageDispatcher : public MessageReceiver {
 public:
  explicit MessageDispatcher(MessageReceiver* sink) : sink_(sink) {}
  MessageDispatcher(const MessageDispatcher&) = delete;
  MessageDispatcher& operator=(const MessageDispatcher&) = delete;

  void SetValidator(std::unique_ptr<MessageReceiver> validator) {
    validator_ = std::move(validator);
  }
  void SetFilter(std::unique_ptr<MessageFilter> filter) {
    filter_ = std::move(filter);
  }
  [[nodiscard]] bool Accept(Message* message) override;

 private:
  std::unique_ptr<MessageReceiver> validator_;
  std::unique_ptr<MessageFilter> filter_;
  MessageReceiver* sink_;
  base::WeakHandleFactory<MessageDispatcher> weak_factory_{this};
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_MESSAGE_DISPATCHER_H_
