// RequestTimingDetails: the second timing record of a URL request, beside
// its load timing record. It holds what the stream and the transaction
// below the request measured of the hop whose headers came in: when the
// first response bytes, the final response and the first early hints
// arrived, how long the transaction's steps took, and how the stream was
// found. The request owns one from its construction, fills it when the
// headers arrive, and empties it when a redirect restarts it; callers copy
// it whole.

#ifndef NET_BASE_REQUEST_TIMING_DETAILS_H_
#define NET_BASE_REQUEST_TIMING_DETAILS_H_

#include <cstdint>
#include <optional>

#include "base/time/time.h"

namespace net {

struct RequestTimingDetails {
  // A new record has every value absent: null instants, empty optionals.
  RequestTimingDetails() = default;

  // The stream's part. An instant the stream did not see stays null.
  base::MonotonicTime first_response_start;
  base::MonotonicTime non_informational_response_start;
  base::MonotonicTime first_early_hints;
  // How long the stream's request waited in its session's queue because
  // the session had as many streams open as the server allows; zero when
  // it did not wait, absent for a stream of no such session.
  std::optional<base::TimeDelta> stream_limit_pending_delay;
  // The transaction's part, over the stream's: how long each of its steps
  // took (when the step ran to its end), how the stream request ended and
  // whether the session may use QUIC.
  std::optional<base::TimeDelta> create_stream_delay;
  std::optional<base::TimeDelta> connected_callback_delay;
  std::optional<base::TimeDelta> initialize_stream_delay;
  // 0 a new session, 1 an existing one (HTTP/2 and QUIC only).
  std::optional<int32_t> session_source;
  std::optional<int32_t> advertised_alt_svc_state;
  bool quic_enabled = false;
};

}  // namespace net

#endif  // NET_BASE_REQUEST_TIMING_DETAILS_H_
