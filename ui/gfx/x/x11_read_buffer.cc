/*
 * Sizes a block once from its leading bytes, then moves a single offset through it. A read past
 * that size still advances the offset and clears ok_. Nothing sets ok_ again, so one check after
 * the last read covers them all.
 */
#include "ui/gfx/x/x11_read_buffer.h"

#include <cstring>
#include <memory>

namespace x11 {
namespace {

constexpr uint8_t kReplyType = 1;
constexpr uint8_t kGenericEventType = 35;

uint16_t Load16(const uint8_t* bytes) {
  uint16_t value;
  std::memcpy(&value, bytes, sizeof(value));
  return value;
}

}  // namespace

uint32_t ReplyLengthField(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes + 4, sizeof(value));
  return value;
}

X11ReadBuffer::X11ReadBuffer(SharedBytesRef data, bool is_setup)
    : data_(std::move(data)) {
  const uint8_t* bytes = data_->data();
  if (is_setup) {
    size_ = 8 + 4 * size_t{Load16(bytes + 6)};
  } else if (bytes[0] == kReplyType || bytes[0] == kGenericEventType) {
    // Widened before multiplying; a length of 2 gives 40, and a reply's descriptors start at that
    // byte.
    size_ = 32 + 4 * size_t{ReplyLengthField(bytes)};
    if (bytes[0] == kReplyType)
      fds_ = reinterpret_cast<const int32_t*>(bytes + size_);
  } else {
    size_ = 32;
  }
}

bool X11ReadBuffer::Available(size_t count) {
  // Testing the offset first keeps the subtraction from wrapping once a failed read has moved past
  // the end.
  if (offset_ <= size_ && count <= size_ - offset_) return true;
  ok_ = false;
  return false;
}

std::string X11ReadBuffer::ReadString(size_t length) {
  std::string text;
  if (Available(length))
    text.assign(reinterpret_cast<const char*>(data_->data() + offset_), length);
  offset_ += length;
  return text;
}

SharedBytesRef X11ReadBuffer::ReadAndAdvance(size_t length) {
  const size_t start = offset_;
  const bool available = Available(length);
  offset_ += length;
  if (!available) return std::make_shared<VectorBytes>(std::vector<uint8_t>());
  return std::make_shared<SlicedBytes>(data_, start);
}

}  // namespace x11
