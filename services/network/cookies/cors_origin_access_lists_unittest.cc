/*
 * Exercises CorsOriginAccessLists through its public calls: per-origin allow and block rules, the
 * verdict for a destination, and the verdict for a whole request. Pattern() builds the rule
 * records and Check() asks on behalf of the single source origin the tests share. Each test fills
 * its own Lists object, so no rule carries over from one test to the next.
 */
#include "services/network/cookies/cors_origin_access_lists.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {
namespace {

using Lists = CorsOriginAccessLists;

const url::SecurityOrigin kSource(url::CanonicalURL("https://source.test/"));

// A pattern for "https" on `domain` and its subdomains, any port.
lumom::CookieAccessRuleRecord Pattern(std::string domain, int32_t priority) {
  lumom::CookieAccessRuleRecord pattern;
  pattern.primary_pattern = "https";
  pattern.secondary_pattern = std::move(domain);
  // The record stores plain integers, so both match modes are cast to int32_t; first_enum takes
  // the domain mode and second_enum the port mode.
  pattern.first_enum =
      static_cast<int32_t>(OriginAccessRule::DomainMatchMode::kAllowSubdomains);
  pattern.second_enum =
      static_cast<int32_t>(OriginAccessRule::PortMatchMode::kAllowAnyPort);
  // Despite its name this field carries a number, the priority that is weighed when allow and
  // block rules both match.
  pattern.third_enum = priority;
  return pattern;
}

Lists::AccessVerdict Check(const Lists& lists, const char* destination) {
  return lists.CheckAccess(kSource, url::CanonicalURL(destination));
}

TEST(CorsOriginAccessListsTest, PrioritiesDecide) {
  Lists lists;
  EXPECT_EQ(Check(lists, "https://a.test/"), Lists::ACCESS_NOT_LISTED);
  // An opaque source is blocked even with empty lists.
  EXPECT_EQ(lists.CheckAccess(url::SecurityOrigin(), url::CanonicalURL("https://a.test/")),
            Lists::ACCESS_BLOCKED);
  // Allow and block rules are set by separate calls, and the second call must leave the first list
  // in place for the mixed cases below to hold.
  lists.SetAllowRulesForOrigin(kSource, {Pattern("allowed.test", 3),
                                         Pattern("tie.test", 2)});
  lists.SetBlockRulesForOrigin(kSource, {Pattern("blocked.test", 1),
                                         Pattern("sub.allowed.test", 2),
                                         Pattern("tie.test", 2)});
  // The tie.test row has priority 2 on both sides, and block wins. x.allowed.test is covered by
  // the allow rule for its parent domain alone. The http row fails on the scheme, since Pattern()
  // names only https.
  const struct {
    const char* destination;
    Lists::AccessVerdict verdict;
  } kCases[] = {
      {"https://blocked.test/", Lists::ACCESS_BLOCKED},
      {"https://x.allowed.test/", Lists::ACCESS_ALLOWED},
      // Allow 3 against block 2.
      {"https://sub.allowed.test/", Lists::ACCESS_ALLOWED},
      {"https://tie.test/", Lists::ACCESS_BLOCKED},
      {"https://unlisted.test/", Lists::ACCESS_NOT_LISTED},
      {"http://allowed.test/", Lists::ACCESS_NOT_LISTED},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(Check(lists, c.destination), c.verdict) << c.destination;
  // The CORS code asks through the rules interface.
  const cors::OriginAccessRules& rules = lists;
  EXPECT_EQ(rules.CheckAccessState(kSource, url::CanonicalURL("https://tie.test/")),
            cors::OriginAccessState::kBlocked);
  EXPECT_EQ(rules.CheckAccessState(kSource, url::CanonicalURL("https://allowed.test/")),
            cors::OriginAccessState::kAllowed);
}

TEST(CorsOriginAccessListsTest, EmptyListsForgetTheOrigin) {
  Lists lists;
  lists.SetBlockRulesForOrigin(kSource, {Pattern("a.test", 1)});
  // An empty allow list must not drop the origin while it still has a block rule, so the count
  // stays at 1.
  lists.SetAllowRulesForOrigin(kSource, {});
  EXPECT_EQ(lists.origin_count(), 1u);
  EXPECT_EQ(Check(lists, "https://a.test/"), Lists::ACCESS_BLOCKED);
  lists.SetBlockRulesForOrigin(kSource, {});
  EXPECT_EQ(lists.origin_count(), 0u);
  EXPECT_EQ(Check(lists, "https://a.test/"), Lists::ACCESS_NOT_LISTED);
  Lists::OriginLists none;
  // Priority 0 is the result for no match, which is why the rules in these tests start at 1.
  EXPECT_EQ(Lists::HighestMatchingPriority(url::SecurityOrigin(url::CanonicalURL("https://a.test/")),
                                           none, Lists::kAllowList),
            0);
}

TEST(CorsOriginAccessListsTest, RequestsAreJudgedByTheirIsolatedWorld) {
  Lists lists;
  lists.SetAllowRulesForOrigin(kSource, {Pattern("a.test", 1)});
  lumom::URLRequestRecord request;
  request.url.url = "https://a.test/x";
  // The initiator page.test has no lists of its own, so the rules of kSource must not apply yet.
  request.request_initiator =
      lumom::OriginToRecord(url::SecurityOrigin(url::CanonicalURL("https://page.test/")));
  EXPECT_EQ(lists.CheckAccessForRequest(request), Lists::ACCESS_NOT_LISTED);
  // With an isolated world set, its origin replaces the initiator as the source, and the allow
  // rule for a.test now counts.
  request.isolated_world_origin = lumom::OriginToRecord(kSource);
  EXPECT_EQ(lists.CheckAccessForRequest(request), Lists::ACCESS_ALLOWED);
  // With neither origin present the request is blocked, the same verdict an opaque source gets.
  request.isolated_world_origin.reset();
  request.request_initiator.reset();
  EXPECT_EQ(lists.CheckAccessForRequest(request), Lists::ACCESS_BLOCKED);
}

}  // namespace
}  // namespace network
