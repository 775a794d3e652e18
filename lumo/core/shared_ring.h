#ifndef LUMO_CORE_SHARED_RING_H_
#define LUMO_CORE_SHARED_RING_H_

// The pieces of a channel's shared-memory fast path: a ring that carries
// one direction of handle-free messages through memory both processes map,
// the sealed memfd that holds it, the eventfd that wakes its reader, and
// the probe of whether the kernel offers them.

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "base/files/scoped_file.h"
#include "base/message_loop/fd_watcher.h"
#include "base/message_loop/message_pump_epoll.h"

namespace lumo::core {

// A ring over the whole mapping of a sealed memfd. The first 24 bytes hold
// the write lock (byte 0), the write position (4), the read lock (8), the
// read position (12) and a reserved word (16); the data area follows. The
// writer never fills the ring completely, so equal positions mean empty.
// Locks and positions are changed only atomically: the other process sees
// them too, and may be hostile, so positions are checked before use.
class SharedRing {
 public:
  static constexpr size_t kHeaderSize = 24;

  // `memory` is `size` bytes, more than the header, mapped read-write.
  SharedRing(void* memory, size_t size);
  SharedRing(const SharedRing&) = delete;
  SharedRing& operator=(const SharedRing&) = delete;

  // Zeroes the locks, the positions and the reserved word; the side that
  // creates the ring does this before offering it.
  void Initialize();

  // Bytes of the data area.
  size_t usable_size() const { return usable_size_; }

  enum class WriteResult {
    kWritten,
    // The bytes do not fit now, or another writer holds the lock: they
    // take the socket instead.
    kNoRoom,
    // A position is out of range or moved under the lock.
    kCorrupt,
  };
  // Writes `bytes` as a whole, or nothing.
  WriteResult Write(std::span<const uint8_t> bytes);

  // Copies up to `out.size()` unread bytes into `out`; how many, or
  // nothing when the ring is corrupt (then nothing counts as read).
  std::optional<size_t> Read(std::span<uint8_t> out);

  // The reader's lock, held while a reader drains the ring; false when
  // another reader holds it.
  [[nodiscard]] bool TryLockRead();
  void UnlockRead();

 private:
  uint8_t& Byte(size_t offset) const { return base_[offset]; }
  uint32_t& Word(size_t offset) const {
    return *reinterpret_cast<uint32_t*>(base_ + offset);
  }
  // Both positions, when both are inside the data area.
  [[nodiscard]] bool LoadPositions(uint32_t& read, uint32_t& write) const;

  uint8_t* const base_;
  const size_t usable_size_;
};

// The seals a ring's memfd carries: nobody may grow or shrink it, or
// change its seals, so that a mapping of its whole size stays backed.
inline constexpr int kRingSeals = 7;  // F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW

// A new close-on-exec memfd named "lumo_channel_linux" of `size` bytes
// carrying kRingSeals; invalid (logged) when any step fails.
base::ScopedFile CreateSealedRingMemfd(size_t size);
// The seals of `fd`, or -1 with errno set when it has none to tell.
int GetSeals(int fd);

// A ring over `size` bytes of a memfd this process mapped shared; the
// mapping, and its share of the process's mapping budget, go with it.
class MappedSharedRing {
 public:
  // Null (logged) when the budget or the mapping is refused or `size`
  // cannot hold a ring.
  static std::unique_ptr<MappedSharedRing> Map(int memfd, size_t size);
  MappedSharedRing(const MappedSharedRing&) = delete;
  MappedSharedRing& operator=(const MappedSharedRing&) = delete;
  ~MappedSharedRing();

  SharedRing& ring() { return ring_; }

 private:
  MappedSharedRing(void* address, size_t size, uint64_t budget);

  void* const address_;
  const size_t size_;
  const uint64_t budget_;
  SharedRing ring_;
};

// The eventfd that tells a ring's reader there is something to read. The
// reading side watches it on the IO thread and runs a callback whenever it
// becomes readable.
class EventFdNotifier : public base::FdWatcher {
 public:
  // A new non-blocking, close-on-exec eventfd; null when none can be made.
  static std::unique_ptr<EventFdNotifier> Create();
  explicit EventFdNotifier(base::ScopedFile fd);
  EventFdNotifier(const EventFdNotifier&) = delete;
  EventFdNotifier& operator=(const EventFdNotifier&) = delete;
  // Stops the watch, if any, and closes the descriptor; on the IO thread
  // when watching.
  ~EventFdNotifier() override;

  // Adds 1 to the counter; true when the 8 bytes were written.
  [[nodiscard]] virtual bool Notify();
  // Reads (and so resets) the counter; true when 8 bytes were read.
  [[nodiscard]] virtual bool Clear();
  virtual bool IsValid() const { return fd_.Get() >= 0; }
  int fd() const { return fd_.Get(); }

  // Runs `callback` each time the counter becomes readable, until this
  // notifier goes; false when the descriptor cannot be watched. Called on
  // the IO thread, whose pump then runs the callback.
  [[nodiscard]] bool WatchForReads(std::function<void()> callback);

  // base::FdWatcher:
  void OnFileCanReadWithoutBlocking(int fd) override;
  void OnFileCanWriteWithoutBlocking(int fd) override;

 private:
  // Declared first: the watch stops before the descriptor closes.
  base::ScopedFile fd_;
  std::function<void()> callback_;
  std::unique_ptr<base::FdWatchController> watch_;
};

// Whether the kernel has what the fast path needs: version 4 or later,
// and the memfd and eventfd calls (each probed with flags it must refuse
// with EINVAL). Worked out once per process.
bool KernelSupportsSharedRings();

}  // namespace lumo::core

#endif  // LUMO_CORE_SHARED_RING_H_
