// Hand-made bundles for the parser's tests: the b2 layout written byte by
// byte, so that every field can be set to a wrong value.

#ifndef COMPONENTS_WEB_PACKAGE_TEST_BUNDLE_BUILDER_H_
#define COMPONENTS_WEB_PACKAGE_TEST_BUNDLE_BUILDER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "components/cbor/values.h"
#include "components/cbor/writer.h"

namespace web_package::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Cbor(const cbor::CborValue& value) {
  return *cbor::CborWriter::Write(value);
}

inline Bytes Append(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A CBOR header of `major` with `argument`, in shortest form.
inline Bytes Header(uint8_t major, uint64_t argument) {
  Bytes out;
  const uint8_t top = static_cast<uint8_t>(major << 5);
  if (argument < 24) return {static_cast<uint8_t>(top | argument)};
  int n = argument < 256 ? 1 : argument < 65536 ? 2 : argument < (1ull << 32) ? 4 : 8;
  out.push_back(static_cast<uint8_t>(top | (n == 1 ? 24 : n == 2 ? 25 : n == 4 ? 26 : 27)));
  for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(argument >> (8 * i)));
  return out;
}

inline Bytes ByteString(const Bytes& content) {
  return Append(Header(2, content.size()), content);
}

inline Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct Section {
  std::string name;
  Bytes content;
};

// The bundle proper: array header, magic, version, section-lengths, the
// sections array and the sections, then the 8-byte total length.
inline Bytes BuildBundle(const std::vector<Section>& sections,
                         uint8_t array_header = 0x85,
                         Bytes version = {0x44, 0x62, 0x32, 0x00, 0x00},
                         bool with_length = true) {
  Bytes out = {array_header, 0x48, 0xf0, 0x9f, 0x8c, 0x90, 0xf0, 0x9f, 0x93, 0xa6};
  out = Append(out, version);
  cbor::CborValue::ArrayValue lengths;
  for (const Section& s : sections) {
    lengths.push_back(cbor::CborValue(s.name));
    lengths.push_back(cbor::CborValue(static_cast<int64_t>(s.content.size())));
  }
  out = Append(out, ByteString(Cbor(cbor::CborValue(std::move(lengths)))));
  out = Append(out, Header(4, sections.size()));
  for (const Section& s : sections) out = Append(out, s.content);
  if (with_length) {
    const uint64_t total = out.size() + 8;
    for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(total >> (8 * i)));
  }
  return out;
}

// One response: [header map as a byte string, payload].
inline Bytes BuildResponse(
    const std::vector<std::pair<std::string, std::string>>& headers,
    const std::string& payload) {
  cbor::CborMap map;
  for (const auto& [name, value] : headers) {
    map[cbor::CborValue(name, cbor::CborValue::Type::kByteString)] =
        cbor::CborValue(value, cbor::CborValue::Type::kByteString);
  }
  Bytes out = Header(4, 2);
  out = Append(out, ByteString(Cbor(cbor::CborValue(std::move(map)))));
  return Append(out, ByteString(Text(payload)));
}

// An index map of URL -> [offset, length].
inline Bytes BuildIndex(
    const std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>>&
        entries) {
  cbor::CborMap map;
  for (const auto& [url, location] : entries) {
    cbor::CborValue::ArrayValue pair;
    pair.push_back(cbor::CborValue(static_cast<int64_t>(location.first)));
    pair.push_back(cbor::CborValue(static_cast<int64_t>(location.second)));
    map[cbor::CborValue(url)] = cbor::CborValue(std::move(pair));
  }
  return Cbor(cbor::CborValue(std::move(map)));
}

}  // namespace web_package::test

#endif  // COMPONENTS_WEB_PACKAGE_TEST_BUNDLE_BUILDER_H_
