// QuicServerId: the host and port a QUIC connection is made to, the key of
// saved server configurations.

#ifndef NET_QUIC_QUIC_SERVER_ID_H_
#define NET_QUIC_QUIC_SERVER_ID_H_

#include <cstdint>
#include <string>
#include <tuple>

namespace net {

class QuicServerId {
 public:
  QuicServerId() = default;
  QuicServerId(std::string host, uint16_t port)
      : host_(std::move(host)), port_(port) {}

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }

  // "host:port", an IPv6 literal in brackets.
  std::string ToHostPortString() const {
    const bool bracket = host_.find(':') != std::string::npos &&
                         !(host_.size() > 1 && host_.front() == '[');
    return (bracket ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
  }

  friend bool operator==(const QuicServerId&, const QuicServerId&) = default;
  friend bool operator<(const QuicServerId& a, const QuicServerId& b) {
    return std::tie(a.port_, a.host_) < std::tie(b.port_, b.host_);
  }

 private:
  std::string host_;
  uint16_t port_ = 0;
};

}  // namespace net

#endif  // NET_QUIC_QUIC_SERVER_ID_H_
