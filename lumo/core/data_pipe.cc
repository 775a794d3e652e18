/*
 * Implements both ends of a one-way byte pipe whose data sits in a ring in shared memory, while a
 * pair of portals carries only 4-byte counts. CreatePair builds a producer and a consumer, each
 * with its own mapping of the region and its own idea of how full the ring is. The producer copies
 * bytes in and sends how many; the consumer copies them out and sends how many it freed.
 * FlushUpdatesFromPeer applies those counts, so reads and writes run it before they look at the
 * ring. mutex_ guards an end's state and is released before a count is sent. Memory of pairs that
 * stayed in the process is reused.
 */
#include "lumo/core/data_pipe.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "lumo/core/core_state.h"

namespace lumo::core {

namespace {

// Bits of the flags that ReadData takes. kDiscard and kPeek exclude each other, and kQuery
// excludes both; kAllOrNone is accepted beside the others.
constexpr uint32_t kAllOrNone = 1;
constexpr uint32_t kDiscard = 2;
constexpr uint32_t kQuery = 4;
constexpr uint32_t kPeek = 8;

}  // namespace

// Shares one portal between an end and the calls that use it with the
// end's lock released; the last holder closes it.
class DataPipe::PortalWrapper : public nexo::RefCounted {
 public:
  explicit PortalWrapper(NexoHandle portal) : portal_(portal) {}
  // Reads 0 once Take has run, also for a caller that copied the wrapper earlier.
  NexoHandle handle() const { return portal_.load(std::memory_order_acquire); }
  // The portal leaves the wrapper, which then closes nothing.
  NexoHandle Take() { return portal_.exchange(0, std::memory_order_acq_rel); }

 private:
  // After Take the handle is 0 and nothing is closed, so the portal has one owner: the wrapper or
  // whoever took it.
  ~PortalWrapper() override {
    if (NexoHandle portal = handle()) GetNexoApi().Close(portal, 0, nullptr);
  }
  std::atomic<NexoHandle> portal_;
};

namespace {

// The memory of both ends of one pair: each end's buffer and its mapping,
// the consumer's first.
struct PairMemory {
  uint64_t capacity = 0;
  nexo::Ref<SharedBuffer> buffers[2];
  nexo::Ref<SharedBufferMapping> mappings[2];
};

// A new region of `capacity` bytes, a duplicate of it, and both mapped.
std::optional<PairMemory> CreatePairMemory(uint64_t capacity);

// Memory of pairs that ended inside this process, for the next pairs of
// the same capacity (cleared when taken). Bounded in entries as well as in
// bytes, since each entry keeps two descriptors open however small it is:
// beyond the bounds memory is released as before.
class RecycledPairMemory {
 public:
  static RecycledPairMemory& Get() {
    // Allocated once and never destroyed, so ends that go away during process exit can still hand
    // their memory back.
    static RecycledPairMemory* const recycled = new RecycledPairMemory();
    return *recycled;
  }

  // Memory of `capacity` bytes kept earlier, cleared: a new pair sees
  // zeros, as in a fresh region, and nothing of the pair that used it
  // before.
  std::optional<PairMemory> Take(uint64_t capacity) {
    std::optional<PairMemory> memory = TakeKept(capacity);
    // Both mappings show the same region, so clearing through one clears it for both ends.
    // TakeKept has already released the lock, so a large clear does not hold up other pairs.
    if (memory) memset(memory->mappings[1]->address(), 0, capacity);
    return memory;
  }

  // Keeps `memory` when there is room; otherwise it is released with the
  // caller's copy.
  void Give(PairMemory memory) {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t same = static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const PairMemory& entry) {
                        return entry.capacity == memory.capacity;
                      }));
    // The byte bound is 8 MiB in total. With 3 MiB regions, two are kept (6 MiB) and a third is
    // refused because 9 exceeds 8, although four per capacity would be allowed. A region above 8
    // MiB is never kept.
    if (same >= kMaxPerCapacity || entries_.size() >= kMaxEntries ||
        bytes_ + memory.capacity > kMaxBytes) {
      return;
    }
    bytes_ += memory.capacity;
    entries_.push_back(std::move(memory));
  }

  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }

  // Released outside the lock.
  void Drop() {
    // Declared before the lock guard, and locals are destroyed in reverse order, so the mutex is
    // free again by the time the regions are unmapped and closed.
    std::vector<PairMemory> dropped;
    std::lock_guard<std::mutex> lock(mutex_);
    dropped.swap(entries_);
    bytes_ = 0;
  }

 private:
  // Matches the exact capacity only; a larger region is not cut down. The entry leaves the list
  // under the lock, so two callers cannot get the same memory.
  std::optional<PairMemory> TakeKept(uint64_t capacity) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->capacity != capacity) continue;
      PairMemory memory = std::move(*it);
      entries_.erase(it);
      bytes_ -= capacity;
      return memory;
    }
    return std::nullopt;
  }

  static constexpr size_t kMaxPerCapacity = 4;
  static constexpr size_t kMaxEntries = 16;
  static constexpr uint64_t kMaxBytes = 8 << 20;

  std::mutex mutex_;
  std::vector<PairMemory> entries_;
  // Sum of the capacities in entries_; it changes together with the list under mutex_.
  uint64_t bytes_ = 0;
};

}  // namespace

// Collects the halves of a pair's memory as its ends go; once both are
// back, and neither end carried the memory to another node, the memory is
// cleared and recycled.
class DataPipe::MemoryReturn : public nexo::RefCounted {
 public:
  explicit MemoryReturn(uint64_t capacity) { memory_.capacity = capacity; }

  // Called from an end's destructor. The consumer's half goes to index 0 and the producer's to
  // index 1, the order CreatePair hands them out in. A half that comes back after Disown, or
  // without its buffer or mapping, is simply released.
  void GiveBack(Type type, nexo::Ref<SharedBuffer> buffer,
                nexo::Ref<SharedBufferMapping> mapping) {
    const size_t half = type == Type::kConsumer ? 0 : 1;
    std::lock_guard<std::mutex> lock(mutex_);
    if (disowned_ || !buffer || !mapping) return;
    memory_.buffers[half] = std::move(buffer);
    memory_.mappings[half] = std::move(mapping);
  }

  // The memory is shared with another node now: it is never reused.
  void Disown() {
    std::lock_guard<std::mutex> lock(mutex_);
    disowned_ = true;
    // Lets go of a half that the other end may already have given back. A half that arrives later
    // is turned away by disowned_, so the order of the two events does not matter.
    memory_ = PairMemory();
  }

 private:
  // Runs when the last end drops its reference, so no other thread can reach the members and no
  // lock is needed.
  ~MemoryReturn() override {
    if (disowned_) return;
    for (size_t half = 0; half < 2; ++half) {
      // Both halves must be present. The size must equal the capacity because Take looks memory up
      // by that number and clears that many bytes through the mapping.
      if (!memory_.buffers[half] || !memory_.mappings[half] ||
          memory_.mappings[half]->size() != memory_.capacity) {
        return;
      }
    }
    // Cleared when taken again (Take), so memory dropped for want of room
    // is not cleared for nothing.
    RecycledPairMemory::Get().Give(std::move(memory_));
  }

  std::mutex mutex_;
  PairMemory memory_;
  bool disowned_ = false;
};

size_t DataPipe::RecycledMemoryCountForTesting() {
  return RecycledPairMemory::Get().count();
}

void DataPipe::DropRecycledMemoryForTesting() {
  RecycledPairMemory::Get().Drop();
}

// Stores at most free() bytes and returns how many. The copy is split where the ring ends: with
// capacity 16 and a free start of 14, 5 bytes go as 2 at the end and 3 at the base. Only size
// grows; offset stays with the oldest unread byte.
uint64_t DataPipe::RingBuffer::Write(const uint8_t* bytes, uint64_t n) {
  n = std::min(n, free());
  // Nothing to copy: a caller may pass no buffer with a count of 0.
  if (n == 0) return 0;
  const uint64_t start = free_start();
  const uint64_t first = std::min(n, capacity - start);
  memcpy(base + start, bytes, first);
  memcpy(base, bytes + first, n - first);
  size += n;
  return n;
}

// Copies the oldest bytes without consuming them, in two parts if they wrap. With capacity 16,
// offset 12 and size 8, a peek of 6 takes 4 bytes from offset 12 and 2 from the base.
uint64_t DataPipe::RingBuffer::Peek(uint8_t* out, uint64_t n) const {
  n = std::min(n, size);
  if (n == 0) return 0;
  const uint64_t first = std::min(n, capacity - offset);
  memcpy(out, base + offset, first);
  memcpy(out + first, base, n - first);
  return n;
}

// Consumes n bytes from the front: with capacity 16, offset 12 and size 8, discarding 6 gives
// offset 18 % 16 = 2 and size 2. A count above size changes nothing.
void DataPipe::RingBuffer::Discard(uint64_t n) {
  if (n > size) return;
  // The test keeps a ring of capacity 0 from dividing by zero.
  offset = capacity ? (offset + n) % capacity : 0;
  size -= n;
}

// Returns the producer first and the consumer second, although memory and portals are indexed
// consumer first. Yields nullopt when neither kept nor new memory is to be had, or when the
// portals cannot be opened.
std::optional<std::pair<nexo::Ref<DataPipe>, nexo::Ref<DataPipe>>>
DataPipe::CreatePair(const Config& config) {
  std::optional<PairMemory> memory =
      RecycledPairMemory::Get().Take(config.capacity);
  if (!memory) memory = CreatePairMemory(config.capacity);
  if (!memory) return std::nullopt;
  NexoHandle portals[2] = {0, 0};
  if (GetNexoApi().OpenPortals(GetNode(), 0, nullptr, &portals[0],
                               &portals[1]) != NEXO_RESULT_OK) {
    return std::nullopt;
  }
  auto memory_return = nexo::MakeRefCounted<MemoryReturn>(config.capacity);
  auto consumer = nexo::AdoptRef(new DataPipe(
      Type::kConsumer, config.element_size, std::move(memory->buffers[0]),
      std::move(memory->mappings[0]), portals[0], memory_return));
  // The last local reference to memory_return moves in here, so afterwards the two ends alone keep
  // it alive and the later one to go triggers the recycling.
  auto producer = nexo::AdoptRef(new DataPipe(
      Type::kProducer, config.element_size, std::move(memory->buffers[1]),
      std::move(memory->mappings[1]), portals[1], std::move(memory_return)));
  return std::make_pair(std::move(producer), std::move(consumer));
}

namespace {

std::optional<PairMemory> CreatePairMemory(uint64_t capacity) {
  base::PlatformSharedMemoryRegion region =
      base::PlatformSharedMemoryRegion::CreateUnsafe(capacity);
  if (!region.IsValid()) return std::nullopt;
  // Each end needs a handle of its own, since either may be serialized away while the other stays.
  base::PlatformSharedMemoryRegion duplicate = region.Duplicate();
  if (!duplicate.IsValid()) return std::nullopt;
  PairMemory memory;
  memory.capacity = capacity;
  // Mapped before the regions are moved into their buffers below; a failed mapping then releases
  // everything on return.
  memory.mappings[0] = SharedBufferMapping::MapWhole(region);
  memory.mappings[1] = SharedBufferMapping::MapWhole(duplicate);
  if (!memory.mappings[0] || !memory.mappings[1]) return std::nullopt;
  memory.buffers[0] = nexo::MakeRefCounted<SharedBuffer>(std::move(region));
  memory.buffers[1] = nexo::MakeRefCounted<SharedBuffer>(std::move(duplicate));
  return memory;
}

}  // namespace

// Needs a non-null mapping, which it dereferences for the ring's base and capacity. A portal of 0
// leaves the end without one until AdoptPortal.
DataPipe::DataPipe(Type type, uint64_t element_size,
                   nexo::Ref<SharedBuffer> buffer,
                   nexo::Ref<SharedBufferMapping> mapping, NexoHandle portal,
                   nexo::Ref<MemoryReturn> memory_return)
    : DriverObject(kDataPipe),
      type_(type),
      element_size_(element_size),
      portal_(portal ? nexo::MakeRefCounted<PortalWrapper>(portal) : nullptr),
      buffer_(std::move(buffer)),
      mapping_(std::move(mapping)),
      memory_return_(std::move(memory_return)) {
  ring_.base = mapping_->address();
  ring_.capacity = mapping_->size();
}

// Hands this end's half over; the memory_return_ reference itself is dropped afterwards with the
// members. An end that was serialized has cleared memory_return_ and skips this.
DataPipe::~DataPipe() {
  if (memory_return_) {
    memory_return_->GiveBack(type_, std::move(buffer_), std::move(mapping_));
  }
}

// Gives a borrowed pointer: no reference is added, so the box must outlive its use. Null for
// anything but a data pipe end of the wanted type.
DataPipe* DataPipe::FromBoxHandle(LumoHandle handle, Type type) {
  DriverObject* object = nullptr;
  if (!PeekBox(handle, &object) || !object || object->kind() != kDataPipe) {
    return nullptr;
  }
  auto* pipe = static_cast<DataPipe*>(object);
  return pipe->type() == type ? pipe : nullptr;
}

// Drops only this end's reference. A call that copied the wrapper earlier keeps the portal open
// until it finishes, and a second Close finds nothing to release.
void DataPipe::Close() {
  nexo::Ref<PortalWrapper> portal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    portal = std::move(portal_);
  }
  // Released outside the lock: closing the portal may wake trap handlers.
}

namespace {

// Fixed header at the front of a serialized end: six 32-bit fields, 24 bytes, followed by the
// shared buffer's own form. The portal is not part of it.
struct SerializedDataPipe {
  uint32_t header_size;
  uint32_t endpoint_type;
  uint32_t element_size;
  uint32_t reserved;
  uint32_t data_offset;
  uint32_t data_size;
};
static_assert(sizeof(SerializedDataPipe) == DataPipe::kSerializedHeaderSize);

}  // namespace

// Sizes for the Serialize call that follows; false once the end has been serialized and its buffer
// is gone.
bool DataPipe::GetSerializedDimensions(size_t* num_bytes, size_t* num_handles) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (serialized_ || !buffer_) return false;
  *num_bytes = kSerializedHeaderSize + SharedBuffer::kSerializedSize;
  *num_handles = buffer_->serialized_num_handles();
  return true;
}

bool DataPipe::Serialize(std::span<uint8_t> bytes,
                         std::vector<base::ScopedFile>& handles) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The header has 32-bit fields, so a larger element size or capacity is refused rather than cut
  // short. Offset and size need no test of their own, being bounded by the capacity.
  if (serialized_ || !buffer_ || bytes.size() < kSerializedHeaderSize ||
      element_size_ > std::numeric_limits<uint32_t>::max() ||
      ring_.capacity > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  // The memory is about to be shared with another node.
  if (memory_return_) {
    // Done before the buffer is serialized, so even if that step fails the memory is no longer a
    // candidate for reuse.
    memory_return_->Disown();
    memory_return_ = nullptr;
  }
  const SerializedDataPipe form{kSerializedHeaderSize,
                                static_cast<uint32_t>(type_),
                                static_cast<uint32_t>(element_size_),
                                0,
                                static_cast<uint32_t>(ring_.offset),
                                static_cast<uint32_t>(ring_.size)};
  if (!buffer_->Serialize(bytes.subspan(kSerializedHeaderSize), handles)) {
    return false;
  }
  memcpy(bytes.data(), &form, sizeof(form));
  // The buffer has been handed over, and serialized_ now blocks a second attempt. The mapping and
  // the portal stay; the portal leaves separately through TakePortal.
  buffer_ = nullptr;
  serialized_ = true;
  return true;
}

// Rebuilds an end from bytes that another node wrote, so each header field is checked before it is
// used. The result has no portal yet; AdoptPortal supplies it. Null on any mismatch.
nexo::Ref<DataPipe> DataPipe::Deserialize(std::span<const uint8_t> bytes,
                                          std::span<base::ScopedFile> handles) {
  if (bytes.size() < kSerializedHeaderSize) return nullptr;
  SerializedDataPipe form;
  // Copied out rather than cast, as the bytes may not be aligned for the struct.
  memcpy(&form, bytes.data(), sizeof(form));
  // A header longer than 24 bytes is accepted if it is a multiple of 8, and its extra part is
  // skipped: 32 passes, 28 does not.
  if (form.header_size < kSerializedHeaderSize || form.header_size % 8 ||
      form.header_size > bytes.size() || form.endpoint_type > 1 ||
      form.element_size == 0) {
    return nullptr;
  }
  nexo::Ref<SharedBuffer> buffer =
      SharedBuffer::Deserialize(bytes.subspan(form.header_size), handles);
  if (!buffer || buffer->region().GetSize() % form.element_size) {
    return nullptr;
  }
  // A read-only region maps read-only: a producer over it would fault on
  // its first write into the ring.
  if (form.endpoint_type == static_cast<uint32_t>(Type::kProducer) &&
      buffer->region().GetMode() == base::SharedMemoryMode::kReadOnly) {
    return nullptr;
  }
  nexo::Ref<SharedBufferMapping> mapping =
      SharedBufferMapping::MapWhole(buffer->region());
  if (!mapping) return nullptr;
  const uint64_t capacity = mapping->size();
  // The ring's views keep to whole elements only while its data starts on
  // an element's boundary.
  if (form.data_offset >= capacity || form.data_size > capacity ||
      form.data_size % form.element_size ||
      form.data_offset % form.element_size) {
    return nullptr;
  }
  auto pipe = nexo::AdoptRef(new DataPipe(static_cast<Type>(form.endpoint_type),
                                          form.element_size, std::move(buffer),
                                          std::move(mapping), 0));
  pipe->ring_.offset = form.data_offset;
  pipe->ring_.size = form.data_size;
  return pipe;
}

bool DataPipe::IsSerializable() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !serialized_;
}

// Moves the portal out to the caller, who must then close or pass on the handle. Returns 0 if the
// end has none. Calls still holding the wrapper see a handle of 0 from then on.
NexoHandle DataPipe::TakePortal() {
  nexo::Ref<PortalWrapper> portal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    portal = std::move(portal_);
  }
  return portal ? portal->Take() : 0;
}

// Gives the end a portal, replacing any it had. The status query comes first: it shows that the
// handle is usable and whether the peer has already gone. On false nothing was wrapped, so the
// handle remains the caller's.
bool DataPipe::AdoptPortal(NexoHandle portal) {
  if (!portal) return false;
  NexoPortalStatus status{};
  status.size = sizeof(status);
  if (GetNexoApi().QueryPortalStatus(portal, 0, nullptr, &status) !=
      NEXO_RESULT_OK) {
    return false;
  }
  nexo::Ref<PortalWrapper> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::exchange(portal_, nexo::MakeRefCounted<PortalWrapper>(portal));
    peer_closed_ = status.flags & NEXO_PORTAL_STATUS_PEER_CLOSED;
  }
  // The old portal, if any, is released outside the lock.
  return true;
}

// Returns a counted copy, so the portal outlasts the lock and a Close on another thread.
nexo::Ref<DataPipe::PortalWrapper> DataPipe::GetPortal() {
  std::lock_guard<std::mutex> lock(mutex_);
  return portal_;
}

NexoHandle DataPipe::portal_handle() {
  std::lock_guard<std::mutex> lock(mutex_);
  return portal_ ? portal_->handle() : 0;
}

// Sets a trap on the portal and passes the wrapper out through holder, which keeps the portal from
// being closed for as long as the caller holds it. Without a portal, holder is left untouched.
NexoResult DataPipe::TrapPortal(const NexoTrapConditions& conditions,
                                NexoTrapEventHandler handler, uintptr_t context,
                                uint32_t* satisfied_flags,
                                NexoPortalStatus* status,
                                nexo::Ref<nexo::RefCounted>* holder) {
  nexo::Ref<PortalWrapper> portal = GetPortal();
  if (!portal) return NEXO_RESULT_NOT_FOUND;
  // Read before the move below empties the local reference.
  const NexoHandle handle = portal->handle();
  *holder = std::move(portal);
  return GetNexoApi().Trap(handle, &conditions, handler, context, 0, nullptr,
                           satisfied_flags, status);
}

// Sends one count, lowest byte first whatever the machine: 300 goes as 44, 1, 0, 0. Callers pass
// their own wrapper reference and have released mutex_.
LumoResult DataPipe::Notify(nexo::Ref<PortalWrapper> portal, uint32_t count) {
  uint8_t bytes[4] = {static_cast<uint8_t>(count),
                      static_cast<uint8_t>(count >> 8),
                      static_cast<uint8_t>(count >> 16),
                      static_cast<uint8_t>(count >> 24)};
  return GetNexoApi().Put(portal->handle(), bytes, sizeof(bytes), nullptr, 0,
                          0, nullptr) == NEXO_RESULT_OK
             ? LUMO_RESULT_OK
             : LUMO_RESULT_FAILED_PRECONDITION;
}

// Drains the waiting counts, adds them up and applies the sum once. A count means bytes written
// when it reaches the consumer and bytes read when it reaches the producer. With capacity 16, a
// write of 12 gives both ends size 12; after the consumer reads 8, its notice brings the producer
// to offset 8 and size 4 as well. Takes mutex_ itself, so callers must not hold it.
void DataPipe::FlushUpdatesFromPeer() {
  nexo::Ref<PortalWrapper> portal = GetPortal();
  if (!portal) return;
  uint64_t total = 0;
  bool closed = false;
  for (;;) {
    uint8_t bytes[4];
    size_t size = sizeof(bytes);
    NexoResult r = GetNexoApi().Get(portal->handle(), 1, nullptr, bytes,
                                    &size, nullptr, nullptr, nullptr);
    if (r == NEXO_RESULT_ALREADY_EXISTS) continue;
    if (r == NEXO_RESULT_UNAVAILABLE) break;
    if (r != NEXO_RESULT_OK || size < 4) {
      closed = true;
      // When the peer is simply gone (NOT_FOUND), the counts gathered so far still apply, so its
      // last bytes stay readable. After other errors they are dropped.
      if (r != NEXO_RESULT_OK && r != NEXO_RESULT_NOT_FOUND) total = 0;
      break;
    }
    const uint32_t count = bytes[0] | bytes[1] << 8 | bytes[2] << 16 |
                           static_cast<uint32_t>(bytes[3]) << 24;
    // Stops before the sum could wrap around and pass the fit checks below as a small number.
    if (total > std::numeric_limits<uint64_t>::max() - count) break;
    total += count;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed) peer_closed_ = true;
  if (!total) return;
  if (type_ == Type::kConsumer) {
    // A count that does not fit means the rings disagree; treat the peer
    // as gone rather than reading bytes it never wrote.
    if (total <= ring_.free()) {
      ring_.size += total;
      new_data_ = true;
    } else {
      peer_closed_ = true;
    }
  } else if (total <= ring_.size) {
    ring_.Discard(total);
  } else {
    peer_closed_ = true;
  }
}

// Reports state without draining the portal: waiting parcels are taken as counts not yet applied.
// False when the end has no portal or the query fails.
bool DataPipe::GetSignals(LumoHandleSignalsState& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!portal_) return false;
  NexoPortalStatus status{};
  status.size = sizeof(status);
  if (GetNexoApi().QueryPortalStatus(portal_->handle(), 0, nullptr,
                                     &status) != NEXO_RESULT_OK) {
    return false;
  }
  if (status.flags & NEXO_PORTAL_STATUS_PEER_CLOSED) peer_closed_ = true;
  state.satisfied_signals = 0;
  state.satisfiable_signals = LUMO_HANDLE_SIGNAL_PEER_CLOSED;
  if (peer_closed_) {
    state.satisfied_signals |= LUMO_HANDLE_SIGNAL_PEER_CLOSED;
  } else {
    state.satisfiable_signals |= LUMO_HANDLE_SIGNAL_PEER_REMOTE;
  }
  constexpr uint32_t kReadable =
      LUMO_HANDLE_SIGNAL_READABLE | LUMO_HANDLE_SIGNAL_NEW_DATA_READABLE;
  if (type_ == Type::kConsumer) {
    // A waiting parcel counts as new data, and new_data_ keeps that until a read clears it. Bytes
    // left over from an earlier read show as READABLE only, without NEW_DATA.
    if (new_data_ || status.num_local_parcels) {
      new_data_ = true;
      state.satisfied_signals |= kReadable;
      state.satisfiable_signals |= kReadable;
    } else if (ring_.size) {
      state.satisfied_signals |= LUMO_HANDLE_SIGNAL_READABLE;
      state.satisfiable_signals |= LUMO_HANDLE_SIGNAL_READABLE;
    }
    // While the peer is open more data may come, so both signals stay satisfiable even on an empty
    // ring. Once it has closed, only what is already there counts.
    if (!peer_closed_) state.satisfiable_signals |= kReadable;
  } else if (!peer_closed_) {
    state.satisfiable_signals |= LUMO_HANDLE_SIGNAL_WRITABLE;
    // Parcels reaching a producer tell of bytes read, so they count as room even when its own ring
    // still looks full.
    if (ring_.free() || status.num_local_parcels) {
      state.satisfied_signals |= LUMO_HANDLE_SIGNAL_WRITABLE;
    }
  }
  return true;
}

// Copies into the ring first and notifies after, so the consumer never counts bytes that are not
// yet in memory. Without all_or_none it may store less than asked and reports the amount through
// num_bytes.
LumoResult DataPipe::WriteData(const void* elements, uint32_t* num_bytes,
                               bool all_or_none) {
  if (*num_bytes % element_size_) return LUMO_RESULT_INVALID_ARGUMENT;
  FlushUpdatesFromPeer();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!portal_) return LUMO_RESULT_INVALID_ARGUMENT;
  if (write_.in_progress) return LUMO_RESULT_BUSY;
  if (peer_closed_) return LUMO_RESULT_FAILED_PRECONDITION;
  const auto* bytes = static_cast<const uint8_t*>(elements);
  uint64_t written;
  if (all_or_none) {
    if (ring_.free() < *num_bytes) return LUMO_RESULT_OUT_OF_RANGE;
    written = ring_.Write(bytes, *num_bytes);
  } else {
    // Whole elements only.
    uint64_t room = ring_.free() - ring_.free() % element_size_;
    written = ring_.Write(bytes, std::min<uint64_t>(*num_bytes, room));
    if (!written && *num_bytes) return LUMO_RESULT_SHOULD_WAIT;
  }
  // The copied reference keeps the portal usable for Notify if Close runs once the lock is
  // released.
  nexo::Ref<PortalWrapper> portal = portal_;
  lock.unlock();
  *num_bytes = static_cast<uint32_t>(written);
  // Nothing stored, nothing to tell: a notification of 0 bytes would show
  // the consumer readable, and wake its reader, with nothing to read.
  if (!written) return LUMO_RESULT_OK;
  return Notify(std::move(portal), static_cast<uint32_t>(written));
}

// Opens a view for writing in place. It covers only the stretch up to the ring's end: with
// capacity 16, 8 bytes free and a free start of 12, it offers 4, and the other 4 need a second
// view. The ring does not change until EndWriteData.
LumoResult DataPipe::BeginWriteData(void** buffer, uint32_t* num_bytes) {
  FlushUpdatesFromPeer();
  std::lock_guard<std::mutex> lock(mutex_);
  if (write_.in_progress) return LUMO_RESULT_BUSY;
  if (peer_closed_) return LUMO_RESULT_FAILED_PRECONDITION;
  const uint64_t start = ring_.free_start();
  const uint64_t length = std::min(ring_.capacity - start, ring_.free());
  if (!length) return LUMO_RESULT_SHOULD_WAIT;
  write_ = {ring_.base + start, length, true};
  *buffer = write_.address;
  *num_bytes = static_cast<uint32_t>(length);
  return LUMO_RESULT_OK;
}

LumoResult DataPipe::EndWriteData(uint32_t num_bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!write_.in_progress) return LUMO_RESULT_FAILED_PRECONDITION;
  const TwoPhase view = write_;
  // Cleared before the checks, so a refused count also ends the view, and nothing is added to the
  // ring.
  write_ = {};
  if (num_bytes % element_size_ || !portal_ || num_bytes > view.length ||
      num_bytes > ring_.free()) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  if (!num_bytes) return LUMO_RESULT_OK;
  ring_.size += num_bytes;
  nexo::Ref<PortalWrapper> portal = portal_;
  lock.unlock();
  return Notify(std::move(portal), num_bytes);
}

// Serves read, peek, discard and query, told apart by flags. A plain read may return less than
// asked; with kAllOrNone it takes the full count or nothing. Peek leaves the bytes in place and
// sends no notice.
LumoResult DataPipe::ReadData(uint32_t flags, void* elements,
                              uint32_t* num_bytes) {
  if (((flags & kDiscard) && (flags & kPeek)) ||
      ((flags & kQuery) && (flags & (kDiscard | kPeek)))) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  FlushUpdatesFromPeer();
  // Discard and query never write to elements, so only the other modes need a buffer.
  if (!(flags & (kDiscard | kQuery)) && !elements && *num_bytes) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  if (read_.in_progress) return LUMO_RESULT_BUSY;
  if (flags & kQuery) {
    *num_bytes = static_cast<uint32_t>(ring_.size);
    return LUMO_RESULT_OK;
  }
  if (*num_bytes % element_size_ || !portal_) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  // Any attempt that gets this far clears the mark, even a peek or one that finds too little; a
  // query has returned before.
  new_data_ = false;
  auto* out = static_cast<uint8_t*>(elements);
  uint64_t count = *num_bytes;
  if (flags & kAllOrNone) {
    if (ring_.size < count) {
      // With the peer gone the missing bytes can never arrive, so the result is final instead of
      // one worth retrying.
      return peer_closed_ ? LUMO_RESULT_FAILED_PRECONDITION
                          : LUMO_RESULT_OUT_OF_RANGE;
    }
  } else if (!ring_.size) {
    return peer_closed_ ? LUMO_RESULT_FAILED_PRECONDITION
                        : LUMO_RESULT_SHOULD_WAIT;
  } else {
    count = std::min(count, ring_.size);
  }
  if (!(flags & kDiscard)) ring_.Peek(out, count);
  *num_bytes = static_cast<uint32_t>(count);
  if (flags & kPeek) return LUMO_RESULT_OK;
  ring_.Discard(count);
  if (!count) return LUMO_RESULT_OK;
  nexo::Ref<PortalWrapper> portal = portal_;
  lock.unlock();
  // The bytes are read either way: a portal that refuses the notice has a
  // closed peer, which counts nothing any more.
  (void)Notify(std::move(portal), static_cast<uint32_t>(count));
  return LUMO_RESULT_OK;
}

// Opens a view on the oldest bytes up to the ring's end. With capacity 16, offset 12 and size 8 it
// shows 4 bytes; after EndReadData(4) the offset is 0 and the next view shows the other 4.
// ReadData is refused as busy until the view ends.
LumoResult DataPipe::BeginReadData(const void** buffer, uint32_t* num_bytes) {
  FlushUpdatesFromPeer();
  std::lock_guard<std::mutex> lock(mutex_);
  if (read_.in_progress) return LUMO_RESULT_BUSY;
  if (!portal_) return LUMO_RESULT_INVALID_ARGUMENT;
  const uint64_t length =
      std::min(ring_.capacity - ring_.offset, ring_.size);
  if (!length) {
    return peer_closed_ ? LUMO_RESULT_FAILED_PRECONDITION
                        : LUMO_RESULT_SHOULD_WAIT;
  }
  read_ = {ring_.base + ring_.offset, length, true};
  new_data_ = false;
  *buffer = read_.address;
  *num_bytes = static_cast<uint32_t>(length);
  return LUMO_RESULT_OK;
}

// Consumes the first num_bytes of the view, which may be fewer than it showed; the rest stays
// unread. The view ends whatever the result, and 0 consumes nothing and sends no notice.
LumoResult DataPipe::EndReadData(uint32_t num_bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!read_.in_progress) return LUMO_RESULT_FAILED_PRECONDITION;
  const TwoPhase view = read_;
  read_ = {};
  if (num_bytes % element_size_) return LUMO_RESULT_INVALID_ARGUMENT;
  if (!num_bytes) return LUMO_RESULT_OK;
  if (num_bytes > view.length || num_bytes > ring_.size || !portal_) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  ring_.Discard(num_bytes);
  nexo::Ref<PortalWrapper> portal = portal_;
  lock.unlock();
  // As in ReadData: the bytes are read whether or not the peer hears of it.
  (void)Notify(std::move(portal), num_bytes);
  return LUMO_RESULT_OK;
}

}  // namespace lumo::core
