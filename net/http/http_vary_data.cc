/*
 * Digests the values of the request headers that a response's Vary names. Init builds the digest,
 * Serialize and InitFromSerialized move it to and from storage, and MatchesRequest runs Init on
 * the new request with the stored kind and compares the bytes. Only the first DigestSize() bytes
 * of the array count.
 */
#include "net/http/http_vary_data.h"

#include <algorithm>
#include <span>

#include "base/check.h"
#include "base/serial_buffer.h"
#include "net/cert/crypto_hash.h"
#include "net/http/http_request_headers.h"
#include "net/http/http_response_headers.h"

namespace net {

size_t HttpVaryData::DigestSize() const {
  switch (kind_) {
    case DigestKind::kMd5:
      return 16;
    case DigestKind::kSha256:
      return 32;
  }
  CHECK(false) << "vary digest kind " << static_cast<int>(kind_);
  return 0;
}

bool HttpVaryData::Init(const HttpRequestHeaders& request,
                        const HttpResponseHeaders& response, DigestKind kind) {
  valid_ = false;
  // The requested kind is ignored here; the fixed digest is stored as SHA-256.
  if (response.ContainsValue("vary", "*")) {
    digest_.fill(0);
    kind_ = DigestKind::kSha256;
    valid_ = true;
    return true;
  }
  crypto::HashContext context;
  if (kind == DigestKind::kMd5) {
    context.InitMd5();
  } else {
    context.Init(crypto::HashKind::kSha256);
  }
  bool any = false;
  size_t position = 0;
  while (std::optional<std::string_view> name =
             response.NextValue(&position, "vary")) {
    any = true;
    // The LF keeps the concatenation of several values unambiguous.
    context.Update(request.LookupView(*name).value_or(""));
    context.Update("\n");
  }
  if (!any) return false;
  // Set before Finish, because DigestSize() reads kind_ to size the output.
  kind_ = kind;
  digest_.fill(0);
  context.Finish(std::span(digest_).first(DigestSize()));
  valid_ = true;
  return true;
}

bool HttpVaryData::InitFromSerialized(base::SerialBufferReader* reader) {
  valid_ = false;
  DigestKind kind = DigestKind::kMd5;
  // A tagged record is longer than 16 bytes even for MD5, so the length tells the forms apart,
  // provided nothing follows a bare digest.
  if (reader->remaining_bytes() != 16) {
    uint32_t stored_kind;
    if (!reader->ReadUInt32(&stored_kind) || stored_kind > 1) return false;
    kind = static_cast<DigestKind>(stored_kind);
  }
  kind_ = kind;
  std::optional<std::span<const uint8_t>> bytes = reader->ReadSpan(DigestSize());
  if (!bytes) return false;
  digest_.fill(0);
  std::copy(bytes->begin(), bytes->end(), digest_.begin());
  valid_ = true;
  return true;
}

void HttpVaryData::Serialize(base::SerialBuffer* buffer) const {
  buffer->WriteUInt32(static_cast<uint32_t>(kind_));
  buffer->WriteBytes(digest_.data(), DigestSize());
}

bool HttpVaryData::MatchesRequest(const HttpRequestHeaders& request,
                                  const HttpResponseHeaders& cached) const {
  // Without this check Init would succeed with the same fixed digest and the comparison would
  // report a match.
  if (cached.ContainsValue("vary", "*")) return false;
  HttpVaryData fresh;
  if (!fresh.Init(request, cached, kind_)) return false;
  return fresh.kind_ == kind_ &&
         std::equal(digest_.begin(), digest_.begin() + DigestSize(),
                    fresh.digest_.begin());
}

}  // namespace net
