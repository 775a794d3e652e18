/*
 * Raw-deflates outgoing messages through one long-lived zlib stream. Initialize must succeed
 * before AddBytes or Finish can. Both push input through Deflate, which appends the result to a
 * byte queue that GetOutput drains from the front. The queue records no message boundaries, so a
 * caller that needs them has to take one message's output before adding the next.
 */
#include "net/websockets/websocket_compressor.h"

#include <algorithm>

namespace net {

WebSocketCompressor::WebSocketCompressor(DeflateContextMode mode)
    : mode_(mode) {}

WebSocketCompressor::~WebSocketCompressor() {
  if (stream_) deflateEnd(stream_.get());
}

bool WebSocketCompressor::Initialize(int window_bits) {
  if (stream_ || window_bits < 8 || window_bits > 15) return false;
  stream_ = std::make_unique<z_stream>();
  // A negative window asks for raw deflate, without zlib framing.
  if (deflateInit2(stream_.get(), Z_DEFAULT_COMPRESSION, Z_DEFLATED,
                   -std::max(window_bits, 9), 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    deflateEnd(stream_.get());
    stream_.reset();
    return false;
  }
  scratch_.resize(kScratchSize);
  return true;
}

bool WebSocketCompressor::AddBytes(const char* data, size_t size) {
  if (!stream_) return false;
  if (size == 0) return true;
  bytes_added_ = true;
  stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_->avail_in = static_cast<uInt>(size);
  // Running out of input is how a deflate without flush ends.
  return Deflate(Z_NO_FLUSH) == Z_BUF_ERROR;
}

// An empty message needs its own path: a sync flush repeated with no new input makes no progress
// and writes no tail to strip. The lone 00 plus the implied 00 00 FF FF reads as an empty stored
// block.
bool WebSocketCompressor::Finish() {
  if (!stream_) return false;
  if (!bytes_added_) {
    output_.push_back('\0');
    ResetContext();
    return true;
  }
  stream_->next_in = nullptr;
  stream_->avail_in = 0;
  const int result = Deflate(Z_SYNC_FLUSH);
  // A sync flush always ends with the empty stored block 00 00 FF FF.
  const bool ok = result == Z_BUF_ERROR && output_.size() >= 4;
  if (ok) output_.resize(output_.size() - 4);
  ResetContext();
  return ok;
}

std::string WebSocketCompressor::GetOutput(size_t size) {
  size = std::min(size, output_.size());
  std::string taken(output_.begin(), output_.begin() + size);
  output_.erase(output_.begin(), output_.begin() + size);
  return taken;
}

// Z_OK means there may be more to come, so deflate runs again with a fresh scratch buffer. For
// example, 10000 bytes of output arrive as 4096, 4096 and 1808, and a further call yields
// Z_BUF_ERROR.
int WebSocketCompressor::Deflate(int flush) {
  int result;
  do {
    stream_->next_out = reinterpret_cast<Bytef*>(scratch_.data());
    stream_->avail_out = static_cast<uInt>(scratch_.size());
    result = deflate(stream_.get(), flush);
    output_.insert(output_.end(), scratch_.data(),
                   scratch_.data() + scratch_.size() - stream_->avail_out);
  } while (result == Z_OK);
  return result;
}

void WebSocketCompressor::ResetContext() {
  if (mode_ == DeflateContextMode::kResetEachMessage) deflateReset(stream_.get());
  bytes_added_ = false;
}

}  // namespace net
