/*
 * Parses gateway key configurations, seals a request for a gateway with HPKE and opens the
 * matching response. ParseConcatenatedKeys yields configurations with usable suites, Create ties
 * one of them to a client, and Encapsulate produces the message together with a context. That
 * context holds the HPKE state and the encapsulated key, and the response keys are derived from
 * both, so it has to be kept until the reply has been opened.
 */
#include "services/network/oblivious_http/oblivious_http_client.h"

#include <openssl/aead.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/hpke.h>

#include <algorithm>

#include "base/check.h"
#include "base/check_op.h"

namespace network {

namespace {

constexpr size_t kX25519PublicKeyLength = 32;
// The labels separate what is derived for the two directions. They must match the gateway's byte
// for byte.
constexpr char kRequestLabel[] = "message/bhttp request";
constexpr char kResponseLabel[] = "message/bhttp response";
// The largest key and nonce of the AEADs below (AES-256-GCM's and
// ChaCha20-Poly1305's 32-byte keys, 12-byte nonces).
constexpr size_t kMaxAeadKeyLength = 32;
constexpr size_t kMaxAeadNonceLength = 12;
constexpr size_t kAeadTagLength = 16;

// Big-endian, so 0x00 0x20 reads as 32. The caller has to make sure that at + 1 is within the
// data.
uint16_t Read16(std::span<const uint8_t> data, size_t at) {
  return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

// The HPKE AEAD of an identifier; null for one this side cannot use.
const EVP_HPKE_AEAD* HpkeAead(uint16_t aead_id) {
  switch (aead_id) {
    case kHpkeAeadAes128Gcm:
      return EVP_hpke_aes_128_gcm();
    case kHpkeAeadAes256Gcm:
      return EVP_hpke_aes_256_gcm();
    case kHpkeAeadChaCha20Poly1305:
      return EVP_hpke_chacha20_poly1305();
    default:
      return nullptr;
  }
}

// The KDF is fixed because Encapsulate passes HKDF-SHA256 to the setup in both branches; only the
// AEAD varies.
bool Supported(const OhttpKeyConfig::Suite& suite) {
  return suite.kdf_id == kHpkeKdfHkdfSha256 && HpkeAead(suite.aead_id);
}

// key_id(1) kem_id(2) public key(32) suites length(2) suites(4 each).
std::optional<OhttpKeyConfig> ParseConfig(std::span<const uint8_t> data) {
  if (data.size() < 3) return std::nullopt;
  OhttpKeyConfig config;
  config.key_id = data[0];
  config.kem_id = Read16(data, 1);
  if (config.kem_id != kHpkeKemX25519HkdfSha256) return std::nullopt;
  size_t at = 3;
  // Covers the key and the suites' length field together, so that Read16 below stays within the
  // data: 3 + 32 + 2 = 37 bytes at least.
  if (data.size() < at + kX25519PublicKeyLength + 2) return std::nullopt;
  config.public_key.assign(data.begin() + at,
                           data.begin() + at + kX25519PublicKeyLength);
  at += kX25519PublicKeyLength;
  const size_t suites_length = Read16(data, at);
  at += 2;
  // The suites have to fill the configuration exactly. With a single suite the length field says 4
  // and the whole is 37 + 4 = 41 bytes; a byte more or less is refused.
  if (suites_length == 0 || suites_length % 4 != 0 ||
      data.size() != at + suites_length) {
    return std::nullopt;
  }
  // A gateway may offer suites this side cannot use beside one it can:
  // those are passed over, and only a configuration left with none is
  // refused.
  for (size_t i = 0; i < suites_length; i += 4) {
    OhttpKeyConfig::Suite suite{Read16(data, at + i), Read16(data, at + i + 2)};
    if (Supported(suite)) config.suites.push_back(suite);
  }
  if (config.suites.empty()) return std::nullopt;
  return config;
}

// Key id, KEM, KDF and AEAD in 7 bytes: key id 1 with X25519, HKDF-SHA256 and AES-128-GCM gives 01
// 00 20 00 01 00 01. It takes the first suite, so the list must not be empty.
std::string Header(const OhttpKeyConfig& config) {
  const OhttpKeyConfig::Suite& suite = config.suites.front();
  std::string header;
  header.push_back(static_cast<char>(config.key_id));
  for (uint16_t v : {config.kem_id, suite.kdf_id, suite.aead_id}) {
    header.push_back(static_cast<char>(v >> 8));
    header.push_back(static_cast<char>(v & 0xff));
  }
  return header;
}

const uint8_t* U8(std::string_view text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

std::optional<ObliviousHttpKeyConfigs>
ObliviousHttpKeyConfigs::ParseConcatenatedKeys(std::span<const uint8_t> data) {
  ObliviousHttpKeyConfigs configs;
  // Consumes at least the two length bytes per round, so it ends. One bad configuration discards
  // the ones parsed before it.
  while (!data.empty()) {
    if (data.size() < 2) return std::nullopt;
    const size_t length = Read16(data, 0);
    if (data.size() < 2 + length) return std::nullopt;
    std::optional<OhttpKeyConfig> config = ParseConfig(data.subspan(2, length));
    if (!config) return std::nullopt;
    const uint8_t key_id = config->key_id;
    // emplace does not overwrite, so when two configurations share a key id the first one stays.
    configs.configs_.emplace(key_id, std::move(*config));
    data = data.subspan(2 + length);
  }
  if (configs.configs_.empty()) return std::nullopt;
  return configs;
}

const OhttpKeyConfig& ObliviousHttpKeyConfigs::PreferredConfig() const {
  CHECK(!configs_.empty());
  // The map is ordered by key id, so the last entry has the highest. The reference points into the
  // map and is valid only as long as this object is.
  return configs_.rbegin()->second;
}

std::optional<std::string> ObliviousHttpKeyConfigs::GetPublicKeyForId(
    uint8_t key_id) const {
  auto it = configs_.find(key_id);
  if (it == configs_.end()) return std::nullopt;
  return it->second.public_key;
}

ObliviousHttpRequestContext::ObliviousHttpRequestContext() = default;

ObliviousHttpRequestContext::ObliviousHttpRequestContext(
    ObliviousHttpRequestContext&& other) noexcept
    : hpke_(other.hpke_), encapsulated_key_(std::move(other.encapsulated_key_)) {
  // The context has a single owner: with the source left null, only the new object frees it, and
  // the moved-from one opens nothing.
  other.hpke_ = nullptr;
}

ObliviousHttpRequestContext& ObliviousHttpRequestContext::operator=(
    ObliviousHttpRequestContext&& other) noexcept {
  // Without this test a self-assignment would free the context and then go on using it.
  if (this != &other) {
    if (hpke_) EVP_HPKE_CTX_free(hpke_);
    hpke_ = other.hpke_;
    other.hpke_ = nullptr;
    encapsulated_key_ = std::move(other.encapsulated_key_);
  }
  return *this;
}

ObliviousHttpRequestContext::~ObliviousHttpRequestContext() {
  if (hpke_) EVP_HPKE_CTX_free(hpke_);
}

ObliviousHttpClient::ObliviousHttpClient(std::string public_key,
                                         OhttpKeyConfig config)
    : public_key_(std::move(public_key)), config_(std::move(config)) {}

std::optional<ObliviousHttpClient> ObliviousHttpClient::Create(
    std::string_view public_key, const OhttpKeyConfig& config) {
  // Looks only at the first suite because the header and the sealing use no other. The AEAD lookup
  // in Encapsulate relies on this having passed.
  if (public_key.size() != kX25519PublicKeyLength || config.suites.empty() ||
      config.kem_id != kHpkeKemX25519HkdfSha256 ||
      !Supported(config.suites.front())) {
    return std::nullopt;
  }
  return ObliviousHttpClient(std::string(public_key), config);
}

std::optional<ObliviousHttpRequest> ObliviousHttpClient::CreateObliviousHttpRequest(
    std::string_view plaintext) const {
  return Encapsulate(plaintext, {});
}

std::optional<ObliviousHttpRequest>
ObliviousHttpClient::CreateObliviousHttpRequestForTesting(
    std::string_view plaintext, std::span<const uint8_t> seed) const {
  // An empty seed is how Encapsulate recognises the ordinary case with a random ephemeral key, so
  // a test passing one would silently get output that differs from run to run.
  CHECK(!seed.empty());
  return Encapsulate(plaintext, seed);
}

std::optional<ObliviousHttpRequest> ObliviousHttpClient::Encapsulate(
    std::string_view plaintext, std::span<const uint8_t> seed) const {
  const std::string header = Header(config_);
  std::string info = kRequestLabel;
  // Added by hand, since building the string from the label stops at its terminator. The info is
  // thus label, zero byte and header, 21 + 1 + 7 = 29 bytes, which binds the header to the HPKE
  // key schedule.
  info.push_back('\0');
  info += header;

  const EVP_HPKE_AEAD* aead = HpkeAead(config_.suites.front().aead_id);
  CHECK(aead);
  ObliviousHttpRequest request;
  // Owned by the request's context from the start, so the early returns below free it.
  request.context.hpke_ = EVP_HPKE_CTX_new();
  CHECK(request.context.hpke_);
  uint8_t enc[EVP_HPKE_MAX_ENC_LENGTH];
  size_t enc_length = 0;
  int ok;
  if (seed.empty()) {
    ok = EVP_HPKE_CTX_setup_sender(
        request.context.hpke_, enc, &enc_length, sizeof(enc),
        EVP_hpke_x25519_hkdf_sha256(), EVP_hpke_hkdf_sha256(),
        aead, U8(public_key_), public_key_.size(), U8(info),
        info.size());
  } else {
    ok = EVP_HPKE_CTX_setup_sender_with_seed_for_testing(
        request.context.hpke_, enc, &enc_length, sizeof(enc),
        EVP_hpke_x25519_hkdf_sha256(), EVP_hpke_hkdf_sha256(),
        aead, U8(public_key_), public_key_.size(), U8(info),
        info.size(), seed.data(), seed.size());
  }
  if (!ok) return std::nullopt;
  // Sized for the largest overhead the AEAD can add, then cut to what was written.
  std::string ciphertext(plaintext.size() +
                             EVP_HPKE_CTX_max_overhead(request.context.hpke_),
                         '\0');
  size_t ciphertext_length = 0;
  if (!EVP_HPKE_CTX_seal(request.context.hpke_,
                         reinterpret_cast<uint8_t*>(ciphertext.data()),
                         &ciphertext_length, ciphertext.size(), U8(plaintext),
                         plaintext.size(), nullptr, 0)) {
    return std::nullopt;
  }
  ciphertext.resize(ciphertext_length);
  request.context.encapsulated_key_.assign(reinterpret_cast<char*>(enc),
                                           enc_length);
  // The gateway reads the header first to choose its key and suite, then the encapsulated key,
  // then the ciphertext. With a 100-byte plaintext and a 16-byte tag that is 7 + 32 + 116 = 155
  // bytes.
  request.encapsulated = header + request.context.encapsulated_key_ + ciphertext;
  return request;
}

std::optional<std::string> ObliviousHttpClient::DecryptObliviousHttpResponse(
    std::string_view encapsulated_response,
    const ObliviousHttpRequestContext& context) const {
  std::optional<ObliviousHttpResponse> response =
      ObliviousHttpResponse::CreateClientObliviousResponse(
          encapsulated_response, context);
  if (!response) return std::nullopt;
  return response->GetPlaintextData();
}

std::optional<ObliviousHttpResponse>
ObliviousHttpResponse::CreateClientObliviousResponse(
    std::string_view encapsulated_response,
    const ObliviousHttpRequestContext& context) {
  if (!context.hpke_) return std::nullopt;
  // The response is sealed with the request's AEAD: its key and nonce
  // lengths give the response nonce's, max(Nk, Nn).
  const EVP_AEAD* aead = EVP_HPKE_AEAD_aead(EVP_HPKE_CTX_aead(context.hpke_));
  const size_t key_length = EVP_AEAD_key_length(aead);
  const size_t nonce_length = EVP_AEAD_nonce_length(aead);
  // The fixed buffers below have these sizes, so an AEAD with a longer key or nonce must stop here
  // rather than overrun them.
  CHECK_LE(key_length, kMaxAeadKeyLength);
  CHECK_LE(nonce_length, kMaxAeadNonceLength);
  const size_t response_nonce_length = std::max(key_length, nonce_length);
  // Room for the nonce and a tag, so substr below stays in range. With AES-128-GCM the nonce has
  // max(16, 12) = 16 bytes and the minimum is 32; with a 32-byte key it is 48.
  if (encapsulated_response.size() < response_nonce_length + kAeadTagLength) {
    return std::nullopt;
  }
  uint8_t secret[kMaxAeadKeyLength];
  // The label goes in without its terminating zero, unlike the request's info, which includes one
  // on purpose. The secret is as long as the response nonce.
  if (!EVP_HPKE_CTX_export(context.hpke_, secret, response_nonce_length,
                           U8(kResponseLabel), sizeof(kResponseLabel) - 1)) {
    return std::nullopt;
  }
  const std::string_view nonce =
      encapsulated_response.substr(0, response_nonce_length);
  // The encapsulated key ties the derived keys to this request and the nonce to this response, so
  // a reply to another request fails to open.
  const std::string salt = context.encapsulated_key_ + std::string(nonce);
  uint8_t prk[EVP_MAX_MD_SIZE];
  size_t prk_length = 0;
  uint8_t key[kMaxAeadKeyLength];
  uint8_t aead_nonce[kMaxAeadNonceLength];
  if (!HKDF_extract(prk, &prk_length, EVP_sha256(), secret,
                    response_nonce_length, U8(salt), salt.size()) ||
      !HKDF_expand(key, key_length, EVP_sha256(), prk, prk_length,
                   U8("key"), 3) ||
      !HKDF_expand(aead_nonce, nonce_length, EVP_sha256(), prk, prk_length,
                   U8("nonce"), 5)) {
    return std::nullopt;
  }
  EVP_AEAD_CTX aead_ctx;
  if (!EVP_AEAD_CTX_init(&aead_ctx, aead, key, key_length,
                         EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr)) {
    return std::nullopt;
  }
  const std::string_view ciphertext =
      encapsulated_response.substr(response_nonce_length);
  // The plaintext is shorter than the ciphertext by the tag, so this is enough room; it is cut to
  // the real length after opening.
  std::string plaintext(ciphertext.size(), '\0');
  size_t plaintext_length = 0;
  const int ok = EVP_AEAD_CTX_open(
      &aead_ctx, reinterpret_cast<uint8_t*>(plaintext.data()),
      &plaintext_length, plaintext.size(), aead_nonce, nonce_length,
      U8(ciphertext), ciphertext.size(), nullptr, 0);
  // Released before the result is looked at, so that failure and success both clean up.
  EVP_AEAD_CTX_cleanup(&aead_ctx);
  if (!ok) return std::nullopt;
  plaintext.resize(plaintext_length);
  return ObliviousHttpResponse(std::move(plaintext));
}

}  // namespace network
