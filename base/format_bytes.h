// Byte counts and their human-readable text: "0B", "1023B", "1KiB",
// "1536B (1.500KiB)", "-1025B (-1.001KiB)".

#ifndef BASE_FORMAT_BYTES_H_
#define BASE_FORMAT_BYTES_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace base {

// A number of bytes from 0 to 2^63 - 1.
class ByteCount {
 public:
  constexpr ByteCount() = default;
  // `bytes` must not be negative.
  explicit ByteCount(int64_t bytes);

  constexpr int64_t InBytes() const { return bytes_; }

 private:
  int64_t bytes_ = 0;
};

// A signed difference of byte counts.
class ByteCountDelta {
 public:
  constexpr ByteCountDelta() = default;
  constexpr explicit ByteCountDelta(int64_t bytes) : bytes_(bytes) {}

  constexpr int64_t InBytes() const { return bytes_; }

 private:
  int64_t bytes_ = 0;
};

// Appends the text of `count` after `sign_prefix`, which is repeated inside
// the parenthesised approximation. An exact multiple below 1024 of a binary
// unit is written as that multiple ("3GiB"); other counts in bytes, followed
// above 1024 by an approximation in the largest unit they exceed with three
// decimals ("1025B (1.001KiB)").
void AppendByteSizeText(std::string* output, ByteCount count,
                        std::string_view sign_prefix);

// Writes the text of a count or delta to `stream`; a negative delta gets a
// '-' before the magnitude and inside the parentheses.
std::ostream& ByteSizeToStream(std::ostream& stream, ByteCount count);
std::ostream& ByteSizeToStream(std::ostream& stream, ByteCountDelta delta);

}  // namespace base

#endif  // BASE_FORMAT_BYTES_H_
