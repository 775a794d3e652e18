#ifndef LUMO_CORE_INVITATION_H_
#define LUMO_CORE_INVITATION_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/system_thunks.h"

namespace lumo::core {

class BrokerClient;

// Up to seven message pipes handed to another process at once, in slots
// chosen by name. Each slot holds the local half of a portal pair whose
// other half went to the caller.
class Invitation : public DriverObject {
 public:
  static constexpr size_t kMaxAttachments = 7;

  Invitation() : DriverObject(kInvitation) {}

  // The slot a name selects: a 4- or 8-byte name whose first little-endian
  // 32-bit word is below 7 selects that slot, any other name slot 0.
  static size_t SlotForName(const void* name, uint32_t name_num_bytes);

  static Invitation* FromBoxHandle(LumoHandle handle);

  // 6 for an occupied slot; else the portal fills it.
  [[nodiscard]] LumoResult Attach(size_t slot, NexoHandle portal);
  // 5 for an empty slot; else `portal` gets the slot's portal.
  [[nodiscard]] LumoResult Extract(size_t slot, NexoHandle* portal);

  NexoHandle& slot(size_t index) { return slots_[index]; }
  uint64_t num_attachments() const { return num_attachments_; }
  uint64_t max_attachment_index() const { return max_attachment_index_; }
  void set_filled(uint64_t count, uint64_t max_index) {
    num_attachments_ = count;
    max_attachment_index_ = max_index;
  }

 private:
  ~Invitation() override;

  std::array<NexoHandle, kMaxAttachments> slots_{};
  uint64_t num_attachments_ = 0;
  uint64_t max_attachment_index_ = 0;
};

// The system interface's invitation entries.
[[nodiscard]] LumoResult CreateInvitation(const void* options,
                                          LumoHandle* invitation);
[[nodiscard]] LumoResult AttachMessagePipeToInvitation(
    LumoHandle invitation, const void* name, uint32_t name_num_bytes,
    const void* options, LumoHandle* message_pipe);
[[nodiscard]] LumoResult ExtractMessagePipeFromInvitation(
    LumoHandle invitation, const void* name, uint32_t name_num_bytes,
    const void* options, LumoHandle* message_pipe);
[[nodiscard]] LumoResult SendInvitation(
    LumoHandle invitation, const void* process_handle,
    const void* transport_endpoint, LumoInvitationErrorHandler error_handler,
    uintptr_t error_handler_context, const void* options);
[[nodiscard]] LumoResult AcceptInvitation(const void* transport_endpoint,
                                          const void* options,
                                          LumoHandle* invitation);

// The shared-memory service on the first portal of every invitation
// connection. The inviting side serves: it waits for one parcel carrying a
// transport and runs a broker host on it. The invited side sends that
// transport and keeps the broker client of the other end.
void CreateService(NexoHandle portal);
void CreateServiceFromNextParcel(NexoHandle portal);
void CreateClient(NexoHandle portal);
// The client CreateClient made; null before.
BrokerClient* GetSharedMemoryServiceClient();

}  // namespace lumo::core

#endif  // LUMO_CORE_INVITATION_H_
