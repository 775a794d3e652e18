// Universally unique ids in their canonical text form,
// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower-case hex.

#ifndef BASE_UUID_H_
#define BASE_UUID_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace base {

class Uuid {
 public:
  // An invalid id (empty text).
  Uuid() = default;

  // A random (version 4, variant 10) id.
  static Uuid GenerateRandomV4();
  // The version 4 id that GenerateRandomV4 makes from these 16 random
  // bytes: bytes 0-7 and 8-15 are read as two little-endian 64-bit numbers,
  // and the version and variant bits overwrite four of their bits.
  static Uuid FormatRandomV4(const uint8_t (&random_bytes)[16]);
  // Accepts exactly 36 characters: hex digits of either case with "-" at
  // positions 8, 13, 18 and 23. Version and variant are not examined. Any
  // other text gives an invalid id.
  static Uuid ParseCaseInsensitive(std::string_view text);

  bool IsValid() const { return !text_.empty(); }
  // The canonical lower-case text; empty when invalid.
  const std::string& AsLowercaseString() const { return text_; }

  bool operator==(const Uuid&) const = default;

 private:
  explicit Uuid(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

}  // namespace base

#endif  // BASE_UUID_H_
