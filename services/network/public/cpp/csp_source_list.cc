// Source lists and source expressions of Content Security Policy fetch
// directives, the self source of a policy, and matching a URL against one
// source.

#include <algorithm>
#include <limits>

#include "base/base64.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "base/strings/utf_validation.h"
#include "services/network/public/cpp/ascii_compare.h"
#include "services/network/public/cpp/content_security_policy.h"
#include "services/network/public/cpp/format_message.h"
#include "url/canon_component.h"
#include "url/scheme_lists.h"

namespace network {
namespace {

using D = CSPDirectiveName;

constexpr std::string_view kAsciiWhitespace = base::AsciiWhitespaceSet;

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// A letter followed by letters, digits, "+", "-" or ".", so "1ab" fails. The empty check has to
// come first because scheme[0] is read right after it.
bool IsSchemeText(std::string_view scheme) {
  if (scheme.empty() || !IsAsciiAlpha(scheme[0])) return false;
  return std::all_of(scheme.begin() + 1, scheme.end(), [](char c) {
    return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Checks dot-separated labels of letters, digits and "-". An empty label is accepted only in last
// place: "ab.cd." splits into "ab", "cd" and "" and passes, while "ab..cd" and ".ab.cd" fail.
// Empty labels must be kept by the split for this to work.
bool IsHostText(std::string_view host) {
  std::vector<std::string_view> labels =
      base::SplitTextViews(host, ".", base::WhitespaceHandling::kKeepWhitespace,
                           base::SplitResultMode::kKeepEmpty);
  for (size_t i = 0; i < labels.size(); ++i) {
    if (labels[i].empty()) {
      if (i + 1 != labels.size()) return false;
      continue;
    }
    bool ok = std::all_of(labels[i].begin(), labels[i].end(), [](char c) {
      return IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '-';
    });
    if (!ok) return false;
  }
  return true;
}

// Returns -1 for a character that is not a hex digit, which DecodePath uses to leave a malformed
// escape alone.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" escapes as bytes, other "%" kept; bytes that are not UTF-8 are each
// taken as the character of the same code.
std::string DecodePath(std::string_view path) {
  std::string bytes;
  for (size_t i = 0; i < path.size(); ++i) {
    // The bound keeps both digits inside the text, so a "%" or "%4" at the end is copied as it
    // stands. "/p%zz%41" becomes "/p%zzA": "zz" is not hex, and 4 * 16 + 1 is 65, the letter A.
    if (path[i] == '%' && i + 2 < path.size() && HexValue(path[i + 1]) >= 0 &&
        HexValue(path[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(HexValue(path[i + 1]) * 16 +
                                        HexValue(path[i + 2])));
      // Skips the two digits; the loop's own increment moves past the "%". Decoded bytes are not
      // scanned again, so "%2541" gives "%41" and not "A".
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  // The test covers the whole text. A single invalid byte therefore sends every byte from 0x80 up
  // through the conversion below, including those that formed valid sequences.
  if (base::ValidateUtf8(bytes)) return bytes;
  std::string latin1;
  for (char c : bytes) {
    // Plain char may be signed, and a negative value would pass the comparison with 0x80 and be
    // copied unconverted.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      latin1.push_back(c);
    } else {
      // Two-byte UTF-8: the top two bits go in the first byte and the low six in the second. 0xFF
      // becomes 0xC0 | 3 and 0x80 | 0x3F, that is C3 BF.
      latin1.push_back(static_cast<char>(0xC0 | (u >> 6)));
      latin1.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return latin1;
}

// The prefix has seven characters, so eight is the least that leaves room for a separate closing
// quote. "'nonce-'" reaches the last line with an empty value, which IsBase64Value rejects.
bool IsNonceSource(std::string_view token) {
  if (token.size() < 8 || !EqualsIgnoringAsciiCase(token.substr(0, 7), "'nonce-") ||
      token.back() != '\'') {
    return false;
  }
  return IsBase64Value(token.substr(7, token.size() - 8));
}

// Comparing with std::max makes the order of the CSPHashAlgorithm enumerators significant: a later
// enumerator counts as the stronger one.
CSPHashAlgorithm Stronger(std::optional<CSPHashAlgorithm> current,
                          CSPHashAlgorithm next) {
  if (!current) return next;
  return std::max(*current, next);
}

}  // namespace

// Checks the shape only: one or more characters of the standard or URL-safe alphabet, then at most
// two "=". "ab==" passes; "ab===", "a=b" and "=" fail. The length is not checked, so a caller that
// needs bytes must still handle a failed decode.
bool IsBase64Value(std::string_view text) {
  size_t end = text.find_first_not_of(
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/-_");
  // Empty text must be refused before the next test, because the search returns npos for it just
  // as it does for text made up wholly of valid characters.
  if (text.empty() || end == 0) return false;
  if (end == std::string_view::npos) return true;
  std::string_view padding = text.substr(end);
  return padding == "=" || padding == "==";
}

// Takes the text without its quotes, matches the algorithm prefix in any letter case and decodes
// the rest. On false, out is untouched, which lets ParseSourceList try the same object with
// several forms in turn.
bool ParseHashSource(std::string_view text, CSPHashSource* out) {
  static constexpr std::pair<std::string_view, CSPHashAlgorithm> kPrefixes[] = {
      {"sha256-", CSPHashAlgorithm::kSha256},  {"sha384-", CSPHashAlgorithm::kSha384},
      {"sha512-", CSPHashAlgorithm::kSha512},  {"sha-256-", CSPHashAlgorithm::kSha256},
      {"sha-384-", CSPHashAlgorithm::kSha384}, {"sha-512-", CSPHashAlgorithm::kSha512},
      {"ed25519-", CSPHashAlgorithm::kEd25519},
  };
  for (const auto& [prefix, algorithm] : kPrefixes) {
    if (text.size() < prefix.size() ||
        !EqualsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix)) {
      continue;
    }
    std::string digest(text.substr(prefix.size()));
    // No prefix in the table begins with another one, so once one has matched, a bad digest is
    // final and the remaining entries need not be tried.
    if (!IsBase64Value(digest)) return false;
    // Maps the standard alphabet to the URL-safe one so that a single decoder serves both. "AA-_"
    // holds the six-bit values 0, 0, 62 and 63, which decode to the bytes 0, 15 and 191.
    std::replace(digest.begin(), digest.end(), '+', '-');
    std::replace(digest.begin(), digest.end(), '/', '_');
    std::optional<std::vector<uint8_t>> bytes =
        base::DecodeBase64Url(digest, base::Base64UrlDecodePolicy::kIgnorePadding);
    if (!bytes) return false;
    out->algorithm = algorithm;
    out->value = std::move(*bytes);
    return true;
  }
  return false;
}

// The prefix includes the opening quote, as in "'url-". The extra character in the size test
// stands for the closing quote, so the length passed on cannot wrap around. "'url-sha256-AAAA'"
// hands "sha256-AAAA" to ParseHashSource.
bool ParsePrefixedHashSource(std::string_view prefix, std::string_view expression,
                             CSPHashSource* out) {
  if (expression.size() < prefix.size() + 1 ||
      !EqualsIgnoringAsciiCase(expression.substr(0, prefix.size()), prefix) ||
      expression.back() != '\'') {
    return false;
  }
  return ParseHashSource(
      expression.substr(prefix.size(), expression.size() - prefix.size() - 1), out);
}

bool ParseCSPSource(CSPDirectiveName directive, std::string_view expression,
                    CSPSource* out, std::vector<std::string>* errors) {
  std::string_view rest = expression;
  // Whichever of ":" and "/" comes first decides the reading. In "a.b/p:q" the slash wins, so the
  // later colon belongs to the path and is not taken for a scheme or port.
  size_t position = rest.find_first_of(":/");
  if (position != std::string_view::npos && rest[position] == ':') {
    // A colon at the very end makes a scheme source. Dots are legal in schemes, so "ab.cd:" is the
    // scheme "ab.cd" and not a host with an empty port.
    if (position + 1 == rest.size()) {
      std::string_view scheme = rest.substr(0, position);
      if (!IsSchemeText(scheme)) return false;
      out->scheme = base::LowercaseAscii(scheme);
      return true;
    }
    // A colon followed by a slash must be the start of "://", which is why "https:/a" and
    // "ab.cd:/" fail. A colon followed by anything else falls through with position still on it
    // and is read as a port.
    if (rest[position + 1] == '/') {
      std::string_view scheme = rest.substr(0, position);
      if (rest.substr(position, 3) != "://" || !IsSchemeText(scheme)) return false;
      out->scheme = base::LowercaseAscii(scheme);
      rest = rest.substr(position + 3);
      // The old position counted from the scheme and would be wrong for the shortened text.
      position = rest.find_first_of(":/");
    }
  }
  // When neither separator was found, position is npos and the host is all that is left.
  std::string_view host = rest.substr(0, position);
  if (host.empty()) return false;
  if (host == "*") {
    // A bare "*" leaves host empty. Together with the flag that means any host to SourceAllowHost,
    // whereas an empty host without the flag marks a scheme source.
    out->host_wildcard = true;
  } else {
    if (host.front() == '*') {
      // The star must stand for whole labels, so "*ab.cd" is refused. "*.ab.cd" is stored as
      // "ab.cd" plus the flag, and "*." fails because nothing remains.
      if (host.size() < 2 || host[1] != '.') return false;
      out->host_wildcard = true;
      host.remove_prefix(2);
      if (host.empty()) return false;
    }
    if (!IsHostText(host)) return false;
    out->host = base::LowercaseAscii(host);
  }
  if (position == std::string_view::npos) return true;
  rest = rest.substr(position);
  if (rest.front() == ':') {
    size_t slash = rest.find('/');
    // The length leaves out the colon: in ":8080/a" the slash is at index 5, so four characters
    // are taken.
    std::string_view port = rest.substr(1, slash == std::string_view::npos
                                               ? std::string_view::npos
                                               : slash - 1);
    if (port.empty()) return false;
    if (port == "*") {
      out->port_wildcard = true;
    } else {
      if (!std::all_of(port.begin(), port.end(), IsAsciiDigit)) return false;
      int64_t number = 0;
      for (char c : port) {
        number = number * 10 + (c - '0');
        // Testing after each digit keeps the 64-bit sum far from overflow however long the text
        // is. 2147483647 is accepted and 2147483648 is not.
        if (number > std::numeric_limits<int32_t>::max()) return false;
      }
      out->port = static_cast<int32_t>(number);
    }
    if (slash == std::string_view::npos) return true;
    rest = rest.substr(slash);
  }
  // The text starts with "/" by now. A "?" or "#" before any slash was already taken into the host
  // or port and failed there, so "a.b?x" never gets this far.
  size_t cut = rest.find_first_of("#?");
  std::string_view path = rest.substr(0, cut);
  if (path.empty() || path.front() != '/') return false;
  out->path = DecodePath(path);
  // The cut is reported but does not invalidate the source, which is kept with its shortened path.
  // The message quotes the path as written, before decoding, from its first slash to the end.
  if (cut != std::string_view::npos) {
    std::string directive_name(CSPDirectiveNameToString(directive));
    std::string whole(rest);
    AddFormattedMessage(
        errors,
        "The source list for Content Security Policy directive '%s' contains "
        "a source with an invalid path: '%s'. %s",
        directive_name.c_str(), whole.c_str(),
        rest[cut] == '?' ? "The query component, including the '?', will be ignored."
                         : "The fragment identifier, including the '#', will be "
                           "ignored.");
  }
  return true;
}

// Sorts each whitespace-separated token into a keyword flag, a source, a nonce or a hash. The
// result is never null: a bad token adds a message and is skipped, while the rest still count. The
// tests run in a fixed order, and the first that fits ends the token's turn, apart from the
// warning about directive names.
std::unique_ptr<CSPSourceList> ParseSourceList(CSPDirectiveName directive,
                                               std::string_view value,
                                               std::vector<std::string>* errors) {
  auto list = std::make_unique<CSPSourceList>();
  std::string_view trimmed = base::TrimAsciiWhitespace(value, base::kTrimAll);
  // A lone 'none' is an empty list, with no flags, sources or messages.
  if (EqualsIgnoringAsciiCase(trimmed, "'none'")) return list;
  const std::string directive_name(CSPDirectiveNameToString(directive));
  const bool hashes_v1 = base::IsFeatureEnabled(kScriptSrcHashesV1);
  bool saw_none = false;
  bool saw_other = false;
  for (std::string_view token_view :
       base::SplitTextViews(trimmed, kAsciiWhitespace,
                            base::WhitespaceHandling::kKeepWhitespace,
                            base::SplitResultMode::kDropEmpty)) {
    const std::string token(token_view);
    auto is = [&](std::string_view keyword) {
      return EqualsIgnoringAsciiCase(token, keyword);
    };
    if (is("'none'")) {
      saw_none = true;
      continue;
    }
    // 'report-sample' permits nothing by itself, so it may stand beside 'none' without the
    // conflict message at the end.
    if (!is("'report-sample'")) saw_other = true;
    if (is("'self'")) {
      list->keyword_self = true;
      continue;
    }
    // Has to precede ParseCSPSource, which would accept "*" as a wildcard host and store it in
    // sources instead of setting the flag.
    if (token == "*") {
      list->keyword_star = true;
      continue;
    }
    // Warns without skipping the token. "img-src" is also a well-formed host, so it goes on to be
    // stored as one.
    if (ToCSPDirectiveName(token) != D::kUnknown) {
      AddFormattedMessage(errors,
                          "The Content-Security-Policy directive '%s' contains "
                          "'%s' as a source expression. Did you want to add it as "
                          "a directive and forget a semicolon?",
                          directive_name.c_str(), token.c_str());
    }
    auto source = std::make_unique<CSPSource>();
    // Quoted tokens cannot be mistaken for sources, since a quote is not allowed in a scheme or
    // host. A nonce containing "/" is cut there, and its first part then fails as a host. Failed
    // attempts add no message, so the later tests start clean.
    if (ParseCSPSource(directive, token, source.get(), errors)) {
      if (directive == D::kScriptSrcV2) {
        AddFormattedMessage(errors,
                            "The Content-Security-Policy directive "
                            "'script-src-v2' doesn't permit source expression %s. "
                            "It will be ignored.",
                            token.c_str());
      } else {
        list->sources.push_back(std::move(source));
      }
      continue;
    }
    // Everything below is a keyword, nonce or hash, so for this directive only 'none', 'self', "*"
    // and scheme or host sources have any effect.
    if (directive == D::kFrameAncestors) {
      AddFormattedMessage(errors,
                          "The Content-Security-Policy directive "
                          "'frame-ancestors' does not support the source "
                          "expression '%s'",
                          token.c_str());
      continue;
    }
    if (is("'unsafe-inline'")) {
      list->keyword_unsafe_inline = true;
      continue;
    }
    if (is("'unsafe-eval'")) {
      list->keyword_unsafe_eval = true;
      continue;
    }
    if (is("'wasm-eval'")) {
      list->keyword_wasm_eval = true;
      continue;
    }
    if (is("'wasm-unsafe-eval'")) {
      list->keyword_wasm_unsafe_eval = true;
      continue;
    }
    if (is("'strict-dynamic'")) {
      list->keyword_strict_dynamic = true;
      continue;
    }
    if (is("'unsafe-hashes'")) {
      list->keyword_unsafe_hashes = true;
      continue;
    }
    if (is("'report-sample'")) {
      list->keyword_report_sample = true;
      continue;
    }
    if (is("'trusted-types-eval'")) {
      list->keyword_trusted_types_eval = true;
      continue;
    }
    if (is("'inline-speculation-rules'")) {
      if (directive == D::kScriptSrc || directive == D::kScriptSrcElem) {
        list->keyword_inline_speculation_rules = true;
      } else {
        AddFormattedMessage(errors,
                            "The Content-Security-Policy directive '%s' contains "
                            "'%s' as a source expression that is permitted only "
                            "for 'script-src' and 'script-src-elem' directives. It "
                            "will be ignored.",
                            directive_name.c_str(), token.c_str());
      }
      continue;
    }
    if (is("'report-sha256'") || is("'report-sha384'") || is("'report-sha512'")) {
      CSPHashAlgorithm algorithm = is("'report-sha256'")   ? CSPHashAlgorithm::kSha256
                                   : is("'report-sha384'") ? CSPHashAlgorithm::kSha384
                                                           : CSPHashAlgorithm::kSha512;
      // Several of these may appear; the strongest is kept whatever their order, so
      // 'report-sha512' followed by 'report-sha256' leaves SHA-512.
      list->report_hash_algorithm = Stronger(list->report_hash_algorithm, algorithm);
      continue;
    }
    if (IsNonceSource(token)) {
      // Removes the seven-character prefix and the closing quote. The prefix matches in any letter
      // case, but the nonce keeps its own case and padding.
      list->nonces.push_back(token.substr(7, token.size() - 8));
      continue;
    }
    CSPHashSource hash;
    // The size test stops a lone quote from counting as both the opening and the closing one.
    if (token.size() >= 2 && token.front() == '\'' && token.back() == '\'' &&
        ParseHashSource(std::string_view(token).substr(1, token.size() - 2), &hash)) {
      list->hashes.push_back(std::move(hash));
      continue;
    }
    // "'url-" and "'eval-" hashes share the acceptance rule.
    auto add_prefixed = [&](std::vector<CSPHashSource>* into) {
      // Three outcomes: stored, refused with a message, or dropped silently when both features are
      // off. The caller moves on in each case, so a well-formed hash is never also reported as an
      // invalid source.
      if (directive == D::kScriptSrcV2 || hashes_v1) {
        into->push_back(std::move(hash));
      } else if (base::IsFeatureEnabled(kScriptSrcV2)) {
        AddFormattedMessage(errors,
                            "The Content-Security-Policy directive '%s' contains "
                            "%s as a source expression that is permitted only for "
                            "'script-src-v2' directive. It will be ignored.",
                            directive_name.c_str(), token.c_str());
      }
    };
    if (ParsePrefixedHashSource("'url-", token, &hash)) {
      add_prefixed(&list->url_hashes);
      continue;
    }
    // With the feature off this keyword is not recognised at all and ends in the invalid source
    // message below.
    if (hashes_v1 && is("'strict-dynamic-url'")) {
      list->keyword_strict_dynamic_url = true;
      continue;
    }
    if (ParsePrefixedHashSource("'eval-", token, &hash)) {
      add_prefixed(&list->eval_hashes);
      continue;
    }
    AddFormattedMessage(errors,
                        "The source list for the Content Security Policy "
                        "directive '%s' contains an invalid source: '%s'. It will "
                        "be ignored.",
                        directive_name.c_str(), token.c_str());
  }
  // 'none' was skipped above, so the other expressions stay in force and this is only a warning.
  if (saw_none && saw_other) {
    AddFormattedMessage(errors,
                        "The Content-Security-Policy directive '%s' contains the "
                        "keyword 'none' alongside with other source expressions. "
                        "The keyword 'none' must be the only source expression in "
                        "the directive value, otherwise it is ignored.",
                        directive_name.c_str());
  }
  return list;
}

std::unique_ptr<CSPSource> ComputeSelfSource(const url::CanonicalURL& url) {
  auto self = std::make_unique<CSPSource>();
  if (url.HasScheme("file")) {
    self->scheme = "file";
    return self;
  }
  self->scheme = std::string(url.ComponentView(url::SCHEME));
  self->host = std::string(url.ComponentView(url::HOST));
  self->port = url.PortOrDefault();
  return self;
}

// The comparison is case-sensitive, so both schemes must already be in lower case, as
// ParseCSPSource stores them. An upgrade works one way and within one family: "http" admits
// "https", but "https" does not admit "http", nor does "http" admit "wss".
SchemeMatchingResult MatchScheme(std::string_view source_scheme,
                                 std::string_view url_scheme) {
  if (source_scheme == url_scheme) return SchemeMatchingResult::kMatchingExact;
  if ((source_scheme == "http" && url_scheme == "https") ||
      (source_scheme == "ws" && url_scheme == "wss")) {
    return SchemeMatchingResult::kMatchingUpgrade;
  }
  return SchemeMatchingResult::kNotMatching;
}

SchemeMatchingResult SourceAllowScheme(const CSPSource& source,
                                       const url::CanonicalURL& url,
                                       const CSPSource& self_source) {
  // A source such as "a.b" borrows the scheme of the page's own source. If that is empty as well,
  // nothing matches.
  std::string_view scheme = source.scheme.empty() ? std::string_view(self_source.scheme)
                                                  : std::string_view(source.scheme);
  if (scheme.empty()) return SchemeMatchingResult::kNotMatching;
  return MatchScheme(scheme, url.ComponentView(url::SCHEME));
}

// In both ports -1 means none given. The wildcard result also covers a port left out on one side
// that equals the default for the URL's scheme, not just a literal "*".
PortMatchingResult SourceAllowPort(const CSPSource& source, int url_port,
                                   std::string_view url_scheme) {
  if (source.port_wildcard) return PortMatchingResult::kMatchingWildcard;
  int source_port = source.port;
  if (source_port == url_port) {
    return source_port == -1 ? PortMatchingResult::kMatchingWildcard
                             : PortMatchingResult::kMatchingExact;
  }
  const int url_default = url::DefaultPortForScheme(url_scheme);
  if (source_port == -1 && url_port == url_default)
    return PortMatchingResult::kMatchingWildcard;
  if (url_port == -1 && source_port == url_default)
    return PortMatchingResult::kMatchingWildcard;
  if (source_port == -1) source_port = url::DefaultPortForScheme(source.scheme);
  if (url_port == -1) url_port = url_default;
  if (source_port == 80 && url_port == 443) return PortMatchingResult::kMatchingUpgrade;
  return PortMatchingResult::kNotMatching;
}

bool SourceAllowHost(const CSPSource& source, std::string_view host) {
  if (source.host_wildcard) {
    if (source.host.empty()) return true;
    // The host must be longer than the suffix, so "*.a.b" does not match "a.b" itself. That test
    // comes first because it also keeps the index below from wrapping. For "x.a.b" the index is 5
    // - 3 - 1 = 1, the dot, which rules out hosts such as "xa.b".
    return host.size() > source.host.size() &&
           host.ends_with(source.host) &&
           host[host.size() - source.host.size() - 1] == '.';
  }
  return host == source.host;
}

bool SourceAllowPath(const CSPSource& source, std::string_view path) {
  // Bytes that are not UTF-8 were already taken one character each, so the
  // decoded path is always text.
  std::string decoded = DecodePath(path);
  if (source.path.empty()) return true;
  if (source.path == "/" && decoded.empty()) return true;
  // A trailing slash means everything beneath it: "/x/" covers "/x/y" but not "/xy". Without the
  // slash the path must be equal.
  if (source.path.back() == '/') return decoded.starts_with(source.path);
  return decoded == source.path;
}

// Compares scheme, port, host and path in that order. self_source supplies nothing but a scheme
// for sources that have none. A context other than 0 forbids upgrades for sources with a host.
bool CheckCSPSource(const CSPSource& source, const url::CanonicalURL& url,
                    const CSPSource& self_source, int context,
                    bool has_followed_redirect, bool opaque_fenced_frame) {
  const bool scheme_only = source.host.empty() && !source.host_wildcard;
  if (opaque_fenced_frame) {
    if (scheme_only) return source.scheme == "https";
    return source.scheme == "https" && source.host_wildcard &&
           source.port_wildcard;
  }
  const SchemeMatchingResult scheme = SourceAllowScheme(source, url, self_source);
  // For a scheme source an upgrade is enough in any context: "http:" matches an https URL even
  // when context is 1.
  if (scheme_only) return scheme != SchemeMatchingResult::kNotMatching;
  const std::string_view url_scheme = url.ComponentView(url::SCHEME);
  const PortMatchingResult port = SourceAllowPort(source, url.PortOrDefault(), url_scheme);
  if (scheme == SchemeMatchingResult::kMatchingUpgrade) {
    if (context != 0 || (port != PortMatchingResult::kMatchingWildcard &&
                         port != PortMatchingResult::kMatchingUpgrade)) {
      return false;
    }
  } else if (scheme == SchemeMatchingResult::kNotMatching ||
             port == PortMatchingResult::kMatchingUpgrade) {
    return false;
  }
  // URLs of non-standard schemes are given an empty host, which only a bare "*" host can match.
  std::string_view host =
      url::IsStandardSchemeName(url_scheme) ? url.ComponentView(url::HOST) : "";
  bool result = SourceAllowHost(source, host) && port != PortMatchingResult::kNotMatching;
  if (!result || has_followed_redirect) return result;
  return SourceAllowPath(source, url.ComponentView(url::PATH));
}

bool CSPSourceMatchesOrigin(const CSPSource& source,
                            const url::SecurityOrigin& origin) {
  return CheckCSPSource(source, origin.ToURL(), source, 1, false, false);
}

}  // namespace network
