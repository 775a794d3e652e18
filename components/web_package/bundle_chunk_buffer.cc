/*
 * Stores received bytes as immutable chunks whose positions run on without gaps, and answers range
 * queries over them. Reads first clip the range to what has arrived, then find the first chunk by
 * binary search and copy across chunk borders. A data source made from a range holds references to
 * the chunks it touches, so it stays readable after the buffer is gone. Both kinds of read share
 * one copy loop.
 */
#include "components/web_package/bundle_chunk_buffer.h"

#include <algorithm>
#include <cstring>

#include "base/check.h"

namespace web_package {

namespace {

// Copies from `chunks` (back to back) starting at `position`, at most
// `length` bytes; returns the count copied.
uint64_t CopyFrom(const std::vector<BundleChunkBuffer::Chunk>& chunks,
                  size_t first, uint64_t position, uint64_t length,
                  uint8_t* out) {
  // `position` must not lie before the start of chunk `first`, or the subtraction below would wrap
  // around.
  uint64_t copied = 0;
  for (size_t i = first; i < chunks.size() && copied < length; ++i) {
    const BundleChunkBuffer::Chunk& chunk = chunks[i];
    // Skips chunks that end at or before the next wanted byte. A data source starts at index 0
    // whatever the read position, so without this `from` could exceed the chunk's size.
    if (position + copied >= chunk.end()) continue;
    const uint64_t from = position + copied - chunk.position;
    // Takes the rest of this chunk or the rest of the request, whichever is smaller. Reading 3
    // bytes at 2 from "abc" and "defg" takes 1 byte from the first and 2 from the second.
    const uint64_t n = std::min<uint64_t>(length - copied, chunk.bytes->size() - from);
    std::memcpy(out + copied, chunk.bytes->data() + from, n);
    copied += n;
  }
  return copied;
}

}  // namespace

BundleChunkBuffer::BundleChunkBuffer() = default;
// Copies share the chunk bytes through their pointers. Appending to one copy does not change
// another, because a chunk is not modified once it is in the list.
BundleChunkBuffer::BundleChunkBuffer(const BundleChunkBuffer&) = default;
BundleChunkBuffer& BundleChunkBuffer::operator=(const BundleChunkBuffer&) =
    default;
BundleChunkBuffer::~BundleChunkBuffer() = default;

uint64_t BundleChunkBuffer::start_pos() const {
  return chunks_.empty() ? 0 : chunks_.front().position;
}

uint64_t BundleChunkBuffer::end_pos() const {
  return chunks_.empty() ? 0 : chunks_.back().end();
}

void BundleChunkBuffer::Append(std::span<const uint8_t> bytes) {
  // An empty chunk would have the same position as the one after it; skipping it keeps positions
  // strictly increasing for FindChunk.
  if (bytes.empty()) return;
  const uint64_t position = end_pos();
  // Unsigned addition wraps, so a sum smaller than `position` means the end no longer fits in 64
  // bits.
  CHECK(position + bytes.size() >= position) << "bundle position overflow";
  chunks_.push_back(
      {position, std::make_shared<const std::vector<uint8_t>>(bytes.begin(),
                                                              bytes.end())});
}

// A zero length counts as contained at any offset, even past the end or in an empty buffer.
bool BundleChunkBuffer::ContainsAll(uint64_t offset, uint64_t length) const {
  if (length == 0) return true;
  if (chunks_.empty() || offset < start_pos()) return false;
  // The first comparison catches wraparound: offset 2^64 - 1 with length 2 sums to 1, which would
  // otherwise pass as below the end.
  return offset + length >= offset && offset + length <= end_pos();
}

uint64_t BundleChunkBuffer::GetAvailableLength(uint64_t offset,
                                               uint64_t max_length) const {
  if (chunks_.empty() || offset < start_pos() || offset >= end_pos()) return 0;
  // Subtracting from the end cannot wrap after the check above. With 8 bytes held, offset 6 and a
  // maximum of 10 give 2.
  return std::min(end_pos() - offset, max_length);
}

std::optional<size_t> BundleChunkBuffer::FindChunk(uint64_t position) const {
  // Finds the first chunk starting after `position`; the one before it is the only candidate. For
  // chunks at 0, 3 and 7, position 4 stops at the chunk at 7 and steps back to index 1.
  auto it = std::upper_bound(
      chunks_.begin(), chunks_.end(), position,
      [](uint64_t p, const Chunk& chunk) { return p < chunk.position; });
  if (it == chunks_.begin()) return std::nullopt;
  --it;
  if (position >= it->end()) return std::nullopt;
  return static_cast<size_t>(it - chunks_.begin());
}

uint64_t BundleChunkBuffer::ReadData(uint64_t offset, uint64_t max_length,
                                     uint8_t* out) const {
  const uint64_t n = GetAvailableLength(offset, max_length);
  if (n == 0) return 0;
  // A non-zero count means `offset` lies between start and end, and chunks have no gaps, so
  // FindChunk has a result to dereference.
  return CopyFrom(chunks_, *FindChunk(offset), offset, n, out);
}

std::optional<BundleChunkBuffer::ChunkBufferDataSource> BundleChunkBuffer::CreateDataSource(
    uint64_t offset, uint64_t max_length) const {
  const uint64_t n = GetAvailableLength(offset, max_length);
  if (n == 0) return std::nullopt;
  ChunkBufferDataSource sub{{}, offset, n};
  // Collects chunks until one starts at or past the end of the clipped range. Only references are
  // added; the bytes stay where they are.
  for (size_t i = *FindChunk(offset);
       i < chunks_.size() && chunks_[i].position < offset + n; ++i) {
    sub.chunks.push_back(chunks_[i]);
  }
  return sub;
}

// `at` counts from the start of the source's range, not of the bundle. The first and last chunks
// may hold bytes outside the range, and clipping to `length` keeps those from being returned.
uint64_t BundleChunkBuffer::ChunkBufferDataSource::Read(uint64_t at,
                                            std::span<uint8_t> out) const {
  if (at >= length) return 0;
  const uint64_t n = std::min<uint64_t>(out.size(), length - at);
  return CopyFrom(chunks, 0, offset + at, n, out.data());
}

}  // namespace web_package
