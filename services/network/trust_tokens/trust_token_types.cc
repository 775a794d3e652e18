/*
 * Maps operation types, statuses and factory outcomes to log texts, network errors and histogram
 * names, and finds internal headers among a request's header names. The functions keep no state;
 * they work from switches and one constant table. The histogram names are built from the same
 * operation names that OperationTypeName returns, so changing one of those renames the histograms
 * too.
 */
#include "services/network/trust_tokens/trust_token_types.h"

#include "base/check.h"
#include "base/strings/string_util.h"

namespace network {

namespace {

// The order is the lookup priority of FindInternalHeader, and the spelling here is what it
// returns. The array has static storage, so the span handed out by TrustTokenRequestHeaders stays
// valid.
constexpr const char* kInternalHeaders[] = {
    "Sec-Signature",
    "Sec-Redemption-Record",
    "Sec-Time",
    "Sec-Private-State-Token",
    "Sec-Private-State-Token-Crypto-Version",
    "Sec-Private-State-Tokens-Additional-Signing-Data",
    "Sec-Private-State-Token-Lifetime",
};

}  // namespace

const char* OperationTypeName(TrustTokenOperationType type) {
  switch (type) {
    case TrustTokenOperationType::kIssuance:
      return "Issuance";
    case TrustTokenOperationType::kRedemption:
      return "Redemption";
    case TrustTokenOperationType::kSigning:
      return "Signing";
  }
  // Reached only by a value outside the enum, such as a cast 3. The switch has no default, which
  // lets a compiler warn when a new type lacks a case.
  CHECK(false) << "operation type " << static_cast<int>(type);
  return "";
}

// Already existing and locally fulfilled count as successes although no request goes out for them.
bool IsSuccessForMetrics(TrustTokenOperationStatus status) {
  return status == TrustTokenOperationStatus::kOk ||
         status == TrustTokenOperationStatus::kAlreadyExists ||
         status ==
             TrustTokenOperationStatus::kOperationSuccessfullyFulfilledLocally;
}

// The two statuses that yield -507 are the ones besides kOk that IsSuccessForMetrics accepts; keep
// both lists in step.
int NetErrorForBeginStatus(TrustTokenOperationStatus status) {
  if (status == TrustTokenOperationStatus::kOk) return 0;
  if (status == TrustTokenOperationStatus::kAlreadyExists ||
      status ==
          TrustTokenOperationStatus::kOperationSuccessfullyFulfilledLocally) {
    return kNetErrorTrustTokenOperationSuccessWithoutSendingRequest;
  }
  return kNetErrorTrustTokenOperationFailed;
}

// Supplies the dots itself, so `base` must not end in one: "Net.TrustTokens.OperationBeginTime"
// with signing and kOk gives "Net.TrustTokens.OperationBeginTime.Success.Signing".
std::string OperationHistogramName(std::string_view base,
                                   TrustTokenOperationType type,
                                   TrustTokenOperationStatus status) {
  std::string name(base);
  name += IsSuccessForMetrics(status) ? ".Success." : ".Failure.";
  name += OperationTypeName(type);
  return name;
}

const char* FactoryOutcomeText(RequestHelperFactoryOutcome outcome) {
  switch (outcome) {
    case RequestHelperFactoryOutcome::kSuccessfullyCreatedAnIssuanceHelper:
      return "Successfully created an issuance helper";
    case RequestHelperFactoryOutcome::kSuccessfullyCreatedARedemptionHelper:
      return "Successfully created a redemption helper";
    case RequestHelperFactoryOutcome::kSuccessfullyCreatedASigningHelper:
      return "Successfully created a signing helper";
    case RequestHelperFactoryOutcome::kEmptyIssuersParameter:
      return "Empty 'issuers' parameter";
    case RequestHelperFactoryOutcome::kUnsuitableIssuerInIssuersParameter:
      return "Unsuitable issuer in 'issuers' parameter";
    case RequestHelperFactoryOutcome::kUnsuitableTopFrameOrigin:
      return "Unsuitable top frame origin";
    case RequestHelperFactoryOutcome::
        kRequestRejectedDueToBearingAnInternalTrustTokensHeader:
      return "Request rejected due to bearing an internal Trust Tokens header";
    case RequestHelperFactoryOutcome::kRejectedByAuthorizer:
      return "Rejected by authorizer (check cookie settings?)";
  }
  CHECK(false) << "factory outcome " << static_cast<int>(outcome);
  return "";
}

TrustTokenOperationStatus FactoryOutcomeStatus(
    RequestHelperFactoryOutcome outcome) {
  switch (outcome) {
    case RequestHelperFactoryOutcome::kSuccessfullyCreatedAnIssuanceHelper:
    case RequestHelperFactoryOutcome::kSuccessfullyCreatedARedemptionHelper:
    case RequestHelperFactoryOutcome::kSuccessfullyCreatedASigningHelper:
      return TrustTokenOperationStatus::kOk;
    case RequestHelperFactoryOutcome::kUnsuitableTopFrameOrigin:
      return TrustTokenOperationStatus::kFailedPrecondition;
    case RequestHelperFactoryOutcome::kRejectedByAuthorizer:
      return TrustTokenOperationStatus::kUnauthorized;
    // Covers empty issuers, an unsuitable issuer and an internal header on the request. A newly
    // added outcome also lands here until it gets its own case, whereas FactoryOutcomeText would
    // stop on it.
    default:
      return TrustTokenOperationStatus::kInvalidArgument;
  }
}

std::string FactoryOutcomeHistogramName(TrustTokenOperationType type) {
  // The explicit std::string is needed because two C strings cannot be joined with +.
  return std::string("Net.TrustTokens.RequestHelperFactoryOutcome.") +
         OperationTypeName(type);
}

std::span<const char* const> TrustTokenRequestHeaders() {
  return kInternalHeaders;
}

std::optional<std::string> FindInternalHeader(
    std::span<const std::string> header_names) {
  // The table is the outer loop, so its order decides, not the request's:
  // "sec-private-state-token-lifetime" followed by "SEC-TIME" yields "Sec-Time".
  for (const char* internal : kInternalHeaders) {
    const std::string lower = base::LowercaseAscii(internal);
    for (const std::string& name : header_names) {
      if (base::LowercaseAscii(name) == lower) return std::string(internal);
    }
  }
  return std::nullopt;
}

}  // namespace network
