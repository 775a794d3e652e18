/*
 * Turns dotted text into DNS wire names and back, and builds the name checks on those conversions.
 * The readers work on a copy of the caller's DnsByteReader and assign it back only on success, so
 * a failed read leaves the caller's position where it was. IsValidDnsRecordName rests on
 * IsValidDnsName, which runs DottedToDnsName and drops the bytes, so a change to the encoder's
 * limits also changes which names pass both checks.
 */
#include "net/dns/dns_names_util.h"

#include "net/base/ip_address.h"
#include "net/base/url_util.h"
#include "url/canon_host.h"

namespace net {

namespace {

// Label bytes 0x40-0xBF are reserved label types; 0xC0 and above start a
// compression pointer.
constexpr uint8_t kFirstReservedLabelByte = 0x40;

}  // namespace

std::optional<std::vector<uint8_t>> DottedToDnsName(
    std::string_view dotted, bool require_valid_internet_hostname) {
  if (require_valid_internet_hostname && !IsValidDnsHostname(dotted)) {
    return std::nullopt;
  }
  // One trailing dot names the root explicitly and adds no label.
  std::string_view labels = dotted;
  if (!labels.empty() && labels.back() == '.') labels.remove_suffix(1);

  std::vector<uint8_t> name;
  name.reserve(kMaxNameLength);
  size_t start = 0;
  // `start` may equal size(): "a.b.." is cut to "a.b.", and the pass at its end yields an empty
  // label, which fails. With `<` that name would pass. The empty() test keeps "" and "." out of
  // the loop, and they fail below for having no label.
  while (start <= labels.size() && !labels.empty()) {
    size_t dot = labels.find('.', start);
    if (dot == std::string_view::npos) dot = labels.size();
    std::string_view label = labels.substr(start, dot - start);
    if (label.empty() || label.size() > kMaxLabelLength) return std::nullopt;
    // The labels with their length bytes may take 254 bytes at most.
    if (name.size() + label.size() > kMaxNameLength - 2) return std::nullopt;
    name.push_back(static_cast<uint8_t>(label.size()));
    name.insert(name.end(), label.begin(), label.end());
    start = dot + 1;
  }
  if (name.empty()) return std::nullopt;
  name.push_back(0);
  return name;
}

std::optional<std::string> DnsNameToDotted(DnsByteReader& reader,
                                           bool require_complete) {
  DnsByteReader cursor = reader;
  std::string dotted;
  size_t total = 0;
  uint8_t length = 0;
  while (cursor.ReadU8(&length)) {
    // Reserved label types and compression pointers have no meaning in a
    // name that stands alone.
    if (length >= kFirstReservedLabelByte) return std::nullopt;
    if (length == 0) {
      reader = cursor;
      return dotted;
    }
    total += length + 1u;
    if (total > kMaxNameLength) return std::nullopt;
    auto label = cursor.Read(length);
    if (!label) return std::nullopt;
    if (!dotted.empty()) dotted += '.';
    dotted.append(label->begin(), label->end());
  }
  // The bytes ended exactly where a length byte would stand, as in {1, 'a'}. A label cut short has
  // already failed above, whatever `require_complete` says.
  if (require_complete) return std::nullopt;
  reader = cursor;
  return dotted;
}

std::optional<std::string> DnsNameToDotted(std::span<const uint8_t> bytes,
                                           bool require_complete) {
  DnsByteReader reader(bytes);
  return DnsNameToDotted(reader, require_complete);
}

std::optional<std::string> ReadDnsName(DnsByteReader& reader) {
  DnsByteReader cursor = reader;
  std::string dotted;
  size_t total = 0;
  uint8_t length = 0;
  while (true) {
    if (!cursor.ReadU8(&length)) return std::nullopt;
    // Refusing 64 and up also takes in the reserved label types and compression pointers.
    if (length > kMaxLabelLength) return std::nullopt;
    // The encoded name, root byte included, stays below 256 bytes.
    total += 1u + length;
    if (total > kMaxNameLength) return std::nullopt;
    // Tested after the total so that the root byte counts: labels that take 255 bytes pass the
    // limit, then fail here as 256.
    if (length == 0) break;
    auto label = cursor.Read(length);
    if (!label) return std::nullopt;
    if (!dotted.empty()) dotted += '.';
    dotted.append(label->begin(), label->end());
  }
  reader = cursor;
  return dotted;
}

bool IsValidDnsName(std::string_view dotted) {
  return DottedToDnsName(dotted, false).has_value();
}

bool IsValidDnsRecordName(std::string_view dotted) {
  IPAddress parsed;
  return IsValidDnsName(dotted) && !HostStringIsLocalhost(dotted) &&
         !ParseIPAddressLiteral(dotted, &parsed) &&
         !ParseUrlHostAddress(dotted, &parsed);
}

bool ReadU8LengthPrefixed(DnsByteReader& reader,
                          std::span<const uint8_t>* out) {
  DnsByteReader cursor = reader;
  uint8_t length = 0;
  if (!cursor.ReadU8(&length)) return false;
  auto data = cursor.Read(length);
  if (!data) return false;
  *out = *data;
  reader = cursor;
  return true;
}

bool ReadU16LengthPrefixed(DnsByteReader& reader,
                           std::span<const uint8_t>* out) {
  DnsByteReader cursor = reader;
  uint16_t length = 0;
  if (!cursor.ReadU16(&length)) return false;
  auto data = cursor.Read(length);
  if (!data) return false;
  *out = *data;
  reader = cursor;
  return true;
}

std::string CanonicalizeNameIfAble(std::string_view name) {
  url::CanonHostInfo info;
  std::string canonical;
  url::CanonicalizeHostVerbose(name, &canonical, &info);
  if (info.family == url::BROKEN) return std::string(name);
  return canonical;
}

}  // namespace net
