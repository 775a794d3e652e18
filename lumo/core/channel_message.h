// The bytes of one message on a channel's stream, and the ChannelMessage
// objects through which messages are built, queued and written.
//
// Two framings exist and a connection uses one of them for its whole life:
// the node layer's frames (NexoFrameHeader) and the classic frames, whose
// ShortHeader and FullHeader share the size field (bytes 0-3) and the type
// field (bytes 6-7). Descriptors never travel inside the bytes: headers only
// count them.

#ifndef LUMO_CORE_CHANNEL_MESSAGE_H_
#define LUMO_CORE_CHANNEL_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "lumo/core/platform_handle.h"

namespace lumo::core {

enum class ChannelMessageType : uint16_t {
  LEGACY_DATA = 0,
  DATA = 1,
  UPGRADE_OFFER = 2,
  UPGRADE_ACCEPT = 3,
  UPGRADE_REJECT = 4,
};

struct ShortHeader {
  uint32_t num_bytes;
  uint16_t num_handles;
  uint16_t type;
};
static_assert(sizeof(ShortHeader) == 8);

struct FullHeader {
  uint32_t num_bytes;
  uint16_t num_header_bytes;
  uint16_t type;
  uint16_t num_handles;
  uint8_t padding[6];
};
static_assert(sizeof(FullHeader) == 16);

struct NexoFrameHeader {
  uint16_t size;
  uint16_t num_handles;
  uint32_t num_bytes;
  // The sender's monotonic clock in microseconds when the message was built.
  int64_t creation_time;
};
static_assert(sizeof(NexoFrameHeader) == 16);
// A node-layer header may stop after its sizes: the creation time is there
// only in headers of 16 bytes and more.
inline constexpr size_t kNexoFrameMinimumHeaderSize = 8;

// Node-layer frames have no type field, yet the shared-memory upgrade needs
// three messages of the channel's own (offer, accept, reject) on that
// framing. They are told apart by an extended header: a NexoFrameHeader
// whose `size` is 24 (at least 24 on reading), followed by this 8-byte
// extension. The payload starts at `size`, as in every node-layer frame, so
// a reader that skips extra header bytes still finds it. The node layer's
// own frames are always written with `size` 16 and never carry the marker.
struct NexoControlExtension {
  // kNexoControlMarker: "CTRL" in memory.
  uint32_t marker;
  // A ChannelMessageType from UPGRADE_OFFER on.
  uint16_t type;
  // Written as 0, ignored on reading.
  uint16_t reserved;
};
static_assert(sizeof(NexoControlExtension) == 8);
inline constexpr uint32_t kNexoControlMarker = 0x4c525443;
inline constexpr uint16_t kNexoControlHeaderSize =
    sizeof(NexoFrameHeader) + sizeof(NexoControlExtension);

// A handle on its way out, ready for sending.
using TransitHandle = PlatformHandle;

// Each sendmsg carries at most this many descriptors and needs at least one
// unsent byte to ride on, so a message of `num_bytes` carries at most
// num_bytes * 128 handles.
bool CanCarryHandles(size_t num_bytes, size_t num_handles);

class ChannelMessage {
 public:
  ChannelMessage(const ChannelMessage&) = delete;
  ChannelMessage& operator=(const ChannelMessage&) = delete;
  // Closes every attached handle still held.
  virtual ~ChannelMessage();

  // The buffer as (pointer, capacity).
  virtual std::pair<const uint8_t*, size_t> Data() const = 0;
  virtual std::pair<uint8_t*, size_t> MutableData();
  virtual size_t PayloadCapacity() const = 0;
  virtual bool HasHandles() const = 0;
  virtual bool IsLegacy() const;
  virtual ShortHeader* ShortHeaderView();
  virtual FullHeader* FullHeaderView();
  virtual void AttachHandles(std::vector<PlatformHandle> handles);
  virtual void AttachTransitHandles(std::vector<TransitHandle> handles);
  virtual std::vector<TransitHandle> TakeHandles() = 0;
  virtual void GrowPayload(size_t new_payload_size);

  // The whole message's size, equal to the header's num_bytes.
  size_t size() const { return size_; }

 protected:
  ChannelMessage() = default;

  size_t size_ = 0;
};

// Classic framing: a heap buffer with the header at its start.
class FramedMessage final : public ChannelMessage {
 public:
  FramedMessage(size_t capacity, size_t payload_size, size_t max_handles,
                ChannelMessageType type);
  ~FramedMessage() override;

  std::pair<const uint8_t*, size_t> Data() const override {
    return {buffer_, buffer_capacity_};
  }
  std::pair<uint8_t*, size_t> MutableData() override {
    return {buffer_, buffer_capacity_};
  }
  size_t PayloadCapacity() const override {
    return buffer_capacity_ - header_size();
  }
  bool HasHandles() const override { return !handles_.empty(); }
  bool IsLegacy() const override;
  ShortHeader* ShortHeaderView() override;
  FullHeader* FullHeaderView() override;
  void AttachTransitHandles(std::vector<TransitHandle> handles) override;
  std::vector<TransitHandle> TakeHandles() override {
    return std::move(handles_);
  }
  void GrowPayload(size_t new_payload_size) override;

  uint8_t* payload();
  size_t payload_size() const;

 private:
  size_t header_size() const;
  size_t payload_offset() const;

  uint8_t* buffer_ = nullptr;
  size_t buffer_capacity_ = 0;
  const size_t max_handles_;
  std::vector<TransitHandle> handles_;
};

// Node-layer framing with handles, or too large to keep inline: a heap
// buffer of exactly the message's size.
class NexoBufferMessage final : public ChannelMessage {
 public:
  NexoBufferMessage(std::span<const uint8_t> bytes,
                    std::vector<TransitHandle> handles);
  // A frame whose header is followed by `extra_header` before `bytes`; the
  // header's `size` covers both.
  NexoBufferMessage(std::span<const uint8_t> extra_header,
                    std::span<const uint8_t> bytes,
                    std::vector<TransitHandle> handles);
  // A frame without handles whose header was made already (and may be
  // partly sent): `header` exactly, then `bytes`.
  NexoBufferMessage(const NexoFrameHeader& header,
                    std::span<const uint8_t> bytes);
  ~NexoBufferMessage() override;

  std::pair<const uint8_t*, size_t> Data() const override {
    return {buffer_.get(), size_};
  }
  size_t PayloadCapacity() const override { return size_; }
  bool HasHandles() const override { return !handles_.empty(); }
  std::vector<TransitHandle> TakeHandles() override {
    return std::move(handles_);
  }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  std::vector<TransitHandle> handles_;
};

// Node-layer framing of a small message without handles: the bytes live in
// the object itself, so such a message costs one allocation.
class InlineMessage final : public ChannelMessage {
 public:
  static constexpr size_t kCapacity = 232;

  explicit InlineMessage(std::span<const uint8_t> bytes);

  std::pair<const uint8_t*, size_t> Data() const override {
    return {storage_, kCapacity};
  }
  std::pair<uint8_t*, size_t> MutableData() override {
    return {storage_, kCapacity};
  }
  size_t PayloadCapacity() const override {
    return kCapacity - sizeof(NexoFrameHeader);
  }
  bool HasHandles() const override { return false; }
  ShortHeader* ShortHeaderView() override;
  FullHeader* FullHeaderView() override;
  std::vector<TransitHandle> TakeHandles() override { return {}; }

 private:
  alignas(8) uint8_t storage_[kCapacity];
};

// A DATA message whose capacity equals its payload size.
std::unique_ptr<FramedMessage> MakeFramedMessage(size_t payload_size,
                                                 size_t max_handles);
std::unique_ptr<FramedMessage> MakeFramedMessage(size_t capacity,
                                                 size_t payload_size,
                                                 size_t max_handles,
                                                 ChannelMessageType type);

// A node-layer message carrying `bytes` and `handles`. Null when the
// message has more handles than its bytes can carry (CanCarryHandles); the
// handles are then closed.
std::unique_ptr<ChannelMessage> MakeNexoMessage(
    std::span<const uint8_t> bytes, std::vector<PlatformHandle> handles);

// A control message of the channel's own in node-layer framing: `type`
// in the extended header, then `payload`. Null, with the handles closed,
// when the bytes cannot carry that many handles.
std::unique_ptr<ChannelMessage> MakeNexoControlMessage(
    ChannelMessageType type, std::span<const uint8_t> payload,
    std::vector<PlatformHandle> handles);

// The control type of the node-layer frame starting at `frame`, whose
// header `header` was validated (so `header.size` bytes are there);
// nothing for a data frame.
std::optional<uint16_t> NexoControlTypeOf(const uint8_t* frame,
                                          const NexoFrameHeader& header);

// The monotonic clock in microseconds, as frames carry it.
int64_t NexoFrameTimeNow();

// The header of a node-layer data frame of `total` bytes (header
// included) announcing `num_handles` handles, stamped with the time now.
NexoFrameHeader MakeNexoFrameHeader(size_t total, size_t num_handles);

}  // namespace lumo::core

#endif  // LUMO_CORE_CHANNEL_MESSAGE_H_
