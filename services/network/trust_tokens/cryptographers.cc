/*
 * Adapts the VOPRF client to the string interfaces of issuance and redemption. Both classes need a
 * successful Initialize() first; until then their other calls fail with false or nullopt. Issuance
 * then adds keys, sends a base64 request and turns the response into tokens plus the key that
 * issued them, while redemption builds its request from a token, the top-level origin and the
 * clock.
 */
#include "services/network/trust_tokens/cryptographers.h"

#include <span>
#include <utility>

#include "base/base64.h"
#include "services/network/trust_tokens/redemption_and_signing.h"
#include "services/network/trust_tokens/voprf_client.h"

namespace network {

namespace {

// Views the text without copying it, so the text must outlive the span.
std::span<const uint8_t> AsBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::unique_ptr<voprf::Client> NewClient(int32_t batch_size) {
  // Checked before the cast, which would turn -1 into the largest size_t.
  if (batch_size < 0) return nullptr;
  return std::make_unique<voprf::Client>(static_cast<size_t>(batch_size));
}

}  // namespace

BoringsslIssuanceCryptographer::BoringsslIssuanceCryptographer() = default;
BoringsslIssuanceCryptographer::~BoringsslIssuanceCryptographer() = default;

bool BoringsslIssuanceCryptographer::Initialize(int32_t batch_size) {
  client_ = NewClient(batch_size);
  // The keys belonged to the client that went.
  keys_.clear();
  return client_ != nullptr;
}

bool BoringsslIssuanceCryptographer::AddKey(std::string_view key) {
  if (!client_) return false;
  std::optional<size_t> index = client_->AddKey(AsBytes(key));
  if (!index) return false;
  // Kept under the client's own index, because a finished issuance names its key by that index
  // alone.
  keys_[*index] = std::string(key);
  return true;
}

std::optional<std::string> BoringsslIssuanceCryptographer::BeginIssuance(
    size_t count) {
  if (!client_) return std::nullopt;
  std::optional<voprf::Bytes> request = client_->BeginIssuance(count);
  if (!request) return std::nullopt;
  return base::EncodeBase64(*request);
}

std::optional<IssuedTokens> BoringsslIssuanceCryptographer::ConfirmIssuance(
    std::string_view response) {
  if (!client_) return std::nullopt;
  std::string bytes;
  if (!base::DecodeBase64(response, &bytes, base::Base64DecodePolicy::kStrict))
    return std::nullopt;
  std::optional<voprf::Client::Issued> issued =
      client_->FinishIssuance(AsBytes(bytes));
  if (!issued) return std::nullopt;
  IssuedTokens tokens;
  // Looked up with find() so that an unknown index leaves verification_key empty and adds no entry
  // to the map.
  auto key = keys_.find(issued->key_index);
  if (key != keys_.end()) tokens.verification_key = key->second;
  for (const voprf::Bytes& token : issued->tokens)
    tokens.tokens.emplace_back(token.begin(), token.end());
  return tokens;
}

BoringsslRedemptionCryptographer::BoringsslRedemptionCryptographer(
    base::WallClockSource* clock)
    : clock_(clock) {}

BoringsslRedemptionCryptographer::~BoringsslRedemptionCryptographer() = default;

bool BoringsslRedemptionCryptographer::Initialize(int32_t batch_size) {
  client_ = NewClient(batch_size);
  return client_ != nullptr;
}

std::optional<std::string> BoringsslRedemptionCryptographer::BeginRedemption(
    std::string_view token, const url::SecurityOrigin& top_level) {
  if (!client_) return std::nullopt;
  // One reading gives both the data's timestamp and the request's time.
  const int64_t since_epoch =
      (clock_->Now() - base::WallTime::UnixEpoch()).InMicroseconds();
  // A clock set before 1970 would wrap to a huge unsigned timestamp.
  if (since_epoch < 0) return std::nullopt;
  // Fractions are dropped: 1999999 microseconds give 1 second.
  const uint64_t seconds = static_cast<uint64_t>(since_epoch / 1000000);
  std::optional<std::vector<uint8_t>> data =
      BuildRedemptionData(top_level, seconds);
  if (!data) return std::nullopt;
  // A static call that does not use client_; the check above just enforces that Initialize() came
  // first.
  std::optional<voprf::Bytes> request =
      voprf::Client::BeginRedemption(AsBytes(token), *data, seconds);
  if (!request) return std::nullopt;
  return base::EncodeBase64(*request);
}

std::optional<std::string> BoringsslRedemptionCryptographer::ConfirmRedemption(
    std::string_view response) {
  if (!client_) return std::nullopt;
  // The response text itself is the result, handed back without decoding.
  return std::string(response);
}

}  // namespace network
