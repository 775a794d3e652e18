// WebSocketDecompressor: raw inflate of incoming permessage-deflate
// messages.
//
// A message's bytes go in by AddBytes, Finish supplies the implicit tail
// 00 00 FF FF, and GetOutput takes the result in slices. Inflating never
// runs more than the output capacity ahead of what was taken; compressed
// input not yet inflated waits in chunks of the input capacity. So however
// far a message expands, it pins a bounded amount of memory here.
//
// A peer may end a message with a final block instead of a sync flush,
// with or without padding after it. Whatever follows the final block
// up to the message's end (padding and tail) is no deflate data: it is
// dropped, and the next message starts a new stream that keeps the window,
// so that a peer keeping its context may still refer back.
#ifndef NET_WEBSOCKETS_WEBSOCKET_DECOMPRESSOR_H_
#define NET_WEBSOCKETS_WEBSOCKET_DECOMPRESSOR_H_

#include <zlib.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace net {

class WebSocketDecompressor {
 public:
  WebSocketDecompressor(size_t input_capacity, size_t output_capacity);
  WebSocketDecompressor(const WebSocketDecompressor&) = delete;
  WebSocketDecompressor& operator=(const WebSocketDecompressor&) = delete;
  ~WebSocketDecompressor();

  // `window_bits` 8 to 15. Inflated with at least 9 bits, the least zlib's
  // compressors use (they compress "8" with a 2^9 window), so that their
  // long back references still resolve. False when zlib refuses.
  [[nodiscard]] bool Initialize(int window_bits);
  [[nodiscard]] bool AddBytes(const char* data, size_t size);
  [[nodiscard]] bool Finish();
  // Up to `size` inflated bytes, or nothing on corrupt input.
  std::optional<std::string> GetOutput(size_t size);
  size_t CurrentOutputSize() const { return output_.Size(); }
  // Whether all that the input given so far inflates to is in the output
  // already: no input waits and the output has room, so inflating stopped
  // for want of input. The current output size is then the whole of it.
  bool HoldsAllOutput() const {
    return input_.IsEmpty() && output_.Size() < output_.Capacity();
  }

  // An independent copy in the same state, or null when zlib refuses: what
  // the input given so far inflates to can be measured on it while this
  // one's output is still there to be taken.
  std::unique_ptr<WebSocketDecompressor> Clone() const;

 private:
  // Compressed bytes not yet inflated, in chunks of the input capacity.
  class DecompressorInputQueue {
   public:
    explicit DecompressorInputQueue(size_t capacity) : capacity_(capacity) {}
    bool IsEmpty() const { return chunks_.empty(); }
    size_t Size() const { return size_; }
    // The readable bytes of the front chunk.
    const char* Front(size_t* size) const;
    void Push(const char* data, size_t size);
    void Consume(size_t size);
    // Consumes `size` bytes (at most Size()), across chunks.
    void Drop(size_t size);

   private:
    size_t capacity_;
    size_t size_ = 0;
    size_t read_offset_ = 0;
    size_t write_offset_ = 0;
    std::deque<std::vector<char>> chunks_;
  };

  // Inflated bytes not yet taken; one slot stays free so that full and
  // empty differ.
  class DecompressorOutputRing {
   public:
    explicit DecompressorOutputRing(size_t capacity) : buffer_(capacity + 1) {}
    size_t Capacity() const { return buffer_.size() - 1; }
    size_t Size() const {
      return (tail_ + buffer_.size() - head_) % buffer_.size();
    }
    // Contiguous free space at the tail.
    size_t Space() const {
      return std::min(buffer_.size() - tail_, Capacity() - Size());
    }
    char* Tail() { return buffer_.data() + tail_; }
    void Produced(size_t size) { tail_ = (tail_ + size) % buffer_.size(); }
    // Moves min(size, Size()) bytes to `out`.
    size_t Take(char* out, size_t size);

   private:
    std::vector<char> buffer_;
    size_t head_ = 0;
    size_t tail_ = 0;
  };

  // AddBytes, with `ends_message` for the tail Finish adds.
  [[nodiscard]] bool AddInput(const char* data, size_t size, bool ends_message);
  // Inflates until the output is full, the input runs out or the stream
  // ends; an ended stream sets `stream_ended_` and starts a new one.
  [[nodiscard]] int Inflate(int flush);
  // A new stream after a final block, primed with the old one's window.
  [[nodiscard]] int RestartStream();
  [[nodiscard]] int InflateWithFlush(const char* data, size_t size);
  [[nodiscard]] int InflateChunkedInput();
  // After a final block met in queued input: drops the queued rest of its
  // message, or all that is queued when the message's end is still to come.
  void DropQueuedRestOfMessage();
  // Position of the first queued byte.
  uint64_t QueueStart() const { return input_end_ - input_.Size(); }

  std::unique_ptr<z_stream> stream_;
  DecompressorInputQueue input_;
  DecompressorOutputRing output_;

  // Positions count every byte given by AddBytes and Finish. `input_end_` is
  // the position after the last byte given; `queued_message_ends_` holds,
  // in order, the ends of finished messages whose tail is still queued.
  uint64_t input_end_ = 0;
  std::deque<uint64_t> queued_message_ends_;
  // Set by Inflate when a final block ended the stream, until the input
  // after it is dealt with.
  bool stream_ended_ = false;
  // A final block ended the stream before the message's end came: its
  // remaining bytes are dropped, and Finish adds no tail.
  bool dropping_rest_of_message_ = false;
};

}  // namespace net

#endif  // NET_WEBSOCKETS_WEBSOCKET_DECOMPRESSOR_H_
