// SockaddrStorage: room for any socket address, with its length and a
// typed pointer to it, for the system calls that fill or read addresses.

#ifndef NET_SOCKET_SOCKADDR_STORAGE_H_
#define NET_SOCKET_SOCKADDR_STORAGE_H_

#include <sys/socket.h>

namespace net {

struct SockaddrStorage {
  // Length 128 (the whole storage).
  SockaddrStorage();
  // Copies the length and all 128 bytes; `addr` points into the copy.
  SockaddrStorage(const SockaddrStorage& other);
  SockaddrStorage& operator=(const SockaddrStorage& other);

  sockaddr_storage addr_storage;
  socklen_t addr_len;
  sockaddr* const addr;
};

static_assert(sizeof(sockaddr_storage) == 128);

}  // namespace net

#endif  // NET_SOCKET_SOCKADDR_STORAGE_H_
