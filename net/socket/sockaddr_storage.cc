/*
 * Keeps `addr` aimed at the object's own storage: copying takes over the length and bytes, never
 * the other object's pointer.
 */
#include "net/socket/sockaddr_storage.h"

#include <cstring>

namespace net {

SockaddrStorage::SockaddrStorage()
    : addr_len(sizeof(addr_storage)),
      addr(reinterpret_cast<sockaddr*>(&addr_storage)) {
  std::memset(&addr_storage, 0, sizeof(addr_storage));
}

SockaddrStorage::SockaddrStorage(const SockaddrStorage& other)
    : addr_len(other.addr_len),
      addr(reinterpret_cast<sockaddr*>(&addr_storage)) {
  std::memcpy(&addr_storage, &other.addr_storage, sizeof(addr_storage));
}

// `addr` needs no update here: it is const and has pointed at this object's storage since
// construction.
SockaddrStorage& SockaddrStorage::operator=(const SockaddrStorage& other) {
  addr_len = other.addr_len;
  std::memcpy(&addr_storage, &other.addr_storage, sizeof(addr_storage));
  return *this;
}

}  // namespace net
