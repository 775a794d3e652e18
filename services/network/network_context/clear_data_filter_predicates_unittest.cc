/*
 * Predicates are built directly from a type and two lists, without a filter record, and asked
 * about hosts, origins and URLs. Most checks come in pairs, with type 0 and type 1 over the same
 * lists, because the two must give opposite answers. The last test covers opaque origins, which
 * have no host or domain to compare.
 */
#include "services/network/network_context/clear_data_filter_predicates.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "url/canonical_url.h"

namespace network {
namespace {

url::SecurityOrigin Origin(const char* url) {
  return url::SecurityOrigin(url::CanonicalURL(url));
}

TEST(ClearDataPredicateTest, HostsAreComparedAsWholeNames) {
  const ClearDataPredicate remove_listed(0, {"example.test"}, {});
  EXPECT_TRUE(remove_listed.MatchesHost("example.test"));
  // The set is searched for the full string, so a subdomain is not covered here, although an
  // origin on the same subdomain would be reduced to its domain and match.
  EXPECT_FALSE(remove_listed.MatchesHost("sub.example.test"));
  EXPECT_FALSE(remove_listed.MatchesHost("other.test"));
  const ClearDataPredicate keep_listed(1, {"example.test"}, {});
  EXPECT_FALSE(keep_listed.MatchesHost("example.test"));
  EXPECT_TRUE(keep_listed.MatchesHost("sub.example.test"));
}

// With empty lists nothing is ever matched, so the result is false != keep_matching_: false
// throughout for type 0 and true throughout for type 1.
TEST(ClearDataPredicateTest, EmptyListsSelectNothingOrEverything) {
  EXPECT_FALSE(ClearDataPredicate(0, {}, {}).MatchesHost("example.test"));
  EXPECT_FALSE(
      ClearDataPredicate(0, {}, {}).MatchesOrigin(Origin("https://a.test/")));
  EXPECT_TRUE(ClearDataPredicate(1, {}, {}).MatchesHost("example.test"));
  EXPECT_TRUE(
      ClearDataPredicate(1, {}, {}).MatchesOrigin(Origin("https://a.test/")));
}

TEST(ClearDataPredicateTest, OriginsMatchThroughTheirRegistrableDomain) {
  struct Case {
    const char* url;
    bool selected_by_type_0;
  } cases[] = {
      {"https://example.com/", true},
      {"https://deep.sub.example.com:8443/", true},
      {"http://example.com/", true},
      {"https://notexample.com/", false},
      {"https://example.co.uk/", false},
      // Listed as an origin: only that scheme, host and port.
      {"https://listed.test/", true},
      {"https://listed.test:444/", false},
      // An IP address has no registrable domain: its host text is used.
      {"http://127.0.0.1:8080/", true},
      {"http://127.0.0.2/", false},
  };
  const std::vector<std::string> domains = {"example.com", "127.0.0.1"};
  const ClearDataPredicate remove(0, domains, {Origin("https://listed.test/")});
  const ClearDataPredicate keep(1, domains, {Origin("https://listed.test/")});
  for (const Case& c : cases) {
    EXPECT_EQ(remove.MatchesOrigin(Origin(c.url)), c.selected_by_type_0)
        << c.url;
    EXPECT_EQ(keep.MatchesOrigin(Origin(c.url)), !c.selected_by_type_0)
        << c.url;
    // Every case URL ends in a slash, so the suffix alters only path and query, and the answer has
    // to stay the same as for the bare origin.
    EXPECT_EQ(remove.MatchesURL(url::CanonicalURL(std::string(c.url) + "p?q")),
              c.selected_by_type_0)
        << c.url;
  }
}

TEST(ClearDataPredicateTest, OpaqueOriginsMatchOnlyThroughTheOriginList) {
  const url::SecurityOrigin opaque;
  const url::SecurityOrigin other_opaque;
  EXPECT_FALSE(ClearDataPredicate(0, {"example.com"}, {}).MatchesOrigin(opaque));
  EXPECT_TRUE(ClearDataPredicate(0, {""}, {}).MatchesOrigin(opaque));
  // An ordinary origin stands between the two opaque ones, so both must be found wherever sorting
  // places them.
  const ClearDataPredicate listed(0, {}, {other_opaque, Origin("https://a.test/"),
                                          opaque});
  EXPECT_TRUE(listed.MatchesOrigin(opaque));
  EXPECT_TRUE(listed.MatchesOrigin(other_opaque));
  // A newly made opaque origin equals neither of the listed ones, so it is not selected.
  EXPECT_FALSE(listed.MatchesOrigin(url::SecurityOrigin()));
}

}  // namespace
}  // namespace network
