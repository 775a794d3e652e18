#include "base/files/scoped_file.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <utility>

namespace base {

namespace {

// One byte per descriptor below this bound. Ownership enforcement is never
// switched on in this program, so entries are only ever cleared.
constexpr int32_t kOwnershipTableSize = 4096;
std::atomic<uint8_t> g_descriptor_owned[kOwnershipTableSize];

void CloseDescriptor(int32_t descriptor) {
  if (descriptor != -1) ::close(descriptor);
}

}  // namespace

ScopedFile& ScopedFile::operator=(ScopedFile&& other) noexcept {
  if (this != &other) {
    int32_t incoming = std::exchange(other.descriptor_, -1);
    CloseDescriptor(descriptor_);
    descriptor_ = incoming;
  }
  return *this;
}

ScopedFile::~ScopedFile() { CloseDescriptor(descriptor_); }

int32_t ScopedFile::TakeDescriptor() {
  int32_t descriptor = descriptor_;
  descriptor_ = -1;
  if (descriptor != -1) ReleaseOwnership(this, descriptor);
  return descriptor;
}

void ScopedFile::ReleaseOwnership(const void* /*owner*/, int32_t descriptor) {
  if (descriptor < 0 || descriptor >= kOwnershipTableSize) return;
  g_descriptor_owned[descriptor].exchange(0);
}

}  // namespace base
