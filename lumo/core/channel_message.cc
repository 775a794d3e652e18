#include "lumo/core/channel_message.h"

#include <cstdlib>
#include <cstring>

#include "base/check.h"
#include "base/check_op.h"
#include "base/notreached.h"
#include "base/time/time.h"
#include "lumo/core/platform_socket.h"

namespace lumo::core {

bool CanCarryHandles(size_t num_bytes, size_t num_handles) {
  const size_t batches = (num_handles + kMaxDescriptorsPerMessage - 1) /
                         kMaxDescriptorsPerMessage;
  return batches <= num_bytes;
}

int64_t NexoFrameTimeNow() {
  return (base::MonotonicNow() - base::MonotonicTime()).InMicroseconds();
}

// What a representation does not support is a caller's mistake.
ChannelMessage::~ChannelMessage() = default;
std::pair<uint8_t*, size_t> ChannelMessage::MutableData() { NOTREACHED(); }
bool ChannelMessage::IsLegacy() const { NOTREACHED(); }
ShortHeader* ChannelMessage::ShortHeaderView() { NOTREACHED(); }
FullHeader* ChannelMessage::FullHeaderView() { NOTREACHED(); }
void ChannelMessage::AttachTransitHandles(std::vector<TransitHandle>) {
  NOTREACHED();
}
void ChannelMessage::GrowPayload(size_t) { NOTREACHED(); }

void ChannelMessage::AttachHandles(std::vector<PlatformHandle> handles) {
  std::vector<TransitHandle> transit;
  transit.reserve(handles.size());
  for (PlatformHandle& handle : handles) transit.push_back(std::move(handle));
  AttachTransitHandles(std::move(transit));
}

FramedMessage::FramedMessage(size_t capacity, size_t payload_size,
                             size_t max_handles, ChannelMessageType type)
    : max_handles_(max_handles) {
  const size_t header = type == ChannelMessageType::LEGACY_DATA
                            ? sizeof(ShortHeader)
                            : sizeof(FullHeader);
  buffer_capacity_ = capacity + header;
  CHECK_NE(buffer_capacity_, 0u);
  CHECK_LE(payload_size, capacity);
  CHECK_LE(payload_size + header, uint64_t{UINT32_MAX});
  // Only the header is cleared: the caller writes the payload.
  buffer_ = static_cast<uint8_t*>(std::malloc(buffer_capacity_));
  CHECK(buffer_) << "out of memory for a " << buffer_capacity_
                 << "-byte message";
  std::memset(buffer_, 0, header);
  size_ = payload_size + header;
  auto* view = reinterpret_cast<ShortHeader*>(buffer_);
  view->num_bytes = static_cast<uint32_t>(size_);
  view->type = static_cast<uint16_t>(type);
  if (type == ChannelMessageType::LEGACY_DATA) {
    CHECK_LE(max_handles, size_t{UINT16_MAX});
    view->num_handles = static_cast<uint16_t>(max_handles);
  } else {
    FullHeaderView()->num_header_bytes = sizeof(FullHeader);
  }
}

FramedMessage::~FramedMessage() { std::free(buffer_); }

bool FramedMessage::IsLegacy() const {
  return reinterpret_cast<const ShortHeader*>(buffer_)->type == 0;
}

ShortHeader* FramedMessage::ShortHeaderView() {
  return reinterpret_cast<ShortHeader*>(buffer_);
}

FullHeader* FramedMessage::FullHeaderView() {
  return reinterpret_cast<FullHeader*>(buffer_);
}

size_t FramedMessage::header_size() const {
  return IsLegacy() ? sizeof(ShortHeader) : sizeof(FullHeader);
}

size_t FramedMessage::payload_offset() const {
  if (IsLegacy()) return sizeof(ShortHeader);
  return reinterpret_cast<const FullHeader*>(buffer_)->num_header_bytes;
}

uint8_t* FramedMessage::payload() { return buffer_ + payload_offset(); }

size_t FramedMessage::payload_size() const { return size_ - payload_offset(); }

void FramedMessage::AttachTransitHandles(std::vector<TransitHandle> handles) {
  if (IsLegacy()) {
    const size_t announced = ShortHeaderView()->num_handles;
    CHECK(announced != 0 || handles.empty());
    if (announced != 0) {
      CHECK_EQ(handles.size(), announced);
    }
  } else {
    CHECK(max_handles_ != 0 || handles.empty());
    CHECK_LE(handles.size(), max_handles_);
    FullHeaderView()->num_handles = static_cast<uint16_t>(handles.size());
  }
  CHECK(CanCarryHandles(size_, handles.size()))
      << handles.size() << " handles cannot ride on " << size_ << " bytes";
  handles_ = std::move(handles);
}

void FramedMessage::GrowPayload(size_t new_payload_size) {
  const size_t header = header_size();
  const size_t capacity = buffer_capacity_ - header;
  if (new_payload_size > capacity) {
    const size_t grown = header + std::max(2 * capacity, new_payload_size);
    auto* bigger = static_cast<uint8_t*>(std::realloc(buffer_, grown));
    CHECK(bigger) << "out of memory for a " << grown << "-byte message";
    buffer_ = bigger;
    buffer_capacity_ = grown;
  }
  CHECK_LE(header + new_payload_size, uint64_t{UINT32_MAX});
  size_ = header + new_payload_size;
  ShortHeaderView()->num_bytes = static_cast<uint32_t>(size_);
}

namespace {

void WriteNexoHeader(uint8_t* buffer, size_t total, size_t num_handles,
                     size_t header_size = sizeof(NexoFrameHeader)) {
  NexoFrameHeader header = MakeNexoFrameHeader(total, num_handles);
  header.size = static_cast<uint16_t>(header_size);
  std::memcpy(buffer, &header, sizeof(header));
}

}  // namespace

NexoFrameHeader MakeNexoFrameHeader(size_t total, size_t num_handles) {
  NexoFrameHeader header;
  header.size = static_cast<uint16_t>(sizeof(NexoFrameHeader));
  header.num_handles = static_cast<uint16_t>(num_handles);
  header.num_bytes = static_cast<uint32_t>(total);
  header.creation_time = NexoFrameTimeNow();
  return header;
}

NexoBufferMessage::NexoBufferMessage(std::span<const uint8_t> bytes,
                                     std::vector<TransitHandle> handles)
    : handles_(std::move(handles)) {
  size_ = bytes.size() + sizeof(NexoFrameHeader);
  buffer_.reset(new uint8_t[size_]);
  WriteNexoHeader(buffer_.get(), size_, handles_.size());
  if (!bytes.empty()) {
    std::memcpy(buffer_.get() + sizeof(NexoFrameHeader), bytes.data(),
                bytes.size());
  }
}

NexoBufferMessage::NexoBufferMessage(std::span<const uint8_t> extra_header,
                                     std::span<const uint8_t> bytes,
                                     std::vector<TransitHandle> handles)
    : handles_(std::move(handles)) {
  const size_t header_size = sizeof(NexoFrameHeader) + extra_header.size();
  CHECK_LE(header_size, size_t{UINT16_MAX});
  size_ = header_size + bytes.size();
  buffer_.reset(new uint8_t[size_]);
  WriteNexoHeader(buffer_.get(), size_, handles_.size(), header_size);
  if (!extra_header.empty()) {
    std::memcpy(buffer_.get() + sizeof(NexoFrameHeader), extra_header.data(),
                extra_header.size());
  }
  if (!bytes.empty()) {
    std::memcpy(buffer_.get() + header_size, bytes.data(), bytes.size());
  }
}

NexoBufferMessage::NexoBufferMessage(const NexoFrameHeader& header,
                                     std::span<const uint8_t> bytes) {
  size_ = sizeof(NexoFrameHeader) + bytes.size();
  CHECK_EQ(size_t{header.num_bytes}, size_);
  buffer_.reset(new uint8_t[size_]);
  std::memcpy(buffer_.get(), &header, sizeof(header));
  if (!bytes.empty()) {
    std::memcpy(buffer_.get() + sizeof(NexoFrameHeader), bytes.data(),
                bytes.size());
  }
}

NexoBufferMessage::~NexoBufferMessage() = default;

InlineMessage::InlineMessage(std::span<const uint8_t> bytes) {
  size_ = bytes.size() + sizeof(NexoFrameHeader);
  CHECK_LE(size_, kCapacity);
  WriteNexoHeader(storage_, size_, 0);
  if (!bytes.empty()) {
    std::memcpy(storage_ + sizeof(NexoFrameHeader), bytes.data(),
                bytes.size());
  }
}

ShortHeader* InlineMessage::ShortHeaderView() {
  return reinterpret_cast<ShortHeader*>(storage_);
}

FullHeader* InlineMessage::FullHeaderView() {
  return reinterpret_cast<FullHeader*>(storage_);
}

std::unique_ptr<FramedMessage> MakeFramedMessage(size_t payload_size,
                                                 size_t max_handles) {
  return MakeFramedMessage(payload_size, payload_size, max_handles,
                           ChannelMessageType::DATA);
}

std::unique_ptr<FramedMessage> MakeFramedMessage(size_t capacity,
                                                 size_t payload_size,
                                                 size_t max_handles,
                                                 ChannelMessageType type) {
  return std::make_unique<FramedMessage>(capacity, payload_size, max_handles,
                                         type);
}

std::unique_ptr<ChannelMessage> MakeNexoMessage(
    std::span<const uint8_t> bytes, std::vector<PlatformHandle> handles) {
  const size_t total = bytes.size() + sizeof(NexoFrameHeader);
  if (handles.empty() && total <= InlineMessage::kCapacity) {
    return std::make_unique<InlineMessage>(bytes);
  }
  if (!CanCarryHandles(total, handles.size())) return nullptr;
  return std::make_unique<NexoBufferMessage>(bytes, std::move(handles));
}

std::unique_ptr<ChannelMessage> MakeNexoControlMessage(
    ChannelMessageType type, std::span<const uint8_t> payload,
    std::vector<PlatformHandle> handles) {
  const size_t total = kNexoControlHeaderSize + payload.size();
  if (!CanCarryHandles(total, handles.size())) return nullptr;
  const NexoControlExtension extension{kNexoControlMarker,
                                       static_cast<uint16_t>(type), 0};
  std::vector<TransitHandle> transit;
  transit.reserve(handles.size());
  for (PlatformHandle& handle : handles) transit.push_back(std::move(handle));
  return std::make_unique<NexoBufferMessage>(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&extension),
                               sizeof(extension)),
      payload, std::move(transit));
}

std::optional<uint16_t> NexoControlTypeOf(const uint8_t* frame,
                                          const NexoFrameHeader& header) {
  if (header.size < kNexoControlHeaderSize) return std::nullopt;
  NexoControlExtension extension;
  std::memcpy(&extension, frame + sizeof(NexoFrameHeader), sizeof(extension));
  if (extension.marker != kNexoControlMarker) return std::nullopt;
  return extension.type;
}

}  // namespace lumo::core
