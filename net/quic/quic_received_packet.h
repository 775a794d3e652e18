// One received datagram as the QUIC library takes it: a view of bytes the
// caller keeps alive for the call, the receive time and the ECN bits.

#ifndef NET_QUIC_QUIC_RECEIVED_PACKET_H_
#define NET_QUIC_QUIC_RECEIVED_PACKET_H_

#include <cstddef>
#include <string_view>

#include "net/quic/quic_time.h"

namespace net {

class QuicReceivedPacket {
 public:
  QuicReceivedPacket(const char* data, size_t length, QuicTime receipt_time,
                     int ttl, bool ttl_valid, int ecn_codepoint)
      : data_(data, length),
        receipt_time_(receipt_time),
        ttl_(ttl),
        ttl_valid_(ttl_valid),
        ecn_codepoint_(ecn_codepoint) {}

  // Not owned: valid only during the call the packet is handed to.
  std::string_view data() const { return data_; }
  size_t length() const { return data_.size(); }
  QuicTime receipt_time() const { return receipt_time_; }
  int ttl() const { return ttl_; }
  bool ttl_valid() const { return ttl_valid_; }
  // The two ECN bits of the traffic-class byte.
  int ecn_codepoint() const { return ecn_codepoint_; }

 private:
  std::string_view data_;
  QuicTime receipt_time_;
  int ttl_;
  bool ttl_valid_;
  int ecn_codepoint_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_RECEIVED_PACKET_H_
