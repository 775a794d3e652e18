#include "services/network/oblivious_http/oblivious_http_client.h"

#include <openssl/aead.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/hpke.h>

#include <algorithm>

#include "base/check.h"

namespace network {

namespace {

constexpr size_t kX25519PublicKeyLength = 32;
constexpr char kRequestLabel[] = "message/bhttp request";
constexpr char kResponseLabel[] = "message/bhttp response";
// AES-128-GCM.
constexpr size_t kAeadKeyLength = 16;
constexpr size_t kAeadNonceLength = 12;
constexpr size_t kResponseNonceLength = std::max(kAeadKeyLength, kAeadNonceLength);

uint16_t Read16(std::span<const uint8_t> data, size_t at) {
  return static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
}

bool Supported(const OhttpKeyConfig::Suite& suite) {
  return suite.kdf_id == kHpkeKdfHkdfSha256 &&
         suite.aead_id == kHpkeAeadAes128Gcm;
}

// key_id(1) kem_id(2) public key(32) suites length(2) suites(4 each).
std::optional<OhttpKeyConfig> ParseConfig(std::span<const uint8_t> data) {
  if (data.size() < 3) return std::nullopt;
  OhttpKeyConfig config;
  config.key_id = data[0];
  config.kem_id = Read16(data, 1);
  if (config.kem_id != kHpkeKemX25519HkdfSha256) return std::nullopt;
  size_t at = 3;
  if (data.size() < at + kX25519PublicKeyLength + 2) return std::nullopt;
  config.public_key.assign(data.begin() + at,
                           data.begin() + at + kX25519PublicKeyLength);
  at += kX25519PublicKeyLength;
  const size_t suites_length = Read16(data, at);
  at += 2;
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
  while (!data.empty()) {
    if (data.size() < 2) return std::nullopt;
    const size_t length = Read16(data, 0);
    if (data.size() < 2 + length) return std::nullopt;
    std::optional<OhttpKeyConfig> config = ParseConfig(data.subspan(2, length));
    if (!config) return std::nullopt;
    const uint8_t key_id = config->key_id;
    configs.configs_.emplace(key_id, std::move(*config));
    data = data.subspan(2 + length);
  }
  if (configs.configs_.empty()) return std::nullopt;
  return configs;
}

const OhttpKeyConfig& ObliviousHttpKeyConfigs::PreferredConfig() const {
  CHECK(!configs_.empty());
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
  other.hpke_ = nullptr;
}

ObliviousHttpRequestContext& ObliviousHttpRequestContext::operator=(
    ObliviousHttpRequestContext&& other) noexcept {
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
  CHECK(!seed.empty());
  return Encapsulate(plaintext, seed);
}

std::optional<ObliviousHttpRequest> ObliviousHttpClient::Encapsulate(
    std::string_view plaintext, std::span<const uint8_t> seed) const {
  const std::string header = Header(config_);
  std::string info = kRequestLabel;
  info.push_back('\0');
  info += header;

  ObliviousHttpRequest request;
  request.context.hpke_ = EVP_HPKE_CTX_new();
  CHECK(request.context.hpke_);
  uint8_t enc[EVP_HPKE_MAX_ENC_LENGTH];
  size_t enc_length = 0;
  int ok;
  if (seed.empty()) {
    ok = EVP_HPKE_CTX_setup_sender(
        request.context.hpke_, enc, &enc_length, sizeof(enc),
        EVP_hpke_x25519_hkdf_sha256(), EVP_hpke_hkdf_sha256(),
        EVP_hpke_aes_128_gcm(), U8(public_key_), public_key_.size(), U8(info),
        info.size());
  } else {
    ok = EVP_HPKE_CTX_setup_sender_with_seed_for_testing(
        request.context.hpke_, enc, &enc_length, sizeof(enc),
        EVP_hpke_x25519_hkdf_sha256(), EVP_hpke_hkdf_sha256(),
        EVP_hpke_aes_128_gcm(), U8(public_key_), public_key_.size(), U8(info),
        info.size(), seed.data(), seed.size());
  }
  if (!ok) return std::nullopt;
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
  if (!context.hpke_ ||
      encapsulated_response.size() < kResponseNonceLength + 16) {
    return std::nullopt;
  }
  uint8_t secret[kResponseNonceLength];
  if (!EVP_HPKE_CTX_export(context.hpke_, secret, sizeof(secret),
                           U8(kResponseLabel), sizeof(kResponseLabel) - 1)) {
    return std::nullopt;
  }
  const std::string_view nonce = encapsulated_response.substr(0, kResponseNonceLength);
  const std::string salt = context.encapsulated_key_ + std::string(nonce);
  uint8_t prk[EVP_MAX_MD_SIZE];
  size_t prk_length = 0;
  uint8_t key[kAeadKeyLength];
  uint8_t aead_nonce[kAeadNonceLength];
  if (!HKDF_extract(prk, &prk_length, EVP_sha256(), secret, sizeof(secret),
                    U8(salt), salt.size()) ||
      !HKDF_expand(key, sizeof(key), EVP_sha256(), prk, prk_length,
                   U8("key"), 3) ||
      !HKDF_expand(aead_nonce, sizeof(aead_nonce), EVP_sha256(), prk,
                   prk_length, U8("nonce"), 5)) {
    return std::nullopt;
  }
  EVP_AEAD_CTX aead;
  if (!EVP_AEAD_CTX_init(&aead, EVP_aead_aes_128_gcm(), key, sizeof(key),
                         EVP_AEAD_DEFAULT_TAG_LENGTH, nullptr)) {
    return std::nullopt;
  }
  const std::string_view ciphertext =
      encapsulated_response.substr(kResponseNonceLength);
  std::string plaintext(ciphertext.size(), '\0');
  size_t plaintext_length = 0;
  const int ok = EVP_AEAD_CTX_open(
      &aead, reinterpret_cast<uint8_t*>(plaintext.data()), &plaintext_length,
      plaintext.size(), aead_nonce, sizeof(aead_nonce), U8(ciphertext),
      ciphertext.size(), nullptr, 0);
  EVP_AEAD_CTX_cleanup(&aead);
  if (!ok) return std::nullopt;
  plaintext.resize(plaintext_length);
  return ObliviousHttpResponse(std::move(plaintext));
}

}  // namespace network
