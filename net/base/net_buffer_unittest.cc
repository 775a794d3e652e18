/*
 * Exercises the buffer variants through their public interface: where data() points, how long the
 * window is and who keeps the memory alive. Pointer comparisons stand in for ownership checks,
 * since an unchanged address shows that bytes were adopted and not copied. Lifetime is observed
 * through a local subclass that sets a flag in its destructor. The death tests run the forbidden
 * call in a child process, so the buffers in the parent keep their state between expectations.
 */
#include "net/base/net_buffer.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/serial_buffer.h"
#include "gtest/gtest.h"

namespace net {
namespace {

TEST(NetBufferTest, SizedBufferOfZeroHasNoBytes) {
  NetBufferRef<SizedNetBuffer> empty = SizedNetBuffer::Create(0);
  EXPECT_EQ(empty->data(), nullptr);
  EXPECT_EQ(empty->size(), 0);

  // The cast picks the size_t overload; the plain 0 above goes through the int one.
  NetBufferRef<SizedNetBuffer> sized = SizedNetBuffer::Create(size_t{4096});
  ASSERT_NE(sized->data(), nullptr);
  EXPECT_EQ(sized->size(), 4096);
  std::memset(sized->data(), 0xAB, 4096);  // The whole window is writable.
  EXPECT_EQ(sized->span().size(), 4096u);
}

TEST(NetBufferDeathTest, OversizedWindowsStopTheProcess) {
  EXPECT_DEATH(SizedNetBuffer::Create(size_t{2147483648u}), "");
  EXPECT_DEATH(SizedNetBuffer::Create(-1), "");
  // One byte is enough, as the size is refused before the memory is touched.
  static char byte;
  EXPECT_DEATH(MakeNetBuffer<BorrowedNetBuffer>(&byte, size_t{1} << 31), "");
}

TEST(NetBufferTest, ContainersAreTakenWithoutCopying) {
  std::vector<uint8_t> bytes(1000, 7);
  const uint8_t* vector_data = bytes.data();
  auto vector_buffer = MakeNetBuffer<VectorNetBuffer>(std::move(bytes));
  EXPECT_EQ(vector_buffer->bytes(), vector_data);
  EXPECT_EQ(vector_buffer->size(), 1000);

  // Long enough to live on the heap, where a move hands over the pointer; a short string may be
  // stored inside the object and change address.
  std::string text(5000, 'x');
  const char* text_data = text.data();
  auto string_buffer = MakeNetBuffer<StringNetBuffer>(std::move(text));
  EXPECT_EQ(string_buffer->data(), text_data);
  EXPECT_EQ(string_buffer->size(), 5000);

  const uint8_t source[] = {1, 2, 3};
  auto copied =
      MakeNetBuffer<VectorNetBuffer>(std::span<const uint8_t>(source));
  EXPECT_NE(copied->bytes(), source);
  EXPECT_EQ(copied->vector(), std::vector<uint8_t>({1, 2, 3}));

  auto empty = MakeNetBuffer<VectorNetBuffer>(std::vector<uint8_t>());
  EXPECT_EQ(empty->data(), nullptr);
}

TEST(NetBufferTest, BorrowedBufferViewsCallerMemory) {
  char memory[16] = "borrowed";
  auto buffer = MakeNetBuffer<BorrowedNetBuffer>(memory, sizeof(memory));
  EXPECT_EQ(buffer->data(), memory);
  EXPECT_EQ(buffer->size(), 16);
}

TEST(NetBufferTest, ConsumableWindowMovesOverItsBase) {
  NetBufferRef<SizedNetBuffer> base = SizedNetBuffer::Create(20);
  char* const start = base->data();
  NetBufferRef<ConsumableNetBuffer> view =
      ConsumableNetBuffer::Create(base, 10);
  EXPECT_EQ(view->data(), start);
  EXPECT_EQ(view->size(), 10);

  view->Consume(4);
  EXPECT_EQ(view->size(), 6);
  EXPECT_EQ(view->data(), start + 4);
  EXPECT_EQ(view->ConsumedBytes(), 4);

  view->Consume(-4);  // Back to the start.
  EXPECT_EQ(view->data(), start);
  EXPECT_EQ(view->size(), 10);

  // Consuming the whole total leaves an empty window whose pointer sits at its end, and
  // SetConsumed can go back from there: 10 - 3 = 7 bytes remain.
  view->SetConsumed(10);
  EXPECT_EQ(view->size(), 0);
  EXPECT_EQ(view->data(), start + 10);
  view->SetConsumed(3);
  EXPECT_EQ(view->size(), 7);
  EXPECT_EQ(view->data(), start + 3);
}

TEST(NetBufferDeathTest, ConsumableRangesAreChecked) {
  NetBufferRef<SizedNetBuffer> base = SizedNetBuffer::Create(20);
  EXPECT_DEATH(ConsumableNetBuffer::Create(base, 21), "");
  NetBufferRef<ConsumableNetBuffer> view =
      ConsumableNetBuffer::Create(base, 10);
  EXPECT_DEATH(view->Consume(11), "");
  // Nothing has been consumed yet, so one step back would make the count negative.
  EXPECT_DEATH(view->Consume(-1), "");
  EXPECT_DEATH(view->SetConsumed(11), "");
  EXPECT_DEATH(view->SetConsumed(-1), "");
}

// A buffer whose destruction is observable.
class TrackedNetBuffer : public NetBuffer {
 public:
  // The base constructor runs before storage_ is initialised, which works because it only records
  // the address and the size.
  explicit TrackedNetBuffer(bool* destroyed)
      : NetBuffer(storage_, sizeof(storage_)), destroyed_(destroyed) {}

 private:
  // Written through a pointer, so the flag has to outlive the buffer.
  ~TrackedNetBuffer() override { *destroyed_ = true; }

  char storage_[32] = {};
  bool* destroyed_;
};

TEST(NetBufferTest, ConsumableKeepsItsBaseAlive) {
  bool destroyed = false;
  NetBufferRef<NetBuffer> base = MakeNetBuffer<TrackedNetBuffer>(&destroyed);
  NetBufferRef<ConsumableNetBuffer> view =
      ConsumableNetBuffer::Create(base, 32);
  // Drops the test's own reference; the one held by view is now the last.
  base = nullptr;
  EXPECT_FALSE(destroyed);
  view->Consume(8);
  view->data()[0] = 'x';  // Still valid memory.
  // Destroying the view releases its base_, which in turn destroys the tracked buffer.
  view = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(NetBufferTest, ReferencesAreShared) {
  bool destroyed = false;
  NetBufferRef<NetBuffer> first = MakeNetBuffer<TrackedNetBuffer>(&destroyed);
  NetBufferRef<NetBuffer> second = first;
  first = nullptr;
  EXPECT_FALSE(destroyed);
  second = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(NetBufferTest, ResizableCapacityAndOffset) {
  NetBufferRef<ResizableNetBuffer> buffer = ResizableNetBuffer::Create();
  EXPECT_EQ(buffer->capacity(), 0);
  EXPECT_EQ(buffer->offset(), 0);
  EXPECT_EQ(buffer->data(), nullptr);

  buffer->SetCapacity(100);
  std::memset(buffer->WholeSpan().data(), 'a', 100);
  buffer->SetOffset(60);
  EXPECT_EQ(buffer->size(), 40);
  EXPECT_EQ(buffer->bytes(), buffer->WholeSpan().data() + 60);
  EXPECT_EQ(buffer->SpanBeforeOffset().size(), 60u);

  buffer->SetCapacity(50);  // The offset moves to the new end.
  EXPECT_EQ(buffer->offset(), 50);
  EXPECT_EQ(buffer->size(), 0);

  buffer->SetCapacity(200);
  // Growing does not bring back the earlier offset of 60; the window becomes 200 - 50 = 150 bytes.
  EXPECT_EQ(buffer->offset(), 50);
  EXPECT_EQ(buffer->size(), 150);
  EXPECT_EQ(buffer->bytes(), buffer->WholeSpan().data() + 50);
  // The contents up to the smaller capacity survive.
  EXPECT_EQ(
      std::string(reinterpret_cast<char*>(buffer->WholeSpan().data()), 50),
      std::string(50, 'a'));

  buffer->ConsumeFront(100);
  EXPECT_EQ(buffer->offset(), 150);
  EXPECT_EQ(buffer->size(), 50);
}

TEST(NetBufferDeathTest, ResizableRangesAreChecked) {
  NetBufferRef<ResizableNetBuffer> buffer = ResizableNetBuffer::Create();
  buffer->SetCapacity(10);
  EXPECT_DEATH(buffer->SetCapacity(-1), "");
  EXPECT_DEATH(buffer->SetOffset(11), "");
  EXPECT_DEATH(buffer->SetOffset(-1), "");
  buffer->SetOffset(4);
  // Capacity 10 less offset 4 leaves 6 bytes, so 7 is one too many.
  EXPECT_DEATH(buffer->ConsumeFront(7), "");
}

TEST(NetBufferTest, SerialBufferWindowIsHeaderAndPayload) {
  auto serial = std::make_unique<base::SerialBuffer>();
  serial->WriteUInt32(0x01020304);
  serial->WriteUInt32(5);
  // Read before the move, after which serial is null.
  const size_t expected = serial->header_size() + serial->payload_size();
  const uint8_t* data = serial->data();
  auto buffer = MakeNetBuffer<SerialNetBuffer>(std::move(serial));
  EXPECT_EQ(buffer->bytes(), data);
  EXPECT_EQ(static_cast<size_t>(buffer->size()), expected);
  // Two 4-byte values make 8 bytes, and the header adds 4.
  EXPECT_EQ(expected, 12u);
}

}  // namespace
}  // namespace net
