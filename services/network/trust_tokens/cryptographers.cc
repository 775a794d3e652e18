#include "services/network/trust_tokens/cryptographers.h"

namespace network {

// No client can be made: the token method is missing from the library.
bool BoringsslIssuanceCryptographer::Initialize(int32_t) {
  has_client_ = false;
  return false;
}

bool BoringsslIssuanceCryptographer::AddKey(std::string_view) {
  return has_client_;
}

std::optional<std::string> BoringsslIssuanceCryptographer::BeginIssuance(
    size_t) {
  return std::nullopt;
}

std::optional<IssuedTokens> BoringsslIssuanceCryptographer::ConfirmIssuance(
    std::string_view) {
  return std::nullopt;
}

bool BoringsslRedemptionCryptographer::Initialize(int32_t) {
  has_client_ = false;
  return false;
}

std::optional<std::string> BoringsslRedemptionCryptographer::BeginRedemption(
    std::string_view, const url::SecurityOrigin&) {
  return std::nullopt;
}

std::optional<std::string> BoringsslRedemptionCryptographer::ConfirmRedemption(
    std::string_view) {
  return std::nullopt;
}

}  // namespace network
