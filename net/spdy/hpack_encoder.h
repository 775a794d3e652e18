// Encodes header blocks with HPACK, keeping the dynamic table across the
// blocks of one connection.

#ifndef NET_SPDY_HPACK_ENCODER_H_
#define NET_SPDY_HPACK_ENCODER_H_

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <string_view>

#include "net/spdy/hpack_header_table.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

class HpackEncoder {
 public:
  enum class Huffman { kNever, kWhenNotLonger };
  enum class Indexing {
    // Every field that is not already in a table is added to it.
    kAll,
    // Like kAll, except credentials and short cookies, which are sent as
    // never-indexed so that no later block can probe them through the
    // table, and ":path", which rarely repeats.
    kDefault,
    // Nothing is added; every literal is sent without indexing.
    kNone,
  };

  explicit HpackEncoder(uint32_t initial_table_size = 4096);
  ~HpackEncoder();

  HpackEncoder(const HpackEncoder&) = delete;
  HpackEncoder& operator=(const HpackEncoder&) = delete;

  void set_huffman(Huffman huffman) { huffman_ = huffman; }
  void set_indexing(Indexing indexing) { indexing_ = indexing; }

  // The peer's HEADER_TABLE_SIZE. The next block starts with size updates:
  // the lowest value seen since the last block when it is below the final
  // one, then the final one.
  void ApplyHeaderTableSizeSetting(uint32_t size);

  // Every NUL-separated piece of a value is a field of its own.
  std::string EncodeHeaderBlock(const Http2HeaderBlock& block);

  const HpackHeaderTable& table() const { return table_; }

 private:
  void EncodeField(std::string_view name, std::string_view value,
                   std::string* out);
  bool ShouldIndex(std::string_view name, std::string_view value) const;
  bool IsSensitive(std::string_view name, std::string_view value) const;
  void EncodeString(std::string_view text, std::string* out) const;

  HpackHeaderTable table_;
  Huffman huffman_ = Huffman::kWhenNotLonger;
  Indexing indexing_ = Indexing::kDefault;
  std::optional<uint32_t> lowest_pending_;
  std::optional<uint32_t> latest_pending_;
};

// Appends `value` as an HPACK integer with an N-bit prefix whose upper
// bits are `first_byte_flags`.
void HpackEncodeInteger(uint32_t value, int prefix_bits,
                        uint8_t first_byte_flags, std::string* out);

}  // namespace net

#endif  // NET_SPDY_HPACK_ENCODER_H_
