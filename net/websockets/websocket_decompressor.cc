/*
 * Inflates incoming messages through one raw zlib stream placed between a chunked input queue and
 * a fixed-size output ring. AddBytes and Finish inflate straight from the given bytes while
 * nothing is queued, and queue whatever the full ring leaves over. GetOutput empties the ring and
 * inflates queued input into the room this frees, so taking output is what drives waiting input
 * forward. Byte positions counted over all input mark where queued messages end, which lets the
 * bytes after a final block be dropped without touching the next message.
 */
#include "net/websockets/websocket_decompressor.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace net {

namespace {

constexpr char kTail[] = {'\x00', '\x00', '\xff', '\xff'};

// The widest window a raw inflate stream keeps.
constexpr size_t kMaxWindowSize = size_t{1} << 15;

// Z_BUF_ERROR only says that no progress was possible, for want of input or output room; the
// stream can go on afterwards.
bool Succeeded(int result) { return result == Z_OK || result == Z_BUF_ERROR; }

}  // namespace

// Only the last chunk can be partly filled, so write_offset_ bounds the front chunk just when it
// is also the last. The queue must not be empty.
const char* WebSocketDecompressor::DecompressorInputQueue::Front(size_t* size) const {
  const size_t end = chunks_.size() == 1 ? write_offset_ : capacity_;
  *size = end - read_offset_;
  return chunks_.front().data() + read_offset_;
}

// write_offset_ belongs to the last chunk. With a capacity of 4, pushing 10 bytes into an empty
// queue makes chunks of 4, 4 and 2 bytes and leaves write_offset_ at 2.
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
    size_ += copied;
  }
}

// `size` may not exceed what Front reported, since only one chunk is released here. A partly
// filled last chunk that has been read to its end is cleared too, so IsEmpty, which looks at the
// chunks alone, stays right.
void WebSocketDecompressor::DecompressorInputQueue::Consume(size_t size) {
  size_ -= size;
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

void WebSocketDecompressor::DecompressorInputQueue::Drop(size_t size) {
  while (size > 0 && !IsEmpty()) {
    size_t front = 0;
    Front(&front);
    const size_t dropped = std::min(front, size);
    Consume(dropped);
    size -= dropped;
  }
}

// Takes at most two runs, split where the buffer wraps. With 5 slots, head_ at 3 and 3 bytes held,
// it copies slots 3 and 4, then slot 0, and leaves head_ at 1.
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

// zlib counts bytes in uInt, hence the upper bound. A capacity of 0 would keep Push looping
// without ever copying a byte.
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
  copy->input_end_ = input_end_;
  copy->queued_message_ends_ = queued_message_ends_;
  copy->stream_ended_ = stream_ended_;
  copy->dropping_rest_of_message_ = dropping_rest_of_message_;
  copy->stream_ = std::make_unique<z_stream>();
  // The copied z_stream still carries the original's buffer pointers; InflateWithFlush and Inflate
  // set new ones before zlib uses them.
  if (inflateCopy(copy->stream_.get(), stream_.get()) != Z_OK) {
    copy->stream_.reset();
    return nullptr;
  }
  return copy;
}

bool WebSocketDecompressor::AddBytes(const char* data, size_t size) {
  return AddInput(data, size, /*ends_message=*/false);
}

bool WebSocketDecompressor::Finish() {
  if (!stream_) return false;
  if (dropping_rest_of_message_) {
    // The message's stream ended in a final block: the tail would only be
    // read as the start of a block of the next stream.
    dropping_rest_of_message_ = false;
    return true;
  }
  return AddInput(kTail, sizeof(kTail), /*ends_message=*/true);
}

bool WebSocketDecompressor::AddInput(const char* data, size_t size,
                                     bool ends_message) {
  if (!stream_) return false;
  if (size == 0) return true;
  // Dropped bytes are counted as well, because message ends are positions in the whole input.
  input_end_ += size;
  if (dropping_rest_of_message_) return true;
  // Bytes already waiting must be inflated first, so new ones line up behind them until GetOutput
  // makes room.
  if (!input_.IsEmpty()) {
    input_.Push(data, size);
    if (ends_message) queued_message_ends_.push_back(input_end_);
    return true;
  }
  const int result = InflateWithFlush(data, size);
  if (stream_ended_) {
    // The rest of these bytes belongs to the message whose stream ended.
    stream_ended_ = false;
    stream_->next_in = nullptr;
    stream_->avail_in = 0;
    if (!ends_message) dropping_rest_of_message_ = true;
    return Succeeded(result);
  }
  // The ring filled up first. If 30 of 100 bytes are left, those from data + 70 on are copied, as
  // the caller's buffer is not kept.
  if (stream_->avail_in > 0) {
    input_.Push(data + size - stream_->avail_in, stream_->avail_in);
    if (ends_message) queued_message_ends_.push_back(input_end_);
  }
  return Succeeded(result);
}

// Each Take frees room that is refilled at once, so one call can return more than the ring holds.
// On corrupt input, what this call has already copied is not returned.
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
  // Stands as the result when the ring is full on entry, which is no failure.
  int result = Z_BUF_ERROR;
  while (Succeeded(result)) {
    const size_t space = output_.Space();
    if (space == 0) break;
    stream_->next_out = reinterpret_cast<Bytef*>(output_.Tail());
    stream_->avail_out = static_cast<uInt>(space);
    const int inflated = inflate(stream_.get(), flush);
    const size_t produced = space - stream_->avail_out;
    output_.Produced(produced);
    if (inflated == Z_STREAM_END) {
      // What follows belongs to the ended message until its end; the
      // caller knows where that is.
      stream_ended_ = true;
      return RestartStream();
    }
    result = inflated;
    if (produced == 0) break;
  }
  return result;
}

// inflateReset forgets the window, so it is saved first and put back afterwards. A size of 0 means
// there is no history to restore.
int WebSocketDecompressor::RestartStream() {
  std::vector<Bytef> window(kMaxWindowSize);
  uInt window_size = 0;
  int result = inflateGetDictionary(stream_.get(), window.data(), &window_size);
  if (result != Z_OK) return result;
  result = inflateReset(stream_.get());
  if (result != Z_OK || window_size == 0) return result;
  return inflateSetDictionary(stream_.get(), window.data(), window_size);
}

int WebSocketDecompressor::InflateWithFlush(const char* data, size_t size) {
  stream_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  stream_->avail_in = static_cast<uInt>(size);
  const int result = Inflate(Z_NO_FLUSH);
  if (!Succeeded(result) || stream_ended_) return result;
  // An empty ring would look like the end of the output, so inflate is asked once more to hand
  // over all it can.
  if (output_.Size() == 0) return Inflate(Z_SYNC_FLUSH);
  return result;
}

int WebSocketDecompressor::InflateChunkedInput() {
  int result;
  do {
    size_t size = 0;
    // Even with nothing queued, inflate may hold output back that did not fit before, such as the
    // rest of a long match.
    const char* data = input_.IsEmpty() ? nullptr : input_.Front(&size);
    result = InflateWithFlush(data, size);
    // Consuming comes before the drop below, which relies on QueueStart being the position just
    // after the final block.
    if (data) input_.Consume(size - stream_->avail_in);
    if (stream_ended_) DropQueuedRestOfMessage();
    while (!queued_message_ends_.empty() &&
           queued_message_ends_.front() <= QueueStart()) {
      queued_message_ends_.pop_front();
    }
  } while (Succeeded(result) && stream_->avail_in == 0 && !input_.IsEmpty());
  return result;
}

void WebSocketDecompressor::DropQueuedRestOfMessage() {
  stream_ended_ = false;
  stream_->next_in = nullptr;
  // Zero also lets the loop in InflateChunkedInput go on to the next queued message.
  stream_->avail_in = 0;
  // Ends before the final block were passed already; the first at or after
  // it is the end of its message.
  const uint64_t position = QueueStart();
  while (!queued_message_ends_.empty() &&
         queued_message_ends_.front() < position) {
    queued_message_ends_.pop_front();
  }
  // No end is recorded, so the message is still being added: later AddBytes calls discard its
  // bytes until Finish clears the flag.
  if (queued_message_ends_.empty()) {
    input_.Drop(input_.Size());
    dropping_rest_of_message_ = true;
    return;
  }
  // With the final block ending at 90 and ends queued at 100 and 250, 10 bytes go and the next
  // message starts at 100.
  input_.Drop(queued_message_ends_.front() - position);
  queued_message_ends_.pop_front();
}

}  // namespace net
