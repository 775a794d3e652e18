#include "components/url_pattern/simple_url_pattern_matcher.h"

#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/check.h"
#include "base/strings/string_number_conversions.h"
#include "components/url_pattern/url_pattern_util.h"
#include "re2/re2.h"
#include "url/canon_component.h"
#include "url/canonical_url.h"
#include "url/parsed_url.h"
#include "url/scheme_lists.h"
#include "urlpattern/constructor_string_parser.h"
#include "urlpattern/escape.h"

namespace url_pattern {

using urlpattern::PartEncoder;
using urlpattern::PatternOptions;
using Component = SimpleUrlPatternMatcher::Component;

const PatternOptions kDefaultPatternOptions{
    .delimiter_chars = "",
    .prefix_chars = "",
    .case_sensitive = true,
    .strict = true,
    .anchor_end = true,
    .anchor_start = true,
    .ends_with_chars = "",
};

const PatternOptions kHostnamePatternOptions{
    .delimiter_chars = ".",
    .prefix_chars = "",
    .case_sensitive = true,
    .strict = true,
    .anchor_end = true,
    .anchor_start = true,
    .ends_with_chars = "",
};

const PatternOptions kPathnamePatternOptions{
    .delimiter_chars = "/",
    .prefix_chars = "/",
    .case_sensitive = true,
    .strict = true,
    .anchor_end = true,
    .anchor_start = true,
    .ends_with_chars = "",
};

namespace {

absl::Status ComponentError(const absl::Status& error,
                            std::string_view component) {
  std::string message(error.message());
  message.append(" for ").append(component);
  return absl::InvalidArgumentError(message);
}

// Whether the compiled protocol matches a standard scheme name.
bool MatchesStandardScheme(const Component& protocol) {
  for (const std::string& scheme : url::StandardSchemeNames()) {
    if (protocol.Match(scheme))
      return true;
  }
  return false;
}

absl::StatusOr<Component> CompileProtocol(std::string_view text,
                                          bool* is_special) {
  absl::StatusOr<Component> protocol =
      SimpleUrlPatternMatcher::CompileComponent(text, ProtocolEncodeCallback,
                                                kDefaultPatternOptions);
  if (!protocol.ok())
    return ComponentError(protocol.status(), "protocol");
  *is_special = MatchesStandardScheme(*protocol);
  return protocol;
}

// CompileComponent with the component's name behind the error text.
absl::StatusOr<Component> CompileNamedComponent(
    const std::optional<std::string>& text, PartEncoder encoder,
    const PatternOptions& options, std::string_view name) {
  absl::StatusOr<Component> component =
      SimpleUrlPatternMatcher::CompileComponent(
          text ? std::optional<std::string_view>(*text) : std::nullopt, encoder,
          options);
  if (!component.ok())
    return ComponentError(component.status(), name);
  return component;
}

std::optional<std::string> ToOptionalString(
    std::optional<std::string_view> text) {
  if (!text)
    return std::nullopt;
  return std::string(*text);
}

// A pathname that does not need the base URL's directory in front of it.
bool IsAbsolutePathname(std::string_view pathname) {
  if (pathname.empty())
    return false;
  if (pathname[0] == '/')
    return true;
  return pathname.size() >= 2 && (pathname[0] == '\\' || pathname[0] == '{') &&
         pathname[1] == '/';
}

// The base URL's component text, escaped so that the parser reads it as
// fixed text.
std::string EscapedBase(const url::CanonicalURL& base,
                        url::ComponentKind kind) {
  std::string escaped;
  urlpattern::AppendPatternEscaped(base.ComponentView(kind), &escaped);
  return escaped;
}

// Fills the components the pattern left out from the base URL: each comes
// from the base only when no earlier component was given in the pattern.
// Credentials never come from the base.
absl::StatusOr<PatternComponents> ApplyBaseURL(const PatternComponents& r,
                                               const url::CanonicalURL* base) {
  PatternComponents out;
  if (r.protocol)
    out.protocol = r.protocol;
  else if (base)
    out.protocol = EscapedBase(*base, url::SCHEME);
  else
    return absl::InvalidArgumentError("Protocol may not be omitted");

  out.username = r.username;
  out.password = r.password;

  const bool from_base = base && !r.protocol;
  if (r.hostname)
    out.hostname = r.hostname;
  else if (from_base)
    out.hostname = EscapedBase(*base, url::HOST);

  if (r.port)
    out.port = r.port;
  else if (from_base && !r.hostname)
    out.port = std::string(base->ComponentView(url::PORT));

  if (r.pathname) {
    if (base) {
      out.pathname = r.pathname;
      if (base->HasStandardScheme() && !IsAbsolutePathname(*r.pathname)) {
        const std::string base_path = EscapedBase(*base, url::PATH);
        const size_t slash = base_path.rfind('/');
        if (slash != std::string::npos)
          out.pathname = base_path.substr(0, slash + 1) + *r.pathname;
      }
    } else {
      if (url::IsStandard(*out.protocol) && !IsAbsolutePathname(*r.pathname))
        return absl::InvalidArgumentError("Relative pathname not allowed");
      out.pathname = r.pathname;
    }
  } else if (from_base && !r.hostname && !r.port) {
    out.pathname = EscapedBase(*base, url::PATH);
  }

  if (r.search)
    out.search = r.search;
  else if (from_base && !r.hostname && !r.port && !r.pathname)
    out.search = EscapedBase(*base, url::QUERY);

  if (r.hash)
    out.hash = r.hash;
  else if (from_base && !r.hostname && !r.port && !r.pathname && !r.search)
    out.hash = EscapedBase(*base, url::REF);

  return out;
}

// A port equal to the protocol's default is the empty port, which is what
// canonical URLs carry.
void RemoveDefaultPort(PatternComponents* components) {
  if (!components->port)
    return;
  const int default_port = url::DefaultPortForScheme(*components->protocol);
  if (default_port != -1 &&
      *components->port == base::FormatDecimal(default_port))
    components->port = std::string();
}

}  // namespace

Component::Component(urlpattern::ParsedPattern pattern,
                     std::unique_ptr<re2::RE2> regex)
    : pattern_(std::move(pattern)), regex_(std::move(regex)) {}
Component::Component(Component&&) noexcept = default;
Component& Component::operator=(Component&&) noexcept = default;
Component::~Component() = default;

bool Component::Match(std::string_view text) const {
  if (pattern_.CanDirectMatch())
    return pattern_.DirectMatch(text);
  CHECK(regex_) << "pattern component without an expression";
  return re2::RE2::FullMatch(text, *regex_);
}

absl::StatusOr<Component> SimpleUrlPatternMatcher::CompileComponent(
    std::optional<std::string_view> pattern_text, PartEncoder encoder,
    const PatternOptions& options) {
  absl::StatusOr<urlpattern::ParsedPattern> pattern =
      urlpattern::ParsePattern(pattern_text.value_or("*"), encoder, options);
  if (!pattern.ok())
    return absl::InvalidArgumentError("Failed to parse pattern");
  if (pattern->HasCustomRegexGroups())
    return absl::InvalidArgumentError("Regexp groups are not supported");
  if (pattern->CanDirectMatch())
    return Component(std::move(*pattern), nullptr);

  const std::string regex_text = pattern->PatternToRegex();
  // Quiet: a failure is reported to the caller, not written to stderr.
  auto regex = std::make_unique<re2::RE2>(regex_text, re2::RE2::Quiet);
  if (!regex->ok()) {
    return absl::InvalidArgumentError("Failed to compile pattern " +
                                      regex_text);
  }
  return Component(std::move(*pattern), std::move(regex));
}

absl::StatusOr<PatternComponents> ParseConstructorString(
    std::string_view pattern, std::optional<Component>* protocol_component,
    bool* protocol_is_special) {
  urlpattern::ConstructorStringParser parser(pattern);
  const auto protocol_check =
      [&](std::string_view text) -> absl::StatusOr<bool> {
    absl::StatusOr<Component> protocol =
        CompileProtocol(text, protocol_is_special);
    if (!protocol.ok())
      return protocol.status();
    *protocol_component = std::move(*protocol);
    return *protocol_is_special;
  };
  if (absl::Status status = parser.Parse(protocol_check); !status.ok())
    return status;

  PatternComponents components;
  components.protocol = ToOptionalString(parser.protocol());
  components.username = ToOptionalString(parser.username());
  components.password = ToOptionalString(parser.password());
  components.hostname = ToOptionalString(parser.hostname());
  components.port = ToOptionalString(parser.port());
  components.pathname = ToOptionalString(parser.pathname());
  components.search = ToOptionalString(parser.search());
  components.hash = ToOptionalString(parser.hash());
  return components;
}

absl::StatusOr<std::unique_ptr<SimpleUrlPatternMatcher>>
SimpleUrlPatternMatcher::Create(std::string_view pattern,
                                const url::CanonicalURL* base_url) {
  if (base_url && !base_url->is_valid())
    return absl::InvalidArgumentError("Invalid base URL");

  std::optional<Component> protocol;
  bool protocol_is_special = false;
  absl::StatusOr<PatternComponents> split =
      ParseConstructorString(pattern, &protocol, &protocol_is_special);
  if (!split.ok())
    return split.status();

  absl::StatusOr<PatternComponents> components = ApplyBaseURL(*split, base_url);
  if (!components.ok())
    return components.status();
  RemoveDefaultPort(&*components);

  if (!protocol) {
    absl::StatusOr<Component> compiled =
        CompileProtocol(*components->protocol, &protocol_is_special);
    if (!compiled.ok())
      return compiled.status();
    protocol = std::move(*compiled);
  }

  const bool ipv6_hostname =
      components->hostname && IsIPv6HostnamePattern(*components->hostname);
  absl::StatusOr<Component> username =
      CompileNamedComponent(components->username, UsernameEncodeCallback,
                            kDefaultPatternOptions, "username");
  if (!username.ok())
    return username.status();
  absl::StatusOr<Component> password =
      CompileNamedComponent(components->password, PasswordEncodeCallback,
                            kDefaultPatternOptions, "password");
  if (!password.ok())
    return password.status();
  absl::StatusOr<Component> hostname = CompileNamedComponent(
      components->hostname,
      ipv6_hostname ? PartEncoder(IPv6HostnameEncodeCallback)
                    : PartEncoder(HostnameEncodeCallback),
      kHostnamePatternOptions, "hostname");
  if (!hostname.ok())
    return hostname.status();
  absl::StatusOr<Component> port = CompileNamedComponent(
      components->port, PortEncodeCallback, kDefaultPatternOptions, "port");
  if (!port.ok())
    return port.status();
  absl::StatusOr<Component> pathname = CompileNamedComponent(
      components->pathname,
      protocol_is_special ? PartEncoder(StandardURLPathnameEncodeCallback)
                          : PartEncoder(OpaquePathnameEncodeCallback),
      protocol_is_special ? kPathnamePatternOptions : kDefaultPatternOptions,
      "pathname");
  if (!pathname.ok())
    return pathname.status();
  absl::StatusOr<Component> search =
      CompileNamedComponent(components->search, SearchEncodeCallback,
                            kDefaultPatternOptions, "search");
  if (!search.ok())
    return search.status();
  absl::StatusOr<Component> hash = CompileNamedComponent(
      components->hash, HashEncodeCallback, kDefaultPatternOptions, "hash");
  if (!hash.ok())
    return hash.status();

  return std::unique_ptr<SimpleUrlPatternMatcher>(new SimpleUrlPatternMatcher(
      std::move(*protocol), std::move(*username), std::move(*password),
      std::move(*hostname), std::move(*port), std::move(*pathname),
      std::move(*search), std::move(*hash)));
}

SimpleUrlPatternMatcher::SimpleUrlPatternMatcher(
    Component protocol, Component username, Component password,
    Component hostname, Component port, Component pathname, Component search,
    Component hash)
    : protocol_(std::move(protocol)),
      username_(std::move(username)),
      password_(std::move(password)),
      hostname_(std::move(hostname)),
      port_(std::move(port)),
      pathname_(std::move(pathname)),
      search_(std::move(search)),
      hash_(std::move(hash)) {}

SimpleUrlPatternMatcher::~SimpleUrlPatternMatcher() = default;

bool SimpleUrlPatternMatcher::Match(const url::CanonicalURL& url) const {
  return protocol_.Match(url.ComponentView(url::SCHEME)) &&
         username_.Match(url.ComponentView(url::USERNAME)) &&
         password_.Match(url.ComponentView(url::PASSWORD)) &&
         hostname_.Match(url.ComponentView(url::HOST)) &&
         port_.Match(url.ComponentView(url::PORT)) &&
         pathname_.Match(url.ComponentView(url::PATH)) &&
         search_.Match(url.ComponentView(url::QUERY)) &&
         hash_.Match(url.ComponentView(url::REF));
}

bool SimpleUrlPatternMatcher::MatchHostname(
    const url::CanonicalURL& url) const {
  return hostname_.Match(url.ComponentView(url::HOST));
}

}  // namespace url_pattern
