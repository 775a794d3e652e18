/*
 * Serves the two constant tables of HPACK: header fields by 1-based index, and Huffman codes by
 * symbol. The fields are a compile-time array read in place, while the codes are derived once, on
 * the first lookup, from an array of code lengths. Both lookups check their argument and return
 * references to static storage, so a caller may keep them for the life of the program.
 */
#include "net/spdy/hpack_static_table.h"

#include <array>

#include "base/check.h"

namespace net {
namespace {

// The position is the wire index less one, so the order must not change: "accept-encoding" is sent
// as 16 because it stands sixteenth. Too few rows would still compile and leave empty entries at
// the end.
constexpr HpackStaticEntry kStaticTable[kHpackStaticTableSize] = {
    {":authority", ""},
    {":method", "GET"},
    {":method", "POST"},
    {":path", "/"},
    {":path", "/index.html"},
    {":scheme", "http"},
    {":scheme", "https"},
    {":status", "200"},
    {":status", "204"},
    {":status", "206"},
    {":status", "304"},
    {":status", "400"},
    {":status", "404"},
    {":status", "500"},
    {"accept-charset", ""},
    {"accept-encoding", "gzip, deflate"},
    {"accept-language", ""},
    {"accept-ranges", ""},
    {"accept", ""},
    {"access-control-allow-origin", ""},
    {"age", ""},
    {"allow", ""},
    {"authorization", ""},
    {"cache-control", ""},
    {"content-disposition", ""},
    {"content-encoding", ""},
    {"content-language", ""},
    {"content-length", ""},
    {"content-location", ""},
    {"content-range", ""},
    {"content-type", ""},
    {"cookie", ""},
    {"date", ""},
    {"etag", ""},
    {"expect", ""},
    {"expires", ""},
    {"from", ""},
    {"host", ""},
    {"if-match", ""},
    {"if-modified-since", ""},
    {"if-none-match", ""},
    {"if-range", ""},
    {"if-unmodified-since", ""},
    {"last-modified", ""},
    {"link", ""},
    {"location", ""},
    {"max-forwards", ""},
    {"proxy-authenticate", ""},
    {"proxy-authorization", ""},
    {"range", ""},
    {"referer", ""},
    {"refresh", ""},
    {"retry-after", ""},
    {"server", ""},
    {"set-cookie", ""},
    {"strict-transport-security", ""},
    {"transfer-encoding", ""},
    {"user-agent", ""},
    {"vary", ""},
    {"via", ""},
    {"www-authenticate", ""},
};

// Code lengths in bits of octets 0-255 and of the end-of-string marker.
// The code is canonical: within one length, codes rise with the symbol, and
// each length starts where the shorter ones ended, so the lengths alone
// define every code.
constexpr uint8_t kCodeLengths[257] = {
    13, 23, 28, 28, 28, 28, 28, 28, 28, 24, 30, 28, 28, 30, 28, 28,  // 0x00
    28, 28, 28, 28, 28, 28, 30, 28, 28, 28, 28, 28, 28, 28, 28, 28,  // 0x10
    6,  10, 10, 12, 13, 6,  8,  11, 10, 10, 8,  11, 8,  6,  6,  6,   // 0x20
    5,  5,  5,  6,  6,  6,  6,  6,  6,  6,  7,  8,  15, 6,  12, 10,  // 0x30
    13, 6,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,  7,   // 0x40
    7,  7,  7,  7,  7,  7,  7,  7,  8,  7,  8,  13, 19, 13, 14, 6,   // 0x50
    15, 5,  6,  5,  6,  5,  6,  6,  6,  5,  7,  7,  6,  6,  6,  5,   // 0x60
    6,  7,  6,  5,  5,  6,  7,  7,  7,  7,  7,  15, 11, 14, 13, 28,  // 0x70
    20, 22, 20, 20, 22, 22, 22, 23, 22, 23, 23, 23, 23, 23, 24, 23,  // 0x80
    24, 24, 22, 23, 24, 23, 23, 23, 23, 21, 22, 23, 22, 23, 23, 24,  // 0x90
    22, 21, 20, 22, 22, 23, 23, 21, 23, 22, 22, 24, 21, 22, 23, 23,  // 0xa0
    21, 21, 22, 21, 23, 22, 23, 23, 20, 22, 22, 22, 23, 22, 22, 23,  // 0xb0
    26, 26, 20, 19, 22, 23, 22, 25, 26, 26, 26, 27, 27, 26, 24, 25,  // 0xc0
    19, 21, 26, 27, 27, 26, 27, 24, 21, 21, 26, 26, 28, 27, 27, 27,  // 0xd0
    20, 24, 20, 21, 22, 21, 21, 23, 22, 22, 25, 25, 24, 24, 26, 23,  // 0xe0
    26, 27, 26, 26, 27, 27, 27, 27, 27, 28, 27, 27, 27, 27, 27, 26,  // 0xf0
    30,                                                              // EOS
};

// Goes through the lengths in rising order and, within each, through the symbols in rising order,
// handing out consecutive numbers. The ten 5-bit symbols get 0 to 9, "a" being the fourth and so 3
// (00011); the first 6-bit symbol, the space, then gets 10 << 1 = 20 (010100).
std::array<HpackHuffmanSymbol, 257> BuildCodes() {
  std::array<HpackHuffmanSymbol, 257> codes{};
  uint32_t next = 0;
  uint8_t previous_length = 0;
  for (uint8_t length = 1; length <= 30; ++length) {
    for (size_t symbol = 0; symbol < 257; ++symbol) {
      if (kCodeLengths[symbol] != length) continue;
      // Only the first symbol of a length shifts; for the rest the difference is 0. Lengths
      // without symbols are bridged in one step: no code has 9 bits, so going from 8 to 10 shifts
      // by 2.
      next <<= (length - previous_length);
      previous_length = length;
      codes[symbol] = {next, length};
      ++next;
    }
  }
  return codes;
}

}  // namespace

const HpackStaticEntry& HpackStaticTableEntry(size_t index) {
  // Zero is refused too, since index - 1 would wrap around.
  CHECK(index >= 1 && index <= kHpackStaticTableSize) << index;
  return kStaticTable[index - 1];
}

const HpackHuffmanSymbol& HpackHuffmanCode(size_t symbol) {
  static const std::array<HpackHuffmanSymbol, 257> codes = BuildCodes();
  CHECK_LE(symbol, kHpackEndOfString);
  return codes[symbol];
}

}  // namespace net
