/*
 * Finds the entry for a host name, or for one of its parents, in the packed preload trie, matching
 * from the last character backwards. Walk seeks to a node, compares its prefix, then scans its
 * sorted dispatch table for the child to go on with. TrieHuffmanTree draws its bits from the same
 * TrieBitReader, so every field must be read in its stored order. Entry records go to the virtual
 * ReadEntryRecord, where HstsPreloadReader keeps the most specific match. Exhausted data or a bad
 * offset comes back as false.
 */
#include "net/http/transport_security/transport_security_state_preload_decoder.h"

#include "base/check.h"

namespace net::preload {
namespace {

constexpr char kEndOfString = 0;
constexpr char kEndOfTable = 127;

}  // namespace

TrieBitReader::TrieBitReader(const uint8_t* bytes, size_t num_bits)
    : bytes_(bytes), num_bits_(num_bits), num_bytes_((num_bits + 7) / 8) {}

bool TrieBitReader::ReadBit(bool* bit) {
  // Eight used bits mean the byte is spent; the counter starts at 8, so the first read fetches
  // byte 0. The end is tested here, in whole bytes.
  if (bits_used_ == 8) {
    if (current_byte_index_ >= num_bytes_) return false;
    current_byte_ = bytes_[current_byte_index_++];
    bits_used_ = 0;
  }
  *bit = (current_byte_ >> (7 - bits_used_)) & 1;
  ++bits_used_;
  return true;
}

bool TrieBitReader::ReadBits(size_t count, uint32_t* out) {
  CHECK_LE(count, 32u);
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    bool bit;
    if (!ReadBit(&bit)) return false;
    value = value << 1 | (bit ? 1 : 0);
  }
  *out = value;
  return true;
}

// Short codes cover 0 to 4. Longer sizes count ones up to a zero, 011 giving even sizes and 111
// odd ones: for 01110 the bits after 011 are 1 and 0, so k is 2 and the size is 2 + 2 * 2 = 6.
bool TrieBitReader::ReadSize(size_t* out) {
  uint32_t bits;
  if (!ReadBits(2, &bits)) return false;
  if (bits == 0) {
    *out = 0;
    return true;
  }
  bool bit;
  if (!ReadBit(&bit)) return false;
  bits = bits << 1 | (bit ? 1 : 0);
  switch (bits) {
    case 0b100:
      *out = 1;
      return true;
    case 0b101:
      *out = 2;
      return true;
    case 0b110:
      *out = 3;
      return true;
    case 0b010:
      *out = 4;
      return true;
    default:
      break;
  }
  // 011 and 111 start a run of ones closed by a zero.
  size_t k = 0;
  do {
    if (!ReadBit(&bit)) return false;
    ++k;
  } while (bit);
  *out = (bits == 0b011 ? 2 : 1) + 2 * k;
  return true;
}

bool TrieBitReader::SeekToBit(size_t offset) {
  if (offset >= num_bits_) return false;
  current_byte_index_ = offset / 8 + 1;
  current_byte_ = bytes_[offset / 8];
  bits_used_ = static_cast<uint32_t>(offset % 8);
  return true;
}

TrieHuffmanTree::TrieHuffmanTree(const uint8_t* tree, size_t tree_size)
    : tree_(tree), tree_size_(tree_size) {}

// The tree is an array of byte pairs with the root last. A set high bit marks a leaf holding a
// 7-bit character; otherwise the byte is the index of the next pair. Each step uses up a bit, so
// the loop ends with the data at the latest.
bool TrieHuffmanTree::ReadChar(TrieBitReader* reader, char* out) const {
  CHECK_GE(tree_size_, 2u);
  const uint8_t* pair = tree_ + tree_size_ - 2;
  for (;;) {
    bool bit;
    if (!reader->ReadBit(&bit)) return false;
    const uint8_t byte = pair[bit ? 1 : 0];
    if (byte & 0x80) {
      *out = static_cast<char>(byte & 0x7f);
      return true;
    }
    if (size_t{byte} * 2 >= tree_size_) return false;
    pair = tree_ + size_t{byte} * 2;
  }
}

PreloadTrieReader::PreloadTrieReader(const uint8_t* tree, size_t tree_size,
                                     const uint8_t* trie, size_t trie_bytes,
                                     size_t trie_bits, size_t root_position)
    : huffman_(tree, tree_size),
      reader_(trie, trie_bits),
      root_position_(root_position) {
  // TrieBitReader knows only the bit count, so the buffer must hold all those bits.
  CHECK_LE((trie_bits + 7) / 8, trie_bytes);
}

bool PreloadTrieReader::Walk(std::string_view name, bool* found) {
  *found = false;
  size_t node = root_position_;
  size_t remaining = name.size();
  for (;;) {
    size_t prefix_length;
    if (!reader_.SeekToBit(node) || !reader_.ReadSize(&prefix_length))
      return false;
    for (size_t i = 0; i < prefix_length; ++i) {
      // The name ended inside the prefix; a parent's entry met earlier still stands in *found.
      if (remaining == 0) return true;
      char c;
      if (!huffman_.ReadChar(&reader_, &c)) return false;
      if (c != name[remaining - 1]) return true;
      --remaining;
    }
    bool first_child = true;
    size_t child = 0;
    bool descended = false;
    while (!descended) {
      char c;
      if (!huffman_.ReadChar(&reader_, &c)) return false;
      if (c == kEndOfTable) return true;
      if (c == kEndOfString) {
        if (!ReadEntryRecord(&reader_, name, remaining, found)) return false;
        if (remaining == 0) {
          CHECK(*found) << "an exact match must be found";
          return true;
        }
        continue;
      }
      // The items are sorted: nothing further can match.
      if (remaining == 0 || name[remaining - 1] < c) return true;
      if (first_child) {
        uint32_t width, distance = 0;
        if (!reader_.ReadBits(5, &width)) return false;
        if (width && !reader_.ReadBits(width, &distance)) return false;
        // Testing first keeps the unsigned subtraction from wrapping.
        if (distance > node) return false;
        child = node - distance;
        first_child = false;
      } else {
        bool long_form;
        uint32_t distance;
        if (!reader_.ReadBit(&long_form)) return false;
        if (long_form) {
          uint32_t width;
          if (!reader_.ReadBits(4, &width) ||
              !reader_.ReadBits(width + 8, &distance)) {
            return false;
          }
        } else if (!reader_.ReadBits(7, &distance)) {
          return false;
        }
        // Distances add up from one sibling to the next, so those of items that do not match must
        // be read too.
        child += distance;
        if (child >= node) return false;
      }
      if (name[remaining - 1] == c) {
        // Each descent uses up a character, which bounds the walk by the length of the name.
        --remaining;
        node = child;
        descended = true;
      }
    }
  }
}

bool HstsPreloadReader::ReadEntryRecord(TrieBitReader* reader,
                                        std::string_view name,
                                        size_t remaining, bool* found) {
  bool simple;
  if (!reader->ReadBit(&simple)) return false;
  PreloadMatch candidate;
  if (simple) {
    candidate.include_subdomains = true;
    candidate.forces_https = true;
  } else if (!reader->ReadBit(&candidate.include_subdomains) ||
             !reader->ReadBit(&candidate.forces_https)) {
    return false;
  }
  candidate.name_offset = remaining;
  // For "a.b.example.test" at the entry example.test, 4 characters remain and the last is a dot,
  // so the entry is a parent. For "notexample.test" the 3 left end in "t" and the entry is passed
  // over.
  if (remaining == 0) {
    match_ = candidate;
    *found = true;
  } else if (name[remaining - 1] == '.') {
    *found = candidate.include_subdomains;
    // A longer parent replaces a shorter one even when it does not cover subdomains, and so hides
    // it.
    match_ = candidate;
    if (!candidate.include_subdomains) match_.forces_https = false;
  }
  return true;
}

}  // namespace net::preload
