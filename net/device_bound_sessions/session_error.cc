/*
 * Classifies the error of a refresh in two ways: whether and why the session is deleted, and how
 * the outcome is counted. Both functions name special codes in a switch and leave the rest to
 * IsInvalidParamsCode; a code found in neither stops the process. A new refresh error therefore
 * needs a place in both switches or in that shared list.
 */
#include "net/device_bound_sessions/session_error.h"

#include "base/check.h"

namespace net::device_bound_sessions {

namespace {

bool InRange(int32_t code, int32_t low, int32_t high) {
  return code >= low && code <= high;
}

// Codes that say the session's instructions or cravings are unusable.
bool IsInvalidParamsCode(int32_t code) {
  switch (code) {
    case 7: case 11: case 12: case 15: case 16: case 18: case 21: case 22:
    case 78:
      return true;
    default:
      // Both ends of a range belong to it: 45 and 48 match, while 46 and 47 between them do not.
      return InRange(code, 42, 45) || InRange(code, 48, 58) ||
             InRange(code, 67, 76);
  }
}

}  // namespace

std::optional<DeletionReason> GetDeletionReason(const SessionError& error) {
  const int32_t code = static_cast<int32_t>(error.type);
  switch (code) {
    case 1: case 2: case 9: case 10: case 46: case 81:
      return DeletionReason::kRefreshFatalError;
    case 5:
      return DeletionReason::kServerRequested;
    // Code 0 shares this result with the transient errors, so an empty reason does not by itself
    // mean success.
    case 0: case 13: case 37: case 38: case 39: case 77: case 82:
      return std::nullopt;
    default:
      break;
  }
  CHECK(IsInvalidParamsCode(code)) << "no refresh ends with error " << code;
  return DeletionReason::kInvalidSessionParams;
}

std::optional<RefreshOutcomeClass> GetOutcomeClass(const SessionError& error) {
  const int32_t code = static_cast<int32_t>(error.type);
  switch (code) {
    case 0:
      return std::nullopt;
    case 1: case 2: case 5: case 9: case 10: case 46: case 81:
      return RefreshOutcomeClass::kFatal;
    case 13: case 37:
      return RefreshOutcomeClass::kTransientServer;
    case 38: case 39:
      return RefreshOutcomeClass::kTransientNetwork;
    case 77:
      return RefreshOutcomeClass::kQuotaExceeded;
    case 82:
      return RefreshOutcomeClass::kTransientKey;
    default:
      break;
  }
  CHECK(IsInvalidParamsCode(code)) << "no refresh ends with error " << code;
  return RefreshOutcomeClass::kFatal;
}

}  // namespace net::device_bound_sessions
