/*
 * Checks the names, the pairwise relation and the folding rule, building origins from URL text
 * through one helper. The folding cases use two sibling hosts under one site and one unrelated
 * host, so that each of the three relations can be produced.
 */
#include "net/base/frame_relation.h"

#include "gtest/gtest.h"

namespace net {
namespace {

url::SecurityOrigin Origin(const char* url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

TEST(FrameRelationTest, NamesAndRelations) {
  EXPECT_EQ(FrameRelationName(FrameRelation::kSameOrigin), "same-origin");
  EXPECT_EQ(FrameRelationName(FrameRelation::kSameSite), "same-site");
  EXPECT_EQ(FrameRelationName(FrameRelation::kCrossSite), "cross-site");
  // 3 is one past the last enumerator, so the switch matches no case and the fatal statement after
  // it is reached.
  EXPECT_DEATH(FrameRelationName(static_cast<FrameRelation>(3)), "");

  EXPECT_EQ(
      OriginRelationOf(Origin("https://a.test/"), Origin("https://a.test/")),
      FrameRelation::kSameOrigin);
  EXPECT_EQ(OriginRelationOf(Origin("https://a.x.test/"),
                             Origin("https://b.x.test/")),
            FrameRelation::kSameSite);
  // Only the ports differ, which breaks same-origin but not same-site.
  EXPECT_EQ(OriginRelationOf(Origin("https://a.test:1/"),
                             Origin("https://a.test:2/")),
            FrameRelation::kSameSite);
  // Only the scheme differs, and that alone makes the pair cross-site.
  EXPECT_EQ(
      OriginRelationOf(Origin("https://a.test/"), Origin("http://a.test/")),
      FrameRelation::kCrossSite);
  EXPECT_EQ(OriginRelationOf(url::CanonicalURL("https://a.test/x"),
                             Origin("https://a.test/")),
            FrameRelation::kSameOrigin);
  // A default-constructed origin is the same as itself but not even same-site with another
  // default-constructed one.
  url::SecurityOrigin opaque;
  EXPECT_EQ(OriginRelationOf(opaque, opaque), FrameRelation::kSameOrigin);
  EXPECT_EQ(OriginRelationOf(opaque, url::SecurityOrigin()),
            FrameRelation::kCrossSite);
}

TEST(FrameRelationTest, Folding) {
  const url::SecurityOrigin a = Origin("https://a.x.test/");
  const url::SecurityOrigin b = Origin("https://b.x.test/");
  const url::SecurityOrigin other = Origin("https://other.test/");
  EXPECT_EQ(FoldFrameRelation(FrameRelation::kSameOrigin, a, other),
            FrameRelation::kCrossSite);
  EXPECT_EQ(FoldFrameRelation(FrameRelation::kSameOrigin, a, b),
            FrameRelation::kSameSite);
  EXPECT_EQ(FoldFrameRelation(FrameRelation::kSameOrigin, a, a),
            FrameRelation::kSameOrigin);
  // Never nearer than before.
  EXPECT_EQ(FoldFrameRelation(FrameRelation::kSameSite, a, a),
            FrameRelation::kSameSite);
  // Equal origins rank as kSameOrigin, yet they cannot bring a cross-site chain back.
  EXPECT_EQ(FoldFrameRelation(FrameRelation::kCrossSite, a, a),
            FrameRelation::kCrossSite);
  // `a` and `other` are cross-site, so an absent value treated as kSameOrigin would come back as
  // kCrossSite.
  EXPECT_EQ(FoldFrameRelation(std::nullopt, a, other), std::nullopt);
}

}  // namespace
}  // namespace net
