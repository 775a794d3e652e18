/*
 * Turns text into IPv4 and IPv6 addresses and back, classifies them and compares them by prefix.
 * IPv4 text is split and read part by part here, while IPv6 text and the printing of both families
 * go through the URL library. The host and prefix parsers wrap ParseIPAddressLiteral and add rules
 * on brackets, family and bit count. The block and range tests rest on one bit comparison,
 * AddressStartsWithPrefixBytes, and mapped addresses are reduced to IPv4 before the IPv4 tables
 * apply. One layout table drives both finding and building NAT64 addresses, so the two directions
 * agree.
 */
#include "net/base/ip_address.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/check.h"
#include "base/check_op.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "url/canon_host.h"
#include "url/canon_output.h"
#include "url/ip_literal.h"

namespace net {
namespace {

// Its 12 bytes are also the offset of the IPv4 part in a mapped address, and the 96 bits that
// AddressMatchesPrefix adds to a length.
constexpr uint8_t kIPv4MappedPrefix[] = {0, 0, 0, 0, 0,    0,
                                         0, 0, 0, 0, 0xff, 0xff};

// The value of a digit in radix 8, 10 or 16, or -1.
int DigitValue(char c, int radix) {
  int value = -1;
  if (c >= '0' && c <= '9')
    value = c - '0';
  else if (c >= 'a' && c <= 'f')
    value = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    value = c - 'A' + 10;
  // Rejects digits too large for the radix, such as '8' in octal or 'a' in decimal. The -1 of an
  // unknown character passes through, being below every radix.
  return value < radix ? value : -1;
}

// One dot-separated part of an IPv4 literal; false unless it is a number
// that fits 32 bits.
bool ParseIPv4Component(std::string_view text, uint64_t* value) {
  int radix = 10;
  // The size test keeps a lone "0" decimal. A bare "0x" passes it, loses both characters and ends
  // up as the value 0.
  if (text.size() >= 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  // Leading zeros must go before digits are counted, or a long zero-padded number such as
  // "0x000000000000000000000001" would have its final 1 ignored below.
  while (!text.empty() && text.front() == '0')
    text.remove_prefix(1);

  // 16 significant digits overflow 32 bits in every radix, so the rest only
  // needs validating.
  constexpr size_t kMaxDigitsUsed = 16;
  // Sixteen hexadecimal digits fill exactly 64 bits, so the sum cannot wrap before it is compared
  // with UINT32_MAX.
  uint64_t result = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const int digit = DigitValue(text[i], radix);
    if (digit < 0)
      return false;
    if (i < kMaxDigitsUsed)
      result =
          result * static_cast<uint64_t>(radix) + static_cast<uint64_t>(digit);
  }
  if (result > UINT32_MAX)
    return false;
  *value = result;
  return true;
}

// May leave `out` partly written when it returns false, so callers must use the bytes on success
// only.
bool ParseIPv4Literal(std::string_view text, uint8_t out[4]) {
  if (text.empty())
    return false;
  // One dot is dropped, no more: "1.2.3.4.." still ends in an empty part and fails below.
  if (text.back() == '.') {
    text.remove_suffix(1);
    if (text.empty())
      return false;
  }
  const std::vector<std::string_view> parts =
      base::SplitTextViews(text, ".", base::WhitespaceHandling::kKeepWhitespace,
                           base::SplitResultMode::kKeepEmpty);
  // Must precede the loop, which writes one entry of `values` for each part.
  if (parts.size() > 4)
    return false;

  uint64_t values[4] = {};
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].empty() || !ParseIPv4Component(parts[i], &values[i]))
      return false;
  }
  const size_t last = parts.size() - 1;
  for (size_t i = 0; i < last; ++i) {
    if (values[i] > 255)
      return false;
    out[i] = static_cast<uint8_t>(values[i]);
  }
  // The last part fills every remaining byte, most significant first.
  const size_t remaining_bytes = 4 - last;
  // With a single part all four bytes are free and ParseIPv4Component has already enforced 32
  // bits. Otherwise nothing may remain above the free bytes: in "1.16777216" three bytes are left,
  // and 16777216 >> 24 is 1, so it fails.
  if (remaining_bytes < 4 && values[last] >> (8 * remaining_bytes) != 0)
    return false;
  // Fills from the end backwards. For "1.256" the value 256 gives byte 3 = 0, byte 2 = 1 and byte
  // 1 = 0, that is 1.0.1.0.
  for (size_t i = 0; i < remaining_bytes; ++i) {
    out[3 - i] = static_cast<uint8_t>(values[last] >> (8 * i));
  }
  return true;
}

// Decimal digits only, leading zeros allowed, fitting 32 bits: the number
// format of prefix lengths.
bool ParseNonNegativeUint32(std::string_view text, uint32_t* value) {
  // Checked before the conversion so that signs, spaces and "0x" are refused here, whatever the
  // number parser accepts.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return false;
  }
  return base::ParseDecimalUInt32(text, value);
}

// Shared by both prefix parsers, which differ in how the address part is read.
// `*prefix_length_in_bits` is written on success alone, but `*address` may already be set when the
// bit count turns out to be wrong.
template <typename ParseAddress>
bool ParsePrefix(std::string_view text,
                 ParseAddress parse_address,
                 IPAddress* address,
                 size_t* prefix_length_in_bits) {
  const std::vector<std::string_view> parts =
      base::SplitTextViews(text, "/", base::WhitespaceHandling::kTrimWhitespace,
                           base::SplitResultMode::kKeepEmpty);
  if (parts.size() != 2)
    return false;
  if (!parse_address(parts[0], address))
    return false;
  uint32_t bits = 0;
  // The limit comes from the address just parsed, 32 or 128 bits, which is why the address has to
  // be read first.
  if (!ParseNonNegativeUint32(parts[1], &bits) || bits > address->size() * 8)
    return false;
  *prefix_length_in_bits = bits;
  return true;
}

struct IPv4Block {
  uint8_t bytes[4];
  size_t prefix_length;
};

// The special-purpose IPv4 blocks that are not globally routable.
constexpr IPv4Block kNonRoutableIPv4Blocks[] = {
    {{0, 0, 0, 0}, 8},      {{10, 0, 0, 0}, 8},     {{100, 64, 0, 0}, 10},
    {{127, 0, 0, 0}, 8},    {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12},
    {{192, 0, 0, 0}, 24},   {{192, 0, 2, 0}, 24},   {{192, 88, 99, 0}, 24},
    {{192, 168, 0, 0}, 16}, {{198, 18, 0, 0}, 15},  {{198, 51, 100, 0}, 24},
    {{203, 0, 113, 0}, 24}, {{224, 0, 0, 0}, 3},
};

// Expects an IPv4 address; IsGloballyRoutable converts a mapped one first.
bool IsRoutableIPv4(const IPAddress& address) {
  for (const IPv4Block& block : kNonRoutableIPv4Blocks) {
    if (AddressStartsWithPrefixBytes(address, block.bytes, block.prefix_length))
      return false;
  }
  return true;
}

bool IsLinkLocalIPv4(const IPAddress& address) {
  constexpr uint8_t kPrefix[] = {169, 254};
  return AddressStartsWithPrefixBytes(address, kPrefix, 16);
}

// Positions of the four embedded IPv4 bytes per prefix length (RFC 6052:
// byte 8 is always skipped).
struct Nat64Layout {
  Nat64PrefixLength length;
  size_t prefix_bytes;
  // positions[i] is the index in the IPv6 address of IPv4 byte i. With a 7-byte prefix they are 7,
  // 9, 10, 11, stepping over byte 8.
  size_t positions[4];
};

// Listed from the longest prefix to the shortest. FindNat64PrefixLength returns the first match,
// so reordering the rows could change its answer.
constexpr Nat64Layout kNat64Layouts[] = {
    {Nat64PrefixLength::PREFIX_96, 12, {12, 13, 14, 15}},
    {Nat64PrefixLength::PREFIX_64, 8, {9, 10, 11, 12}},
    {Nat64PrefixLength::PREFIX_56, 7, {7, 9, 10, 11}},
    {Nat64PrefixLength::PREFIX_48, 6, {6, 7, 9, 10}},
    {Nat64PrefixLength::PREFIX_40, 5, {5, 6, 7, 9}},
    {Nat64PrefixLength::PREFIX_32, 4, {4, 5, 6, 7}},
};

}  // namespace

IPAddress::IPAddress(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3)
    : bytes_{b0, b1, b2, b3}, size_(kIPv4AddressSize) {}

IPAddress::IPAddress(std::span<const uint8_t> bytes) {
  // Comes before the copy, which would otherwise run past the 16-byte array on longer input.
  CHECK(bytes.size() == kIPv4AddressSize || bytes.size() == kIPv6AddressSize)
      << "An address has 4 or 16 bytes, not " << bytes.size();
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
  size_ = static_cast<uint8_t>(bytes.size());
}

IPAddress IPAddress::IPv4Localhost() {
  return IPAddress(127, 0, 0, 1);
}

IPAddress IPAddress::IPv6Localhost() {
  IPAddress address = Zeros(kIPv6AddressSize);
  address.bytes_[15] = 1;
  return address;
}

IPAddress IPAddress::IPv4Any() {
  return Zeros(kIPv4AddressSize);
}

IPAddress IPAddress::IPv6Any() {
  return Zeros(kIPv6AddressSize);
}

IPAddress IPAddress::Zeros(size_t count) {
  CHECK_LE(count, kIPv6AddressSize);
  IPAddress address;
  address.size_ = static_cast<uint8_t>(count);
  return address;
}

std::span<const uint8_t, IPAddress::kIPv4AddressSize> IPAddress::IPv4Bytes()
    const {
  CHECK(IsIPv4()) << "Not an IPv4 address";
  // The span points into this object and is valid only while the address lives.
  return std::span<const uint8_t, kIPv4AddressSize>(bytes_.data(),
                                                    kIPv4AddressSize);
}

std::span<const uint8_t, IPAddress::kIPv6AddressSize> IPAddress::IPv6Bytes()
    const {
  CHECK(IsIPv6()) << "Not an IPv6 address";
  return std::span<const uint8_t, kIPv6AddressSize>(bytes_.data(),
                                                    kIPv6AddressSize);
}

std::string IPAddress::ToString() const {
  std::string text;
  url::StringCanonOutput output(&text);
  if (IsIPv4()) {
    url::AppendIPv4Address(bytes_.data(), &output);
  } else if (IsIPv6()) {
    url::AppendIPv6Address(bytes_.data(), &output);
  }
  // Reached for every size, so an address of neither family yields the empty string.
  output.Complete();
  return text;
}

base::Value IPAddress::ToTextValue() const {
  return base::ValueFromString(ToString());
}

bool operator==(const IPAddress& a, const IPAddress& b) {
  return a.size_ == b.size_ &&
         std::equal(a.bytes_.begin(), a.bytes_.begin() + a.size_,
                    b.bytes_.begin());
}

bool operator<(const IPAddress& a, const IPAddress& b) {
  if (a.size_ != b.size_)
    return a.size_ < b.size_;
  return std::lexicographical_compare(
      a.bytes_.begin(), a.bytes_.begin() + a.size_, b.bytes_.begin(),
      b.bytes_.begin() + b.size_);
}

IPAddress ConvertIPv4ToMapped(const IPAddress& address) {
  CHECK(address.IsIPv4()) << "Only IPv4 addresses can be mapped";
  std::array<uint8_t, IPAddress::kIPv6AddressSize> bytes = {};
  std::copy(std::begin(kIPv4MappedPrefix), std::end(kIPv4MappedPrefix),
            bytes.begin());
  std::copy(address.bytes().begin(), address.bytes().end(),
            bytes.begin() + sizeof(kIPv4MappedPrefix));
  return IPAddress(bytes);
}

IPAddress ConvertMappedToIPv4(const IPAddress& address) {
  CHECK(IsIPv4Mapped(address)) << "Not an IPv4-mapped address";
  // Dropping the 12 prefix bytes leaves 4, the size from which the constructor makes an IPv4
  // address.
  return IPAddress(address.bytes().subspan(sizeof(kIPv4MappedPrefix)));
}

bool ParseIPAddressLiteral(std::string_view text, IPAddress* address) {
  // A colon cannot occur in an IPv4 literal, so it alone selects the parser. Text that already has
  // brackets gets a second pair and fails.
  if (text.find(':') != std::string_view::npos) {
    // The URL library parses IPv6 only in its bracketed host form.
    std::string bracketed;
    bracketed.reserve(text.size() + 2);
    bracketed.append("[").append(text).append("]");
    uint8_t bytes[IPAddress::kIPv6AddressSize];
    // The length is tested before the cast, which could not represent a larger value. On failure
    // `*address` is left untouched.
    if (bracketed.size() > INT32_MAX ||
        !url::IPv6TextToNumber(bracketed.data(),
                               static_cast<int32_t>(bracketed.size()), bytes)) {
      return false;
    }
    *address = IPAddress(bytes);
    return true;
  }
  uint8_t bytes[IPAddress::kIPv4AddressSize];
  if (!ParseIPv4Literal(text, bytes))
    return false;
  *address = IPAddress(bytes);
  return true;
}

bool ParseUrlHostAddress(std::string_view text, IPAddress* address) {
  // The size test keeps a lone "[" from counting as both the opening and the closing bracket. "[]"
  // does count, and then fails as empty text.
  const bool bracketed =
      text.size() >= 2 && text.front() == '[' && text.back() == ']';
  if (bracketed)
    text = text.substr(1, text.size() - 2);
  if (!ParseIPAddressLiteral(text, address)) {
    *address = IPAddress();
    return false;
  }
  return bracketed ? address->IsIPv6() : address->IsIPv4();
}

bool ParseAddressPrefix(std::string_view text,
                        IPAddress* address,
                        size_t* prefix_length_in_bits) {
  return ParsePrefix(
      text,
      [](std::string_view part, IPAddress* out) {
        // Clears the output when the address part is bad. If only the bit count is bad, the parsed
        // address stays in place.
        if (ParseIPAddressLiteral(part, out))
          return true;
        *out = IPAddress();
        return false;
      },
      address, prefix_length_in_bits);
}

std::optional<IPAddress> ParseUrlHostPrefix(std::string_view text,
                                            size_t* prefix_length_in_bits) {
  // Parsing into a local keeps a half-finished result away from the caller.
  IPAddress address;
  if (!ParsePrefix(text, ParseUrlHostAddress, &address, prefix_length_in_bits))
    return std::nullopt;
  return address;
}

bool IsGloballyRoutable(const IPAddress& address) {
  if (address.IsIPv4())
    return IsRoutableIPv4(address);
  if (address.IsIPv6()) {
    constexpr uint8_t kGlobalUnicast[] = {0x20};
    constexpr uint8_t kMulticast[] = {0xff};
    // Three bits of 0x20 fix the pattern 001, which spans 2000:: up to the end of 3fff::/16.
    if (AddressStartsWithPrefixBytes(address, kGlobalUnicast, 3) ||
        AddressStartsWithPrefixBytes(address, kMulticast, 8)) {
      return true;
    }
    if (IsIPv4Mapped(address))
      return IsRoutableIPv4(ConvertMappedToIPv4(address));
    return false;
  }
  return true;
}

bool IsLoopbackAddress(const IPAddress& address) {
  if (address.IsIPv4())
    return address.bytes()[0] == 127;
  return address.IsIPv6() && address == IPAddress::IPv6Localhost();
}

bool IsLinkLocalAddress(const IPAddress& address) {
  if (address.IsIPv4())
    return IsLinkLocalIPv4(address);
  if (!address.IsIPv6())
    return false;
  if (IsIPv4Mapped(address))
    return IsLinkLocalIPv4(ConvertMappedToIPv4(address));
  constexpr uint8_t kPrefix[] = {0xfe, 0x80};
  // Ten bits take the first byte whole and the top two bits of the second, so fe80 to febf match
  // and fec0 does not.
  return AddressStartsWithPrefixBytes(address, kPrefix, 10);
}

bool IsMulticastAddress(const IPAddress& address) {
  // The mask keeps the top four bits, which are 224 for first bytes 224 to 239.
  if (address.IsIPv4())
    return (address.bytes()[0] & 0xf0) == 224;
  return address.IsIPv6() && address.bytes()[0] == 0xff;
}

bool IsZeroAddress(const IPAddress& address) {
  // The emptiness test is needed because std::all_of is true for an empty range.
  return !address.empty() &&
         std::all_of(address.bytes().begin(), address.bytes().end(),
                     [](uint8_t b) { return b == 0; });
}

bool IsIPv4Mapped(const IPAddress& address) {
  // The size test must come first, since the comparison reads 12 bytes of the address.
  return address.IsIPv6() &&
         std::equal(std::begin(kIPv4MappedPrefix), std::end(kIPv4MappedPrefix),
                    address.bytes().begin());
}

bool AddressMatchesPrefix(const IPAddress& address,
                          const IPAddress& prefix,
                          size_t prefix_length_in_bits) {
  CHECK(address.IsValid()) << "Invalid address";
  CHECK(prefix.IsValid()) << "Invalid prefix";
  // Measured against the prefix as given, before any mapping, so an IPv4 prefix is limited to 32
  // bits.
  CHECK_LE(prefix_length_in_bits, prefix.size() * 8);
  if (address.size() != prefix.size()) {
    if (address.IsIPv4()) {
      return AddressMatchesPrefix(ConvertIPv4ToMapped(address), prefix,
                                  prefix_length_in_bits);
    }
    // An IPv4 length of 8 becomes 104. Even a length of 0 becomes 96, so an IPv6 address that is
    // not mapped cannot match an IPv4 prefix.
    return AddressMatchesPrefix(address, ConvertIPv4ToMapped(prefix),
                                prefix_length_in_bits + 96);
  }
  return AddressStartsWithPrefixBytes(address, prefix.bytes(),
                                      prefix_length_in_bits);
}

bool AddressStartsWithPrefixBytes(const IPAddress& address,
                                  std::span<const uint8_t> prefix,
                                  size_t prefix_length_in_bits) {
  CHECK_LE(prefix_length_in_bits, prefix.size() * 8);
  CHECK_LE(prefix_length_in_bits, address.size() * 8);
  const size_t whole_bytes = prefix_length_in_bits / 8;
  if (!std::equal(prefix.begin(), prefix.begin() + whole_bytes,
                  address.bytes().begin())) {
    return false;
  }
  const size_t remaining_bits = prefix_length_in_bits % 8;
  // Returning here also avoids reading past the end: when the length covers the whole prefix,
  // `whole_bytes` equals its size.
  if (remaining_bits == 0)
    return true;
  // For 23 bits two bytes are compared whole and 7 bits remain, giving the mask 0xfe.
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - remaining_bits));
  return (address.bytes()[whole_bytes] & mask) == (prefix[whole_bytes] & mask);
}

size_t SharedPrefixBits(const IPAddress& a, const IPAddress& b) {
  CHECK_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const uint8_t diff = a.bytes()[i] ^ b.bytes()[i];
    if (diff != 0) {
      size_t bits = 0;
      for (uint8_t mask = 0x80; (diff & mask) == 0; mask >>= 1)
        ++bits;
      return i * 8 + bits;
    }
  }
  return a.size() * 8;
}

Nat64PrefixLength FindNat64PrefixLength(const IPAddress& address) {
  // The layouts index bytes up to 15, so a shorter address must not get further.
  CHECK(address.IsIPv6()) << "NAT64 prefixes are IPv6";
  for (const Nat64Layout& layout : kNat64Layouts) {
    const IPAddress embedded(address.bytes()[layout.positions[0]],
                             address.bytes()[layout.positions[1]],
                             address.bytes()[layout.positions[2]],
                             address.bytes()[layout.positions[3]]);
    // The well-known names ipv4only.arpa resolves to.
    if (embedded == IPAddress(192, 0, 0, 170) ||
        embedded == IPAddress(192, 0, 0, 171)) {
      return layout.length;
    }
  }
  return Nat64PrefixLength::PREFIX_NONE;
}

IPAddress EmbedIPv4InNat64Prefix(const IPAddress& ipv4,
                                 const IPAddress& prefix,
                                 Nat64PrefixLength prefix_length) {
  CHECK(ipv4.IsIPv4()) << "Only IPv4 addresses are embedded";
  // PREFIX_NONE has no row in the table and must be handled before the lookup, which would end in
  // the fatal check.
  if (prefix_length == Nat64PrefixLength::PREFIX_NONE)
    return ipv4;
  const Nat64Layout* layout = nullptr;
  for (const Nat64Layout& candidate : kNat64Layouts) {
    if (candidate.length == prefix_length)
      layout = &candidate;
  }
  CHECK(layout) << "Invalid NAT64 prefix length "
                << static_cast<int>(prefix_length);
  // The prefix need not be a full IPv6 address; it must hold the bytes that this layout copies.
  CHECK_GE(prefix.size(), layout->prefix_bytes);

  // Starting from zeros keeps byte 8 and everything after the IPv4 bytes zero where the prefix
  // does not reach. Bits of `prefix` beyond the chosen length are not carried over.
  std::array<uint8_t, IPAddress::kIPv6AddressSize> bytes = {};
  std::copy(prefix.bytes().begin(),
            prefix.bytes().begin() + layout->prefix_bytes, bytes.begin());
  for (size_t i = 0; i < 4; ++i)
    bytes[layout->positions[i]] = ipv4.bytes()[i];
  return IPAddress(bytes);
}

std::string AddressWithPortText(const IPAddress& address, uint16_t port) {
  const std::string text = address.ToString();
  if (text.empty())
    return text;
  const std::string port_text = base::FormatDecimal(static_cast<int32_t>(port));
  // Brackets separate the colons of the address from the one before the port.
  if (address.IsIPv6())
    return base::ConcatStrings({"[", text, "]:", port_text});
  return base::ConcatStrings({text, ":", port_text});
}

}  // namespace net
