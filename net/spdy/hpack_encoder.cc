/*
 * Writes header blocks as HPACK bytes and changes its table in the same steps the peer's decoder
 * will take, so blocks must reach the peer in the order they were encoded. EncodeHeaderBlock emits
 * pending size updates, then hands the fields to EncodeField, which picks an indexed form or a
 * literal.
 */
#include "net/spdy/hpack_encoder.h"

#include <algorithm>

#include "net/spdy/hpack_huffman.h"

namespace net {

void HpackEncodeInteger(uint32_t value, int prefix_bits,
                        uint8_t first_byte_flags, std::string* out) {
  uint32_t max_prefix = (1u << prefix_bits) - 1;
  if (value < max_prefix) {
    out->push_back(static_cast<char>(first_byte_flags | value));
    return;
  }
  out->push_back(static_cast<char>(first_byte_flags | max_prefix));
  // 4096 with a 5-bit prefix leaves 4065, whose low 7 bits are 97 and the rest 31, so e1 and 1f
  // follow the first byte.
  value -= max_prefix;
  while (value >= 0x80) {
    out->push_back(static_cast<char>(0x80 | (value & 0x7f)));
    value >>= 7;
  }
  out->push_back(static_cast<char>(value));
}

HpackEncoder::HpackEncoder(uint32_t initial_table_size)
    : table_(initial_table_size) {}

HpackEncoder::~HpackEncoder() = default;

void HpackEncoder::ApplyHeaderTableSizeSetting(uint32_t size) {
  lowest_pending_ = std::min(lowest_pending_.value_or(size), size);
  latest_pending_ = size;
}

bool HpackEncoder::IsSensitive(std::string_view name,
                               std::string_view value) const {
  if (name == "authorization" || name == "proxy-authorization") return true;
  // Short cookies are guessable from a few probes; long ones compress well
  // and are not worth the exposure either way.
  return name == "cookie" && value.size() < 20;
}

bool HpackEncoder::ShouldIndex(std::string_view name,
                               std::string_view value) const {
  switch (indexing_) {
    case Indexing::kAll: return true;
    case Indexing::kNone: return false;
    case Indexing::kDefault:
      return name != ":path" && !IsSensitive(name, value);
  }
  return false;
}

void HpackEncoder::EncodeString(std::string_view text,
                                std::string* out) const {
  // A tie goes to Huffman. The top bit of the first length byte marks that form, and the length
  // then counts encoded bytes.
  if (huffman_ == Huffman::kWhenNotLonger &&
      HuffmanEncodedLength(text) <= text.size()) {
    HpackEncodeInteger(static_cast<uint32_t>(HuffmanEncodedLength(text)), 7,
                       0x80, out);
    HuffmanEncode(text, out);
    return;
  }
  HpackEncodeInteger(static_cast<uint32_t>(text.size()), 7, 0, out);
  out->append(text);
}

void HpackEncoder::EncodeField(std::string_view name, std::string_view value,
                               std::string* out) {
  bool full = false;
  size_t index = table_.Find(name, value, &full);
  // By default a sensitive field is not sent as a full index even when a table holds it; the
  // literal below still uses the index for its name.
  if (full && !(indexing_ == Indexing::kDefault && IsSensitive(name, value))) {
    HpackEncodeInteger(static_cast<uint32_t>(index), 7, 0x80, out);
    return;
  }
  uint8_t flags;
  int prefix_bits;
  bool add = false;
  if (indexing_ == Indexing::kDefault && IsSensitive(name, value)) {
    flags = 0x10;  // never indexed
    prefix_bits = 4;
  } else if (ShouldIndex(name, value)) {
    flags = 0x40;
    prefix_bits = 6;
    add = true;
  } else {
    flags = 0x00;
    prefix_bits = 4;
  }
  // Index 0 tells the decoder that the name follows as text. The index was found before Add, which
  // shifts the dynamic entries, so adding comes last.
  HpackEncodeInteger(static_cast<uint32_t>(index), prefix_bits, flags, out);
  if (index == 0) EncodeString(name, out);
  EncodeString(value, out);
  if (add) table_.Add(name, value);
}

std::string HpackEncoder::EncodeHeaderBlock(const Http2HeaderBlock& block) {
  std::string out;
  if (latest_pending_) {
    // Settings of 100 and then 4096 emit both values, so the peer evicts down to 100 as this table
    // does.
    if (*lowest_pending_ < *latest_pending_) {
      table_.SetMaxSize(*lowest_pending_);
      HpackEncodeInteger(*lowest_pending_, 5, 0x20, &out);
    }
    table_.SetMaxSize(*latest_pending_);
    HpackEncodeInteger(*latest_pending_, 5, 0x20, &out);
    lowest_pending_.reset();
    latest_pending_.reset();
  }
  for (const auto& [name, value] : block) {
    std::string_view rest = value;
    while (true) {
      // A value of "a", NUL, "b" becomes two fields of the same name; an empty value still yields
      // one field.
      size_t nul = rest.find('\0');
      EncodeField(name, rest.substr(0, nul), &out);
      if (nul == std::string_view::npos) break;
      rest.remove_prefix(nul + 1);
    }
  }
  return out;
}

}  // namespace net
