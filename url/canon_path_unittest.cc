/*
 * Checks path canonicalisation by comparing exact output text and the reported component. Most
 * cases run through the Path() helper, which starts with an empty buffer; the partial-path and
 * path-URL tests call their functions directly because they need text already in the buffer or a
 * different entry point. Feature overrides are declared midway through a test, so the checks above
 * them run with the feature on.
 */
#include "url/canon_path.h"

#include <string>

#include "gtest/gtest.h"
#include "url/canon_output.h"
#include "url/url_features.h"

namespace url {
namespace {

std::string Path(ComponentText path, PathMode mode = kSpecialPath) {
  InlineCanonOutput<64> out;
  URLComponent component;
  EXPECT_TRUE(CanonPathWithMode(mode, path, &out, &component));
  // The buffer starts empty, so the component has to span all of the output, including the
  // zero-length result of an empty non-special path.
  EXPECT_EQ(component, URLComponent(0, static_cast<int32_t>(out.length())));
  return std::string(out.view());
}

TEST(CanonPathTest, SpecialPaths) {
  struct Case {
    const char* input;
    const char* output;
  } cases[] = {
      {"", "/"},
      {"a/b", "/a/b"},
      {"/a/./b/../c", "/a/c"},
      {"/a/b/..", "/a/"},
      {"/a/b/.", "/a/b/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/a/%2e%2E/b", "/b"},
      {"/a/.%2e/b", "/b"},
      {"/a/%2e/b", "/a/b"},
      {"/a%2eb", "/a%2eb"},
      {"/a/..b/...", "/a/..b/..."},
      {"/.a", "/.a"},
      {"a\\b", "/a/b"},
      {"\\a\\..\\b", "/b"},
      {"/a b", "/a%20b"},
      {"/%zz", "/%zz"},
      {"/%41", "/%41"},
      {"/%", "/%"},
      {"/\xC3\xA9", "/%C3%A9"},
      {"/\"<>^`{|}", "/%22%3C%3E%5E%60%7B%7C%7D"},
      {"/!$&'()*+,-:;=@[]_~", "/!$&'()*+,-:;=@[]_~"},
      {"/a//b", "/a//b"},
      {"/.//b", "//b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Path(c.input), c.output) << c.input;
  EXPECT_EQ(Path(std::nullopt), "/");
}

TEST(CanonPathTest, NonSpecialPaths) {
  EXPECT_EQ(Path("", kNonSpecialPath), "");
  EXPECT_EQ(Path(std::nullopt, kNonSpecialPath), "");
  EXPECT_EQ(Path("/a\\b", kNonSpecialPath), "/a\\b");
  // A backslash is no separator here, so ".." after it is no segment.
  EXPECT_EQ(Path("/a\\..\\b", kNonSpecialPath), "/a\\..\\b");
  // The backslash still ends the ".." here because the segment was opened by a real "/".
  EXPECT_EQ(Path("/a/..\\b", kNonSpecialPath), "/b");
  EXPECT_EQ(Path("/a/../b", kNonSpecialPath), "/b");
  // A leading backslash is kept behind a new slash while the feature is on.
  EXPECT_EQ(Path("\\a", kNonSpecialPath), "/\\a");
  ScopedUrlFeatureForTesting off(kNonSpecialLeadingSlashHandling, false);
  // With the feature off, a leading backslash counts as the leading slash, so none is added.
  EXPECT_EQ(Path("\\a", kNonSpecialPath), "\\a");
  EXPECT_EQ(Path("\\a", kSpecialPath), "/a");
}

TEST(CanonPathTest, FileModeReadsLikeSpecial) {
  EXPECT_EQ(Path("a\\..\\b", kFilePath), "/b");
  EXPECT_EQ(Path("", kFilePath), "/");
}

TEST(CanonPathTest, EscapedDotFollowsTheFeature) {
  EXPECT_EQ(Path("/a%2eb%2E"), "/a%2eb%2E");
  ScopedUrlFeatureForTesting off(kPreservePercentEncodedDotInPath, false);
  EXPECT_EQ(Path("/a%2eb%2E"), "/a.b.");
  // Whole dot segments are resolved whether or not the feature keeps escaped dots inside names.
  EXPECT_EQ(Path("/a/%2e%2e/b"), "/b");
}

TEST(CanonPathTest, PartialPathStopsAtPathBegin) {
  InlineCanonOutput<64> out;
  out.Append("http://h/a/");
  // Offset 8 is the "/" after the host. The first "../" removes "a/", and the second finds only
  // that slash left and removes nothing.
  CanonPartialPath("../../b", 8, kSpecialPath, &out);
  EXPECT_EQ(std::string(out.view()), "http://h/b");

  InlineCanonOutput<64> second;
  second.Append("x:");
  URLComponent c = CanonPartialPath("a b/./c", &second);
  EXPECT_EQ(std::string(second.view()), "x:a%20b/c");
  // The range starts after "x:" and covers the 7 units of "a%20b/c".
  EXPECT_EQ(c, URLComponent(2, 7));
}

TEST(CanonPathTest, PathURLPath) {
  struct Case {
    ComponentText input;
    const char* output;
  } cases[] = {
      {"a b/../c", "a b/../c"},
      {"x\xC3\xA9y", "x%C3%A9y"},
      {"\x01\x7F", "%01%7F"},
      {"\xFF", "%EF%BF%BD"},
      {"", ""},
  };
  // The empty input belongs in this table because it must still give a valid component, unlike the
  // absent path checked below.
  for (const auto& c : cases) {
    InlineCanonOutput<64> out;
    URLComponent component;
    CanonPathURLPath(c.input, &out, &component);
    EXPECT_EQ(std::string(out.view()), c.output);
    EXPECT_TRUE(component.is_valid());
  }
  InlineCanonOutput<64> out;
  URLComponent component;
  CanonPathURLPath(std::nullopt, &out, &component);
  EXPECT_FALSE(component.is_valid());
}

}  // namespace
}  // namespace url
