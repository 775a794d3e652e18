/*
 * Decodes and encodes single code points. UTF-8 decoding looks up the lead byte in RuleFor, which
 * says how many continuation bytes follow and how narrow the first one's range is, and that alone
 * shuts out overlong forms, surrogates and values above U+10FFFF. The decoders leave the index on
 * the last unit used, so a caller's loop adds one to move on.
 */
#include "base/strings/utf_string_conversion_utils.h"

namespace base {

namespace {

// The range the first continuation byte after a lead byte must fall in, per
// the table of well-formed UTF-8 sequences; `count` is 0 for a byte that can
// never start a sequence.
struct LeadByteRule {
  int continuation_count;
  uint8_t first_low;
  uint8_t first_high;
  // The code point bits held in the lead byte, which become the top bits of the value.
  int32_t payload;
};

LeadByteRule RuleFor(uint8_t lead) {
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF, lead & 0x1F};
  // A second byte below A0 would encode a value under U+0800, which fits in two bytes.
  if (lead == 0xE0) return {2, 0xA0, 0xBF, lead & 0x0F};
  // This must come before the E1 to EF range, which also contains ED.
  if (lead == 0xED) return {2, 0x80, 0x9F, lead & 0x0F};  // No surrogates.
  if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF, lead & 0x0F};
  if (lead == 0xF0) return {3, 0x90, 0xBF, lead & 0x07};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF, lead & 0x07};
  if (lead == 0xF4) return {3, 0x80, 0x8F, lead & 0x07};  // Up to U+10FFFF.
  return {0, 0, 0, 0};
}

bool InRange(uint8_t byte, uint8_t low, uint8_t high) {
  return byte >= low && byte <= high;
}

}  // namespace

bool DecodeUtf8CodePoint(std::string_view text, size_t* index,
                         int32_t* code_point) {
  const size_t start = *index;
  if (start >= text.size()) {
    *code_point = kInvalidCodePoint;
    return false;
  }
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
  const auto byte_at = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte_at(start);
  if (lead < 0x80) {
    *code_point = lead;
    return true;
  }
  const LeadByteRule rule = RuleFor(lead);
  int32_t value = rule.payload;
  // Consume the maximal well-formed prefix; stop at the first byte that
  // cannot continue it, leaving *index on the last byte that belongs to it.
  size_t last = start;
  for (int k = 1; k <= rule.continuation_count; ++k) {
    const size_t next = start + static_cast<size_t>(k);
    const uint8_t low = k == 1 ? rule.first_low : 0x80;
    const uint8_t high = k == 1 ? rule.first_high : 0xBF;
    if (next >= text.size() || !InRange(byte_at(next), low, high)) {
      *index = last;
      *code_point = kInvalidCodePoint;
      return false;
    }
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    value = (value << 6) | (byte_at(next) & 0x3F);
    last = next;
  }
  *index = last;
  // The loop did not run for such a byte and value is 0, which would otherwise pass as a valid
  // U+0000.
  if (rule.continuation_count == 0) {
    *code_point = kInvalidCodePoint;
    return false;
  }
  *code_point = value;
  return IsValidCodePoint(value);
}

bool DecodeUtf16CodePoint(std::u16string_view text, size_t* index,
                          int32_t* code_point) {
  const size_t i = *index;
  if (i >= text.size()) return false;
  const char16_t unit = text[i];
  if (unit < 0xD800 || unit > 0xDFFF) {
    *code_point = unit;
    return true;
  }
  const bool is_lead = unit <= 0xDBFF;
  if (!is_lead || i + 1 >= text.size()) return false;
  const char16_t trail = text[i + 1];
  // For D83D DE00 the low ten bits of each unit combine to 0xF600, and adding 0x10000 gives
  // U+1F600.
  if (trail < 0xDC00 || trail > 0xDFFF) return false;
  *code_point = 0x10000 + (((unit & 0x3FF) << 10) | (trail & 0x3FF));
  *index = i + 1;
  return true;
}

size_t WriteUtf8CodePoint(int32_t code_point, char* buffer) {
  const uint32_t cp = static_cast<uint32_t>(code_point);
  const auto byte = [](uint32_t v) { return static_cast<char>(v); };
  if (cp < 0x80) {
    buffer[0] = byte(cp);
    return 1;
  }
  if (cp < 0x800) {
    buffer[0] = byte(0xC0 | (cp >> 6));
    buffer[1] = byte(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    buffer[0] = byte(0xE0 | (cp >> 12));
    buffer[1] = byte(0x80 | ((cp >> 6) & 0x3F));
    buffer[2] = byte(0x80 | (cp & 0x3F));
    return 3;
  }
  buffer[0] = byte(0xF0 | ((cp >> 18) & 0x07));
  buffer[1] = byte(0x80 | ((cp >> 12) & 0x3F));
  buffer[2] = byte(0x80 | ((cp >> 6) & 0x3F));
  buffer[3] = byte(0x80 | (cp & 0x3F));
  return 4;
}

size_t AppendUtf8CodePoint(int32_t code_point, std::string* output) {
  char buffer[4];
  const size_t count = WriteUtf8CodePoint(code_point, buffer);
  output->append(buffer, count);
  return count;
}

}  // namespace base
