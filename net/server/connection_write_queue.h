// ConnectionWriteQueue: the pending output of one HTTP connection.
//
// Queued chunks go out first in, first out; the buffer's visible window is
// the unsent part of the first chunk, so a socket write sends straight from
// the queue. The total of unsent bytes is bounded by the maximum size.
#ifndef NET_SERVER_CONNECTION_WRITE_QUEUE_H_
#define NET_SERVER_CONNECTION_WRITE_QUEUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/base/net_buffer.h"

namespace net {

class ConnectionWriteQueue : public NetBuffer {
 public:
  static constexpr int32_t kDefaultMaxSize = 1048576;  // 1 MiB

  ConnectionWriteQueue();

  bool IsEmpty() const { return first_ == chunks_.size(); }
  // Unsent bytes of the first chunk; 0 when empty.
  int SizeToWrite() const { return size(); }
  int32_t total_size() const { return total_size_; }

  // Queues a copy of `bytes`. Empty input succeeds without queuing. False
  // (and logged) when the total would exceed the maximum size; nothing is
  // queued then.
  [[nodiscard]] bool Append(std::string_view bytes);
  // The same, taking `bytes` over without a copy.
  [[nodiscard]] bool AppendString(std::string bytes);
  // The same, but a refusal is not logged: for a caller that says in one
  // line of its own what the refusal leads to.
  [[nodiscard]] bool AppendStringUnlogged(std::string bytes);
  // The same for bytes shared with others (such as a reply sent to many
  // connections), kept alive until they are sent; never copied.
  [[nodiscard]] bool AppendShared(std::shared_ptr<const std::string> bytes);
  // Queues `bytes` whatever the maximum size: for the few bytes that tell
  // the peer why nothing more comes (a WebSocket close frame), which must
  // go out after all that is queued even when the queue is full.
  void AppendBeyondMaxSize(std::string bytes);
  // `bytes` of the visible window were sent.
  void DidConsume(int bytes);

  int32_t max_size() const { return max_size_; }
  void set_max_size(int32_t max_size) { max_size_ = max_size; }

 private:
  ~ConnectionWriteQueue() override;
  // Owned bytes, or shared ones when `shared` is set.
  struct Chunk {
    std::string owned;
    std::shared_ptr<const std::string> shared;
    const std::string& bytes() const { return shared ? *shared : owned; }
  };

  bool CanTake(size_t size, bool log_refusal = true) const;
  void Push(Chunk chunk, size_t size);
  void ShowFirstChunk();

  // The queued chunks are chunks_[first_] onwards. Sent ones are dropped
  // from the front, and the vector is emptied (keeping its room) whenever
  // everything was sent, so a connection that keeps up allocates nothing
  // per reply. An append may move the chunks (and the bytes of a short
  // owned one with them): the window is then shown again at first_sent_.
  std::vector<Chunk> chunks_;
  size_t first_ = 0;
  // Bytes of the first chunk already sent.
  size_t first_sent_ = 0;
  int32_t total_size_ = 0;
  int32_t max_size_ = kDefaultMaxSize;
};

}  // namespace net

#endif  // NET_SERVER_CONNECTION_WRITE_QUEUE_H_
