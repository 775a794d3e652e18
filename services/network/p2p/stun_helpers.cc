/*
 * Recognises whole STUN messages from their header and decides whether STUN bytes still fit a
 * per-period budget. The recognition functions keep no state, while the throttler carries the
 * bytes used and the period's end from one packet to the next, so its answers depend on the order
 * of calls.
 */
#include "services/network/p2p/stun_helpers.h"

namespace network {

bool GetStunPacketType(std::span<const uint8_t> packet, StunMessageType* type) {
  if (packet.size() < kStunHeaderSize) return false;
  const size_t length = (size_t{packet[2]} << 8) | packet[3];
  if (length != packet.size() - kStunHeaderSize) return false;
  if (packet[4] != 0x21 || packet[5] != 0x12 || packet[6] != 0xA4 ||
      packet[7] != 0x42) {
    return false;
  }
  // The enum has a fixed underlying type, so casting an unlisted value such as 0x0005 is well
  // defined; it matches no case and `*type` stays untouched.
  const uint16_t value = static_cast<uint16_t>((packet[0] << 8) | packet[1]);
  switch (static_cast<StunMessageType>(value)) {
    case StunMessageType::kBindingRequest:
    case StunMessageType::kBindingResponse:
    case StunMessageType::kBindingErrorResponse:
    case StunMessageType::kSharedSecretRequest:
    case StunMessageType::kSharedSecretResponse:
    case StunMessageType::kSharedSecretErrorResponse:
    case StunMessageType::kAllocateRequest:
    case StunMessageType::kAllocateResponse:
    case StunMessageType::kAllocateErrorResponse:
    case StunMessageType::kSendRequest:
    case StunMessageType::kSendResponse:
    case StunMessageType::kSendErrorResponse:
    case StunMessageType::kDataIndication:
      *type = static_cast<StunMessageType>(value);
      return true;
  }
  return false;
}

bool IsRequestOrResponse(StunMessageType type) {
  return type == StunMessageType::kBindingRequest ||
         type == StunMessageType::kAllocateRequest ||
         type == StunMessageType::kBindingResponse ||
         type == StunMessageType::kAllocateResponse;
}

StunMessageThrottler::StunMessageThrottler(base::MonotonicClockSource* clock)
    : clock_(clock) {}

bool StunMessageThrottler::DropNextPacket(size_t size) {
  const double now = clock_->Now().SinceOrigin().InSecondsF();
  const bool period_over = now > period_end_;
  // Once the period is over, only the packet's own size counts, because `used_` still holds the
  // old total. A packet over the limit fails both tests, so it is dropped without opening a new
  // period.
  const bool passes = (period_over && size <= kMaxBytesPerPeriod) ||
                      used_ + size <= kMaxBytesPerPeriod;
  if (!passes) return true;
  if (period_over) {
    period_start_ = now;
    period_end_ = now + period_seconds_;
    used_ = size;
  } else {
    used_ += size;
  }
  return false;
}

}  // namespace network
