/*
 * Brings the fixed text of a URL pattern into the canonical form of one URL component. Apart from
 * the IPv6 encoder, which filters characters itself, the encoders return early on empty input, run
 * a url canonicaliser into a local buffer and cut the component out of it with OutputText. A
 * failure reported by the canonicaliser becomes an INVALID_ARGUMENT status that quotes the input;
 * the path, search and hash encoders have no such branch. No state is kept between calls.
 */
#include "components/url_pattern/url_pattern_util.h"

#include "absl/status/status.h"
#include "url/canon_component.h"
#include "url/canon_host.h"
#include "url/canon_output.h"
#include "url/canon_path.h"
#include "url/url_component.h"

namespace url_pattern {

namespace {

// Pattern texts are short; longer ones spill to the heap.
using EncodeBuffer = url::InlineCanonOutput<1024>;

// `what` has to end with the opening quote, as only the closing one is added here: "Invalid port
// pattern '" and "abc" give "Invalid port pattern 'abc'.".
absl::Status InvalidPattern(std::string_view what, std::string_view input) {
  std::string message(what);
  message.append(input).append("'.");
  return absl::InvalidArgumentError(message);
}

// The text of the component the canonicaliser wrote (without separators
// such as the ":" after a scheme).
std::string OutputText(const EncodeBuffer& output,
                       const url::URLComponent& component) {
  // A negative length must not reach the cast below, where it would become a huge size_t.
  if (component.len <= 0)
    return std::string();
  return std::string(output.data() + component.begin,
                     static_cast<size_t>(component.len));
}

// The whole input as one component.
url::URLComponent WholeInput(std::string_view input) {
  return url::MakeRange(0, static_cast<int64_t>(input.size()));
}

// These are refused before the host canonicaliser runs. Because ":" is listed, "h.test:80" fails
// as a whole, and because of the brackets an IPv6 literal has to go through its own encoder.
bool IsForbiddenHostnameCharacter(char c) {
  switch (c) {
    case ' ':
    case '#':
    case ':':
    case '<':
    case '>':
    case '@':
    case '[':
    case ']':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

absl::StatusOr<std::string> ProtocolEncodeCallback(std::string_view input) {
  if (input.empty())
    return std::string();
  EncodeBuffer output;
  url::URLComponent component;
  if (!url::CanonScheme(input, &output, &component))
    return InvalidPattern("Invalid protocol '", input);
  return OutputText(output, component);
}

absl::StatusOr<std::string> UsernameEncodeCallback(std::string_view input) {
  if (input.empty())
    return std::string();
  EncodeBuffer output;
  url::URLComponent username;
  url::URLComponent password;
  // With the password passed separately as empty, the whole input counts as user name: "a:b@c" is
  // not split but becomes "a%3Ab%40c".
  if (!url::CanonUserInfo(input, std::string_view(), &output, &username,
                          &password)) {
    return InvalidPattern("Invalid username pattern '", input);
  }
  return OutputText(output, username);
}

absl::StatusOr<std::string> PasswordEncodeCallback(std::string_view input) {
  if (input.empty())
    return std::string();
  EncodeBuffer output;
  url::URLComponent username;
  url::URLComponent password;
  if (!url::CanonUserInfo(std::string_view(), input, &output, &username,
                          &password)) {
    return InvalidPattern("Invalid password pattern '", input);
  }
  return OutputText(output, password);
}

// Checks single characters, not the address as a whole, so a fragment such as "[:" passes. Empty
// input needs no special case, as the loop does not run.
absl::StatusOr<std::string> IPv6HostnameEncodeCallback(std::string_view input) {
  std::string result;
  result.reserve(input.size());
  for (char c : input) {
    const bool hex_letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if ((c >= '0' && c <= '9') || hex_letter || c == ':' || c == '[' ||
        c == ']') {
      // Setting bit 0x20 lowers an ASCII letter: 'A' (0x41) becomes 'a' (0x61). It is limited to
      // letters because '[' (0x5B) would turn into '{' (0x7B).
      result.push_back(hex_letter ? static_cast<char>(c | 0x20) : c);
      continue;
    }
    std::string message = "Invalid IPv6 hostname character '";
    message.push_back(c);
    message.append("' in '").append(input).append("'.");
    return absl::InvalidArgumentError(message);
  }
  return result;
}

absl::StatusOr<std::string> HostnameEncodeCallback(std::string_view input) {
  if (input.empty())
    return std::string();
  for (char c : input) {
    if (IsForbiddenHostnameCharacter(c))
      return InvalidPattern("Invalid hostname pattern '", input);
  }
  EncodeBuffer output;
  url::URLComponent component;
  // CanonHost gets a bare pointer, and a string_view need not end in a null, so the range is what
  // bounds the text.
  if (!url::CanonHost(input.data(), WholeInput(input), &output, &component))
    return InvalidPattern("Invalid hostname pattern '", input);
  return OutputText(output, component);
}

absl::StatusOr<std::string> PortEncodeCallback(std::string_view input) {
  if (input.empty())
    return std::string();
  EncodeBuffer output;
  url::URLComponent component;
  // No default port: a pattern's "443" must stay "443" whatever the scheme.
  if (!url::CanonPort(-1, input, &output, &component))
    return InvalidPattern("Invalid port pattern '", input);
  return OutputText(output, component);
}

absl::StatusOr<std::string> StandardURLPathnameEncodeCallback(
    std::string_view input) {
  if (input.empty())
    return std::string();
  EncodeBuffer output;
  // The partial form: a fragment of a path such as "books" must not gain the
  // leading slash of a whole path.
  const url::URLComponent component = url::CanonPartialPath(input, &output);
  return OutputText(output, component);
}

absl::StatusOr<std::string> OpaquePathnameEncodeCallback(
    std::string_view input) {
  if (input.empty())
    return std::string();
  EncodeBuffer output;
  url::URLComponent component;
  url::CanonPathURLPath(input, &output, &component);
  return OutputText(output, component);
}

absl::StatusOr<std::string> SearchEncodeCallback(std::string_view input) {
  if (input.empty())
    return std::string();
  EncodeBuffer output;
  url::URLComponent component;
  url::CanonQuery(input, &output, &component);
  return OutputText(output, component);
}

absl::StatusOr<std::string> HashEncodeCallback(std::string_view input) {
  if (input.empty())
    return std::string();
  EncodeBuffer output;
  url::URLComponent component;
  url::CanonRef(input, &output, &component);
  return OutputText(output, component);
}

bool IsIPv6HostnamePattern(std::string_view pattern) {
  // This also makes the reads of pattern[0] and pattern[1] below valid.
  if (pattern.size() < 2)
    return false;
  if (pattern[0] == '[')
    return true;
  // Only the start is examined: "{[::1]}" counts as IPv6, "{h}[::1]" does not.
  return (pattern[0] == '\\' || pattern[0] == '{') && pattern[1] == '[';
}

}  // namespace url_pattern
