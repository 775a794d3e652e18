/*
 * Finds a coding name by lower-casing it and binary-searching a constant table, where "gzip" and
 * "x-gzip" lead to one value.
 */
#include "net/filter/content_coding_type.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "base/strings/string_util.h"

namespace net {

namespace {

// Sorted by name, for the binary search.
constexpr std::array<std::pair<std::string_view, ContentCodingType>, 6>
    kCodingNames = {{
        {"", ContentCodingType::kNone},
        {"br", ContentCodingType::kBrotli},
        {"deflate", ContentCodingType::kDeflate},
        {"gzip", ContentCodingType::kGzip},
        {"x-gzip", ContentCodingType::kGzip},
        {"zstd", ContentCodingType::kZstd},
    }};

}  // namespace

ContentCodingType ParseContentCoding(std::string_view text) {
  const std::string lower = base::LowercaseAscii(text);
  auto it = std::lower_bound(kCodingNames.begin(), kCodingNames.end(),
                             std::string_view(lower),
                             [](const auto& entry, std::string_view name) {
                               return entry.first < name;
                             });
  // lower_bound only finds the first entry not less than the name, so equality still has to be
  // tested: "gzip " with a trailing space lands on "x-gzip". A name past "zstd" gives end(), which
  // must be ruled out before the entry is read.
  if (it == kCodingNames.end() || it->first != lower) {
    return ContentCodingType::kUnrecognized;
  }
  return it->second;
}

}  // namespace net
