// The 61 predefined header fields every HPACK context starts from, and the
// Huffman code of header strings.

#ifndef NET_SPDY_HPACK_STATIC_TABLE_H_
#define NET_SPDY_HPACK_STATIC_TABLE_H_

#include <stddef.h>
#include <stdint.h>

#include <string_view>

namespace net {

struct HpackStaticEntry {
  std::string_view name;
  std::string_view value;
};

inline constexpr size_t kHpackStaticTableSize = 61;

// Entry `index` (1-61) of the static table.
const HpackStaticEntry& HpackStaticTableEntry(size_t index);

// Each entry of a dynamic table costs its name, its value and this much.
inline constexpr size_t kHpackEntryOverhead = 32;

struct HpackHuffmanSymbol {
  uint32_t code;    // right-aligned, `length` bits
  uint8_t length;   // 5-30
};

// The code of octet `symbol` (0-255), or of the end-of-string marker (256).
const HpackHuffmanSymbol& HpackHuffmanCode(size_t symbol);
inline constexpr size_t kHpackEndOfString = 256;

}  // namespace net

#endif  // NET_SPDY_HPACK_STATIC_TABLE_H_
