/*
 * Pins down the contents of the scheme lists and the rules for looking schemes up: case is
 * ignored, and empty or absent schemes are not found. The lists are compared as whole vectors, so
 * adding, removing or reordering an entry in one of them fails here. A last test calls
 * SchemeLists::Get from several threads at once.
 */
#include "url/scheme_lists.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace url {
namespace {

TEST(SchemeListsTest, StandardLookupsIgnoreCase) {
  EXPECT_TRUE(IsStandard("HTTPS"));
  EXPECT_TRUE(IsStandard("FileSystem"));
  EXPECT_FALSE(IsStandard(""));
  EXPECT_FALSE(IsStandard(std::nullopt));
  EXPECT_FALSE(IsStandard("javascript"));
  // A name must match in full: "http2" begins with a listed scheme but is longer.
  EXPECT_FALSE(IsStandard("http2"));
  EXPECT_TRUE(IsStandardSchemeName("ws"));
  EXPECT_FALSE(IsStandardSchemeName(""));
}

TEST(SchemeListsTest, StandardSchemeTypes) {
  struct Case {
    const char* scheme;
    SchemeType type;
  } cases[] = {
      {"file", kWithHost},
      {"filesystem", kWithoutAuthority},
      {"ws", kWithHostPortAndUserInformation},
      {"HTTP", kWithHostPortAndUserInformation},
  };
  for (const auto& c : cases) {
    // Starts from a type that no row expects, so a lookup that returned true without writing the
    // type would fail the comparison below.
    SchemeType type = kWithHostAndPort;
    EXPECT_TRUE(GetStandardSchemeType(c.scheme, &type)) << c.scheme;
    EXPECT_EQ(type, c.type) << c.scheme;
  }
  SchemeType unchanged = kWithHostAndPort;
  EXPECT_FALSE(GetStandardSchemeType("mailto", &unchanged));
  EXPECT_EQ(unchanged, kWithHostAndPort);
}

TEST(SchemeListsTest, OtherLists) {
  EXPECT_TRUE(IsReferrerScheme("https"));
  EXPECT_TRUE(IsReferrerScheme("HTTP"));
  // Both ftp and wss are standard schemes, so these two lines show that the referrer list is
  // searched on its own.
  EXPECT_FALSE(IsReferrerScheme("ftp"));
  EXPECT_FALSE(IsReferrerScheme("wss"));
  EXPECT_FALSE(IsReferrerScheme(std::nullopt));

  EXPECT_EQ(StandardSchemeNames(),
            (std::vector<std::string>{"https", "http", "file", "ftp", "wss",
                                      "ws", "filesystem"}));
  EXPECT_EQ(SecureSchemes(),
            (std::vector<std::string>{"https", "wss", "data", "about"}));
  EXPECT_EQ(LocalSchemes(), (std::vector<std::string>{"file"}));
  EXPECT_EQ(NoAccessSchemes(),
            (std::vector<std::string>{"about", "javascript", "data"}));
  EXPECT_EQ(CorsEnabledSchemes(),
            (std::vector<std::string>{"https", "http", "data"}));
  EXPECT_TRUE(IsPathURLScheme("Vellumos-Steam"));
  EXPECT_FALSE(IsPathURLScheme("http"));
  EXPECT_FALSE(IsPathURLScheme(""));
}

// The vector has its final size before the threads start, and each thread writes only its own
// slot, so no lock is needed. `i` is captured by value because the loop goes on changing it. The
// slots are read only after all threads have been joined.
TEST(SchemeListsTest, ConcurrentFirstUseBuildsOneInstance) {
  std::vector<const SchemeLists*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &SchemeLists::Get(); });
  for (auto& t : threads)
    t.join();
  for (const SchemeLists* lists : seen)
    EXPECT_EQ(lists, &SchemeLists::Get());
}

}  // namespace
}  // namespace url
