// Version numbers written as dot-separated decimal components, such as
// "120.0.6099.109", and their ordering.

#ifndef BASE_VERSION_H_
#define BASE_VERSION_H_

#include <cstdint>
#include <string_view>
#include <vector>

namespace base {

class DottedVersion {
 public:
  // Parses `text`; a text that does not parse leaves the version invalid.
  // Every component must be an unsigned 32-bit decimal number without a
  // sign, and the first one also without leading zeros.
  explicit DottedVersion(std::string_view text);

  bool IsValid() const { return !components_.empty(); }
  // Empty when invalid.
  const std::vector<uint32_t>& components() const { return components_; }

  // Components compare pairwise from the first; missing trailing components
  // count as zero, so "1.0" equals "1".
  bool operator<(const DottedVersion& other) const {
    return Compare(other) < 0;
  }
  bool operator>=(const DottedVersion& other) const {
    return Compare(other) >= 0;
  }

 private:
  int Compare(const DottedVersion& other) const;

  std::vector<uint32_t> components_;
};

// The components of `text`, or false (with `*components` emptied) when the
// text is not a version number.
[[nodiscard]] bool ParseVersionComponents(std::string_view text,
                            std::vector<uint32_t>* components);

}  // namespace base

#endif  // BASE_VERSION_H_
