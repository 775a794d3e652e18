// QUIC tags: four ASCII letters in one 32-bit value, the first letter in
// the low byte, as connection options are written.

#ifndef NET_QUIC_QUIC_TAG_H_
#define NET_QUIC_QUIC_TAG_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

using QuicTag = uint32_t;

constexpr QuicTag MakeQuicTag(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}

// Comma-separated tags with surrounding spaces ignored; a tag shorter than
// four letters is padded with zero bytes, and an empty or longer one is
// skipped.
inline std::vector<QuicTag> ParseQuicTagVector(std::string_view text) {
  std::vector<QuicTag> tags;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view()
                                           : text.substr(comma + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (item.empty() || item.size() > 4) continue;
    QuicTag tag = 0;
    for (size_t i = 0; i < item.size(); ++i)
      tag |= static_cast<uint32_t>(static_cast<uint8_t>(item[i])) << (8 * i);
    tags.push_back(tag);
  }
  return tags;
}

// The letters of `tag`, zero bytes dropped.
inline std::string QuicTagToString(QuicTag tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char letter = static_cast<char>((tag >> (8 * i)) & 0xff);
    if (letter != 0) text.push_back(letter);
  }
  return text;
}

}  // namespace net

#endif  // NET_QUIC_QUIC_TAG_H_
