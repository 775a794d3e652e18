#include "webdriver/net/pipe_descriptor_posix.h"

#include <errno.h>
#include <unistd.h>

#include "base/check.h"
#include "base/files/file_util.h"
#include "net/base/net_errors.h"

namespace webdriver {

int TakeNonBlocking(base::ScopedFile descriptor, base::ScopedFile* held) {
  CHECK(descriptor.Get() == -1 || descriptor.Get() != held->Get())
      << "the descriptor is held already";
  held->Reset(descriptor.Release());
  if (base::SetNonBlocking(held->Get())) return net::OK;
  const int error = errno;
  held->Reset();
  return net::ErrnoToNetError(error);
}

ssize_t ReadUninterrupted(int descriptor, void* buffer, size_t length) {
  ssize_t count;
  do {
    count = read(descriptor, buffer, length);
  } while (count < 0 && errno == EINTR);
  return count;
}

ssize_t WriteUninterrupted(int descriptor, const void* buffer, size_t length) {
  ssize_t count;
  do {
    count = write(descriptor, buffer, length);
  } while (count < 0 && errno == EINTR);
  return count;
}

}  // namespace webdriver
