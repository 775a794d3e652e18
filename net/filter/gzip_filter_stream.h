// GzipFilterStream: undoes the "gzip" (and "x-gzip") and "deflate"
// content codings with zlib. Only the first gzip member is decoded; it is
// checked against its trailer's CRC-32 and length, and whatever follows it
// (a second member too) is dropped. A body that ends before its stream
// does fails: a cut body is not a whole one. A "deflate" body may come
// with zlib's wrapper or as bare deflate data; the first bytes tell which.

#ifndef NET_FILTER_GZIP_FILTER_STREAM_H_
#define NET_FILTER_GZIP_FILTER_STREAM_H_

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/filter/filter_source_stream.h"
#include "net/filter/gzip_header_reader.h"

namespace net {

class GzipFilterStream : public FilterSourceStream {
 public:
  enum class InputState : int8_t {
    kStart = 0,
    kHeader = 1,
    kSniffZlibHeader = 2,
    kReplay = 3,
    kBody = 4,
    kTrailer = 5,
    kDiscardRest = 6,
  };

  // `type` is kGzip or kDeflate. Null when zlib cannot start.
  static std::unique_ptr<GzipFilterStream> Create(
      std::unique_ptr<SourceStream> upstream, ContentCodingType type);

  ~GzipFilterStream() override;

  // Bytes of bare deflate data that may pass without output before the
  // data is taken to carry zlib's wrapper.
  static constexpr size_t kMaxSniffBytes = 1000;

  InputState input_state_for_testing() const { return input_state_; }

 private:
  GzipFilterStream(std::unique_ptr<SourceStream> upstream,
                   ContentCodingType type);

  [[nodiscard]] int FilterData(NetBuffer* output, int output_size,
                               NetBuffer* input, int input_size, int* consumed,
                               bool upstream_end_reached) override;
  std::string TypeName() const override;

  // Each returns false when the call should end (input or output used
  // up), or sets `*error`.
  [[nodiscard]] bool DoHeader(const uint8_t* in, size_t size, size_t* pos,
                              int* error);
  [[nodiscard]] bool DoSniff(const uint8_t* in, size_t size, size_t* pos,
                             uint8_t* out, int out_size, int* produced,
                             int* error);
  [[nodiscard]] bool DoReplay(uint8_t* out, int out_size, int* produced,
                              int* error);
  [[nodiscard]] bool DoBody(const uint8_t* in, size_t size, size_t* pos,
                            uint8_t* out, int out_size, int* produced,
                            int* error);
  [[nodiscard]] bool DoTrailer(const uint8_t* in, size_t size, size_t* pos,
                               int* error);
  // Whether the input may end here without cutting a stream short.
  bool AtCleanEnd() const;

  z_stream zlib_{};
  bool zlib_ready_ = false;
  std::vector<uint8_t> replay_data_;
  size_t replay_pos_ = 0;
  GzipHeaderReader header_reader_;
  InputState input_state_ = InputState::kStart;
  // Gzip members: what the inflated bytes must match in the trailer.
  uint32_t crc_ = 0;
  uint32_t length_ = 0;
  uint8_t trailer_[8] = {};
  size_t trailer_have_ = 0;
};

// The factory the decoding chain uses.
std::unique_ptr<SourceStream> CreateGzipFilterStream(
    std::unique_ptr<SourceStream> upstream, ContentCodingType type);

}  // namespace net

#endif  // NET_FILTER_GZIP_FILTER_STREAM_H_
