#include "net/websockets/streaming_utf8_validator.h"

#include <array>

namespace net {

namespace {

// States inside a character, after the boundary state 0: how many
// continuation bytes are still due and whether the next one is restricted
// (after E0, ED, F0 and F4).
enum : uint8_t {
  kNeed1 = 1,
  kNeed2,
  kNeed3,
  kAfterE0,  // A0-BF, then one more.
  kAfterED,  // 80-9F (no surrogates), then one more.
  kAfterF0,  // 90-BF (no overlong forms), then two more.
  kAfterF4,  // 80-8F (nothing above U+10FFFF), then two more.
  kStates,
};
constexpr uint8_t X = StreamingUtf8Validator::kInvalidState;

// Classes of the bytes 80-FF.
enum : uint8_t {
  kCont80,    // 80-8F
  kCont90,    // 90-9F
  kContA0,    // A0-BF
  kNever,     // C0, C1, F5-FF
  kLead2,     // C2-DF
  kLeadE0,
  kLead3,     // E1-EC, EE, EF
  kLeadED,
  kLeadF0,
  kLead4,     // F1-F3
  kLeadF4,
  kClasses,
};

constexpr uint8_t ClassOf(uint8_t byte) {
  if (byte < 0x90) return kCont80;
  if (byte < 0xA0) return kCont90;
  if (byte < 0xC0) return kContA0;
  if (byte < 0xC2) return kNever;
  if (byte < 0xE0) return kLead2;
  if (byte == 0xE0) return kLeadE0;
  if (byte == 0xED) return kLeadED;
  if (byte < 0xF0) return kLead3;
  if (byte == 0xF0) return kLeadF0;
  if (byte < 0xF4) return kLead4;
  if (byte == 0xF4) return kLeadF4;
  return kNever;
}

using Row = std::array<uint8_t, kClasses>;
// Next state by state and class, in the class order above.
constexpr std::array<Row, kStates> kTransitions = {{
    // 80  90  A0  never  C2  E0  E1  ED  F0  F1  F4
    {X, X, X, X, kNeed1, kAfterE0, kNeed2, kAfterED, kAfterF0, kNeed3, kAfterF4},
    {0, 0, 0, X, X, X, X, X, X, X, X},                    // kNeed1
    {kNeed1, kNeed1, kNeed1, X, X, X, X, X, X, X, X},     // kNeed2
    {kNeed2, kNeed2, kNeed2, X, X, X, X, X, X, X, X},     // kNeed3
    {X, X, kNeed1, X, X, X, X, X, X, X, X},               // kAfterE0
    {kNeed1, kNeed1, X, X, X, X, X, X, X, X, X},          // kAfterED
    {X, kNeed2, kNeed2, X, X, X, X, X, X, X, X},          // kAfterF0
    {kNeed2, X, X, X, X, X, X, X, X, X, X},               // kAfterF4
}};

}  // namespace

Utf8ValidationResult StreamingUtf8Validator::AddBytes(const char* bytes,
                                                      size_t length) {
  uint8_t state = state_;
  for (size_t i = 0; i < length && state != kInvalidState; ++i) {
    const uint8_t byte = static_cast<uint8_t>(bytes[i]);
    if (byte < 0x80)
      state = state == kBoundary ? kBoundary : kInvalidState;
    else
      state = kTransitions[state][ClassOf(byte)];
  }
  state_ = state;
  if (state == kBoundary) return Utf8ValidationResult::kValidAtBoundary;
  if (state == kInvalidState) return Utf8ValidationResult::kInvalid;
  return Utf8ValidationResult::kValidMidCharacter;
}

bool IsValidUtf8Text(std::string_view text) {
  StreamingUtf8Validator validator;
  return validator.AddBytes(text.data(), text.size()) ==
         Utf8ValidationResult::kValidAtBoundary;
}

}  // namespace net
