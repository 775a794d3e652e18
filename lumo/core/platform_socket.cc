/*
 * Wraps send, sendmsg and recvmsg so that bytes and descriptors can travel in one message. The
 * sender copies descriptor numbers into an SCM_RIGHTS block beside the data; the receiver walks
 * the blocks that came and puts each new number under a ScopedFile. Sending passes MSG_NOSIGNAL,
 * so a peer that has gone shows up as EPIPE instead of a SIGPIPE, which by default ends the
 * process. Socket failures are reported through -1 and errno, whereas exceeding the descriptor
 * limit stops the process.
 */
#include "lumo/core/platform_socket.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "base/check.h"
#include "base/check_op.h"

namespace lumo::core {

namespace {

// Room for one SCM_RIGHTS block of kMaxDescriptorsPerMessage descriptors:
// 16 bytes of header and 4 per descriptor.
constexpr size_t kControlBufferSize =
    CMSG_SPACE(kMaxDescriptorsPerMessage * sizeof(int));
static_assert(kControlBufferSize == 528);

// Calls `visit` with every descriptor of every SCM_RIGHTS block received.
template <typename Visit>
void ForEachReceivedDescriptor(msghdr& header, Visit visit) {
  if (header.msg_controllen < sizeof(cmsghdr)) return;
  for (cmsghdr* cmsg = CMSG_FIRSTHDR(&header); cmsg;
       cmsg = CMSG_NXTHDR(&header, cmsg)) {
    if (cmsg->cmsg_level != SOL_SOCKET || cmsg->cmsg_type != SCM_RIGHTS) {
      continue;
    }
    // cmsg_len counts the header but not trailing padding: three descriptors give 28, and (28 -
    // 16) / 4 is 3.
    const size_t count = (cmsg->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* fds = reinterpret_cast<const int*>(CMSG_DATA(cmsg));
    for (size_t i = 0; i < count; ++i) {
      int fd;
      std::memcpy(&fd, fds + i, sizeof(fd));
      visit(fd);
    }
  }
}

void CloseReceivedDescriptors(msghdr& header) {
  ForEachReceivedDescriptor(header,
                            [](int fd) { base::ScopedFile closing(fd); });
}

}  // namespace

ssize_t SocketWrite(int socket, const void* bytes, size_t length) {
  return send(socket, bytes, length, MSG_NOSIGNAL);
}

ssize_t SocketWriteVector(int socket, const struct iovec* iov,
                          size_t iov_count) {
  msghdr header = {};
  header.msg_iov = const_cast<struct iovec*>(iov);
  header.msg_iovlen = iov_count;
  ssize_t result;
  do {
    result = sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (result < 0 && errno == EINTR);
  return result;
}

ssize_t SocketSendWithDescriptors(int socket, const struct iovec* iov,
                                  size_t iov_count,
                                  std::span<const int> descriptors) {
  CHECK_LE(descriptors.size(), kMaxDescriptorsPerMessage);
  alignas(cmsghdr) char control[kControlBufferSize] = {};
  msghdr header = {};
  header.msg_iov = const_cast<struct iovec*>(iov);
  header.msg_iovlen = iov_count;
  header.msg_control = control;
  // For three descriptors this is 32, the padded size, while cmsg_len below is the exact 28.
  header.msg_controllen = CMSG_SPACE(descriptors.size() * sizeof(int));
  cmsghdr* block = CMSG_FIRSTHDR(&header);
  block->cmsg_level = SOL_SOCKET;
  block->cmsg_type = SCM_RIGHTS;
  block->cmsg_len = CMSG_LEN(descriptors.size() * sizeof(int));
  // An empty span may have a null data(), which memcpy must not be given even for zero bytes.
  if (!descriptors.empty()) {
    std::memcpy(CMSG_DATA(block), descriptors.data(),
                descriptors.size() * sizeof(int));
  }
  ssize_t result;
  do {
    result = sendmsg(socket, &header, MSG_NOSIGNAL);
  } while (result < 0 && errno == EINTR);
  return result;
}

ssize_t SocketReceiveWithDescriptors(int socket, void* buffer, size_t length,
                                     std::vector<base::ScopedFile>* descriptors,
                                     bool block, size_t max_descriptors) {
  CHECK_LE(max_descriptors, kMaxDescriptorsPerMessage);
  struct iovec iov = {buffer, length};
  alignas(cmsghdr) char control[kControlBufferSize];
  msghdr header = {};
  header.msg_iov = &iov;
  header.msg_iovlen = 1;
  header.msg_control = control;
  // Room for one descriptor is CMSG_SPACE(4) = 24 bytes; less the 16 of header that leaves 8,
  // enough for two. With zero asked for there is no buffer, so any descriptor that comes sets
  // MSG_CTRUNC and fails the read.
  header.msg_controllen =
      max_descriptors == 0 ? 0 : CMSG_SPACE(max_descriptors * sizeof(int));
  if (header.msg_controllen == 0) header.msg_control = nullptr;
  ssize_t result;
  do {
    // Received descriptors never leak into programs this process starts.
    result = recvmsg(socket, &header,
                     MSG_CMSG_CLOEXEC | (block ? 0 : MSG_DONTWAIT));
  } while (result < 0 && errno == EINTR);
  if (result < 0) return result;
  if (header.msg_flags & MSG_CTRUNC) {
    // More descriptors came than the control buffer holds: the kernel
    // dropped the rest, so the message they belong to can never be whole.
    // Close what did arrive and fail the read.
    CloseReceivedDescriptors(header);
    // Set after the closing, which may itself change errno.
    errno = EMSGSIZE;
    return -1;
  }
  if (header.msg_controllen == 0) return result;
  // Reached only when control data came; clearing closes whatever the caller's list still owned.
  descriptors->clear();
  ForEachReceivedDescriptor(
      header, [descriptors](int fd) { descriptors->emplace_back(fd); });
  return result;
}

}  // namespace lumo::core
