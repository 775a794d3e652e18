// Encoders that bring the fixed text of a URL-component pattern into the
// canonical form of that URL component, so that a pattern written as "WSS"
// compares equal to the canonical scheme "wss" and a path written with a
// space to the escaped path. Each maps the empty text to the empty string
// and fails with INVALID_ARGUMENT.

#ifndef COMPONENTS_URL_PATTERN_URL_PATTERN_UTIL_H_
#define COMPONENTS_URL_PATTERN_URL_PATTERN_UTIL_H_

#include <string>
#include <string_view>

#include "absl/status/statusor.h"

namespace url_pattern {

absl::StatusOr<std::string> ProtocolEncodeCallback(std::string_view input);
absl::StatusOr<std::string> UsernameEncodeCallback(std::string_view input);
absl::StatusOr<std::string> PasswordEncodeCallback(std::string_view input);
// Digits, hexadecimal letters (lowered), ":" and square brackets only.
absl::StatusOr<std::string> IPv6HostnameEncodeCallback(std::string_view input);
absl::StatusOr<std::string> HostnameEncodeCallback(std::string_view input);
// Keeps every valid port number, default ports included.
absl::StatusOr<std::string> PortEncodeCallback(std::string_view input);
// The path rules of special URLs: dot segments and escaping.
absl::StatusOr<std::string> StandardURLPathnameEncodeCallback(
    std::string_view input);
// An opaque path: printable ASCII kept, everything else escaped.
absl::StatusOr<std::string> OpaquePathnameEncodeCallback(
    std::string_view input);
absl::StatusOr<std::string> SearchEncodeCallback(std::string_view input);
absl::StatusOr<std::string> HashEncodeCallback(std::string_view input);

// Whether a hostname pattern is an IPv6 literal: longer than one byte and
// starting with "[", or with "\[" or "{[".
bool IsIPv6HostnamePattern(std::string_view pattern);

}  // namespace url_pattern

#endif  // COMPONENTS_URL_PATTERN_URL_PATTERN_UTIL_H_
