// Oblivious HTTP over HPKE: gateway key configurations, request
// encapsulation for a gateway and decryption of its responses. The suite
// supported is X25519 with HKDF-SHA256 and AES-128-GCM.

#ifndef SERVICES_NETWORK_OBLIVIOUS_HTTP_OBLIVIOUS_HTTP_CLIENT_H_
#define SERVICES_NETWORK_OBLIVIOUS_HTTP_OBLIVIOUS_HTTP_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct evp_hpke_ctx_st;

namespace network {

inline constexpr uint16_t kHpkeKemX25519HkdfSha256 = 0x0020;
inline constexpr uint16_t kHpkeKdfHkdfSha256 = 0x0001;
inline constexpr uint16_t kHpkeAeadAes128Gcm = 0x0001;
inline constexpr uint16_t kHpkeAeadAes256Gcm = 0x0002;
inline constexpr uint16_t kHpkeAeadChaCha20Poly1305 = 0x0003;

struct OhttpKeyConfig {
  uint8_t key_id = 0;
  uint16_t kem_id = 0;
  std::string public_key;
  struct Suite {
    uint16_t kdf_id;
    uint16_t aead_id;
  };
  std::vector<Suite> suites;
};

class ObliviousHttpKeyConfigs {
 public:
  // Key configurations each prefixed by a 2-byte length. Suites naming a
  // KDF or AEAD this side cannot use are left out of their configuration.
  // Nothing when any configuration is malformed, names a KEM this side
  // cannot use or keeps no suite, or when there is none.
  [[nodiscard]] static std::optional<ObliviousHttpKeyConfigs>
  ParseConcatenatedKeys(std::span<const uint8_t> data);

  // The configuration with the highest key id and its first suite.
  const OhttpKeyConfig& PreferredConfig() const;
  std::optional<std::string> GetPublicKeyForId(uint8_t key_id) const;
  size_t NumKeys() const { return configs_.size(); }

 private:
  std::map<uint8_t, OhttpKeyConfig> configs_;
};

// What the sender keeps of one request to open its response.
class ObliviousHttpRequestContext {
 public:
  // An empty context opens nothing.
  ObliviousHttpRequestContext();
  ObliviousHttpRequestContext(ObliviousHttpRequestContext&&) noexcept;
  ObliviousHttpRequestContext& operator=(ObliviousHttpRequestContext&&) noexcept;
  ~ObliviousHttpRequestContext();

 private:
  friend class ObliviousHttpClient;
  friend class ObliviousHttpResponse;
  evp_hpke_ctx_st* hpke_ = nullptr;
  std::string encapsulated_key_;
};

struct ObliviousHttpRequest {
  // header || enc || ciphertext, the body of the relay request.
  std::string encapsulated;
  ObliviousHttpRequestContext context;
};

// A gateway's response, opened with the context of the request it answers.
class ObliviousHttpResponse {
 public:
  // Opens response nonce || ciphertext; nothing when it is too short to
  // hold both, when the context is empty or belongs to another request,
  // or when the ciphertext was altered.
  [[nodiscard]] static std::optional<ObliviousHttpResponse>
  CreateClientObliviousResponse(std::string_view encapsulated_response,
                                const ObliviousHttpRequestContext& context);

  const std::string& GetPlaintextData() const { return plaintext_; }

 private:
  explicit ObliviousHttpResponse(std::string plaintext)
      : plaintext_(std::move(plaintext)) {}
  std::string plaintext_;
};

class ObliviousHttpClient {
 public:
  // Nothing when the key does not suit the configuration.
  [[nodiscard]] static std::optional<ObliviousHttpClient> Create(
      std::string_view public_key, const OhttpKeyConfig& config);

  [[nodiscard]] std::optional<ObliviousHttpRequest> CreateObliviousHttpRequest(
      std::string_view plaintext) const;
  // The same with the HPKE ephemeral key derived from `seed`: tests only.
  [[nodiscard]] std::optional<ObliviousHttpRequest>
  CreateObliviousHttpRequestForTesting(std::string_view plaintext,
                                       std::span<const uint8_t> seed) const;

  // Opens an encapsulated response (response nonce || ciphertext): the
  // plaintext of ObliviousHttpResponse::CreateClientObliviousResponse.
  [[nodiscard]] std::optional<std::string> DecryptObliviousHttpResponse(
      std::string_view encapsulated_response,
      const ObliviousHttpRequestContext& context) const;

  const OhttpKeyConfig& config() const { return config_; }

 private:
  ObliviousHttpClient(std::string public_key, OhttpKeyConfig config);
  [[nodiscard]] std::optional<ObliviousHttpRequest> Encapsulate(
      std::string_view plaintext, std::span<const uint8_t> seed) const;

  std::string public_key_;
  OhttpKeyConfig config_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_OBLIVIOUS_HTTP_OBLIVIOUS_HTTP_CLIENT_H_
