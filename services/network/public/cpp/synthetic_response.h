// Synthetic responses: a load may carry the response headers the browser
// already served for the same request. When the real response arrives the
// URL loader compares the two header blocks; when they differ (or on a
// redirect) it drops the network response and serves a small HTML page
// that reloads the document instead. This file holds the comparison, its
// diagnostics, and the writer of that fallback body.

#ifndef SERVICES_NETWORK_PUBLIC_CPP_SYNTHETIC_RESPONSE_H_
#define SERVICES_NETWORK_PUBLIC_CPP_SYNTHETIC_RESPONSE_H_

#include <stdint.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "lumo/bindings/system_thunks.h"
#include "net/http/http_response_headers.h"

namespace network {

// The fallback page: reloads the document at once.
inline constexpr std::string_view kSyntheticFallbackBody =
    "<meta http-equiv=\"refresh\" content=\"0;\" />";

// The crash keys of one diagnostic report, name and value, in the order
// they were set.
using SyntheticResponseReportKeys =
    std::vector<std::pair<std::string, std::string>>;

struct SyntheticResponseCheckParams {
  // Header names left out of the comparison.
  std::vector<std::string> ignored_headers;
  // One diagnostic report per difference.
  bool report_inconsistent_header = false;
  // Receives each report in place of the crash keys and the dump; tests
  // set it to see what would be reported.
  base::ReusableCallback<void(const SyntheticResponseReportKeys&)> report;
};

// The "ignored_headers" text split at commas, pieces trimmed, empty pieces
// dropped.
std::vector<std::string> ParseIgnoredHeaderNames(std::string_view text);

// The process's parameters, read from the feature once on first use.
const SyntheticResponseCheckParams& SyntheticResponseCheckParamsForProcess();
// The process's ignored header names (its "ignored_headers" parameter).
const std::vector<std::string>& IgnoredHeaderNames();

// Whether the real response's headers equal the stored ones, each side
// taken as a map from lower-case name to its sorted, de-duplicated values,
// ignored names left out. Recorded in a histogram; with reporting on, each
// difference is reported (cookie and authorization values never are).
bool IsHeaderConsistent(const net::HttpResponseHeaders& incoming,
                        const net::HttpResponseHeaders& stored);
bool IsHeaderConsistent(const net::HttpResponseHeaders& incoming,
                        const net::HttpResponseHeaders& stored,
                        const SyntheticResponseCheckParams& params);

struct SyntheticFallbackWriteResult {
  LumoResult result = LUMO_RESULT_OK;
  uint32_t bytes_written = 0;
};

// Writes the fallback page into the body pipe in one all-or-nothing write
// and records the result. Any result but OK is a failure; then nothing was
// written.
[[nodiscard]] SyntheticFallbackWriteResult WriteSyntheticFallbackBody(
    LumoHandle producer);

}  // namespace network

#endif  // SERVICES_NETWORK_PUBLIC_CPP_SYNTHETIC_RESPONSE_H_
