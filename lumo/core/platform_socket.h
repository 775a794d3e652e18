// The three socket calls through which channels move bytes and descriptors
// between processes. Each is one system call (retried only while
// interrupted) and returns what the kernel answered; errno is left as the
// call set it.

#ifndef LUMO_CORE_PLATFORM_SOCKET_H_
#define LUMO_CORE_PLATFORM_SOCKET_H_

#include <sys/types.h>
#include <sys/uio.h>

#include <cstddef>
#include <span>
#include <vector>

#include "base/files/scoped_file.h"

namespace lumo::core {

// The most descriptors one sendmsg carries (and one recvmsg expects).
inline constexpr size_t kMaxDescriptorsPerMessage = 128;

// One send with MSG_NOSIGNAL: bytes written or -1.
ssize_t SocketWrite(int socket, const void* bytes, size_t length);

// One sendmsg with MSG_NOSIGNAL of the `iov_count` pieces of `iov`, in
// order, and no control data: bytes written or -1.
ssize_t SocketWriteVector(int socket, const struct iovec* iov,
                          size_t iov_count);

// One sendmsg with MSG_NOSIGNAL and an SCM_RIGHTS block carrying
// `descriptors` in order (the block is attached even when empty). More than
// kMaxDescriptorsPerMessage stops the process. The caller keeps owning the
// descriptors. Bytes written or -1.
ssize_t SocketSendWithDescriptors(int socket, const struct iovec* iov,
                                  size_t iov_count,
                                  std::span<const int> descriptors);

// One recvmsg (MSG_DONTWAIT unless `block`). On a read that brought control
// data, `descriptors` is replaced by every descriptor received, in order;
// otherwise it is left alone. The count read, 0 at end of stream or -1.
// A read whose descriptors did not all fit (MSG_CTRUNC) closes those that
// arrived and answers -1 with EMSGSIZE: the message is lost either way.
// `max_descriptors` (at most kMaxDescriptorsPerMessage) sizes the control
// buffer, so a read never installs many more descriptors than the caller
// has room for; the kernel drops the excess. Alignment of the buffer can
// admit one more than asked, so the caller still checks the count.
ssize_t SocketReceiveWithDescriptors(
    int socket, void* buffer, size_t length,
    std::vector<base::ScopedFile>* descriptors, bool block,
    size_t max_descriptors = kMaxDescriptorsPerMessage);

// The names the channels know these calls by.
inline ssize_t SendBytes(int socket, const void* bytes, size_t length) {
  return SocketWrite(socket, bytes, length);
}
inline ssize_t SendByteVectors(int socket, const struct iovec* iov,
                               size_t iov_count) {
  return SocketWriteVector(socket, iov, iov_count);
}
inline ssize_t SendBytesWithDescriptors(int socket, const struct iovec* iov,
                                        size_t iov_count,
                                        std::span<const int> descriptors) {
  return SocketSendWithDescriptors(socket, iov, iov_count, descriptors);
}
inline ssize_t ReceiveBytesAndDescriptors(
    int socket, void* buffer, size_t length,
    std::vector<base::ScopedFile>* descriptors, bool block,
    size_t max_descriptors = kMaxDescriptorsPerMessage) {
  return SocketReceiveWithDescriptors(socket, buffer, length, descriptors,
                                      block, max_descriptors);
}

}  // namespace lumo::core

#endif  // LUMO_CORE_PLATFORM_SOCKET_H_
