/*
 * Builds, reads and hands over messages whose bytes live in memory tracked by MessageBuffer
 * through a write cursor. On the way out a message is constructed, its payload allocated,
 * AttachHandlesForSend moves the handles in, and TakeSystemMessage seals the buffer and gives up
 * the system handle. On the way in a message is made from a system handle, and
 * ExtractAssociatedEndpoints turns its interface ids into endpoints. Growth can move the bytes, so
 * positions are kept as offsets and pointers must be fetched again after an allocation.
 */
#include "lumo/bindings/message.h"

#include <atomic>

#include <cstring>
#include <optional>
#include <utility>

#include "base/check.h"
#include "base/check_op.h"
#include "base/rand_util.h"
#include "base/time/time.h"
#include "base/trace_event/trace_event.h"
#include "lumo/bindings/system_thunks.h"

namespace lumo {

namespace {

constexpr char kMessageTraceCategory[] = "disabled-by-default-lumom";

// Rounds up to a multiple of 8: 13 becomes 16 and 16 stays 16. The seven highest 64-bit values
// wrap to 0, which Allocate catches by comparing the result with the length asked for.
constexpr uint64_t Round8(uint64_t n) { return (n + 7) & ~uint64_t{7}; }

// Options records of the message entries: {struct_size, flags}.
struct Options {
  uint32_t struct_size = 8;
  uint32_t flags = 0;
};

// One message in a thousand carries its creation time.
int64_t SampleCreationTime() {
  if (!base::ShouldSampleWithProbability(0.001)) return 0;
  return base::MonotonicNow().ToMicroseconds();
}

void CloseAll(std::vector<LumoHandle>& handles) {
  for (LumoHandle& handle : handles) {
    if (handle) SystemThunks::Close(handle);
    handle = 0;
  }
  handles.clear();
}

}  // namespace

MessageBuffer::MessageBuffer(LumoMessageHandle message, uint64_t payload_size,
                             void* data, uint64_t size)
    : message_(message),
      message_payload_size_(payload_size),
      data_(static_cast<uint8_t*>(data)),
      size_(size) {}

// The cursor starts at the end and there is no message to append to, so an allocation that needs
// space stops at the CHECK in Allocate.
MessageBuffer::MessageBuffer(const void* data, uint64_t size)
    : message_payload_size_(size),
      data_(static_cast<uint8_t*>(const_cast<void*>(data))),
      size_(size),
      cursor_(size) {}

MessageBuffer::MessageBuffer(MessageBuffer&& other) noexcept {
  *this = std::move(other);
}

MessageBuffer& MessageBuffer::operator=(MessageBuffer&& other) noexcept {
  message_ = std::exchange(other.message_, 0);
  message_payload_size_ = std::exchange(other.message_payload_size_, 0);
  data_ = std::exchange(other.data_, nullptr);
  size_ = std::exchange(other.size_, 0);
  cursor_ = std::exchange(other.cursor_, 0);
  return *this;
}

// Returns an offset, not a pointer, as a later growth may move the data. The whole rounded length
// is zeroed, so padding carries no old memory contents: a request for 10 bytes moves the cursor by
// 16 and clears 16.
size_t MessageBuffer::Allocate(size_t len) {
  const uint64_t aligned = Round8(len);
  CHECK_GE(aligned, len) << "allocation size overflows";
  const uint64_t new_cursor = cursor_ + aligned;
  CHECK_GE(new_cursor, cursor_) << "allocation offset overflows";
  if (new_cursor > size_) {
    CHECK(message_) << "a sealed or received buffer cannot grow";
    // Growth is measured from what was appended so far, not from the capacity. With 64 bytes
    // appended, a capacity of 128 and the cursor at 120, a request for 16 gives a new cursor of
    // 136 and appends 72, which also covers the spare capacity already written to.
    const uint64_t grow = new_cursor - message_payload_size_;
    CHECK_LE(grow, uint64_t{UINT32_MAX});
    void* data = nullptr;
    uint32_t capacity = 0;
    // A failed growth would leave the write below past the end of the data.
    CHECK_EQ(
        SystemThunks::AppendMessageData(message_, static_cast<uint32_t>(grow),
                                        nullptr, 0, nullptr, &data, &capacity),
        LUMO_RESULT_OK)
        << "the message buffer could not grow";
    CHECK_GE(capacity, new_cursor);
    message_payload_size_ = new_cursor;
    data_ = static_cast<uint8_t*>(data);
    size_ = capacity;
  }
  const uint64_t offset = cursor_;
  cursor_ = new_cursor;
  std::memset(data_ + offset, 0, aligned);
  return offset;
}

bool MessageBuffer::AttachHandles(std::vector<LumoHandle>* handles) {
  void* data = nullptr;
  uint32_t capacity = 0;
  if (SystemThunks::AppendMessageData(
          message_, 0, handles->data(), static_cast<uint32_t>(handles->size()),
          nullptr, &data, &capacity) != LUMO_RESULT_OK) {
    return false;
  }
  data_ = static_cast<uint8_t*>(data);
  size_ = capacity;
  for (LumoHandle& handle : *handles) handle = 0;
  handles->clear();
  return true;
}

void MessageBuffer::Seal() {
  // A received or already sealed buffer has no message, so a second call does nothing.
  if (!message_) return;
  // With 56 bytes appended at creation and the cursor moved to 80 inside the spare capacity, 24
  // are left to commit here; with the cursor at 48, none are.
  Options commit{8, 1};
  void* data = data_;
  uint32_t capacity = static_cast<uint32_t>(size_);
  // The committed size is what travels; a refusal leaves the bytes as they
  // were, which the write then reports. A message whose allocations stayed
  // below what its creation appended commits nothing more: what was
  // appended (zeroed) travels.
  const uint64_t more =
      cursor_ > message_payload_size_ ? cursor_ - message_payload_size_ : 0;
  (void)SystemThunks::AppendMessageData(message_, static_cast<uint32_t>(more),
                                        nullptr, 0, &commit, &data, &capacity);
  // From here on Allocate can no longer grow the buffer and stops at its CHECK instead.
  message_ = 0;
  message_payload_size_ += more;
  data_ = static_cast<uint8_t*>(data);
  size_ = capacity;
}

Message::Message() = default;

Message::Message(uint32_t name, uint32_t flags, size_t estimated_payload_size)
    : Message(name, flags, 0, 0, 0, nullptr, estimated_payload_size) {}

Message::Message(uint32_t name, uint32_t flags, size_t payload_size,
                 size_t payload_interface_id_count,
                 std::vector<LumoHandle>* handles,
                 size_t estimated_payload_size)
    : Message(name, flags, payload_size, payload_interface_id_count, 0, handles,
              estimated_payload_size) {}

Message::Message(uint32_t name, uint32_t flags, size_t payload_size,
                 size_t payload_interface_id_count, uint32_t create_flags,
                 std::vector<LumoHandle>* handles,
                 size_t estimated_payload_size) {
  const int64_t creation_time = SampleCreationTime();
  const uint32_t trace_nonce = static_cast<uint32_t>(base::NextRandomizedId());
  // The construction is one slice, the start of the flow that the send and
  // the dispatch of this message continue under its trace id.
  std::optional<base::trace_event::ScopedTraceSlice> slice;
  if (TRACE_EVENT_CATEGORY_ENABLED(kMessageTraceCategory)) {
    slice.emplace(kMessageTraceCategory, "lumo::Message::Message", "name",
                  name, "flags", flags, "trace_nonce", trace_nonce,
                  base::trace_event::Flow::Global(
                      (uint64_t{name} << 32) | trace_nonce));
  }
  Options create{8, create_flags};
  LumoMessageHandle handle = 0;
  // A message the core cannot create leaves `handle` 0, which the CHECK on
  // the append below stops at.
  (void)SystemThunks::CreateMessage(&create, &handle);
  // One append makes room for header, payload and id list, though only the header is allocated
  // below. A payload of 10 bytes with 3 interface ids adds 16 + 24 to the header size, as 8 + 4 *
  // 3 is 20 before rounding.
  uint64_t total_size = sizeof(MessageHeader) + Round8(payload_size);
  if (payload_interface_id_count) {
    total_size += Round8(8 + 4 * uint64_t{payload_interface_id_count});
  }
  CHECK_LE(total_size, uint64_t{UINT32_MAX});
  if (estimated_payload_size > payload_size) {
    uint32_t capacity = 0;
    // A hint only: the append below grows the message as it needs.
    (void)SystemThunks::ReserveMessageCapacity(
        handle,
        static_cast<uint32_t>(
            Round8(total_size + estimated_payload_size - payload_size)),
        &capacity);
  }
  void* data = nullptr;
  uint32_t capacity = 0;
  const uint32_t num_handles =
      handles ? static_cast<uint32_t>(handles->size()) : 0;
  CHECK_EQ(
      SystemThunks::AppendMessageData(handle, static_cast<uint32_t>(total_size),
                                      handles ? handles->data() : nullptr,
                                      num_handles, nullptr, &data, &capacity),
      LUMO_RESULT_OK)
      << "the system message could not be built";
  // The append took the handles over, and zeroing keeps the caller from closing them again. The
  // vector keeps its length, so AttachHandlesForSend clears it afterwards.
  if (handles) {
    for (LumoHandle& h : *handles) h = 0;
  }
  std::memset(data, 0, capacity);
  payload_buffer_ = MessageBuffer(handle, total_size, data, capacity);
  payload_buffer_.Allocate(sizeof(MessageHeader));
  MessageHeader* header = mutable_header();
  header->num_bytes = sizeof(MessageHeader);
  header->version = 3;
  header->name = name;
  header->flags = flags;
  header->trace_nonce = trace_nonce;
  // Stored as a distance from the payload field's own address, which is how payload() reads it
  // back; the payload starts right after the header.
  header->payload = sizeof(MessageHeader) - offsetof(MessageHeader, payload);
  header->creation_timeticks = creation_time;
  handle_ = handle;
  transferable_ = true;
  serialized_ = true;
}

// On failure the message stays null and `handle` still belongs to the caller: only the paths that
// succeed store it in handle_.
Message::Message(LumoMessageHandle handle) {
  uintptr_t context = 0;
  const LumoResult context_result =
      SystemThunks::GetMessageContext(handle, nullptr, &context);
  if (context_result == LUMO_RESULT_OK) {
    // Unserialised: the sender's context carries a 32-byte header.
    payload_buffer_ =
        MessageBuffer(reinterpret_cast<const uint8_t*>(context) + 16, 32);
    handle_ = handle;
    transferable_ = true;
    return;
  }
  // Anything but "no context" is a failure, never a reason to read bytes
  // that may not be there.
  if (context_result != LUMO_RESULT_NOT_FOUND) return;
  // The first call passes no handle storage, so a message with handles reports exhaustion and
  // their number, and the second call fetches them into a vector of that size. Without handles the
  // first call is enough.
  void* buffer = nullptr;
  uint32_t num_bytes = 0;
  uint32_t num_handles = 0;
  std::vector<LumoHandle> handles;
  LumoResult result = SystemThunks::GetMessageData(
      handle, nullptr, &buffer, &num_bytes, nullptr, &num_handles);
  if (result == LUMO_RESULT_RESOURCE_EXHAUSTED) {
    handles.assign(num_handles, 0);
    result = SystemThunks::GetMessageData(handle, nullptr, &buffer, &num_bytes,
                                          handles.data(), &num_handles);
  }
  if (result != LUMO_RESULT_OK) {
    CloseAll(handles);
    return;
  }
  handle_ = handle;
  payload_buffer_ = MessageBuffer(buffer, num_bytes);
  handles_ = std::move(handles);
  transferable_ = handles_.empty();
  serialized_ = true;
}

Message::Message(Message&& other) noexcept { *this = std::move(other); }

Message& Message::operator=(Message&& other) noexcept {
  if (this == &other) return *this;
  Reset();
  handle_ = std::exchange(other.handle_, 0);
  payload_buffer_ = std::move(other.payload_buffer_);
  handles_ = std::move(other.handles_);
  // The standard does not promise that a moved-from vector is empty here; clearing it keeps
  // `other` from closing handles that now belong to this message.
  other.handles_.clear();
  associated_endpoint_handles_ = std::move(other.associated_endpoint_handles_);
  other.associated_endpoint_handles_.clear();
  transferable_ = std::exchange(other.transferable_, false);
  serialized_ = std::exchange(other.serialized_, false);
  receiver_connection_group_ =
      std::exchange(other.receiver_connection_group_, nullptr);
  interface_name_ = std::exchange(other.interface_name_, nullptr);
  return *this;
}

Message::~Message() { Reset(); }

// A zero handle_ is skipped, which lets ForceSerialize and TakeSystemMessage take the handle out
// first and keep the system message alive through a Reset. The buffer is emptied too, since its
// data may lie in the message just destroyed.
void Message::Reset() {
  receiver_connection_group_ = nullptr;
  associated_endpoint_handles_.clear();
  CloseAll(handles_);
  if (handle_) SystemThunks::DestroyMessage(handle_);
  handle_ = 0;
  payload_buffer_ = MessageBuffer();
  transferable_ = false;
  serialized_ = false;
  receiver_connection_group_ = nullptr;
  interface_name_ = nullptr;
}

// Before version 2 the payload follows the header directly, at num_bytes. From version 2 on the
// field is a distance from itself: at byte 40 and holding 16 it would lead to byte 56, and 0 means
// no payload.
const uint8_t* Message::payload() const {
  if (version() < 2) return data() + header()->num_bytes;
  if (!header()->payload) return nullptr;
  return reinterpret_cast<const uint8_t*>(&header()->payload) +
         header()->payload;
}

// The length is derived from positions, so it includes rounding: 10 payload bytes allocated as 16
// count as 16. With an interface id list the payload ends where the list begins, so the list has
// to lie behind the payload.
uint32_t Message::payload_num_bytes() const {
  const uint8_t* end = data() + data_num_bytes();
  if (version() < 2) {
    return static_cast<uint32_t>(data_num_bytes() - header()->num_bytes);
  }
  const uint8_t* start = payload();
  if (!start) return 0;
  if (header()->payload_interface_ids) {
    end = reinterpret_cast<const uint8_t*>(&header()->payload_interface_ids) +
          header()->payload_interface_ids;
  }
  return static_cast<uint32_t>(end - start);
}

uint32_t Message::payload_num_interface_ids() const {
  if (version() < 2 || !header()->payload_interface_ids) return 0;
  const auto* array = reinterpret_cast<const uint32_t*>(
      reinterpret_cast<const uint8_t*>(&header()->payload_interface_ids) +
      header()->payload_interface_ids);
  return array[1];
}

const uint32_t* Message::payload_interface_ids() const {
  if (version() < 2 || !header()->payload_interface_ids) return nullptr;
  return reinterpret_cast<const uint32_t*>(
             reinterpret_cast<const uint8_t*>(
                 &header()->payload_interface_ids) +
             header()->payload_interface_ids) +
         2;
}

// Plain handles take no payload bytes and are attached to the message as it is; associated
// endpoints need an id list, which means a rebuild. This has to run before TakeSystemMessage,
// whose Reset closes whatever is still in handles_.
void Message::AttachHandlesForSend(EndpointGroupController* controller) {
  if (handles_.empty() && associated_endpoint_handles_.empty()) return;
  if (associated_endpoint_handles_.empty()) {
    CHECK(payload_buffer_.AttachHandles(&handles_))
        << "the core refused the message's handles";
    return;
  }
  CHECK(controller) << "associated endpoints need the router they go through";
  const size_t count = associated_endpoint_handles_.size();
  // Keeps the list size within 32 bits: the largest count allowed, 0x3FFFFFFD, gives 8 + 4 * count
  // = 0xFFFFFFFC, and one more would reach 2^32.
  CHECK_LT(count, size_t{0x3FFFFFFE}) << "too many associated endpoints";
  // The header needs room for the interface-id list: rebuild the message.
  const uint32_t payload_size = payload_num_bytes();
  Message rebuilt(name(), flags(), payload_size, count, 0, &handles_, 0);
  handles_.clear();
  rebuilt.mutable_header()->interface_id = interface_id();
  rebuilt.mutable_header()->trace_nonce = header()->trace_nonce;
  if (version() != 0) rebuilt.mutable_header()->request_id = request_id();
  rebuilt.receiver_connection_group_ = receiver_connection_group_;
  rebuilt.interface_name_ = interface_name_;
  rebuilt.associated_endpoint_handles_ =
      std::move(associated_endpoint_handles_);
  associated_endpoint_handles_.clear();
  const size_t payload_offset =
      rebuilt.payload_buffer_.Allocate(payload_size);
  // Copied before the move assignment, since payload() points into the old message, which that
  // assignment destroys.
  if (payload_size) {
    std::memcpy(rebuilt.mutable_data() + payload_offset, payload(),
                payload_size);
  }
  *this = std::move(rebuilt);

  // Three endpoints give 20 bytes, allocated as 24, with the words {20, 3, id, id, id};
  // payload_num_interface_ids() reads the second word.
  const size_t array_size = 8 + 4 * count;
  const size_t array_offset = payload_buffer_.Allocate(array_size);
  auto* array = reinterpret_cast<uint32_t*>(mutable_data() + array_offset);
  array[0] = static_cast<uint32_t>(array_size);
  array[1] = static_cast<uint32_t>(count);
  mutable_header()->payload_interface_ids =
      array_offset - offsetof(MessageHeader, payload_interface_ids);
  for (size_t i = 0; i < count; ++i) {
    // The handle is moved out first: the router may be re-entered.
    array[2 + i] =
        controller->AssignInterfaceId(associated_endpoint_handles_[i]);
    // The data may not move while ids are written: nothing allocates here.
    array = reinterpret_cast<uint32_t*>(mutable_data() + array_offset);
  }
  associated_endpoint_handles_.clear();
}

// An invalid id also yields an entry, so entries keep the order of the list. A valid id without a
// local endpoint makes the result false, but the loop goes on so that the remaining ids are still
// claimed.
bool Message::ExtractAssociatedEndpoints(EndpointGroupController* controller) {
  if (!serialized_ || IsNull()) return true;
  const uint32_t count = payload_num_interface_ids();
  if (!count) return true;
  auto* ids = const_cast<uint32_t*>(payload_interface_ids());
  bool ok = true;
  associated_endpoint_handles_.reserve(associated_endpoint_handles_.size() +
                                       count);
  for (uint32_t i = 0; i < count; ++i) {
    ScopedInterfaceEndpointHandle handle =
        controller->MakeLocalEndpointHandle(ids[i]);
    if (IsValidInterfaceId(ids[i]) && !handle.IsValid()) ok = false;
    associated_endpoint_handles_.push_back(std::move(handle));
    // Once claimed, the id is erased in the message bytes, so that a second extraction or
    // NotifyPeerClosureOfAttachedEndpoints does not meet it again.
    ids[i] = kInvalidInterfaceId;
  }
  return ok;
}

void Message::NotifyPeerClosureOfAttachedEndpoints(
    EndpointGroupController* controller) {
  if (IsNull() || !controller || version() < 2) return;
  const uint32_t count = payload_num_interface_ids();
  const uint32_t* ids = payload_interface_ids();
  for (uint32_t i = 0; i < count; ++i) {
    controller->NotifyLocalEndpointOfPeerClosure(ids[i]);
  }
}

void Message::ForceSerialize() {
  if (IsNull()) return;
  // A failed precondition leaves this object as it is. Any other result, failures included, goes
  // on to read the message again from its handle.
  if (SystemThunks::SerializeMessage(handle_, nullptr) ==
      LUMO_RESULT_FAILED_PRECONDITION) {
    return;
  }
  const LumoMessageHandle handle = std::exchange(handle_, 0);
  Reset();
  *this = Message(handle);
  // Bytes that cannot be read as a message are not kept.
  if (IsNull()) SystemThunks::DestroyMessage(handle);
}

// Sealing comes first, while the buffer still knows its message; handle_ is then taken out so that
// Reset does not destroy what the caller receives and now owns.
LumoMessageHandle Message::TakeSystemMessage() {
  payload_buffer_.Seal();
  LumoMessageHandle handle = std::exchange(handle_, 0);
  Reset();
  return handle;
}

void Message::ReportBadMessage(std::string_view error) {
  // The report is all the sender can be told; there is nothing to do when
  // the core cannot pass it on.
  (void)NotifyBadMessage(handle_, error);
}

bool PassThroughFilter::Accept(Message*) {
  TRACE_EVENT_BEGIN(kMessageTraceCategory, "PassThroughFilter::Accept");
  TRACE_EVENT_END(kMessageTraceCategory);
  return true;
}

// fetch_add returns the old value in one atomic step, so concurrent callers get different slots:
// 0x4C550000 first, then 0x4C550001.
int32_t NextSequenceLocalSlot() {
  // Far from small numbers other users of the storage might pick.
  static std::atomic<int32_t> next{0x4C550000};
  return next.fetch_add(1);
}

}  // namespace lumo
