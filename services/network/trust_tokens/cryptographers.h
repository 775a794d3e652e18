// The token cryptography behind issuance and redemption, as virtual
// interfaces. The shipped implementations need BoringSSL's client of the
// PST version 1 VOPRF method, which the BoringSSL package on this system
// lacks: their `Initialize` fails, so every later call answers false or
// nothing, the failure paths the helpers already handle.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_CRYPTOGRAPHERS_H_
#define SERVICES_NETWORK_TRUST_TOKENS_CRYPTOGRAPHERS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/security_origin.h"

namespace network {

struct IssuedTokens {
  std::string verification_key;
  std::vector<std::string> tokens;
};

class IssuanceCryptographer {
 public:
  virtual ~IssuanceCryptographer() = default;
  virtual bool Initialize(int32_t batch_size) = 0;
  virtual bool AddKey(std::string_view key) = 0;
  // The base64 issuance request for `count` tokens.
  virtual std::optional<std::string> BeginIssuance(size_t count) = 0;
  // Strict base64 response text in, tokens out.
  virtual std::optional<IssuedTokens> ConfirmIssuance(
      std::string_view response) = 0;
};

class RedemptionCryptographer {
 public:
  virtual ~RedemptionCryptographer() = default;
  virtual bool Initialize(int32_t batch_size) = 0;
  virtual std::optional<std::string> BeginRedemption(
      std::string_view token, const url::SecurityOrigin& top_level) = 0;
  virtual std::optional<std::string> ConfirmRedemption(
      std::string_view response) = 0;
};

class BoringsslIssuanceCryptographer : public IssuanceCryptographer {
 public:
  bool Initialize(int32_t batch_size) override;
  bool AddKey(std::string_view key) override;
  std::optional<std::string> BeginIssuance(size_t count) override;
  std::optional<IssuedTokens> ConfirmIssuance(
      std::string_view response) override;

 private:
  bool has_client_ = false;
};

class BoringsslRedemptionCryptographer : public RedemptionCryptographer {
 public:
  bool Initialize(int32_t batch_size) override;
  std::optional<std::string> BeginRedemption(
      std::string_view token, const url::SecurityOrigin& top_level) override;
  std::optional<std::string> ConfirmRedemption(
      std::string_view response) override;

 private:
  bool has_client_ = false;
};

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_CRYPTOGRAPHERS_H_
