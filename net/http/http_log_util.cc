/*
 * Hides the secret part of a header value before the value goes into the network log. The header
 * name picks the rule, the rule yields an offset and a length within the value, and one cut at the
 * end swaps that range for a byte count. A length of zero means there is nothing to hide.
 */
#include "net/http/http_log_util.h"

#include <array>

#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/http/http_auth_challenge_tokenizer.h"

namespace net {

namespace {

bool SameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

bool IsWholeValueSecret(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "set-cookie", "set-cookie2", "cookie", "authorization",
      "proxy-authorization"};
  for (std::string_view secret : kNames) {
    if (SameAscii(name, secret)) return true;
  }
  return false;
}

// The part of a challenge value to hide, as an offset and a length.
std::pair<size_t, size_t> ChallengeSecret(std::string_view value) {
  // With a comma the value is not taken as a single challenge and is left whole.
  if (value.find(',') != std::string_view::npos) return {0, 0};
  AuthChallengeTokenizer challenge(value);
  const std::string& scheme = challenge.Scheme();
  if (scheme.empty() || scheme == "basic" || scheme == "digest") return {0, 0};
  const std::string_view params = challenge.Params();
  // The subtraction relies on Params() being a view into `value`. For "  NTLM  tok  " it gives
  // offset 8 and length 3, so the blanks around stay.
  return {static_cast<size_t>(params.data() - value.data()), params.size()};
}

}  // namespace

std::string RedactHeaderForNetLog(NetLogCaptureMode mode, std::string_view name,
                                  std::string_view value) {
  if (IncludesSensitive(mode)) return std::string(value);
  std::pair<size_t, size_t> secret = {0, 0};
  if (IsWholeValueSecret(name)) {
    secret = {0, value.size()};
  } else if (SameAscii(name, "www-authenticate") ||
             SameAscii(name, "proxy-authenticate")) {
    secret = ChallengeSecret(value);
  }
  const auto [begin, length] = secret;
  // An empty cookie stays empty instead of becoming a zero count.
  if (length == 0) return std::string(value);
  return base::ConcatStrings(
      {value.substr(0, begin), "[", base::FormatDecimal(static_cast<int64_t>(length)),
       " bytes were stripped]", value.substr(begin + length)});
}

}  // namespace net
