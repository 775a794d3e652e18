/*
 * Tests the link parser at two levels: whole headers go through ParseLinkHeaders by way of the
 * Parse helper, and the splitting and single-value functions are called directly. The cases cover
 * field values, which links are kept or dropped, repeated attributes, and delimiters inside quotes
 * or angle brackets.
 */
#include "services/network/public/cpp/link_header.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "services/network/public/cpp/test/headers_for_testing.h"

namespace network {
namespace {

using ::testing::ElementsAre;

// The path has a directory, so relative references show how they resolve: "a.css" lands under /d/,
// "/f.woff2" at the root.
const url::CanonicalURL kBase("https://a.example/d/page.html");

std::vector<std::unique_ptr<LinkHeader>> Parse(std::string_view value) {
  auto headers = HeadersForTesting({{"Link", value}});
  return ParseLinkHeaders(*headers, kBase);
}

TEST(LinkHeaderTest, PreloadWithEveryField) {
  auto links = Parse("<a.css>; rel=preload; as=style");
  // ASSERT rather than EXPECT, because the lines below index links[0] and must not run on an empty
  // vector.
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]->href.spec(), "https://a.example/d/a.css");
  EXPECT_EQ(links[0]->rel, LinkHeader::Rel::kPreload);
  EXPECT_EQ(links[0]->as, LinkHeader::As::kStyle);
  EXPECT_EQ(links[0]->cross_origin, LinkHeader::CrossOrigin::kUnspecified);
  EXPECT_EQ(links[0]->fetch_priority, LinkHeader::FetchPriority::kAuto);
  EXPECT_EQ(links[0]->mime_type, std::nullopt);

  // Quoted values must arrive without their quotes, and "HIGH" must match in spite of its case.
  links = Parse(
      "</f.woff2>; rel=\"preload\"; as=font; crossorigin=use-credentials; "
      "fetchpriority=HIGH; type=\"font/woff2\"");
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0]->href.spec(), "https://a.example/f.woff2");
  EXPECT_EQ(links[0]->as, LinkHeader::As::kFont);
  EXPECT_EQ(links[0]->cross_origin, LinkHeader::CrossOrigin::kUseCredentials);
  EXPECT_EQ(links[0]->fetch_priority, LinkHeader::FetchPriority::kHigh);
  EXPECT_EQ(links[0]->mime_type, "font/woff2");
}

TEST(LinkHeaderTest, KeepsOrDropsLinks) {
  struct Case {
    const char* value;
    size_t links;
  };
  // Each row gives a header value and the number of links that should survive. An unknown
  // fetchpriority keeps its link, while an unknown "as", "rel" or "crossorigin" value drops it. In
  // the row with ",, ," the empty pieces vanish and two links remain.
  const Case cases[] = {
      {"<a>; rel=preload; as=style; media=print", 0},
      {"<a>; as=style", 0},
      {"<a>; rel=stylesheet", 0},
      {"<a>; rel", 0},
      {"<a>; rel=preload; crossorigin=foo", 0},
      {"<a>; rel=preload; crossorigin=", 0},
      {"<a>; rel=preload; crossorigin=\"\"", 0},
      {"<a>; rel=preload; type=css", 0},
      {"<a>; rel=preload; type=text /css", 0},
      {"<a>; rel=preload; type=bogus/css", 0},
      {"<a>; rel=preload; type", 0},
      {"<a>; rel=preload; as", 0},
      {"<a>; rel=preload; as=video", 0},
      {"a>; rel=preload", 0},
      {"<a; rel=preload", 0},
      {"<a> x; rel=preload", 0},
      {"<a>; rel=preload; title=\"unterminated", 0},
      {"<a>; rel=preload; ti*tle=x", 0},
      {"<http://[>; rel=preload", 0},
      {"<a>; REL=PRELOAD", 1},
      {"<a>; rel=preload; fetchpriority=urgent", 1},
      {"<a>; rel=preload; fetchpriority", 1},
      {"<a>; rel=preload; type=text/css", 1},
      {"<a>; rel=modulepreload; type=x-foo/y", 1},
      {"<a,b>; rel=preload, <c>; rel=preconnect", 2},
      {"<a>; rel=preload,, ,<b>; rel=dns-prefetch", 2},
      {"<>; rel=preconnect", 1},
  };
  // The header text is streamed into the failure message, since the counts alone wouldn't tell
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(Parse(c.value).size(), c.links) << c.value;
}

TEST(LinkHeaderTest, FirstOccurrenceWinsAndFieldsFromEachLink) {
  // The second "type=bad" would fail its link if it were applied. The fourth link surviving shows
  // that repeats are dropped unchecked.
  auto links = Parse(
      "<a>; rel=preload; rel=dns-prefetch, <a,b>; rel=preconnect; crossorigin, "
      "<c>; rel=preload; fetchpriority=low; FetchPriority=high, "
      "<d>; rel=preload; type=text/css; type=bad");
  ASSERT_EQ(links.size(), 4u);
  EXPECT_EQ(links[0]->rel, LinkHeader::Rel::kPreload);
  EXPECT_EQ(links[1]->href.spec(), "https://a.example/d/a,b");
  EXPECT_EQ(links[1]->cross_origin, LinkHeader::CrossOrigin::kAnonymous);
  EXPECT_EQ(links[2]->fetch_priority, LinkHeader::FetchPriority::kLow);
  EXPECT_EQ(links[3]->mime_type, "text/css");
}

TEST(LinkHeaderTest, SplitsOutsideQuotesAndAngleBrackets) {
  // The comma after x sits inside quotes, and the escaped quote doesn't end them, so the first cut
  // comes before "<c>". The trailing commas add no pieces.
  EXPECT_THAT(SplitLinkHeaderValues("<a,b>; t=\"x,\\\"y\", <c> ,,"),
              ElementsAre("<a,b>; t=\"x,\\\"y\"", "<c>"));
  EXPECT_THAT(SplitLinkHeaderValues(" \t "), ElementsAre());
  LinkAttributeMap attributes;
  EXPECT_EQ(ParseLinkHeaderValue("< u >; A=1; a=2; b; c=\"q;r\"", &attributes), "u");
  // "A" and "a" share one key, which leaves a, b and c. The size is checked first because
  // operator[] would insert a missing key with no value.
  EXPECT_EQ(attributes.size(), 3u);
  EXPECT_EQ(attributes["a"], "1");
  EXPECT_EQ(attributes["b"], std::nullopt);
  EXPECT_EQ(attributes["c"], "q;r");
  // ParseLinkHeaderValue only adds to the map, so entries of the previous value would otherwise
  // remain.
  attributes.clear();
  EXPECT_EQ(ParseLinkHeaderValue("<u>; e=; f=\"\"; g", &attributes), "u");
  EXPECT_EQ(attributes["e"], "");
  EXPECT_EQ(attributes["f"], "");
  EXPECT_EQ(attributes["g"], std::nullopt);
}

}  // namespace
}  // namespace network
