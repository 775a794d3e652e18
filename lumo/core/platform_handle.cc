/*
 * Implements the move-only owner of a descriptor, its conversion to and from the 16-byte record,
 * and the socket pair built on it. kind_ and fd_ change together: whatever takes the descriptor
 * out also sets kind_ to kNone, so that is_valid() does not speak for a descriptor that has gone.
 * Once ReleaseToRecord() has run, the descriptor has no owning object until FromRecord() adopts
 * it.
 */
#include "lumo/core/platform_handle.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <limits>
#include <utility>

#include "base/check.h"

namespace lumo::core {

// kind_ is declared before fd_, so validity is read before the move empties `fd`.
PlatformHandle::PlatformHandle(base::ScopedFile fd)
    : kind_(fd.IsValid() ? Kind::kFd : Kind::kNone), fd_(std::move(fd)) {}

PlatformHandle::PlatformHandle(PlatformHandle&& other) noexcept
    : kind_(std::exchange(other.kind_, Kind::kNone)),
      fd_(std::move(other.fd_)) {}

PlatformHandle& PlatformHandle::operator=(PlatformHandle&& other) noexcept {
  // A self-move has to leave here, as the check below would take the handle's own descriptor for a
  // second owner.
  if (this == &other) return *this;
  CHECK(!fd_.IsValid() || fd_.Get() != other.fd_.Get())
      << "descriptor " << fd_.Get() << " would have two owners";
  kind_ = std::exchange(other.kind_, Kind::kNone);
  fd_ = std::move(other.fd_);
  return *this;
}

PlatformHandle::~PlatformHandle() = default;

void PlatformHandle::reset() {
  kind_ = Kind::kNone;
  fd_.Reset();
}

int PlatformHandle::ReleaseFD() {
  kind_ = Kind::kNone;
  return fd_.Release();
}

base::ScopedFile PlatformHandle::TakeFD() {
  kind_ = Kind::kNone;
  return std::move(fd_);
}

void PlatformHandle::ReleaseToRecord(PlatformHandleRecord* record) {
  record->struct_size = sizeof(PlatformHandleRecord);
  if (!is_valid()) {
    record->type = 0;
    record->value = 0;
    return;
  }
  record->type = 1;
  record->value = static_cast<uint64_t>(static_cast<int64_t>(ReleaseFD()));
}

PlatformHandle PlatformHandle::FromRecord(const PlatformHandleRecord& record) {
  int fd = -1;
  if (record.struct_size < sizeof(PlatformHandleRecord) || record.type != 1 ||
      !DescriptorOfRecordValue(record.value, &fd)) {
    return PlatformHandle();
  }
  return PlatformHandle(base::ScopedFile(fd));
}

bool DescriptorOfRecordValue(uint64_t value, int* fd) {
  const auto widened = static_cast<int64_t>(value);
  // The value 2^32 + 5 is 4294967301, above the int limit of 2147483647, so it is refused rather
  // than cut to 5.
  if (widened < -1 || widened > std::numeric_limits<int>::max()) return false;
  *fd = static_cast<int>(widened);
  return true;
}

namespace {

void SetNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  PCHECK(flags != -1);
  PCHECK(fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

}  // namespace

PlatformChannel::PlatformChannel() {
  int fds[2];
  // Close-on-exec, so that a started program holds only the end it is
  // handed on purpose: an end leaked into it would keep the peer from ever
  // seeing end of stream.
  PCHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  // O_NONBLOCK belongs to each end's own open file description, so setting it on one leaves the
  // other blocking.
  SetNonBlocking(fds[0]);
  SetNonBlocking(fds[1]);
  local_endpoint_ =
      PlatformChannelEndpoint(PlatformHandle(base::ScopedFile(fds[0])));
  remote_endpoint_ =
      PlatformChannelEndpoint(PlatformHandle(base::ScopedFile(fds[1])));
}

PlatformChannel::~PlatformChannel() {
  remote_endpoint_.reset();
  local_endpoint_.reset();
}

}  // namespace lumo::core
