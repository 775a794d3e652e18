#include "net/http/http_chunked_decoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/check.h"
#include "base/strings/string_number_conversions.h"
#include "net/base/net_errors.h"

namespace net {

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// Hex digits alone, trailing spaces allowed: no sign, prefix or tab.
bool ParseChunkSize(std::string_view text, int64_t* size) {
  const size_t last = text.find_last_not_of(' ');
  if (last == std::string_view::npos) return false;
  text = text.substr(0, last + 1);
  if (!std::all_of(text.begin(), text.end(), IsHexDigit)) return false;
  return base::ParseHexInt64(text, size) && *size >= 0;
}

}  // namespace

int ChunkedBodyDecoder::Decode(std::span<char> block) {
  size_t payload = 0;
  size_t at = 0;  // Start of the unread bytes.
  size_t end = block.size();
  while (at < end) {
    const size_t left = end - at;
    if (chunk_remaining_ > 0) {
      const size_t take =
          static_cast<size_t>(std::min<int64_t>(chunk_remaining_, left));
      if (payload != at) std::memmove(&block[payload], &block[at], take);
      payload += take;
      at += take;
      chunk_remaining_ -= static_cast<int64_t>(take);
      if (chunk_remaining_ == 0) terminator_expected_ = true;
      continue;
    }
    if (end_reached_) {
      bytes_after_end_ += static_cast<int>(left);
      break;
    }
    const int consumed =
        ReadFraming(std::string_view(&block[at], left));
    if (consumed < 0) return consumed;
    at += static_cast<size_t>(consumed);
  }
  CHECK(payload <= static_cast<size_t>(std::numeric_limits<int>::max()));
  return static_cast<int>(payload);
}

int ChunkedBodyDecoder::ReadFraming(std::string_view bytes) {
  const size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos) {
    // The line goes on in a later block. A CR at the end is kept: whether
    // it is the one before the LF shows only once the LF arrives, so that
    // the bytes read the same however the blocks are cut. It does not
    // count towards the limit while it may still be the line's end.
    const size_t counted = bytes.size() - (bytes.back() == '\r' ? 1 : 0);
    if (line_buffer_.size() + counted > kMaxLineLength)
      return ERR_INVALID_CHUNKED_ENCODING;
    line_buffer_.append(bytes);
    return static_cast<int>(bytes.size());
  }
  // One CR directly before the LF is part of the line end; it may have come
  // at the end of the previous block.
  std::string_view line = bytes.substr(0, lf);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  } else if (line.empty() && !line_buffer_.empty() &&
             line_buffer_.back() == '\r') {
    line_buffer_.pop_back();
  }
  if (!line_buffer_.empty()) {
    if (line_buffer_.size() + line.size() > kMaxLineLength)
      return ERR_INVALID_CHUNKED_ENCODING;
    line_buffer_.append(line);
    line = line_buffer_;
  }
  const int result = HandleLine(line);
  line_buffer_.clear();
  if (result < 0) return result;
  return static_cast<int>(lf + 1);
}

int ChunkedBodyDecoder::HandleLine(std::string_view line) {
  if (last_chunk_seen_) {
    // Trailer fields are read past; the first empty line ends the body.
    if (line.empty()) end_reached_ = true;
    return OK;
  }
  if (terminator_expected_) {
    if (!line.empty()) return ERR_INVALID_CHUNKED_ENCODING;
    terminator_expected_ = false;
    return OK;
  }
  if (line.empty()) return ERR_INVALID_CHUNKED_ENCODING;
  line = line.substr(0, line.find(';'));  // Extensions are ignored.
  if (!ParseChunkSize(line, &chunk_remaining_)) {
    chunk_remaining_ = 0;
    return ERR_INVALID_CHUNKED_ENCODING;
  }
  if (chunk_remaining_ == 0) last_chunk_seen_ = true;
  return OK;
}

}  // namespace net
