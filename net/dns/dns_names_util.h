// Conversions between dotted host names and the length-prefixed label form
// of the DNS wire, and the name checks shared by the resolver. Stateless;
// callable on any thread. Nothing here logs.

#ifndef NET_DNS_DNS_NAMES_UTIL_H_
#define NET_DNS_DNS_NAMES_UTIL_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "net/dns/dns_byte_reader.h"

namespace net {

// Longest label on the wire, and longest whole name including the final
// zero byte.
inline constexpr size_t kMaxLabelLength = 63;
inline constexpr size_t kMaxNameLength = 255;

// The wire form of a dotted name ("a.b" and "a.b." both give 01 61 01 62
// 00). Label bytes are copied as they are. Fails on an empty label, a label
// over 63 bytes, a wire form over 255 bytes, and, when
// `require_valid_internet_hostname`, on text IsValidDnsHostname rejects.
std::optional<std::vector<uint8_t>> DottedToDnsName(
    std::string_view dotted, bool require_valid_internet_hostname);
// The same conversion under the name the transport-security state's host
// digests use.
inline std::optional<std::vector<uint8_t>> DottedNameToDns(
    std::string_view dotted, bool require_valid_internet_hostname) {
  return DottedToDnsName(dotted, require_valid_internet_hostname);
}
// The same conversion under the name the multicast DNS client uses.
inline std::optional<std::vector<uint8_t>> DottedNameToWire(
    std::string_view dotted, bool require_valid_internet_hostname) {
  return DottedToDnsName(dotted, require_valid_internet_hostname);
}

// The dotted form of an uncompressed wire name. Running out of bytes before
// the zero byte is a success with what was read unless `require_complete`.
// Compression pointers and the reserved label types fail.
std::optional<std::string> DnsNameToDotted(std::span<const uint8_t> bytes,
                                           bool require_complete);
// The same, advancing `reader` past the bytes read (only on success).
std::optional<std::string> DnsNameToDotted(DnsByteReader& reader,
                                           bool require_complete);

// An uncompressed name whose root label is required: labels below 64 bytes,
// under 256 bytes in all. The root alone reads as "". Advances `reader` on
// success.
std::optional<std::string> ReadDnsName(DnsByteReader& reader);

// DottedToDnsName(dotted, false) succeeds.
bool IsValidDnsName(std::string_view dotted);
// A valid DNS name that is neither a local host name nor an address
// literal: what an answer may name as an owner or an alias.
bool IsValidDnsRecordName(std::string_view dotted);

// A one- or two-byte big-endian length and that many bytes; false, with the
// reader unchanged, when either is missing.
[[nodiscard]] bool ReadU8LengthPrefixed(DnsByteReader& reader,
                                        std::span<const uint8_t>* out);
[[nodiscard]] bool ReadU16LengthPrefixed(DnsByteReader& reader,
                                         std::span<const uint8_t>* out);

// The name as the URL host canonicaliser writes it, or unchanged when the
// canonicaliser finds it broken. Used to compare names from answers.
std::string CanonicalizeNameIfAble(std::string_view name);

}  // namespace net

#endif  // NET_DNS_DNS_NAMES_UTIL_H_
