#ifndef LUMO_BINDINGS_CONTROL_MESSAGE_HANDLER_H_
#define LUMO_BINDINGS_CONTROL_MESSAGE_HANDLER_H_

// Answers the interface-control messages that reach one endpoint client:
// version queries and flushes with a reply, version requirements,
// idle-tracking requests, acknowledgements and idle notifications with the
// dispatch result, where false closes the connection.

#include <stdint.h>

#include <memory>

#include "lumo/bindings/message.h"

namespace lumo {

class InterfaceEndpointClient;

class ControlMessageHandler : public MessageReceiverWithResponder {
 public:
  ControlMessageHandler(InterfaceEndpointClient* owner,
                        uint32_t interface_version)
      : owner_(owner), interface_version_(interface_version) {}

  static bool IsControlMessage(const Message* message);

  // A run-or-close-pipe notice.
  [[nodiscard]] bool Accept(Message* message) override;
  // A run request; an invalid one drops the responder unanswered.
  [[nodiscard]] bool AcceptWithResponder(
      Message* message, std::unique_ptr<MessageResponder> responder) override;

  uint32_t interface_version() const { return interface_version_; }

 private:
  [[nodiscard]] bool HandleRun(Message* message,
                               std::unique_ptr<MessageResponder> responder);
  [[nodiscard]] bool HandleRunOrClosePipe(Message* message);

  InterfaceEndpointClient* owner_;
  uint32_t interface_version_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_CONTROL_MESSAGE_HANDLER_H_
