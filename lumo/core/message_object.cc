/*
 * Keeps a message either as a payload with handles or as a context that Serialize turns into a
 * payload through the caller's callback. A writer grows the payload with AppendData until one call
 * commits it; GetData refuses a message that is neither committed nor read from a parcel. Outgoing
 * data-pipe ends get their portals appended to the handle list. Incoming content is copied in by
 * AdoptParcel, or by UnwrapBoxedMessage when it travelled in a box, and the portals then go back
 * to their ends.
 */
#include "lumo/core/message_object.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>

#include "base/check_op.h"
#include "lumo/core/core_state.h"
#include "lumo/core/data_pipe.h"
#include "lumo/core/lumo_features.h"

namespace lumo::core {

namespace {

constexpr uint64_t kMinimumCapacity = 32;

// Off by default: growth doubles the bytes held, not the capacity.
bool GeometricGrowthFixEnabled() {
  return IsLumoFeatureEnabled(kLumoFixGeometricBufferGrowth);
}

// Sizes are kept in 64 bits but reported in 32; one that does not fit stops the process instead of
// being cut short.
uint32_t CheckedUint32(uint64_t value) {
  CHECK_LE(value, std::numeric_limits<uint32_t>::max());
  return static_cast<uint32_t>(value);
}

// Whether a non-zero handle appears twice among those held and those added.
// A message owns one reference per listed handle: one listed twice would be
// closed twice with the message, or reach the reader as two handles backed
// by a single reference.
bool ListsAHandleTwice(const std::vector<LumoHandle>& held,
                       const LumoHandle* added, uint32_t num_added) {
  std::vector<LumoHandle> all;
  all.reserve(held.size() + num_added);
  for (LumoHandle handle : held) {
    if (handle) all.push_back(handle);
  }
  for (uint32_t i = 0; i < num_added; ++i) {
    if (added[i]) all.push_back(added[i]);
  }
  // Sorting brings equal handles together: held {5, 0} and added {7, 5} give {5, 7, 5}, then {5,
  // 5, 7}, and the neighbouring fives are found. Zeros were left out above, so they may repeat.
  std::sort(all.begin(), all.end());
  return std::adjacent_find(all.begin(), all.end()) != all.end();
}

}  // namespace


MessageObject::~MessageObject() {
  const NexoAPI& api = GetNexoApi();
  // A zero entry is a handle already given away, as SerializeBoxed leaves them, and must not be
  // closed here as well.
  for (LumoHandle handle : handles_) {
    if (handle) api.Close(handle, 0, nullptr);
  }
  if (destructor_) destructor_(context_);
  if (parcel_) api.Close(parcel_, 0, nullptr);
}

LumoResult MessageObject::ReserveCapacity(uint32_t payload_size,
                                          uint32_t* buffer_size) {
  if (context_ || size_committed_ || size_) {
    return LUMO_RESULT_FAILED_PRECONDITION;
  }
  // A request for 10 bytes reserves 32, one for 100 reserves 100. The size stays 0, but storage_
  // is now set, so SetContext and Serialize refuse the message from here on.
  capacity_ = std::max<uint64_t>(payload_size, kMinimumCapacity);
  storage_ = std::make_unique<uint8_t[]>(capacity_);
  size_ = 0;
  if (buffer_size) *buffer_size = CheckedUint32(capacity_);
  return LUMO_RESULT_OK;
}

// Growth may move the payload to a new block, so a buffer pointer from an earlier call must not be
// used after this one. Once a call has passed `commit`, further calls are refused.
LumoResult MessageObject::AppendData(uint32_t additional_payload_size,
                                     const LumoHandle* handles,
                                     uint32_t num_handles, bool commit,
                                     void** buffer, uint32_t* buffer_size) {
  if (context_ || size_committed_) return LUMO_RESULT_FAILED_PRECONDITION;
  if (num_handles && !handles) return LUMO_RESULT_INVALID_ARGUMENT;
  // Refused before anything changes: the message and the handles stay the
  // caller's as they were.
  if (ListsAHandleTwice(handles_, handles, num_handles)) {
    return LUMO_RESULT_INVALID_ARGUMENT;
  }
  const uint64_t new_size = size_ + additional_payload_size;
  const uint64_t required = std::max(new_size, kMinimumCapacity);
  if (capacity_ < required) {
    // With 40 bytes held in a capacity of 100, appending 70 needs 110. Doubling the size gives
    // only 80, so the new capacity is 110; with the feature on, doubling the capacity gives 200.
    const uint64_t base = GeometricGrowthFixEnabled() ? capacity_ : size_;
    const uint64_t new_capacity = std::max(required, 2 * base);
    auto grown = std::make_unique<uint8_t[]>(new_capacity);
    if (storage_) {
      // More than size_ bytes are copied: whatever the writer has already put into the spare
      // capacity survives the move. After a reservation of 100 and an append of 120, all 100 old
      // bytes are kept and the remainder is zero.
      memcpy(grown.get(), storage_.get(), std::min(capacity_, new_size));
    }
    storage_ = std::move(grown);
    capacity_ = new_capacity;
  }
  size_ = new_size;
  // From here the message owns the handles and closes them unless they are taken out again.
  handles_.insert(handles_.end(), handles, handles + num_handles);
  if (buffer) *buffer = storage_.get();
  if (buffer_size) *buffer_size = CheckedUint32(capacity_);
  size_committed_ = commit;
  return LUMO_RESULT_OK;
}

LumoResult MessageObject::GetData(bool want_handles, void** buffer,
                                  uint32_t* num_bytes, LumoHandle* handles,
                                  uint32_t* num_handles) {
  if (context_ || (!parcel_ && !size_committed_)) {
    return LUMO_RESULT_FAILED_PRECONDITION;
  }
  // Handles are given out once, while the bytes can be read again and again. A message that never
  // had handles does not set the flag and keeps answering OK.
  if (want_handles && handles_taken_) return LUMO_RESULT_NOT_FOUND;
  if (buffer) *buffer = storage_.get();
  if (num_bytes) *num_bytes = CheckedUint32(size_);
  if (!want_handles || handles_.empty()) return LUMO_RESULT_OK;
  if (!num_handles) return LUMO_RESULT_RESOURCE_EXHAUSTED;
  // `num_handles` carries the room in and the count out. With 3 handles and room for 2, it is set
  // to 3 and no handle moves, so the caller can try again with a larger array.
  const uint32_t capacity = *num_handles;
  *num_handles = CheckedUint32(handles_.size());
  if (!handles || capacity < handles_.size()) {
    return LUMO_RESULT_RESOURCE_EXHAUSTED;
  }
  std::copy(handles_.begin(), handles_.end(), handles);
  handles_.clear();
  handles_taken_ = true;
  return LUMO_RESULT_OK;
}

LumoResult MessageObject::SetContext(uintptr_t context,
                                     LumoMessageContextSerializer serializer,
                                     LumoMessageContextDestructor destructor) {
  if (context && context_) return LUMO_RESULT_ALREADY_EXISTS;
  if (parcel_ || storage_ || !handles_.empty()) {
    return LUMO_RESULT_FAILED_PRECONDITION;
  }
  // A zero context clears the context, but the callbacks given with it are
  // kept: the destructor still runs, with 0, when the message goes.
  context_ = context;
  serializer_ = serializer;
  destructor_ = destructor;
  return LUMO_RESULT_OK;
}

LumoResult MessageObject::GetContext(uintptr_t* context) const {
  if (!context_) return LUMO_RESULT_NOT_FOUND;
  if (context) *context = context_;
  return LUMO_RESULT_OK;
}

LumoResult MessageObject::Serialize() {
  if (parcel_ || storage_ || !handles_.empty()) {
    return LUMO_RESULT_FAILED_PRECONDITION;
  }
  if (!serializer_) return LUMO_RESULT_NOT_FOUND;
  // The context is cleared before the serializer runs, because the serializer fills this message
  // through calls such as AppendData, which refuse while a context is set. Clearing the destructor
  // keeps ~MessageObject from running it a second time.
  const uintptr_t context = std::exchange(context_, 0);
  auto serializer = std::exchange(serializer_, nullptr);
  auto destructor = std::exchange(destructor_, nullptr);
  // The serializer fills this message from the context, which the message
  // no longer owns afterwards.
  serializer(handle(), context);
  if (destructor) destructor(context);
  return LUMO_RESULT_OK;
}

void MessageObject::NotifyBad(const char* error, uint32_t error_num_bytes) {
  CHECK(error || !error_num_bytes);
  const std::string text(error ? error : "", error_num_bytes);
  if (parcel_) {
    // The report is on the heap because it has to outlive this call: it travels as an integer, and
    // the driver's ReportBadTransportActivity turns its context back into such a string and frees
    // it. Without a parcel, or when Reject fails, the process error handler gets the bare text
    // instead.
    auto* report = new std::string("Received bad user message: " + text);
    if (GetNexoApi().Reject(parcel_, reinterpret_cast<uintptr_t>(report), 0,
                            nullptr) == NEXO_RESULT_OK) {
      return;  // The transport owns the report now.
    }
    delete report;
  }
  if (LumoProcessErrorHandler handler = GetDefaultProcessErrorHandler()) {
    handler(text.data(), CheckedUint32(text.size()));
  }
}

LumoResult MessageObject::AdoptParcel(NexoHandle parcel) {
  const NexoAPI& api = GetNexoApi();
  // The parcel belongs to the message from here, even if reading it fails, and is closed by the
  // destructor.
  parcel_ = parcel;
  const void* data = nullptr;
  size_t num_bytes = 0;
  size_t num_handles = 0;
  uintptr_t transaction = 0;
  NexoResult result = api.BeginGet(parcel_, 0, nullptr, &data, &num_bytes,
                                   nullptr, &num_handles, &transaction);
  // The first call offers no room for handles. A parcel that carries some answers with their
  // number, and the second call supplies an array of that length.
  if (result == NEXO_RESULT_RESOURCE_EXHAUSTED) {
    handles_.resize(num_handles);
    result = api.BeginGet(parcel_, 0, nullptr, &data, &num_bytes,
                          handles_.data(), &num_handles, &transaction);
  }
  if (result != NEXO_RESULT_OK) {
    handles_.clear();
    return LUMO_RESULT_FAILED_PRECONDITION;
  }
  handles_.resize(num_handles);
  // The bytes are copied while the transaction is still open, so storage_ does not depend on the
  // parcel's memory after EndGet. An empty payload leaves storage_ null.
  if (num_bytes) {
    storage_ = std::make_unique_for_overwrite<uint8_t[]>(num_bytes);
    memcpy(storage_.get(), data, num_bytes);
  }
  size_ = capacity_ = num_bytes;
  api.EndGet(parcel_, transaction, 0, nullptr, nullptr);
  ReattachDataPipePortals();
  return LUMO_RESULT_OK;
}

namespace {

// The pointer is borrowed: the box behind the handle keeps the pipe. Null covers a zero handle, a
// handle that is no box and a box with another kind of object.
DataPipe* DataPipeInBox(LumoHandle handle) {
  DriverObject* object = nullptr;
  if (!handle || !PeekBox(handle, &object) || !object ||
      object->kind() != DriverObject::kDataPipe) {
    return nullptr;
  }
  return static_cast<DataPipe*>(object);
}

}  // namespace

void MessageObject::AttachDataPipePortals() {
  // SerializeBoxed can run more than once for one message, and a second pass must not append the
  // portals again.
  if (std::exchange(portals_attached_, true)) return;
  // The count is fixed before the loop, so appended portals are not visited themselves. Handles
  // {pipe A, x, pipe B} become {pipe A, x, pipe B, portal A, portal B}.
  const size_t count = handles_.size();
  for (size_t i = 0; i < count; ++i) {
    if (DataPipe* pipe = DataPipeInBox(handles_[i])) {
      handles_.push_back(pipe->TakePortal());
    }
  }
}

void MessageObject::ReattachDataPipePortals() {
  std::vector<DataPipe*> pipes;
  for (LumoHandle handle : handles_) {
    if (DataPipe* pipe = DataPipeInBox(handle)) pipes.push_back(pipe);
  }
  if (pipes.empty()) return;
  // The portals are the last handles; too few handles, or one there that
  // is no portal, means the sender did not attach them. The message is
  // still read, with its data and without handles, so the reader can tell
  // it is malformed rather than lose it and take the pipe for closed.
  if (handles_.size() < 2 * pipes.size()) return CloseHandles();
  // With 5 handles and 2 pipes, the portals start at index 3: entry 3 goes to the first pipe,
  // entry 4 to the second, and the list shrinks to 3.
  const size_t first_portal = handles_.size() - pipes.size();
  for (size_t i = 0; i < pipes.size(); ++i) {
    LumoHandle& portal = handles_[first_portal + i];
    if (!pipes[i]->AdoptPortal(portal)) return CloseHandles();
    portal = 0;  // The end owns it now.
  }
  handles_.resize(first_portal);
}

void MessageObject::CloseHandles() {
  // The list is emptied before the first Close, so the destructor finds nothing left to close
  // twice.
  for (LumoHandle handle : std::exchange(handles_, {})) {
    if (handle) GetNexoApi().Close(handle, 0, nullptr);
  }
}

LumoResult MessageObject::UnwrapBoxedMessage(MessageObject*& unwrapped) {
  unwrapped = nullptr;
  // Only a message without bytes and with exactly one handle can be a wrapper. Anything else
  // returns OK with `unwrapped` null and stays as it was.
  if (size_ || handles_.size() != 1) return LUMO_RESULT_OK;
  const NexoAPI& api = GetNexoApi();
  NexoBoxContents contents{};
  contents.size = sizeof(contents);
  if (api.Unbox(handles_[0], 1, nullptr, &contents) != NEXO_RESULT_OK ||
      (contents.type != NEXO_BOX_TYPE_APPLICATION_OBJECT &&
       contents.type != NEXO_BOX_TYPE_SUBPARCEL)) {
    return LUMO_RESULT_OK;
  }
  // The contents are known to be a message now, so the box is opened for good. Its handle is
  // zeroed in the same step, which keeps it from being closed later.
  api.Unbox(std::exchange(handles_[0], 0), 0, nullptr, &contents);
  handles_.clear();
  if (contents.type == NEXO_BOX_TYPE_APPLICATION_OBJECT) {
    // The box carried the address of a MessageObject in this process; the caller owns that message
    // from here.
    unwrapped = FromHandle(contents.object);
    return LUMO_RESULT_OK;
  }
  // A message that had to be serialised travels as a parcel of its own.
  const NexoHandle subparcel = contents.object;
  auto message = std::make_unique<MessageObject>();
  size_t num_bytes = 0;
  size_t num_handles = 0;
  bool ok = api.Get(subparcel, 0, nullptr, nullptr, &num_bytes, nullptr,
                    &num_handles, nullptr) == NEXO_RESULT_RESOURCE_EXHAUSTED;
  void* buffer = nullptr;
  ok = ok && message->AppendData(CheckedUint32(num_bytes), nullptr, 0, true,
                                 &buffer, nullptr) == LUMO_RESULT_OK;
  if (ok) {
    // Get writes the handles straight into the list, as their values are not known when AppendData
    // sizes the payload.
    message->handles_.resize(num_handles);
    ok = api.Get(subparcel, 0, nullptr, buffer, &num_bytes,
                 message->handles_.data(), &num_handles,
                 nullptr) == NEXO_RESULT_OK;
  }
  api.Close(subparcel, 0, nullptr);
  if (!ok) {
    message->handles_.clear();
    return LUMO_RESULT_DATA_LOSS;
  }
  message->ReattachDataPipePortals();
  unwrapped = message.release();
  return LUMO_RESULT_OK;
}

NexoResult MessageObject::SerializeBoxed(uintptr_t object, uint32_t,
                                         const void*, void* data,
                                         size_t* num_bytes,
                                         NexoHandle* handles,
                                         size_t* num_handles) {
  MessageObject* message = FromHandle(object);
  LumoResult result = message->Serialize();
  if (result >= 1 && result <= 8) return NEXO_RESULT_FAILED_PRECONDITION;
  // Data-pipe ends in the serialised message take their portals along, as
  // they do in a message written serialised.
  message->AttachDataPipePortals();
  // Both capacities are read before the same variables are overwritten with the needed sizes. If
  // either is too small, the content stays in the message and a later call with more room can copy
  // it.
  const size_t byte_capacity = num_bytes ? *num_bytes : 0;
  const size_t handle_capacity = num_handles ? *num_handles : 0;
  if (num_bytes) *num_bytes = message->size_;
  if (num_handles) *num_handles = message->handles_.size();
  if (byte_capacity < message->size_ ||
      handle_capacity < message->handles_.size()) {
    return NEXO_RESULT_RESOURCE_EXHAUSTED;
  }
  if ((byte_capacity && !data) || (handle_capacity && !handles)) {
    return NEXO_RESULT_INVALID_ARGUMENT;
  }
  if (message->size_) memcpy(data, message->storage_.get(), message->size_);
  for (size_t i = 0; i < message->handles_.size(); ++i) {
    // Each handle now belongs to the caller, and the zero left behind keeps DestroyBoxed from
    // closing it.
    handles[i] = std::exchange(message->handles_[i], 0);
  }
  return NEXO_RESULT_OK;
}

// Ends the message together with its box; a context that was never serialised gets its destructor
// run here.
void MessageObject::DestroyBoxed(uintptr_t object, uint32_t, const void*) {
  delete FromHandle(object);
}

}  // namespace lumo::core
