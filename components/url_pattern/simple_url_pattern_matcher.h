// SimpleUrlPatternMatcher: a URL pattern built from one URL-shaped pattern
// string ("wss://*.h.test/books/:id"), optionally relative to a base URL,
// that tells whether a CanonicalURL matches. Named groups, wildcards, fixed
// text, braces and modifiers are supported; parenthesised regular
// expressions are refused.

#ifndef COMPONENTS_URL_PATTERN_SIMPLE_URL_PATTERN_MATCHER_H_
#define COMPONENTS_URL_PATTERN_SIMPLE_URL_PATTERN_MATCHER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "urlpattern/parse.h"
#include "urlpattern/pattern.h"

namespace re2 {
class RE2;
}

namespace url {
class CanonicalURL;
}

namespace url_pattern {

// The option sets of the URL components.
extern const urlpattern::PatternOptions kDefaultPatternOptions;
// Segments end at ".".
extern const urlpattern::PatternOptions kHostnamePatternOptions;
// Segments end at "/", which is also the implicit group prefix.
extern const urlpattern::PatternOptions kPathnamePatternOptions;

// The pattern texts of the eight components, after the pattern string has
// been split and the base URL applied. Absent ones match anything.
struct PatternComponents {
  std::optional<std::string> protocol;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> hostname;
  std::optional<std::string> port;
  std::optional<std::string> pathname;
  std::optional<std::string> search;
  std::optional<std::string> hash;
};

class SimpleUrlPatternMatcher {
 public:
  // The matching unit of one URL component: the parsed pattern and, unless
  // a byte comparison decides it, the compiled expression.
  class Component {
   public:
    Component(urlpattern::ParsedPattern pattern,
              std::unique_ptr<re2::RE2> regex);
    Component(Component&&) noexcept;
    Component& operator=(Component&&) noexcept;
    ~Component();

    // Whether the whole `text` matches.
    bool Match(std::string_view text) const;

    const urlpattern::ParsedPattern& pattern() const { return pattern_; }
    // Null exactly when pattern().CanDirectMatch() holds.
    const re2::RE2* regex() const { return regex_.get(); }

   private:
    urlpattern::ParsedPattern pattern_;
    std::unique_ptr<re2::RE2> regex_;
  };

  // Compiles one component from its pattern text ("*" when absent). Errors
  // are "Failed to parse pattern", "Regexp groups are not supported" and
  // "Failed to compile pattern " followed by the generated expression.
  [[nodiscard]] static absl::StatusOr<Component> CompileComponent(
      std::optional<std::string_view> pattern_text,
      urlpattern::PartEncoder encoder,
      const urlpattern::PatternOptions& options);

  // Builds a matcher from `pattern`, relative to `base_url` when that is not
  // null. The error's message is the text callers report.
  static absl::StatusOr<std::unique_ptr<SimpleUrlPatternMatcher>> Create(
      std::string_view pattern, const url::CanonicalURL* base_url);

  SimpleUrlPatternMatcher(const SimpleUrlPatternMatcher&) = delete;
  SimpleUrlPatternMatcher& operator=(const SimpleUrlPatternMatcher&) = delete;
  ~SimpleUrlPatternMatcher();

  // Whether every component of `url` matches. The URL's validity is not
  // consulted.
  bool Match(const url::CanonicalURL& url) const;
  // Whether the host of `url` matches the hostname pattern.
  bool MatchHostname(const url::CanonicalURL& url) const;

  const Component& protocol() const { return protocol_; }
  const Component& username() const { return username_; }
  const Component& password() const { return password_; }
  const Component& hostname() const { return hostname_; }
  const Component& port() const { return port_; }
  const Component& pathname() const { return pathname_; }
  const Component& search() const { return search_; }
  const Component& hash() const { return hash_; }

 private:
  SimpleUrlPatternMatcher(Component protocol, Component username,
                          Component password, Component hostname,
                          Component port, Component pathname, Component search,
                          Component hash);

  Component protocol_;
  Component username_;
  Component password_;
  Component hostname_;
  Component port_;
  Component pathname_;
  Component search_;
  Component hash_;
};

// Splits `pattern` into its component texts. The protocol is compiled while
// splitting: `protocol_component` receives it and `protocol_is_special`
// whether it matches a standard scheme. Fails with the protocol's error
// followed by " for protocol".
[[nodiscard]] absl::StatusOr<PatternComponents> ParseConstructorString(
    std::string_view pattern,
    std::optional<SimpleUrlPatternMatcher::Component>* protocol_component,
    bool* protocol_is_special);

}  // namespace url_pattern

#endif  // COMPONENTS_URL_PATTERN_SIMPLE_URL_PATTERN_MATCHER_H_
