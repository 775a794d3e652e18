#include "net/spdy/spdy_log_util.h"

#include <stdio.h>

#include <utility>

#include "base/strings/string_util.h"

namespace net {

namespace {

bool IsSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

// The [begin, end) range of a challenge's parameters that must not be
// logged: empty when the challenge is a list, has no scheme, or is basic or
// digest (whose parameters carry no secret).
std::pair<size_t, size_t> ChallengeParamsRange(std::string_view value) {
  if (value.find(',') != std::string_view::npos) return {0, 0};
  size_t scheme_begin = 0;
  while (scheme_begin < value.size() && IsSpaceOrTab(value[scheme_begin])) {
    ++scheme_begin;
  }
  size_t scheme_end = scheme_begin;
  while (scheme_end < value.size() && !IsSpaceOrTab(value[scheme_end])) {
    ++scheme_end;
  }
  if (scheme_begin == scheme_end) return {0, 0};
  std::string scheme = base::LowercaseAscii(
      value.substr(scheme_begin, scheme_end - scheme_begin));
  if (scheme == "basic" || scheme == "digest") return {0, 0};
  size_t begin = scheme_end;
  while (begin < value.size() && IsSpaceOrTab(value[begin])) ++begin;
  size_t end = value.size();
  while (end > begin && IsSpaceOrTab(value[end - 1])) --end;
  return {begin, end};
}

std::string StrippedNote(size_t bytes) {
  char note[64];
  snprintf(note, sizeof(note), "[%zu bytes were stripped]", bytes);
  return note;
}

}  // namespace

std::string RedactHeaderForNetLog(NetLogCaptureMode mode,
                                  std::string_view name,
                                  std::string_view value) {
  if (IncludesSensitive(mode)) return std::string(value);
  std::string lower = base::LowercaseAscii(name);
  std::pair<size_t, size_t> range{0, 0};
  if (lower == "set-cookie" || lower == "set-cookie2" || lower == "cookie" ||
      lower == "authorization" || lower == "proxy-authorization") {
    range = {0, value.size()};
  } else if (lower == "www-authenticate" || lower == "proxy-authenticate") {
    range = ChallengeParamsRange(value);
  }
  if (range.first == range.second) return std::string(value);
  return std::string(value.substr(0, range.first)) +
         StrippedNote(range.second - range.first) +
         std::string(value.substr(range.second));
}

base::DictValue HttpHeaderBlockNetLogParams(const Http2HeaderBlock& block,
                                            NetLogCaptureMode mode) {
  base::ListValue headers;
  for (const auto& [name, value] : block) {
    headers.AppendString(name + ": " +
                         RedactHeaderForNetLog(mode, name, value));
  }
  base::DictValue params;
  params.SetList("headers", std::move(headers));
  return params;
}

std::string ElideGoAwayDebugDataForNetLog(NetLogCaptureMode mode,
                                          std::string_view debug_data) {
  if (IncludesSensitive(mode)) return std::string(debug_data);
  return StrippedNote(debug_data.size());
}

}  // namespace net
