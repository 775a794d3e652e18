/*
 * Runs range queries, reads and data sources over an empty buffer and over one of three chunks
 * holding "abcdefgh". The offsets are chosen to fall inside chunks, on their borders and past the
 * end.
 */
#include "components/web_package/bundle_chunk_buffer.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace web_package {
namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Gives chunks at positions 0, 3 and 7. The empty append in the middle must leave no trace.
BundleChunkBuffer ThreeChunks() {
  BundleChunkBuffer buffer;
  buffer.Append(Bytes("abc"));
  buffer.Append({});
  buffer.Append(Bytes("defg"));
  buffer.Append(Bytes("h"));
  return buffer;
}

std::string Read(const BundleChunkBuffer& buffer, uint64_t offset, uint64_t max) {
  std::string out(max, '\0');
  // The buffer writes into a string of the maximum size, which is then cut to the returned count,
  // so a short read shows up as a shorter string.
  out.resize(buffer.ReadData(offset, max, reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

TEST(BundleChunkBufferTest, RangesAcrossChunks) {
  BundleChunkBuffer empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_TRUE(empty.ContainsAll(0, 0));
  EXPECT_FALSE(empty.ContainsAll(0, 1));
  EXPECT_EQ(empty.GetAvailableLength(0, 10), 0u);
  EXPECT_FALSE(empty.CreateDataSource(0, 10).has_value());

  const BundleChunkBuffer buffer = ThreeChunks();
  EXPECT_EQ(buffer.size(), 8u);
  EXPECT_EQ(buffer.end_pos(), 8u);
  EXPECT_TRUE(buffer.ContainsAll(0, 8));
  EXPECT_TRUE(buffer.ContainsAll(2, 6));
  // 2 + 7 is 9, one byte past the end.
  EXPECT_FALSE(buffer.ContainsAll(2, 7));
  EXPECT_TRUE(buffer.ContainsAll(100, 0));
  // The sum wraps to 1, so this must be refused by the overflow check rather than accepted as a
  // small end.
  EXPECT_FALSE(buffer.ContainsAll(UINT64_MAX, 2));
  EXPECT_EQ(buffer.GetAvailableLength(6, 10), 2u);
  EXPECT_EQ(buffer.GetAvailableLength(8, 10), 0u);
  EXPECT_EQ(Read(buffer, 0, 100), "abcdefgh");
  // Takes "c" from the first chunk and "de" from the second.
  EXPECT_EQ(Read(buffer, 2, 3), "cde");
  EXPECT_EQ(Read(buffer, 7, 3), "h");
  EXPECT_EQ(Read(buffer, 8, 3), "");

  std::optional<BundleChunkBuffer::ChunkBufferDataSource> sub = buffer.CreateDataSource(2, 3);
  ASSERT_TRUE(sub.has_value());
  EXPECT_EQ(sub->chunks.size(), 2u);  // "abc" and "defg"; not "h"
  EXPECT_EQ(sub->offset, 2u);
  EXPECT_EQ(sub->length, 3u);
  std::string out(10, '\0');
  // Offset 1 within the source is bundle position 3. Two of its three bytes remain, so "de" comes
  // back although ten were asked for.
  out.resize(sub->Read(1, {reinterpret_cast<uint8_t*>(out.data()), out.size()}));
  EXPECT_EQ(out, "de");
  uint8_t byte;
  // 3 equals the source's length, so nothing is copied, even though the last chunk still holds
  // "fg" beyond the range.
  EXPECT_EQ(sub->Read(3, {&byte, 1}), 0u);
  // Chunks are shared, not copied.
  EXPECT_EQ(sub->chunks[0].bytes.use_count(), 2);
}

}  // namespace
}  // namespace web_package
