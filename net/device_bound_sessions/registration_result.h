// How one registration or refresh fetch ended: a new session, a refresh
// whose response set cookies without new instructions, or an error.

#ifndef NET_DEVICE_BOUND_SESSIONS_REGISTRATION_RESULT_H_
#define NET_DEVICE_BOUND_SESSIONS_REGISTRATION_RESULT_H_

#include <memory>
#include <variant>
#include <vector>

#include "net/cookies/stored_cookie.h"
#include "net/device_bound_sessions/device_bound_session.h"
#include "net/device_bound_sessions/session_error.h"

namespace net::device_bound_sessions {

class RegistrationResult {
 public:
  using Cookies = std::vector<CookieAndLineOutcome>;

  explicit RegistrationResult(std::unique_ptr<DeviceBoundSession> session)
      : value_(std::move(session)) {}
  explicit RegistrationResult(Cookies cookies) : value_(std::move(cookies)) {}
  explicit RegistrationResult(SessionError error) : value_(std::move(error)) {}
  explicit RegistrationResult(
      std::variant<std::unique_ptr<DeviceBoundSession>, SessionError> created) {
    if (auto* session = std::get_if<0>(&created)) {
      value_ = std::move(*session);
    } else {
      value_ = std::get<1>(std::move(created));
    }
  }
  RegistrationResult(RegistrationResult&&) noexcept = default;
  RegistrationResult& operator=(RegistrationResult&&) noexcept = default;

  DeviceBoundSession* session() const {
    auto* session = std::get_if<0>(&value_);
    return session ? session->get() : nullptr;
  }
  std::unique_ptr<DeviceBoundSession> TakeSession() {
    return std::move(std::get<0>(value_));
  }
  const Cookies* cookies() const { return std::get_if<1>(&value_); }
  const SessionError* error() const { return std::get_if<2>(&value_); }

 private:
  std::variant<std::unique_ptr<DeviceBoundSession>, Cookies, SessionError>
      value_;
};

// The "status" the network event log shows when a fetch ends:
// "registered", "refreshed", "registration_failed", "session_ended" or
// "failed_continue".
const char* ResultStatusText(const RegistrationResult& result, bool is_refresh);

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_REGISTRATION_RESULT_H_
