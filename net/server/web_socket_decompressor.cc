#include "net/server/web_socket_decompressor.h"

#include <algorithm>

namespace net {

WebSocketDecompressor::WebSocketDecompressor(size_t input_chunk_size,
                                             size_t output_capacity)
    : input_chunk_size_(input_chunk_size), output_capacity_(output_capacity) {}

WebSocketDecompressor::~WebSocketDecompressor() {
  if (initialized_) inflateEnd(&stream_);
}

bool WebSocketDecompressor::Initialize(int window_bits) {
  if (initialized_ || window_bits < 8 || window_bits > 15) return false;
  // A larger window than the peer's is always safe to inflate with; zlib's
  // compressors never use fewer than 9 bits.
  initialized_ = inflateInit2(&stream_, -std::max(window_bits, 9)) == Z_OK;
  return initialized_;
}

bool WebSocketDecompressor::AddBytes(std::string_view bytes) {
  if (!initialized_ || failed_) return false;
  // Drop what inflate has used before queuing more.
  input_.erase(0, input_position_);
  input_position_ = 0;
  input_.append(bytes);
  return Inflate();
}

bool WebSocketDecompressor::Finish() {
  static constexpr char kTail[] = {'\x00', '\x00', '\xff', '\xff'};
  return AddBytes(std::string_view(kTail, sizeof(kTail)));
}

std::optional<std::string> WebSocketDecompressor::GetOutput(size_t size) {
  if (failed_) return std::nullopt;
  size = std::min(size, output_.size());
  std::string taken = output_.substr(0, size);
  output_.erase(0, size);
  if (!Inflate()) return std::nullopt;
  return taken;
}

bool WebSocketDecompressor::Inflate() {
  while (!failed_ && output_.size() < output_capacity_ &&
         input_position_ < input_.size()) {
    const size_t input_size =
        std::min(input_chunk_size_, input_.size() - input_position_);
    const size_t room = output_capacity_ - output_.size();
    const size_t old_size = output_.size();
    output_.resize(old_size + room);
    stream_.next_in = reinterpret_cast<Bytef*>(&input_[input_position_]);
    stream_.avail_in = static_cast<uInt>(input_size);
    stream_.next_out = reinterpret_cast<Bytef*>(&output_[old_size]);
    stream_.avail_out = static_cast<uInt>(room);
    const int result = inflate(&stream_, Z_SYNC_FLUSH);
    output_.resize(old_size + room - stream_.avail_out);
    const size_t used = input_size - stream_.avail_in;
    input_position_ += used;
    if (result == Z_STREAM_END) {
      // A final deflate block; the next message starts a new stream.
      if (inflateReset(&stream_) != Z_OK) failed_ = true;
    } else if (result == Z_BUF_ERROR) {
      if (used == 0 && stream_.avail_out == room) break;  // No progress.
    } else if (result != Z_OK) {
      failed_ = true;
    }
  }
  return !failed_;
}

}  // namespace net
