/*
 * Takes a burst of datagrams off a socket with one recvmmsg() and hands them out singly. Fill
 * points every header at its slot's sender and control storage and at its own stretch of one
 * shared byte buffer, then records how many datagrams arrived. Front describes the datagram at
 * next_ without copying it, and Pop moves next_ on until it meets count_ and Fill may run again.
 */
#include "net/socket/udp_receive_batch.h"

#include <netinet/in.h>
#include <sys/uio.h>

#include <cerrno>

#include "base/check.h"
#include "base/files/retry_on_eintr.h"
#include "net/base/net_errors.h"
#include "net/socket/sockaddr_storage.h"

namespace net {

namespace {

// Room for the TOS or traffic-class message and one more beside it.
constexpr size_t kSlotControlBytes = 128;

}  // namespace

struct UdpReceiveBatch::Slot {
  SockaddrStorage sender;
  iovec vector = {};
  alignas(cmsghdr) char control[kSlotControlBytes] = {};
};

UdpReceiveBatch::UdpReceiveBatch(int slots, int slot_bytes)
    : slot_bytes_(slot_bytes),
      slot_count_(slots),
      slots_(new Slot[static_cast<size_t>(slots)]),
      headers_(new mmsghdr[static_cast<size_t>(slots)]),
      bytes_(new char[static_cast<size_t>(slots) * static_cast<size_t>(slot_bytes)]) {
  // Slot i owns the bytes from i * slot_bytes: with 4 slots of 1500 bytes, slot 2 starts at 3000
  // of 6000.
  CHECK_GT(slots, 0);
  CHECK_GT(slot_bytes, 0);
}

UdpReceiveBatch::~UdpReceiveBatch() = default;

int UdpReceiveBatch::Fill(int fd) {
  // A refill would overwrite datagrams not yet handed out.
  CHECK(empty());
  for (int i = 0; i < slot_count_; ++i) {
    Slot& slot = slots_[i];
    slot.vector = {bytes_.get() + static_cast<size_t>(i) * slot_bytes_,
                   static_cast<size_t>(slot_bytes_)};
    msghdr& message = headers_[i].msg_hdr;
    // The kernel overwrote the lengths and flags in the previous fill, so each header is rebuilt
    // with full capacities.
    message = {};
    message.msg_name = slot.sender.addr;
    message.msg_namelen = sizeof(slot.sender.addr_storage);
    message.msg_iov = &slot.vector;
    message.msg_iovlen = 1;
    message.msg_control = slot.control;
    message.msg_controllen = sizeof(slot.control);
    headers_[i].msg_len = 0;
  }
  // `fd` must be non-blocking: without that, recvmmsg() with no flags waits until every slot is
  // filled.
  const int received = base::RetryOnEintr([&] {
    return recvmmsg(fd, headers_.get(), static_cast<unsigned>(slot_count_), 0,
                    nullptr);
  });
  // Reset before the error check, so a failed fill leaves the batch empty.
  next_ = count_ = 0;
  if (received < 0) return ErrnoToNetError(errno);
  count_ = received;
  return OK;
}

UdpReceiveBatch::Datagram UdpReceiveBatch::Front() const {
  CHECK(!empty());
  const mmsghdr& header = headers_[next_];
  const msghdr& message = header.msg_hdr;
  Datagram datagram;
  datagram.bytes = {static_cast<const char*>(slots_[next_].vector.iov_base),
                    header.msg_len};
  datagram.truncated = (message.msg_flags & MSG_TRUNC) != 0;
  datagram.sender = static_cast<const sockaddr*>(message.msg_name);
  datagram.sender_length = message.msg_namelen;
  if (header.msg_len == 0 || message.msg_controllen == 0) return datagram;
  msghdr& readable = const_cast<msghdr&>(message);
  for (cmsghdr* control = CMSG_FIRSTHDR(&readable); control;
       control = CMSG_NXTHDR(&readable, control)) {
    if ((control->cmsg_level == IPPROTO_IP && control->cmsg_type == IP_TOS) ||
        (control->cmsg_level == IPPROTO_IPV6 &&
         control->cmsg_type == IPV6_TCLASS)) {
      datagram.tos = *CMSG_DATA(control);
    }
  }
  return datagram;
}

}  // namespace net
