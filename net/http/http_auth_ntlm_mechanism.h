// HttpAuthNtlmMechanism: the three NTLM rounds. The first token is the
// NEGOTIATE_MESSAGE; the server's CHALLENGE_MESSAGE then yields the
// AUTHENTICATE_MESSAGE. The identity is chosen once, in the first round.
// The host name, the random client challenge and the client time come
// from process-wide providers that tests replace.

#ifndef NET_HTTP_HTTP_AUTH_NTLM_MECHANISM_H_
#define NET_HTTP_HTTP_AUTH_NTLM_MECHANISM_H_

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "net/http/http_auth_mechanism.h"
#include "net/http/ntlm_client.h"

namespace net {

class HttpAuthNtlmMechanism : public HttpAuthMechanism {
 public:
  // Units of 100 ns since 1601-01-01.
  using TimeProvider = uint64_t (*)();
  using RandomProvider = void (*)(std::span<uint8_t> out);
  using HostNameProvider = std::string (*)();

  // Replaces a provider process-wide; returns the previous one.
  static TimeProvider SetTimeProviderForTesting(TimeProvider provider);
  static RandomProvider SetRandomProviderForTesting(RandomProvider provider);
  static HostNameProvider SetHostNameProviderForTesting(
      HostNameProvider provider);

  explicit HttpAuthNtlmMechanism(const HttpAuthPreferences* preferences);
  ~HttpAuthNtlmMechanism() override;

  [[nodiscard]] bool Init(const SourcedNetLog& net_log) override;
  bool NeedsIdentity() const override;
  bool AllowsExplicitCredentials() const override;
  AuthorizationResult ParseChallenge(
      const AuthChallengeTokenizer& challenge) override;
  [[nodiscard]] int GenerateAuthToken(const AuthCredentials* credentials,
                                      const std::string& spn,
                                      const std::string& channel_bindings,
                                      std::string* auth_token,
                                      const SourcedNetLog& net_log,
                                      NetCompletionCallback callback) override;
  void SetDelegation(DelegationType delegation_type) override;

 private:
  NtlmClient ntlm_client_;
  std::string challenge_token_;
  bool first_token_sent_ = false;
};

}  // namespace net

#endif  // NET_HTTP_HTTP_AUTH_NTLM_MECHANISM_H_
