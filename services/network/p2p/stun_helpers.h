// Recognition of complete STUN messages, the binding and allocate types
// that confirm a peer, and the per-manager budget of STUN bytes sent to
// peers not yet confirmed.

#ifndef SERVICES_NETWORK_P2P_STUN_HELPERS_H_
#define SERVICES_NETWORK_P2P_STUN_HELPERS_H_

#include <cstdint>
#include <span>

#include "base/time/clock_source.h"

namespace network {

enum class StunMessageType : uint16_t {
  kBindingRequest = 0x0001,
  kBindingResponse = 0x0101,
  kBindingErrorResponse = 0x0111,
  kSharedSecretRequest = 0x0002,
  kSharedSecretResponse = 0x0102,
  kSharedSecretErrorResponse = 0x0112,
  kAllocateRequest = 0x0003,
  kAllocateResponse = 0x0103,
  kAllocateErrorResponse = 0x0113,
  kSendRequest = 0x0004,
  kSendResponse = 0x0104,
  kSendErrorResponse = 0x0114,
  kDataIndication = 0x0115,
};

inline constexpr size_t kStunHeaderSize = 20;

// True with `*type` set when `packet` is exactly one STUN message: a
// 20-byte header whose length field counts the rest, the magic cookie and a
// known type.
bool GetStunPacketType(std::span<const uint8_t> packet, StunMessageType* type);

// Binding and allocate requests and responses.
bool IsRequestOrResponse(StunMessageType type);

// 262,144 bytes per one-second period; a period starts with the first
// packet after the previous one ended.
class StunMessageThrottler {
 public:
  static constexpr uint64_t kMaxBytesPerPeriod = 262144;

  // `clock` must outlive the throttler.
  explicit StunMessageThrottler(base::MonotonicClockSource* clock);

  // True when the packet must be dropped; a dropped packet uses no budget.
  [[nodiscard]] bool DropNextPacket(size_t size);

 private:
  base::MonotonicClockSource* const clock_;
  const double period_seconds_ = 1.0;
  uint64_t used_ = 0;
  double period_start_ = 0;
  double period_end_ = 1.0;
};

}  // namespace network

#endif  // SERVICES_NETWORK_P2P_STUN_HELPERS_H_
