#include "lumo/bindings/test/fuzz_entry_points.h"

#include <cstring>
#include <vector>

#include "lumo/bindings/common_unions.h"
#include "lumo/bindings/message_header_validator.h"
#include "lumo/bindings/multiplex_router.h"
#include "lumo/bindings/native_struct.h"
#include "lumo/bindings/pipe_control_message.h"
#include "lumo/bindings/test/validation_test_util.h"

namespace lumo::test {

namespace {

// A version-3 header naming `interface_id`, then `payload`.
Message WithHeader(uint32_t interface_id, uint32_t name, const uint8_t* data,
                   size_t size) {
  std::vector<uint8_t> bytes(sizeof(MessageHeader) + size);
  MessageHeader header{};
  header.num_bytes = sizeof(MessageHeader);
  header.version = 3;
  header.interface_id = interface_id;
  header.name = name;
  header.payload = sizeof(MessageHeader) - offsetof(MessageHeader, payload);
  std::memcpy(bytes.data(), &header, sizeof(header));
  if (size) std::memcpy(bytes.data() + sizeof(header), data, size);
  return MessageFromBytes(bytes);
}

class IgnoringDelegate : public PipeControlDelegate {
 public:
  bool OnPeerEndpointClosed(uint32_t,
                            const std::optional<DisconnectReason>&) override {
    return true;
  }
  bool WaitForFlushToComplete(ScopedHandle) override { return true; }
};

}  // namespace

void FuzzMessageHeader(const uint8_t* data, size_t size) {
  Message message = MessageFromBytes(std::vector<uint8_t>(data, data + size));
  MessageHeaderValidator validator("FuzzMessageHeaderValidator");
  if (validator.Accept(&message)) {
    // What accepted headers promise their readers.
    (void)message.payload_num_bytes();
    (void)message.payload_num_interface_ids();
  }
}

void FuzzPipeControl(const uint8_t* data, size_t size) {
  Message message =
      WithHeader(kInvalidInterfaceId, kPipeControlMessageName, data, size);
  IgnoringDelegate delegate;
  PipeControlMessageHandler handler(&delegate);
  // Refusing the input is one of its outcomes; only a crash matters here.
  (void)handler.Accept(&message);
}

void FuzzBigBuffer(const uint8_t* data, size_t size) {
  Message message = WithHeader(0, 1, data, size);
  ValidationContext context(&message, "FuzzBigBuffer",
                            ValidationContext::kRequest);
  if (!ValidateBigBuffer(message.payload(), &context, false)) return;
  BigBuffer out;
  // Refusing the input is one of its outcomes; only a crash matters here.
  (void)ReadBigBuffer(reinterpret_cast<const UnionData*>(message.payload()),
                      &message, &out);
}

void FuzzValue(const uint8_t* data, size_t size) {
  Message message = WithHeader(0, 1, data, size);
  ValidationContext context(&message, "FuzzValue", ValidationContext::kRequest);
  if (!ValidateValue(message.payload(), &context, false)) return;
  base::Value out = base::ValueFromKind(base::ValueKind::kNone);
  // Refusing the input is one of its outcomes; only a crash matters here.
  (void)ReadValue(reinterpret_cast<const UnionData*>(message.payload()),
                  &message, &out);
}

void FuzzNativeStruct(const uint8_t* data, size_t size) {
  Message message = WithHeader(0, 1, data, size);
  ValidationContext context(&message, "FuzzNativeStruct",
                            ValidationContext::kRequest);
  if (!ValidateNativeStruct(message.payload(), &context)) return;
  IpcMessage ipc;
  // Refusing the input is one of its outcomes; only a crash matters here.
  (void)DeserializeNativeAttachments(
      *reinterpret_cast<const NativeStruct*>(message.payload()), &message, ipc);
}

}  // namespace lumo::test
