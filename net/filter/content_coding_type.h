// ContentCodingType: the content codings a response body can carry, and
// the lookup of a Content-Encoding name.

#ifndef NET_FILTER_CONTENT_CODING_TYPE_H_
#define NET_FILTER_CONTENT_CODING_TYPE_H_

#include <cstdint>
#include <string_view>

namespace net {

// The first four share their values with the request's ContentCoding.
enum class ContentCodingType : int8_t {
  kBrotli = 0,
  kDeflate = 1,
  kGzip = 2,
  kZstd = 3,
  kUnrecognized = 4,
  // Plain, undecoded bytes; never a filter.
  kNone = 5,
};

// Matches `text` without regard to ASCII case against "br", "deflate",
// "gzip", "x-gzip", "zstd" and the empty name (kNone); anything else is
// kUnrecognized.
ContentCodingType ParseContentCoding(std::string_view text);

// The HTTP transaction's name for the same lookup.
inline ContentCodingType ContentEncodingTypeOfName(std::string_view text) {
  return ParseContentCoding(text);
}

}  // namespace net

#endif  // NET_FILTER_CONTENT_CODING_TYPE_H_
