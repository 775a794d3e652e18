#ifndef UI_GFX_X_X11_WRITE_BUFFER_H_
#define UI_GFX_X_X11_WRITE_BUFFER_H_

// X11WriteBuffer: serialises one request. Fields are appended in the
// client's byte order (the connection speaks it) into one growing array;
// GetPieces hands the bytes over as (pointer, length) pieces without a copy.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/check_op.h"
#include "ui/gfx/x/shared_bytes.h"

namespace x11 {

class X11WriteBuffer {
 public:
  struct Piece {
    const uint8_t* data;
    size_t size;
  };

  X11WriteBuffer() = default;
  X11WriteBuffer(const X11WriteBuffer&) = delete;
  X11WriteBuffer& operator=(const X11WriteBuffer&) = delete;
  X11WriteBuffer(X11WriteBuffer&&) = default;
  X11WriteBuffer& operator=(X11WriteBuffer&&) = default;

  // Appends a 1-, 2- or 4-byte value. A 2- or 4-byte value must start at an
  // offset that is a multiple of its width.
  template <typename T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
  void Write(T value) {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    CHECK_EQ(offset_ % sizeof(T), 0u) << "misaligned request field";
    const size_t at = current_.size();
    current_.resize(at + sizeof(T));
    std::memcpy(current_.data() + at, &value, sizeof(T));
    offset_ += sizeof(T);
  }
  void WriteBytes(std::string_view bytes);
  void Pad(size_t count);
  void AlignTo4();

  size_t offset() const { return offset_; }

  // Moves the pending bytes into a block of their own and returns every
  // piece in sending order.
  const std::vector<Piece>& GetPieces();
  // Drops the first `count` bytes of the first piece.
  void SkipFirstBytes(size_t count);
  std::vector<int32_t>& fds() { return fds_; }

 private:
  std::vector<SharedBytesRef> owned_;
  std::vector<Piece> pieces_;
  std::vector<uint8_t> current_;
  size_t offset_ = 0;
  std::vector<int32_t> fds_;
};

}  // namespace x11

#endif  // UI_GFX_X_X11_WRITE_BUFFER_H_
