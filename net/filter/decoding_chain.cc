/*
 * Reads the codings off the response headers, then stacks one decoder per coding on the body's
 * stream. A list from ListResponseCodings can go straight to BuildDecodingChain, since it holds
 * only codings that have a decoder there.
 */
#include "net/filter/decoding_chain.h"

#include <string_view>
#include <utility>

#include "base/check.h"
#include "net/filter/brotli_filter_stream.h"
#include "net/filter/gzip_filter_stream.h"
#include "net/filter/zstd_filter_stream.h"
#include "net/http/http_response_headers.h"

namespace net {

std::vector<ContentCodingType> ListResponseCodings(
    const std::optional<std::set<ContentCoding>>& accepted,
    const HttpResponseHeaders& headers) {
  std::vector<ContentCodingType> codings;
  size_t position = 0;
  while (std::optional<std::string_view> value =
             headers.NextValue(&position, "Content-Encoding")) {
    ContentCodingType type = ParseContentCoding(*value);
    if (type == ContentCodingType::kUnrecognized ||
        type == ContentCodingType::kNone) {
      return {};
    }
    // The cast holds only for the four values the two enums share, so the check above has to come
    // first. A refused coding also drops those already gathered.
    if (accepted && !accepted->contains(static_cast<ContentCoding>(type))) {
      return {};
    }
    codings.push_back(type);
  }
  return codings;
}

std::unique_ptr<SourceStream> BuildDecodingChain(
    std::unique_ptr<SourceStream> upstream,
    const std::vector<ContentCodingType>& codings) {
  std::unique_ptr<SourceStream> stream = std::move(upstream);
  // For {gzip, br}, brotli wraps the upstream, then gzip wraps brotli and becomes the stream the
  // caller reads.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    switch (*it) {
      case ContentCodingType::kBrotli:
        stream = CreateBrotliFilterStream(std::move(stream));
        break;
      case ContentCodingType::kDeflate:
      case ContentCodingType::kGzip:
        stream = CreateGzipFilterStream(std::move(stream), *it);
        break;
      case ContentCodingType::kZstd:
        stream = CreateZstdFilterStream(std::move(stream));
        break;
      case ContentCodingType::kUnrecognized:
      case ContentCodingType::kNone:
        CHECK(false) << "not a decoding filter";
    }
    // Going on would hand the next decoder a null upstream.
    if (!stream) return nullptr;
  }
  return stream;
}

}  // namespace net
