// UdpReceiveBatch: the datagrams that one recvmmsg() took off a socket,
// kept in arrival order until they are handed out one at a time. Its
// buffers are allocated once and reused by every fill, so a burst of
// datagrams costs one system call instead of one each.

#ifndef NET_SOCKET_UDP_RECEIVE_BATCH_H_
#define NET_SOCKET_UDP_RECEIVE_BATCH_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace net {

class UdpReceiveBatch {
 public:
  // One received datagram; the views point into the batch and stay valid
  // until the next Fill.
  struct Datagram {
    std::span<const char> bytes;
    // Longer than the slot, so cut short by the kernel.
    bool truncated = false;
    const sockaddr* sender = nullptr;
    socklen_t sender_length = 0;
    // The IP TOS or IPv6 traffic-class byte, 0 when none came with it.
    uint8_t tos = 0;
  };

  // `slots` datagrams of up to `slot_bytes` each per fill.
  UdpReceiveBatch(int slots, int slot_bytes);
  UdpReceiveBatch(const UdpReceiveBatch&) = delete;
  UdpReceiveBatch& operator=(const UdpReceiveBatch&) = delete;
  ~UdpReceiveBatch();

  // Receives what `fd` holds, up to the slot count; only when empty. OK
  // with at least one datagram, else the net error (ERR_IO_PENDING when
  // nothing waits).
  [[nodiscard]] int Fill(int fd);
  bool empty() const { return next_ == count_; }
  int slot_bytes() const { return slot_bytes_; }
  // The oldest datagram not yet taken; not when empty.
  Datagram Front() const;
  void Pop() { ++next_; }
  // Forgets the datagrams not yet taken.
  void Clear() { next_ = count_ = 0; }

 private:
  struct Slot;

  const int slot_bytes_;
  const int slot_count_;
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<mmsghdr[]> headers_;
  std::unique_ptr<char[]> bytes_;
  int count_ = 0;
  int next_ = 0;
};

}  // namespace net

#endif  // NET_SOCKET_UDP_RECEIVE_BATCH_H_
