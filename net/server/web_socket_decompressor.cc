#include "net/server/web_socket_decompressor.h"

#include <algorithm>
#include <climits>
#include <initializer_list>

namespace net {

namespace {

// Every message ends with this empty stored block, which the extension
// leaves out on the wire.
constexpr char kTail[] = {'\x00', '\x00', '\xff', '\xff'};

}  // namespace

WebSocketDecompressor::WebSocketDecompressor(size_t input_chunk_size,
                                             size_t scratch_size)
    : input_chunk_size_(std::clamp<size_t>(input_chunk_size, 1, UINT_MAX)),
      scratch_(std::clamp<size_t>(scratch_size, 1, UINT_MAX), '\0') {}

WebSocketDecompressor::~WebSocketDecompressor() {
  if (initialized_) inflateEnd(&stream_);
}

bool WebSocketDecompressor::Initialize(int window_bits) {
  if (initialized_ || window_bits < 8 || window_bits > 15) return false;
  // A larger window than the peer's is always safe to inflate with; zlib's
  // compressors never use fewer than 9 bits.
  initialized_ = inflateInit2(&stream_, -std::max(window_bits, 9)) == Z_OK;
  return initialized_;
}

WebSocketDecompressor::Result WebSocketDecompressor::InflateMessage(
    std::string_view compressed, size_t max_size, std::string* message) {
  if (!initialized_ || failed_) return Result::kError;
  // The counting pass must leave the real state alone: with context
  // takeover the next message is inflated against this window.
  z_stream probe{};
  if (inflateCopy(&probe, &stream_) != Z_OK) return Result::kError;
  size_t size = 0;
  const Result counted = Run(&probe, compressed, nullptr, max_size, &size);
  inflateEnd(&probe);
  if (counted != Result::kOk) {
    if (counted == Result::kError) failed_ = true;
    return counted;
  }
  std::string inflated(size, '\0');  // The one allocation the message costs.
  size_t written = 0;
  if (Run(&stream_, compressed, inflated.data(), size, &written) !=
          Result::kOk ||
      written != size) {
    failed_ = true;
    return Result::kError;
  }
  *message = std::move(inflated);
  return Result::kOk;
}

WebSocketDecompressor::Result WebSocketDecompressor::Run(
    z_stream* stream, std::string_view compressed, char* out, size_t limit,
    size_t* produced) {
  *produced = 0;
  for (std::string_view input :
       {compressed, std::string_view(kTail, sizeof(kTail))}) {
    bool more = true;
    while (more) {
      // Output beyond `out`'s room lands in the scratch buffer, where it is
      // only counted.
      const bool into_out = out && *produced < limit;
      char* destination = into_out ? out + *produced : scratch_.data();
      const size_t room = into_out ? std::min<size_t>(limit - *produced, UINT_MAX)
                                   : scratch_.size();
      size_t written = 0;
      bool progress = false;
      if (!Step(stream, &input, destination, room, &written, &progress))
        return Result::kError;
      *produced += written;
      if (*produced > limit) return Result::kTooLarge;
      // A full output buffer may have more output behind it.
      more = progress && (!input.empty() || written == room);
    }
  }
  return Result::kOk;
}

bool WebSocketDecompressor::Step(z_stream* stream, std::string_view* input,
                                 char* out, size_t out_size, size_t* written,
                                 bool* progress) {
  const size_t input_size = std::min(input_chunk_size_, input->size());
  stream->next_in =
      reinterpret_cast<Bytef*>(const_cast<char*>(input->data()));
  stream->avail_in = static_cast<uInt>(input_size);
  stream->next_out = reinterpret_cast<Bytef*>(out);
  stream->avail_out = static_cast<uInt>(out_size);
  const int result = inflate(stream, Z_SYNC_FLUSH);
  const size_t used = input_size - stream->avail_in;
  input->remove_prefix(used);
  *written = out_size - stream->avail_out;
  *progress = used > 0 || *written > 0;
  // A final deflate block; what follows starts a new stream.
  if (result == Z_STREAM_END) return inflateReset(stream) == Z_OK;
  return result == Z_OK || result == Z_BUF_ERROR;  // Z_BUF_ERROR: no progress.
}

}  // namespace net
