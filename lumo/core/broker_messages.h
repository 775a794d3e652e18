// The messages a broker and its clients exchange: classic DATA frames whose
// payload starts with this header.

#ifndef LUMO_CORE_BROKER_MESSAGES_H_
#define LUMO_CORE_BROKER_MESSAGES_H_

#include <cstdint>

namespace lumo::core {

enum class BrokerMessageType : uint32_t {
  CHANNEL_HANDLE = 0,
  SHARED_BUFFER_REQUEST = 1,
  SHARED_BUFFER_RESPONSE = 2,
};

struct BrokerMessageHeader {
  BrokerMessageType type;
  uint32_t padding;
};
static_assert(sizeof(BrokerMessageHeader) == 8);

struct SharedBufferRequestData {
  uint32_t size;
};

// The region's identifier, all zero when no region could be made.
struct SharedBufferResponseData {
  uint64_t guid_high;
  uint64_t guid_low;
};

inline constexpr uint32_t kSharedBufferRequestPayloadSize =
    sizeof(BrokerMessageHeader) + sizeof(SharedBufferRequestData);
inline constexpr uint32_t kSharedBufferResponsePayloadSize =
    sizeof(BrokerMessageHeader) + sizeof(SharedBufferResponseData);
static_assert(kSharedBufferRequestPayloadSize == 12);
static_assert(kSharedBufferResponsePayloadSize == 24);

}  // namespace lumo::core

#endif  // LUMO_CORE_BROKER_MESSAGES_H_
