#ifndef LUMO_CORE_DATA_PIPE_H_
#define LUMO_CORE_DATA_PIPE_H_

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/files/scoped_file.h"
#include "lumo/core/nexo_driver/driver_object.h"
#include "lumo/core/shared_buffer.h"
#include "lumo/core/system_thunks.h"
#include "nexo/ref.h"

namespace lumo::core {

// One end of a one-way byte stream. The bytes live in a shared region both
// ends map; each end keeps its own view of the ring over it, and the ends
// tell each other what they wrote or consumed with 4-byte parcels on a
// portal pair.
class DataPipe : public DriverObject {
 public:
  enum class Type : uint32_t { kProducer = 0, kConsumer = 1 };
  struct Config {
    uint64_t element_size = 1;
    uint64_t capacity = 65536;
  };

  // The producer and the consumer; nothing when the region or a mapping
  // cannot be made. The memory of a pair whose ends both ended inside this
  // process is zeroed and kept (a few, bounded) for the next pair of the
  // same capacity: a fresh region costs its creation, two mappings, a page
  // fault per page on each side and the unmapping; a reused one costs one
  // clearing. Memory that an end carried to another node is never reused.
  static std::optional<std::pair<nexo::Ref<DataPipe>, nexo::Ref<DataPipe>>>
  CreatePair(const Config& config);

  // How many pairs' memory waits for reuse now (see CreatePair), and a way
  // for tests to drop it all.
  static size_t RecycledMemoryCountForTesting();
  static void DropRecycledMemoryForTesting();

  // The end of `type` inside a box handle, or null.
  static DataPipe* FromBoxHandle(LumoHandle handle, Type type);

  Type type() const { return type_; }

  void Close() override;
  // True until the end has been serialised for another node.
  bool IsSerializable() const override;

  [[nodiscard]] LumoResult WriteData(const void* elements, uint32_t* num_bytes,
                                     bool all_or_none);
  [[nodiscard]] LumoResult BeginWriteData(void** buffer, uint32_t* num_bytes);
  [[nodiscard]] LumoResult EndWriteData(uint32_t num_bytes);
  [[nodiscard]] LumoResult ReadData(uint32_t flags, void* elements,
                                    uint32_t* num_bytes);
  [[nodiscard]] LumoResult BeginReadData(const void** buffer,
                                         uint32_t* num_bytes);
  [[nodiscard]] LumoResult EndReadData(uint32_t num_bytes);

  // The serialised form after the driver's object header: a 24-byte
  // header and the shared buffer's form. The portal is not part of it: it
  // travels beside the end in the same message.
  static constexpr size_t kSerializedHeaderSize = 24;
  // The form's byte and handle counts; false once serialised.
  bool GetSerializedDimensions(size_t* num_bytes, size_t* num_handles);
  // Writes the form and moves the buffer's descriptors into `handles`; the
  // end is serialised afterwards and keeps no buffer.
  [[nodiscard]] bool Serialize(std::span<uint8_t> bytes,
                               std::vector<base::ScopedFile>& handles);
  // An end rebuilt from a form that may come from another process, with no
  // portal until it adopts one; null for anything malformed.
  static nexo::Ref<DataPipe> Deserialize(std::span<const uint8_t> bytes,
                                         std::span<base::ScopedFile> handles);

  // Takes in the counts the peer sent.
  void FlushUpdatesFromPeer();
  // False without a portal.
  bool GetSignals(LumoHandleSignalsState& state);
  // The current portal, still owned by the end; 0 when none.
  NexoHandle portal_handle();
  // Gives the end's portal to the caller, who then owns it; the end keeps
  // none. 0 when it had none. A message carrying the end carries this
  // portal beside it.
  NexoHandle TakePortal();
  // Installs `portal` (owned by the end afterwards) in place of any portal
  // the end had, and takes the portal's peer closure as the peer end's.
  // False for 0 or a handle that is not a portal; the caller keeps it then.
  [[nodiscard]] bool AdoptPortal(NexoHandle portal);
  // Installs a portal-layer trap on the end's portal; NEXO_RESULT_NOT_FOUND
  // when the end has no portal. `holder` keeps the portal open through the
  // call: the caller drops it once its own locks are released, since a
  // last release closes the portal and wakes its traps' removal handlers.
  [[nodiscard]] NexoResult TrapPortal(const NexoTrapConditions& conditions,
                                      NexoTrapEventHandler handler,
                                      uintptr_t context,
                                      uint32_t* satisfied_flags,
                                      NexoPortalStatus* status,
                                      nexo::Ref<nexo::RefCounted>* holder);

 private:
  class PortalWrapper;
  class MemoryReturn;
  struct RingBuffer {
    uint8_t* base = nullptr;
    uint64_t capacity = 0;
    uint64_t offset = 0;
    uint64_t size = 0;

    uint64_t free() const { return capacity - size; }
    uint64_t free_start() const {
      return capacity ? (offset + size) % capacity : 0;
    }
    uint64_t Write(const uint8_t* bytes, uint64_t n);
    uint64_t Peek(uint8_t* out, uint64_t n) const;
    void Discard(uint64_t n);
  };
  struct TwoPhase {
    void* address = nullptr;
    uint64_t length = 0;
    bool in_progress = false;
  };

  DataPipe(Type type, uint64_t element_size, nexo::Ref<SharedBuffer> buffer,
           nexo::Ref<SharedBufferMapping> mapping, NexoHandle portal,
           nexo::Ref<MemoryReturn> memory_return = nullptr);
  ~DataPipe() override;

  nexo::Ref<PortalWrapper> GetPortal();
  // 0, or 9 when the notification cannot be put.
  [[nodiscard]] LumoResult Notify(nexo::Ref<PortalWrapper> portal,
                                  uint32_t count);

  const Type type_;
  const uint64_t element_size_;
  mutable std::mutex mutex_;
  nexo::Ref<PortalWrapper> portal_;
  nexo::Ref<SharedBuffer> buffer_;
  nexo::Ref<SharedBufferMapping> mapping_;
  // Shared by the two ends of a pair made here; null for an end rebuilt
  // from another node's form.
  nexo::Ref<MemoryReturn> memory_return_;
  RingBuffer ring_;
  TwoPhase write_;
  TwoPhase read_;
  bool serialized_ = false;
  bool peer_closed_ = false;
  bool new_data_ = false;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_DATA_PIPE_H_
