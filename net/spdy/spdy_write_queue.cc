/*
 * Keeps pending frames in six FIFOs indexed by priority, with a running count of the capped ones
 * that must change with every insertion and removal. Enqueue() appends, Dequeue() takes from the
 * front, and the removal methods rebuild a FIFO from the entries they keep. Producers taken out by
 * a removal are parked in a local list that dies only after `removing_writes_` is false again,
 * because their destructors may call Enqueue(), which checks that flag.
 */
#include "net/spdy/spdy_write_queue.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "net/spdy/spdy_protocol.h"
#include "net/spdy/spdy_stream.h"

namespace net {

SpdyWriteQueue::PendingWrite::PendingWrite(
    uint8_t frame_type, std::unique_ptr<SpdyBufferProducer> frame_producer,
    base::WeakHandle<SpdyStream> stream, TrafficAnnotation traffic_annotation)
    : frame_type(frame_type),
      frame_producer(std::move(frame_producer)),
      stream(std::move(stream)),
      traffic_annotation(traffic_annotation) {}
SpdyWriteQueue::PendingWrite::PendingWrite(PendingWrite&&) = default;
SpdyWriteQueue::PendingWrite& SpdyWriteQueue::PendingWrite::operator=(
    PendingWrite&&) = default;
SpdyWriteQueue::PendingWrite::~PendingWrite() = default;

SpdyWriteQueue::SpdyWriteQueue() = default;

SpdyWriteQueue::~SpdyWriteQueue() { Clear(); }

// Codes outside the listed types, including ones the enum does not name, take the default branch
// and are not counted.
bool SpdyWriteQueue::IsCapped(uint8_t frame_type) {
  switch (static_cast<SpdyFrameType>(frame_type)) {
    case SpdyFrameType::RST_STREAM:
    case SpdyFrameType::SETTINGS:
    case SpdyFrameType::PING:
    case SpdyFrameType::GOAWAY:
    case SpdyFrameType::WINDOW_UPDATE:
      return true;
    default:
      return false;
  }
}

size_t SpdyWriteQueue::Index(NetRequestPriority priority) {
  int32_t index = static_cast<int32_t>(priority);
  // The bound matches the size of `queue_`, so a priority outside 0 to 5 stops the process instead
  // of indexing past the array.
  CHECK(index >= 0 && index < 6);
  return static_cast<size_t>(index);
}

bool SpdyWriteQueue::IsEmpty() const {
  for (const auto& fifo : queue_) {
    if (!fifo.empty()) return false;
  }
  return true;
}

void SpdyWriteQueue::Enqueue(NetRequestPriority priority, uint8_t frame_type,
                             std::unique_ptr<SpdyBufferProducer> producer,
                             base::WeakHandle<SpdyStream> stream,
                             TrafficAnnotation traffic_annotation) {
  CHECK(!removing_writes_);
  size_t index = Index(priority);
  queue_[index].emplace_back(frame_type, std::move(producer),
                             std::move(stream), traffic_annotation);
  if (IsCapped(frame_type)) ++num_queued_capped_frames_;
}

bool SpdyWriteQueue::Dequeue(uint8_t* frame_type,
                             std::unique_ptr<SpdyBufferProducer>* producer,
                             base::WeakHandle<SpdyStream>* stream,
                             TrafficAnnotation* traffic_annotation) {
  CHECK(!removing_writes_);
  // The test runs before the decrement, so the body sees 5 down to 0 and the unsigned index never
  // wraps inside it.
  for (size_t i = queue_.size(); i-- > 0;) {
    if (queue_[i].empty()) continue;
    // Moved out first, since pop_front() destroys the entry in the deque.
    PendingWrite write = std::move(queue_[i].front());
    queue_[i].pop_front();
    *frame_type = write.frame_type;
    *producer = std::move(write.frame_producer);
    *stream = std::move(write.stream);
    *traffic_annotation = write.traffic_annotation;
    if (IsCapped(*frame_type)) {
      CHECK(num_queued_capped_frames_ > 0);
      --num_queued_capped_frames_;
    }
    return true;
  }
  return false;
}

void SpdyWriteQueue::RemovePendingWritesForStream(SpdyStream* stream) {
  CHECK(!removing_writes_);
  // The stream is dereferenced here, so it must not be null, and its priority must still be the
  // one its entries were queued under.
  std::deque<PendingWrite>& fifo = queue_[Index(stream->priority())];
  // Most streams have nothing left queued when they close: then the queue
  // stays as it is, and no list of kept or erased writes is made.
  if (std::none_of(fifo.begin(), fifo.end(),
                   [stream](const PendingWrite& write) {
                     return write.stream.get() == stream;
                   })) {
    return;
  }
  removing_writes_ = true;
  ProducerList erased;
  std::deque<PendingWrite> kept;
  for (PendingWrite& write : fifo) {
    if (write.stream.get() == stream) {
      if (IsCapped(write.frame_type)) --num_queued_capped_frames_;
      // Taking the producer leaves an entry with a null one, so replacing the FIFO below destroys
      // no producer while the flag is set.
      erased.push_back(std::move(write.frame_producer));
    } else {
      kept.push_back(std::move(write));
    }
  }
  fifo = std::move(kept);
  removing_writes_ = false;
  // `erased` goes out of scope here, after the flag is clear.
}

void SpdyWriteQueue::RemovePendingWritesForStreamsAfter(
    uint32_t last_good_stream_id) {
  CHECK(!removing_writes_);
  removing_writes_ = true;
  ProducerList erased;
  for (std::deque<PendingWrite>& fifo : queue_) {
    std::deque<PendingWrite> kept;
    for (PendingWrite& write : fifo) {
      SpdyStream* stream = write.stream.get();
      // With a last good id of 5, streams 7 and 0 lose their entries while 3 and 5 keep theirs. A
      // null handle, from a session frame or a destroyed stream, is kept.
      if (stream && (stream->stream_id() > last_good_stream_id ||
                     stream->stream_id() == 0)) {
        if (IsCapped(write.frame_type)) --num_queued_capped_frames_;
        erased.push_back(std::move(write.frame_producer));
      } else {
        kept.push_back(std::move(write));
      }
    }
    fifo = std::move(kept);
  }
  removing_writes_ = false;
}

void SpdyWriteQueue::ChangePriorityOfWritesForStream(
    SpdyStream* stream, NetRequestPriority old_priority,
    NetRequestPriority new_priority) {
  CHECK(!removing_writes_);
  std::deque<PendingWrite>& old_fifo = queue_[Index(old_priority)];
  std::deque<PendingWrite>& new_fifo = queue_[Index(new_priority)];
  // Pushing into the deque being iterated would invalidate the loop's iterators. The capped count
  // needs no change in this method, as entries only move between FIFOs.
  if (&old_fifo == &new_fifo) return;
  std::deque<PendingWrite> kept;
  for (PendingWrite& write : old_fifo) {
    if (write.stream.get() == stream) {
      new_fifo.push_back(std::move(write));
    } else {
      kept.push_back(std::move(write));
    }
  }
  old_fifo = std::move(kept);
}

void SpdyWriteQueue::Clear() {
  CHECK(!removing_writes_);
  removing_writes_ = true;
  ProducerList erased;
  for (std::deque<PendingWrite>& fifo : queue_) {
    for (PendingWrite& write : fifo) {
      erased.push_back(std::move(write.frame_producer));
    }
    fifo.clear();
  }
  removing_writes_ = false;
  // Reset before `erased` is destroyed at the closing brace: a capped frame queued by a producer's
  // destructor is then counted from zero and not wiped out.
  num_queued_capped_frames_ = 0;
}

}  // namespace net
