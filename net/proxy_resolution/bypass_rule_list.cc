/*
 * Parses a proxy bypass list into rule objects and decides for a URL whether it goes around the
 * proxy. The text is split at commas and semicolons, and the parser picks a rule class for each
 * piece by its form. A rule answers include, exclude or no match; the list asks its rules from
 * last to first and takes the first answer that is not "no match". If none speaks, built-in rules
 * for localhost and link-local hosts decide. So the order of the rules is part of their meaning,
 * and copying keeps it.
 */
#include "net/proxy_resolution/bypass_rule_list.h"

#include <utility>

#include "base/strings/pattern.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/base/host_port_pair.h"
#include "net/base/ip_address.h"
#include "net/base/url_util.h"

namespace net {

namespace {

using RuleMatch = BypassRule::RuleMatch;

constexpr char kLocalText[] = "<local>";
constexpr char kSubtractImplicitText[] = "<-loopback>";

// A view into the URL's own text, valid no longer than the URL; an IPv6 host keeps its brackets
// here.
std::string_view HostText(const url::CanonicalURL& url) {
  return url.ComponentView(url::HOST);
}

bool SchemeDiffers(const std::string& scheme, const url::CanonicalURL& url) {
  return !scheme.empty() && !url.HasScheme(scheme);
}

std::string WithScheme(const std::string& scheme, std::string text) {
  return scheme.empty() ? text : scheme + "://" + text;
}

// A host pattern ("*" any run, "?" one character) with optional scheme and
// port (-1 any).
class HostnamePatternRule : public BypassRule {
 public:
  HostnamePatternRule(std::string scheme, std::string pattern, int port)
      : scheme_(std::move(scheme)), pattern_(std::move(pattern)), port_(port) {}

  RuleMatch Evaluate(const url::CanonicalURL& url) const override {
    // Compares the effective port, so a rule for port 443 also matches an https URL that names no
    // port.
    if (port_ != -1 && port_ != url.PortOrDefault()) return RuleMatch::kNoMatch;
    if (SchemeDiffers(scheme_, url)) return RuleMatch::kNoMatch;
    return base::MatchWildcardPattern(HostText(url), pattern_)
               ? RuleMatch::kInclude
               : RuleMatch::kNoMatch;
  }
  std::string ToString() const override {
    std::string text = WithScheme(scheme_, pattern_);
    if (port_ != -1) text += ":" + std::to_string(port_);
    return text;
  }
  bool IsHostnamePattern() const override { return true; }
  size_t MemoryUsage() const override {
    return scheme_.capacity() + pattern_.capacity();
  }
  std::unique_ptr<BypassRule> Clone() const override {
    return std::make_unique<HostnamePatternRule>(*this);
  }

 private:
  std::string scheme_;
  std::string pattern_;
  int port_;
};

// One IP literal, any port when the port is 0.
class AddressRule : public BypassRule {
 public:
  AddressRule(std::string scheme, std::string host, uint16_t port)
      : scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {}

  RuleMatch Evaluate(const url::CanonicalURL& url) const override {
    if (port_ != 0 && port_ != url.PortOrDefault()) return RuleMatch::kNoMatch;
    if (SchemeDiffers(scheme_, url)) return RuleMatch::kNoMatch;
    // host_ comes from a parsed address and holds no wildcard, so this is a plain comparison; the
    // brackets ParseRule() puts around IPv6 make it comparable with HostText().
    return base::MatchWildcardPattern(HostText(url), host_)
               ? RuleMatch::kInclude
               : RuleMatch::kNoMatch;
  }
  std::string ToString() const override {
    std::string text = WithScheme(scheme_, host_);
    if (port_ != 0) text += ":" + std::to_string(port_);
    return text;
  }
  size_t MemoryUsage() const override {
    return scheme_.capacity() + host_.capacity();
  }
  std::unique_ptr<BypassRule> Clone() const override {
    return std::make_unique<AddressRule>(*this);
  }

 private:
  std::string scheme_;
  std::string host_;
  uint16_t port_;
};

// An address block; applies to IP-literal hosts only.
class AddressBlockRule : public BypassRule {
 public:
  AddressBlockRule(std::string description, std::string scheme,
                   IPAddress prefix, size_t prefix_length)
      : description_(std::move(description)),
        scheme_(std::move(scheme)),
        prefix_(std::move(prefix)),
        prefix_length_(prefix_length) {}

  RuleMatch Evaluate(const url::CanonicalURL& url) const override {
    // Names are not resolved: a host name whose address lies in the block does not match.
    if (!url.HostIsIPLiteral()) return RuleMatch::kNoMatch;
    if (SchemeDiffers(scheme_, url)) return RuleMatch::kNoMatch;
    IPAddress address;
    if (!ParseIPAddressLiteral(url.HostWithoutBracketsView(), &address)) {
      return RuleMatch::kNoMatch;
    }
    return AddressMatchesPrefix(address, prefix_, prefix_length_)
               ? RuleMatch::kInclude
               : RuleMatch::kNoMatch;
  }
  std::string ToString() const override { return description_; }
  size_t MemoryUsage() const override {
    return description_.capacity() + scheme_.capacity();
  }
  std::unique_ptr<BypassRule> Clone() const override {
    return std::make_unique<AddressBlockRule>(*this);
  }

 private:
  std::string description_;
  std::string scheme_;
  IPAddress prefix_;
  size_t prefix_length_;
};

// "<local>": hosts without a dot that are no IP literal.
class SimpleHostnamesRule : public BypassRule {
 public:
  RuleMatch Evaluate(const url::CanonicalURL& url) const override {
    // The literal test is needed for IPv6, whose text, such as [::1], has no dot.
    return HostText(url).find('.') == std::string_view::npos &&
                   !url.HostIsIPLiteral()
               ? RuleMatch::kInclude
               : RuleMatch::kNoMatch;
  }
  std::string ToString() const override { return kLocalText; }
  size_t MemoryUsage() const override { return 0; }
  std::unique_ptr<BypassRule> Clone() const override {
    return std::make_unique<SimpleHostnamesRule>();
  }
};

// "<-loopback>": what the implicit rules would bypass must not.
class SubtractImplicitRule : public BypassRule {
 public:
  // Exclude outranks the built-in rules and the rules listed earlier, but a rule listed later is
  // asked first and can still include the URL.
  RuleMatch Evaluate(const url::CanonicalURL& url) const override {
    return BypassRuleList::MatchesImplicitRules(url) ? RuleMatch::kExclude
                                                     : RuleMatch::kNoMatch;
  }
  std::string ToString() const override { return kSubtractImplicitText; }
  size_t MemoryUsage() const override { return 0; }
  std::unique_ptr<BypassRule> Clone() const override {
    return std::make_unique<SubtractImplicitRule>();
  }
};

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Returns null for text that fits no form. The order of the tests matters: the two keywords come
// before the scheme, a slash means an address block, and an IP literal is tried before the host
// pattern, which could accept its text too.
std::unique_ptr<BypassRule> ParseRule(std::string_view text) {
  text = base::TrimAsciiWhitespace(text, base::TrimPositions::kTrimAll);
  const auto insensitive = base::CaseSensitivity::kInsensitiveAscii;
  if (text.size() == std::string_view(kSubtractImplicitText).size() &&
      base::HasPrefix(text, kSubtractImplicitText, insensitive)) {
    return std::make_unique<SubtractImplicitRule>();
  }
  if (text.size() == std::string_view(kLocalText).size() &&
      base::HasPrefix(text, kLocalText, insensitive)) {
    return std::make_unique<SimpleHostnamesRule>();
  }
  std::string scheme;
  if (size_t at = text.find("://"); at != std::string_view::npos) {
    if (at == 0) return nullptr;
    // Every scheme lower-cased, so that URL schemes can match it.
    scheme = base::LowercaseAscii(text.substr(0, at));
    text.remove_prefix(at + 3);
  }
  if (text.empty()) return nullptr;

  if (text.find('/') != std::string_view::npos) {
    IPAddress prefix;
    size_t bits = 0;
    const size_t slash = text.find('/');
    // A second slash rejects the rule, and so does text that is no address prefix: a.test/x gives
    // null.
    if (text.find('/', slash + 1) != std::string_view::npos) return nullptr;
    if (!ParseAddressPrefix(text, &prefix, &bits)) return nullptr;
    return std::make_unique<AddressBlockRule>(std::string(text), scheme, prefix,
                                              bits);
  }

  std::string host;
  int port = -1;
  IPAddress address;
  if (SplitHostAndPort(text, &host, &port) &&
      ParseIPAddressLiteral(host, &address)) {
    std::string host_text = address.ToString();
    if (address.size() == 16) host_text = "[" + host_text + "]";
    return std::make_unique<AddressRule>(
        scheme, std::move(host_text),
        static_cast<uint16_t>(port == -1 ? 0 : port));
  }

  std::string_view pattern = text;
  int pattern_port = -1;
  // The part after the last colon must be a port: *.a.test:8080 gives pattern *.a.test and port
  // 8080, while an empty, non-numeric or above-65535 port rejects the rule.
  if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view digits = text.substr(colon + 1);
    uint32_t value = 0;
    if (!AllDigits(digits) || !base::ParseDecimalUInt32(digits, &value) ||
        value > 65535) {
      return nullptr;
    }
    pattern_port = static_cast<int>(value);
    pattern = text.substr(0, colon);
  }
  std::string lowered = base::LowercaseAscii(pattern);
  if (!lowered.empty() && lowered[0] == '.') lowered.insert(0, "*");
  return std::make_unique<HostnamePatternRule>(scheme, std::move(lowered),
                                               pattern_port);
}

}  // namespace

BypassRuleList::BypassRuleList() = default;

BypassRuleList::BypassRuleList(const BypassRuleList& other) { *this = other; }

// Rules are owned through pointers, so each is cloned, in order. Without the self-assignment test,
// clear() would destroy the rules about to be copied.
BypassRuleList& BypassRuleList::operator=(const BypassRuleList& other) {
  if (this == &other) return *this;
  rules_.clear();
  rules_.reserve(other.rules_.size());
  for (const auto& rule : other.rules_) rules_.push_back(rule->Clone());
  return *this;
}

BypassRuleList::BypassRuleList(BypassRuleList&&) noexcept = default;
BypassRuleList& BypassRuleList::operator=(BypassRuleList&&) noexcept = default;
BypassRuleList::~BypassRuleList() = default;

void BypassRuleList::ParseFromString(std::string_view text) {
  rules_.clear();
  size_t start = 0;
  // The <= lets start equal the size after a trailing separator; setting it to end + 1 then passes
  // the size and ends the loop. For "a;b" the pieces are 0 to 1 and 2 to 3, then start is 4.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string_view::npos) end = text.size();
    // A rule that does not parse is skipped; the rest of the list applies.
    if (end > start) (void)AddRuleFromString(text.substr(start, end - start));
    start = end + 1;
  }
}

bool BypassRuleList::AddRuleFromString(std::string_view text) {
  std::unique_ptr<BypassRule> rule = ParseRule(text);
  if (!rule) return false;
  rules_.push_back(std::move(rule));
  return true;
}

// Walks backwards so that a later rule overrides an earlier one: with the subtracting rule first
// and localhost second, localhost is included; swapped, it is excluded.
BypassRule::RuleMatch BypassRuleList::EvaluateExplicit(
    const url::CanonicalURL& url) const {
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    RuleMatch match = (*it)->Evaluate(url);
    if (match != RuleMatch::kNoMatch) return match;
  }
  return RuleMatch::kNoMatch;
}

// With reverse set the explicit rules name what uses the proxy, so an include gives false and an
// exclude true. A URL no rule speaks for then goes around the proxy; without reverse it does so
// only if a built-in rule matches.
bool BypassRuleList::Matches(const url::CanonicalURL& url, bool reverse) const {
  switch (EvaluateExplicit(url)) {
    case RuleMatch::kInclude:
      return !reverse;
    case RuleMatch::kExclude:
      return reverse;
    case RuleMatch::kNoMatch:
      break;
  }
  return MatchesImplicitRules(url) || reverse;
}

bool BypassRuleList::MatchesExplicitRules(const url::CanonicalURL& url) const {
  return EvaluateExplicit(url) == RuleMatch::kInclude;
}

bool BypassRuleList::MatchesImplicitRules(const url::CanonicalURL& url) {
  if (IsLocalhostUrl(url)) return true;
  const std::string_view host = HostText(url);
  IPAddress address;
  if (host.size() > 6 && host.starts_with("[::ffff") &&
      ParseIPAddressLiteral(url.HostWithoutBracketsView(), &address) &&
      IsIPv4Mapped(address) &&
      IsLoopbackAddress(ConvertMappedToIPv4(address))) {
    return true;
  }
  // The prefix only preselects; the parse decides. A name such as 169.254.example.test passes the
  // first test and fails to parse, so it is no match.
  if ((host.size() > 7 && host.starts_with("169.254.")) ||
      host.starts_with("[")) {
    return ParseIPAddressLiteral(url.HostWithoutBracketsView(), &address) &&
           IsLinkLocalAddress(address);
  }
  return false;
}

// Ends each rule with a semicolon, the last too; ParseFromString() skips the empty piece that
// follows it.
std::string BypassRuleList::ToString() const {
  std::string text;
  for (const auto& rule : rules_) text += rule->ToString() + ";";
  return text;
}

// The closing semicolon lets further rules be appended directly; those come later and so can
// override it.
std::string BypassRuleList::SubtractImplicitRulesText() {
  return std::string(kSubtractImplicitText) + ";";
}

}  // namespace net
