#include "net/websockets/websocket_decompressor.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace net {

namespace {

constexpr char kTail[] = {'\x00', '\x00', '\xff', '\xff'};

bool Succeeded(int result) { return result == Z_OK || result == Z_BUF_ERROR; }

}  // namespace

const char* WebSocketDecompressor::DecompressorInputQueue::Front(size_t* size) const {
  const size_t end = chunks_.size() == 1 ? write_offset_ : capacity_;
  *size = end - read_offset_;
  return chunks_.front().data() + read_offset_;
}

void WebSocketDecompressor::DecompressorInputQueue::Push(const char* data, size_t size) {
  while (size > 0) {
    if (chunks_.empty() || write_offset_ == capacity_) {
      chunks_.emplace_back(capacity_);
      write_offset_ = 0;
    }
    const size_t copied = std::min(capacity_ - write_offset_, size);
    std::memcpy(chunks_.back().data() + write_offset_, data, copied);
    write_offset_ += copied;
    data += copied;
    size -= copied;
  }
}

void WebSocketDecompressor::DecompressorInputQueue::Consume(size_t size) {
  read_offset_ += size;
  if (read_offset_ == capacity_) {
    chunks_.pop_front();
    read_offset_ = 0;
  }
  if (chunks_.size() == 1 && read_offset_ == write_offset_) {
    chunks_.clear();
    read_offset_ = write_offset_ = 0;
  }
}

size_t WebSocketDecompressor::DecompressorOutputRing::Take(char* out, size_t size) {
  size = std::min(size, Size());
  for (size_t done = 0; done < size;) {
    const size_t run = std::min(size - done, buffer_.size() - head_);
    std::memcpy(out + done, buffer_.data() + head_, run);
    head_ = (head_ + run) % buffer_.size();
    done += run;
  }
  return size;
}

WebSocketDecompressor::WebSocketDecompressor(size_t input_capacity,
                                             size_t output_capacity)
    : input_(std::clamp<size_t>(input_capacity, 1, UINT_MAX)),
      output_(std::clamp<size_t>(output_capacity, 1, UINT_MAX)) {}

WebSocketDecompressor::~WebSocketDecompressor() {
  if (stream_) inflateEnd(stream_.get());
}

bool WebSocketDecompressor::Initialize(int window_bits) {
  if (stream_ || window_bits < 8 || window_bits > 15) return false;
  stream_ = std::make_unique<z_stream>();
  if (inflateInit2(stream_.get(), -std::max(window_bits, 9)) != Z_OK) {
    inflateEnd(stream_.get());
    stream_.reset();
    return false;
  }
  return true;
}

std::unique_ptr<WebSocketDecompressor> WebSocketDecompressor::Clone() const {
  if (!stream_) return nullptr;
  auto copy = std::make_unique<WebSocketDecompressor>(
      1, 1);  // Capacities come with the copied queue and ring.
  copy->input_ = input_;
  copy->output_ = output_;
  copy->tail_skipped_ = tail_skipped_;
  copy->stream_ = std::make_unique<z_stream>();
  if (inflateCopy(copy->stream_.get(), stream_.get()) != Z_OK) {
    copy->stream_.reset();
    return nullptr;
  }
  return copy;
}

bool WebSocketDecompressor::AddBytes(const char* data, size_t size) {
  if (!stream_) return false;
  if (size == 0) return true;
  if (!input_.IsEmpty()) {
    input_.Push(data, size);
    return true;
  }
  const int result = InflateWithFlush(data, size);
  if (stream_->avail_in > 0)
    input_.Push(data + size - stream_->avail_in, stream_->avail_in);
  return Succeeded(result);
}

bool WebSocketDecompressor::Finish() {
  return AddBytes(kTail, sizeof(kTail));
}

std::optional<std::string> WebSocketDecompressor::GetOutput(size_t size) {
  if (!stream_) return std::nullopt;
  std::string out(size, '\0');
  size_t copied = 0;
  while (copied < size && output_.Size() > 0) {
    copied += output_.Take(out.data() + copied, size - copied);
    if (!Succeeded(InflateChunkedInput())) return std::nullopt;
  }
  out.resize(copied);
  return out;
}

int WebSocketDecompressor::Inflate(int flush) {
  int result = Z_BUF_ERROR;
  while (Succeeded(result)) {
    SkipTailAfterFinalBlock();
    const size_t space = output_.Space();
    if (space == 0) break;
    stream_->next_out = reinterpret_cast<Bytef*>(output_.Tail());
    stream_->avail_out = static_cast<uInt>(space);
    const int inflated = inflate(stream_.get(), flush);
    const size_t produced = space - stream_->avail_out;
    output_.Produced(produced);
    if (inflated == Z_STREAM_END) {
      // A peer may end a message with a final block; the next one then
      // starts a new stream.
      result = inflateReset(stream_.get());
      tail_skipped_ = 0;
    } else {
      result = inflated;
      if (produced == 0) break;
    }
  }
  return result;
}

void WebSocketDecompressor::SkipTailAfterFinalBlock() {
  while (tail_skipped_ < sizeof(kTail) && stream_->avail_in > 0) {
    if (static_cast<char>(*stream_->next_in) != kTail[tail_skipped_]) {
      tail_skipped_ = sizeof(kTail);
      return;
    }
    ++stream_->next_in;
    --stream_->avail_in;
    ++tail_skipped_;
  }
}

int WebSocketDecompressor::InflateWithFlush(const char* data, size_t size) {
  stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_->avail_in = static_cast<uInt>(size);
  const int result = Inflate(Z_NO_FLUSH);
  if (!Succeeded(result)) return result;
  if (output_.Size() == 0) return Inflate(Z_SYNC_FLUSH);
  return result;
}

int WebSocketDecompressor::InflateChunkedInput() {
  if (input_.IsEmpty()) return InflateWithFlush(nullptr, 0);
  int result;
  do {
    size_t size = 0;
    const char* data = input_.Front(&size);
    result = InflateWithFlush(data, size);
    input_.Consume(size - stream_->avail_in);
  } while (Succeeded(result) && stream_->avail_in == 0 && !input_.IsEmpty());
  return result;
}

}  // namespace net
