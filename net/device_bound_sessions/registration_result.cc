/*
 * Maps a finished fetch to its log text, consulting GetDeletionReason only for refresh errors,
 * since that function stops the process on registration-only codes.
 */
#include "net/device_bound_sessions/registration_result.h"

namespace net::device_bound_sessions {

const char* ResultStatusText(const RegistrationResult& result, bool is_refresh) {
  const SessionError* error = result.error();
  if (!error) return is_refresh ? "refreshed" : "registered";
  // Registration-only codes have no refresh classification.
  if (!is_refresh) return "registration_failed";
  return GetDeletionReason(*error) ? "session_ended" : "failed_continue";
}

}  // namespace net::device_bound_sessions
