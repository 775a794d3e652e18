#ifndef LUMO_CORE_MESSAGE_OBJECT_H_
#define LUMO_CORE_MESSAGE_OBJECT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "lumo/core/system_thunks.h"
#include "nexo/api.h"

namespace lumo::core {

// A message of the system interface: a growable payload and attached
// handles, or an unserialised context that travels by address inside the
// process. The handle is the object's address.
class MessageObject {
 public:
  MessageObject() = default;
  MessageObject(const MessageObject&) = delete;
  MessageObject& operator=(const MessageObject&) = delete;
  // Closes the handles it still holds and runs the context's destructor.
  ~MessageObject();

  static MessageObject* FromHandle(LumoMessageHandle handle) {
    return reinterpret_cast<MessageObject*>(static_cast<uintptr_t>(handle));
  }
  LumoMessageHandle handle() const { return reinterpret_cast<uintptr_t>(this); }

  uintptr_t context() const { return context_; }
  std::vector<LumoHandle>& handles() { return handles_; }
  const uint8_t* data() const { return storage_.get(); }
  size_t data_size() const { return size_; }

  [[nodiscard]] LumoResult ReserveCapacity(uint32_t payload_size,
                                           uint32_t* buffer_size);
  // 3, changing nothing, when a handle would be listed twice, whether twice
  // in `handles` or once there and once already held.
  [[nodiscard]] LumoResult AppendData(uint32_t additional_payload_size,
                                      const LumoHandle* handles,
                                      uint32_t num_handles, bool commit,
                                      void** buffer, uint32_t* buffer_size);
  [[nodiscard]] LumoResult GetData(bool want_handles, void** buffer,
                                   uint32_t* num_bytes, LumoHandle* handles,
                                   uint32_t* num_handles);
  [[nodiscard]] LumoResult SetContext(uintptr_t context,
                                      LumoMessageContextSerializer serializer,
                                      LumoMessageContextDestructor destructor);
  [[nodiscard]] LumoResult GetContext(uintptr_t* context) const;
  [[nodiscard]] LumoResult Serialize();
  void NotifyBad(const char* error, uint32_t error_num_bytes);

  // Takes a received parcel object's bytes and handles.
  [[nodiscard]] LumoResult AdoptParcel(NexoHandle parcel);
  // Appends the portal of every data-pipe end among the handles to the
  // list, in the ends' order; the ends keep no portal.
  void AttachDataPipePortals();
  // A message that travelled boxed comes out of its wrapper into
  // `unwrapped`, which stays null when this message is not such a wrapper.
  // 15 (data loss) when the box held a serialised message that cannot be
  // rebuilt: the message read is lost, and saying so beats handing out an
  // empty one.
  [[nodiscard]] LumoResult UnwrapBoxedMessage(MessageObject*& unwrapped);

  // The callbacks of the box a message with a context travels in.
  [[nodiscard]] static NexoResult SerializeBoxed(
      uintptr_t object, uint32_t flags, const void* options, void* data,
      size_t* num_bytes, NexoHandle* handles, size_t* num_handles);
  static void DestroyBoxed(uintptr_t object, uint32_t flags,
                           const void* options);

 private:
  // Gives each data-pipe end among the handles the portal that travelled
  // with it, and drops those portals from the list. When they do not match,
  // every handle is closed and the message keeps only its data.
  void ReattachDataPipePortals();
  void CloseHandles();

  bool HasContent() const { return parcel_ || size_ || !handles_.empty(); }

  NexoHandle parcel_ = 0;
  bool portals_attached_ = false;
  std::unique_ptr<uint8_t[]> storage_;
  uint64_t capacity_ = 0;
  uint64_t size_ = 0;
  std::vector<LumoHandle> handles_;
  bool handles_taken_ = false;
  bool size_committed_ = false;
  uintptr_t context_ = 0;
  LumoMessageContextSerializer serializer_ = nullptr;
  LumoMessageContextDestructor destructor_ = nullptr;
};

}  // namespace lumo::core

#endif  // LUMO_CORE_MESSAGE_OBJECT_H_
