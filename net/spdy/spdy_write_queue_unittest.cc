/*
 * Checks the byte accounting of buffers and the read queue, the ordering, counting and removal
 * rules of the write queue, and the mapping of decoder errors. Buffer tests record each consume
 * callback as a size and source pair and compare the whole list. Write queue tests fill the queue
 * with producers that carry a name, act on it, then drain it and compare the names, so one list
 * shows both what survived and in which order. The capped count is read before draining, because
 * draining brings it down.
 */
#include <string.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "net/spdy/spdy_buffer.h"
#include "net/spdy/spdy_buffer_producer.h"
#include "net/spdy/spdy_decoder_error_mapping.h"
#include "net/spdy/spdy_protocol.h"
#include "net/spdy/spdy_read_queue.h"
#include "net/spdy/spdy_stream.h"
#include "net/spdy/spdy_write_queue.h"

namespace net {
namespace {

using Notice = std::pair<size_t, SpdyBuffer::ConsumeSource>;

// `notices` must outlive the buffer, because destroying a buffer with bytes left runs the callback
// once more.
std::unique_ptr<SpdyBuffer> Buffer(std::string_view bytes,
                                   std::vector<Notice>* notices) {
  auto buffer = std::make_unique<SpdyBuffer>(bytes.data(), bytes.size());
  buffer->AddConsumeCallback(base::BindReusable(
      [](std::vector<Notice>* out, size_t n,
         SpdyBuffer::ConsumeSource source) { out->push_back({n, source}); },
      notices));
  return buffer;
}

TEST(SpdyBufferTest, EveryUnconsumedByteIsReportedOnce) {
  std::vector<Notice> notices;
  {
    // The inner scope destroys the buffer before the check: of 10 bytes, 5 are consumed by the
    // call and the other 5 are reported as discarded by the destructor.
    auto buffer = Buffer("0123456789", &notices);
    buffer->Consume(5);
    EXPECT_EQ("56789", std::string(buffer->GetRemainingData(),
                                   buffer->GetRemainingSize()));
  }
  EXPECT_EQ((std::vector<Notice>{{5, SpdyBuffer::CONSUME},
                                 {5, SpdyBuffer::DISCARD}}),
            notices);
  notices.clear();
  {
    auto buffer = Buffer("abc", &notices);
    buffer->Consume(3);
  }
  // Nothing was left to discard.
  EXPECT_EQ((std::vector<Notice>{{3, SpdyBuffer::CONSUME}}), notices);
}

TEST(SpdyBufferTest, ViewOutlivesTheBufferAndIgnoresLaterConsumption) {
  auto buffer =
      std::make_unique<SpdyBuffer>(std::make_unique<std::string>("frame!"));
  buffer->Consume(2);
  // Taken after two bytes are gone, so the view starts at "ame!". Neither the second Consume() nor
  // the buffer's destruction may move or free what it shows.
  NetBufferRef<NetBuffer> view = buffer->GetIOBufferForRemainingData();
  buffer->Consume(2);
  buffer.reset();
  EXPECT_EQ("ame!", std::string(view->data(), view->size()));
}

TEST(SpdyReadQueueTest, DequeueAcrossBuffers) {
  std::vector<Notice> first, second;
  SpdyReadQueue queue;
  queue.Enqueue(Buffer("abcd", &first));
  queue.Enqueue(Buffer("efghijkl", &second));
  EXPECT_EQ(12u, queue.GetTotalSize());
  char out[10];
  // Ten bytes take all 4 of the first buffer and 6 of the second's 8, leaving 2 queued.
  ASSERT_EQ(10u, queue.Dequeue(out, sizeof(out)));
  EXPECT_EQ("abcdefghij", std::string(out, 10));
  // A buffer read to its end is expected to report its bytes as DISCARD, while one read in part
  // reports CONSUME. Code that returns flow control credit on these notices would have to handle
  // both sources.
  EXPECT_EQ((std::vector<Notice>{{4, SpdyBuffer::DISCARD}}), first);
  EXPECT_EQ((std::vector<Notice>{{6, SpdyBuffer::CONSUME}}), second);
  EXPECT_EQ(2u, queue.GetTotalSize());
  // Clearing drops the 2 unread bytes, which adds a DISCARD notice after the earlier CONSUME of 6.
  queue.Clear();
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(0u, queue.GetTotalSize());
  EXPECT_EQ((std::vector<Notice>{{6, SpdyBuffer::CONSUME},
                                 {2, SpdyBuffer::DISCARD}}),
            second);
}

// Names itself in the buffer it makes.
class NamedProducer : public SpdyBufferProducer {
 public:
  explicit NamedProducer(std::string name) : name_(std::move(name)) {}
  std::unique_ptr<SpdyBuffer> ProduceBuffer() override {
    return std::make_unique<SpdyBuffer>(name_.data(), name_.size());
  }

 private:
  std::string name_;
};

class SpdyWriteQueueTest : public testing::Test {
 protected:
  // Without a stream the entry gets an empty handle, as a session frame has. The fixed annotation
  // lets a test see that the value comes back out of Dequeue().
  void Add(NetRequestPriority priority, SpdyFrameType type,
           std::string name, SpdyStream* stream = nullptr) {
    queue_.Enqueue(priority, static_cast<uint8_t>(type),
                   std::make_unique<NamedProducer>(std::move(name)),
                   stream ? stream->GetWeakHandle()
                          : base::WeakHandle<SpdyStream>(),
                   TrafficAnnotation{7});
  }

  // The names of all entries, in dequeue order.
  std::vector<std::string> Drain() {
    std::vector<std::string> names;
    uint8_t type;
    std::unique_ptr<SpdyBufferProducer> producer;
    base::WeakHandle<SpdyStream> stream;
    TrafficAnnotation annotation;
    // Runs until Dequeue() reports an empty queue, so a test can drain once per filling.
    // Annotations are appended across calls and not reset.
    while (queue_.Dequeue(&type, &producer, &stream, &annotation)) {
      annotations_.push_back(annotation.unique_id_hash_code);
      std::unique_ptr<SpdyBuffer> buffer = producer->ProduceBuffer();
      names.emplace_back(buffer->GetRemainingData(),
                         buffer->GetRemainingSize());
      buffer->Consume(buffer->GetRemainingSize());
    }
    return names;
  }

  std::vector<int32_t> annotations_;
  SpdyWriteQueue queue_;
};

// Both HIGHEST entries come out ahead of the LOWEST ones although "a" was queued first, and each
// pair keeps its own order.
TEST_F(SpdyWriteQueueTest, HighestPriorityFirstThenInOrder) {
  Add(NetRequestPriority::LOWEST, SpdyFrameType::DATA, "a");
  Add(NetRequestPriority::HIGHEST, SpdyFrameType::DATA, "b");
  Add(NetRequestPriority::LOWEST, SpdyFrameType::DATA, "c");
  Add(NetRequestPriority::HIGHEST, SpdyFrameType::DATA, "d");
  EXPECT_FALSE(queue_.IsEmpty());
  EXPECT_EQ((std::vector<std::string>{"b", "d", "a", "c"}), Drain());
  EXPECT_EQ((std::vector<int32_t>{7, 7, 7, 7}), annotations_);
  EXPECT_TRUE(queue_.IsEmpty());
}

TEST_F(SpdyWriteQueueTest, CappedFramesAreCounted) {
  Add(NetRequestPriority::HIGHEST, SpdyFrameType::PING, "ping");
  Add(NetRequestPriority::HIGHEST, SpdyFrameType::DATA, "data");
  Add(NetRequestPriority::HIGHEST, SpdyFrameType::HEADERS, "headers");
  // A type code that is not among the capped ones: it is queued like any other frame but leaves
  // the count at the single PING.
  queue_.Enqueue(NetRequestPriority::HIGHEST, 0x0b,
                 std::make_unique<NamedProducer>("grease"), {}, {});
  EXPECT_EQ(1u, queue_.num_queued_capped_frames());
  Drain();
  EXPECT_EQ(0u, queue_.num_queued_capped_frames());
  // The remaining four capped types, one each. Clear() has to zero the count by itself, as no
  // entry passes through Dequeue().
  for (SpdyFrameType type :
       {SpdyFrameType::RST_STREAM, SpdyFrameType::SETTINGS,
        SpdyFrameType::GOAWAY, SpdyFrameType::WINDOW_UPDATE}) {
    Add(NetRequestPriority::IDLE, type, "x");
  }
  EXPECT_EQ(4u, queue_.num_queued_capped_frames());
  queue_.Clear();
  EXPECT_EQ(0u, queue_.num_queued_capped_frames());
  EXPECT_TRUE(queue_.IsEmpty());
}

TEST_F(SpdyWriteQueueTest, RemoveWritesForStreamsAfter) {
  SpdyStream s3(NetRequestPriority::LOW), s5(NetRequestPriority::LOW),
      s7(NetRequestPriority::LOW), s0(NetRequestPriority::LOW);
  s3.set_stream_id(3);
  s5.set_stream_id(5);
  s7.set_stream_id(7);
  // Stream 9 is above the limit used below, but it is destroyed before the removal. Its entry then
  // holds a null handle and must stay.
  auto gone = std::make_unique<SpdyStream>(NetRequestPriority::LOW);
  gone->set_stream_id(9);
  Add(NetRequestPriority::LOW, SpdyFrameType::DATA, "3", &s3);
  Add(NetRequestPriority::LOW, SpdyFrameType::DATA, "7", &s7);
  // No id is set on `s0`, so it counts as not yet assigned and its entry goes, even though 0 is
  // not above 5.
  Add(NetRequestPriority::HIGHEST, SpdyFrameType::HEADERS, "0", &s0);
  Add(NetRequestPriority::LOW, SpdyFrameType::DATA, "5", &s5);
  Add(NetRequestPriority::LOW, SpdyFrameType::RST_STREAM, "9", gone.get());
  Add(NetRequestPriority::IDLE, SpdyFrameType::PING, "session");
  gone.reset();
  queue_.RemovePendingWritesForStreamsAfter(5);
  // The RST_STREAM of the destroyed stream and the session's PING are the two capped frames left.
  EXPECT_EQ(2u, queue_.num_queued_capped_frames());
  EXPECT_EQ((std::vector<std::string>{"3", "5", "9", "session"}), Drain());
}

TEST_F(SpdyWriteQueueTest, RemoveWritesForOneStreamAtItsPriority) {
  SpdyStream s1(NetRequestPriority::MEDIUM), s3(NetRequestPriority::MEDIUM);
  Add(NetRequestPriority::MEDIUM, SpdyFrameType::DATA, "1a", &s1);
  Add(NetRequestPriority::MEDIUM, SpdyFrameType::DATA, "3", &s3);
  Add(NetRequestPriority::MEDIUM, SpdyFrameType::RST_STREAM, "1b", &s1);
  // Under another priority: not the stream's, so not looked at.
  Add(NetRequestPriority::IDLE, SpdyFrameType::DATA, "1c", &s1);
  queue_.RemovePendingWritesForStream(&s1);
  // The stream's RST_STREAM was the only capped frame, so removing it must lower the count as
  // dequeuing would.
  EXPECT_EQ(0u, queue_.num_queued_capped_frames());
  EXPECT_EQ((std::vector<std::string>{"3", "1c"}), Drain());
}

TEST_F(SpdyWriteQueueTest, ChangedPriorityQueuesBehindTheNewOnes) {
  SpdyStream s(NetRequestPriority::IDLE), other(NetRequestPriority::IDLE);
  Add(NetRequestPriority::IDLE, SpdyFrameType::DATA, "s1", &s);
  Add(NetRequestPriority::IDLE, SpdyFrameType::DATA, "o", &other);
  Add(NetRequestPriority::IDLE, SpdyFrameType::DATA, "s2", &s);
  Add(NetRequestPriority::MEDIUM, SpdyFrameType::DATA, "m", &other);
  // "s1" and "s2" land behind "m" in their old order, while "o" stays alone at IDLE and so comes
  // last.
  queue_.ChangePriorityOfWritesForStream(&s, NetRequestPriority::IDLE,
                                         NetRequestPriority::MEDIUM);
  EXPECT_EQ((std::vector<std::string>{"m", "s1", "s2", "o"}), Drain());
}

// A producer whose destruction discards a buffer whose callback queues a
// new frame, as a stream does when its unsent data is thrown away.
class ReentrantProducer : public SpdyBufferProducer {
 public:
  ReentrantProducer(SpdyWriteQueue* queue, bool* called)
      : queue_(queue), called_(called) {}
  ~ReentrantProducer() override {
    *called_ = true;
    // Enqueue() checks that no removal is running, so this call would stop the process if the
    // producer were destroyed during the scan.
    queue_->Enqueue(NetRequestPriority::IDLE,
                    static_cast<uint8_t>(SpdyFrameType::RST_STREAM),
                    std::make_unique<NamedProducer>("rst"), {}, {});
  }
  // Not reached in the test below, where the entry is removed before anything is dequeued.
  std::unique_ptr<SpdyBuffer> ProduceBuffer() override { return nullptr; }

 private:
  SpdyWriteQueue* queue_;
  bool* called_;
};

TEST_F(SpdyWriteQueueTest, ProducersAreDestroyedAfterTheScan) {
  bool called = false;
  SpdyStream s(NetRequestPriority::LOW);
  queue_.Enqueue(NetRequestPriority::LOW,
                 static_cast<uint8_t>(SpdyFrameType::DATA),
                 std::make_unique<ReentrantProducer>(&queue_, &called),
                 s.GetWeakHandle(), {});
  // The DATA entry's producer dies as this call returns, after the flag is cleared, and its
  // destructor queues the RST_STREAM. That new frame accounts for the count of 1 and is all that
  // Drain() finds.
  queue_.RemovePendingWritesForStream(&s);
  EXPECT_TRUE(called);
  EXPECT_EQ(1u, queue_.num_queued_capped_frames());
  EXPECT_EQ((std::vector<std::string>{"rst"}), Drain());
}

// Each row gives a decoder error, the protocol error it maps to and the net error it maps to. Row
// {3, 2, ERR_HTTP2_FRAME_SIZE_ERROR} expects 2 from the first function and the frame size error
// from the second. The second mapping is coarser: six rows share ERR_HTTP2_PROTOCOL_ERROR, while
// no two rows share a detail.
TEST(SpdyDecoderErrorMappingTest, Table) {
  struct Case {
    int error;
    int detail;
    NetError net_error;
  };
  const Case cases[] = {
      {0, 0, OK},
      {1, 38, ERR_HTTP2_PROTOCOL_ERROR},
      {2, 1, ERR_HTTP2_PROTOCOL_ERROR},
      {3, 2, ERR_HTTP2_FRAME_SIZE_ERROR},
      {4, 5, ERR_HTTP2_COMPRESSION_ERROR},
      {5, 39, ERR_HTTP2_PROTOCOL_ERROR},
      {6, 8, ERR_HTTP2_PROTOCOL_ERROR},
      {7, 31, ERR_HTTP2_PROTOCOL_ERROR},
      {8, 41, ERR_HTTP2_PROTOCOL_ERROR},
      {9, 37, ERR_HTTP2_FRAME_SIZE_ERROR},
      {10, 40, ERR_HTTP2_FRAME_SIZE_ERROR},
      {11, 43, ERR_HTTP2_COMPRESSION_ERROR},
      {20, 52, ERR_HTTP2_COMPRESSION_ERROR},
      {27, 59, ERR_HTTP2_COMPRESSION_ERROR},
  };
  for (const Case& c : cases) {
    auto error = static_cast<Http2DecoderError>(c.error);
    // The streamed number names the failing row, since the loop gives every row the same source
    // line.
    EXPECT_EQ(c.detail, MapFramerErrorToProtocolError(error)) << c.error;
    EXPECT_EQ(c.net_error, MapFramerErrorToNetError(error)) << c.error;
  }
}

}  // namespace
}  // namespace net
