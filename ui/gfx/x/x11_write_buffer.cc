/*
 * Collects a request's bytes in current_ and, when pieces are asked for, moves them into an owned
 * block that the returned pointers refer to.
 */
#include "ui/gfx/x/x11_write_buffer.h"

#include <memory>

namespace x11 {

void X11WriteBuffer::WriteBytes(std::string_view bytes) {
  current_.insert(current_.end(), bytes.begin(), bytes.end());
  offset_ += bytes.size();
}

void X11WriteBuffer::Pad(size_t count) {
  current_.insert(current_.end(), count, 0);
  offset_ += count;
}

void X11WriteBuffer::AlignTo4() { Pad((4 - offset_ % 4) % 4); }

const std::vector<X11WriteBuffer::Piece>& X11WriteBuffer::GetPieces() {
  if (!current_.empty()) {
    auto block = std::make_shared<VectorBytes>(std::move(current_));
    // A moved-from vector has unspecified contents, so it is reset before further writes.
    current_ = {};
    pieces_.push_back({block->data(), block->size()});
    owned_.push_back(std::move(block));
  }
  return pieces_;
}

void X11WriteBuffer::SkipFirstBytes(size_t count) {
  // Turns pending bytes into a piece first, so they can be trimmed too.
  GetPieces();
  CHECK(!pieces_.empty());
  CHECK_LE(count, pieces_.front().size);
  pieces_.front().data += count;
  pieces_.front().size -= count;
}

}  // namespace x11
