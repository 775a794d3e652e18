#include "net/http/url_clear_filter.h"

#include <algorithm>

#include "gtest/gtest.h"

namespace net {
namespace {

url::SecurityOrigin Origin(const char* url) {
  return url::SecurityOrigin(url::CanonicalURL(std::string_view(url)));
}

std::vector<url::SecurityOrigin> Sorted(std::vector<url::SecurityOrigin> origins) {
  std::sort(origins.begin(), origins.end(), ClearFilterOriginLess);
  return origins;
}

TEST(UrlClearFilterTest, SelectsByOriginAndDomain) {
  const std::vector<url::SecurityOrigin> origins =
      Sorted({Origin("https://b.test"), Origin("https://a.test"),
              Origin("https://a.test:8443"), Origin("http://c.test")});
  const std::vector<std::string> domains = {"127.0.0.1", "example.co.uk"};
  const std::vector<std::string> no_domains;
  struct Case {
    const char* url;
    const std::vector<std::string>* domains;
    bool selected_by_type_0;
  } cases[] = {
      {"https://a.test/x", &domains, true},
      {"http://a.test/x", &domains, false},
      {"https://a.test:8443/", &domains, true},
      {"https://a.test:9443/", &domains, false},
      {"https://b.test/", &domains, true},
      {"http://c.test/", &domains, true},
      {"https://www.example.co.uk/", &domains, true},
      {"http://deep.www.example.co.uk:81/", &domains, true},
      {"https://co.uk/", &domains, false},
      {"http://127.0.0.1:8080/", &domains, true},
      {"http://127.0.0.2/", &domains, false},
      {"https://www.example.co.uk/", &no_domains, false},
      {"https://a.test/", &no_domains, true},
  };
  for (const Case& c : cases) {
    const url::CanonicalURL url{std::string_view(c.url)};
    EXPECT_EQ(UrlMatchesClearFilter(0, origins, *c.domains, url),
              c.selected_by_type_0)
        << c.url;
    EXPECT_EQ(UrlMatchesClearFilter(1, origins, *c.domains, url),
              !c.selected_by_type_0)
        << c.url;
  }
}

TEST(UrlClearFilterTest, BinarySearches) {
  const std::vector<url::SecurityOrigin> origins =
      Sorted({Origin("https://m.test"), Origin("https://a.test"),
              Origin("https://z.test"), url::SecurityOrigin()});
  for (const char* url : {"https://a.test", "https://m.test", "https://z.test"})
    EXPECT_TRUE(ContainsOrigin(origins, Origin(url))) << url;
  for (const char* url : {"https://b.test", "https://zz.test", "http://a.test"})
    EXPECT_FALSE(ContainsOrigin(origins, Origin(url))) << url;
  EXPECT_FALSE(ContainsOrigin({}, Origin("https://a.test")));
  // A fresh opaque origin equals none of the listed ones.
  EXPECT_FALSE(ContainsOrigin(origins, url::SecurityOrigin()));

  // Every listed opaque origin is found through a copy of it, however many
  // the list holds; none of them matches another.
  std::vector<url::SecurityOrigin> opaque(5);
  std::vector<url::SecurityOrigin> with_opaque = {Origin("https://a.test")};
  with_opaque.insert(with_opaque.end(), opaque.begin(), opaque.end());
  with_opaque = Sorted(std::move(with_opaque));
  for (const url::SecurityOrigin& origin : opaque)
    EXPECT_TRUE(ContainsOrigin(with_opaque, origin));
  EXPECT_TRUE(ContainsOrigin(with_opaque, Origin("https://a.test")));
  EXPECT_FALSE(ContainsOrigin(with_opaque, url::SecurityOrigin()));
  for (size_t i = 0; i < opaque.size(); ++i) {
    for (size_t j = 0; j < opaque.size(); ++j) {
      EXPECT_EQ(ClearFilterOriginLess(opaque[i], opaque[j]) ||
                    ClearFilterOriginLess(opaque[j], opaque[i]),
                i != j);
    }
  }

  const std::vector<std::string> domains = {"a.test", "m.test", "z.test"};
  EXPECT_TRUE(ContainsDomain(domains, "m.test"));
  EXPECT_FALSE(ContainsDomain(domains, "n.test"));
  EXPECT_FALSE(ContainsDomain(domains, "zz.test"));
  EXPECT_FALSE(ContainsDomain({}, "a.test"));
}

// Lists in a caller's order, with repeats: once sorted, every listed entry
// is found, each only once, and nothing else is. Orders by serialization
// (":10" before ":9", "a.test" before "a.test:79", "example.com.au" before
// "example.com:8443") are among them.
TEST(UrlClearFilterTest, SortedListsFindEveryListedEntry) {
  const std::vector<std::vector<const char*>> origin_lists = {
      {"https://z.test", "https://a.test", "https://m.test"},
      {"http://a.test:10", "http://a.test:9", "http://a.test:9"},
      {"http://a.test", "http://a.test:79", "https://a.test"},
      {"https://example.com.au", "https://example.com:8443",
       "https://example.com"},
  };
  for (const std::vector<const char*>& list : origin_lists) {
    std::vector<url::SecurityOrigin> origins;
    for (const char* url : list) origins.push_back(Origin(url));
    origins.push_back(origins.front());
    std::vector<std::string> no_domains;
    SortClearFilterLists(origins, no_domains);
    for (const char* url : list) {
      EXPECT_TRUE(ContainsOrigin(origins, Origin(url))) << url;
      EXPECT_EQ(std::count_if(origins.begin(), origins.end(),
                              [&](const url::SecurityOrigin& o) {
                                return o.SameAs(Origin(url));
                              }),
                1)
          << url;
    }
    EXPECT_FALSE(ContainsOrigin(origins, Origin("https://b.test")));
  }

  std::vector<url::SecurityOrigin> opaque(3);
  std::vector<url::SecurityOrigin> origins = {opaque[2], opaque[0], opaque[1],
                                              opaque[0]};
  std::vector<std::string> domains = {"z.test", "a.test", "m.test", "a.test",
                                      "a.test.au"};
  SortClearFilterLists(origins, domains);
  EXPECT_EQ(origins.size(), 3u);
  for (const url::SecurityOrigin& origin : opaque)
    EXPECT_TRUE(ContainsOrigin(origins, origin));
  EXPECT_EQ(domains, (std::vector<std::string>{"a.test", "a.test.au",
                                                "m.test", "z.test"}));
}

}  // namespace
}  // namespace net
