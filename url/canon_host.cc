/*
 * Turns the host of a URL into canonical text and classifies it as a name, an IP literal or
 * broken. Special and file hosts share one path: a table-driven pass for ASCII, with a detour
 * through UTF-16 and IDN for non-ASCII bytes, raw or escaped, after which the written text is
 * tested for IPv4 and IPv6. Opaque hosts are handled byte by byte and tested for IPv6 alone. Text
 * is appended first and judged afterwards, so several steps cut the buffer back to the host's
 * start and rewrite it.
 */
#include "url/canon_host.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <type_traits>

#include "url/canon_escape.h"
#include "url/idn_to_ascii.h"
#include "url/url_features.h"

namespace url {

namespace {

// HostCharTable entries: the character to write, or one of these markers.
constexpr char kInvalidHostChar = 0;  // Escaped; the host fails.
constexpr char kEscapedHostChar = 1;  // Escaped; the host stays valid.

// Maps each ASCII value to what the host passes write. The basic mapping comes first and later
// steps overwrite it, so their order matters. ':', '[' and ']' keep their own value, because IPv6
// detection must still find them in the written text.
constexpr std::array<char, 128> BuildHostCharTable() {
  std::array<char, 128> table{};
  for (int c = 0; c < 128; ++c) {
    if (c >= 'A' && c <= 'Z')
      table[c] = static_cast<char>(c - 'A' + 'a');
    else
      table[c] = static_cast<char>(c);
  }
  for (int c = 0; c < 0x20; ++c)
    table[c] = kInvalidHostChar;
  for (char c : std::string_view("#%/<>?@\\^|\x7f"))
    table[static_cast<unsigned char>(c)] = kInvalidHostChar;
  // The marker values 0 and 1 are control characters, which themselves map to 0, so no ordinary
  // replacement can be mistaken for a marker.
  table[' '] = kEscapedHostChar;
  table['*'] = kEscapedHostChar;
  return table;
}

constexpr std::array<char, 128> HostCharTable = BuildHostCharTable();

// Bytes that end an opaque host at once.
constexpr std::array<bool, 128> BuildForbiddenHostCodePoints() {
  std::array<bool, 128> table{};
  // The explicit length keeps the leading NUL in the set; a plain C string would end before it.
  for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17))
    table[static_cast<unsigned char>(c)] = true;
  return table;
}

constexpr std::array<bool, 128> ForbiddenHostCodePoints =
    BuildForbiddenHostCodePoints();

// Tests each byte directly: a character-set search asks the set once per
// byte of the host.
bool ContainsIPv6Marks(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c == ':' || c == '[' || c == ']'; });
}

template <typename CHAR>
unsigned UnitValue(CHAR c) {
  // Going through the unsigned type of the same width makes a char holding byte 0xC3 give 195, not
  // a sign-extended value.
  return static_cast<std::make_unsigned_t<CHAR>>(c);
}

// The per-unit pass: decodes escapes, lower-cases, escapes what must be
// escaped. Non-ASCII values are copied raw (truncated to a byte for 16-bit
// units, whose output the caller then discards) and reported.
template <typename CHAR>
bool DoSimpleHost(const CHAR* host, size_t length, bool is_file_host,
                  CanonOutputBuffer* output, bool* has_non_ascii) {
  // `*has_non_ascii` is set here but never cleared, so the caller must start it at false.
  bool success = true;
  for (size_t i = 0; i < length; ++i) {
    unsigned value = UnitValue(host[i]);
    if (value == '%') {
      unsigned char decoded;
      // On success `i` moves to the last unit of the escape, so "%41" yields one 'a' through the
      // table below. On failure the percent sign alone is replaced: "%zz" becomes "%25zz".
      if (!DecodeEscaped(host, length, &i, &decoded)) {
        output->Append("%25", 3);
        success = false;
        continue;
      }
      value = decoded;
    }
    if (value >= 0x80) {
      *has_non_ascii = true;
      output->push_back(static_cast<char>(value));
      continue;
    }
    const char replacement = HostCharTable[value];
    if (replacement == kInvalidHostChar) {
      AppendEscapedChar(static_cast<unsigned char>(value), output);
      success = false;
    } else if (replacement == kEscapedHostChar) {
      AppendEscapedChar(static_cast<unsigned char>(value), output);
      // A space is written as "%20" in either case; the feature decides just whether the host
      // fails. '*' stays valid regardless.
      if (value == ' ' && !is_file_host &&
          IsUrlFeatureEnabled(kDisallowSpaceCharacterInURLHostParsing))
        success = false;
    } else {
      output->push_back(replacement);
    }
  }
  return success;
}

// The name as UTF-16 goes through IDN to ASCII, then the simple pass.
bool DoIDNHost(std::u16string_view src, bool is_file_host,
               CanonOutputBuffer* output) {
  InlineCanonOutput16 prepared;
  for (size_t i = 0; i < src.size(); ++i) {
    const char16_t unit = src[i];
    if (unit == '%') {
      unsigned char decoded;
      if (DecodeEscaped(src.data(), src.size(), &i, &decoded))
        prepared.push_back(decoded);
      else
        prepared.Append(u"%25", 3);
    } else if (unit >= 0x80) {
      prepared.push_back(unit);
    } else {
      const char replacement = HostCharTable[unit];
      // Escaping hides these characters from the IDN mapping. The pass after it decodes and judges
      // them again, and that is where a '<' makes the host fail.
      if (replacement == kInvalidHostChar || replacement == kEscapedHostChar)
        AppendEscapedChar(static_cast<unsigned char>(unit), &prepared);
      else
        prepared.push_back(static_cast<char16_t>(replacement));
    }
  }

  // Longer input cannot make a valid name; spare ICU the work.
  constexpr size_t kMaxPreparedHostLength = 1265;
  if (prepared.length() > kMaxPreparedHostLength) {
    AppendInvalidNarrowString(src, output);
    return false;
  }

  InlineCanonOutput16 ascii;
  if (!IDNToASCII(prepared.data(), prepared.length(), &ascii)) {
    AppendInvalidNarrowString(src, output);
    return false;
  }

  const size_t begin = output->length();
  bool has_non_ascii = false;
  // IDN may itself produce percent signs, as from a full-width "%41", so its result takes the
  // simple pass instead of being copied.
  const bool success = DoSimpleHost(ascii.data(), ascii.length(), is_file_host,
                                    output, &has_non_ascii);
  // The units were truncated to bytes on the way out, so the written text is unusable; it is cut
  // off and the IDN result is written escaped instead.
  if (has_non_ascii) {
    output->set_length(begin);
    AppendInvalidNarrowString(ascii.view(), output);
    return false;
  }
  return success;
}

// Hosts with escapes or non-ASCII bytes.
bool DoComplexHost(std::string_view host, bool has_escapes, bool is_file_host,
                   CanonOutputBuffer* output) {
  const size_t begin = output->length();
  bool success = true;
  InlineCanonOutput<1024> unescaped;
  std::string_view input = host;
  if (has_escapes) {
    bool has_non_ascii = false;
    // Escapes must be resolved before the UTF-8 conversion, since "%C3%BC" is one character spread
    // over two escapes. If everything decodes to ASCII, this pass already gives the result.
    success = DoSimpleHost(host.data(), host.size(), is_file_host, output,
                           &has_non_ascii);
    if (!has_non_ascii)
      return success;
    // The bytes move to a separate buffer because the output is about to be cut back and
    // overwritten.
    unescaped.Append(output->data() + begin, output->length() - begin);
    input = unescaped.view();
  }

  InlineCanonOutput16 utf16;
  if (!ConvertUTF8ToUTF16(input, &utf16)) {
    output->set_length(begin);
    AppendInvalidNarrowString(input, output);
    return false;
  }
  output->set_length(begin);
  // The IDN step stands on the left so that it runs, and writes the host, even when the first pass
  // has failed.
  return DoIDNHost(utf16.view(), is_file_host, output) && success;
}

// The text passes without IP detection.
bool DoHostText(std::string_view host, bool is_file_host,
                CanonOutputBuffer* output) {
  bool has_escapes = false;
  bool has_non_ascii = false;
  for (char c : host) {
    if (c == '%')
      has_escapes = true;
    else if (static_cast<unsigned char>(c) >= 0x80)
      has_non_ascii = true;
  }
  if (!has_escapes && !has_non_ascii) {
    bool unused = false;
    return DoSimpleHost(host.data(), host.size(), is_file_host, output,
                        &unused);
  }
  return DoComplexHost(host, has_escapes, is_file_host, output);
}

// The rule shared by every variant for an absent or empty host.
bool HandleEmptyHost(const URLComponent& host, CanonOutputBuffer* output,
                     CanonHostInfo* info) {
  if (host.len > 0)
    return false;
  *info = CanonHostInfo();
  // An empty host at position 0 is reported as absent, and one further in as empty at the current
  // output position. Nothing is written either way.
  if (host.len == 0 && host.begin != 0)
    info->out_host = URLComponent(static_cast<int32_t>(output->length()), 0);
  return true;
}

void DoSpecialHostVerbose(const char* spec, const URLComponent& host,
                          bool is_file_host, CanonOutputBuffer* output,
                          CanonHostInfo* info) {
  if (HandleEmptyHost(host, output, info))
    return;
  *info = CanonHostInfo();
  const size_t begin = output->length();
  const std::string_view text(spec + host.begin,
                              static_cast<size_t>(host.len));
  if (!DoHostText(text, is_file_host, output)) {
    info->family = BROKEN;
  } else {
    InlineCanonOutput<64> literal;
    CanonIPAddress(std::string_view(output->data() + begin,
                                    output->length() - begin),
                   &literal, info);
    if (info->IsIPAddress()) {
      output->set_length(begin);
      output->Append(literal.view());
    }
  }
  // This replaces the range set by CanonIPAddress, which counts from the start of `literal`.
  info->out_host = MakeRange(begin, output->length());
}

// Steps 2 and 3 of CanonIPAddress: IPv6 literals and stray IPv6 marks.
void DetectIPv6(std::string_view host, CanonOutputBuffer* output,
                CanonHostInfo* info) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']' &&
      IPv6TextToNumber(host.data(), static_cast<int32_t>(host.size()),
                       info->address)) {
    info->family = IPV6;
    info->ipv4_component_count = 0;
    const size_t begin = output->length();
    output->push_back('[');
    AppendIPv6Address(info->address, output);
    output->push_back(']');
    info->out_host = MakeRange(begin, output->length());
    return;
  }
  // A colon or bracket has no place in a name, so "a:b" or "[zz]" is broken once it has not parsed
  // as a literal.
  info->family = ContainsIPv6Marks(host) ? BROKEN : NEUTRAL;
}

}  // namespace

int CanonHostInfo::AddressLength() const {
  return family == IPV4 ? 4 : (family == IPV6 ? 16 : 0);
}

void CanonIPAddress(std::string_view host, CanonOutputBuffer* output,
                    CanonHostInfo* info) {
  int parts = 0;
  uint8_t ipv4[4];
  switch (IPv4TextToNumber(host.data(), static_cast<int32_t>(host.size()),
                           ipv4, &parts)) {
    case BROKEN:
      info->family = BROKEN;
      return;
    case IPV4: {
      info->family = IPV4;
      info->ipv4_component_count = parts;
      std::memset(info->address, 0, sizeof(info->address));
      std::memcpy(info->address, ipv4, 4);
      const size_t begin = output->length();
      AppendIPv4Address(ipv4, output);
      info->out_host = MakeRange(begin, output->length());
      return;
    }
    default:
      break;
  }
  DetectIPv6(host, output, info);
}

// The literal in `scratch` is dropped, as the family alone matters. "::1" gives false because IPv6
// needs its brackets.
bool IsIPLiteralHost(std::string_view host) {
  InlineCanonOutput<128> scratch;
  CanonHostInfo info;
  CanonIPAddress(host, &scratch, &info);
  return info.IsIPAddress();
}

void AppendIPv4Address(const uint8_t address[4], CanonOutputBuffer* output) {
  for (int i = 0; i < 4; ++i) {
    char digits[4];
    const char* end = std::to_chars(digits, digits + sizeof(digits),
                                    unsigned{address[i]}).ptr;
    output->Append(digits, static_cast<size_t>(end - digits));
    if (i != 3)
      output->push_back('.');
  }
}

void AppendIPv6Address(const uint8_t address[16], CanonOutputBuffer* output) {
  uint16_t pieces[8];
  for (int i = 0; i < 8; ++i)
    pieces[i] =
        static_cast<uint16_t>((address[2 * i] << 8) | address[2 * i + 1]);

  // The longest run of zero pieces; the earliest wins a tie.
  int run_begin = -1;
  int run_length = 0;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0)
      ++j;
    // The strict comparison keeps the earliest run. For pieces 1,0,0,2,0,0,3,4 runs of length 2
    // start at 1 and 4; index 1 stays, giving "1::2:0:0:3:4".
    if (j - i > run_length) {
      run_begin = i;
      run_length = j - i;
    }
    i = j;
  }
  if (run_length < 2)
    run_begin = -1;

  for (int i = 0; i < 8;) {
    if (i == run_begin) {
      output->Append("::", 2);
      i += run_length;
      continue;
    }
    // The "::" already separates the piece after the run. Without a contraction `run_begin` is -1
    // and `run_length` at most 1, so the sum is at most 0 and no separator is lost.
    if (i > 0 && i != run_begin + run_length)
      output->push_back(':');
    char digits[5];
    const char* end = std::to_chars(digits, digits + sizeof(digits),
                                    unsigned{pieces[i]}, 16).ptr;
    output->Append(digits, static_cast<size_t>(end - digits));
    ++i;
  }
}

void CanonHostVerbose(const char* spec, const URLComponent& host,
                      CanonOutputBuffer* output, CanonHostInfo* info) {
  DoSpecialHostVerbose(spec, host, /*is_file_host=*/false, output, info);
}

bool CanonHost(const char* spec, const URLComponent& host,
               CanonOutputBuffer* output, URLComponent* out_host) {
  CanonHostInfo info;
  CanonHostVerbose(spec, host, output, &info);
  *out_host = info.out_host;
  return info.family != BROKEN;
}

void CanonicalizeHostVerbose(std::string_view host, std::string* output,
                             CanonHostInfo* info) {
  // `host` must not refer to `*output`, which is cleared before the host is read.
  output->clear();
  std::string written;
  StringCanonOutput out(&written);
  const URLComponent component(0, static_cast<int32_t>(host.size()));
  CanonHostVerbose(host.data(), component, &out, info);
  // `written` is not final until Complete() has run, so it is read after that.
  out.Complete();
  if (info->out_host.is_nonempty()) {
    output->assign(written, static_cast<size_t>(info->out_host.begin),
                   static_cast<size_t>(info->out_host.len));
  }
}

void CanonFileHostVerbose(const char* spec, const URLComponent& host,
                          CanonOutputBuffer* output, CanonHostInfo* info) {
  DoSpecialHostVerbose(spec, host, /*is_file_host=*/true, output, info);
}

bool CanonFileHost(const char* spec, const URLComponent& host,
                   CanonOutputBuffer* output, URLComponent* out_host) {
  CanonHostInfo info;
  CanonFileHostVerbose(spec, host, output, &info);
  *out_host = info.out_host;
  return info.family != BROKEN;
}

// Percent signs pass unchanged, so "a%41" stays as it is, and letters keep their case. Output
// stops at the first forbidden byte: "a b" leaves "a" and BROKEN.
void CanonOpaqueHostVerbose(const char* spec, const URLComponent& host,
                            CanonOutputBuffer* output, CanonHostInfo* info) {
  if (HandleEmptyHost(host, output, info))
    return;
  *info = CanonHostInfo();
  const size_t begin = output->length();
  const char* text = spec + host.begin;
  const size_t length = static_cast<size_t>(host.len);
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // These three are in the forbidden table too, so they must be tested first; whether they form
    // an IPv6 literal is decided at the end.
    if (byte == ':' || byte == '[' || byte == ']') {
      output->push_back(static_cast<char>(byte));
    } else if (byte >= 0x80) {
      char32_t code_point;
      // An invalid sequence reads as U+FFFD, escaped like any other.
      (void)ReadUTFCharLossy(text, length, &i, &code_point);
      AppendUTF8EscapedChar(code_point, output);
    } else if (ForbiddenHostCodePoints[byte]) {
      info->family = BROKEN;
      info->out_host = MakeRange(begin, output->length());
      return;
    } else if (byte >= 0x21 && byte <= 0x7E) {
      output->push_back(static_cast<char>(byte));
    } else {
      // Control characters outside the forbidden table and 0x7F arrive here: 0x01 becomes "%01".
      AppendEscapedChar(byte, output);
    }
  }

  InlineCanonOutput<64> literal;
  DetectIPv6(std::string_view(output->data() + begin, output->length() - begin),
             &literal, info);
  if (info->family == IPV6) {
    output->set_length(begin);
    output->Append(literal.view());
  }
  info->out_host = MakeRange(begin, output->length());
}

bool CanonOpaqueHost(const char* spec, const URLComponent& host,
                     CanonOutputBuffer* output, URLComponent* out_host) {
  CanonHostInfo info;
  CanonOpaqueHostVerbose(spec, host, output, &info);
  *out_host = info.out_host;
  return info.family != BROKEN;
}

bool CanonHostSubstring(std::string_view host, CanonOutputBuffer* output) {
  if (host.empty())
    return true;
  return DoHostText(host, /*is_file_host=*/false, output);
}

}  // namespace url
