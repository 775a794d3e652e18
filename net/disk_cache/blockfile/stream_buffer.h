// StreamBuffer: the in-memory part of one block-file entry stream. Writes
// collect here and go to disk when the entry closes or the buffer cannot
// grow. A buffer holds the whole of a small stream, or a window of a large
// one starting at `Start()`. Its first 16 KiB are free; capacity beyond
// them is granted by the backend's process-wide budget and given back when
// the buffer goes. Cache thread only.

#ifndef NET_DISK_CACHE_BLOCKFILE_STREAM_BUFFER_H_
#define NET_DISK_CACHE_BLOCKFILE_STREAM_BUFFER_H_

#include <cstdint>
#include <vector>

#include "base/memory/weak_handle.h"

namespace disk_cache {

class BackendImpl;

class StreamBuffer {
 public:
  // Capacity that costs no budget, and the largest stream kept in blocks.
  static constexpr int kFreeCapacity = 16384;
  // Limits of a buffer that starts at its first write (a window of a large
  // stream) and of one that grows from where it is.
  static constexpr int kWindowLimit = 1024 * 1024;
  static constexpr int kGrowthLimit = kWindowLimit * 6 / 5;

  explicit StreamBuffer(base::WeakHandle<BackendImpl> backend);
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;
  ~StreamBuffer();

  // Whether a write of `length` bytes at `offset` fits, growing the buffer
  // when the limits and the budget allow.
  [[nodiscard]] bool PreWrite(int offset, int length);
  // Whether the buffer serves a read at `offset`; when it does not, a read
  // below the buffer is cut short of it (`*length`). `eof` is the stream's
  // stored size when it has storage, else 0.
  bool PreRead(int eof, int offset, int* length) const;
  // Bytes at `offset`: zeros below the buffer's start, then what it holds.
  [[nodiscard]] int Read(int offset, uint8_t* out, int length) const;
  void Write(int offset, const uint8_t* data, int length);
  // Keeps what lies below `offset`.
  void Truncate(int offset);
  // Empty again at offset 0; a buffer that was refused growth gives its
  // extra capacity back.
  void Reset();

  [[nodiscard]] int Start() const { return start_; }
  int End() const { return start_ + Size(); }
  int Size() const { return static_cast<int>(bytes_.size()); }
  bool Empty() const { return bytes_.empty(); }
  int Capacity() const { return capacity_; }
  const uint8_t* Data() const { return bytes_.data(); }

 private:
  [[nodiscard]] bool Grow(int need, int limit);
  void GiveBackExtraCapacity();

  base::WeakHandle<BackendImpl> backend_;
  std::vector<uint8_t> bytes_;
  int capacity_ = kFreeCapacity;
  int start_ = 0;
  bool grow_allowed_ = true;
};

}  // namespace disk_cache

#endif  // NET_DISK_CACHE_BLOCKFILE_STREAM_BUFFER_H_
