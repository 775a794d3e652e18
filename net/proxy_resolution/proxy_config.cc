/*
 * Turns manual proxy settings into a ProxyDecision for one URL, matches override rules against
 * URLs, and renders a configuration as a dictionary for the event log. ApplyProxyRules settles the
 * rules type first, then the bypass list, and picks a chain list last. It does not look at
 * override rules; those are matched one at a time through their own Matches. The ToValue methods
 * nest: the configuration's calls the one of each override rule, which calls the one of each DNS
 * condition.
 */
#include "net/proxy_resolution/proxy_config.h"

#include <utility>

#include "base/check.h"
#include "net/proxy_resolution/proxy_decision.h"

namespace net {

ManualProxyRules::ManualProxyRules() = default;
ManualProxyRules::ManualProxyRules(const ManualProxyRules&) = default;
ManualProxyRules& ManualProxyRules::operator=(const ManualProxyRules&) =
    default;
ManualProxyRules::~ManualProxyRules() = default;

// The result points into this object, so it holds only while the rules live unchanged. Null means
// no list applies and the caller goes direct. An empty list counts as absent: an http URL with
// http_list empty drops through to fallback_list.
const ProxyChainList* ManualProxyRules::ListForScheme(
    const url::CanonicalURL& url) const {
  if (url.HasScheme("http") && !http_list.IsEmpty()) return &http_list;
  if (url.HasScheme("https") && !https_list.IsEmpty()) return &https_list;
  if (url.HasScheme("ftp") && !ftp_list.IsEmpty()) return &ftp_list;
  if (url.HasScheme("ws") || url.HasScheme("wss")) {
    for (const ProxyChainList* list :
         {&fallback_list, &https_list, &http_list}) {
      if (!list->IsEmpty()) return list;
    }
    return nullptr;
  }
  return fallback_list.IsEmpty() ? nullptr : &fallback_list;
}

void ManualProxyRules::ApplyProxyRules(const url::CanonicalURL& url,
                                       ProxyDecision* decision) const {
  // The type is settled before the bypass list is read, so under kNoRules a URL that the bypass
  // list would match is plainly direct and not marked as bypassed.
  switch (type) {
    case ProxyRulesType::kNoRules:
      decision->UseDirect();
      return;
    case ProxyRulesType::kSingleList:
    case ProxyRulesType::kPerSchemeLists:
      break;
    default:
      // The enum's underlying int32_t can hold values without a name, such as 3. They stop the
      // process here instead of passing as direct.
      CHECK(false) << "proxy rules type " << static_cast<int32_t>(type);
  }
  if (bypass_list.Matches(url, reverse_bypass)) {
    // The decision records that a bypass made it direct, which tells it apart from the direct
    // outcome below, where no list fits the scheme.
    decision->UseDirectWithBypassedProxy();
    return;
  }
  if (type == ProxyRulesType::kSingleList) {
    decision->UseProxyList(single_list);
    return;
  }
  const ProxyChainList* list = ListForScheme(url);
  if (list) {
    decision->UseProxyList(*list);
  } else {
    decision->UseDirect();
  }
}

OverrideRule::OverrideRule() = default;
OverrideRule::OverrideRule(const OverrideRule&) = default;
OverrideRule& OverrideRule::operator=(const OverrideRule&) = default;
// std::vector moves its elements on growth only if their move cannot throw (or they cannot be
// copied), so noexcept spares override_rules a copy of each rule's lists.
OverrideRule::OverrideRule(OverrideRule&&) noexcept = default;
OverrideRule& OverrideRule::operator=(OverrideRule&&) noexcept = default;
OverrideRule::~OverrideRule() = default;

// Destinations are the listed rules only; the excluded side keeps the
// implicit rules, so loopback and link-local URLs stay direct unless the
// excluded list subtracts them ("<-loopback>").
bool OverrideRule::Matches(const url::CanonicalURL& url) const {
  return destinations.MatchesExplicitRules(url) &&
         !excluded_matchers.Matches(url);
}

base::DictValue DnsCondition::ToValue() const {
  const char* text = nullptr;
  switch (result) {
    case DnsConditionResult::kNotFound:
      text = "NotFound";
      break;
    case DnsConditionResult::kResolved:
      text = "Resolved";
      break;
  }
  // No case sets the text for a value outside the enum, so it is still null here and the process
  // stops before null reaches SetCString.
  CHECK(text) << "DNS condition " << static_cast<int32_t>(result);
  return base::DictValue()
      .SetString("host", host.Serialize())
      .SetCString("result", text);
}

base::DictValue OverrideRule::ToValue() const {
  base::ListValue conditions;
  for (const DnsCondition& condition : dns_conditions) {
    conditions.AppendDict(condition.ToValue());
  }
  return base::DictValue()
      .SetString("destination_matchers", destinations.ToString())
      .SetList("proxy_list", proxy_list.ToValue())
      .SetList("dns_conditions", std::move(conditions));
}

ProxyConfig::ProxyConfig() = default;
ProxyConfig::ProxyConfig(const ProxyConfig&) = default;
ProxyConfig& ProxyConfig::operator=(const ProxyConfig&) = default;
ProxyConfig::~ProxyConfig() = default;

bool ProxyConfig::HasAutomaticSettings() const {
  return auto_detect || pac_url.is_valid();
}

// Leaves pac_mandatory as it was. ToValue writes that flag only beside a valid PAC URL, so a
// leftover value does not show in the log.
void ProxyConfig::ClearAutomaticSettings() {
  auto_detect = false;
  pac_url = url::CanonicalURL();
}

// Writes mainly what departs from the defaults, so a direct configuration comes out as an empty
// dictionary.
base::DictValue ProxyConfig::ToValue() const {
  base::DictValue dict;
  if (auto_detect) dict.SetBool("auto_detect", true);
  if (pac_url.is_valid()) {
    dict.SetString("pac_url", pac_url.spec());
    if (pac_mandatory) dict.SetBool("pac_mandatory", true);
  }
  if (from_system) dict.SetBool("from_system", true);
  const ManualProxyRules& rules = manual_rules;
  switch (rules.type) {
    case ProxyRulesType::kNoRules:
      break;
    case ProxyRulesType::kSingleList:
      if (!rules.single_list.IsEmpty()) {
        dict.SetList("single_proxy", rules.single_list.ToValue());
      }
      break;
    case ProxyRulesType::kPerSchemeLists: {
      base::DictValue per_scheme;
      const std::pair<const char*, const ProxyChainList*> lists[] = {
          {"http", &rules.http_list},
          {"https", &rules.https_list},
          {"ftp", &rules.ftp_list},
          {"fallback", &rules.fallback_list}};
      for (const auto& [name, list] : lists) {
        if (!list->IsEmpty()) per_scheme.SetList(name, list->ToValue());
      }
      // Set even when all four lists are empty, so the log still shows that per-scheme rules are
      // in force. An empty single list leaves no key at all.
      dict.SetDict("proxy_per_scheme", std::move(per_scheme));
      break;
    }
    default:
      CHECK(false) << "proxy rules type " << static_cast<int32_t>(rules.type);
  }
  // ApplyProxyRules does not read the bypass list under kNoRules, so it is left out then, and
  // reverse_bypass appears only along with a list it can act on.
  if (rules.type != ProxyRulesType::kNoRules && !rules.bypass_list.empty()) {
    if (rules.reverse_bypass) dict.SetBool("reverse_bypass", true);
    base::ListValue bypass;
    for (const auto& rule : rules.bypass_list.rules()) {
      bypass.AppendString(rule->ToString());
    }
    dict.SetList("bypass_list", std::move(bypass));
  }
  if (!override_rules.empty()) {
    base::ListValue list;
    for (const OverrideRule& rule : override_rules) {
      list.AppendDict(rule.ToValue());
    }
    dict.SetList("override_rules", std::move(list));
  }
  return dict;
}

// The annotation field has no initializer in the class, so a constructor that takes no annotation
// must set it itself.
AnnotatedProxyConfig::AnnotatedProxyConfig()
    : traffic_annotation_(kDirectProxyConfigAnnotation) {}
AnnotatedProxyConfig::AnnotatedProxyConfig(ProxyConfig config,
                                           int32_t traffic_annotation)
    : config_(std::move(config)), traffic_annotation_(traffic_annotation) {}
AnnotatedProxyConfig::AnnotatedProxyConfig(const AnnotatedProxyConfig&) =
    default;
AnnotatedProxyConfig& AnnotatedProxyConfig::operator=(
    const AnnotatedProxyConfig&) = default;
AnnotatedProxyConfig::~AnnotatedProxyConfig() = default;

AnnotatedProxyConfig CreateDirectProxyConfig() {
  return AnnotatedProxyConfig(ProxyConfig(), kDirectProxyConfigAnnotation);
}

}  // namespace net
