// One-shot and incremental digests over BoringSSL: the SHA family for
// fingerprints, key hashes and request keys, MD5 for the protocols that
// still carry it. A library failure here can only mean memory exhaustion
// or misuse, so it stops the process.

#ifndef NET_CERT_CRYPTO_HASH_H_
#define NET_CERT_CRYPTO_HASH_H_

#include <openssl/digest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace crypto {

enum class HashKind : int32_t {
  kSha1 = 0,
  kSha256 = 1,
  kSha384 = 2,
  kSha512 = 3,
};

inline constexpr size_t kSha1Length = 20;
inline constexpr size_t kSha256Length = 32;

// The library's digest of `kind`.
const EVP_MD* DigestOf(HashKind kind);
size_t DigestLength(HashKind kind);

// Digests `data` into `out`, whose size must be the digest size of `kind`.
void Hash(HashKind kind, std::span<const uint8_t> data,
          std::span<uint8_t> out);

std::array<uint8_t, kSha256Length> Sha256Digest(std::span<const uint8_t> data);
std::array<uint8_t, kSha256Length> Sha256Digest(std::string_view data);
std::string Sha256String(std::string_view data);
std::array<uint8_t, kSha1Length> Sha1Digest(std::span<const uint8_t> data);

// An incremental digest. Init (or InitSha1, InitMd5) chooses the digest;
// Finish may be called once per Init.
class HashContext {
 public:
  HashContext();
  HashContext(const HashContext&) = delete;
  HashContext& operator=(const HashContext&) = delete;
  ~HashContext();

  void Init(HashKind kind);
  void InitSha1();
  void InitMd5();
  void Update(std::span<const uint8_t> data);
  void Update(std::string_view data);
  // `out` must be exactly the digest size.
  void Finish(std::span<uint8_t> out);
  // Writes min(digest size, out size) bytes of the digest.
  void FinishUnchecked(std::span<uint8_t> out);
  std::array<uint8_t, kSha1Length> FinishSha1();
  // Takes over `from`'s digest and the state of its input so far.
  void Copy(const HashContext& from);
  // Back to no digest chosen.
  void Reset();

  size_t DigestSize() const;

 private:
  EVP_MD_CTX ctx_;
};

}  // namespace crypto

#endif  // NET_CERT_CRYPTO_HASH_H_
