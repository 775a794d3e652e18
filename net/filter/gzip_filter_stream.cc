/*
 * Decodes gzip and deflate bodies as a state machine around one zlib inflater. FilterData runs the
 * step for input_state_ until input or output is used up or a step fails; the steps share zlib_
 * and move the state on. Gzip goes through header, body, trailer and discard. Deflate first tries
 * zlib's wrapper and, if that fails, replays the bytes already taken as bare data. The state kept
 * in the object lets a body arrive in pieces of any size.
 */
#include "net/filter/gzip_filter_stream.h"

#include <algorithm>
#include <utility>

#include "base/check.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

// A raw inflater with a 32 KiB window: the gzip header is read here, and a
// bare deflate body has no header at all.
constexpr int kRawWindowBits = -15;

// Widens each byte before shifting, so a high top byte cannot reach an int's sign bit. Bytes 01 02
// 03 04 give 0x04030201.
uint32_t ReadLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

}  // namespace

// Starts zlib inside the heap object, because zlib's state points back to its z_stream, which must
// not move afterwards. Deflate starts with the wrapper expected; DoSniff may switch to bare data
// later.
std::unique_ptr<GzipFilterStream> GzipFilterStream::Create(
    std::unique_ptr<SourceStream> upstream, ContentCodingType type) {
  CHECK(type == ContentCodingType::kGzip ||
        type == ContentCodingType::kDeflate);
  std::unique_ptr<GzipFilterStream> stream(
      new GzipFilterStream(std::move(upstream), type));
  const int rv = type == ContentCodingType::kGzip
                     ? inflateInit2(&stream->zlib_, kRawWindowBits)
                     : inflateInit(&stream->zlib_);
  if (rv != Z_OK) return nullptr;
  // Set only once zlib has started, so a stream dropped by the return above skips inflateEnd.
  stream->zlib_ready_ = true;
  return stream;
}

GzipFilterStream::GzipFilterStream(std::unique_ptr<SourceStream> upstream,
                                   ContentCodingType type)
    : FilterSourceStream(type, std::move(upstream)) {}

GzipFilterStream::~GzipFilterStream() {
  if (zlib_ready_) inflateEnd(&zlib_);
}

std::string GzipFilterStream::TypeName() const {
  return type() == ContentCodingType::kGzip ? "GZIP" : "DEFLATE";
}

// Returns the bytes written or an error. `*consumed` gets its count only on success; after an
// error it is 0 and output made in this call goes unreported.
int GzipFilterStream::FilterData(NetBuffer* output, int output_size,
                                 NetBuffer* input, int input_size,
                                 int* consumed, bool upstream_end_reached) {
  *consumed = 0;
  if (output_size == 0) return 0;
  const uint8_t* in = input_size > 0 ? input->bytes() : nullptr;
  const size_t size = static_cast<size_t>(input_size);
  uint8_t* out = output->bytes();
  size_t pos = 0;
  int produced = 0;
  int error = OK;
  bool more = true;
  while (more && error == OK && produced < output_size) {
    // The inflating states also run without input: zlib may still hold
    // output that did not fit the last buffer.
    const bool input_left = pos < size;
    switch (input_state_) {
      case InputState::kStart:
        more = input_left;
        if (more) {
          input_state_ = type() == ContentCodingType::kDeflate
                             ? InputState::kSniffZlibHeader
                             : InputState::kHeader;
        }
        break;
      case InputState::kHeader:
        more = input_left && DoHeader(in, size, &pos, &error);
        break;
      case InputState::kSniffZlibHeader:
        more = input_left &&
               DoSniff(in, size, &pos, out, output_size, &produced, &error);
        break;
      case InputState::kReplay:
        more = DoReplay(out, output_size, &produced, &error);
        break;
      case InputState::kBody:
        more = DoBody(in, size, &pos, out, output_size, &produced, &error);
        break;
      case InputState::kTrailer:
        more = input_left && DoTrailer(in, size, &pos, &error);
        break;
      case InputState::kDiscardRest:
        pos = size;
        more = false;
        break;
    }
  }
  if (error != OK) return error;
  *consumed = static_cast<int>(pos);
  // A cut body fails only when nothing more comes out: output made in this call is returned first,
  // and a later call that makes none reports the error.
  if (produced == 0 && upstream_end_reached && !AtCleanEnd()) {
    return ERR_CONTENT_DECODING_FAILED;
  }
  return produced;
}

// Takes the header's bytes and leaves the rest for DoBody. A 10-byte header in a 50-byte read
// moves `*pos` from 0 to 10; if only 4 bytes came, all 4 are consumed and header_reader_ remembers
// the place.
bool GzipFilterStream::DoHeader(const uint8_t* in, size_t size, size_t* pos,
                                int* error) {
  size_t header_end = 0;
  switch (header_reader_.ReadMore({in + *pos, size - *pos}, &header_end)) {
    case GzipHeaderReader::Status::kComplete:
      *pos += header_end;
      input_state_ = InputState::kBody;
      return true;
    case GzipHeaderReader::Status::kInvalid:
      *error = ERR_CONTENT_DECODING_FAILED;
      return false;
    case GzipHeaderReader::Status::kIncomplete:
      *pos = size;
      return false;
  }
  return false;
}

// Feeds the input to zlib as wrapped data and keeps a copy of bytes that yield no output, since a
// wrong guess may show only later. With one-byte reads of bare data, the first byte is kept; if
// the second fails zlib's header check, the state becomes kReplay with one byte kept and `*pos`
// still on the second.
bool GzipFilterStream::DoSniff(const uint8_t* in, size_t size, size_t* pos,
                               uint8_t* out, int out_size, int* produced,
                               int* error) {
  zlib_.next_in = const_cast<Bytef*>(in + *pos);
  zlib_.avail_in = static_cast<uInt>(size - *pos);
  zlib_.next_out = out + *produced;
  zlib_.avail_out = static_cast<uInt>(out_size - *produced);
  const int rv = inflate(&zlib_, Z_NO_FLUSH);
  const size_t used = size - *pos - zlib_.avail_in;
  const int made = out_size - *produced - static_cast<int>(zlib_.avail_out);
  if (rv != Z_OK && rv != Z_STREAM_END) {
    // No zlib wrapper: inflate what came so far, and the rest, as bare
    // deflate data. The bytes of this call are left for the body.
    if (inflateReset2(&zlib_, kRawWindowBits) != Z_OK) {
      *error = ERR_CONTENT_DECODING_FAILED;
      return false;
    }
    input_state_ = InputState::kReplay;
    return true;
  }
  *pos += used;
  *produced += made;
  // Output, the stream's end or 1,000 bytes taken settle the guess for the wrapper. With 999 bytes
  // kept, one more is enough.
  if (made > 0 || rv == Z_STREAM_END ||
      used + replay_data_.size() >= kMaxSniffBytes) {
    replay_data_.clear();
    input_state_ =
        rv == Z_STREAM_END ? InputState::kDiscardRest : InputState::kBody;
    return true;
  }
  replay_data_.insert(replay_data_.end(), in + *pos - used, in + *pos);
  return *pos < size;
}

// Inflates the kept bytes as bare data, using none of the current input. A small output may need
// several calls, so replay_pos_ marks how far zlib got. DoBody follows only when all are used,
// which keeps the bytes in order.
bool GzipFilterStream::DoReplay(uint8_t* out, int out_size, int* produced,
                                int* error) {
  if (replay_pos_ == replay_data_.size()) {
    replay_data_.clear();
    replay_pos_ = 0;
    input_state_ = InputState::kBody;
    return true;
  }
  zlib_.next_in = replay_data_.data() + replay_pos_;
  zlib_.avail_in = static_cast<uInt>(replay_data_.size() - replay_pos_);
  zlib_.next_out = out + *produced;
  zlib_.avail_out = static_cast<uInt>(out_size - *produced);
  const int rv = inflate(&zlib_, Z_NO_FLUSH);
  if (rv != Z_OK && rv != Z_STREAM_END) {
    *error = ERR_CONTENT_DECODING_FAILED;
    return false;
  }
  replay_pos_ = replay_data_.size() - zlib_.avail_in;
  *produced = out_size - static_cast<int>(zlib_.avail_out);
  if (rv == Z_STREAM_END) {
    replay_data_.clear();
    replay_pos_ = 0;
    input_state_ = InputState::kDiscardRest;
  }
  return true;
}

// Also runs without input, when `in` may be null, to fetch output zlib still holds. Z_BUF_ERROR
// without progress then means there was none, and is not a failure.
bool GzipFilterStream::DoBody(const uint8_t* in, size_t size, size_t* pos,
                              uint8_t* out, int out_size, int* produced,
                              int* error) {
  uint8_t* start = out + *produced;
  zlib_.next_in = const_cast<Bytef*>(in ? in + *pos : nullptr);
  zlib_.avail_in = static_cast<uInt>(size - *pos);
  zlib_.next_out = start;
  zlib_.avail_out = static_cast<uInt>(out_size - *produced);
  const int rv = inflate(&zlib_, Z_NO_FLUSH);
  const size_t used = size - *pos - zlib_.avail_in;
  const int made = out_size - *produced - static_cast<int>(zlib_.avail_out);
  if (rv == Z_BUF_ERROR && used == 0 && made == 0) {
    // Nothing held back and nothing to inflate: wait for more input.
    return false;
  }
  if (rv != Z_OK && rv != Z_STREAM_END) {
    *error = ERR_CONTENT_DECODING_FAILED;
    return false;
  }
  *pos += used;
  *produced += made;
  // The raw inflater checks no checksum, so gzip's sums are kept here over the bytes just written;
  // for wrapped deflate data zlib checks the Adler-32 itself.
  if (type() == ContentCodingType::kGzip && made > 0) {
    crc_ = static_cast<uint32_t>(crc32(crc_, start, static_cast<uInt>(made)));
    // Wraps modulo 2^32, as the trailer's length field does.
    length_ += static_cast<uint32_t>(made);
  }
  if (rv == Z_STREAM_END) {
    input_state_ = type() == ContentCodingType::kGzip
                       ? InputState::kTrailer
                       : InputState::kDiscardRest;
    return true;
  }
  // Input left with room in the output cannot happen after Z_OK; with no
  // input left, the next call comes with more.
  return *pos < size || made > 0;
}

// Gathers the 8 trailer bytes across calls: if 3 come first, trailer_have_ becomes 3 and the next
// call takes at most 5.
bool GzipFilterStream::DoTrailer(const uint8_t* in, size_t size, size_t* pos,
                                 int* error) {
  const size_t take = std::min(sizeof(trailer_) - trailer_have_, size - *pos);
  std::copy_n(in + *pos, take, trailer_ + trailer_have_);
  trailer_have_ += take;
  *pos += take;
  if (trailer_have_ < sizeof(trailer_)) return false;
  if (ReadLittleEndian32(trailer_) != crc_ ||
      ReadLittleEndian32(trailer_ + 4) != length_) {
    *error = ERR_CONTENT_DECODING_FAILED;
    return false;
  }
  // Whatever follows the first member, another member included, is
  // dropped unread.
  input_state_ = InputState::kDiscardRest;
  return true;
}

// The input may end before its first byte or after a whole stream. kTrailer does not count, so a
// gzip body missing its last bytes fails although all its data came out.
bool GzipFilterStream::AtCleanEnd() const {
  switch (input_state_) {
    case InputState::kStart:
    case InputState::kDiscardRest:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<SourceStream> CreateGzipFilterStream(
    std::unique_ptr<SourceStream> upstream, ContentCodingType type) {
  return GzipFilterStream::Create(std::move(upstream), type);
}

}  // namespace net
