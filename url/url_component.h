// One component of a URL: a (begin, length) span of the text that was parsed.

#ifndef URL_URL_COMPONENT_H_
#define URL_URL_COMPONENT_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/check.h"

namespace url {

struct URLComponent {
  constexpr URLComponent() = default;
  constexpr URLComponent(int32_t b, int32_t l) : begin(b), len(l) {}

  constexpr int32_t end() const { return begin + len; }
  // Present (possibly empty). Absent components have length -1.
  constexpr bool is_valid() const { return len != -1; }
  constexpr bool is_nonempty() const { return len > 0; }
  constexpr void reset() {
    begin = 0;
    len = -1;
  }

  // The component's bytes in `text`, the URL text it was parsed from: `len`
  // bytes from `begin`, clipped to the end of `text`; empty when `len` is 0
  // or less. A `begin` past the end of `text` is fatal.
  std::string_view AsPiece(std::string_view text) const {
    CHECK(begin >= 0 && static_cast<size_t>(begin) <= text.size());
    if (len <= 0) return std::string_view();
    return text.substr(static_cast<size_t>(begin), static_cast<size_t>(len));
  }
  // AsPiece as a new string.
  std::string ToString(std::string_view text) const {
    return std::string(AsPiece(text));
  }

  friend constexpr bool operator==(const URLComponent&,
                                   const URLComponent&) = default;

  int32_t begin = 0;
  int32_t len = -1;
};

// Positions are 32-bit: a text must stay below 2^31 bytes.
inline constexpr int64_t kMaxURLTextLength = INT32_MAX;

// The component [begin, end). Both must lie below 2^31 and begin <= end.
inline URLComponent MakeRange(int64_t begin, int64_t end) {
  CHECK(begin >= 0 && begin <= end && end <= kMaxURLTextLength);
  return URLComponent(static_cast<int32_t>(begin),
                      static_cast<int32_t>(end - begin));
}

inline std::ostream& operator<<(std::ostream& os, const URLComponent& c) {
  return os << '{' << c.begin << ", " << c.len << '}';
}

}  // namespace url

#endif  // URL_URL_COMPONENT_H_
