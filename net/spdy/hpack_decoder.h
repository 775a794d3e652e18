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

  Http2DecoderError error() const { return error_; }
  const HpackHeaderTable& table() const { return table_; }

 private:
  enum class Step { kDone, kNeedMore, kError };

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
  std::string buffer_;
  std::string name_;
  std::string value_;
  Http2DecoderError error_ = Http2DecoderError::NO_ERROR;
};

}  // namespace net

#endif  // NET_SPDY_HPACK_DECODER_H_
