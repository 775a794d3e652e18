/*
 * Implements a complete driver inside one process: a handle is the address of a FakeDriverObject,
 * shared memory is heap memory, and a transport is an inbox in a hub. The driver functions check
 * their arguments, turn handles back into objects and pass transport work to the FakeTransportHub
 * that owns both ends. What one end transmits waits in its peer's inbox until a test asks for
 * delivery, which runs the peer's handler on the calling thread. An end must be activated before
 * it can transmit or be delivered to, and once deactivated it stays closed.
 */
#include "nexo/fake_driver_for_testing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <tuple>

namespace nexo {

namespace {

// Nothing is checked here, so the handle must be the address of a live FakeDriverObject. The
// dynamic_casts in TransportOf and MemoryOf read the object too, so even asking for its type needs
// it alive.
FakeDriverObject* ObjectOf(NexoDriverHandle handle) {
  return reinterpret_cast<FakeDriverObject*>(static_cast<uintptr_t>(handle));
}

// Heap memory that stands for a shared region: every region object and
// mapping of it holds the same words.
struct FakeRegion {
  // Rounds up to whole 64-bit words, zeroed and aligned for 64-bit access: 64 bytes take 8 words
  // and 65 take 9, while size keeps the exact number asked for.
  explicit FakeRegion(size_t size) : words((size + 7) / 8, 0), size(size) {}
  std::vector<uint64_t> words;
  size_t size;
};

// A handle to a region. Duplicates are separate objects that share one FakeRegion, so the words
// live until the last handle or mapping is closed.
struct FakeMemory : FakeDriverObject {
  std::shared_ptr<FakeRegion> region;
};

// Keeps the words alive while mapped, even after the memory handle is closed. Being its own type,
// it is not accepted by MemoryOf, so a mapping cannot be mapped or duplicated.
struct FakeMapping : FakeDriverObject {
  std::shared_ptr<FakeRegion> region;
};

// Shared by the whole process, not by one hub. The count grows with each successful allocation and
// never goes down, so a test compares it before and after; duplicates and mappings are not
// counted.
std::atomic<size_t> regions_allocated{0};
std::atomic<bool> regions_fail{false};
// A region past this is refused, as a real system would for lack of memory.
constexpr size_t kMaxFakeRegion = 64 * 1024 * 1024;

// Null both for a zero handle and for an object of another type, which lets callers refuse either
// with one test.
FakeTransport* TransportOf(NexoDriverHandle handle) {
  return handle ? dynamic_cast<FakeTransport*>(ObjectOf(handle)) : nullptr;
}

// A new pair on the hub of the transports given (the process is the same
// on every end).
NexoResult CreateTransports(NexoDriverHandle transport0,
                            NexoDriverHandle transport1, uint32_t, const void*,
                            NexoDriverHandle* new_transport0,
                            NexoDriverHandle* new_transport1) {
  FakeTransport* first = TransportOf(transport0);
  FakeTransport* second = TransportOf(transport1);
  // Both ends must belong to one hub, since that hub will own the new pair and deliver for it.
  if (!first || !second || first->hub != second->hub || !new_transport0 ||
      !new_transport1) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  std::tie(*new_transport0, *new_transport1) = first->hub->CreatePair();
  return NEXO_RESULT_OK;
}

FakeMemory* MemoryOf(NexoDriverHandle handle) {
  return handle ? dynamic_cast<FakeMemory*>(ObjectOf(handle)) : nullptr;
}

NexoResult Close(NexoDriverHandle handle, uint32_t, const void*) {
  if (!handle) return NEXO_RESULT_INVALID_ARGUMENT;
  FakeDriverObject* object = ObjectOf(handle);
  // Objects the driver made are deleted through the virtual destructor, so their handle is dead
  // from here on. Objects of the test only count the close and remain valid, which lets a test
  // check that each was closed as often as it expects.
  if (object->driver_owned) {
    delete object;
  } else {
    ++object->closes;
  }
  return NEXO_RESULT_OK;
}

// Regions travel as their handle (the process is the same on both ends);
// other objects as eight bytes naming themselves.
NexoResult Serialize(NexoDriverHandle handle, NexoDriverHandle transport,
                     uint32_t, const void*, void* data, size_t* num_bytes,
                     NexoDriverHandle* handles, size_t* num_handles) {
  // The order of these checks decides the answer: an object that can never be serialised is an
  // invalid argument whatever the transport, a missing transport gives ABORTED, and only then is
  // this particular transport asked whether it takes objects.
  if (!handle || !ObjectOf(handle)->serializable) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  if (!transport) return NEXO_RESULT_ABORTED;
  if (ObjectOf(handle)->transport_refuses ||
      !TransportOf(transport)->carries_objects) {
    return NEXO_RESULT_UNIMPLEMENTED;
  }
  const bool region = MemoryOf(handle) != nullptr;
  const size_t bytes_needed = 8;
  const size_t handles_needed = region ? 1 : 0;
  // A caller may first ask with null or short buffers: it gets the sizes needed, and nothing else
  // changes, so it can call again with room. A region needs 8 bytes and 1 handle, another object 8
  // bytes and none.
  if (!num_bytes || !num_handles || !data || *num_bytes < bytes_needed ||
      (handles_needed && (!handles || *num_handles < handles_needed))) {
    if (num_bytes) *num_bytes = bytes_needed;
    if (num_handles) *num_handles = handles_needed;
    return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  // For a region of 64 bytes the word is 64 and the handle itself goes into handles[0], not a
  // duplicate; the handle now belongs to whoever receives it. Any other object writes its own
  // address as the word.
  const uint64_t word = region ? MemoryOf(handle)->region->size : handle;
  memcpy(data, &word, sizeof(word));
  *num_bytes = bytes_needed;
  *num_handles = handles_needed;
  if (region) handles[0] = handle;
  return NEXO_RESULT_OK;
}

NexoResult Deserialize(const void* data, size_t num_bytes,
                       const NexoDriverHandle* handles, size_t num_handles,
                       NexoDriverHandle, uint32_t, const void*,
                       NexoDriverHandle* handle) {
  if (!data || num_bytes != 8 || !handle) return NEXO_RESULT_INVALID_ARGUMENT;
  uint64_t word;
  memcpy(&word, data, sizeof(word));
  // The size must match the one Serialize wrote: a 64-byte region arriving with the word 65 is
  // refused. A refusal closes nothing and leaves the output handle unwritten.
  if (num_handles == 1 && handles && MemoryOf(handles[0]) &&
      MemoryOf(handles[0])->region->size == word) {
    *handle = handles[0];
    return NEXO_RESULT_OK;
  }
  // With no handles the word is the object's address; zero is refused because it would give a null
  // handle.
  if (num_handles == 0 && word) {
    *handle = word;
    return NEXO_RESULT_OK;
  }
  return NEXO_RESULT_INVALID_ARGUMENT;
}

NexoResult ActivateTransport(NexoDriverHandle handle, NexoHandle listener,
                             NexoTransportActivityHandler handler, uint32_t,
                             const void*) {
  FakeTransport* transport = TransportOf(handle);
  if (!transport || !handler) return NEXO_RESULT_INVALID_ARGUMENT;
  return transport->hub->Activate(*transport, listener, handler);
}

NexoResult DeactivateTransport(NexoDriverHandle handle, uint32_t, const void*) {
  FakeTransport* transport = TransportOf(handle);
  if (!transport) return NEXO_RESULT_INVALID_ARGUMENT;
  return transport->hub->Deactivate(*transport);
}

NexoResult Transmit(NexoDriverHandle handle, const void* data, size_t num_bytes,
                    const NexoDriverHandle* handles, size_t num_handles,
                    uint32_t, const void*) {
  FakeTransport* transport = TransportOf(handle);
  // A null handle array is fine as long as the count is zero.
  if (!transport || (num_handles && !handles)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  return transport->hub->Transmit(*transport, data, num_bytes, handles,
                                  num_handles);
}

NexoResult ReportBadTransportActivity(NexoDriverHandle transport,
                                      uintptr_t context, uint32_t,
                                      const void*) {
  if (!transport) return NEXO_RESULT_INVALID_ARGUMENT;
  TransportOf(transport)->bad_activity_reports.push_back(context);
  return NEXO_RESULT_OK;
}

NexoResult AllocateSharedMemory(size_t num_bytes, uint32_t, const void*,
                                NexoDriverHandle* handle) {
  if (!num_bytes || !handle) return NEXO_RESULT_INVALID_ARGUMENT;
  // Refused before anything is made or counted. The limit itself is allowed: 67108864 bytes
  // succeed and one more fails.
  if (regions_fail.load() || num_bytes > kMaxFakeRegion) {
    return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  auto* memory = new FakeMemory;
  // Without this flag Close would only count the close and the object would leak.
  memory->driver_owned = true;
  memory->region = std::make_shared<FakeRegion>(num_bytes);
  regions_allocated.fetch_add(1);
  *handle = memory->handle();
  return NEXO_RESULT_OK;
}

NexoResult GetSharedMemoryInfo(NexoDriverHandle handle, uint32_t, const void*,
                               void* info) {
  FakeMemory* memory = MemoryOf(handle);
  auto* record = static_cast<NexoSharedMemoryInfo*>(info);
  // The caller fills in the record's size first; a record too small for this layout is refused
  // before anything is written to it.
  if (!memory || !record || record->size < sizeof(*record)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  record->region_num_bytes = memory->region->size;
  return NEXO_RESULT_OK;
}

NexoResult DuplicateSharedMemory(NexoDriverHandle handle, uint32_t, const void*,
                                 NexoDriverHandle* new_handle) {
  FakeMemory* memory = MemoryOf(handle);
  if (!memory || !new_handle) return NEXO_RESULT_INVALID_ARGUMENT;
  auto* copy = new FakeMemory;
  copy->driver_owned = true;
  // Shares the region rather than copying its words, so writes through a mapping of either handle
  // are seen through the other. Each handle needs its own close.
  copy->region = memory->region;
  *new_handle = copy->handle();
  return NEXO_RESULT_OK;
}

NexoResult MapSharedMemory(NexoDriverHandle handle, uint32_t, const void*,
                           volatile void** address,
                           NexoDriverHandle* mapping_handle) {
  FakeMemory* memory = MemoryOf(handle);
  if (!memory || !address || !mapping_handle) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  auto* mapping = new FakeMapping;
  mapping->driver_owned = true;
  // The address handed out is valid until the mapping handle is closed, because this reference
  // keeps the words in place.
  mapping->region = memory->region;
  *address = mapping->region->words.data();
  *mapping_handle = mapping->handle();
  return NEXO_RESULT_OK;
}

void CloseAll(const std::vector<NexoDriverHandle>& handles) {
  for (NexoDriverHandle h : handles) {
    // Zero entries stand for no object; Close would answer them with an error.
    if (h) Close(h, 0, nullptr);
  }
}

// Not random at all: tests only need names that are not zero and differ
// from one call to the next.
NexoResult GenerateRandomBytes(size_t num_bytes, uint32_t, const void*,
                               void* buffer) {
  if (!num_bytes || !buffer) return NEXO_RESULT_INVALID_ARGUMENT;
  // The counter starts at 1 and fills the first 8 bytes; the rest stay 0x5a. A 16-byte request
  // therefore gets 8 bytes of counter and 8 of filler, and differs from the one before by the
  // counter alone.
  static std::atomic<uint64_t> next{1};
  memset(buffer, 0x5a, num_bytes);
  const uint64_t n = next.fetch_add(1);
  memcpy(buffer, &n, std::min(num_bytes, sizeof(n)));
  return NEXO_RESULT_OK;
}

// Filled by position, so the entries must follow the order of the fields in NexoDriver. Close and
// DeactivateTransport have the same signature, so the compiler would not notice those two swapped.
constexpr NexoDriver kDriver = {
    sizeof(NexoDriver),
    &Close,
    &Serialize,
    &Deserialize,
    &CreateTransports,
    &ActivateTransport,
    &DeactivateTransport,
    &Transmit,
    &ReportBadTransportActivity,
    &AllocateSharedMemory,
    &GetSharedMemoryInfo,
    &DuplicateSharedMemory,
    &MapSharedMemory,
    &GenerateRandomBytes,
};

// Flags for the activity handler. A plain message is delivered with flags 0; these two come with
// no bytes and no handles.
constexpr uint32_t kActivityError = 1;
constexpr uint32_t kActivityDeactivated = 2;

}  // namespace

const NexoDriver& FakeDriver() { return kDriver; }

size_t FakeDriverRegionsAllocated() { return regions_allocated.load(); }
void SetFakeDriverRegionsFail(bool fail) { regions_fail.store(fail); }

FakeTransportHub::~FakeTransportHub() {
  // Undelivered messages still own their handles, so these are closed first. A listener that
  // already heard of its deactivation has no handler left and is not told again. The transports
  // themselves are freed after the loop, so peers stay reachable during it.
  for (auto& transport : transports_) {
    for (FakeTransport::Message& message : transport->inbox) {
      CloseAll(message.handles);
    }
    if (transport->handler &&
        (transport->active || transport->deactivation_pending)) {
      transport->handler(transport->listener, nullptr, 0, nullptr, 0,
                         kActivityDeactivated, nullptr);
    }
  }
}

std::pair<NexoDriverHandle, NexoDriverHandle> FakeTransportHub::CreatePair() {
  auto a = std::make_unique<FakeTransport>();
  auto b = std::make_unique<FakeTransport>();
  a->hub = b->hub = this;
  a->peer = b.get();
  b->peer = a.get();
  // The handles are taken before the pointers are moved into the list. They stay valid as the list
  // grows, since it holds pointers and the transports do not move.
  std::pair<NexoDriverHandle, NexoDriverHandle> handles{a->handle(),
                                                        b->handle()};
  std::lock_guard<std::mutex> lock(mutex_);
  transports_.push_back(std::move(a));
  transports_.push_back(std::move(b));
  return handles;
}

NexoResult FakeTransportHub::Activate(FakeTransport& transport,
                                      NexoHandle listener,
                                      NexoTransportActivityHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Closed is final: a deactivated transport cannot be activated again.
  if (transport.active || transport.closed) {
    return NEXO_RESULT_FAILED_PRECONDITION;
  }
  transport.listener = listener;
  transport.handler = handler;
  transport.active = true;
  return NEXO_RESULT_OK;
}

NexoResult FakeTransportHub::Deactivate(FakeTransport& transport) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!transport.active) return NEXO_RESULT_FAILED_PRECONDITION;
  // The listener hears of it later, from a delivery, as from a real IO
  // thread.
  transport.active = false;
  // From now on the peer's Transmit drops what it sends here, so nothing joins the inbox after it
  // is cleared below.
  transport.closed = true;
  transport.deactivation_pending = true;
  // Messages not yet delivered will never reach the listener, so their handles are closed here or
  // they would leak.
  for (FakeTransport::Message& message : transport.inbox) {
    CloseAll(message.handles);
  }
  transport.inbox.clear();
  return NEXO_RESULT_OK;
}

NexoResult FakeTransportHub::Transmit(FakeTransport& transport,
                                      const void* data, size_t num_bytes,
                                      const NexoDriverHandle* handles,
                                      size_t num_handles) {
  std::vector<NexoDriverHandle> sent(handles, handles + num_handles);
  std::unique_lock<std::mutex> lock(mutex_);
  // On this failure the handles stay with the caller. On the OK paths they have passed to the hub,
  // which either queues or closes them.
  if (!transport.active) return NEXO_RESULT_FAILED_PRECONDITION;
  // A peer that stopped listening loses what is sent, like a closed
  // socket; the handles sent go with it.
  if (transport.peer->closed) {
    lock.unlock();
    CloseAll(sent);
    return NEXO_RESULT_OK;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  // The peer need not be active yet: messages queue up and wait until it is activated.
  transport.peer->inbox.push_back(FakeTransport::Message{
      std::vector<uint8_t>(bytes, bytes + num_bytes), std::move(sent)});
  return NEXO_RESULT_OK;
}

bool FakeTransportHub::DeliverNext(FakeTransport& transport) {
  FakeTransport::Message message;
  uint32_t flags = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The notice goes ahead of messages, but none are passed over: Deactivate emptied the inbox
    // and a closed transport gets no more.
    if (transport.deactivation_pending) {
      transport.deactivation_pending = false;
      flags = kActivityDeactivated;
    } else if (!transport.active || transport.inbox.empty()) {
      return false;
    } else {
      message = std::move(transport.inbox.front());
      transport.inbox.pop_front();
    }
  }
  // Runs with the mutex released, because the listener may transmit or deactivate from inside its
  // handler and would otherwise lock the same mutex twice. The handles now belong to the listener,
  // even when it refuses the message.
  const NexoResult result = transport.handler(
      transport.listener, message.bytes.data(), message.bytes.size(),
      message.handles.data(), message.handles.size(), flags, nullptr);
  if (result != NEXO_RESULT_OK) ++rejected_;
  if (flags == kActivityDeactivated) transport.handler = nullptr;
  return true;
}

size_t FakeTransportHub::DeliverAll() {
  size_t delivered = 0;
  for (bool progress = true; progress;) {
    progress = false;
    // Walks by index because a handler may create a new pair, and the growing list would
    // invalidate iterators. A reply sent to a transport already passed is picked up by the next
    // round; the loop ends after a round that delivered nothing.
    for (size_t i = 0; i < transports_.size(); ++i) {
      while (DeliverNext(*transports_[i])) {
        ++delivered;
        progress = true;
      }
    }
  }
  return delivered;
}

size_t FakeTransportHub::num_transports_with_messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (auto& t : transports_) {
    // The same condition under which DeliverNext finds work, so valid indexes for DeliverOneTo run
    // from 0 to this count minus one.
    if (t->deactivation_pending || (t->active && !t->inbox.empty())) ++n;
  }
  return n;
}

std::vector<size_t> FakeTransportHub::QueuedMessageSizes(NexoDriverHandle to) {
  std::vector<size_t> sizes;
  FakeTransport* transport = TransportOf(to);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const FakeTransport::Message& message : transport->inbox) {
    sizes.push_back(message.bytes.size());
  }
  return sizes;
}

std::vector<std::vector<uint8_t>> FakeTransportHub::QueuedMessages(
    NexoDriverHandle to) {
  std::vector<std::vector<uint8_t>> messages;
  FakeTransport* transport = TransportOf(to);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const FakeTransport::Message& message : transport->inbox) {
    messages.push_back(message.bytes);
  }
  return messages;
}

bool FakeTransportHub::DeliverOneTo(size_t index) {
  FakeTransport* target = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& t : transports_) {
      if (t->deactivation_pending || (t->active && !t->inbox.empty())) {
        // Counts only transports with something waiting: if the second and fourth of four do,
        // index 1 picks the fourth. The lock is released before DeliverNext, which takes it again.
        if (index-- == 0) {
          target = t.get();
          break;
        }
      }
    }
  }
  return target && DeliverNext(*target);
}

NexoResult FakeTransportHub::Inject(NexoDriverHandle to,
                                    std::span<const uint8_t> bytes,
                                    size_t num_handles) {
  FakeTransport* transport = TransportOf(to);
  if (!transport || !transport->active) return NEXO_RESULT_FAILED_PRECONDITION;
  // The listener gets this many zero handles. The call bypasses the inbox, so it overtakes
  // messages already queued there.
  std::vector<NexoDriverHandle> handles(num_handles, 0);
  const NexoResult result =
      transport->handler(transport->listener, bytes.data(), bytes.size(),
                         handles.data(), num_handles, 0, nullptr);
  if (result != NEXO_RESULT_OK) ++rejected_;
  return result;
}

NexoResult FakeTransportHub::InjectWithHandles(
    NexoDriverHandle to, std::span<const uint8_t> bytes,
    std::vector<NexoDriverHandle> handles, NexoDriverHandle envelope) {
  FakeTransport* transport = TransportOf(to);
  if (!transport || !transport->active) {
    // The caller has given up its handles either way, so when nobody can receive them they are
    // closed here, the envelope included.
    if (envelope) handles.push_back(envelope);
    CloseAll(handles);
    return NEXO_RESULT_FAILED_PRECONDITION;
  }
  // The driver's options record: its size, then the envelope.
  const uint64_t options[2] = {sizeof(options), envelope};
  const NexoResult result =
      transport->handler(transport->listener, bytes.data(), bytes.size(),
                         handles.data(), handles.size(), 0, options);
  if (result != NEXO_RESULT_OK) ++rejected_;
  return result;
}

void FakeTransportHub::Break(NexoDriverHandle handle) {
  FakeTransport* transport = TransportOf(handle);
  // Only tells the listeners: neither end is deactivated and queued messages stay. The active flag
  // is read just before each call, so an end that the first listener deactivated is skipped.
  for (FakeTransport* end : {transport, transport->peer}) {
    if (end->active) {
      end->handler(end->listener, nullptr, 0, nullptr, 0, kActivityError,
                   nullptr);
    }
  }
}

}  // namespace nexo
