/*
 * Turns the fragments of a header block into one OnHeader call per field, while the dynamic table
 * carries over from block to block. A block runs StartBlock, then HandleFragment for its pieces,
 * then EndBlock. HandleFragment passes the bytes to DecodeFields, which has DecodeOne read one
 * field at a time. A field cut off by the end of a fragment stays encoded and is later decoded
 * again from its first byte, so nothing reaches the handler or the table until the field is whole.
 * Fail stores the first error, which ends the block.
 */
#include "net/spdy/hpack_decoder.h"

#include <algorithm>

#include "base/check.h"
#include "net/spdy/hpack_huffman.h"

namespace net {

HpackDecoder::HpackDecoder(uint32_t initial_table_size)
    : table_(initial_table_size),
      latest_setting_(initial_table_size),
      lowest_setting_(initial_table_size) {}

HpackDecoder::~HpackDecoder() = default;

// Keeps the lowest value since the last size update besides the latest one. With a table limit of
// 4096, announcing 100 and then 4096 leaves 100 as lowest and 4096 as latest: the next block must
// open with an update to at most 100 and may then go back up to 4096.
void HpackDecoder::ApplyHeaderTableSizeSetting(uint32_t size) {
  latest_setting_ = size;
  lowest_setting_ = std::min(lowest_setting_, size);
  if (lowest_setting_ < table_.max_size()) size_update_required_ = true;
}

// Clearing the buffer invalidates views into it, so callers must return at once without reading
// their input again.
bool HpackDecoder::Fail(Http2DecoderError error) {
  error_ = error;
  buffer_.clear();
  return false;
}

// The table and the size setting state are not reset, since an update that is owed stays due in
// whichever block comes next. The handler is held as a bare pointer and must live until the block
// ends.
void HpackDecoder::StartBlock(HpackHeaderHandler* handler) {
  CHECK(handler);
  handler_ = handler;
  error_ = Http2DecoderError::NO_ERROR;
  field_seen_ = false;
  size_update_seen_ = false;
  block_bytes_ = 0;
  buffer_.clear();
  needed_ = 0;
  handler_->OnHeaderBlockStart();
}

bool HpackDecoder::HandleFragment(std::string_view fragment) {
  if (error_ != Http2DecoderError::NO_ERROR) return false;
  // Counted before decoding, so a fragment that crosses the limit delivers none of its fields.
  block_bytes_ += fragment.size();
  if (max_block_bytes_ && block_bytes_ > max_block_bytes_)
    return Fail(Http2DecoderError::HPACK_COMPRESSED_HEADER_SIZE_EXCEEDS_LIMIT);
  if (buffer_.empty()) {
    // Whole fields are decoded straight from the fragment; only an
    // unfinished one is copied and kept for the next fragment.
    std::string_view in = fragment;
    if (!DecodeFields(&in)) return false;
    if (max_buffer_ && in.size() > max_buffer_)
      return Fail(Http2DecoderError::HPACK_FRAGMENT_TOO_LONG);
    buffer_.assign(in);
    work_.bytes_copied += in.size();
    return true;
  }
  // An unfinished field waits in the buffer. The fragment joins it once;
  // decoding starts again only when the buffer holds what the field was
  // known to need, so a field spread over many small fragments costs its
  // bytes once and a few decode attempts, not a copy per fragment.
  buffer_.append(fragment);
  work_.bytes_copied += fragment.size();
  if (buffer_.size() >= needed_) {
    std::string_view in = buffer_;
    if (!DecodeFields(&in)) return false;
    const size_t consumed = buffer_.size() - in.size();
    if (consumed) {
      buffer_.erase(0, consumed);
      work_.bytes_copied += buffer_.size();
    }
  }
  // Checked after decoding, so only the field still unfinished counts: its name, value and length
  // bytes together.
  if (max_buffer_ && buffer_.size() > max_buffer_)
    return Fail(Http2DecoderError::HPACK_FRAGMENT_TOO_LONG);
  return true;
}

bool HpackDecoder::DecodeFields(std::string_view* in) {
  while (!in->empty()) {
    size_t used = 0;
    needed_ = 0;
    ++work_.decode_attempts;
    Step step = DecodeOne(*in, &used);
    if (step == Step::kError) return false;
    if (step == Step::kNeedMore) {
      // At least one more byte; a string of known length needs all of it.
      needed_ = std::max(needed_, in->size() + 1);
      return true;
    }
    in->remove_prefix(used);
  }
  needed_ = 0;
  return true;
}

bool HpackDecoder::EndBlock() {
  if (error_ != Http2DecoderError::NO_ERROR) return false;
  if (!buffer_.empty()) return Fail(Http2DecoderError::HPACK_TRUNCATED_BLOCK);
  // A block with fields already fails at its first one in DecodeOne; this catches a block that has
  // none.
  if (size_update_required_ && !size_update_seen_)
    return Fail(Http2DecoderError::HPACK_MISSING_DYNAMIC_TABLE_SIZE_UPDATE);
  handler_->OnHeaderBlockEnd();
  return true;
}

HpackDecoder::Step HpackDecoder::DecodeInteger(std::string_view in,
                                               size_t* pos, int prefix_bits,
                                               Http2DecoderError varint_error,
                                               uint32_t* value) {
  if (*pos >= in.size()) return Step::kNeedMore;
  uint32_t max_prefix = (1u << prefix_bits) - 1;
  uint64_t result = static_cast<unsigned char>(in[(*pos)++]) & max_prefix;
  // A prefix of all ones means more bytes follow, so the largest prefix value itself takes a
  // further zero byte. With 5 bits, 3f e1 1f gives 31 + 97 + 31 * 128 = 4096.
  if (result < max_prefix) {
    *value = static_cast<uint32_t>(result);
    return Step::kDone;
  }
  // Continuation bytes carry 7 bits each, least significant first; five
  // of them already exceed 32 bits.
  for (int shift = 0;; shift += 7) {
    if (*pos >= in.size()) return Step::kNeedMore;
    unsigned char byte = static_cast<unsigned char>(in[(*pos)++]);
    // Shifts 0 to 28 allow five continuation bytes; a sixth fails even if it adds nothing, which
    // bounds the loop. The 64-bit sum lets the next check see a value past 32 bits instead of a
    // wrapped one.
    if (shift > 28) return Fail(varint_error), Step::kError;
    result += static_cast<uint64_t>(byte & 0x7f) << shift;
    if (result > UINT32_MAX) return Fail(varint_error), Step::kError;
    if (!(byte & 0x80)) break;
  }
  *value = static_cast<uint32_t>(result);
  return Step::kDone;
}

HpackDecoder::Step HpackDecoder::DecodeString(std::string_view in,
                                              size_t* pos, bool is_name,
                                              std::string* out) {
  if (*pos >= in.size()) return Step::kNeedMore;
  bool huffman = static_cast<unsigned char>(in[*pos]) & 0x80;
  uint32_t length = 0;
  Step step = DecodeInteger(
      in, pos, 7,
      is_name ? Http2DecoderError::HPACK_NAME_LENGTH_VARINT_ERROR
              : Http2DecoderError::HPACK_VALUE_LENGTH_VARINT_ERROR,
      &length);
  if (step != Step::kDone) return step;
  // Tested as soon as the length is known, so an overlong string is refused without waiting for
  // its bytes.
  if (max_buffer_ && length > max_buffer_) {
    Fail(is_name ? Http2DecoderError::HPACK_NAME_TOO_LONG
                 : Http2DecoderError::HPACK_VALUE_TOO_LONG);
    return Step::kError;
  }
  // Subtracting avoids an overflow for a huge length. The need counts from the start of the field:
  // with the text at offset 2 and a length of 10, decoding waits for 12 bytes.
  if (in.size() - *pos < length) {
    needed_ = *pos + length;
    return Step::kNeedMore;
  }
  std::string_view raw = in.substr(*pos, length);
  *pos += length;
  out->clear();
  if (!huffman) {
    out->assign(raw);
    return Step::kDone;
  }
  if (!HuffmanDecode(raw, out)) {
    Fail(is_name ? Http2DecoderError::HPACK_NAME_HUFFMAN_ERROR
                 : Http2DecoderError::HPACK_VALUE_HUFFMAN_ERROR);
    return Step::kError;
  }
  return Step::kDone;
}

HpackDecoder::Step HpackDecoder::DecodeLiteral(std::string_view in,
                                               size_t* pos, int prefix_bits,
                                               bool index) {
  uint32_t name_index = 0;
  Step step = DecodeInteger(in, pos, prefix_bits,
                            Http2DecoderError::HPACK_INDEX_VARINT_ERROR,
                            &name_index);
  if (step != Step::kDone) return step;
  if (name_index == 0) {
    step = DecodeString(in, pos, /*is_name=*/true, &name_);
    if (step != Step::kDone) return step;
  } else {
    HpackStaticEntry storage;
    const HpackStaticEntry* entry = table_.Lookup(name_index, &storage);
    if (!entry) {
      Fail(Http2DecoderError::HPACK_INVALID_NAME_INDEX);
      return Step::kError;
    }
    // Copied, because adding the field below may evict the entry that the name came from.
    name_.assign(entry->name);
  }
  step = DecodeString(in, pos, /*is_name=*/false, &value_);
  if (step != Step::kDone) return step;
  handler_->OnHeader(name_, value_);
  if (index) table_.Add(name_, value_);
  return Step::kDone;
}

HpackDecoder::Step HpackDecoder::SizeUpdate(uint32_t size) {
  if (field_seen_) {
    Fail(Http2DecoderError::HPACK_DYNAMIC_TABLE_SIZE_UPDATE_NOT_ALLOWED);
    return Step::kError;
  }
  // Only the first update owed is held to the lowest value; once it passes, the requirement is
  // cleared and a second update may rise to the latest setting.
  if (size_update_required_ && !size_update_seen_ && size > lowest_setting_) {
    Fail(Http2DecoderError::
             HPACK_INITIAL_DYNAMIC_TABLE_SIZE_UPDATE_IS_ABOVE_LOW_WATER_MARK);
    return Step::kError;
  }
  if (size > latest_setting_) {
    Fail(Http2DecoderError::
             HPACK_DYNAMIC_TABLE_SIZE_UPDATE_IS_ABOVE_ACKNOWLEDGED_SETTING);
    return Step::kError;
  }
  table_.SetMaxSize(size);
  size_update_seen_ = true;
  size_update_required_ = false;
  lowest_setting_ = latest_setting_;
  return Step::kDone;
}

HpackDecoder::Step HpackDecoder::DecodeOne(std::string_view in,
                                           size_t* used) {
  size_t pos = 0;
  unsigned char first = static_cast<unsigned char>(in[0]);
  Step step;
  if ((first & 0xe0) == 0x20) {
    uint32_t size = 0;
    step = DecodeInteger(in, &pos, 5,
                         Http2DecoderError::HPACK_INDEX_VARINT_ERROR, &size);
    // Returns before field_seen_ is set, so several updates may open a block.
    if (step == Step::kDone) step = SizeUpdate(size);
    *used = pos;
    return step;
  }
  if (size_update_required_ && !size_update_seen_) {
    Fail(Http2DecoderError::HPACK_MISSING_DYNAMIC_TABLE_SIZE_UPDATE);
    return Step::kError;
  }
  if (first & 0x80) {
    uint32_t index = 0;
    step = DecodeInteger(in, &pos, 7,
                         Http2DecoderError::HPACK_INDEX_VARINT_ERROR, &index);
    if (step != Step::kDone) return step;
    HpackStaticEntry storage;
    const HpackStaticEntry* entry = table_.Lookup(index, &storage);
    if (!entry) {
      Fail(Http2DecoderError::HPACK_INVALID_INDEX);
      return Step::kError;
    }
    handler_->OnHeader(entry->name, entry->value);
  } else if (first & 0x40) {
    step = DecodeLiteral(in, &pos, 6, /*index=*/true);
    if (step != Step::kDone) return step;
  } else {
    // Without indexing (0000) and never indexed (0001) decode alike; the
    // difference only matters to intermediaries that re-encode.
    step = DecodeLiteral(in, &pos, 4, /*index=*/false);
    if (step != Step::kDone) return step;
  }
  field_seen_ = true;
  *used = pos;
  return Step::kDone;
}

}  // namespace net
