/*
 * Reads a Strict-Transport-Security value in one pass over its semicolon-separated name and value
 * pairs. Results are gathered in locals and copied to the outputs after the last check, so any
 * early return leaves the caller's values alone.
 */
#include "net/http/transport_security/http_security_headers.h"

#include <cstdint>
#include <optional>

#include "base/strings/string_util.h"
#include "net/http/http_util.h"

namespace net {
namespace {

constexpr uint32_t kMaxHstsAgeSeconds = 365 * 24 * 60 * 60;

// Compares the sizes as well, since a prefix match alone would take "max-agent" for "max-age" plus
// more.
bool Is(std::string_view name, std::string_view directive) {
  return name.size() == directive.size() &&
         base::HasPrefix(name, directive,
                         base::CaseSensitivity::kInsensitiveAscii);
}

// Digits only; anything too large for 32 bits is the cap too.
std::optional<uint32_t> ParseMaxAge(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops growing once past the cap, so no digit count can overflow, while later characters are
    // still checked. 99999999999 stops at 99999999 and is then capped to 31536000.
    if (value <= kMaxHstsAgeSeconds) value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value > kMaxHstsAgeSeconds ? kMaxHstsAgeSeconds
                                    : static_cast<uint32_t>(value);
}

}  // namespace

bool ParseHstsHeader(std::string_view value, base::TimeDelta* max_age,
                     bool* include_subdomains) {
  HttpText::PairCursor cursor(value, ';', /*values_optional=*/true,
                              /*strict_quotes=*/true);
  bool max_age_seen = false;
  bool include_subdomains_seen = false;
  uint32_t seconds = 0;
  while (cursor.GetNext()) {
    const std::string_view name = cursor.name();
    if (Is(name, "max-age")) {
      if (max_age_seen) return false;
      const std::optional<uint32_t> parsed = ParseMaxAge(cursor.value());
      if (!parsed) return false;
      seconds = *parsed;
      max_age_seen = true;
    } else if (Is(name, "includeSubDomains")) {
      // `includeSubDomains=` passes as empty, but a quoted empty value does not.
      if (include_subdomains_seen || cursor.value_is_quoted() ||
          !cursor.value().empty()) {
        return false;
      }
      include_subdomains_seen = true;
    } else {
      // Unknown directives are ignored, yet must still be well formed.
      if (!HttpText::IsTokenText(name)) return false;
      if (!cursor.value().empty() && !cursor.value_is_quoted() &&
          !HttpText::IsTokenText(cursor.value())) {
        return false;
      }
    }
  }
  // GetNext also ends the loop on malformed input, which only valid() tells apart from the end.
  if (!cursor.valid() || !max_age_seen) return false;
  *max_age = base::TimeDelta::FromSeconds(seconds);
  *include_subdomains = include_subdomains_seen;
  return true;
}

}  // namespace net
