/*
 * Reads IPv4 and IPv6 host literals into bytes in network order. The IPv4 reader walks its parts
 * from the right, because the rightmost part decides whether the text is an address attempt or an
 * ordinary name. The IPv6 reader first splits the text into pieces, then checks that they add up
 * to 16 bytes and writes them, handing a dotted tail to the IPv4 reader. On failure the output
 * bytes may be partly written.
 */
#include "url/ip_literal.h"

#include <cstring>

#include "url/canon_escape.h"

namespace url {

namespace {

// The outcome of reading one dotted part.
enum class PartResult { kNumber, kNotANumber, kBroken };

// Reads text[begin, end) as one IPv4 part.
PartResult ReadIPv4Part(const char* text, int32_t begin, int32_t end,
                        uint64_t* value) {
  // A lone "0" stays decimal, while "0x" has no digits left after its prefix and reads as 0.
  int radix = 10;
  if (end - begin >= 2 && text[begin] == '0' &&
      (text[begin + 1] == 'x' || text[begin + 1] == 'X')) {
    radix = 16;
    begin += 2;
  } else if (end - begin >= 2 && text[begin] == '0') {
    radix = 8;
    begin += 1;
  }
  // Leading zeros must not use up the 16-digit allowance below.
  while (begin < end && text[begin] == '0')
    ++begin;

  const uint8_t digit_class =
      radix == 16 ? HEX_DIGIT : (radix == 8 ? OCT_DIGIT : DEC_DIGIT);
  bool decimal_outside_radix = false;
  for (int32_t i = begin; i < end; ++i) {
    if (IsCharOfType(text[i], digit_class))
      continue;
    // Scanning goes on after an "8" or "9", because a later non-digit changes the outcome: "08" is
    // broken, but "08x" is not a number.
    if (IsCharOfType(text[i], DEC_DIGIT))
      decimal_outside_radix = true;  // "8" or "9" in an octal part.
    else
      return PartResult::kNotANumber;
  }
  if (decimal_outside_radix)
    return PartResult::kBroken;

  // Only the first 16 significant digits count: enough to tell a value
  // above 2^32 - 1 without overflowing 64 bits.
  const int32_t digits_end = end - begin > 16 ? begin + 16 : end;
  // Sixteen hex digits just fill 64 bits. A shortened value still exceeds the limit: the smallest
  // with 16 significant digits, in octal, is 8^15 = 2^45.
  uint64_t number = 0;
  for (int32_t i = begin; i < digits_end; ++i)
    number = number * radix +
             HexDigitValue(static_cast<unsigned char>(text[i]));
  if (number > 0xFFFFFFFFu)
    return PartResult::kBroken;
  *value = number;
  return PartResult::kNumber;
}

}  // namespace

HostFamily IPv4TextToNumber(const char* text, int32_t length,
                            uint8_t address[4], int* num_parts) {
  if (length <= 0)
    return NEUTRAL;
  // One trailing dot is allowed. "1.2.." keeps its second dot, so its rightmost part is empty and
  // the text is NEUTRAL.
  int32_t end = length;
  if (text[end - 1] == '.')
    --end;
  if (end == 0)
    return NEUTRAL;

  // Parts from the right: values[0] is the rightmost.
  uint64_t values[4] = {};
  int count = 0;
  int32_t part_end = end;
  while (true) {
    int32_t part_begin = part_end;
    while (part_begin > 0 && text[part_begin - 1] != '.')
      --part_begin;
    // A rightmost part that is no number makes the text a name ("h.1a"); the same fault further
    // left breaks an address attempt ("ab.1").
    const bool rightmost = count == 0;
    // Tested before the part is stored, which keeps the index into values below 4.
    if (count == 4)
      return BROKEN;  // A fifth part.
    if (part_begin == part_end)
      return rightmost ? NEUTRAL : BROKEN;

    uint64_t value = 0;
    switch (ReadIPv4Part(text, part_begin, part_end, &value)) {
      case PartResult::kNotANumber:
        return rightmost ? NEUTRAL : BROKEN;
      case PartResult::kBroken:
        return BROKEN;
      case PartResult::kNumber:
        break;
    }
    values[count++] = value;
    if (part_begin == 0)
      break;
    part_end = part_begin - 1;  // Skip the ".".
  }

  // Every part but the last is one byte; the last fills the rest.
  for (int i = 1; i < count; ++i) {
    if (values[i] > 255)
      return BROKEN;
    address[count - 1 - i] = static_cast<uint8_t>(values[i]);
  }
  // For "1.2.65535", count is 3 and two bytes remain: 65535 >> 16 is 0, so it fits as 255, 255.
  // With one part all four bytes are open, and ReadIPv4Part has already limited the value to 32
  // bits.
  const int last_bytes = 5 - count;
  const uint64_t last = values[0];
  if (last_bytes < 4 && (last >> (8 * last_bytes)) != 0)
    return BROKEN;
  for (int i = 0; i < last_bytes; ++i)
    address[3 - i] = static_cast<uint8_t>(last >> (8 * i));
  *num_parts = count;
  return IPV4;
}

bool ParseIPv6Components(const char* text, int32_t length,
                         IPv6Components* components) {
  *components = IPv6Components();
  if (length <= 0)
    return false;

  int32_t piece_begin = 0;
  // Runs one step past the text, so that the end closes the last piece as a colon would.
  for (int32_t i = 0;; ++i) {
    const bool at_end = i == length;
    if (at_end || text[i] == ':') {
      const bool contraction =
          !at_end && i + 1 < length && text[i + 1] == ':';
      const int32_t piece_len = i - piece_begin;
      if (piece_len > 4)
        return false;
      if (piece_len == 0) {
        const bool leading_contraction = i == 0 && contraction;
        // An empty piece at the end is valid just after "::". In "1::" both values are 1; in "1:"
        // the index is still -1.
        const bool trailing_after_contraction =
            at_end &&
            components->num_hex_pieces == components->contraction_index;
        if (!leading_contraction && !trailing_after_contraction)
          return false;
      } else {
        if (components->num_hex_pieces == 8)
          return false;
        components->hex_pieces[components->num_hex_pieces++] =
            MakeRange(piece_begin, i);
      }
      if (at_end)
        return true;
      if (contraction) {
        if (components->contraction_index != -1)
          return false;
        components->contraction_index = components->num_hex_pieces;
        ++i;  // The second ":".
      }
      piece_begin = i + 1;
      continue;
    }

    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80)
      return false;
    if (IsCharOfType(byte, HEX_DIGIT))
      continue;
    if (IsCharOfType(byte, IPV4_CHAR)) {
      // The tail starts at the piece's first character, since its leading digits were passed as
      // hex. It takes all the remaining text unchecked; IPv6TextToNumber validates it.
      components->ipv4_tail = MakeRange(piece_begin, length);
      return true;
    }
    return false;
  }
}

bool IPv6TextToNumber(const char* text, int32_t length, uint8_t address[16]) {
  if (length < 2 || text[0] != '[' || text[length - 1] != ']')
    return false;
  const char* inside = text + 1;
  const int32_t inside_length = length - 2;
  IPv6Components components;
  if (!ParseIPv6Components(inside, inside_length, &components))
    return false;

  const bool has_tail = components.ipv4_tail.is_valid();
  const int explicit_bytes = 2 * components.num_hex_pieces + (has_tail ? 4 : 0);
  int contraction_bytes = 0;
  if (components.contraction_index >= 0) {
    contraction_bytes = 16 - explicit_bytes;
    // "::" stands for at least one 16-bit piece, so eight pieces plus "::" give 18 bytes and fail
    // below.
    if (contraction_bytes < 2)
      contraction_bytes = 2;
  }
  if (explicit_bytes + contraction_bytes != 16)
    return false;

  int out = 0;
  for (int i = 0; i < components.num_hex_pieces; ++i) {
    if (i == components.contraction_index) {
      std::memset(address + out, 0, contraction_bytes);
      out += contraction_bytes;
    }
    const URLComponent& piece = components.hex_pieces[i];
    unsigned value = 0;
    for (int32_t j = piece.begin; j < piece.end(); ++j)
      value = value * 16 + HexDigitValue(static_cast<unsigned char>(inside[j]));
    address[out++] = static_cast<uint8_t>(value >> 8);
    address[out++] = static_cast<uint8_t>(value);
  }
  if (components.contraction_index == components.num_hex_pieces) {
    std::memset(address + out, 0, contraction_bytes);
    out += contraction_bytes;
  }

  if (has_tail) {
    const URLComponent& tail = components.ipv4_tail;
    // The IPv4 reader would accept one trailing dot, which is not valid here.
    if (inside[tail.end() - 1] == '.')
      return false;
    // Short forms such as "1.2.3" are IPv4 hosts on their own, but a tail needs all four parts.
    int parts = 0;
    if (IPv4TextToNumber(inside + tail.begin, tail.len, address + out,
                         &parts) != IPV4 ||
        parts != 4)
      return false;
  }
  return true;
}

}  // namespace url
