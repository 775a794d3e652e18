// The one failure record of device-bound sessions: a fixed error number that
// the session service classifies, with details of the fetch that ended in
// it when a request was made.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_ERROR_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_ERROR_H_

#include <cstdint>
#include <optional>

#include "net/url_request/device_bound_session_records.h"

namespace net::device_bound_sessions {

// The numbers are fixed: the session service and its histograms keep them.
enum class SessionErrorType : int32_t {
  kNoError = 0,
  kKeyGenerationFailed = 1,
  kSigningFailed = 2,
  kServerEndedSession = 5,
  kMissingSessionIdentifier = 7,
  kNoChallengeForRetry = 9,
  kTooManyChallenges = 10,
  kInvalidFetchUrl = 11,
  kInvalidRefreshUrl = 12,
  kServerError = 13,
  kScopeOriginNotSameSite = 15,
  kRefreshUrlNotSameSite = 16,
  kSessionIdMismatch = 18,
  kMissingScope = 21,
  kMissingCredentials = 22,
  kSubdomainWellKnownUnavailable = 24,
  kRegisteringOriginNotListed = 25,
  kSubdomainWellKnownMalformed = 26,
  kProviderWellKnownUnavailable = 28,
  kRelyingPartyWellKnownUnavailable = 30,
  kSessionServiceCode32 = 32,
  kSessionServiceCode33 = 33,
  kSessionServiceCode35 = 35,
  kRelyingOriginBeyondLabelLimit = 36,
  kCredentialsNotSettable = 37,
  kNetError = 38,
  kProxyAuthRequired = 39,
  kEmptyRegistrationBody = 41,
  kCredentialNotObject = 42,
  kCredentialTypeNotCookie = 43,
  kCredentialNameMissing = 44,
  kCravingNotStorable = 45,
  kUnexpectedHttpStatus = 46,
  kRegistrationForbidden = 47,
  kOpaqueScopeOrigin = 48,
  kScopeOriginNotBare = 49,
  kRefreshInitiatorNotString = 50,
  kInvalidRefreshInitiator = 51,
  kScopeRuleNotObject = 52,
  kScopeRuleTypeMissing = 53,
  kScopeRuleDomainEmpty = 54,
  kScopeRulePathEmpty = 55,
  kScopeRuleTypeInvalid = 56,
  kIncludeSiteNotAllowed = 57,
  kIncludeSiteMissing = 58,
  kRelyingOriginNotListed = 59,
  kProviderOriginMismatch = 60,
  kProviderWellKnownMalformed = 61,
  kProviderWellKnownHasProviderOrigin = 62,
  kRelyingPartyWellKnownMalformed = 63,
  kRelyingPartyWellKnownHasRelyingOrigins = 64,
  kSessionServiceCode65 = 65,
  kSessionServiceCode66 = 66,
  kCravingCreationTimeMissing = 67,
  kCravingNameInvalid = 68,
  kCravingLineInvalid = 69,
  kCravingAttributeNotAllowed = 70,
  kCravingDomainInvalid = 71,
  kCravingPrefixInvalid = 72,
  kRulePathInvalid = 73,
  kRuleHostPatternInvalid = 74,
  kRuleHostOutsideOrigin = 75,
  kRuleHostOutsideSite = 76,
  kSigningQuotaExceeded = 77,
  kInvalidResponseBody = 78,
  kSessionServiceCode79 = 79,
  kSessionServiceCode80 = 80,
  kSessionServiceCode81 = 81,
  kTransientKeyError = 82,
};

// What a fetch that ended in an error saw: the last URL, and either the
// network error or the status with the non-empty body.
using SessionFetchDetails = SessionFetchDetail;

struct SessionError {
  SessionError() = default;
  explicit SessionError(SessionErrorType type,
                        std::optional<SessionFetchDetails> details = {})
      : type(type), details(std::move(details)) {}

  SessionErrorType type = SessionErrorType::kNoError;
  std::optional<SessionFetchDetails> details;
};

// Why a failed refresh ends its session; the numbers are the service's.
enum class DeletionReason : int32_t {
  kServerRequested = 5,
  kInvalidSessionParams = 6,
  kRefreshFatalError = 7,
};

// How the service counts a refresh outcome.
enum class RefreshOutcomeClass : int32_t {
  kTransientNetwork = 2,
  kTransientServer = 3,
  kFatal = 5,
  kQuotaExceeded = 6,
  kTransientKey = 8,
};

// Whether a refresh that failed with `error` ends the session, and why.
// An error that no refresh can end with stops the process.
std::optional<DeletionReason> GetDeletionReason(const SessionError& error);

// The class the service records for a refresh outcome; none for no error.
// An error that no refresh can end with stops the process.
std::optional<RefreshOutcomeClass> GetOutcomeClass(const SessionError& error);

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_ERROR_H_
