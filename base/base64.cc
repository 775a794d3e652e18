/*
 * Converts bytes to Base64 text and back, in the standard and the URL alphabet. Encoding sizes the
 * output first and then fills it in groups of three bytes; decoding strips the padding and
 * collects six bits per character through a lookup table built at compile time. The URL forms are
 * layers over the standard ones: encoding swaps characters afterwards, and decoding first rewrites
 * its input to standard text. Decoders build their result apart from the caller's output, so a
 * failure leaves that output unchanged.
 */
#include "base/base64.h"

#include <cstddef>
#include <limits>

#include "base/check.h"
#include "base/strings/string_util.h"

namespace base {

constinit const Feature kSimdutfBase64Encode{"SimdutfBase64Encode",
                                             FEATURE_DISABLED_BY_DEFAULT};

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The characters forgiving decoding ignores: ASCII whitespace without VT.
constexpr char kForgivingWhitespace[] = "\t\n\f\r ";

constexpr int kNotInAlphabet = -1;

struct DecodeTable {
  int values[256];
};

constexpr DecodeTable MakeDecodeTable() {
  DecodeTable table{};
  // Zero is the value of 'A', so unused entries need a marker of their own.
  for (int& value : table.values) value = kNotInAlphabet;
  // Stops at 64 to leave out the alphabet's terminating NUL, which must stay invalid.
  for (int i = 0; i < 64; ++i)
    table.values[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr DecodeTable kDecodeTable = MakeDecodeTable();

size_t EncodedLength(size_t input_length) {
  // Larger inputs would overflow the encoded length.
  CHECK_LE(input_length, std::numeric_limits<size_t>::max() / 4 * 3);
  // Rounds up to whole groups of three bytes, four characters each: 0 bytes give 0, 1 to 3 give 4,
  // and 4 give 8.
  return (input_length + 2) / 3 * 4;
}

// Writes the padded encoding of `bytes` to `out`, which has room for
// EncodedLength(bytes.size()) characters.
void EncodeScalar(std::span<const uint8_t> bytes, char* out) {
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The first byte goes highest, so the 24 bits split into four indexes from the top: "Man" is
    // 0x4D616E, giving 19, 22, 5, 46 and the text "TWFu".
    const uint32_t group = (uint32_t{bytes[i]} << 16) |
                           (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = kAlphabet[(group >> 6) & 63];
    *out++ = kAlphabet[group & 63];
  }
  const size_t rest = bytes.size() - i;
  if (rest == 0) return;
  // The missing low bytes count as zero bits. A single "f" becomes 0x660000, whose first two
  // indexes are 25 and 32, giving "Zg==".
  uint32_t group = uint32_t{bytes[i]} << 16;
  if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
  *out++ = kAlphabet[(group >> 18) & 63];
  *out++ = kAlphabet[(group >> 12) & 63];
  *out++ = rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
  *out++ = '=';
}

// Decodes alphabet characters only, with no padding; a final group of 2 or 3
// characters gives 1 or 2 bytes and its leftover bits are ignored. False for
// a character outside the alphabet or a final group of one character.
bool DecodeUnpadded(std::string_view text, std::string* output) {
  // One leftover character carries only six bits, too few for a byte.
  if (text.size() % 4 == 1) return false;
  output->clear();
  // Enough for any accepted length, so the loop does not reallocate: 7 characters reserve 5 bytes,
  // exactly what they decode to.
  output->reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
    const int value = kDecodeTable.values[static_cast<unsigned char>(c)];
    if (value == kNotInAlphabet) return false;
    // Bits already written are not cleared; they move up and fall off the unsigned 32-bit value.
    // At most 12 bits are pending, and the mask below drops the rest. For "Zg", 25 and 32 make
    // 1632, and shifting out the 4 spare bits gives 102, "f".
    bits = (bits << 6) | static_cast<uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      output->push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return true;
}

// Removes one or two final '='.
std::string_view StripPadding(std::string_view text) {
  for (int i = 0; i < 2 && !text.empty() && text.back() == '='; ++i)
    text.remove_suffix(1);
  return text;
}

bool DecodeOnce(std::string_view input, Base64DecodePolicy policy,
                std::string* output) {
  if (policy == Base64DecodePolicy::kStrict && input.size() % 4 != 0)
    return false;
  // Padding counts only when it completes a group of four. "Zg==" becomes "Zg", while "Zg=" keeps
  // its '=' and fails the table lookup. Unpadded "Zg" passes unless the policy is strict.
  if (input.size() % 4 == 0) input = StripPadding(input);
  return DecodeUnpadded(input, output);
}

}  // namespace

void AppendBase64(std::span<const uint8_t> bytes, std::string* output) {
  const size_t length = EncodedLength(bytes.size());
  const size_t old_size = output->size();
  // May move the string's storage, so `bytes` must not point into `output`, and the tail pointer
  // is taken only afterwards.
  output->resize(old_size + length);
  char* tail = output->data() + old_size;
  // Both settings of the feature use the scalar encoder: no vectorised one is
  // built in, and the text would be the same. The query is still made on
  // every encoding so that the feature's use is recorded.
  static_cast<void>(IsFeatureEnabled(kSimdutfBase64Encode));
  EncodeScalar(bytes, tail);
}

void AppendBase64(std::string_view bytes, std::string* output) {
  AppendBase64(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      output);
}

std::string EncodeBase64(std::span<const uint8_t> bytes) {
  std::string output;
  AppendBase64(bytes, &output);
  return output;
}

std::string EncodeBase64(std::string_view bytes) {
  std::string output;
  AppendBase64(bytes, &output);
  return output;
}

bool DecodeBase64(std::string_view input, std::string* output,
                  Base64DecodePolicy policy) {
  std::string decoded;
  bool ok = DecodeOnce(input, policy, &decoded);
  // Whitespace is outside the alphabet, so text containing it always fails the first attempt.
  // Input without any is thus decoded without being copied; "Zg ==" fails, is compacted to "Zg=="
  // and then succeeds.
  if (!ok && policy == Base64DecodePolicy::kForgiving) {
    std::string compact;
    if (RemoveCharsInSet(input, kForgivingWhitespace, &compact))
      ok = DecodeOnce(compact, policy, &decoded);
  }
  if (!ok) return false;
  // `output` is first touched here, so `input` may be a view of its old contents.
  output->swap(decoded);
  return true;
}

std::optional<std::vector<uint8_t>> DecodeBase64(std::string_view input) {
  std::string decoded;
  if (!DecodeBase64(input, &decoded)) return std::nullopt;
  return std::vector<uint8_t>(decoded.begin(), decoded.end());
}

void EncodeBase64Url(std::span<const uint8_t> bytes,
                     Base64UrlEncodePolicy policy, std::string* output) {
  const std::string standard = EncodeBase64(bytes);
  ReplaceCharsInSet(standard, "+", "-", output);
  ReplaceCharsInSet(*output, "/", "_", output);
  if (policy == Base64UrlEncodePolicy::kOmitPadding) {
    // For "Zg==" the last other character is at 1, so the size becomes 2. Empty text has no such
    // character and takes the npos branch.
    const size_t end = output->find_last_not_of('=');
    output->resize(end == std::string::npos ? 0 : end + 1);
  }
}

void EncodeBase64Url(std::string_view bytes, Base64UrlEncodePolicy policy,
                     std::string* output) {
  EncodeBase64Url(
      std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
      policy, output);
}

// Gives text in the standard alphabet with a length divisible by four, or nullopt when the policy
// or the alphabet rules out the input. Other invalid characters pass through for the decoder to
// reject. A returned view borrows the storage behind `input` and must not outlive it.
std::optional<std::variant<std::string_view, std::string>> Base64UrlToStandard(
    std::string_view input, Base64UrlDecodePolicy policy) {
  // These belong to the standard alphabet only; let through, they would decode as if they were '-'
  // and '_'.
  if (input.find_first_of("+/") != std::string_view::npos) return std::nullopt;
  switch (policy) {
    case Base64UrlDecodePolicy::kRequirePadding:
      if (input.size() % 4 != 0) return std::nullopt;
      break;
    case Base64UrlDecodePolicy::kIgnorePadding:
      break;
    case Base64UrlDecodePolicy::kDisallowPadding:
      if (input.find('=') != std::string_view::npos) return std::nullopt;
      break;
  }
  if (input.find_first_of("-_") == std::string_view::npos &&
      input.size() % 4 == 0) {
    return input;
  }
  std::string standard(input);
  for (char& c : standard) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  // The outer remainder turns 4 into 0 for complete groups. A length of 6 gains two '='; a length
  // of 5 gains three, of which the decoder strips only two, so the lone last character is still
  // refused.
  standard.append((4 - standard.size() % 4) % 4, '=');
  return standard;
}

bool DecodeBase64Url(std::string_view input, Base64UrlDecodePolicy policy,
                     std::string* output) {
  const auto standard = Base64UrlToStandard(input, policy);
  if (!standard) return false;
  // Either alternative converts to a string_view, and `standard` owns any rewritten text until
  // decoding has finished.
  return std::visit(
      [output](const auto& text) { return DecodeBase64(text, output); },
      *standard);
}

std::optional<std::vector<uint8_t>> DecodeBase64Url(
    std::string_view input, Base64UrlDecodePolicy policy) {
  const auto standard = Base64UrlToStandard(input, policy);
  if (!standard) return std::nullopt;
  return std::visit([](const auto& text) { return DecodeBase64(text); },
                    *standard);
}

}  // namespace base
