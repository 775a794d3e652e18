// The texts servers send in the device-bound-session protocol: the session
// instructions of a registration or refresh response, the
// "/.well-known/device-bound-sessions" document by which sites vouch for
// each other, and the "Secure-Session-Challenge" response header.

#ifndef NET_DEVICE_BOUND_SESSIONS_SESSION_INSTRUCTIONS_H_
#define NET_DEVICE_BOUND_SESSIONS_SESSION_INSTRUCTIONS_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/device_bound_sessions/session_error.h"
#include "net/device_bound_sessions/signature_algorithm.h"
#include "net/http/http_response_headers.h"
#include "net/url_request/device_bound_session_records.h"
#include "url/canonical_url.h"

namespace net::device_bound_sessions {

// The validated instructions from which a session is built.
using SessionParams = SessionSetup;
using WellKnownDocument = WellKnownEntry;

struct ChallengeEntry {
  // Never empty when present.
  std::optional<std::string> session_id;
  // Never empty.
  std::string challenge;
};

// `expected_session_id` is present for a refresh, whose answer must name
// the same session.
std::variant<SessionParams, SessionError> ParseSessionInstructions(
    const url::CanonicalURL& fetch_url, const SigningKeyId& key_id,
    const std::optional<std::string>& expected_session_id,
    std::string_view body);

std::optional<WellKnownDocument> ParseWellKnownDocument(std::string_view body);

// Whether `origins` lists `origin` among entries of the first five distinct
// site labels (the registrable domain up to its first ".").
bool ListsOriginWithinLabelLimit(const std::vector<std::string>& origins,
                                 std::string_view origin);

std::vector<ChallengeEntry> ParseChallengeHeader(
    const url::CanonicalURL& request_url, const HttpResponseHeaders* headers);

}  // namespace net::device_bound_sessions

#endif  // NET_DEVICE_BOUND_SESSIONS_SESSION_INSTRUCTIONS_H_
