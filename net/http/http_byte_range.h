// HttpByteRange: one "bytes" range of a Range request header, as header
// text and resolved against an entity size.

#ifndef NET_HTTP_HTTP_BYTE_RANGE_H_
#define NET_HTTP_HTTP_BYTE_RANGE_H_

#include <cstdint>
#include <string>

namespace net {

class HttpByteRange {
 public:
  // The whole entity.
  HttpByteRange() = default;

  static HttpByteRange Bounded(int64_t first, int64_t last);
  // The last `length` bytes.
  static HttpByteRange Suffix(int64_t length);

  int64_t first_byte_position() const { return first_; }
  int64_t last_byte_position() const { return last_; }
  int64_t suffix_length() const { return suffix_length_; }
  void set_first_byte_position(int64_t value) { first_ = value; }
  void set_last_byte_position(int64_t value) { last_ = value; }
  void set_suffix_length(int64_t value) { suffix_length_ = value; }

  bool HasFirstBytePosition() const { return first_ != -1; }
  bool HasLastBytePosition() const { return last_ != -1; }
  bool IsSuffixByteRange() const { return suffix_length_ != -1; }

  bool IsValid() const;
  // "bytes=-N", "bytes=F-L" or "bytes=F-".
  std::string GetHeaderValue() const;
  // Resolves the range to concrete first and last positions within an
  // entity of `size` bytes; false when it lies outside or was resolved
  // already.
  [[nodiscard]] bool ComputeBounds(int64_t size);

 private:
  int64_t first_ = -1;
  int64_t last_ = -1;
  int64_t suffix_length_ = -1;
  bool bounds_computed_ = false;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_BYTE_RANGE_H_
