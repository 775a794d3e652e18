/*
 * Attaches redemption records to a signing request, doing all its work before the request goes
 * out. `Begin()` gathers the records stored for the issuers under the top-level site, has them
 * built into headers and hands these to the callback. The response plays no part, so finalizing
 * only reports success. The callbacks run before the methods return.
 */
#include "services/network/trust_tokens/trust_token_request_helper.h"

#include "services/network/trust_tokens/redemption_and_signing.h"

namespace network {

void EndTokenOperationEvent(net::SourcedNetLog& net_log,
                            net::NetLogEventType type,
                            std::string_view outcome) {
  if (outcome.empty()) {
    net_log.EndEvent(type);
    return;
  }
  net_log.EndEventWithStringParams(type, "outcome", outcome);
}

TrustTokenRequestSigningHelper::TrustTokenRequestSigningHelper(
    TokenStore* store, Params params, net::SourcedNetLog net_log)
    : store_(store), params_(std::move(params)), net_log_(std::move(net_log)) {}

void TrustTokenRequestSigningHelper::Begin(const url::CanonicalURL&,
                                           BeginDone done) {
  net_log_.BeginEvent(net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_SIGNING);
  std::vector<std::pair<TrustTokenSuitableOrigin, std::string>> records;
  for (const TrustTokenSuitableOrigin& issuer : params_.issuers) {
    std::optional<std::string> body =
        store_->RetrieveRedemptionRecordBody(issuer, params_.top_level);
    // Issuers without a record are skipped, so the list may be empty; the headers are built all
    // the same.
    if (body) records.emplace_back(issuer, std::move(*body));
  }
  SigningHeaders built = BuildSigningHeaders(records);
  net::HttpRequestHeaders headers;
  headers.Put("Sec-Redemption-Record", built.redemption_record);
  if (built.crypto_version)
    headers.Put("Sec-Private-State-Token-Crypto-Version", *built.crypto_version);
  // The event ends before the callback runs, and nothing touches a member after it, so the
  // callback may destroy this helper.
  EndTokenOperationEvent(net_log_,
                         net::NetLogEventType::TRUST_TOKEN_OPERATION_BEGIN_SIGNING,
                         built.outcome);
  std::move(done).Run(std::move(headers), TrustTokenOperationStatus::kOk);
}

void TrustTokenRequestSigningHelper::Finalize(TrustTokenResponseHeaders*,
                                              FinalizeDone done) {
  std::move(done).Run(TrustTokenOperationStatus::kOk);
}

TokenOperationReport TrustTokenRequestSigningHelper::BuildOperationResult(
    TrustTokenOperationStatus status) {
  TokenOperationReport report;
  report.type = TrustTokenOperationType::kSigning;
  report.status = status;
  // The issuer stays unset, as a signing request can name several.
  report.top_level_origin = params_.top_level.origin();
  return report;
}

}  // namespace network
