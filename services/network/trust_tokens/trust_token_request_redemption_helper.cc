/*
 * Carries a redemption from the request headers to a stored redemption record, and supplies the
 * response header functions that the issuance helper uses as well. Begin settles the issuer and
 * keeps the verification key of the prepared token; Finalize confirms the response, then stores
 * the record with that key, its lifetime and its creation time. Finalize relies on a successful
 * Begin for both the issuer and the key. Confirmation runs inline here, not on a worker, so
 * Finalize answers before it returns.
 */
#include "services/network/trust_tokens/trust_token_request_redemption_helper.h"

#include <algorithm>
#include <utility>

#include "base/strings/string_util.h"
#include "services/network/trust_tokens/redemption_and_signing.h"

namespace network {

namespace {

constexpr char kTokenHeader[] = "Sec-Private-State-Token";
constexpr char kLifetimeHeader[] = "Sec-Private-State-Token-Lifetime";
constexpr net::NetLogEventType kBeginEvent =
    net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_REDEMPTION;
constexpr net::NetLogEventType kFinalizeEvent =
    net::NetLogEventType::TRUST_TOKEN_OPERATION_FINALIZE_REDEMPTION;

// Header names are compared without regard to case, so "sec-private-state-token" matches
// kTokenHeader.
bool SameName(std::string_view a, std::string_view b) {
  return base::LowercaseAscii(a) == base::LowercaseAscii(b);
}

}  // namespace

// Removes every line with that name, not just the first, and keeps the others in order. A list
// without a match is left as it was.
void RemoveResponseHeader(TrustTokenResponseHeaders* headers,
                          std::string_view name) {
  headers->erase(std::remove_if(headers->begin(), headers->end(),
                                [name](const auto& line) {
                                  return SameName(line.first, name);
                                }),
                 headers->end());
}

// No matching line gives nullopt, while a line with an empty value gives an empty string. Issuance
// depends on the difference: the first is a bad response, the second is stored as tokens without a
// key.
std::optional<std::string> FirstResponseHeaderValue(
    const TrustTokenResponseHeaders& headers, std::string_view name) {
  for (const auto& [line_name, value] : headers) {
    if (!SameName(line_name, name)) continue;
    // A line may hold a list: "a, b" is the values a and b.
    const std::string_view line = value;
    // Without a comma, find returns npos and substr takes the whole line; for " a , b" the result
    // is "a".
    return std::string(
        base::TrimWhitespaceAscii(line.substr(0, line.find(','))));
  }
  return std::nullopt;
}

TrustTokenRequestRedemptionHelper::TrustTokenRequestRedemptionHelper(
    TrustTokenSuitableOrigin top_frame_origin, int32_t redemption_option,
    RedemptionStore* store,
    std::unique_ptr<RedemptionCryptographer> cryptographer,
    base::WallClockSource* clock, net::SourcedNetLog net_log)
    : top_frame_origin_(std::move(top_frame_origin)),
      redemption_option_(redemption_option),
      store_(store),
      cryptographer_(std::move(cryptographer)),
      clock_(clock),
      net_log_(std::move(net_log)) {}

TrustTokenRequestRedemptionHelper::~TrustTokenRequestRedemptionHelper() =
    default;

void TrustTokenRequestRedemptionHelper::Begin(const url::CanonicalURL& url,
                                              BeginDone done) {
  net_log_.BeginEvent(kBeginEvent);
  // Assigned even when the URL is refused, which leaves it empty and the report without an issuer.
  issuer_ = TrustTokenSuitableOrigin::Create(url);
  if (!issuer_) {
    EndTokenOperationEvent(net_log_, kBeginEvent,
                           "Unsuitable issuer URL (request destination)");
    std::move(done).Run(std::nullopt, TrustTokenOperationStatus::kInvalidArgument);
    return;
  }
  RedemptionStore::Prepared prepared = store_->PrepareRedemption(
      *issuer_, top_frame_origin_, redemption_option_, cryptographer_.get());
  EndTokenOperationEvent(net_log_, kBeginEvent);
  if (prepared.status != TrustTokenOperationStatus::kOk) {
    std::move(done).Run(std::nullopt, prepared.status);
    return;
  }
  // Kept only when preparation succeeded; Finalize copies it into the record.
  token_verification_key_ = std::move(prepared.token_verification_key);
  std::move(done).Run(std::move(prepared.headers), TrustTokenOperationStatus::kOk);
}

void TrustTokenRequestRedemptionHelper::Finalize(
    TrustTokenResponseHeaders* headers, FinalizeDone done) {
  net_log_.BeginEvent(kFinalizeEvent);
  std::optional<std::string> value = FirstResponseHeaderValue(*headers, kTokenHeader);
  if (!value) {
    EndTokenOperationEvent(net_log_, kFinalizeEvent,
                           "Response missing Trust Tokens header");
    // The lifetime header is removed on each way out of Finalize, so the caller never gets it
    // back, even after a failure.
    RemoveResponseHeader(headers, kLifetimeHeader);
    std::move(done).Run(TrustTokenOperationStatus::kBadResponse);
    return;
  }
  std::optional<std::string> record = cryptographer_->ConfirmRedemption(*value);
  // Placed before the record is checked, so the token header is gone whether or not confirmation
  // succeeded.
  RemoveResponseHeader(headers, kTokenHeader);
  if (!record) {
    EndTokenOperationEvent(net_log_, kFinalizeEvent, "RR validation failed");
    RemoveResponseHeader(headers, kLifetimeHeader);
    std::move(done).Run(TrustTokenOperationStatus::kBadResponse);
    return;
  }
  // Has to be read before the next statement removes the header; a missing header reaches the
  // parser as nullopt.
  std::optional<int64_t> lifetime =
      ParseRedemptionLifetime(FirstResponseHeaderValue(*headers, kLifetimeHeader));
  RemoveResponseHeader(headers, kLifetimeHeader);
  TrustTokenRedemptionRecord stored;
  stored.set_body(std::move(*record));
  stored.set_token_verification_key(token_verification_key_);
  // Left unset when no lifetime was parsed, so the record can tell "none given" from a lifetime of
  // zero.
  if (lifetime) stored.set_lifetime(*lifetime);
  // Stamped in microseconds from the clock passed to the constructor, so a caller can control the
  // time.
  stored.mutable_creation_time()->set_value(clock_->Now().ToMicroseconds());
  const TrustTokenOperationStatus status =
      store_->StoreRedemptionRecord(*issuer_, top_frame_origin_, std::move(stored));
  // Logs a plain end whatever the store answered; a failure to store is visible only in the status
  // given to done.
  EndTokenOperationEvent(net_log_, kFinalizeEvent);
  std::move(done).Run(status);
}

// Unlike the issuance report it sets no token count, and the issuer is present only once Begin has
// accepted one.
TokenOperationReport TrustTokenRequestRedemptionHelper::BuildOperationResult(
    TrustTokenOperationStatus status) {
  TokenOperationReport report;
  report.type = TrustTokenOperationType::kRedemption;
  report.status = status;
  report.top_level_origin = top_frame_origin_.origin();
  if (issuer_) report.issuer = issuer_->origin();
  return report;
}

}  // namespace network
