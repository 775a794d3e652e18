/*
 * Moves a cursor through a borrowed buffer, checking the remaining length before each step. Header
 * decoding is built on the byte reads and accepts only the shortest encoding of a number.
 */
#include "components/web_package/input_reader.h"

namespace web_package {

std::optional<uint8_t> InputReader::ReadByte() {
  if (BytesLeft() < 1) return std::nullopt;
  return buffer_[consumed_++];
}

// The result points into the underlying buffer and is valid only as long as that is. Too few bytes
// leave the cursor where it was.
std::optional<std::span<const uint8_t>> InputReader::ReadBytes(size_t n) {
  if (BytesLeft() < n) return std::nullopt;
  std::span<const uint8_t> bytes = buffer_.subspan(consumed_, n);
  consumed_ += n;
  return bytes;
}

// A refusal does not rewind: the first byte, and any argument bytes read, stay consumed.
std::optional<uint64_t> InputReader::ReadCborHeader(CborMajorType type) {
  std::optional<uint8_t> first = ReadByte();
  if (!first) return std::nullopt;
  const uint8_t major = *first >> 5;
  const uint8_t info = *first & 0x1f;
  if (major != static_cast<uint8_t>(type)) return std::nullopt;
  // Values below 24 are the argument itself and have no further bytes.
  if (info < 24) return info;
  if (info > 27) return std::nullopt;
  // 24, 25, 26 and 27 announce 1, 2, 4 and 8 argument bytes.
  const size_t extra = size_t{1} << (info - 24);
  std::optional<std::span<const uint8_t>> bytes = ReadBytes(extra);
  if (!bytes) return std::nullopt;
  uint64_t argument = 0;
  // Big-endian: the bytes 01 00 give 256.
  for (uint8_t b : *bytes) argument = (argument << 8) | b;
  // The smallest value that needs this width. 0x18 0x17 encodes 23 in an extra byte, although 23
  // fits in the header, so it is refused.
  const uint64_t minimum = extra == 1   ? 24
                           : extra == 2 ? 256
                           : extra == 4 ? 65536
                                        : uint64_t{1} << 32;
  if (argument < minimum) return std::nullopt;
  return argument;
}

}  // namespace web_package
