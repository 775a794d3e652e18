/*
 * Turns Content-Security-Policy text into ContentSecurityPolicy objects and reads the
 * Allow-CSP-From header. Header values are split at commas into policies and policies at
 * semicolons into directives; a directive then passes a fixed chain of checks before its value
 * reaches the parser for its kind. A problem does not stop the parse: a message goes to the
 * policy's parse_errors and work continues. One table ties directive names to enumeration values
 * in both directions. The caller's base URL serves for the self source and for resolving
 * report-uri endpoints.
 */
#include "services/network/public/cpp/content_security_policy.h"

#include <algorithm>
#include <iterator>

#include "base/check.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "net/http/http_response_headers.h"
#include "services/network/public/cpp/ascii_compare.h"
#include "services/network/public/cpp/format_message.h"
#include "services/network/public/cpp/trustworthy_origins.h"

namespace network {

// While this is off, ToCSPDirectiveName answers kUnknown for "script-src-v2", and the directive is
// reported as unrecognized like a misspelt one.
constinit const base::Feature kScriptSrcV2{"ScriptSrcV2",
                                           base::FEATURE_DISABLED_BY_DEFAULT};
constinit const base::Feature kScriptSrcHashesV1{"ScriptSrcHashesV1",
                                                 base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

using D = CSPDirectiveName;

// Indexed by the enumeration value.
constexpr std::string_view kDirectiveNames[] = {
    "",
    "base-uri",
    "block-all-mixed-content",
    "child-src",
    "connect-src",
    "default-src",
    "fenced-frame-src",
    "font-src",
    "form-action",
    "frame-ancestors",
    "frame-src",
    "img-src",
    "manifest-src",
    "media-src",
    "object-src",
    "report-to",
    "report-uri",
    "require-trusted-types-for",
    "sandbox",
    "script-src",
    "script-src-v2",
    "script-src-attr",
    "script-src-elem",
    "style-src",
    "style-src-attr",
    "style-src-elem",
    "treat-as-public-address",
    "trusted-types",
    "upgrade-insecure-requests",
    "worker-src",
};
// Rows are found by enumeration value, so a new value needs its row at the same position. This
// catches a wrong number of rows, but not two rows in the wrong order.
static_assert(std::size(kDirectiveNames) == lumom::kCSPDirectiveNameCount);

// The bits are the restrictions a token lifts, and rows may share them: 0x20000 is in the rows for
// popups, top navigation and custom protocols, so any of those three tokens clears it.
struct SandboxToken {
  std::string_view token;
  SandboxFlags bits;
};

// Sorted by token for bisection.
constexpr SandboxToken kSandboxTokens[] = {
    {"allow-downloads", 0x8000},
    {"allow-forms", 0x8},
    {"allow-modals", 0x1000},
    {"allow-orientation-lock", 0x400},
    {"allow-pointer-lock", 0x100},
    {"allow-popups", 0x20040},
    {"allow-popups-to-escape-sandbox", 0x800},
    {"allow-presentation", 0x2000},
    {"allow-same-origin", 0x4},
    {"allow-same-site-none-cookies", 0x40000},
    {"allow-scripts", 0x90},
    {"allow-storage-access-by-user-activation", 0x10000},
    {"allow-top-navigation", 0x20020},
    {"allow-top-navigation-by-user-activation", 0x4000},
    {"allow-top-navigation-to-custom-protocols", 0x20000},
};

constexpr std::string_view kAsciiWhitespace = base::AsciiWhitespaceSet;

bool IsAsciiWhitespace(char c) {
  return kAsciiWhitespace.find(c) != std::string_view::npos;
}

// Runs of whitespace give no empty tokens, so the token loops below never see an empty string. The
// views point into the argument and must not outlive it.
std::vector<std::string_view> SplitAtWhitespace(std::string_view text) {
  return base::SplitTextViews(text, kAsciiWhitespace,
                              base::WhitespaceHandling::kKeepWhitespace,
                              base::SplitResultMode::kDropEmpty);
}

bool IsDirectiveNameText(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') || c == '-';
  });
}

// Whitespace of any ASCII kind passes, as it separates expressions. Comma and semicolon are
// printable but refused, since they delimit policies and directives; a comma can still arrive here
// when a caller passes policy text that was not split at commas.
bool HasInvalidValueCharacter(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](char c) {
    // Plain char may be signed; without the cast a byte such as 0xC3 could compare as negative.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == ',' || c == ';') return true;
    return !IsAsciiWhitespace(c) && (u < 0x20 || u > 0x7E);
  });
}

bool IsFlagDirective(D d) {
  return d == D::kBlockAllMixedContent || d == D::kUpgradeInsecureRequests ||
         d == D::kTreatAsPublicAddress;
}

void ParseReportUri(std::string_view value, const url::CanonicalURL& base_url,
                    ContentSecurityPolicy* policy) {
  const bool https_base = base_url.HasScheme("https");
  for (std::string_view token : SplitAtWhitespace(value)) {
    std::string text(token);
    url::CanonicalURL endpoint = base_url.ResolveRelative(token);
    // With an https base this test comes first, so the message about an invalid endpoint is
    // reached only by an endpoint that passes it.
    if (https_base && !IsUrlPotentiallyTrustworthy(endpoint)) {
      AddFormattedMessage(
          &policy->parse_errors,
          "The Content Security Policy directive 'report-uri' specifies as "
          "endpoint '%s'. This endpoint will be ignored since it violates the "
          "policy for Mixed Content.",
          text.c_str());
    } else if (endpoint.is_valid()) {
      policy->report_endpoints.push_back(endpoint.spec());
    } else {
      AddFormattedMessage(&policy->parse_errors,
                          "The Content Security Policy directive 'report-uri' "
                          "specifies an invalid endpoint '%s'. It will be ignored.",
                          text.c_str());
    }
  }
}

// The comparison is exact, quotes and case included. A value of just "script" therefore yields two
// messages, first the invalid expression with its hint and then the note that the directive has no
// effect.
CSPRequireTrustedTypesFor ParseRequireTrustedTypesFor(
    std::string_view value, std::vector<std::string>* errors) {
  CSPRequireTrustedTypesFor result = CSPRequireTrustedTypesFor::kNone;
  for (std::string_view token : SplitAtWhitespace(value)) {
    if (token == "'script'") {
      result = CSPRequireTrustedTypesFor::kScript;
      continue;
    }
    const char* hint = (token == "script" || token == "scripts" || token == "'scripts'")
                           ? " Did you mean 'script'?"
                           : "";
    std::string text(token);
    AddFormattedMessage(errors,
                        "Invalid expression in 'require-trusted-types-for' "
                        "Content Security Policy directive: %s.%s\n",
                        text.c_str(), hint);
  }
  if (result == CSPRequireTrustedTypesFor::kNone) {
    // Fixed texts go through "%s" so that they are never read as a format themselves.
    AddFormattedMessage(errors, "%s",
                        "'require-trusted-types-for' Content Security Policy "
                        "directive is empty; The directive has no effect.\n");
  }
  return result;
}

// Quotes are not in the set, so a quoted word such as 'foo' is no policy name and ends in the
// error branch of ParseTrustedTypes.
bool IsTrustedTypesPolicyName(std::string_view token) {
  return std::all_of(token.begin(), token.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (c >= '0' && c <= '9') ||
           std::string_view("-#=_/@.%").find(c) != std::string_view::npos;
  });
}

// The result is never null. A lone 'none' and an empty value both give an object with no names and
// neither flag set by this function, which remains distinct from a policy without the directive.
// Names are kept in order, duplicates included.
std::unique_ptr<CSPTrustedTypes> ParseTrustedTypes(
    std::string_view value, std::vector<std::string>* errors) {
  auto result = std::make_unique<CSPTrustedTypes>();
  std::vector<std::string_view> tokens = SplitAtWhitespace(value);
  if (tokens.size() == 1 && tokens[0] == "'none'") return result;
  for (std::string_view token : tokens) {
    if (EqualsIgnoringAsciiCase(token, "'allow-duplicates'")) {
      result->allow_duplicates = true;
    } else if (EqualsIgnoringAsciiCase(token, "'none'")) {
      AddFormattedMessage(
          errors, "%s",
          "The value of the Content Security Policy directive 'trusted_types' "
          "contains an invalid policy: 'none'. It will be ignored. Note that "
          "'none' has no effect unless it is the only expression in the "
          "directive value.");
    } else if (token == "*") {
      result->allow_any = true;
    } else if (IsTrustedTypesPolicyName(token)) {
      result->policy_names.emplace_back(token);
    } else {
      std::string text(token);
      AddFormattedMessage(errors,
                          "The value of the Content Security Policy directive "
                          "'trusted_types' contains an invalid policy: '%s'. It "
                          "will be ignored.",
                          text.c_str());
    }
  }
  return result;
}

// What the two retired-directive messages call the published policy
// standard.
constexpr char kStandardWord[] = "speci" "fication";

// Used as a format with one argument, the directive name. A literal percent sign added to this
// text would have to be doubled.
constexpr char kInvalidValueMessage[] =
    "The value for the Content-Security-Policy directive '%s' contains one or "
    "more invalid characters. In a source expression, non-whitespace "
    "characters outside ASCII 0x21-0x7E must be Punycode-encoded, as described "
    "in RFC 3492 (https://www.rfc-editor.org/rfc/rfc3492), if part of the "
    "hostname and percent-encoded, as described in RFC 3986, section 2.1 "
    "(https://www.rfc-editor.org/rfc/rfc3986#section-2.1), if part of the "
    "path.";

}  // namespace

// Matches without regard to ASCII case. The loop starts at 1 because row 0 is the empty
// placeholder, which must not match an empty name.
CSPDirectiveName ToCSPDirectiveName(std::string_view name) {
  for (size_t i = 1; i < std::size(kDirectiveNames); ++i) {
    if (!EqualsIgnoringAsciiCase(name, kDirectiveNames[i])) continue;
    auto directive = static_cast<D>(i);
    if (directive == D::kScriptSrcV2 && !base::IsFeatureEnabled(kScriptSrcV2))
      return D::kUnknown;
    return directive;
  }
  return D::kUnknown;
}

std::string_view CSPDirectiveNameToString(CSPDirectiveName name) {
  // Unsigned, so that a negative value turns into a large index and the single upper bound check
  // covers both ends.
  auto index = static_cast<uint32_t>(name);
  CHECK(index < std::size(kDirectiveNames))
      << "not a directive name value: " << index;
  return kDirectiveNames[index];
}

// Starts from all restrictions and lets known tokens clear bits, so empty text means a full
// sandbox and no error. Bits in `ignored` stay set whatever the text says. The returned string is
// empty on success; otherwise it names each distinct unknown token once, and the flags of the
// known tokens still apply.
std::pair<SandboxFlags, std::string> ParseSandboxFlags(std::string_view text,
                                                       SandboxFlags ignored) {
  SandboxFlags flags = kSandboxAll;
  std::vector<std::string_view> unknown;
  for (std::string_view token :
       base::SplitTextViews(text, " \n\t\r\f", base::WhitespaceHandling::kKeepWhitespace,
                            base::SplitResultMode::kDropEmpty)) {
    std::string lower = base::LowercaseAscii(token);
    const SandboxToken* end = std::end(kSandboxTokens);
    const SandboxToken* found = std::lower_bound(
        std::begin(kSandboxTokens), end, lower,
        [](const SandboxToken& entry, const std::string& t) { return entry.token < t; });
    // A token whose bits all lie in `ignored` could change nothing and is reported like an unknown
    // one. The parser for policies passes 0, so there every row of the table is accepted.
    if (found != end && found->token == lower && (found->bits & ~ignored) != 0) {
      // Clears the token's bits except the ignored ones. For allow-scripts, 0x90, with ignored
      // 0x10, the mask removes 0x80 and leaves 0x10 set.
      flags &= ~found->bits | ignored;
    } else {
      unknown.push_back(token);
    }
  }
  if (unknown.empty()) return {flags, std::string()};
  // Keeps first-seen order and compares the original spelling, so "foo bar foo" gives "'foo',
  // 'bar' are invalid sandbox flags." while "foo" and "Foo" count as two.
  std::vector<std::string_view> distinct;
  for (std::string_view token : unknown) {
    if (std::find(distinct.begin(), distinct.end(), token) == distinct.end())
      distinct.push_back(token);
  }
  std::string error = "'" + base::JoinWithSeparator(distinct, "', '");
  error += distinct.size() == 1 ? "' is an invalid sandbox flag."
                                : "' are invalid sandbox flags.";
  return {flags, std::move(error)};
}

// Expects a fresh `out`: nothing resets it, and entries left in directive_texts would make new
// directives look like duplicates. The text is taken as one policy, so commas are not split here.
void ParseContentSecurityPolicy(std::string_view policy_text,
                                ContentSecurityPolicyType type,
                                ContentSecurityPolicySource source,
                                const url::CanonicalURL& base_url,
                                ContentSecurityPolicy* out) {
  std::vector<std::pair<std::string_view, std::string_view>> pairs;
  for (std::string_view piece :
       base::SplitTextViews(policy_text, ";", base::WhitespaceHandling::kTrimWhitespace,
                            base::SplitResultMode::kDropEmpty)) {
    // Without whitespace the whole piece is the name and the value stays empty. "img-src  a b"
    // gives the name "img-src" and the value "a b".
    size_t space = piece.find_first_of(kAsciiWhitespace);
    std::string_view name = piece.substr(0, space);
    std::string_view value;
    if (space != std::string_view::npos) {
      value = base::TrimAsciiWhitespace(piece.substr(space + 1), base::kTrimAll);
    }
    pairs.emplace_back(name, value);
  }
  out->header = {std::string(policy_text), type, source};
  out->self_source = ComputeSelfSource(base_url);

  std::vector<std::string>* errors = &out->parse_errors;
  for (const auto& [name_view, value_view] : pairs) {
    // The views are not null-terminated, while the messages need c_str(), hence the copies.
    const std::string name(name_view);
    const std::string value(value_view);
    if (!IsDirectiveNameText(name)) {
      AddFormattedMessage(errors,
                          "The Content-Security-Policy directive name '%s' "
                          "contains one or more invalid characters. Only ASCII "
                          "alphanumeric characters or dashes '-' are allowed in "
                          "directive names.",
                          name.c_str());
      continue;
    }
    const D directive = ToCSPDirectiveName(name);
    // Unknown names are not recorded, so a repeated one is reported again each time rather than as
    // a duplicate. Four retired names get advice of their own.
    if (directive == D::kUnknown) {
      if (EqualsIgnoringAsciiCase(name, "allow")) {
        AddFormattedMessage(errors, "%s",
                            "The 'allow' directive has been replaced with "
                            "'default-src'. Please use that directive instead, "
                            "as 'allow' has no effect.");
      } else if (EqualsIgnoringAsciiCase(name, "options")) {
        AddFormattedMessage(
            errors, "%s",
            "The 'options' directive has been replaced with the "
            "'unsafe-inline' and 'unsafe-eval' source expressions for the "
            "'script-src' and 'style-src' directives. Please use those "
            "directives instead, as 'options' has no effect.");
      } else if (EqualsIgnoringAsciiCase(name, "policy-uri")) {
        AddFormattedMessage(errors,
                            "The 'policy-uri' directive has been removed from "
                            "the %s. Please specify a complete policy via the "
                            "Content-Security-Policy header.",
                            kStandardWord);
      } else if (EqualsIgnoringAsciiCase(name, "plugin-types")) {
        AddFormattedMessage(
            errors,
            "The Content-Security-Policy directive 'plugin-types' has been "
            "removed from the %s. If you want to block plugins, consider "
            "specifying \"object-src 'none'\" instead.",
            kStandardWord);
      } else {
        AddFormattedMessage(errors,
                            "Unrecognized Content-Security-Policy directive '%s'.",
                            name.c_str());
      }
      continue;
    }
    // The first occurrence wins, in any letter case, as the key is the enumeration value. "img-src
    // a; IMG-SRC b" keeps "a" and reports the second.
    if (out->directive_texts.contains(directive)) {
      AddFormattedMessage(
          errors, "Ignoring duplicate Content-Security-Policy directive '%s'.",
          name.c_str());
      continue;
    }
    // Recorded before the checks that follow, so a directive refused by one of them still counts
    // as seen and a later, valid repetition is ignored. An entry here therefore does not mean that
    // the directive took effect.
    out->directive_texts[directive] = value;
    if (HasInvalidValueCharacter(value)) {
      AddFormattedMessage(errors, kInvalidValueMessage, name.c_str());
      continue;
    }
    // Such a directive leaves no trace but its text and a message. block-all-mixed-content is not
    // in this group, so its flag is set even for a report-only policy.
    if (type == ContentSecurityPolicyType::kReport &&
        (directive == D::kSandbox || directive == D::kTreatAsPublicAddress ||
         directive == D::kUpgradeInsecureRequests)) {
      AddFormattedMessage(errors,
                          "The Content Security Policy directive '%s' is ignored "
                          "when delivered in a report-only policy.",
                          name.c_str());
      continue;
    }
    if (source == ContentSecurityPolicySource::kMeta &&
        (directive == D::kFrameAncestors || directive == D::kReportURI ||
         directive == D::kSandbox || directive == D::kTreatAsPublicAddress)) {
      AddFormattedMessage(errors,
                          "The Content Security Policy directive '%s' is ignored "
                          "when delivered via a <meta> element.",
                          name.c_str());
      continue;
    }
    // These directives are switched on by their presence alone; a value earns a message but does
    // not cancel them.
    if (IsFlagDirective(directive)) {
      if (directive == D::kBlockAllMixedContent) out->block_all_mixed_content = true;
      if (directive == D::kUpgradeInsecureRequests) out->upgrade_insecure_requests = true;
      if (directive == D::kTreatAsPublicAddress) out->treat_as_public_address = true;
      if (!value.empty()) {
        AddFormattedMessage(errors,
                            "The Content Security Policy directive '%s' should be "
                            "empty, but was delivered with a value of '%s'. The "
                            "directive has been applied, and the value ignored.",
                            name.c_str(), value.c_str());
      }
      continue;
    }
    switch (directive) {
      case D::kReportTo: {
        // report-to displaces report-uri in either order. If report-uri came first, its endpoints
        // are cleared here; if it comes later, the flag makes its case skip the value without a
        // message. An empty report-to also displaces it and leaves no endpoints.
        out->uses_report_to = true;
        out->report_endpoints.clear();
        std::vector<std::string_view> tokens = SplitAtWhitespace(value);
        if (tokens.size() > 1) {
          AddFormattedMessage(errors, "%s",
                              "The Content Security Policy directive 'report-to' "
                              "contains more than one endpoint. Only the first "
                              "one will be used, the other ones will be ignored.");
        }
        // This is an endpoint name, stored as written and not resolved as a URL, so uses_report_to
        // decides how report_endpoints is to be read.
        if (!tokens.empty()) out->report_endpoints.emplace_back(tokens[0]);
        break;
      }
      case D::kReportURI:
        if (!out->uses_report_to) ParseReportUri(value, base_url, out);
        break;
      case D::kRequireTrustedTypesFor:
        out->require_trusted_types_for = ParseRequireTrustedTypesFor(value, errors);
        break;
      case D::kSandbox: {
        auto [flags, error] = ParseSandboxFlags(value, 0);
        out->sandbox_flags = flags;
        if (!error.empty()) {
          AddFormattedMessage(errors,
                              "Error while parsing the 'sandbox' Content Security "
                              "Policy directive: %s",
                              error.c_str());
        }
        break;
      }
      case D::kTrustedTypes:
        out->trusted_types = ParseTrustedTypes(value, errors);
        break;
      // Everything without a case of its own is handled as a source list, so a new directive with
      // another syntax needs a case above.
      default:
        out->source_lists[directive] = ParseSourceList(directive, value, errors);
        break;
    }
  }
}

// Empty pieces are dropped, so "a, , b" gives two policies. A piece holding just ";" is not empty
// and gives a policy without directives.
ContentSecurityPolicies ParseContentSecurityPolicies(
    std::string_view header_value, ContentSecurityPolicyType type,
    ContentSecurityPolicySource source, const url::CanonicalURL& base_url) {
  ContentSecurityPolicies policies;
  for (std::string_view piece :
       base::SplitTextViews(header_value, ",", base::WhitespaceHandling::kTrimWhitespace,
                            base::SplitResultMode::kDropEmpty)) {
    auto policy = std::make_unique<ContentSecurityPolicy>();
    ParseContentSecurityPolicy(piece, type, source, base_url, policy.get());
    policies.push_back(std::move(policy));
  }
  return policies;
}

// Appends to `out` and keeps what is already there. The enforced policies of these headers come
// before the report-only ones, whatever the order in the response.
void AddContentSecurityPolicyFromHeaders(const net::HttpResponseHeaders& headers,
                                         const url::CanonicalURL& base_url,
                                         ContentSecurityPolicies* out) {
  const std::pair<std::string_view, ContentSecurityPolicyType> kHeaders[] = {
      {"content-security-policy", ContentSecurityPolicyType::kEnforce},
      {"content-security-policy-report-only", ContentSecurityPolicyType::kReport},
  };
  for (const auto& [name, type] : kHeaders) {
    // The position is the iteration state of NextValue, so it must start again at zero for the
    // second name.
    size_t position = 0;
    while (std::optional<std::string_view> value = headers.NextValue(&position, name)) {
      ContentSecurityPolicies parsed = ParseContentSecurityPolicies(
          *value, type, ContentSecurityPolicySource::kHTTP, base_url);
      std::move(parsed.begin(), parsed.end(), std::back_inserter(*out));
    }
  }
}

// Null means that the header is absent. Otherwise the value holds one of three outcomes: true for
// "*", an origin, or an error text. The joined value is parsed as a single URL, not as a list.
std::unique_ptr<AllowCSPFromHeaderValue> ParseAllowCSPFromHeader(
    const net::HttpResponseHeaders& headers) {
  std::optional<std::string> value = headers.JoinedValue("Allow-CSP-From");
  if (!value) return nullptr;
  auto result = std::make_unique<AllowCSPFromHeaderValue>();
  std::string_view text = base::TrimAsciiWhitespace(*value, base::kTrimAll);
  if (text == "*") {
    result->value = true;
    return result;
  }
  url::CanonicalURL parsed(text);
  if (parsed.is_valid()) {
    // Just the origin is kept, so a path in the header value has no influence.
    result->value = url::SecurityOrigin(parsed);
  } else {
    result->value = std::string(
        "The 'Allow-CSP-From' header contains neither '*' nor a valid origin.");
  }
  return result;
}

// One policy with the flag is enough, and an empty list gives false. The policy type need not be
// checked, because the parser skips the directive in report-only policies before the flag is set.
// The pointers must not be null.
bool ShouldTreatAsPublicAddress(const ContentSecurityPolicies& policies) {
  return std::any_of(policies.begin(), policies.end(),
                     [](const auto& policy) { return policy->treat_as_public_address; });
}

}  // namespace network
