// GzipHeaderReader: walks a gzip member header (RFC 1952) that may arrive
// in pieces, resuming where the previous call stopped.

#ifndef NET_FILTER_GZIP_HEADER_READER_H_
#define NET_FILTER_GZIP_HEADER_READER_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace net {

class GzipHeaderReader {
 public:
  enum class Status : int8_t {
    kIncomplete = 0,
    kComplete = 1,
    kInvalid = 2,
  };

  // Reads header bytes from `data`. kComplete stores in `*header_end` how
  // many bytes of `data` belong to the header; kIncomplete used them all.
  [[nodiscard]] Status ReadMore(std::span<const uint8_t> data,
                                size_t* header_end);

  // True before the first byte.
  bool AtStart() const { return state_ == 0; }

 private:
  // The header flags this reader skips over.
  static constexpr uint8_t kHeaderCrc = 0x02;
  static constexpr uint8_t kExtra = 0x04;
  static constexpr uint8_t kName = 0x08;
  static constexpr uint8_t kComment = 0x10;

  // Runs the current state on `data` from `*pos`; `*progressed` is false
  // when it needs more input.
  [[nodiscard]] Status Step(std::span<const uint8_t> data, size_t* pos,
                            bool* progressed);
  void SkipToNul(std::span<const uint8_t> data, size_t* pos, uint8_t flag,
                 int next);

  int state_ = 0;
  uint8_t flags_ = 0;
  uint16_t extra_left_ = 0;
};

}  // namespace net

#endif  // NET_FILTER_GZIP_HEADER_READER_H_
