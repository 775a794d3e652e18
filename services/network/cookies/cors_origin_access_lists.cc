/*
 * Stores allow and block rules per serialised source origin and turns them into a verdict for a
 * destination. Both setters go through one routine that rebuilds a single list, and every check
 * ends in CheckAccess, which compares the best matching priority of each list. Checks only read
 * the stored map, so a verdict reflects whatever the setters last left there.
 */
#include "services/network/cookies/cors_origin_access_lists.h"

#include <algorithm>

#include "services/network/loader/request_setup.h"

namespace network {

OriginAccessRule OriginAccessRuleFromRecord(
    const lumom::CookieAccessRuleRecord& pattern) {
  // The casts carry the record's numbers over unchanged, so its enums must be numbered like the
  // two match modes.
  return OriginAccessRule(
      pattern.primary_pattern, pattern.secondary_pattern, pattern.value,
      static_cast<OriginAccessRule::DomainMatchMode>(pattern.first_enum),
      static_cast<OriginAccessRule::PortMatchMode>(pattern.second_enum),
      pattern.third_enum);
}

CorsOriginAccessLists::CorsOriginAccessLists() = default;
CorsOriginAccessLists::~CorsOriginAccessLists() = default;

void CorsOriginAccessLists::SetAllowRulesForOrigin(
    const url::SecurityOrigin& source_origin,
    const std::vector<lumom::CookieAccessRuleRecord>& patterns) {
  SetRulesForOrigin(source_origin, kAllowList, patterns);
}

void CorsOriginAccessLists::SetBlockRulesForOrigin(
    const url::SecurityOrigin& source_origin,
    const std::vector<lumom::CookieAccessRuleRecord>& patterns) {
  SetRulesForOrigin(source_origin, kBlockList, patterns);
}

void CorsOriginAccessLists::SetRulesForOrigin(
    const url::SecurityOrigin& source_origin, int32_t kind,
    const std::vector<lumom::CookieAccessRuleRecord>& patterns) {
  const std::string key = source_origin.Serialize();
  // Indexing creates a missing entry, so even an empty `patterns` for a new origin adds one until
  // the cleanup at the end.
  OriginLists& lists = lists_[key];
  std::vector<OriginAccessRule>& rules = lists[kind];
  rules.clear();
  for (const lumom::CookieAccessRuleRecord& pattern : patterns)
    rules.push_back(OriginAccessRuleFromRecord(pattern));
  // Must come last: erasing destroys the vector that `rules` refers to.
  if (lists[kAllowList].empty() && lists[kBlockList].empty()) lists_.erase(key);
}

int32_t CorsOriginAccessLists::HighestMatchingPriority(
    const url::SecurityOrigin& destination, const OriginLists& lists,
    int32_t kind) {
  const auto it = lists.find(kind);
  if (it == lists.end()) return 0;
  // Zero doubles as "no match", so a matching rule of priority 0 leaves the result unchanged.
  int32_t highest = 0;
  for (const OriginAccessRule& rule : it->second) {
    if (rule.MatchesOrigin(destination) ==
        OriginAccessRule::MatchResult::kDoesNotMatch)
      continue;
    highest = std::max(highest, rule.priority());
  }
  return highest;
}

CorsOriginAccessLists::AccessVerdict CorsOriginAccessLists::CheckAccess(
    const url::SecurityOrigin& source_origin,
    const url::CanonicalURL& destination) const {
  // Decided before the lookup, so rules stored for an opaque origin have no effect.
  if (source_origin.opaque()) return ACCESS_BLOCKED;
  const auto it = lists_.find(source_origin.Serialize());
  if (it == lists_.end()) return ACCESS_NOT_LISTED;
  const url::SecurityOrigin destination_origin(destination);
  const int32_t allow =
      HighestMatchingPriority(destination_origin, it->second, kAllowList);
  const int32_t block =
      HighestMatchingPriority(destination_origin, it->second, kBlockList);
  if (block == 0) return allow == 0 ? ACCESS_NOT_LISTED : ACCESS_ALLOWED;
  // Block is nonzero here: allow 3 against block 3 is blocked, allow 4 against block 3 is allowed.
  return allow <= block ? ACCESS_BLOCKED : ACCESS_ALLOWED;
}

CorsOriginAccessLists::AccessVerdict CorsOriginAccessLists::CheckAccessForRequest(
    const lumom::URLRequestRecord& request) const {
  const std::optional<lumom::OriginRecord>& source =
      request.isolated_world_origin ? request.isolated_world_origin
                                    : request.request_initiator;
  if (!source) return ACCESS_BLOCKED;
  return CheckAccess(OriginFromRecord(*source), url::CanonicalURL(request.url.url));
}

cors::OriginAccessState CorsOriginAccessLists::CheckAccessState(
    const url::SecurityOrigin& source_origin,
    const url::CanonicalURL& destination) const {
  // Relies on both enums sharing numbers, with 0 allowed, 1 blocked and 2 not listed.
  return static_cast<cors::OriginAccessState>(CheckAccess(source_origin, destination));
}

}  // namespace network
