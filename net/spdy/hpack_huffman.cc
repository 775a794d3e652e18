#include "net/spdy/hpack_huffman.h"

#include <stdint.h>

#include <vector>

#include "net/spdy/hpack_static_table.h"

namespace net {
namespace {

// A binary tree over the codes, walked one bit at a time. Node 0 is the
// root; a leaf stores its symbol. Small (513 nodes) and built once.
struct Node {
  int32_t child[2] = {-1, -1};
  int32_t symbol = -1;
};

const std::vector<Node>& DecodeTree() {
  static const std::vector<Node> tree = [] {
    std::vector<Node> nodes(1);
    for (size_t symbol = 0; symbol <= kHpackEndOfString; ++symbol) {
      const HpackHuffmanSymbol& code = HpackHuffmanCode(symbol);
      size_t at = 0;
      for (int bit = code.length - 1; bit >= 0; --bit) {
        int b = (code.code >> bit) & 1;
        if (nodes[at].child[b] < 0) {
          nodes[at].child[b] = static_cast<int32_t>(nodes.size());
          nodes.emplace_back();
        }
        at = nodes[at].child[b];
      }
      nodes[at].symbol = static_cast<int32_t>(symbol);
    }
    return nodes;
  }();
  return tree;
}

}  // namespace

size_t HuffmanEncodedLength(std::string_view input) {
  size_t bits = 0;
  for (unsigned char c : input) bits += HpackHuffmanCode(c).length;
  return (bits + 7) / 8;
}

void HuffmanEncode(std::string_view input, std::string* output) {
  uint64_t accumulator = 0;
  int pending_bits = 0;
  for (unsigned char c : input) {
    const HpackHuffmanSymbol& code = HpackHuffmanCode(c);
    accumulator = (accumulator << code.length) | code.code;
    pending_bits += code.length;
    while (pending_bits >= 8) {
      pending_bits -= 8;
      output->push_back(static_cast<char>(accumulator >> pending_bits));
    }
    accumulator &= (uint64_t{1} << pending_bits) - 1;
  }
  if (pending_bits > 0) {
    // Pad with the most significant bits of the end-of-string code: ones.
    int pad = 8 - pending_bits;
    output->push_back(
        static_cast<char>((accumulator << pad) | ((1u << pad) - 1)));
  }
}

bool HuffmanDecode(std::string_view input, std::string* output) {
  const std::vector<Node>& tree = DecodeTree();
  size_t at = 0;
  int depth = 0;        // bits read since the last symbol
  bool all_ones = true;  // those bits were all ones
  for (unsigned char byte : input) {
    for (int bit = 7; bit >= 0; --bit) {
      int b = (byte >> bit) & 1;
      at = tree[at].child[b];
      ++depth;
      all_ones = all_ones && b == 1;
      if (tree[at].symbol < 0) continue;
      if (tree[at].symbol == static_cast<int32_t>(kHpackEndOfString))
        return false;
      output->push_back(static_cast<char>(tree[at].symbol));
      at = 0;
      depth = 0;
      all_ones = true;
    }
  }
  // What is left must be a prefix of the end-of-string code (all ones),
  // and shorter than a byte.
  return depth <= 7 && all_ones;
}

}  // namespace net
