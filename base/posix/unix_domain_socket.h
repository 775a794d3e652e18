#ifndef BASE_POSIX_UNIX_DOMAIN_SOCKET_H_
#define BASE_POSIX_UNIX_DOMAIN_SOCKET_H_

// Messages over Unix-domain SOCK_SEQPACKET sockets that carry file
// descriptors with them (SCM_RIGHTS), and a request/reply exchange in which
// the reply travels over a fresh socket pair sent with the request.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <vector>

#include "base/files/scoped_file.h"
#include "base/serial_buffer.h"

namespace base {

// The receiver's control area holds this many descriptors plus the
// sender's credentials; a message whose control data does not fit fails
// with EMSGSIZE.
inline constexpr size_t kMaxReceivedDescriptors = 16;

// Creates a connected AF_UNIX SOCK_SEQPACKET pair. On success each end goes
// into its owner (closing what it held); on failure nothing changes.
[[nodiscard]] bool CreateSocketPair(ScopedFile* one, ScopedFile* two);

// Sends `length` bytes as one message with `descriptors` attached
// (duplicates arrive at the receiver; the caller keeps its own). Retries
// on EINTR, never raises SIGPIPE. True only when the whole message went.
[[nodiscard]] bool SendMsg(int socket, const void* bytes, size_t length,
             const std::vector<int>& descriptors);

// Receives one message into `buffer`, passing `flags` to recvmsg. The
// attached descriptors end up in `descriptors` (emptied first). With
// `sender_pid` set, stores the sender's process id when its credentials
// came with the message (the socket must have SO_PASSCRED) or -1. Returns
// the message length, or -1 with errno set; a message or control data
// that did not fit fails with EMSGSIZE and its descriptors closed.
ssize_t RecvMsgWithFlags(int socket, void* buffer, size_t length, int flags,
                         std::vector<ScopedFile>* descriptors,
                         pid_t* sender_pid);

// Sends `request` over `socket` together with one end of a new socket pair
// and waits for the reply on the other end. Stores the reply in
// `reply` and, when `reply_descriptor` is set, the descriptor that came
// with it (-1 when none did; any further ones are closed). Returns the reply
// length or -1.
ssize_t SendRecvMsg(int socket, uint8_t* reply, size_t reply_capacity,
                    int* reply_descriptor, const SerialBuffer& request);

}  // namespace base

#endif  // BASE_POSIX_UNIX_DOMAIN_SOCKET_H_
