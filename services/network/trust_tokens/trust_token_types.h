// The vocabulary shared by the private-state-token operations: operation
// types and statuses, the factory's outcomes, the request headers only this
// layer may set, and the names of the operations' histograms.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_TYPES_H_
#define SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_TYPES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace network {

enum class TrustTokenOperationType : int32_t {
  kIssuance = 0,
  kRedemption = 1,
  kSigning = 2,
};

enum class TrustTokenOperationStatus : int32_t {
  kOk = 0,
  kInvalidArgument = 1,
  kMissingIssuerKeys = 2,
  kFailedPrecondition = 3,
  kResourceExhausted = 4,
  kAlreadyExists = 5,
  kResourceLimited = 6,
  kUnauthorized = 7,
  kBadResponse = 8,
  kInternalError = 9,
  kUnknownError = 10,
  kOperationSuccessfullyFulfilledLocally = 11,
  kSiteIssuerLimit = 12,
};

inline constexpr int kNetErrorTrustTokenOperationFailed = -506;
inline constexpr int kNetErrorTrustTokenOperationSuccessWithoutSendingRequest =
    -507;

// "Issuance", "Redemption" or "Signing"; any other value is a fatal check.
const char* OperationTypeName(TrustTokenOperationType type);

// 0, 5 and 11 count as success in the metrics.
bool IsSuccessForMetrics(TrustTokenOperationStatus status);

// The network error a failed begin step hands back: -507 for 5 and 11,
// -506 for every other status but Ok (0 for Ok).
int NetErrorForBeginStatus(TrustTokenOperationStatus status);

// `base` + ".Success." or ".Failure." + the operation's name.
std::string OperationHistogramName(std::string_view base,
                                   TrustTokenOperationType type,
                                   TrustTokenOperationStatus status);

enum class RequestHelperFactoryOutcome : int32_t {
  kSuccessfullyCreatedAnIssuanceHelper = 0,
  kSuccessfullyCreatedARedemptionHelper = 1,
  kSuccessfullyCreatedASigningHelper = 2,
  kEmptyIssuersParameter = 3,
  kUnsuitableIssuerInIssuersParameter = 4,
  kUnsuitableTopFrameOrigin = 5,
  kRequestRejectedDueToBearingAnInternalTrustTokensHeader = 6,
  kRejectedByAuthorizer = 7,
};
inline constexpr int kRequestHelperFactoryOutcomeCount = 8;

const char* FactoryOutcomeText(RequestHelperFactoryOutcome outcome);
TrustTokenOperationStatus FactoryOutcomeStatus(
    RequestHelperFactoryOutcome outcome);
// "Net.TrustTokens.RequestHelperFactoryOutcome." + the operation's name.
std::string FactoryOutcomeHistogramName(TrustTokenOperationType type);

// The seven private-state-token request headers, which only this layer
// sets, in the order they are looked up.
std::span<const char* const> TrustTokenRequestHeaders();
// The first internal header among `header_names` (compared without case).
std::optional<std::string> FindInternalHeader(
    std::span<const std::string> header_names);

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_TRUST_TOKEN_TYPES_H_
