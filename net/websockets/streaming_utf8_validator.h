// Checks UTF-8 chunk by chunk, as text messages arrive in fragments that
// may split a character. One byte of state is kept between chunks.
#ifndef NET_WEBSOCKETS_STREAMING_UTF8_VALIDATOR_H_
#define NET_WEBSOCKETS_STREAMING_UTF8_VALIDATOR_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace net {

enum class Utf8ValidationResult {
  kValidAtBoundary = 0,
  kValidMidCharacter = 1,
  kInvalid = 2,
};

// Accepts exactly the well-formed sequences of the Unicode standard: no
// overlong forms, surrogates or values above U+10FFFF; noncharacters are
// accepted.
class StreamingUtf8Validator {
 public:
  static constexpr uint8_t kBoundary = 0;
  static constexpr uint8_t kInvalidState = 0x81;

  // The state after `bytes`; an empty chunk reports the current state. Once
  // invalid, every later chunk is invalid until Reset.
  [[nodiscard]] Utf8ValidationResult AddBytes(const char* bytes, size_t length);
  void Reset() { state_ = kBoundary; }

 private:
  uint8_t state_ = kBoundary;
};

// A whole text: true only when it ends at a character boundary.
bool IsValidUtf8Text(std::string_view text);

}  // namespace net

#endif  // NET_WEBSOCKETS_STREAMING_UTF8_VALIDATOR_H_
