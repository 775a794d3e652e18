#include "base/version.h"

#include <algorithm>
#include <utility>

#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"

namespace base {

bool ParseVersionComponents(std::string_view text,
                            std::vector<uint32_t>* components) {
  components->clear();
  const std::vector<std::string_view> pieces =
      SplitTextViews(text, ".", WhitespaceHandling::kKeepWhitespace,
                     SplitResultMode::kKeepEmpty);
  if (pieces.empty()) return false;

  std::vector<uint32_t> parsed;
  parsed.reserve(pieces.size());
  for (const std::string_view piece : pieces) {
    uint32_t value = 0;
    // The number parser accepts a leading "+", which a version must not have.
    if (HasPrefix(piece, "+") || !ParseDecimalUInt32(piece, &value))
      return false;
    // The first component must be written canonically: "01.2" is not a version.
    if (parsed.empty() && FormatDecimal(value) != piece) return false;
    parsed.push_back(value);
  }
  *components = std::move(parsed);
  return true;
}

DottedVersion::DottedVersion(std::string_view text) {
  // An invalid text leaves the components empty, which IsValid() reports.
  (void)ParseVersionComponents(text, &components_);
}

int DottedVersion::Compare(const DottedVersion& other) const {
  const size_t count = std::max(components_.size(), other.components_.size());
  for (size_t i = 0; i < count; ++i) {
    const uint32_t mine = i < components_.size() ? components_[i] : 0;
    const uint32_t theirs =
        i < other.components_.size() ? other.components_[i] : 0;
    if (mine != theirs) return mine < theirs ? -1 : 1;
  }
  return 0;
}

}  // namespace base
