// Decodes HPACK header blocks that arrive in fragments, keeping the
// dynamic table across blocks of one connection.

#ifndef NET_SPDY_HPACK_DECODER_H_
#define NET_SPDY_HPACK_DECODER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>

#include "net/spdy/hpack_header_table.h"
#include "net/spdy/http2_decoder_error.h"

namespace net {

// Receives the fields of one header block in order.
class HpackHeaderHandler {
 public:
  virtual ~HpackHeaderHandler() = default;
  virtual void OnHeaderBlockStart() {}
  virtual void OnHeader(std::string_view name, std::string_view value) = 0;
  virtual void OnHeaderBlockEnd() {}
};

class HpackDecoder {
 public:
  explicit HpackDecoder(uint32_t initial_table_size = 4096);
  ~HpackDecoder();

  HpackDecoder(const HpackDecoder&) = delete;
  HpackDecoder& operator=(const HpackDecoder&) = delete;

  // The HEADER_TABLE_SIZE this side announced. The peer may then resize
  // the table up to the latest value; when the lowest value announced
  // since its last size update is below the table's limit, the next block
  // must start with an update no larger than that lowest value.
  void ApplyHeaderTableSizeSetting(uint32_t size);

  // Encoded bytes the decoder holds while a field is incomplete, and the
  // longest string literal it accepts. 0 is no limit.
  void set_max_decode_buffer_size(size_t bytes) { max_buffer_ = bytes; }
  // Encoded bytes of one whole block. 0 is no limit.
  void set_max_header_block_bytes(size_t bytes) { max_block_bytes_ = bytes; }

  // One block: start, any number of fragments, end. After an error every
  // call returns false until the next start.
  void StartBlock(HpackHeaderHandler* handler);
  [[nodiscard]] bool HandleFragment(std::string_view fragment);
  [[nodiscard]] bool EndBlock();

  // For tests that bound the decoder's work: bytes copied into or moved
  // within the buffer of an unfinished field, and decode attempts (each
  // reads at most the field it starts at). Two additions per fragment or
  // field; nothing else reads them.
  struct Work {
    uint64_t bytes_copied = 0;
    uint64_t decode_attempts = 0;
  };
  const Work& work_for_testing() const { return work_; }

  Http2DecoderError error() const { return error_; }
  const HpackHeaderTable& table() const { return table_; }

 private:
  enum class Step { kDone, kNeedMore, kError };

  // Decodes whole fields from the front of `in`, leaving in it the bytes
  // of an unfinished field. False on an error.
  [[nodiscard]] bool DecodeFields(std::string_view* in);
  Step DecodeOne(std::string_view in, size_t* used);
  Step DecodeInteger(std::string_view in, size_t* pos, int prefix_bits,
                     Http2DecoderError varint_error, uint32_t* value);
  Step DecodeString(std::string_view in, size_t* pos, bool is_name,
                    std::string* out);
  Step DecodeLiteral(std::string_view in, size_t* pos, int prefix_bits,
                     bool index);
  Step SizeUpdate(uint32_t size);
  bool Fail(Http2DecoderError error);

  HpackHeaderTable table_;
  HpackHeaderHandler* handler_ = nullptr;
  uint32_t latest_setting_;
  uint32_t lowest_setting_;
  bool size_update_required_ = false;
  bool field_seen_ = false;
  bool size_update_seen_ = false;
  size_t max_buffer_ = 0;
  size_t max_block_bytes_ = 0;
  size_t block_bytes_ = 0;
  // The encoded bytes of an unfinished field, and how many it needs at
  // least before decoding it again can get further.
  std::string buffer_;
  size_t needed_ = 0;
  Work work_;
  std::string name_;
  std::string value_;
  Http2DecoderError error_ = Http2DecoderError::NO_ERROR;
};

}  // namespace net

#endif  // NET_SPDY_HPACK_DECODER_H_
