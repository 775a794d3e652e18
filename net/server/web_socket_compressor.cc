/*
 * Deflates messages through one zlib stream and gathers the result in a string until GetOutput
 * takes it. Initialize must succeed once before AddBytes or Finish does anything but return false.
 * Input goes through Deflate as it is added, and Finish then flushes what zlib still holds back.
 */
#include "net/server/web_socket_compressor.h"

#include <algorithm>

namespace net {

WebSocketCompressor::WebSocketCompressor(ContextTakeoverMode mode)
    : mode_(mode) {}

WebSocketCompressor::~WebSocketCompressor() {
  if (initialized_) deflateEnd(&stream_);
}

bool WebSocketCompressor::Initialize(int window_bits) {
  if (initialized_ || window_bits < 8 || window_bits > 15) return false;
  // A negative window asks for raw deflate, without zlib framing.
  initialized_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                              -std::max(window_bits, 9), 8,
                              Z_DEFAULT_STRATEGY) == Z_OK;
  return initialized_;
}

bool WebSocketCompressor::AddBytes(std::string_view bytes) {
  if (!initialized_) return false;
  if (bytes.empty()) return true;
  has_input_ = true;
  stream_.next_in =
      reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream_.avail_in = static_cast<uInt>(bytes.size());
  return Deflate(Z_NO_FLUSH);
}

bool WebSocketCompressor::Finish() {
  if (!initialized_) return false;
  // A repeated sync flush without new input yields nothing from zlib, so the byte is written by
  // hand; with the implicit tail it reads 00 00 00 FF FF, an empty stored block.
  if (!has_input_) {
    output_.push_back('\0');
    return true;
  }
  has_input_ = false;
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  if (!Deflate(Z_SYNC_FLUSH)) return false;
  // A sync flush always ends with the empty stored block 00 00 FF FF.
  if (output_.size() < 4) return false;
  output_.resize(output_.size() - 4);
  if (mode_ == ContextTakeoverMode::kDoNotTakeOver)
    return deflateReset(&stream_) == Z_OK;
  return true;
}

std::string WebSocketCompressor::GetOutput(size_t size) {
  size = std::min(size, output_.size());
  std::string taken = output_.substr(0, size);
  output_.erase(0, size);
  return taken;
}

bool WebSocketCompressor::Deflate(int flush) {
  char chunk[16384];
  do {
    stream_.next_out = reinterpret_cast<Bytef*>(chunk);
    stream_.avail_out = sizeof(chunk);
    int result = deflate(&stream_, flush);
    // Output that exactly fills the chunk forces one more round, which may report Z_BUF_ERROR with
    // nothing written; that ends the loop normally.
    if (result != Z_OK && result != Z_BUF_ERROR) return false;
    output_.append(chunk, sizeof(chunk) - stream_.avail_out);
  } while (stream_.avail_out == 0 || stream_.avail_in > 0);
  return true;
}

}  // namespace net
