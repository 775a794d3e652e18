/*
 * Builds verification requests and derives the SHA-256 key by which they are compared and ordered.
 * The constructor stores its arguments, then hashes the members once in a fixed order; there are
 * no setters, and copies carry the key along. Changing the order or encoding of the fields changes
 * the keys.
 */
#include "net/cert/cert_verifier.h"

#include <openssl/sha.h>

#include <utility>

#include "base/check.h"

namespace net {
namespace {

// Writes the length as eight bytes, lowest first, whatever the machine's byte order: 300 becomes
// 2c 01 and six zero bytes.
void HashLength(SHA256_CTX* ctx, uint64_t length) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(length >> (8 * i));
  SHA256_Update(ctx, bytes, sizeof(bytes));
}

// Every field carries its length, so no two different splits of the same
// bytes between fields give the same key.
void HashField(SHA256_CTX* ctx, std::span<const uint8_t> bytes) {
  HashLength(ctx, bytes.size());
  SHA256_Update(ctx, bytes.data(), bytes.size());
}

// An empty text still adds its eight length bytes.
void HashField(SHA256_CTX* ctx, std::string_view text) {
  HashField(ctx, std::span(reinterpret_cast<const uint8_t*>(text.data()),
                           text.size()));
}

CertVerifyRequestParams::Key ComputeKey(const X509Certificate& certificate,
                                        std::string_view hostname,
                                        int32_t flags,
                                        std::string_view ocsp_response,
                                        std::string_view sct_list) {
  SHA256_CTX ctx;
  SHA256_Init(&ctx);
  // Each buffer is a field of its own, so the same buffers in another order give another key.
  for (const CertBuffer& buffer : certificate.buffers())
    HashField(&ctx, CertBufferBytes(buffer.get()));
  HashField(&ctx, hostname);
  const uint32_t flag_bits = static_cast<uint32_t>(flags);
  // The flags have a fixed width, so they need no length; a value of 2 is hashed as 02 00 00 00.
  const uint8_t flag_bytes[4] = {
      static_cast<uint8_t>(flag_bits), static_cast<uint8_t>(flag_bits >> 8),
      static_cast<uint8_t>(flag_bits >> 16),
      static_cast<uint8_t>(flag_bits >> 24)};
  SHA256_Update(&ctx, flag_bytes, sizeof(flag_bytes));
  HashField(&ctx, ocsp_response);
  HashField(&ctx, sct_list);
  CertVerifyRequestParams::Key key;
  SHA256_Final(key.data(), &ctx);
  return key;
}

}  // namespace

CertVerifyRequestParams::CertVerifyRequestParams(X509CertificateRef certificate,
                                                 std::string hostname,
                                                 int32_t flags,
                                                 std::string ocsp_response,
                                                 std::string sct_list)
    : certificate_(std::move(certificate)),
      hostname_(std::move(hostname)),
      flags_(flags),
      ocsp_response_(std::move(ocsp_response)),
      sct_list_(std::move(sct_list)) {
  CHECK(certificate_) << "a verification request without a certificate";
  // Hashes the members, not the parameters, which have been moved from by now. The check has to
  // come first because certificate_ is dereferenced here.
  key_ = ComputeKey(*certificate_, hostname_, flags_, ocsp_response_,
                    sct_list_);
}

CertVerifyRequestParams::CertVerifyRequestParams(
    const CertVerifyRequestParams&) = default;
CertVerifyRequestParams& CertVerifyRequestParams::operator=(
    const CertVerifyRequestParams&) = default;
CertVerifyRequestParams::~CertVerifyRequestParams() = default;

}  // namespace net
