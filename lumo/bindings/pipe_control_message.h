#ifndef LUMO_BINDINGS_PIPE_CONTROL_MESSAGE_H_
#define LUMO_BINDINGS_PIPE_CONTROL_MESSAGE_H_

// Messages about the pipe itself rather than any interface, exchanged by
// the routers at its two ends: above all, that an endpoint was closed and
// why.

#include <stdint.h>

#include <optional>
#include <string>
#include <variant>

#include "lumo/bindings/message.h"
#include "lumo/bindings/scoped_interface_endpoint_handle.h"
#include "lumo/bindings/system_thunks.h"
#include "lumo/bindings/validation_context.h"

namespace lumo {

// The tags of the run-or-close-pipe union.
enum PipeControlTag : uint32_t {
  kPeerEndpointClosedTag = 0,
  kPauseUntilFlushTag = 1,
  kAsyncFlushTag = 2,
};

// The records a pipe-control message carries: a request holding one
// input, whose index is its tag on the wire.
struct PeerEndpointClosed {
  uint32_t id = 0;
  std::optional<DisconnectReason> reason;
};
// Pause incoming processing until the peer of `flush_pipe` is closed.
struct PauseUntilFlush {
  ScopedHandle flush_pipe;
};
struct AsyncFlush {
  ScopedHandle flush_pipe;
};
struct PipeControlRequest {
  std::variant<PeerEndpointClosed, PauseUntilFlush, AsyncFlush> input;
};

// The message of `request`, ready to send; flush pipes move into its
// handle list.
Message ConstructPipeControlMessage(PipeControlRequest request);
Message ConstructPeerEndpointClosedMessage(
    uint32_t interface_id, const std::optional<DisconnectReason>& reason);
// The request of a message that passed ValidatePipeControlRequest; flush
// pipes move out of the message. Nothing for a message without a payload,
// which the validation lets through as a null struct.
std::optional<PipeControlRequest> ReadPipeControlRequest(Message* message);

[[nodiscard]] bool ValidatePipeControlRequest(const void* data,
                                              ValidationContext* context);

// The endpoint a peer-endpoint-closed notice names; nothing for any other
// message, or one that does not validate.
std::optional<uint32_t> PeerClosedIdOf(const Message& message);

class PipeControlMessageProxy {
 public:
  explicit PipeControlMessageProxy(MessageReceiver* receiver)
      : receiver_(receiver) {}
  // A refused write is dropped.
  void NotifyPeerEndpointClosed(uint32_t interface_id,
                                const std::optional<DisconnectReason>& reason);

 private:
  MessageReceiver* receiver_;
};

class PipeControlDelegate {
 public:
  virtual ~PipeControlDelegate() = default;
  [[nodiscard]] virtual bool OnPeerEndpointClosed(
      uint32_t interface_id, const std::optional<DisconnectReason>& reason) = 0;
  [[nodiscard]] virtual bool WaitForFlushToComplete(
      ScopedHandle flush_pipe) = 0;
};

class PipeControlMessageHandler : public MessageReceiver {
 public:
  explicit PipeControlMessageHandler(PipeControlDelegate* delegate)
      : delegate_(delegate) {}

  void SetDescription(std::string description) {
    description_ = std::move(description);
  }
  // Describes the handler of a pipe whose primary interface is `name`, a
  // text that outlives the handler. The description is made from it only
  // when a message is checked: most pipes never carry a control message.
  void SetPrimaryInterfaceName(const char* name) {
    primary_interface_name_ = name;
  }
  static bool IsPipeControlMessage(const Message* message);
  // False for anything invalid or unsupported.
  [[nodiscard]] bool Accept(Message* message) override;

 private:
  std::string Description() const;

  std::string description_;
  const char* primary_interface_name_ = nullptr;
  PipeControlDelegate* delegate_;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_PIPE_CONTROL_MESSAGE_H_
