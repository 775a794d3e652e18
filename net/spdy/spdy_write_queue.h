// A session's frames waiting for the socket: one queue per request
// priority, served highest first and in order within a priority. Frames
// are made by their producers only when dequeued.

#ifndef NET_SPDY_SPDY_WRITE_QUEUE_H_
#define NET_SPDY_SPDY_WRITE_QUEUE_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <deque>
#include <memory>

#include "base/memory/weak_handle.h"
#include "net/base/request_priority.h"
#include "net/socket/traffic_annotation.h"
#include "net/spdy/spdy_buffer_producer.h"

namespace net {

class SpdyStream;

class SpdyWriteQueue {
 public:
  SpdyWriteQueue();
  ~SpdyWriteQueue();

  SpdyWriteQueue(const SpdyWriteQueue&) = delete;
  SpdyWriteQueue& operator=(const SpdyWriteQueue&) = delete;

  bool IsEmpty() const;

  // `frame_type` is the wire code; `stream` is empty for session frames.
  void Enqueue(NetRequestPriority priority, uint8_t frame_type,
               std::unique_ptr<SpdyBufferProducer> frame_producer,
               base::WeakHandle<SpdyStream> stream,
               TrafficAnnotation traffic_annotation);
  // The oldest entry of the highest priority; false when empty. Entries
  // whose stream has gone are returned too: skipping them is the
  // session's decision.
  [[nodiscard]] bool Dequeue(
      uint8_t* frame_type, std::unique_ptr<SpdyBufferProducer>* frame_producer,
      base::WeakHandle<SpdyStream>* stream,
      TrafficAnnotation* traffic_annotation);

  // The stream's entries at its current priority.
  void RemovePendingWritesForStream(SpdyStream* stream);
  // Entries of live streams whose id is above `last_good_stream_id` or not
  // yet assigned.
  void RemovePendingWritesForStreamsAfter(uint32_t last_good_stream_id);
  // Moves the stream's entries behind those already at `new_priority`.
  void ChangePriorityOfWritesForStream(SpdyStream* stream,
                                       NetRequestPriority old_priority,
                                       NetRequestPriority new_priority);
  void Clear();

  // Queued RST_STREAM, SETTINGS, PING, GOAWAY and WINDOW_UPDATE frames:
  // the ones a peer can make us queue without bound.
  size_t num_queued_capped_frames() const {
    return num_queued_capped_frames_;
  }

 private:
  struct PendingWrite {
    PendingWrite(uint8_t frame_type,
                 std::unique_ptr<SpdyBufferProducer> frame_producer,
                 base::WeakHandle<SpdyStream> stream,
                 TrafficAnnotation traffic_annotation);
    PendingWrite(PendingWrite&&);
    PendingWrite& operator=(PendingWrite&&);
    ~PendingWrite();

    uint8_t frame_type;
    std::unique_ptr<SpdyBufferProducer> frame_producer;
    base::WeakHandle<SpdyStream> stream;
    TrafficAnnotation traffic_annotation;
  };
  using ProducerList = std::deque<std::unique_ptr<SpdyBufferProducer>>;

  static bool IsCapped(uint8_t frame_type);
  static size_t Index(NetRequestPriority priority);

  // Producers are destroyed only after a removal scan: destroying one can
  // call back into this queue.
  bool removing_writes_ = false;
  size_t num_queued_capped_frames_ = 0;
  std::array<std::deque<PendingWrite>, 6> queue_;
};

}  // namespace net

#endif  // NET_SPDY_SPDY_WRITE_QUEUE_H_
