#ifndef LUMO_BINDINGS_MESSAGE_H_
#define LUMO_BINDINGS_MESSAGE_H_

// One typed message: a fixed header, the serialised parameter struct and
// the system handles that travel with it. The bytes live in a system message
// object of the core; the message writes straight into the buffer the core
// hands out.

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "lumo/bindings/connection_group.h"
#include "lumo/bindings/scoped_interface_endpoint_handle.h"
#include "lumo/core/system_thunks.h"

namespace lumo {

// The header as written here (version 3). Versions 0 and 1 end after
// `trace_nonce` and `request_id`; version 2 after `payload_interface_ids`.
struct MessageHeader {
  uint32_t num_bytes;
  uint32_t version;
  uint32_t interface_id;
  uint32_t name;
  uint32_t flags;
  uint32_t trace_nonce;
  uint64_t request_id;
  // Relative to the field itself, like every pointer of the encoding.
  uint64_t payload;
  uint64_t payload_interface_ids;
  int64_t creation_timeticks;
};
static_assert(sizeof(MessageHeader) == 56);

enum MessageFlags : uint32_t {
  kMessageExpectsResponse = 1,
  kMessageIsResponse = 2,
  kMessageIsSync = 4,
  kMessageNoInterrupt = 8,
};

// Method ordinals of the two control messages.
inline constexpr uint32_t kInterfaceControlMessageName = 0xFFFFFFFF;
inline constexpr uint32_t kPipeControlMessageName = 0xFFFFFFFE;

// The bytes of a message under construction (an open buffer that grows
// through its system message) or a plain view of received bytes.
class MessageBuffer {
 public:
  MessageBuffer() = default;
  // Open over `message`, whose `payload_size` bytes are already appended.
  MessageBuffer(LumoMessageHandle message, uint64_t payload_size, void* data,
                uint64_t size);
  // A view of bytes owned elsewhere; nothing more can be allocated.
  MessageBuffer(const void* data, uint64_t size);
  MessageBuffer(MessageBuffer&& other) noexcept;
  MessageBuffer& operator=(MessageBuffer&& other) noexcept;

  // The offset of `len` zeroed bytes rounded up to 8. The data may move when
  // the buffer grows: callers keep offsets, not pointers.
  size_t Allocate(size_t len);
  // Moves `handles` into the system message; false when the core refused.
  [[nodiscard]] bool AttachHandles(std::vector<LumoHandle>* handles);
  // Commits what was allocated and detaches from the system message.
  void Seal();

  uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  uint64_t cursor() const { return cursor_; }

 private:
  LumoMessageHandle message_ = 0;
  uint64_t message_payload_size_ = 0;
  uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t cursor_ = 0;
};

class Message {
 public:
  // A null message.
  Message();
  // A new serialised message with room for `payload_size` bytes of payload
  // and `payload_interface_id_count` interface ids; takes every handle of
  // `handles` (the entries are left 0).
  Message(uint32_t name, uint32_t flags, size_t payload_size,
          size_t payload_interface_id_count, uint32_t create_flags,
          std::vector<LumoHandle>* handles, size_t estimated_payload_size);
  // The same with no creation flags.
  Message(uint32_t name, uint32_t flags, size_t payload_size,
          size_t payload_interface_id_count, std::vector<LumoHandle>* handles,
          size_t estimated_payload_size);
  Message(uint32_t name, uint32_t flags, size_t estimated_payload_size);
  // Wraps a message read from a pipe. On failure the message is null and the
  // caller keeps `handle`.
  explicit Message(LumoMessageHandle handle);
  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message();

  void Reset();
  bool IsNull() const { return handle_ == 0; }
  // Has the core serialise a message that travelled unserialised, through
  // its context, and reads it afresh; a serialised message stays as it is.
  // A message the core cannot serialise becomes null.
  void ForceSerialize();
  bool serialized() const { return serialized_; }
  bool transferable() const { return transferable_; }

  const uint8_t* data() const { return payload_buffer_.data(); }
  uint8_t* mutable_data() { return payload_buffer_.data(); }
  uint64_t data_num_bytes() const { return payload_buffer_.cursor(); }
  MessageBuffer* payload_buffer() { return &payload_buffer_; }

  const MessageHeader* header() const {
    return reinterpret_cast<const MessageHeader*>(data());
  }
  MessageHeader* mutable_header() {
    return reinterpret_cast<MessageHeader*>(mutable_data());
  }
  uint32_t version() const { return header()->version; }
  uint32_t name() const { return header()->name; }
  uint32_t flags() const { return header()->flags; }
  uint32_t interface_id() const { return header()->interface_id; }
  void set_interface_id(uint32_t id) { mutable_header()->interface_id = id; }
  // Request ids exist from version 1 on.
  uint64_t request_id() const {
    return version() >= 1 ? header()->request_id : 0;
  }
  void set_request_id(uint64_t id) { mutable_header()->request_id = id; }
  bool has_flag(uint32_t flag) const { return (flags() & flag) != 0; }
  bool IsControlMessage() const {
    return name() == kInterfaceControlMessageName ||
           name() == kPipeControlMessageName;
  }

  const uint8_t* payload() const;
  uint8_t* mutable_payload() { return const_cast<uint8_t*>(payload()); }
  uint32_t payload_num_bytes() const;
  uint32_t payload_num_interface_ids() const;
  const uint32_t* payload_interface_ids() const;
  uint64_t GetTraceId() const {
    return (uint64_t{name()} << 32) | header()->trace_nonce;
  }
  int64_t creation_time() const {
    return version() >= 3 ? header()->creation_timeticks : 0;
  }

  std::vector<LumoHandle>* mutable_handles() { return &handles_; }
  const std::vector<LumoHandle>& handles() const { return handles_; }
  // Associated endpoints that travel with the message; the payload names
  // them by index into the header's interface-id list.
  std::vector<ScopedInterfaceEndpointHandle>*
  mutable_associated_endpoint_handles() {
    return &associated_endpoint_handles_;
  }
  const std::vector<ScopedInterfaceEndpointHandle>&
  associated_endpoint_handles() const {
    return associated_endpoint_handles_;
  }

  // The group of the receiver that read this message, or null; receivers
  // bound from its payload join it.
  const ConnectionGroup::Ref* receiver_connection_group() const {
    return receiver_connection_group_;
  }
  void set_receiver_connection_group(const ConnectionGroup::Ref* group) {
    receiver_connection_group_ = group;
  }

  const char* interface_name() const { return interface_name_; }
  void set_interface_name(const char* name) { interface_name_ = name; }

  // Moves the handles into the system message just before it is written.
  // The associated endpoints get their ids from `controller`, the router
  // the message goes through, and the header their list; the message is
  // rebuilt for that.
  void AttachHandlesForSend(EndpointGroupController* controller);
  void AttachHandlesForSend() { AttachHandlesForSend(nullptr); }
  // Turns the received interface-id list into local endpoint handles of
  // `controller`; false when an id was refused.
  [[nodiscard]] bool ExtractAssociatedEndpoints(
      EndpointGroupController* controller);
  // For a message that was never sent: the endpoints it carries will never
  // be answered.
  void NotifyPeerClosureOfAttachedEndpoints(
      EndpointGroupController* controller);
  // Seals the bytes and hands out the system message; the message is null
  // afterwards.
  LumoMessageHandle TakeSystemMessage();
  // Tells the sender, through the core, that this message was bad.
  void ReportBadMessage(std::string_view error);

 private:
  LumoMessageHandle handle_ = 0;
  MessageBuffer payload_buffer_;
  std::vector<LumoHandle> handles_;
  std::vector<ScopedInterfaceEndpointHandle> associated_endpoint_handles_;
  bool transferable_ = false;
  bool serialized_ = false;
  const ConnectionGroup::Ref* receiver_connection_group_ = nullptr;
  const char* interface_name_ = nullptr;
};

// A slot number of the sequence-local storage, unique in the process.
int32_t NextSequenceLocalSlot();

// Implemented by everything that takes messages: connectors, routers,
// dispatchers, validators and endpoint clients.
class MessageReceiver {
 public:
  virtual ~MessageReceiver() = default;
  virtual bool WantsSerializedMessages() { return false; }
  // True when the message was taken or is acceptable.
  [[nodiscard]] virtual bool Accept(Message* message) = 0;
};

// What a request's responder implements: its Accept sends the reply.
class MessageResponder : public MessageReceiver {
 public:
  virtual bool IsConnected() = 0;
  // The same answer, given to `callback` on the responder's sequence.
  virtual void IsConnectedAsync(base::SingleUseCallback<void(bool)> callback) {
    std::move(callback).Run(IsConnected());
  }
};

class MessageReceiverWithResponder : public MessageReceiver {
 public:
  [[nodiscard]] virtual bool AcceptWithResponder(
      Message* message, std::unique_ptr<MessageResponder> responder) = 0;
};

// Accepts every message.
class PassThroughFilter : public MessageReceiver {
 public:
  [[nodiscard]] bool Accept(Message* message) override;
};

}  // namespace lumo

#endif  // LUMO_BINDINGS_MESSAGE_H_
