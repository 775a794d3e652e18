// The token cryptography behind issuance and redemption, as virtual
// interfaces, and their implementations by the PST version 1 VOPRF method
// (voprf_client.h), built on BoringSSL's curve, big-number and hash calls:
// the BoringSSL package on this system has no client of that method.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_CRYPTOGRAPHERS_H_
#define SERVICES_NETWORK_TRUST_TOKENS_CRYPTOGRAPHERS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time/clock_source.h"
#include "url/security_origin.h"

namespace network {

struct IssuedTokens {
  std::string verification_key;
  std::vector<std::string> tokens;
};

class IssuanceCryptographer {
 public:
  virtual ~IssuanceCryptographer() = default;
  [[nodiscard]] virtual bool Initialize(int32_t batch_size) = 0;
  [[nodiscard]] virtual bool AddKey(std::string_view key) = 0;
  // The base64 issuance request for `count` tokens.
  [[nodiscard]] virtual std::optional<std::string> BeginIssuance(
      size_t count) = 0;
  // Strict base64 response text in, tokens out.
  [[nodiscard]] virtual std::optional<IssuedTokens> ConfirmIssuance(
      std::string_view response) = 0;
};

class RedemptionCryptographer {
 public:
  virtual ~RedemptionCryptographer() = default;
  [[nodiscard]] virtual bool Initialize(int32_t batch_size) = 0;
  [[nodiscard]] virtual std::optional<std::string> BeginRedemption(
      std::string_view token, const url::SecurityOrigin& top_level) = 0;
  [[nodiscard]] virtual std::optional<std::string> ConfirmRedemption(
      std::string_view response) = 0;
};

namespace voprf {
class Client;
}  // namespace voprf

class BoringsslIssuanceCryptographer : public IssuanceCryptographer {
 public:
  BoringsslIssuanceCryptographer();
  ~BoringsslIssuanceCryptographer() override;

  // A negative size leaves no client; sizes above the method's limit are
  // capped there.
  [[nodiscard]] bool Initialize(int32_t batch_size) override;
  [[nodiscard]] bool AddKey(std::string_view key) override;
  [[nodiscard]] std::optional<std::string> BeginIssuance(size_t count) override;
  [[nodiscard]] std::optional<IssuedTokens> ConfirmIssuance(
      std::string_view response) override;

 private:
  std::unique_ptr<voprf::Client> client_;
  // The bytes of each key the client holds, by the index it gave the key.
  std::map<size_t, std::string> keys_;
};

class BoringsslRedemptionCryptographer : public RedemptionCryptographer {
 public:
  // `clock` gives the redemption time; it must outlive the cryptographer.
  explicit BoringsslRedemptionCryptographer(
      base::WallClockSource* clock =
          base::DefaultClocks::Get<base::WallClockSource>());
  ~BoringsslRedemptionCryptographer() override;

  [[nodiscard]] bool Initialize(int32_t batch_size) override;
  [[nodiscard]] std::optional<std::string> BeginRedemption(
      std::string_view token, const url::SecurityOrigin& top_level) override;
  [[nodiscard]] std::optional<std::string> ConfirmRedemption(
      std::string_view response) override;

 private:
  base::WallClockSource* clock_;
  std::unique_ptr<voprf::Client> client_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_CRYPTOGRAPHERS_H_
