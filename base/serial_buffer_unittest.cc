/*
 * Checks the byte layout, growth and failure behaviour of a serial buffer and its reader. The
 * first four header bytes hold the payload size, low byte first, and fields follow in multiples of
 * four bytes. Reads must repeat the order of the writes, because the bytes record no field types.
 * Later tests cover rejected headers, failed reads, buffers over borrowed memory, and misuse that
 * ends the process.
 */
#include "base/serial_buffer.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

std::vector<uint8_t> Bytes(const SerialBuffer& buffer) {
  return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

TEST(SerialBufferTest, FieldLayout) {
  SerialBuffer fresh;
  EXPECT_EQ(Bytes(fresh), (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(fresh.capacity(), 64u);

  // The size field counts padding: two bytes of data fill four, so it says 4.
  SerialBuffer u16;
  u16.WriteUInt16(0x0102);
  EXPECT_EQ(Bytes(u16), (std::vector<uint8_t>{4, 0, 0, 0, 0x02, 0x01, 0, 0}));

  // The length prefix holds the unpadded 3, while the payload size counts 4 + 3 + 1 padding byte =
  // 8.
  SerialBuffer text;
  text.WriteBytesWithLength("abc", 3);
  EXPECT_EQ(text.payload_size(), 8u);
  EXPECT_EQ(Bytes(text),
            (std::vector<uint8_t>{8, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0}));

  // A 64-bit field after a 32-bit one starts at offset 4, not 8.
  SerialBuffer mixed;
  mixed.WriteUInt32(0xAABBCCDD);
  mixed.WriteUInt64(UINT64_C(0x1122334455667788));
  mixed.WriteBytes("xy", 2);
  EXPECT_EQ(Bytes(mixed),
            (std::vector<uint8_t>{16,   0,    0,    0,    0xDD, 0xCC, 0xBB,
                                  0xAA, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33,
                                  0x22, 0x11, 'x',  'y',  0,    0}));

  // Zero-length data still gets its length field, hence a payload of 4; the write without a prefix
  // adds nothing and accepts a null pointer.
  SerialBuffer empty_bytes;
  empty_bytes.WriteBytesWithLength("", 0);
  empty_bytes.WriteBytes(nullptr, 0);
  EXPECT_EQ(Bytes(empty_bytes), (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SerialBufferTest, LargerHeader) {
  SerialBuffer buffer(10);  // rounded up to 12
  EXPECT_EQ(buffer.header_size(), 12u);
  // The size field takes the first four header bytes; the other eight are free for the caller and
  // must survive the write below.
  memcpy(buffer.mutable_header() + 4, "subclass", 8);
  buffer.WriteUInt32(7);
  EXPECT_EQ(buffer.size(), 16u);
  EXPECT_EQ(buffer.payload_size(), 4u);
  EXPECT_EQ(memcmp(buffer.data() + 4, "subclass", 8), 0);

  // The reader is not told the header size. It takes the total minus the claimed payload, 16 - 4 =
  // 12, and starts there.
  SerialBufferReader reader(buffer.data(), buffer.size());
  uint32_t value = 0;
  ASSERT_TRUE(reader.ReadUInt32(&value));
  EXPECT_EQ(value, 7u);
}

TEST(SerialBufferTest, GrowthSequence) {
  SerialBuffer buffer;
  std::vector<size_t> capacities = {buffer.capacity()};
  const uint8_t chunk[64] = {};
  // Small appends expose each growth step. Capacity doubles from 64 to 4096; the next three values
  // are each 64 below a power of two, such as 8128 = 8192 - 64.
  while (buffer.capacity() < 20000) {
    buffer.WriteBytes(chunk, 4);
    if (buffer.capacity() != capacities.back())
      capacities.push_back(buffer.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{64, 128, 256, 512, 1024, 2048,
                                             4096, 8128, 16320, 32704}));

  // A single large field grows straight to what it needs.
  SerialBuffer big;
  big.WriteBytes(std::vector<uint8_t>(1000).data(), 1000);
  EXPECT_EQ(big.capacity(), 1024u);

  SerialBuffer reserved;
  reserved.Reserve(60);
  EXPECT_EQ(reserved.capacity(), 64u);
  reserved.Reserve(61);  // rounded up to 64: still fits
  EXPECT_EQ(reserved.capacity(), 64u);
  reserved.Reserve(65);  // (2 * 64 + 68) rounded up to 64
  EXPECT_EQ(reserved.capacity(), 256u);
  EXPECT_EQ(reserved.payload_size(), 0u);

  // Shrinking works here because no payload has been written yet. Growing to 300 then gives 5 * 64
  // = 320 and must carry the 64-bit field along.
  reserved.Resize(1);
  EXPECT_EQ(reserved.capacity(), 64u);
  reserved.WriteUInt64(9);
  reserved.Resize(300);
  EXPECT_EQ(reserved.capacity(), 320u);
  SerialBufferReader reader(reserved);
  uint64_t value = 0;
  ASSERT_TRUE(reader.ReadUInt64(&value));
  EXPECT_EQ(value, 9u);
}

TEST(SerialBufferTest, RoundTrip) {
  // With prefixes and padding these fields take 4 + 4 + 4 + 8 + 8 + 12 + 8 + 4 + 4 = 56 bytes, and
  // the reader must end with none left.
  SerialBuffer buffer;
  buffer.WriteUInt32(1);  // read back as a bool
  buffer.WriteUInt16(0xBEEF);
  buffer.WriteUInt32(static_cast<uint32_t>(-5));
  buffer.WriteUInt64(
      static_cast<uint64_t>(std::numeric_limits<int64_t>::min()));
  buffer.WriteUInt64(UINT64_MAX);
  buffer.WriteBytesWithLength("hello", 5);
  buffer.WriteBytesWithLength("view", 4);
  buffer.WriteBytes("raw!", 4);
  buffer.WriteBytes("span", 4);

  SerialBufferReader reader(buffer);
  EXPECT_EQ(reader.initial_size(), buffer.payload_size());
  bool flag = false;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  int64_t i64 = 0;
  uint64_t u64 = 0;
  std::string text;
  std::string_view view;
  const uint8_t* raw = nullptr;
  ASSERT_TRUE(reader.ReadBool(&flag));
  EXPECT_TRUE(flag);
  ASSERT_TRUE(reader.ReadUInt16(&u16));
  EXPECT_EQ(u16, 0xBEEF);
  ASSERT_TRUE(reader.ReadInt32(&i32));
  EXPECT_EQ(i32, -5);
  ASSERT_TRUE(reader.ReadInt64(&i64));
  EXPECT_EQ(i64, std::numeric_limits<int64_t>::min());
  ASSERT_TRUE(reader.ReadUInt64(&u64));
  EXPECT_EQ(u64, UINT64_MAX);
  ASSERT_TRUE(reader.ReadString(&text));
  EXPECT_EQ(text, "hello");
  // The view points into the buffer's own bytes, so it must not be used once the buffer is gone.
  ASSERT_TRUE(reader.ReadStringView(&view));
  EXPECT_EQ(view, "view");
  EXPECT_GE(view.data(),
            reinterpret_cast<const char*>(buffer.data()));  // no copy
  ASSERT_TRUE(reader.ReadBytes(&raw, 4));
  EXPECT_EQ(memcmp(raw, "raw!", 4), 0);
  const auto span = reader.ReadSpan(4);
  ASSERT_TRUE(span);
  EXPECT_EQ(memcmp(span->data(), "span", 4), 0);
  EXPECT_EQ(reader.remaining_bytes(), 0u);
  EXPECT_FALSE(reader.ReadBool(&flag));
}

TEST(SerialBufferTest, ReaderOverBytesValidatesHeader) {
  // 8 bytes claiming an 8-byte payload leave no room for a header.
  const uint8_t no_header[8] = {8, 0, 0, 0, 1, 2, 3, 4};
  SerialBufferReader empty(no_header, sizeof(no_header));
  uint32_t value = 0;
  EXPECT_EQ(empty.remaining_bytes(), 0u);
  EXPECT_FALSE(empty.ReadUInt32(&value));

  // 8 bytes less a payload of 4 leave a 4-byte header, just enough for the size field.
  const uint8_t four[8] = {4, 0, 0, 0, 1, 2, 3, 4};
  SerialBufferReader reader(four, sizeof(four));
  ASSERT_TRUE(reader.ReadUInt32(&value));
  EXPECT_EQ(value, 0x04030201u);

  // 7 - 1 = 6 is not a multiple of four, so the reader refuses the header and offers nothing to
  // read.
  const uint8_t unaligned_header[7] = {1, 0, 0, 0,
                                       0, 0, 9};  // header of 6 bytes
  EXPECT_EQ(SerialBufferReader(unaligned_header, 7).remaining_bytes(), 0u);
  EXPECT_EQ(SerialBufferReader(four, 3).remaining_bytes(), 0u);
  EXPECT_EQ(SerialBufferReader(four, 4).remaining_bytes(),
            0u);  // claims 4, has 0
}

TEST(SerialBufferTest, FailedReadsStickAndLeaveOutputs) {
  // A string that ends the payload without its padding still reads.
  const uint8_t unpadded[] = {7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
  // The string takes 4 + 3 = 7 bytes, and skipping its padding would step to 8, past the end. The
  // reader stops at the end instead.
  SerialBufferReader tail(unpadded, sizeof(unpadded));
  std::string text;
  ASSERT_TRUE(tail.ReadString(&text));
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(tail.remaining_bytes(), 0u);

  // 2 bytes left: a 32-bit read fails, and so does every read after it.
  const uint8_t short_payload[] = {6, 0, 0, 0, 1, 0, 0, 0, 1, 1};
  SerialBufferReader reader(short_payload, sizeof(short_payload));
  uint32_t value = 0;
  ASSERT_TRUE(reader.ReadUInt32(&value));
  // A new value here shows that the failed read writes nothing.
  value = 77;
  EXPECT_FALSE(reader.ReadUInt32(&value));
  EXPECT_EQ(value, 77u);
  bool flag = false;
  EXPECT_FALSE(reader.ReadBool(&flag));
  EXPECT_FALSE(flag);

  const uint8_t minus_one[] = {4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // Four 0xFF bytes are -1 as a signed 32-bit length. ReadLength refuses it, since as a size_t it
  // would be huge.
  SerialBufferReader negative(minus_one, sizeof(minus_one));
  size_t length = 99;
  EXPECT_FALSE(negative.ReadLength(&length));
  EXPECT_EQ(length, 99u);
  EXPECT_EQ(negative.remaining_bytes(), 0u);

  // A length longer than what remains fails and moves to the end.
  const uint8_t too_long[] = {8, 0, 0, 0, 9, 0, 0, 0, 'a', 'b', 'c', 'd'};
  SerialBufferReader truncated(too_long, sizeof(too_long));
  std::string_view view = "untouched";
  EXPECT_FALSE(truncated.ReadStringView(&view));
  EXPECT_EQ(view, "untouched");
  EXPECT_EQ(truncated.remaining_bytes(), 0u);
}

TEST(SerialBufferTest, ReadOnlyBufferAndCopies) {
  SerialBuffer original;
  original.WriteUInt32(11);
  original.WriteBytesWithLength("abc", 3);
  const std::vector<uint8_t> serialized = Bytes(original);

  // Borrowing makes no copy, so the vector must outlive this buffer. The header size follows from
  // 16 - 12 = 4.
  SerialBuffer borrowed(serialized.data(), serialized.size());
  EXPECT_TRUE(borrowed.IsReadOnly());
  EXPECT_EQ(borrowed.data(), serialized.data());
  EXPECT_EQ(borrowed.header_size(), 4u);
  EXPECT_EQ(borrowed.payload_size(), 12u);

  // Appending to a copy keeps the copied fields and continues after them.
  SerialBuffer copy(borrowed);
  // A copy gets its own storage, so it is writable even when its source is read-only.
  EXPECT_FALSE(copy.IsReadOnly());
  EXPECT_NE(copy.data(), serialized.data());
  copy.WriteUInt32(22);
  EXPECT_EQ(copy.payload_size(), 16u);
  SerialBufferReader reader(copy);
  uint32_t first = 0;
  std::string text;
  uint32_t appended = 0;
  ASSERT_TRUE(reader.ReadUInt32(&first));
  ASSERT_TRUE(reader.ReadString(&text));
  ASSERT_TRUE(reader.ReadUInt32(&appended));
  EXPECT_EQ(first, 11u);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(appended, 22u);
  EXPECT_EQ(Bytes(borrowed), serialized);  // the source is untouched

  // A copy of an owned buffer is independent of it.
  SerialBuffer owned_copy(original);
  EXPECT_EQ(owned_copy.capacity(), 64u);
  owned_copy.WriteUInt16(5);
  EXPECT_EQ(original.payload_size(), 12u);
  EXPECT_EQ(owned_copy.payload_size(), 16u);

  // A borrowed payload whose last field lacks padding: appends stay aligned.
  const uint8_t unpadded[] = {7, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c'};
  const SerialBuffer unpadded_borrowed(unpadded, sizeof(unpadded));
  SerialBuffer unpadded_copy(unpadded_borrowed);
  // The copied payload ends at 7, but the next field has to start at 8. A zero byte fills the gap,
  // and the new size is 8 + 4 = 12.
  unpadded_copy.WriteUInt32(0x01020304);
  EXPECT_EQ(Bytes(unpadded_copy),
            (std::vector<uint8_t>{12, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0, 4,
                                  3, 2, 1}));
}

TEST(SerialBufferTest, InvalidBorrowedBytes) {
  const uint8_t claims_too_much[] = {9, 0, 0, 0, 1, 2, 3, 4};
  const uint8_t header_not_aligned[] = {2, 0, 0, 0, 0, 1, 2};
  const uint8_t all_payload[] = {4, 0, 0, 0};
  // The rows in turn: a claim of 9 bytes in 8, a header of 7 - 2 = 5 bytes, a claim that leaves no
  // header, and too few bytes for the size field.
  for (const auto& [data, size] :
       {std::pair<const uint8_t*, size_t>{claims_too_much, 8},
        {header_not_aligned, 7},
        {all_payload, 4},
        {all_payload, 3}}) {
    SerialBuffer buffer(data, size);
    EXPECT_FALSE(buffer.IsValid()) << size;
    // An invalid buffer acts as empty, and its copy stays invalid, so copying does not hide the
    // error.
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(SerialBufferReader(buffer).remaining_bytes(), 0u);
    SerialBuffer copy(buffer);
    EXPECT_FALSE(copy.IsValid());
  }
  // An empty payload with an empty header is fine: 4 bytes saying 0.
  const uint8_t zero[] = {0, 0, 0, 0};
  EXPECT_TRUE(SerialBuffer(zero, 4).IsValid());
}

// Counts destructions in an int outside the object, which must outlive it.
class CountedAttachment : public SerialBufferAttachment {
 public:
  explicit CountedAttachment(int* destroyed) : destroyed_(destroyed) {}
  ~CountedAttachment() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(SerialBufferTest, AttachObjectReleasesAtOnce) {
  int destroyed = 0;
  auto* attachment = new CountedAttachment(&destroyed);
  attachment->AddRef();
  attachment->AddRef();
  SerialBuffer buffer;
  // The call drops one of the two references even though it returns false, so the caller must not
  // release that one again.
  EXPECT_FALSE(buffer.AttachObject(attachment));
  EXPECT_EQ(destroyed, 0);  // the caller still holds one reference
  attachment->Release();
  EXPECT_EQ(destroyed, 1);
}

TEST(SerialBufferTest, CheckedSliceOf) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};
  std::span<const uint8_t> rest(bytes);
  // CheckedSliceOf returns the first 2 elements and moves `rest` past them, so repeated calls walk
  // through the data. Taking exactly what is left is allowed.
  const std::span<const uint8_t> head = CheckedSliceOf(rest, 2);
  EXPECT_EQ(head.data(), bytes);
  EXPECT_EQ(head.size(), 2u);
  EXPECT_EQ(rest.data(), bytes + 2);
  EXPECT_EQ(rest.size(), 3u);
  EXPECT_EQ(CheckedSliceOf(rest, 3).size(), 3u);
  EXPECT_TRUE(rest.empty());
}

TEST(SerialBufferDeathTest, MisuseStopsTheProcess) {
  const uint8_t zero[] = {0, 0, 0, 0};
  // A buffer over borrowed bytes may not be written, reserved or resized.
  EXPECT_DEATH(SerialBuffer(zero, 4).WriteUInt32(1), "");
  EXPECT_DEATH(SerialBuffer(zero, 4).Reserve(4), "");
  EXPECT_DEATH(SerialBuffer(zero, 4).Resize(64), "");
  // 2147483648 is one more than a signed 32-bit length prefix can hold.
  EXPECT_DEATH(
      SerialBuffer().WriteBytesWithLength(
          zero, static_cast<size_t>(std::numeric_limits<int32_t>::max()) + 1),
      "");
  SerialBuffer written;
  written.WriteBytes(std::vector<uint8_t>(100).data(), 100);
  // Resizing may not cut off written data: 100 bytes do not fit in 64.
  EXPECT_DEATH(written.Resize(64), "");
  std::span<const uint8_t> span(zero);
  EXPECT_DEATH(CheckedSliceOf(span, 5), "");
}

}  // namespace
}  // namespace base
