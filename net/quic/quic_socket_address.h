// The QUIC library's socket address: an IP endpoint or the unspecified
// (empty) address, which is what an unconvertible address becomes.

#ifndef NET_QUIC_QUIC_SOCKET_ADDRESS_H_
#define NET_QUIC_QUIC_SOCKET_ADDRESS_H_

#include "net/base/ip_endpoint.h"

namespace net {

class QuicSocketAddress {
 public:
  QuicSocketAddress() = default;
  // An endpoint without a valid address gives the unspecified address.
  static QuicSocketAddress FromIPEndPoint(const IPEndPoint& endpoint) {
    QuicSocketAddress address;
    if (endpoint.address().IsValid()) address.endpoint_ = endpoint;
    return address;
  }

  bool IsInitialized() const { return endpoint_.address().IsValid(); }
  // An empty endpoint for the unspecified address.
  IPEndPoint ToIPEndPoint() const { return endpoint_; }

  friend bool operator==(const QuicSocketAddress& a,
                         const QuicSocketAddress& b) {
    return a.endpoint_ == b.endpoint_;
  }

 private:
  IPEndPoint endpoint_;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SOCKET_ADDRESS_H_
