#ifndef LUMO_BINDINGS_MESSAGE_HEADER_VALIDATOR_H_
#define LUMO_BINDINGS_MESSAGE_HEADER_VALIDATOR_H_

#include <string>

#include "lumo/bindings/message.h"

namespace lumo {

// Checks the header of every message read from a pipe: its size for its
// version, its flags, the payload pointer and the interface-id list.
class MessageHeaderValidator : public MessageReceiver {
 public:
  explicit MessageHeaderValidator(std::string description);
  // The validator of a pipe of `interface_name` (static; null for a generic
  // pipe). Its description is made when a serialised message first needs it:
  // messages inside the process travel unserialised and are not checked.
  static MessageHeaderValidator ForInterface(const char* interface_name);

  // Made on the first call; called where messages are accepted, on the
  // connector's sequence.
  const std::string& description();
  [[nodiscard]] bool Accept(Message* message) override;

 private:
  MessageHeaderValidator() = default;

  std::string description_;
  // Set while the description is still to be made from the name.
  bool description_pending_ = false;
  const char* interface_name_ = nullptr;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_MESSAGE_HEADER_VALIDATOR_H_
