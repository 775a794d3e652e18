/*
 * Links event-log sources to profiles, profiles to ordered rule sets, and profiles to peer-to-peer
 * interceptors. ApplyRuleSet rebuilds one rule set, drops a profile left without sets, then
 * derives the peer-to-peer interceptor from the first rule with an empty pattern. Lookups go from
 * source to profile and take the first match, so the order of sets and rules decides. The state is
 * one shared instance without locks. Interceptor pointers handed out stay owned here and end with
 * their rule or profile entry.
 */
#include "services/network/throttling/throttling_registry.h"

#include <algorithm>
#include <optional>

namespace network {

ThrottlingRegistry::Rule::Rule() = default;
ThrottlingRegistry::Rule::~Rule() = default;

ThrottlingRegistry::ThrottlingRegistry() = default;
ThrottlingRegistry::~ThrottlingRegistry() = default;

// static
ThrottlingRegistry& ThrottlingRegistry::Get() {
  // Used on the network service's sequence only; never destroyed.
  static ThrottlingRegistry* registry = new ThrottlingRegistry();
  return *registry;
}

// static
void ThrottlingRegistry::DestroyRule(std::unique_ptr<Rule> rule) {
  // Default conditions complete every transfer the interceptor holds.
  if (rule && rule->interceptor) {
    rule->interceptor->UpdateConditions(ThrottlingConditions());
  }
  rule.reset();
}

// static
void ThrottlingRegistry::ApplyRuleSet(const base::RandomToken& profile_id,
                                      const base::RandomToken& rule_set_id,
                                      const std::vector<Item>& items) {
  ThrottlingRegistry& registry = Get();
  auto profile = registry.profiles_.find(profile_id);
  if (profile == registry.profiles_.end()) {
    // Removing a set from an unknown profile must not leave an empty profile behind.
    if (items.empty()) return;
    RuleSets sets;
    RebuildRuleSet(sets, rule_set_id, items);
    registry.profiles_.emplace(profile_id, std::move(sets));
  } else {
    RebuildRuleSet(profile->second, rule_set_id, items);
    // The last set takes its profile with it, so profiles_ holds no profile without rule sets.
    if (profile->second.empty()) registry.profiles_.erase(profile);
  }
  // Runs last because it reads the rules as they now stand, and looks the profile up again since
  // it may just have been erased.
  registry.UpdatePeerToPeer(profile_id);
}

// static
void ThrottlingRegistry::RebuildRuleSet(RuleSets& sets,
                                        const base::RandomToken& rule_set_id,
                                        const std::vector<Item>& items) {
  auto set = std::find_if(sets.begin(), sets.end(), [&](const RuleSet& s) {
    return s.id == rule_set_id;
  });
  if (items.empty()) {
    if (set == sets.end()) return;
    // The rules are moved out and the set erased first, so the set is already off the list when
    // DestroyRule completes held transfers.
    std::vector<std::unique_ptr<Rule>> doomed = std::move(set->rules);
    sets.erase(set);
    for (auto& rule : doomed) DestroyRule(std::move(rule));
    return;
  }
  if (set == sets.end()) {
    // A new set goes to the end; a known one keeps its place, and with it its precedence in
    // lookups.
    sets.push_back(RuleSet{rule_set_id, {}});
    set = sets.end() - 1;
  }
  std::vector<std::unique_ptr<Rule>> old_rules = std::move(set->rules);
  set->rules.clear();
  // Items with equal conditions merge into the rule made for the first of them. Items (a, X), (b,
  // Y), (c, X) give the rules X{a, c} and Y{b}, so a URL matching both b and c gets X.
  for (const auto& [text, item_conditions] : items) {
    // A plain name: C++20 lambdas cannot capture a structured binding.
    const auto& conditions = item_conditions;
    Pattern pattern{text, nullptr};
    if (!text.empty()) {
      auto matcher =
          url_pattern::SimpleUrlPatternMatcher::Create(text, nullptr);
      // If every item is skipped here, the set stays in the list with no rules, unlike with an
      // empty list of items.
      if (!matcher.ok()) continue;
      pattern.matcher = std::move(*matcher);
    }
    // A rule left from before with these conditions keeps its interceptor
    // and the transfers it is throttling.
    auto old = std::find_if(old_rules.begin(), old_rules.end(),
                            [&](const std::unique_ptr<Rule>& rule) {
                              return rule && rule->conditions == conditions;
                            });
    if (old != old_rules.end()) {
      std::unique_ptr<Rule> kept = std::move(*old);
      // Once taken out, the rule is found in set->rules by a later item with the same conditions,
      // which then adds its pattern instead of clearing the patterns again.
      old_rules.erase(old);
      kept->patterns.clear();
      kept->patterns.push_back(std::move(pattern));
      set->rules.push_back(std::move(kept));
      continue;
    }
    auto same = std::find_if(set->rules.begin(), set->rules.end(),
                             [&](const std::unique_ptr<Rule>& rule) {
                               return rule->conditions == conditions;
                             });
    if (same != set->rules.end()) {
      (*same)->patterns.push_back(std::move(pattern));
      continue;
    }
    auto rule = std::make_unique<Rule>();
    rule->conditions = conditions;
    rule->interceptor =
        std::make_unique<ThrottlingNetworkInterceptor>(Get().clock_,
                                                       Get().timer_runner_);
    rule->interceptor->UpdateConditions(conditions);
    rule->patterns.push_back(std::move(pattern));
    set->rules.push_back(std::move(rule));
  }
  // What is left was not reused by any new item.
  for (auto& rule : old_rules) DestroyRule(std::move(rule));
}

// Peer-to-peer sockets are looked up without a URL, so only a rule with an empty pattern can apply
// to them. The first one in set and rule order wins.
void ThrottlingRegistry::UpdatePeerToPeer(const base::RandomToken& profile_id) {
  std::optional<ThrottlingConditions> catch_all;
  auto profile = profiles_.find(profile_id);
  if (profile != profiles_.end()) {
    for (const RuleSet& set : profile->second) {
      for (const auto& rule : set.rules) {
        const bool has_empty = std::any_of(
            rule->patterns.begin(), rule->patterns.end(),
            [](const Pattern& pattern) { return pattern.text.empty(); });
        if (has_empty) {
          catch_all = rule->conditions;
          break;
        }
      }
      if (catch_all) break;
    }
  }
  auto p2p = peer_to_peer_.find(profile_id);
  if (catch_all) {
    if (p2p == peer_to_peer_.end()) {
      p2p = peer_to_peer_
                .emplace(profile_id,
                         std::make_unique<ThrottlingP2PNetworkInterceptor>(
                             clock_, timer_runner_))
                .first;
    }
    // An existing interceptor is updated in place, which keeps its registered sockets and the
    // packets already in its networks.
    p2p->second->UpdateConditions(*catch_all);
  } else if (p2p != peer_to_peer_.end()) {
    // The packets still in the emulated networks are lost with them; the
    // sockets then send and receive directly.
    peer_to_peer_.erase(p2p);
  }
}

// static
void ThrottlingRegistry::BindSourceToProfile(
    uint32_t source_id, const base::RandomToken& profile_id) {
  Get().sources_.insert_or_assign(source_id, profile_id);
}

// static
void ThrottlingRegistry::UnbindSource(uint32_t source_id) {
  Get().sources_.erase(source_id);
}

// static
std::optional<base::RandomToken> ThrottlingRegistry::ProfileForSource(
    uint32_t source_id) {
  ThrottlingRegistry& registry = Get();
  auto source = registry.sources_.find(source_id);
  if (source == registry.sources_.end()) return std::nullopt;
  return source->second;
}

// static
ThrottlingNetworkInterceptor* ThrottlingRegistry::FindInterceptor(
    uint32_t source_id, const url::CanonicalURL& url) {
  ThrottlingRegistry& registry = Get();
  auto source = registry.sources_.find(source_id);
  if (source == registry.sources_.end()) return nullptr;
  auto profile = registry.profiles_.find(source->second);
  if (profile == registry.profiles_.end()) return nullptr;
  for (const RuleSet& set : profile->second) {
    for (const auto& rule : set.rules) {
      for (const Pattern& pattern : rule->patterns) {
        // The empty test must come first, because such a pattern has a null matcher.
        if (pattern.text.empty() || pattern.matcher->Match(url)) {
          return rule->interceptor.get();
        }
      }
    }
  }
  return nullptr;
}

// static
ThrottlingP2PNetworkInterceptor* ThrottlingRegistry::FindPeerToPeerInterceptor(
    uint32_t source_id) {
  ThrottlingRegistry& registry = Get();
  auto source = registry.sources_.find(source_id);
  if (source == registry.sources_.end()) return nullptr;
  auto p2p = registry.peer_to_peer_.find(source->second);
  // Null when the profile has no catch-all rule, as peer_to_peer_ has entries only for profiles
  // with one.
  return p2p == registry.peer_to_peer_.end() ? nullptr : p2p->second.get();
}

// static
void ThrottlingRegistry::ResetForTesting() {
  ThrottlingRegistry& registry = Get();
  auto profiles = std::move(registry.profiles_);
  // A moved-from map has unspecified contents, hence the clear. Lookups find no profile while the
  // loop below completes held transfers.
  registry.profiles_.clear();
  for (auto& [id, sets] : profiles) {
    for (RuleSet& set : sets) {
      for (auto& rule : set.rules) DestroyRule(std::move(rule));
    }
  }
  registry.sources_.clear();
  // The clock and timer runner are left as they were set.
  registry.peer_to_peer_.clear();
}

// static
void ThrottlingRegistry::SetClockForTesting(
    base::MonotonicClockSource* clock,
    base::TaskRunnerRef<base::SequencedTaskRunner> timer_runner) {
  // A rule that is kept also keeps its interceptor, so set the clock before applying the rules
  // that should use it.
  Get().clock_ = clock;
  Get().timer_runner_ = std::move(timer_runner);
}

}  // namespace network
