/*
 * Computes digests through BoringSSL's EVP interface, either in one call or piece by piece. The
 * one-shot helpers all end in Hash, which checks the output size before the library writes.
 * HashContext keeps the running state in ctx_: an Init chooses the digest, Update feeds bytes, and
 * finishing clears that choice, so another Init must come before more input.
 */
#include "net/cert/crypto_hash.h"

#include <algorithm>

#include "base/check.h"

namespace crypto {

const EVP_MD* DigestOf(HashKind kind) {
  switch (kind) {
    case HashKind::kSha1:
      return EVP_sha1();
    case HashKind::kSha256:
      return EVP_sha256();
    case HashKind::kSha384:
      return EVP_sha384();
    case HashKind::kSha512:
      return EVP_sha512();
  }
  CHECK(false) << "unknown hash kind " << static_cast<int>(kind);
  return nullptr;
}

size_t DigestLength(HashKind kind) { return EVP_MD_size(DigestOf(kind)); }

void Hash(HashKind kind, std::span<const uint8_t> data,
          std::span<uint8_t> out) {
  const EVP_MD* md = DigestOf(kind);
  // EVP_Digest is given no buffer size and writes the whole digest, so a 31-byte `out` for SHA-256
  // has to stop here, before the write.
  CHECK_EQ(out.size(), EVP_MD_size(md));
  unsigned int written = 0;
  CHECK(EVP_Digest(data.data(), data.size(), out.data(), &written, md,
                   nullptr));
  CHECK_EQ(written, out.size());
}

std::array<uint8_t, kSha256Length> Sha256Digest(
    std::span<const uint8_t> data) {
  std::array<uint8_t, kSha256Length> out;
  Hash(HashKind::kSha256, data, out);
  return out;
}

std::array<uint8_t, kSha256Length> Sha256Digest(std::string_view data) {
  return Sha256Digest(std::span(
      reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

std::string Sha256String(std::string_view data) {
  const std::array<uint8_t, kSha256Length> digest = Sha256Digest(data);
  return std::string(digest.begin(), digest.end());
}

std::array<uint8_t, kSha1Length> Sha1Digest(std::span<const uint8_t> data) {
  std::array<uint8_t, kSha1Length> out;
  Hash(HashKind::kSha1, data, out);
  return out;
}

HashContext::HashContext() { EVP_MD_CTX_init(&ctx_); }

HashContext::~HashContext() { EVP_MD_CTX_cleanup(&ctx_); }

void HashContext::Init(HashKind kind) {
  CHECK(EVP_DigestInit(&ctx_, DigestOf(kind)));
}

void HashContext::InitSha1() { Init(HashKind::kSha1); }

// HashKind has no MD5 value, so this goes to the library directly instead of through Init.
void HashContext::InitMd5() { CHECK(EVP_DigestInit(&ctx_, EVP_md5())); }

void HashContext::Update(std::span<const uint8_t> data) {
  CHECK(EVP_DigestUpdate(&ctx_, data.data(), data.size()));
}

void HashContext::Update(std::string_view data) {
  CHECK(EVP_DigestUpdate(&ctx_, data.data(), data.size()));
}

size_t HashContext::DigestSize() const {
  const EVP_MD* md = EVP_MD_CTX_md(&ctx_);
  return md ? EVP_MD_size(md) : 0;
}

void HashContext::Finish(std::span<uint8_t> out) {
  // Without this check an empty `out` would equal the DigestSize() of 0 and pass the next one.
  CHECK(EVP_MD_CTX_md(&ctx_)) << "no digest was chosen";
  CHECK_EQ(out.size(), DigestSize());
  CHECK(EVP_DigestFinal(&ctx_, out.data(), nullptr));
}

void HashContext::FinishUnchecked(std::span<uint8_t> out) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int written = 0;
  CHECK(EVP_DigestFinal(&ctx_, digest, &written));
  // A 4-byte `out` gets the first 4 bytes of a SHA-256 digest; a 40-byte one gets 32, and its last
  // 8 stay as they were.
  std::copy_n(digest, std::min<size_t>(written, out.size()), out.data());
}

std::array<uint8_t, kSha1Length> HashContext::FinishSha1() {
  std::array<uint8_t, kSha1Length> out;
  // The size check in Finish also stops a context whose digest is not 20 bytes long.
  Finish(out);
  return out;
}

void HashContext::Copy(const HashContext& from) {
  CHECK(EVP_MD_CTX_copy_ex(&ctx_, &from.ctx_));
}

void HashContext::Reset() {
  EVP_MD_CTX_cleanup(&ctx_);
  EVP_MD_CTX_init(&ctx_);
}

}  // namespace crypto
