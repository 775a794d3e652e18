#include "nexo/parcel.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "base/check_op.h"
#include "nexo/node_link.h"

namespace nexo {

namespace {

// Leads a parcel's bytes in a fragment.
struct FragmentHeader {
  uint32_t num_bytes;
  uint32_t reserved;
};
static_assert(sizeof(FragmentHeader) == 8);

}  // namespace

Parcel::Parcel() = default;

Parcel::~Parcel() {
  for (auto& object : objects_) {
    // Closing an object the parcel still owns cannot be refused in a way
    // the dying parcel could act on.
    if (object) static_cast<void>(object->Close());
  }
  envelope_.reset();
  ReleaseStorage();
}

void Parcel::SetEnvelope(OwnedDriverObject envelope) {
  // The old one is closed before the new one takes its place.
  envelope_.reset();
  envelope_ = std::move(envelope);
}

void Parcel::SetDataFromMessage(std::vector<uint8_t> buffer,
                                const uint8_t* data, size_t size) {
  const uint8_t* begin = buffer.data();
  CHECK(size == 0 || (data >= begin && size <= buffer.size() &&
                      static_cast<size_t>(data - begin) <= buffer.size() - size));
  const size_t offset = size ? static_cast<size_t>(data - begin) : 0;
  ReleaseStorage();
  data_ = std::move(buffer);
  view_ = data_.data() + offset;
  capacity_ = committed_ = size;
}

void Parcel::ConsumeHandles(NexoHandle* handles, size_t count) {
  CHECK_LE(count, objects_.size());
  for (size_t i = 0; i < count; ++i) {
    handles[i] = APIObject::ReleaseAsHandle(std::move(objects_[i]));
  }
  objects_.erase(objects_.begin(), objects_.begin() + count);
}

void Parcel::set_remote_source(Ref<NodeLink> link) {
  remote_source_ = std::move(link);
}

void Parcel::ReleaseStorage() {
  if (fragment_memory_ && fragment_.is_addressable()) {
    // A fragment outside the link's buffers holds no block to give back.
    (void)fragment_memory_->FreeFragment(fragment_);
  }
  fragment_memory_ = nullptr;
  fragment_ = Fragment();
  data_.clear();
  view_ = nullptr;
  capacity_ = committed_ = 0;
}

void Parcel::AllocateData(size_t num_bytes) {
  ReleaseStorage();
  data_.assign(num_bytes, 0);
  view_ = data_.data();
  capacity_ = num_bytes;
}

void Parcel::AllocateData(size_t num_bytes, bool allow_partial,
                          NodeLinkMemory& memory) {
  if (TakeFragment(num_bytes, allow_partial, memory)) {
    memset(view_, 0, capacity_);
    return;
  }
  AllocateData(num_bytes);
}

void Parcel::CopyData(std::span<const uint8_t> bytes, size_t headroom) {
  ReleaseStorage();
  if (bytes.empty()) headroom = 0;
  // Room too for the padding a message built around the bytes adds.
  data_.reserve(headroom + bytes.size() + 8);
  data_.resize(headroom, 0);
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  view_ = data_.data() + headroom;
  capacity_ = committed_ = bytes.size();
}

void Parcel::CopyData(std::span<const uint8_t> bytes, NodeLinkMemory& memory,
                      size_t headroom) {
  if (!TakeFragment(bytes.size(), /*allow_partial=*/false, memory)) {
    CopyData(bytes, headroom);
    return;
  }
  memcpy(view_, bytes.data(), bytes.size());
  SetDataSize(bytes.size());
}

bool Parcel::TakeFragment(size_t num_bytes, bool allow_partial,
                          NodeLinkMemory& memory) {
  ReleaseStorage();
  if (!num_bytes) return false;
  // No fragment holds more than this; an exact request past it goes to the
  // heap, a partial one asks for the most (the sum would wrap near the
  // largest size and ask for a few bytes instead).
  constexpr size_t kRoom =
      NodeLinkMemory::kMaxFragmentSize - sizeof(FragmentHeader);
  if (num_bytes > kRoom && !allow_partial) return false;
  const size_t wanted = std::min(num_bytes, kRoom) + sizeof(FragmentHeader);
  Fragment fragment = allow_partial ? memory.AllocateFragmentBestEffort(wanted)
                                    : memory.AllocateFragment(wanted);
  if (!fragment.is_addressable()) {
    // A fragment outside the link's buffers holds no block to give back.
    if (!fragment.is_null()) (void)memory.FreeFragment(fragment);
    return false;
  }
  fragment_memory_ = WrapRefCounted(&memory);
  fragment_ = fragment;
  view_ = static_cast<uint8_t*>(fragment.address()) + sizeof(FragmentHeader);
  capacity_ = std::min(num_bytes, fragment.size() - sizeof(FragmentHeader));
  return true;
}

bool Parcel::AdoptDataFragment(Ref<NodeLinkMemory> memory,
                               const Fragment& fragment) {
  if (!memory || !fragment.is_addressable() ||
      fragment.size() <= sizeof(FragmentHeader) || fragment.offset() % 8) {
    return false;
  }
  // The peer may change the header under us: it is read once.
  FragmentHeader header{};
  header.num_bytes =
      std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(fragment.address()))
          .load(std::memory_order_relaxed);
  if (header.num_bytes > fragment.size() - sizeof(FragmentHeader)) {
    return false;
  }
  ReleaseStorage();
  fragment_memory_ = std::move(memory);
  fragment_ = fragment;
  view_ = static_cast<uint8_t*>(fragment.address()) + sizeof(FragmentHeader);
  capacity_ = committed_ = header.num_bytes;
  return true;
}

std::vector<uint8_t> Parcel::TakeHeapStorage() {
  std::vector<uint8_t> storage = std::move(data_);
  ReleaseStorage();
  return storage;
}

Fragment Parcel::ReleaseDataFragment() {
  CHECK(fragment_memory_);
  Fragment fragment = fragment_;
  fragment_memory_ = nullptr;
  fragment_ = Fragment();
  ReleaseStorage();
  return fragment;
}

void Parcel::SetDataSize(size_t num_bytes) {
  CHECK_LE(num_bytes, capacity_);
  committed_ = num_bytes;
  if (fragment_memory_) {
    // The count shares its word with the block allocator's free-list link,
    // which other threads may still read while they race to take a block;
    // it is written atomically, like the link.
    auto* words = static_cast<uint32_t*>(fragment_.address());
    std::atomic_ref<uint32_t>(words[0]).store(static_cast<uint32_t>(num_bytes),
                                              std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(words[1]).store(0, std::memory_order_relaxed);
  }
}

NexoResult GetFromParcel(Parcel& parcel, uint32_t flags, void* data,
                         size_t* num_bytes, NexoHandle* handles,
                         size_t* num_handles, bool& consumed) {
  consumed = false;
  const size_t byte_capacity = num_bytes ? *num_bytes : 0;
  const size_t handle_capacity = num_handles ? *num_handles : 0;
  if ((byte_capacity && !data) || (handle_capacity && !handles)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  const size_t needed_bytes = parcel.data_size();
  const size_t needed_handles = parcel.objects_view().size();
  if (num_bytes) *num_bytes = needed_bytes;
  if (num_handles) *num_handles = needed_handles;
  const bool fits =
      byte_capacity >= needed_bytes && handle_capacity >= needed_handles;
  const bool partial = flags & 1;
  if (!fits && !partial) return NEXO_RESULT_RESOURCE_EXHAUSTED;
  const size_t bytes = std::min(byte_capacity, needed_bytes);
  const size_t count = std::min(handle_capacity, needed_handles);
  if (bytes) memcpy(data, parcel.data(), bytes);
  parcel.ConsumeHandles(handles, count);
  if (num_bytes) *num_bytes = bytes;
  if (num_handles) *num_handles = count;
  consumed = true;
  return NEXO_RESULT_OK;
}

NexoResult BeginGetFromParcel(Parcel& parcel, uint32_t flags, const void** data,
                              size_t* num_bytes, NexoHandle* handles,
                              size_t* num_handles) {
  const size_t handle_capacity = num_handles ? *num_handles : 0;
  if (handle_capacity && !handles) return NEXO_RESULT_INVALID_ARGUMENT;
  const size_t needed_handles = parcel.objects_view().size();
  if (num_handles) *num_handles = needed_handles;
  if (handle_capacity < needed_handles && !(flags & 1)) {
    return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  if (data) *data = parcel.data();
  if (num_bytes) *num_bytes = parcel.data_size();
  const size_t count = std::min(handle_capacity, needed_handles);
  parcel.ConsumeHandles(handles, count);
  if (num_handles) *num_handles = count;
  return NEXO_RESULT_OK;
}

NexoResult ParcelObject::Close() {
  // Other handles to this object may still read it: the parcel goes with
  // the last reference.
  return NEXO_RESULT_OK;
}

NexoResult ParcelObject::Get(uint32_t flags, void* data, size_t* num_bytes,
                             NexoHandle* handles, size_t* num_handles,
                             NexoHandle* parcel_out) {
  if (!parcel_) return NEXO_RESULT_NOT_FOUND;
  if (in_two_phase_get_) return NEXO_RESULT_ALREADY_EXISTS;
  bool consumed = false;
  const NexoResult result = GetFromParcel(*parcel_, flags, data, num_bytes,
                                          handles, num_handles, consumed);
  if (result == NEXO_RESULT_OK && parcel_out) {
    *parcel_out = APIObject::ReleaseAsHandle(WrapRefCounted<APIObject>(this));
  }
  return result;
}

NexoResult ParcelObject::BeginGet(uint32_t flags, const void** data,
                                  size_t* num_bytes, NexoHandle* handles,
                                  size_t* num_handles, uintptr_t* transaction) {
  // Bit 1 asks a portal's get to discard; a parcel object has nothing to
  // discard into.
  if (flags & 2) return NEXO_RESULT_INVALID_ARGUMENT;
  if (num_handles && *num_handles && !handles) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  if (!parcel_) return NEXO_RESULT_NOT_FOUND;
  if (in_two_phase_get_) return NEXO_RESULT_ALREADY_EXISTS;
  NexoResult result = BeginGetFromParcel(*parcel_, flags, data, num_bytes,
                                         handles, num_handles);
  if (result != NEXO_RESULT_OK) return result;
  in_two_phase_get_ = true;
  *transaction = reinterpret_cast<uintptr_t>(parcel_.get());
  return NEXO_RESULT_OK;
}

NexoResult ParcelObject::EndGet(uintptr_t transaction, uint32_t,
                                NexoHandle* parcel_out) {
  if (!in_two_phase_get_ ||
      transaction != reinterpret_cast<uintptr_t>(parcel_.get())) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  in_two_phase_get_ = false;
  if (parcel_out) {
    *parcel_out = APIObject::ReleaseAsHandle(WrapRefCounted<APIObject>(this));
  }
  return NEXO_RESULT_OK;
}

NexoResult ParcelObject::Reject(uintptr_t context) {
  // A parcel made in this node has no transport to report to.
  NodeLink* source = parcel_ ? parcel_->remote_source() : nullptr;
  if (!source) return NEXO_RESULT_FAILED_PRECONDITION;
  const OwnedDriverObject& transport = source->transport().driver_object();
  // What the driver makes of the report is its own business.
  if (transport.is_valid()) {
    transport.driver()->ReportBadTransportActivity(transport.handle(), context,
                                                   0, nullptr);
  }
  return NEXO_RESULT_OK;
}

}  // namespace nexo
