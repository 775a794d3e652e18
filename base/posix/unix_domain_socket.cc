/*
 * Exchanges messages with attached file descriptors over Unix sockets. SendMsg packs bytes and
 * descriptors into one message, and RecvMsgWithFlags takes one apart, owning its descriptors from
 * the start. SendRecvMsg builds a request with a reply on both: it sends one end of a new socket
 * pair along with the request and reads the answer from the other end.
 */
#include "base/posix/unix_domain_socket.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <utility>

#include "base/logging.h"

namespace base {

namespace {

// Control data a receiver accepts: the descriptors and one sender
// credentials record.
constexpr size_t kControlBufferSize =
    CMSG_SPACE(sizeof(int) * kMaxReceivedDescriptors) +
    CMSG_SPACE(sizeof(struct ucred));

}  // namespace

bool CreateSocketPair(ScopedFile* one, ScopedFile* two) {
  int ends[2];
  // Sequenced packets keep message boundaries and also signal when the peer has closed, which
  // SendRecvMsg relies on.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends) != 0) return false;
  *one = ScopedFile(ends[0]);
  *two = ScopedFile(ends[1]);
  return true;
}

// The receiver gets duplicates of the descriptors, so the caller still owns its own and has to
// close them.
bool SendMsg(int socket, const void* bytes, size_t length,
             const std::vector<int>& descriptors) {
  struct iovec vector = {const_cast<void*>(bytes), length};
  struct msghdr message = {};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;

  std::vector<char> control;
  if (!descriptors.empty()) {
    const size_t data_size = sizeof(int) * descriptors.size();
    // CMSG_SPACE includes the padding after the data and CMSG_LEN does not: for one int on 64-bit
    // Linux they are 24 and 20.
    control.resize(CMSG_SPACE(data_size));
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(data_size);
    memcpy(CMSG_DATA(header), descriptors.data(), data_size);
  }

  ssize_t sent;
  do {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
    // process.
    sent = sendmsg(socket, &message, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent >= 0 && static_cast<size_t>(sent) == length;
}

ssize_t RecvMsgWithFlags(int socket, void* buffer, size_t length, int flags,
                         std::vector<ScopedFile>* descriptors,
                         pid_t* sender_pid) {
  // Emptied first, so a failed call leaves the caller with no descriptors.
  descriptors->clear();
  struct iovec vector = {buffer, length};
  // The buffer is read through cmsghdr pointers, so it needs their alignment.
  alignas(struct cmsghdr) char control[kControlBufferSize];
  struct msghdr message = {};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof(control);

  ssize_t received;
  do {
    received = recvmsg(socket, &message, flags);
  } while (received < 0 && errno == EINTR);
  if (received < 0) return -1;

  // Owned at once, so that every path below closes what it does not hand
  // over.
  std::vector<ScopedFile> incoming;
  pid_t pid = -1;
  if (message.msg_controllen > 0) {
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_len < CMSG_LEN(0)) break;  // Malformed.
      if (header->cmsg_level != SOL_SOCKET) continue;
      if (header->cmsg_type == SCM_RIGHTS) {
        // On 64-bit Linux the header takes 16 bytes, so a cmsg_len of 24 means two descriptors.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int descriptor;
          memcpy(&descriptor, CMSG_DATA(header) + i * sizeof(int),
                 sizeof(int));
          incoming.emplace_back(descriptor);
        }
      } else if (header->cmsg_type == SCM_CREDENTIALS &&
                 header->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
        struct ucred credentials;
        memcpy(&credentials, CMSG_DATA(header), sizeof(credentials));
        pid = credentials.pid;
      }
    }
  }

  if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) {
    if (message.msg_flags & MSG_CTRUNC) {
      LOG(ERROR) << "recvmsg returned MSG_CTRUNC flag, buffer len is "
                 << message.msg_controllen;
    }
    incoming.clear();
    // Set after the descriptors are closed, because closing them may change errno.
    errno = EMSGSIZE;
    return -1;
  }
  *descriptors = std::move(incoming);
  // Stays -1 when the message carried no credentials record.
  if (sender_pid) *sender_pid = pid;
  return received;
}

ssize_t SendRecvMsg(int socket, uint8_t* reply, size_t reply_capacity,
                    int* reply_descriptor, const SerialBuffer& request) {
  ScopedFile here;
  ScopedFile there;
  if (!CreateSocketPair(&here, &there)) return -1;
  // The receiver answers on `there`; our copy goes as soon as it is sent
  // so that a receiver that drops it makes our read below end.
  const bool sent =
      SendMsg(socket, request.data(), request.size(), {there.Get()});
  there = ScopedFile();
  if (!sent) return -1;

  std::vector<ScopedFile> descriptors;
  // Blocks until a reply arrives; the length is 0 if the far end is closed everywhere without one.
  const ssize_t length =
      RecvMsgWithFlags(here.Get(), reply, reply_capacity, 0, &descriptors,
                       nullptr);
  here = ScopedFile();
  if (length < 0) return -1;
  // Only the first descriptor is handed over, and the caller must close it. The rest, or all of
  // them when reply_descriptor is null, close with the vector.
  if (reply_descriptor) {
    *reply_descriptor =
        descriptors.empty() ? -1 : descriptors.front().TakeDescriptor();
  }
  return length;
}

}  // namespace base
