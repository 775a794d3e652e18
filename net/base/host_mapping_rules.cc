/*
 * Parses rule text into two lists, map rules in the order given and exclusion patterns, and
 * applies them to a host and port or to a URL. MapUrl turns the URL into a HostAndPort, lets
 * MapHost decide and rewrite, and puts the result back into the URL. Setting rules clears both
 * lists first, while adding a rule appends to one of them.
 */
#include "net/base/host_mapping_rules.h"

#include <utility>

#include "base/logging.h"
#include "base/strings/pattern.h"
#include "base/strings/string_split.h"
#include "base/strings/string_util.h"
#include "url/url_replacements.h"

namespace net {

namespace {

// HasPrefix alone would accept "mapped" for "map"; requiring equal lengths turns the prefix test
// into equality.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         base::HasPrefix(a, b, base::CaseSensitivity::kInsensitiveAscii);
}

}  // namespace

HostMappingRules::HostMappingRules() = default;
HostMappingRules::HostMappingRules(const HostMappingRules&) = default;
HostMappingRules& HostMappingRules::operator=(const HostMappingRules&) =
    default;
HostMappingRules::~HostMappingRules() = default;

void HostMappingRules::SetRulesFromText(std::string_view rules_text) {
  map_rules_.clear();
  exclusion_rules_.clear();
  // Empty pieces are kept, so a stray comma shows up as a rule that fails to parse and is logged.
  std::vector<std::string_view> rules = base::SplitTextViews(
      rules_text, ",", base::WhitespaceHandling::kTrimWhitespace,
      base::SplitResultMode::kKeepEmpty);
  for (std::string_view rule : rules) {
    if (!AddRuleFromText(rule)) {
      // A fixed place in the prefix: it does not shift as this file changes.
      LOG_AT(ERROR, "../../net/base/host_mapping_rules.cc", 146)
          << "Failed parsing rule: " << rule;
    }
  }
}

bool HostMappingRules::AddRuleFromText(std::string_view rule_text) {
  std::string_view trimmed =
      base::TrimAsciiWhitespace(rule_text, base::kTrimAll);
  // Empty parts count: two spaces between pattern and host give four parts, and the rule is
  // refused.
  std::vector<std::string_view> parts = base::SplitTextViews(
      trimmed, " ", base::WhitespaceHandling::kTrimWhitespace,
      base::SplitResultMode::kKeepEmpty);

  if (parts.size() == 3 && EqualsIgnoringAsciiCase(parts[0], "map")) {
    HostMapRule rule;
    rule.host_pattern = base::LowercaseAscii(parts[1]);
    // A failure returns before the push, so a half-filled rule never enters the list.
    if (!SplitHostAndPort(parts[2], &rule.replacement_host,
                          &rule.replacement_port)) {
      return false;
    }
    map_rules_.push_back(std::move(rule));
    return true;
  }
  if (parts.size() == 2 && EqualsIgnoringAsciiCase(parts[0], "exclude")) {
    exclusion_rules_.push_back(base::LowercaseAscii(parts[1]));
    return true;
  }
  return false;
}

bool HostMappingRules::MapHost(HostAndPort* host_port) const {
  const HostMapRule* match = nullptr;
  for (const HostMapRule& rule : map_rules_) {
    if (base::MatchWildcardPattern(host_port->host(), rule.host_pattern) ||
        base::MatchWildcardPattern(host_port->ToString(), rule.host_pattern)) {
      match = &rule;
      break;
    }
  }
  if (!match) return false;

  // Exclusions are compared with the host alone, never "host:port", and they win wherever they
  // stood in the rule text. This runs before the first write, so an excluded `*host_port` is left
  // untouched.
  for (const std::string& pattern : exclusion_rules_) {
    if (base::MatchWildcardPattern(host_port->host(), pattern)) return false;
  }

  host_port->set_host(match->replacement_host);
  if (match->replacement_port != -1) {
    host_port->set_port(static_cast<uint16_t>(match->replacement_port));
  }
  return true;
}

UrlMappingOutcome HostMappingRules::MapUrl(url::CanonicalURL* url) const {
  HostAndPort host_port = HostAndPort::FromURL(*url);
  // Also taken when a map rule matched but an exclusion blocked it.
  if (!MapHost(&host_port)) return UrlMappingOutcome::NO_RULE;

  // Restores the brackets that parsing took off an IPv6 replacement: "::1" becomes "[::1]".
  std::string host = host_port.HostForUrl();
  std::string port = std::to_string(host_port.port());
  url::URLReplacements replacements;
  replacements.SetText(url::HOST, host);
  replacements.SetText(url::PORT, port);
  url::CanonicalURL mapped = url->WithReplacedComponents(replacements);
  if (!mapped.is_valid()) return UrlMappingOutcome::INVALID_RESULT;
  *url = std::move(mapped);
  return UrlMappingOutcome::REWRITTEN;
}

}  // namespace net
