#include "base/files/scoped_file.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/check.h"

namespace base {

namespace {

// One byte per descriptor below this bound. Ownership enforcement is never
// switched on in this program, so entries are only ever cleared.
constexpr int32_t kOwnershipTableSize = 4096;
std::atomic<uint8_t> g_descriptor_owned[kOwnershipTableSize];

}  // namespace

ScopedFile& ScopedFile::operator=(ScopedFile&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

ScopedFile::~ScopedFile() {
  if (IsValid()) Close(descriptor_);
}

void ScopedFile::Reset(int32_t descriptor) {
  CHECK(descriptor == -1 || descriptor != descriptor_)
      << "descriptor " << descriptor << " is already owned";
  const int32_t old = std::exchange(descriptor_, descriptor);
  if (old != -1) Close(old);
}

int32_t ScopedFile::Release() {
  const int32_t descriptor = std::exchange(descriptor_, -1);
  if (descriptor != -1) ReleaseOwnership(this, descriptor);
  return descriptor;
}

void ScopedFile::Close(int32_t descriptor) {
  if (::close(descriptor) == 0 || errno == EINTR) return;
  // A descriptor another owner already closed: stop, with the error text
  // and no condition text.
  if (errno == EBADF) ::base::ErrorNumberCheckFailure(FROM_HERE);
}

void ScopedFile::ReleaseOwnership(const void* /*owner*/, int32_t descriptor) {
  if (descriptor < 0 || descriptor >= kOwnershipTableSize) return;
  g_descriptor_owned[descriptor].exchange(0);
}

}  // namespace base
