// The reader of the compiled-in Strict-Transport-Security preload list: a
// bit-packed trie of host names, read from the end of a name towards its
// start, with Huffman-coded characters. Built on the stack per lookup; it
// never allocates and never writes the data.

#ifndef NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_STATE_PRELOAD_DECODER_H_
#define NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_STATE_PRELOAD_DECODER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace net::preload {

// Bit p is bit 7 - p % 8 of byte p / 8.
class TrieBitReader {
 public:
  TrieBitReader(const uint8_t* bytes, size_t num_bits);

  // False at the end of the data.
  [[nodiscard]] bool ReadBit(bool* bit);
  // At most 32 bits, most significant first.
  [[nodiscard]] bool ReadBits(size_t count, uint32_t* out);
  [[nodiscard]] bool ReadSize(size_t* out);
  [[nodiscard]] bool SeekToBit(size_t offset);

 private:
  const uint8_t* const bytes_;
  const size_t num_bits_;
  const size_t num_bytes_;
  size_t current_byte_index_ = 0;
  uint8_t current_byte_ = 0;
  uint32_t bits_used_ = 8;
};

class TrieHuffmanTree {
 public:
  TrieHuffmanTree(const uint8_t* tree, size_t tree_size);
  [[nodiscard]] bool ReadChar(TrieBitReader* reader, char* out) const;

 private:
  const uint8_t* const tree_;
  const size_t tree_size_;
};

class PreloadTrieReader {
 public:
  PreloadTrieReader(const uint8_t* tree, size_t tree_size,
                    const uint8_t* trie, size_t trie_bytes, size_t trie_bits,
                    size_t root_position);
  virtual ~PreloadTrieReader() = default;

  // `name` is lower-case without trailing dots. False only when the trie
  // cannot be read; `*found` tells whether an entry applies.
  [[nodiscard]] bool Walk(std::string_view name, bool* found);

 protected:
  // Reads one entry record at the reader's position; `remaining` is the
  // number of characters of `name` not matched yet.
  [[nodiscard]] virtual bool ReadEntryRecord(TrieBitReader* reader,
                                             std::string_view name,
                                             size_t remaining, bool* found) = 0;

 private:
  TrieHuffmanTree huffman_;
  TrieBitReader reader_;
  const size_t root_position_;
};

struct PreloadMatch {
  // Leading bytes of the searched name outside the matching entry's name.
  size_t name_offset = 0;
  bool include_subdomains = false;
  bool forces_https = false;
};

class HstsPreloadReader : public PreloadTrieReader {
 public:
  using PreloadTrieReader::PreloadTrieReader;

  // Valid once Walk returned true with `*found` set.
  const PreloadMatch& match() const { return match_; }

 protected:
  [[nodiscard]] bool ReadEntryRecord(TrieBitReader* reader,
                                     std::string_view name, size_t remaining,
                                     bool* found) override;

 private:
  PreloadMatch match_;
};

}  // namespace net::preload

#endif  // NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_STATE_PRELOAD_DECODER_H_
