#ifndef NEXO_PARCEL_H_
#define NEXO_PARCEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "nexo/api.h"
#include "nexo/api_object.h"

namespace nexo {

// The bytes and attached objects of one put. Inside one node the bytes are
// always on the heap.
class Parcel {
 public:
  Parcel() = default;
  Parcel(const Parcel&) = delete;
  Parcel& operator=(const Parcel&) = delete;
  // Closes whatever is still attached.
  ~Parcel();

  uint64_t sequence_number() const { return sequence_number_; }
  void set_sequence_number(uint64_t n) { sequence_number_ = n; }

  // Zero-filled bytes of exactly `num_bytes`; nothing is committed yet.
  void AllocateData(size_t num_bytes);
  void CommitData(size_t num_bytes);
  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  size_t data_size() const { return committed_; }
  size_t allocated_size() const { return data_.size(); }

  void SetObjects(std::vector<Ref<APIObject>> objects) {
    objects_ = std::move(objects);
  }
  std::vector<Ref<APIObject>>& objects() { return objects_; }
  const std::vector<Ref<APIObject>>& objects() const { return objects_; }

  // Whether it came over a link to another node. Never, inside one node.
  bool arrived_from_other_node() const { return false; }

 private:
  uint64_t sequence_number_ = 0;
  std::vector<uint8_t> data_;
  size_t committed_ = 0;
  std::vector<Ref<APIObject>> objects_;
};

// Copies a parcel's bytes and moves its objects out as handles, with the
// argument rules of a one-step get. `consumed` tells whether the caller
// should now drop the parcel.
NexoResult GetFromParcel(Parcel& parcel, uint32_t flags, void* data,
                         size_t* num_bytes, NexoHandle* handles,
                         size_t* num_handles, bool& consumed);

// The first step of a two-phase get: exposes the bytes in place and, when
// they fit, moves the objects out as handles.
NexoResult BeginGetFromParcel(Parcel& parcel, uint32_t flags,
                              const void** data, size_t* num_bytes,
                              NexoHandle* handles, size_t* num_handles);

// A received parcel handed out whole, read through the get entries.
class ParcelObject : public APIObject {
 public:
  explicit ParcelObject(std::unique_ptr<Parcel> parcel)
      : APIObject(kParcel), parcel_(std::move(parcel)) {}

  Parcel* parcel() { return parcel_.get(); }

  NexoResult Close() override;
  bool CanSendFrom(Router&) override { return false; }

  NexoResult Get(uint32_t flags, void* data, size_t* num_bytes,
                 NexoHandle* handles, size_t* num_handles);
  NexoResult BeginGet(uint32_t flags, const void** data, size_t* num_bytes,
                      NexoHandle* handles, size_t* num_handles,
                      uintptr_t* transaction);
  NexoResult EndGet(uintptr_t transaction, uint32_t flags);
  // Only a parcel from another node has a transport to blame.
  NexoResult Reject(uintptr_t context);

 private:
  ~ParcelObject() override = default;

  std::unique_ptr<Parcel> parcel_;
  bool in_two_phase_get_ = false;
};

}  // namespace nexo

#endif  // NEXO_PARCEL_H_
