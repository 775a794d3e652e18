// SocketTag: a per-socket traffic tag. Tags carry no data on this platform:
// all tags compare equal and applying one to a descriptor does nothing.

#ifndef NET_SOCKET_SOCKET_TAG_H_
#define NET_SOCKET_SOCKET_TAG_H_

namespace net {

class SocketTag {
 public:
  SocketTag() = default;

  // Tags the traffic of `fd`; nothing to do here.
  void Apply(int /*fd*/) const {}

  friend bool operator==(const SocketTag&, const SocketTag&) { return true; }
};

}  // namespace net

#endif  // NET_SOCKET_SOCKET_TAG_H_
