// BypassRuleList: the URLs that skip the manual proxies, written as a list
// of rules ("*.example.test", "10.0.0.0/8", "http://host:8080", "<local>",
// "<-loopback>"). Later rules override earlier ones; loopback and
// link-local destinations bypass implicitly unless "<-loopback>" says
// otherwise.

#ifndef NET_PROXY_RESOLUTION_BYPASS_RULE_LIST_H_
#define NET_PROXY_RESOLUTION_BYPASS_RULE_LIST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "url/canonical_url.h"

namespace net {

class BypassRule {
 public:
  enum class RuleMatch : int32_t {
    kNoMatch = 0,
    // The URL bypasses.
    kInclude = 1,
    // The URL must not bypass.
    kExclude = 2,
  };

  virtual ~BypassRule() = default;
  virtual RuleMatch Evaluate(const url::CanonicalURL& url) const = 0;
  virtual std::string ToString() const = 0;
  virtual bool IsHostnamePattern() const { return false; }
  // Heap bytes held by the rule's strings.
  virtual size_t MemoryUsage() const = 0;
  // A copy with every field, the scheme of an address block among them.
  virtual std::unique_ptr<BypassRule> Clone() const = 0;
};

class BypassRuleList {
 public:
  BypassRuleList();
  // Copies rule by rule, so every rule keeps all of its fields.
  BypassRuleList(const BypassRuleList& other);
  BypassRuleList& operator=(const BypassRuleList& other);
  BypassRuleList(BypassRuleList&&) noexcept;
  BypassRuleList& operator=(BypassRuleList&&) noexcept;
  ~BypassRuleList();

  // Replaces the rules with those of a "," or ";" separated list; pieces
  // that are no rule are dropped.
  void ParseFromString(std::string_view text);
  // Appends one rule; false when the text is none.
  [[nodiscard]] bool AddRuleFromString(std::string_view text);

  // True: bypass the manual proxies. `reverse` makes the list name the
  // only URLs that use them.
  bool Matches(const url::CanonicalURL& url, bool reverse = false) const;
  // The same without the implicit rules: only the listed rules decide.
  bool MatchesExplicitRules(const url::CanonicalURL& url) const;
  static bool MatchesImplicitRules(const url::CanonicalURL& url);

  // Each rule's text followed by ";".
  std::string ToString() const;
  static std::string SubtractImplicitRulesText();

  const std::vector<std::unique_ptr<BypassRule>>& rules() const {
    return rules_;
  }
  bool empty() const { return rules_.empty(); }
  void Clear() { rules_.clear(); }

 private:
  BypassRule::RuleMatch EvaluateExplicit(const url::CanonicalURL& url) const;

  std::vector<std::unique_ptr<BypassRule>> rules_;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_BYPASS_RULE_LIST_H_
