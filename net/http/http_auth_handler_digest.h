// HttpAuthHandlerDigest: the Digest scheme of RFC 7616, with the RFC 2617
// forms it keeps. MD5, MD5-sess, SHA-256 and SHA-256-sess; qop "auth" or
// none; userhash. The realm is kept twice: decoded from ISO-8859-1 to
// UTF-8 for the cache and the user, and as received for the digests and
// the header.

#ifndef NET_HTTP_HTTP_AUTH_HANDLER_DIGEST_H_
#define NET_HTTP_HTTP_AUTH_HANDLER_DIGEST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/http/http_auth_handler.h"
#include "net/http/http_auth_handler_factory.h"

namespace net {

class HttpAuthHandlerDigest : public HttpAuthHandler {
 public:
  // Makes the client nonce of each token.
  class NonceGenerator {
   public:
    NonceGenerator();
    NonceGenerator(const NonceGenerator&) = delete;
    NonceGenerator& operator=(const NonceGenerator&) = delete;
    virtual ~NonceGenerator();

    virtual std::string GenerateNonce() const = 0;
  };

  // 8 random bytes as 16 lower-case hexadecimal characters.
  class DynamicNonceGenerator : public NonceGenerator {
   public:
    DynamicNonceGenerator();
    std::string GenerateNonce() const override;
  };

  // The same nonce every time: for byte-exact tests.
  class FixedNonceGenerator : public NonceGenerator {
   public:
    explicit FixedNonceGenerator(std::string_view nonce);
    std::string GenerateNonce() const override;

   private:
    const std::string nonce_;
  };

  class Factory : public HttpAuthHandlerFactory {
   public:
    // With a DynamicNonceGenerator.
    Factory();
    ~Factory() override;

    // Replaces the generator; handlers made earlier must be gone.
    void set_nonce_generator(std::unique_ptr<const NonceGenerator> generator);

    [[nodiscard]] int CreateAuthHandler(
        const AuthChallengeTokenizer& challenge, AuthTarget target,
        const SSLInfo& ssl_info,
        const NetworkAnonymizationKey& anonymization_key,
        const url::SchemeHostPortTuple& origin, CreateReason reason,
        int nonce_count, const SourcedNetLog& net_log,
        HostResolver* host_resolver,
        std::unique_ptr<HttpAuthHandler>* handler) override;

   private:
    std::unique_ptr<const NonceGenerator> nonce_generator_;
  };

  enum class DigestAlgorithm : int32_t {
    kUnspecified = 0,
    kMd5 = 1,
    kMd5Sess = 2,
    kSha256 = 3,
    kSha256Sess = 4,
  };

  enum class DigestQop : int32_t {
    kUnspecified = 0,
    kAuth = 1,
  };

  // `nonce_generator` is not owned and must outlive the handler.
  HttpAuthHandlerDigest(int nonce_count, const NonceGenerator* nonce_generator);
  ~HttpAuthHandlerDigest() override;

  const std::string& nonce() const { return nonce_; }
  const std::string& domain() const { return domain_; }
  const std::string& opaque() const { return opaque_; }
  bool stale() const { return stale_; }
  DigestAlgorithm algorithm() const { return algorithm_; }
  DigestQop qop() const { return qop_; }
  bool userhash() const { return userhash_; }
  // The realm parameter as received, unconverted.
  const std::string& received_realm() const { return received_realm_; }

  // "MD5", "MD5-sess", "SHA-256", "SHA-256-sess"; empty for unspecified.
  static std::string_view AlgorithmToString(DigestAlgorithm algorithm);

  // The response digest (lower-case hexadecimal) of the handler's state.
  std::string AssembleResponseDigest(std::string_view method,
                                     std::string_view path,
                                     const AuthCredentials& credentials,
                                     std::string_view cnonce,
                                     std::string_view nc) const;
  // The whole "Digest ..." header value.
  std::string AssembleCredentials(std::string_view method,
                                  std::string_view path,
                                  const AuthCredentials& credentials,
                                  std::string_view cnonce,
                                  int nonce_count) const;

 protected:
  [[nodiscard]] bool Init(
      const AuthChallengeTokenizer& challenge, const SSLInfo& ssl_info,
      const NetworkAnonymizationKey& anonymization_key) override;
  [[nodiscard]] int GenerateAuthTokenImpl(const AuthCredentials* credentials,
                                          const HttpRequestInfo& request,
                                          NetCompletionCallback callback,
                                          std::string* auth_token) override;
  AuthorizationResult HandleAnotherChallengeImpl(
      const AuthChallengeTokenizer& challenge) override;

 private:
  [[nodiscard]] bool ParseChallengeProperty(std::string_view name,
                                            std::string_view value);
  // The request's method and path for the digest: CONNECT and host:port
  // when a proxy is asked to tunnel.
  void GetRequestMethodAndPath(const HttpRequestInfo& request,
                               std::string* method, std::string* path) const;
  // H of the algorithm, as lower-case hexadecimal.
  std::string Hash(std::string_view data) const;

  std::string nonce_;
  std::string domain_;
  std::string opaque_;
  bool stale_ = false;
  DigestAlgorithm algorithm_ = DigestAlgorithm::kUnspecified;
  DigestQop qop_ = DigestQop::kUnspecified;
  bool userhash_ = false;
  std::string received_realm_;
  int nonce_count_;
  const NonceGenerator* nonce_generator_;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_HANDLER_DIGEST_H_
