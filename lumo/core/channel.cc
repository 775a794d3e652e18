/*
 * Turns the byte stream of a socket into whole messages and hands them on. The platform part asks
 * for room in the read buffer, receives into it and reports the count; a loop then parses the
 * front message in the framing fixed at construction, gathers its descriptors and gives it to the
 * delegate or the control-message hook. A message leaves the buffer only after its dispatch, so
 * one that lacks bytes or descriptors is parsed again from its start later. The read buffer has no
 * lock, while the delegate pointer, reference count and size limit are atomic.
 */
#include "lumo/core/channel.h"

#include <algorithm>
#include <cstring>

#include "base/check.h"
#include "base/check_op.h"
#include "base/logging.h"
#include "base/metrics/histogram_functions.h"
#include "base/rand_util.h"
#include "base/trace_event/trace_event.h"
#include "lumo/core/process_type.h"

namespace lumo::core {

namespace {

constexpr double kMetricsSampleRate = 0.001;
std::atomic<uint32_t> g_max_message_num_bytes{
    Channel::kDefaultMaxMessageNumBytes};

template <typename T>
T ReadAt(const uint8_t* bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof(T));
  return value;
}

// The limit itself is allowed. Both dispatchers ask this before they report missing bytes, so a
// peer's announced size cannot push the next read hint, and the buffer growth that follows from
// it, above the limit.
bool TooLarge(uint32_t num_bytes) {
  if (num_bytes <= g_max_message_num_bytes.load(std::memory_order_relaxed)) {
    return false;
  }
  LOG(ERROR) << "Message too large: " << num_bytes;
  return true;
}

}  // namespace

ReadBuffer::ReadBuffer()
    : storage_(new uint8_t[kDefaultCapacity]), capacity_(kDefaultCapacity) {}

uint8_t* ReadBuffer::Reserve(size_t n) {
  if (filled_ + n > capacity_) {
    // With 4000 of 4096 bytes filled, asking for 4096 more gives max(8192, 8096) = 8192; asking
    // for 10000 gives 14000. Pointers obtained from the buffer earlier are dead after this.
    const size_t grown = std::max(2 * capacity_, filled_ + n);
    std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
    // Consumed bytes move too, so that both offsets stay valid.
    std::memcpy(bigger.get(), storage_.get(), filled_);
    storage_ = std::move(bigger);
    capacity_ = grown;
  }
  return storage_.get() + filled_;
}

void ReadBuffer::Fill(size_t n) {
  CHECK_LE(filled_ + n, capacity_);
  filled_ += n;
}

void ReadBuffer::Compact(size_t new_capacity) {
  const size_t unconsumed = filled_ - consumed_;
  CHECK_GE(new_capacity, unconsumed);
  std::unique_ptr<uint8_t[]> fresh(new uint8_t[new_capacity]);
  std::memcpy(fresh.get(), storage_.get() + consumed_, unconsumed);
  storage_ = std::move(fresh);
  capacity_ = new_capacity;
  consumed_ = 0;
  filled_ = unconsumed;
}

void ReadBuffer::Consume(size_t n) {
  CHECK_LE(consumed_ + n, filled_);
  consumed_ += n;
  if (consumed_ == filled_) {
    consumed_ = filled_ = 0;
    // A burst that grew the buffer gives the memory back once drained.
    if (capacity_ > kDefaultCapacity) {
      storage_.reset(new uint8_t[kDefaultCapacity]);
      capacity_ = kDefaultCapacity;
    }
  } else if (consumed_ > kDefaultCapacity) {
    // With 10000 bytes filled and 5000 consumed, the remaining 5000 move into a 5000-byte buffer;
    // with 6000 filled, the remaining 1000 get the default 4096.
    Compact(std::max(filled_ - consumed_, kDefaultCapacity));
  }
}

void Channel::SetMaxMessageNumBytes(uint32_t limit) {
  g_max_message_num_bytes.store(limit, std::memory_order_relaxed);
}

uint32_t Channel::GetMaxMessageNumBytes() {
  return g_max_message_num_bytes.load(std::memory_order_relaxed);
}

Channel::Channel(ChannelDelegate* delegate, HandlePolicy handle_policy)
    : nexo_mode_(delegate && delegate->ServesNexo()),
      delegate_(delegate),
      handle_policy_(handle_policy) {}

Channel::~Channel() {
  // Node-layer framing keeps its delegate pointer through ShutDown for this last call, so that
  // delegate must live until the channel is destroyed.
  if (nexo_mode_) {
    if (ChannelDelegate* delegate = delegate_.load()) delegate->ChannelGone();
  }
}

void Channel::AddReference() const {
  // The previous value is compared, so an add at INT32_MAX crashes instead of going unnoticed.
  CHECK_LT(ref_count_.fetch_add(1, std::memory_order_relaxed), INT32_MAX);
}

void Channel::ReleaseReference() const {
  // A previous value of 1 means this was the last reference. Release order publishes each owner's
  // writes, and acquire lets the deleting thread see them before the destructor runs.
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void Channel::ShutDown() {
  ShutDownImpl();
  if (!nexo_mode_) delegate_.store(nullptr);
}

bool Channel::Write(std::span<const uint8_t> bytes,
                    std::vector<PlatformHandle> handles) {
  if (nexo_mode_ && handles.empty() &&
      WriteNexoFrameInPlace(
          MakeNexoFrameHeader(sizeof(NexoFrameHeader) + bytes.size(), 0),
          bytes)) {
    return true;
  }
  std::unique_ptr<ChannelMessage> message =
      MakeNexoMessage(bytes, std::move(handles));
  if (!message) return false;
  Write(std::move(message));
  return true;
}

bool Channel::WriteNexoFrameInPlace(const NexoFrameHeader&,
                                    std::span<const uint8_t>) {
  return false;
}

bool Channel::HandleControlMessage(ChannelMessageType, const void*, size_t,
                                   std::vector<PlatformHandle>) {
  return false;
}

uint8_t* Channel::ReserveReadSpace(size_t* hint) {
  if (*hint == 0) *hint = ReadBuffer::kDefaultCapacity;
  return read_buffer_.Reserve(*hint);
}

bool Channel::ConsumeReceivedBytes(size_t bytes_read, size_t* next_read_hint) {
  *next_read_hint = ReadBuffer::kDefaultCapacity;
  read_buffer_.Fill(bytes_read);
  // The least the dispatchers need to read a message's size fields; a shorter rest stays in the
  // buffer for the next read.
  const size_t header_size =
      nexo_mode_ ? kNexoFrameMinimumHeaderSize : sizeof(ShortHeader);
  while (read_buffer_.filled() - read_buffer_.consumed() >= header_size) {
    const uint8_t* front = read_buffer_.data() + read_buffer_.consumed();
    // A message whose length is no multiple of 8 leaves its successor misaligned: after a 20-byte
    // one at the start, the next begins at offset 20. Moving the rest to the front of a fresh
    // allocation restores the alignment.
    if (reinterpret_cast<uintptr_t>(front) % 8 != 0) {
      read_buffer_.Compact(read_buffer_.capacity());
      front = read_buffer_.data();
    }
    size_t hint = 0;
    // Say 100 bytes hold a 60-byte message and the first 40 of a 90-byte one: the first pass
    // consumes 60, the second sets the next read hint to 50 and returns true.
    const DispatchOutcome outcome = DispatchFrontMessage(
        front, read_buffer_.filled() - read_buffer_.consumed(), &hint);
    switch (outcome) {
      case DispatchOutcome::NeedMoreBytes:
        *next_read_hint = hint;
        return true;
      case DispatchOutcome::NeedMoreHandles:
        return true;
      case DispatchOutcome::Malformed:
        return false;
      case DispatchOutcome::Dispatched:
        if (base::ShouldSampleWithProbability(kMetricsSampleRate)) {
          base::RecordHistogramExactLinear(
              "Lumo.Channel.WriteReceiveMessageProcessType",
              ShortProcessType(), 13);
        }
        // After a dispatch `hint` holds the message's full size. Consuming has to wait until now
        // because the payload handed out points into this buffer, whose storage Consume may
        // replace.
        read_buffer_.Consume(hint);
        *next_read_hint = 0;
        break;
    }
  }
  return true;
}

DispatchOutcome Channel::DispatchFrontMessage(const uint8_t* bytes,
                                              size_t available, size_t* hint) {
  TRACE_EVENT("disabled-by-default-toplevel.ipc", "Lumo dispatch message");
  return nexo_mode_ ? DispatchNexo(bytes, available, hint)
                    : DispatchClassic(bytes, available, hint);
}

DispatchOutcome Channel::CollectHandles(size_t count, const void* payload,
                                        size_t payload_size,
                                        const void* extra_header,
                                        size_t extra_header_size,
                                        std::vector<PlatformHandle>* handles) {
  // Comes before the policy check, so a channel that rejects handles still takes messages without
  // any.
  if (count == 0) return DispatchOutcome::Dispatched;
  if (handle_policy_ == HandlePolicy::kRejectHandles) {
    return DispatchOutcome::Malformed;
  }
  const bool ok =
      nexo_mode_ ? TakeReceivedHandlesForNexo(count, handles)
                 : TakeReceivedHandles(payload, payload_size, count,
                                       extra_header, extra_header_size,
                                       handles);
  if (!ok) return DispatchOutcome::Malformed;
  if (handles->size() < count) {
    handles->clear();
    return DispatchOutcome::NeedMoreHandles;
  }
  return DispatchOutcome::Dispatched;
}

DispatchOutcome Channel::DispatchNexo(const uint8_t* bytes, size_t available,
                                      size_t* hint) {
  // Only the sizes are sure to be there; a creation time is read below
  // once the whole header is.
  NexoFrameHeader header = {};
  // Fields that have not arrived yet stay zero, and nothing beyond the sizes is used until the
  // whole frame is present.
  std::memcpy(&header, bytes, std::min(available, sizeof(header)));
  // The second test keeps the payload size from wrapping around when the header size is subtracted
  // below.
  if (header.size < kNexoFrameMinimumHeaderSize ||
      header.num_bytes < header.size) {
    return DispatchOutcome::Malformed;
  }
  if (TooLarge(header.num_bytes)) return DispatchOutcome::Malformed;
  if (header.num_bytes > available) {
    *hint = header.num_bytes - available;
    return DispatchOutcome::NeedMoreBytes;
  }
  const uint8_t* payload = bytes + header.size;
  const size_t payload_size = header.num_bytes - header.size;
  std::vector<PlatformHandle> handles;
  const DispatchOutcome outcome = CollectHandles(
      header.num_handles, payload, payload_size, nullptr, 0, &handles);
  if (outcome != DispatchOutcome::Dispatched) return outcome;
  if (header.size >= sizeof(NexoFrameHeader) &&
      base::ShouldSampleWithProbability(kMetricsSampleRate)) {
    const int64_t latency = NexoFrameTimeNow() - header.creation_time;
    base::RecordHistogramCustomCounts(
        "Lumo.Channel.WriteToReadLatencyUs",
        static_cast<int32_t>(std::clamp<int64_t>(latency, 0, INT32_MAX)), 1,
        1000000, 100);
  }
  if (const std::optional<uint16_t> type = NexoControlTypeOf(bytes, header)) {
    // The channel's own message: never the delegate's, and a type no layer
    // knows is a protocol error.
    if (*type < static_cast<uint16_t>(ChannelMessageType::UPGRADE_OFFER) ||
        !HandleControlMessage(static_cast<ChannelMessageType>(*type), payload,
                              payload_size, std::move(handles))) {
      return DispatchOutcome::Malformed;
    }
  } else if (ChannelDelegate* delegate = delegate_.load()) {
    delegate->DeliverMessage(payload, payload_size, std::move(handles));
  }
  *hint = header.num_bytes;
  return DispatchOutcome::Dispatched;
}

DispatchOutcome Channel::DispatchClassic(const uint8_t* bytes,
                                         size_t available, size_t* hint) {
  const auto num_bytes = ReadAt<uint32_t>(bytes, 0);
  if (num_bytes < sizeof(ShortHeader)) {
    LOG(ERROR) << "Invalid message size: " << num_bytes;
    return DispatchOutcome::Malformed;
  }
  if (TooLarge(num_bytes)) return DispatchOutcome::Malformed;
  if (num_bytes > available) {
    *hint = num_bytes - available;
    return DispatchOutcome::NeedMoreBytes;
  }
  const auto type = ReadAt<uint16_t>(bytes, offsetof(ShortHeader, type));
  size_t payload_offset = sizeof(ShortHeader);
  size_t num_handles;
  const void* extra_header = nullptr;
  size_t extra_header_size = 0;
  // A legacy message has only the short header with its handle count; the other types carry a full
  // header that states its own length.
  if (type == static_cast<uint16_t>(ChannelMessageType::LEGACY_DATA)) {
    num_handles = ReadAt<uint16_t>(bytes, offsetof(ShortHeader, num_handles));
  } else {
    const auto header_bytes =
        ReadAt<uint16_t>(bytes, offsetof(FullHeader, num_header_bytes));
    // Passing both bounds also means the message covers a whole FullHeader, which the handle count
    // read below relies on.
    if (header_bytes < sizeof(FullHeader) || header_bytes > num_bytes) {
      LOG(ERROR) << "Invalid message header size: " << header_bytes;
      return DispatchOutcome::Malformed;
    }
    payload_offset = header_bytes;
    // With a 16-byte FullHeader, a 40-byte message that claims a 24-byte header has 8 extra header
    // bytes and 16 bytes of payload.
    if (header_bytes > sizeof(FullHeader)) {
      extra_header = bytes + sizeof(FullHeader);
      extra_header_size = header_bytes - sizeof(FullHeader);
    }
    num_handles = ReadAt<uint16_t>(bytes, offsetof(FullHeader, num_handles));
  }
  const size_t payload_size = num_bytes - payload_offset;
  const void* payload = payload_size ? bytes + payload_offset : nullptr;
  std::vector<PlatformHandle> handles;
  const DispatchOutcome outcome =
      CollectHandles(num_handles, payload, payload_size, extra_header,
                     extra_header_size, &handles);
  if (outcome != DispatchOutcome::Dispatched) return outcome;
  if (type <= static_cast<uint16_t>(ChannelMessageType::DATA)) {
    // Loaded once, so the test and the call use the same pointer even if ShutDown clears it
    // meanwhile. Without a delegate the message is dropped but still counts as dispatched, and so
    // is consumed.
    if (ChannelDelegate* delegate = delegate_.load()) {
      delegate->DeliverMessage(payload, payload_size, std::move(handles));
    }
  } else if (!HandleControlMessage(static_cast<ChannelMessageType>(type),
                                   payload, payload_size, std::move(handles))) {
    return DispatchOutcome::Malformed;
  }
  *hint = num_bytes;
  return DispatchOutcome::Dispatched;
}

void Channel::FailChannel(ChannelError error) {
  // After ShutDown with classic framing the pointer is null and the error goes nowhere. A delegate
  // may delete itself inside this call, as BrokerHost does, so no member is touched afterwards.
  if (ChannelDelegate* delegate = delegate_.load()) delegate->ReportError(error);
}

}  // namespace lumo::core
