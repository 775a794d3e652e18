#ifndef NEXO_PARCEL_H_
#define NEXO_PARCEL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "nexo/api.h"
#include "nexo/api_object.h"
#include "nexo/driver_object.h"
#include "nexo/fragment.h"
#include "nexo/node_link_memory.h"
#include "nexo/ref.h"

namespace nexo {

// The bytes and attached objects of one put. The bytes are on the heap, or
// in a fragment of a node link's memory (after an 8-byte header holding
// their count) so that they cross that link without a copy.
class NodeLink;

class Parcel {
 public:
  Parcel();
  Parcel(const Parcel&) = delete;
  Parcel& operator=(const Parcel&) = delete;
  // Closes whatever is still attached.
  ~Parcel();

  uint64_t sequence_number() const { return sequence_number_; }
  void set_sequence_number(uint64_t n) { sequence_number_ = n; }

  // Zero-filled bytes of exactly `num_bytes`; nothing is committed yet.
  void AllocateData(size_t num_bytes);
  // The same in a fragment of `memory` when one is free (with
  // `allow_partial`, possibly fewer bytes than asked), else on the heap.
  void AllocateData(size_t num_bytes, bool allow_partial,
                    NodeLinkMemory& memory);
  // The bytes become a committed copy of `bytes` on the heap, written once
  // rather than over zeros: a sender's message is most of what it costs.
  // `headroom` zero bytes lead them in the heap storage, where a message
  // carrying them can be built around them (TakeHeapStorage).
  void CopyData(std::span<const uint8_t> bytes, size_t headroom = 0);
  // The same in a fragment of `memory` when one is free, else on the heap.
  void CopyData(std::span<const uint8_t> bytes, NodeLinkMemory& memory,
                size_t headroom = 0);
  // Whether the bytes are all of the heap storage from `offset` on.
  bool HeapBytesStartAt(size_t offset) const {
    return !fragment_memory_ && !data_.empty() &&
           view_ == data_.data() + offset && data_.size() == offset + committed_;
  }
  // Moves the heap storage out; the parcel is left without bytes.
  std::vector<uint8_t> TakeHeapStorage();
  // Takes a fragment a sender filled as the bytes; false, changing
  // nothing, unless it is mapped, aligned, larger than its header and
  // holds no more bytes than fit.
  [[nodiscard]] bool AdoptDataFragment(Ref<NodeLinkMemory> memory,
                                       const Fragment& fragment);
  // Gives the fragment up without freeing it: whoever receives its
  // descriptor owns it now. The parcel is left without bytes.
  Fragment ReleaseDataFragment();
  // Whether the bytes sit in a fragment of `memory`.
  bool HasDataFragmentIn(const NodeLinkMemory& memory) const {
    return fragment_memory_.get() == &memory;
  }
  // Takes over the bytes of a received message as the storage; the
  // parcel's bytes are the `size` bytes at `data` inside it.
  void SetDataFromMessage(std::vector<uint8_t> buffer, const uint8_t* data,
                          size_t size);
  // Fixes the byte count (in the fragment header too); at most the size
  // allocated.
  void SetDataSize(size_t num_bytes);
  uint8_t* data() { return view_; }
  const uint8_t* data() const { return view_; }
  size_t data_size() const { return committed_; }
  size_t allocated_size() const { return capacity_; }
  // The heap bytes the parcel owns, of which its data is a view (the whole
  // buffer of the received message when the data came inline); empty when
  // the data is in a fragment.
  std::span<const uint8_t> heap_storage() const { return data_; }
  // The parcel's bytes.
  std::span<uint8_t> data_view() { return {view_, committed_}; }
  std::span<const uint8_t> data_view() const { return {view_, committed_}; }

  void SetObjects(std::vector<Ref<APIObject>> objects) {
    objects_ = std::move(objects);
  }
  std::vector<Ref<APIObject>>& objects() { return objects_; }
  const std::vector<Ref<APIObject>>& objects() const { return objects_; }
  // The attached objects not handed out yet.
  std::span<const Ref<APIObject>> objects_view() const { return objects_; }
  // Hands the first `count` objects not handed out yet to the caller as
  // handles in `handles`; `count` is at most the size of objects_view().
  void ConsumeHandles(NexoHandle* handles, size_t count);

  // The driver object the transport delivered with the parcel's message,
  // kept while the parcel lives; one set before is closed.
  void SetEnvelope(OwnedDriverObject envelope);
  const OwnedDriverObject& envelope() const { return envelope_; }

  // A put whose attached parcels and application objects cross to another
  // node travels as several parcels of one sequence number: the main one
  // (index 0) and one subparcel per such object, in attachment order.
  uint64_t num_subparcels() const { return num_subparcels_; }
  uint64_t subparcel_index() const { return subparcel_index_; }
  void set_subparcels(uint64_t index, uint64_t count) {
    subparcel_index_ = index;
    num_subparcels_ = count;
  }

  // The node link the parcel came over; null for a parcel of this node.
  NodeLink* remote_source() const { return remote_source_.get(); }
  void set_remote_source(Ref<NodeLink> link);

 private:
  void ReleaseStorage();
  // Releases the storage and, when `memory` has a fragment for
  // `num_bytes`, makes it the (unwritten) storage; false leaves none.
  bool TakeFragment(size_t num_bytes, bool allow_partial,
                    NodeLinkMemory& memory);

  uint64_t sequence_number_ = 0;
  uint64_t num_subparcels_ = 1;
  uint64_t subparcel_index_ = 0;
  Ref<NodeLink> remote_source_;
  std::vector<uint8_t> data_;
  Ref<NodeLinkMemory> fragment_memory_;
  Fragment fragment_;
  uint8_t* view_ = nullptr;
  size_t capacity_ = 0;
  size_t committed_ = 0;
  std::vector<Ref<APIObject>> objects_;
  OwnedDriverObject envelope_;
};

// Copies a parcel's bytes and moves its objects out as handles, with the
// argument rules of a one-step get. `consumed` tells whether the caller
// should now drop the parcel.
[[nodiscard]] NexoResult GetFromParcel(Parcel& parcel, uint32_t flags,
                                       void* data, size_t* num_bytes,
                                       NexoHandle* handles, size_t* num_handles,
                                       bool& consumed);

// The first step of a two-phase get: exposes the bytes in place and, when
// they fit, moves the objects out as handles.
[[nodiscard]] NexoResult BeginGetFromParcel(Parcel& parcel, uint32_t flags,
                                            const void** data,
                                            size_t* num_bytes,
                                            NexoHandle* handles,
                                            size_t* num_handles);

// A received parcel handed out whole, read through the get entries. One
// made without a parcel holds the place of a subparcel still on its way.
class ParcelObject : public APIObject {
 public:
  explicit ParcelObject(std::unique_ptr<Parcel> parcel)
      : APIObject(kParcel), parcel_(std::move(parcel)) {}

  Parcel* parcel() { return parcel_.get(); }
  void SetParcel(std::unique_ptr<Parcel> parcel) {
    parcel_ = std::move(parcel);
  }
  std::unique_ptr<Parcel> TakeParcel() { return std::move(parcel_); }

  [[nodiscard]] NexoResult Close() override;
  bool CanSendFrom(Router&) override { return false; }

  // The bytes stay for a later get; the objects go out once. `parcel_out`,
  // when given, receives a new handle to this object.
  [[nodiscard]] NexoResult Get(uint32_t flags, void* data, size_t* num_bytes,
                               NexoHandle* handles, size_t* num_handles,
                               NexoHandle* parcel_out);
  [[nodiscard]] NexoResult BeginGet(uint32_t flags, const void** data,
                                    size_t* num_bytes, NexoHandle* handles,
                                    size_t* num_handles,
                                    uintptr_t* transaction);
  [[nodiscard]] NexoResult EndGet(uintptr_t transaction, uint32_t flags,
                                  NexoHandle* parcel_out);
  // Reports the node the parcel came from as misbehaving, through the
  // driver of the link's transport; 9 for a parcel of this node.
  [[nodiscard]] NexoResult Reject(uintptr_t context);

 private:
  ~ParcelObject() override = default;

  std::unique_ptr<Parcel> parcel_;
  bool in_two_phase_get_ = false;
};

}  // namespace nexo

#endif  // NEXO_PARCEL_H_
