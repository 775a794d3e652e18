#ifndef UI_GFX_X_X11_READ_BUFFER_H_
#define UI_GFX_X_X11_READ_BUFFER_H_

// X11ReadBuffer: reads one reply, event, error or connection set-up block.
// Its size comes from the block's own length field (a reply: 32 + 4 x
// length; a generic event likewise; an error or core event: 32; the set-up:
// 8 + 4 x its additional length). A read past that size yields zeros and
// marks the buffer failed, so a reader never leaves the bytes it was given;
// readers discard what they read from a failed buffer.

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "base/check_op.h"
#include "ui/gfx/x/shared_bytes.h"

namespace x11 {

class X11ReadBuffer {
 public:
  X11ReadBuffer(SharedBytesRef data, bool is_setup = false);
  X11ReadBuffer(const X11ReadBuffer&) = delete;
  X11ReadBuffer& operator=(const X11ReadBuffer&) = delete;

  // Reads a 1-, 2- or 4-byte value; a 2- or 4-byte value must start at an
  // aligned offset (a fatal check: the layouts guarantee it).
  template <typename T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  T Read() {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    CHECK_EQ(offset_ % sizeof(T), 0u) << "misaligned reply field";
    T value{};
    if (Available(sizeof(T)))
      __builtin_memcpy(&value, data_->data() + offset_, sizeof(T));
    offset_ += sizeof(T);
    return value;
  }
  template <typename T>
  void Read(T* out) {
    *out = Read<T>();
  }
  std::string ReadString(size_t length);
  void Skip(size_t count) {
    Available(count);
    offset_ += count;
  }
  void AlignTo4() { Skip((4 - offset_ % 4) % 4); }
  // A slice of `length` bytes at the offset, sharing the block.
  SharedBytesRef ReadAndAdvance(size_t length);

  size_t offset() const { return offset_; }
  size_t size() const { return size_; }
  bool ok() const { return ok_; }
  // The descriptors libxcb placed after a reply.
  const int32_t* fds() const { return fds_; }
  const SharedBytesRef& data() const { return data_; }

 private:
  // Whether `count` bytes from the offset lie inside the block; marks the
  // buffer failed when not.
  bool Available(size_t count);

  SharedBytesRef data_;
  size_t offset_ = 0;
  size_t size_ = 0;
  bool ok_ = true;
  const int32_t* fds_ = nullptr;
};

// The 32-bit reply length at byte 4 of a reply or generic event.
uint32_t ReplyLengthField(const uint8_t* bytes);

}  // namespace x11

#endif  // UI_GFX_X_X11_READ_BUFFER_H_
