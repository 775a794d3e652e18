#include "net/cookies/first_party_set_records.h"

#include <optional>

#include "gtest/gtest.h"

namespace net {
namespace {

using Type = FirstPartySiteType;

SchemefulSite Site(const char* url) {
  return SchemefulSite(url::CanonicalURL(url));
}

FirstPartySetMember Member(const char* primary, Type type) {
  return FirstPartySetMember(Site(primary), type);
}

TEST(FirstPartySetRecordsTest, MemberTextAndEquality) {
  EXPECT_EQ(Member("https://www.a.test/x", Type::kPrimary).ToDebugString(),
            "{primary: https://a.test, site_type: kPrimary}");
  EXPECT_EQ(Member("https://a.test/", Type::kAssociated).ToDebugString(),
            "{primary: https://a.test, site_type: kAssociated}");
  EXPECT_EQ(Member("https://a.test/", Type::kService).ToDebugString(),
            "{primary: https://a.test, site_type: kService}");
  EXPECT_EQ(Member("https://a.test/", Type::kService),
            Member("https://sub.a.test/", Type::kService));
  EXPECT_FALSE(Member("https://a.test/", Type::kService) ==
               Member("https://a.test/", Type::kAssociated));
  EXPECT_FALSE(Member("https://a.test/", Type::kService) ==
               Member("https://b.test/", Type::kService));
  EXPECT_FALSE(Member("https://a.test/", Type::kService) ==
               Member("http://a.test/", Type::kService));
}

TEST(FirstPartySetRecordsDeathTest, TypeOutsideTheEnumerationIsFatal) {
  FirstPartySetMember member(Site("https://a.test/"),
                             static_cast<FirstPartySiteType>(3));
  EXPECT_DEATH(member.ToDebugString(), "outside 0..2");
}

struct ShareCase {
  const char* what;
  std::optional<FirstPartySetMember> frame;
  std::optional<FirstPartySetMember> top_frame;
  bool shared;
};

TEST(FirstPartySetRecordsTest, SitesShareFirstPartySet) {
  const ShareCase cases[] = {
      {"empty", std::nullopt, std::nullopt, false},
      {"frame only", Member("https://a.test/", Type::kPrimary), std::nullopt,
       false},
      {"top frame only", std::nullopt,
       Member("https://a.test/", Type::kPrimary), false},
      {"equal primaries, different types",
       Member("https://a.test/", Type::kAssociated),
       Member("https://a.test/", Type::kService), true},
      {"equal members", Member("https://a.test/", Type::kPrimary),
       Member("https://a.test/", Type::kPrimary), true},
      {"different primaries", Member("https://a.test/", Type::kPrimary),
       Member("https://b.test/", Type::kPrimary), false},
  };
  for (const ShareCase& c : cases) {
    FirstPartySetMetadata metadata(c.frame, c.top_frame);
    EXPECT_EQ(metadata.SitesShareFirstPartySet(), c.shared) << c.what;
  }
  FirstPartySetMetadata empty;
  EXPECT_FALSE(empty.frame_member);
  EXPECT_FALSE(empty.top_frame_member);
  EXPECT_EQ(empty, FirstPartySetMetadata(std::nullopt, std::nullopt));
}

TEST(FirstPartySetRecordsTest, ClearFilter) {
  EXPECT_EQ(ClearFilterMatch(), ClearFilterMatch(std::nullopt, std::nullopt));

  FirstPartySetClearFilter none;
  EXPECT_EQ(none.MatchFor(Site("https://a.test/")), ClearFilterMatch());

  // Without a browser run number nothing is known, listed or not.
  FirstPartySetClearFilter no_run({}, std::nullopt);
  EXPECT_EQ(no_run.MatchFor(Site("https://a.test/")), ClearFilterMatch());

  FirstPartySetClearFilter filter({{Site("https://c.test/"), 7},
                                   {Site("https://a.test/"), 3},
                                   {Site("https://a.test/"), 9}},
                                  12);
  ASSERT_EQ(filter.entries().size(), 2u);
  EXPECT_EQ(filter.entries()[0].first, Site("https://a.test/"));
  EXPECT_EQ(filter.entries()[0].second, 3);  // The first given is kept.
  EXPECT_EQ(filter.MatchFor(Site("https://www.a.test/")),
            ClearFilterMatch(3, 12));
  EXPECT_EQ(filter.MatchFor(Site("https://c.test/")), ClearFilterMatch(7, 12));
  EXPECT_EQ(filter.MatchFor(Site("https://b.test/")),
            ClearFilterMatch(std::nullopt, 12));
  EXPECT_EQ(filter.MatchFor(Site("http://a.test/")),
            ClearFilterMatch(std::nullopt, 12));
}

TEST(FirstPartySetRecordsDeathTest, ClearFilterWithEntriesNeedsARunNumber) {
  EXPECT_DEATH(
      FirstPartySetClearFilter({{Site("https://a.test/"), 1}}, std::nullopt),
      "needs a browser run number");
}

}  // namespace
}  // namespace net
