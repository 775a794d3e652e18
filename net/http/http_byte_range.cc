/*
 * Builds, parses, prints and resolves byte ranges, with -1 standing for an unset position.
 * ParseRanges turns header text into ranges that pass IsValid, and ComputeBounds later replaces
 * their open ends with real positions once the entity size is known.
 */
#include "net/http/http_byte_range.h"

#include <algorithm>

#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/http/http_util.h"

namespace net {

HttpByteRange HttpByteRange::Bounded(int64_t first, int64_t last) {
  HttpByteRange range;
  range.first_ = first;
  range.last_ = last;
  return range;
}

HttpByteRange HttpByteRange::Suffix(int64_t length) {
  HttpByteRange range;
  range.suffix_length_ = length;
  return range;
}

// The default range, which means the whole entity, is not valid by this test, so ComputeBounds
// handles it before asking. A suffix of 0 also fails, because first_ is then still -1.
bool HttpByteRange::IsValid() const {
  if (suffix_length_ > 0) return true;
  return first_ >= 0 && (last_ == -1 || last_ >= first_);
}

std::string HttpByteRange::GetHeaderValue() const {
  if (IsSuffixByteRange())
    return "bytes=-" + base::FormatDecimal(suffix_length_);
  if (HasLastBytePosition()) {
    return "bytes=" + base::FormatDecimal(first_) + "-" +
           base::FormatDecimal(last_);
  }
  return "bytes=" + base::FormatDecimal(first_) + "-";
}

// Works once: after a call with a size of 0 or more, even one that returned false, further calls
// return false. For 100 bytes, a suffix of 500 gives 0 to 99.
bool HttpByteRange::ComputeBounds(int64_t size) {
  if (size < 0 || bounds_computed_) return false;
  bounds_computed_ = true;
  if (!HasFirstBytePosition() && !HasLastBytePosition() &&
      !IsSuffixByteRange()) {
    first_ = 0;
    last_ = size - 1;
    return true;
  }
  if (IsSuffixByteRange()) {
    first_ = size - std::min(suffix_length_, size);
    last_ = size - 1;
    return true;
  }
  if (!IsValid() || first_ >= size) return false;
  last_ = HasLastBytePosition() ? std::min(last_, size - 1) : size - 1;
  return true;
}

bool HttpText::ParseRanges(std::string_view text,
                           std::vector<HttpByteRange>* ranges) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view unit = TrimSpaceAndTabs(text.substr(0, equals));
  // The length test turns the prefix match into a whole-word match.
  if (unit.size() != 5 ||
      !base::HasPrefix(unit, "bytes", base::CaseSensitivity::kInsensitiveAscii))
    return false;

  ValuesCursor items(text.substr(equals + 1), ',');
  bool appended = false;
  while (items.GetNext()) {
    const std::string_view item = items.value();
    const size_t dash = item.find('-');
    if (dash == std::string_view::npos) return false;
    const std::string_view first_text = TrimSpaceAndTabs(item.substr(0, dash));
    const std::string_view last_text = TrimSpaceAndTabs(item.substr(dash + 1));
    if (first_text.empty() && last_text.empty()) return false;
    HttpByteRange range;
    int64_t number;
    if (!first_text.empty()) {
      if (!base::ParseDecimalInt64(first_text, &number)) return false;
      range.set_first_byte_position(number);
    }
    if (!last_text.empty()) {
      if (!base::ParseDecimalInt64(last_text, &number)) return false;
      if (range.HasFirstBytePosition()) {
        range.set_last_byte_position(number);
      } else {
        range.set_suffix_length(number);
      }
    }
    // Ranges appended before a bad item stay in the list, so a caller must look at the result.
    if (!range.IsValid()) return false;
    ranges->push_back(range);
    appended = true;
  }
  // Whether this text gave a range, whatever the list held before.
  return appended;
}

}  // namespace net
