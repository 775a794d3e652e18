/*
 * Copies a raw header block line by line, leaving out the lines whose name IsDropped() matches,
 * and closes the result with its own final NUL.
 */
#include "services/network/public/bindings/response_headers_filter.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace network::lumom {

namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The sizes must match first, since std::equal reads as many characters of b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char above 0x7F can be.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsDropped(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  // Blanks before the colon do not hide a name: "Set-Cookie : a=1" is dropped too.
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
    name.remove_suffix(1);
  }
  return EqualsIgnoringCase(name, "set-cookie") ||
         EqualsIgnoringCase(name, "set-cookie2") ||
         EqualsIgnoringCase(name, "clear-site-data");
}

}  // namespace

std::vector<uint8_t> WithoutCookieLines(const std::vector<uint8_t>& raw) {
  const std::string_view text(reinterpret_cast<const char*>(raw.data()),
                              raw.size());
  std::vector<uint8_t> out;
  out.reserve(raw.size());
  size_t start = 0;
  bool first = true;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // The status line stays whatever it holds; an empty line is the end.
    if (first || (!line.empty() && !IsDropped(line))) {
      out.insert(out.end(), line.begin(), line.end());
      out.push_back('\0');
    }
    first = false;
    start = end + 1;
  }
  // The loop skips the empty line at the end, so "X: 1\0\0" needs its second NUL put back. Empty
  // input stays empty.
  if (!raw.empty()) out.push_back('\0');
  return out;
}

}  // namespace network::lumom
