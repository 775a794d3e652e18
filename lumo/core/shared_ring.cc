/*
 * Moves bytes through a ring in shared memory, and supplies the sealed memfd that backs it and an
 * eventfd to wake a reader. Write takes and drops the write lock itself, whereas Read leaves the
 * read lock to its caller, through TryLockRead and UnlockRead. Both positions live in the shared
 * header, where another process can change them, so they are range-checked before use and checked
 * again when replaced. Waking is separate: a write does not call Notify, so the user of both
 * classes must.
 */
#include "lumo/core/shared_ring.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/check_op.h"
#include "base/logging.h"
#include "base/memory/shared_memory_mapper.h"
#include "base/message_loop/fd_watch_factory.h"

namespace lumo::core {

namespace {

// Offsets into the shared header. Each lock is one byte followed by three unused ones, which keeps
// the 32-bit words on multiples of 4, as atomic access needs.
constexpr size_t kWriteLock = 0;
constexpr size_t kWritePosition = 4;
constexpr size_t kReadLock = 8;
constexpr size_t kReadPosition = 12;
constexpr size_t kReserved = 16;

// Tries once and never waits: the old value 0 means the lock was free and is now ours. Acquire
// ordering pairs with the release in Unlock, so the new holder sees what the last one wrote.
bool TryLock(uint8_t& lock) {
  return std::atomic_ref<uint8_t>(lock).exchange(1, std::memory_order_acquire) ==
         0;
}

void Unlock(uint8_t& lock) {
  std::atomic_ref<uint8_t>(lock).store(0, std::memory_order_release);
}

// True when `call` fails with EINVAL: the call exists and checks its flags.
bool RefusesUnknownFlags(long result) {
  // Success would mean a new descriptor, which has to be closed so that the probe does not leak
  // it.
  if (result >= 0) {
    close(static_cast<int>(result));
    return false;
  }
  return errno == EINVAL;
}

// The memfd_create and eventfd2 calls, each given every flag bit so that a
// kernel that has them refuses the call with EINVAL.
bool ProbeKernel() {
  utsname name{};
  // atoi stops at the first non-digit, so a release of "5.15.0" gives 5.
  if (uname(&name) != 0 || atoi(name.release) < 4) return false;
  if (!RefusesUnknownFlags(syscall(SYS_memfd_create, "", ~0u))) return false;
  return RefusesUnknownFlags(syscall(SYS_eventfd2, 0, ~0));
}

}  // namespace

SharedRing::SharedRing(void* memory, size_t size)
    : base_(static_cast<uint8_t*>(memory)), usable_size_(size - kHeaderSize) {
  // The subtraction above has already run and wraps for a size below the header; this stops the
  // process before the result is used.
  CHECK_GT(size, kHeaderSize);
  // Positions are 32-bit.
  CHECK_LE(usable_size_, size_t{UINT32_MAX});
}

// Meant for the side that creates the ring, before anyone else uses it: it frees both locks
// without asking who holds them.
void SharedRing::Initialize() {
  Unlock(Byte(kWriteLock));
  Unlock(Byte(kReadLock));
  for (size_t offset : {kWritePosition, kReadPosition, kReserved}) {
    std::atomic_ref<uint32_t>(Word(offset)).store(0, std::memory_order_release);
  }
}

// Each position is read once into a local, and callers work only with those copies, since shared
// memory may change after the check. Valid positions run from 0 to usable_size_ - 1.
bool SharedRing::LoadPositions(uint32_t& read, uint32_t& write) const {
  read = std::atomic_ref<uint32_t>(Word(kReadPosition))
             .load(std::memory_order_acquire);
  write = std::atomic_ref<uint32_t>(Word(kWritePosition))
              .load(std::memory_order_acquire);
  bool ok = true;
  if (write >= usable_size_) {
    LOG(ERROR) << "Write position of shared buffer is currently beyond the "
                  "usable length";
    ok = false;
  }
  if (read >= usable_size_) {
    LOG(ERROR) << "Read position of shared buffer is currently beyond the "
                  "usable length";
    ok = false;
  }
  return ok;
}

// Writes all of `bytes` or nothing. kNoRoom also covers a lock held by another writer, so it can
// be returned while the ring has space.
SharedRing::WriteResult SharedRing::Write(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  if (n > usable_size_) return WriteResult::kNoRoom;
  if (!TryLock(Byte(kWriteLock))) return WriteResult::kNoRoom;
  uint32_t read = 0, write = 0;
  if (!LoadPositions(read, write)) {
    Unlock(Byte(kWriteLock));
    return WriteResult::kCorrupt;
  }
  // With 100 usable bytes, read 10 and write 4 leave 6 free, read 4 and write 10 leave 94, and
  // equal positions leave all 100.
  const size_t free_space =
      read > write ? read - write : usable_size_ - (write - read);
  // At least one byte stays free, so equal positions always mean empty.
  if (n >= free_space) {
    Unlock(Byte(kWriteLock));
    return WriteResult::kNoRoom;
  }
  uint8_t* data = base_ + kHeaderSize;
  // With 100 usable bytes, write 95 and n 10, five bytes go to the end and five to the start, and
  // the next position is 105 % 100 = 5.
  const size_t first = std::min(n, usable_size_ - write);
  memcpy(data + write, bytes.data(), first);
  memcpy(data, bytes.data() + first, n - first);
  const uint32_t next = static_cast<uint32_t>((write + n) % usable_size_);
  // The position moves only after the bytes are in place, and release ordering keeps a reader from
  // seeing it before them. An old value other than `write` means someone moved it despite the
  // lock.
  const uint32_t previous = std::atomic_ref<uint32_t>(Word(kWritePosition))
                                .exchange(next, std::memory_order_acq_rel);
  Unlock(Byte(kWriteLock));
  return previous == write ? WriteResult::kWritten : WriteResult::kCorrupt;
}

// Returns nullopt for bad positions and 0 when the ring or `out` is empty; a short read is normal.
// The caller must hold the read lock.
std::optional<size_t> SharedRing::Read(std::span<uint8_t> out) {
  uint32_t read = 0, write = 0;
  if (!LoadPositions(read, write)) return std::nullopt;
  // With 100 usable bytes, read 95 and write 5, this gives 5 + 100 - 95 = 10 bytes.
  const size_t available =
      write >= read ? write - read : write + usable_size_ - read;
  const size_t k = std::min(out.size(), available);
  if (k == 0) return 0;
  const uint8_t* data = base_ + kHeaderSize;
  const size_t first = std::min(k, usable_size_ - read);
  memcpy(out.data(), data + read, first);
  memcpy(out.data() + first, data, k - first);
  const uint32_t next = static_cast<uint32_t>((read + k) % usable_size_);
  // Advancing frees the space for writers, so it has to come after the copy. On a mismatch `out`
  // has already been filled, but its content must not be used.
  const uint32_t previous = std::atomic_ref<uint32_t>(Word(kReadPosition))
                                .exchange(next, std::memory_order_acq_rel);
  if (previous != read) return std::nullopt;
  return k;
}

bool SharedRing::TryLockRead() { return TryLock(Byte(kReadLock)); }

void SharedRing::UnlockRead() { Unlock(Byte(kReadLock)); }

base::ScopedFile CreateSealedRingMemfd(size_t size) {
  base::ScopedFile fd(
      memfd_create("lumo_channel_linux", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd.IsValid()) {
    PLOG(ERROR) << "Unable to create memfd for shared memory channel";
    return base::ScopedFile();
  }
  // The size has to be set before the seals go on, because they forbid growing as well as
  // shrinking.
  if (ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
    PLOG(ERROR) << "Unable to truncate memfd for shared memory channel";
    return base::ScopedFile();
  }
  // A file that cannot shrink cannot lose pages beneath a mapping, where a touch would raise
  // SIGBUS. F_SEAL_SEAL stops further seals from being added.
  if (fcntl(fd.Get(), F_ADD_SEALS, F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW) !=
      0) {
    PLOG(ERROR) << "Unable to seal memfd for shared memory channel";
    return base::ScopedFile();
  }
  return fd;
}

// Gives the seal mask, or -1 when the descriptor does not support seals.
int GetSeals(int fd) { return fcntl(fd, F_GET_SEALS); }

std::unique_ptr<MappedSharedRing> MappedSharedRing::Map(int memfd,
                                                         size_t size) {
  // Testing against the header first keeps the subtraction from wrapping. A bad size yields null
  // here instead of reaching the CHECKs in SharedRing's constructor.
  if (size <= SharedRing::kHeaderSize || size - SharedRing::kHeaderSize >
                                             size_t{UINT32_MAX}) {
    LOG(ERROR) << "Unable to map shared memory: bad size " << size;
    return nullptr;
  }
  const std::optional<uint64_t> budget = base::internal::RoundUpToPages(size);
  if (!budget || !base::internal::ReserveMappingBudget(*budget)) {
    LOG(ERROR) << "Unable to create shared buffer: unable to acquire "
                  "reservation";
    return nullptr;
  }
  void* address =
      mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
  if (address == MAP_FAILED) {
    PLOG(ERROR) << "Unable to map shared memory";
    // The reservation was made before mmap, so a failed mapping must hand it back.
    base::internal::ReleaseMappingBudget(*budget);
    return nullptr;
  }
  return std::unique_ptr<MappedSharedRing>(
      new MappedSharedRing(address, size, *budget));
}

MappedSharedRing::MappedSharedRing(void* address, size_t size, uint64_t budget)
    : address_(address), size_(size), budget_(budget), ring_(address, size) {}

MappedSharedRing::~MappedSharedRing() {
  if (munmap(address_, size_) != 0) {
    // The address space may still be taken: its budget stays spent.
    PLOG(ERROR) << "Unable to unmap shared buffer";
    return;
  }
  base::internal::ReleaseMappingBudget(budget_);
}

std::unique_ptr<EventFdNotifier> EventFdNotifier::Create() {
  // Non-blocking, so that Clear on a counter of zero fails at once instead of stalling the thread.
  base::ScopedFile fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (fd.Get() < 0) {
    PLOG(ERROR) << "Unable to create an eventfd";
    return nullptr;
  }
  return std::make_unique<EventFdNotifier>(std::move(fd));
}

EventFdNotifier::EventFdNotifier(base::ScopedFile fd) : fd_(std::move(fd)) {}

EventFdNotifier::~EventFdNotifier() {
  // The watch goes before the descriptor it watches.
  watch_.reset();
}

bool EventFdNotifier::WatchForReads(std::function<void()> callback) {
  // One watch at a time: a second call fails and leaves the first callback in place.
  if (!IsValid() || watch_) return false;
  callback_ = std::move(callback);
  watch_ = std::make_unique<base::FdWatchController>(
      base::SourceLocation("WaitForEventFDOnIOThread", __FILE__, __LINE__));
  if (!base::WatchFileDescriptor(fd_.Get(), true, base::FdInterest::READABLE,
                                 watch_.get(), this)) {
    // Without this reset, the check at the top would refuse every later attempt.
    watch_.reset();
    callback_ = nullptr;
    return false;
  }
  return true;
}

void EventFdNotifier::OnFileCanReadWithoutBlocking(int) {
  // Does not read the counter, so the eventfd stays readable until someone calls Clear.
  if (callback_) callback_();
}

void EventFdNotifier::OnFileCanWriteWithoutBlocking(int) {}

// Adds one to the counter, so several calls before a Clear merge into a single readable state.
bool EventFdNotifier::Notify() {
  const uint64_t one = 1;
  ssize_t written;
  do {
    written = write(fd_.Get(), &one, sizeof(one));
  } while (written < 0 && errno == EINTR);
  return written == sizeof(one);
}

// One read returns the whole count and sets it to zero: after three Notify calls, one Clear is
// enough. It returns false when there was nothing to clear.
bool EventFdNotifier::Clear() {
  uint64_t counter = 0;
  ssize_t got;
  do {
    got = read(fd_.Get(), &counter, sizeof(counter));
  } while (got < 0 && errno == EINTR);
  return got == sizeof(counter);
}

bool KernelSupportsSharedRings() {
  // Probed on the first call only; the language makes this initialisation thread-safe.
  static const bool supported = ProbeKernel();
  return supported;
}

}  // namespace lumo::core
