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

  const std::string& description() const { return description_; }
  [[nodiscard]] bool Accept(Message* message) override;

 private:
  std::string description_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_MESSAGE_HEADER_VALIDATOR_H_
