/*
 * Checks the path operations mostly through tables of literal inputs and expected texts, streaming
 * the input into the failure message so that a bad row can be found. The paths need not exist,
 * since the operations work on text alone. The conversion tests depend on the LC_CTYPE locale,
 * which belongs to the whole process, so a scope object switches it and puts the former one back
 * when the test ends.
 */
#include "base/files/file_path.h"

#include <locale.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One row for operations that turn a path into another path; the tests of stripping, directory
// names and base names share it.
struct UnaryCase {
  const char* input;
  const char* expected;
};

TEST(FilePathTest, ConstructionCutsAtNul) {
  // The explicit length 5 carries the NUL and the "c" into the view; built from the bare literal,
  // the view would end at the NUL and the cut would go untested.
  const FilePath path(std::string_view("a/b\0c", 5));
  EXPECT_EQ(path.value(), "a/b");
  EXPECT_EQ(FilePath("x").Append(std::string_view("y\0z", 3)).value(), "x/y");
  EXPECT_TRUE(FilePath().empty());
  EXPECT_NE(FilePath("A"), FilePath("a"));
}

TEST(FilePathTest, Predicates) {
  EXPECT_TRUE(FilePath::IsSeparator('/'));
  // A backslash is an ordinary character in a name.
  EXPECT_FALSE(FilePath::IsSeparator('\\'));
  EXPECT_TRUE(FilePath("/a").IsAbsolute());
  EXPECT_FALSE(FilePath("a/").IsAbsolute());
  EXPECT_FALSE(FilePath().IsAbsolute());
  EXPECT_TRUE(FilePath("a/").EndsWithSeparator());
  EXPECT_FALSE(FilePath("/a").EndsWithSeparator());
  EXPECT_FALSE(FilePath().EndsWithSeparator());
}

TEST(FilePathTest, StripTrailingSeparators) {
  // The slash-only rows pin the root rule: "//" is left alone, while "///" and "////" shrink to
  // "/". In "//a/" only the end is touched, so the leading pair stays.
  const UnaryCase cases[] = {
      {"a//", "a"}, {"//a/", "//a"}, {"/", "/"},     {"//", "//"},
      {"///", "/"}, {"////", "/"},   {"a/b/", "a/b"}, {"", ""},
      {"a", "a"},
  };
  for (const UnaryCase& c : cases) {
    EXPECT_EQ(FilePath(c.input).StripTrailingSeparators().value(), c.expected)
        << c.input;
  }
}

TEST(FilePathTest, DirName) {
  // "///a" is first cut to "///" and so ends as "/", whereas "//a" is cut to "//" and keeps it.
  // The rows "/", "//" and "./a" cover the values at which the walk in Components() stops.
  const UnaryCase cases[] = {
      {"a", "."},      {"/a", "/"},       {"//a", "//"},  {"///a", "/"},
      {"a/b//", "a"},  {"", "."},         {"a//b", "a"},  {"/", "/"},
      {"//", "//"},    {"/a/b/c", "/a/b"}, {"./a", "."},  {"a/", "."},
      {"//a/b", "//a"},
  };
  for (const UnaryCase& c : cases) {
    EXPECT_EQ(FilePath(c.input).DirName().value(), c.expected) << c.input;
  }
}

TEST(FilePathTest, BaseName) {
  // "//a" gives "a" because the leading pair counts as the directory part, while "//" alone has
  // nothing after it and comes back whole.
  const UnaryCase cases[] = {
      {"/a/b//", "b"}, {"/", "/"}, {"//", "//"}, {"a/b/", "b"},
      {"", ""},        {"a", "a"}, {"///", "/"}, {"//a", "a"},
  };
  for (const UnaryCase& c : cases) {
    EXPECT_EQ(FilePath(c.input).BaseName().value(), c.expected) << c.input;
  }
}

TEST(FilePathTest, Components) {
  // ElementsAre also checks order, and so the final reversal of a list that is gathered from the
  // last component to the first.
  EXPECT_THAT(FilePath("/a/b").Components(), ElementsAre("/", "a", "b"));
  EXPECT_THAT(FilePath("a/b").Components(), ElementsAre("a", "b"));
  EXPECT_THAT(FilePath("./a").Components(), ElementsAre("a"));
  EXPECT_THAT(FilePath("/").Components(), ElementsAre("/"));
  EXPECT_THAT(FilePath("//host/share").Components(),
              ElementsAre("//", "host", "share"));
  // Repeated separators add no empty components, and three leading ones count as the root "/".
  EXPECT_THAT(FilePath("///a//b/").Components(), ElementsAre("/", "a", "b"));
  // ".." is kept as a component, not resolved against the "a" before it.
  EXPECT_THAT(FilePath("a/../b").Components(), ElementsAre("a", "..", "b"));
  EXPECT_THAT(FilePath("").Components(), IsEmpty());
  EXPECT_THAT(FilePath(".").Components(), IsEmpty());
}

TEST(FilePathTest, Append) {
  struct Case {
    const char* path;
    const char* component;
    const char* expected;
  } cases[] = {
      {"a", "b", "a/b"},   {"a//", "b", "a/b"}, {"/", "b", "/b"},
      {"", "b", "b"},      {"a", "", "a"},      {"a//", "", "a"},
      {"a", "/b", "a//b"}, {".", "b", "b"},     {".", "", "."},
      {"//", "b", "//b"},  {"a/", "b/c", "a/b/c"},
  };
  for (const Case& c : cases) {
    // Every row runs through both overloads, which must agree. The rows with an empty component
    // show that trailing separators are still stripped, "a//" giving "a".
    EXPECT_EQ(FilePath(c.path).Append(c.component).value(), c.expected)
        << c.path << " + " << c.component;
    EXPECT_EQ(FilePath(c.path).Append(FilePath(c.component)).value(),
              c.expected);
  }
}

TEST(FilePathTest, AppendRelativeAndIsParentOf) {
  // "/a" against "/ab" would pass as a text prefix but fails by components. "//Host/a" matches
  // "//host/a/b" because the host ignores ASCII case; "//host/A" fails because the components
  // after it do not.
  struct Case {
    const char* parent;
    const char* child;
    bool is_parent;
  } cases[] = {
      {"/a", "/a/b", true},          {"/a", "/a", false},
      {"/A", "/a/b", false},         {"//Host/a", "//host/a/b", true},
      {"//host/A", "//host/a/b", false}, {"a", "a/b/c", true},
      {"/a/b", "/a", false},         {"", "/a", false},
      {"/a/", "/a//b", true},        {"/a", "/ab", false},
      {"/", "/a", true},             {"a", "/a/b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilePath(c.parent).IsParentOf(FilePath(c.child)), c.is_parent)
        << c.parent << " / " << c.child;
  }

  FilePath out("base");
  // The child splits into "/", "a", "b", "c" and the parent into "/", "a", so "b" and "c" are
  // appended to the "base" already in `out`.
  EXPECT_TRUE(FilePath("/a").AppendRelative(FilePath("/a/b/c/"), &out));
  EXPECT_EQ(out.value(), "base/b/c");
  FilePath untouched("keep");
  // A failed match must leave the output path alone.
  EXPECT_FALSE(FilePath("/x").AppendRelative(FilePath("/a/b"), &untouched));
  EXPECT_EQ(untouched.value(), "keep");
  EXPECT_TRUE(FilePath("/a").AppendRelative(FilePath("/a/b"), nullptr));
}

TEST(FilePathTest, ExtensionAndWithoutExtension) {
  // Each row checks the two halves of a split. They need not join up to the input: "/a.b/" gives
  // ".b" and "/a", losing its trailing separator. "a.b/c" has a dot only in its directory and must
  // stay whole, and "a.tar.zip" splits at the last dot because "zip" is not among the compression
  // extensions.
  struct Case {
    const char* path;
    const char* extension;
    const char* without;
  } cases[] = {
      {"a.txt", ".txt", "a"},
      {"a/b.tar.gz", ".tar.gz", "a/b"},
      {"a.user.js", ".user.js", "a"},
      {"a.USER.JS", ".USER.JS", "a"},
      {"a.longer.gz", ".gz", "a.longer"},
      {"a.tar.GZ", ".tar.GZ", "a"},
      {"a.x.zst", ".x.zst", "a"},
      {"a..gz", ".gz", "a."},
      {"a.tar.zip", ".zip", "a.tar"},
      {"a/.bashrc", ".bashrc", "a/"},
      {"..", "", ".."},
      {".", "", "."},
      {"a.b/c", "", "a.b/c"},
      {"x.tar/y.gz", ".gz", "x.tar/y"},
      {"noext", "", "noext"},
      {"a.", ".", "a"},
      {"/a.b/", ".b", "/a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FilePath(c.path).Extension(), c.extension) << c.path;
    EXPECT_EQ(FilePath(c.path).WithoutExtension().value(), c.without)
        << c.path;
  }
}

TEST(FilePathTest, AddSuffixBeforeExtension) {
  EXPECT_EQ(FilePath("a/b.tar.gz").AddSuffixBeforeExtension("_1").value(),
            "a/b_1.tar.gz");
  EXPECT_EQ(FilePath("a/b").AddSuffixBeforeExtension("_1").value(), "a/b_1");
  // An empty suffix returns the path unchanged, before the base name is looked at.
  EXPECT_EQ(FilePath("a/b.c").AddSuffixBeforeExtension("").value(), "a/b.c");
  EXPECT_EQ(FilePath("a/..").AddSuffixBeforeExtension("_1").value(), "");
  EXPECT_EQ(FilePath(".").AddSuffixBeforeExtension("_1").value(), "");
  EXPECT_EQ(FilePath("").AddSuffixBeforeExtension("_1").value(), "");
}

TEST(FilePathTest, HasParentReference) {
  // "..b" and "b..." contain two dots in a row, so they pass the quick text search and are turned
  // down only by the comparison of whole components.
  EXPECT_FALSE(FilePath("a/..b/c").HasParentReference());
  EXPECT_TRUE(FilePath("a/../c").HasParentReference());
  EXPECT_TRUE(FilePath("..").HasParentReference());
  EXPECT_TRUE(FilePath("a/..//").HasParentReference());
  EXPECT_FALSE(FilePath("a/b...").HasParentReference());
}

TEST(FilePathTest, SafeFileName) {
  const std::optional<SafeFileName> name =
      SafeFileName::Create(FilePath("/dir/file.txt"));
  ASSERT_TRUE(name.has_value());
  EXPECT_EQ(name->path().value(), "file.txt");
  EXPECT_FALSE(SafeFileName::Create(FilePath("a/..")).has_value());
  EXPECT_FALSE(SafeFileName::Create(FilePath("/")).has_value());
  EXPECT_FALSE(SafeFileName::Create(FilePath("//")).has_value());
  // The trailing separator goes when the base name is taken, which leaves the plain name "x". The
  // roots above keep theirs and are refused.
  EXPECT_TRUE(SafeFileName::Create(FilePath("x/")).has_value());
}

// Sets LC_CTYPE for the life of the scope.
class ScopedCtypeLocale {
 public:
  // setlocale() with a null name only queries. Its result may be overwritten by a later call, so
  // it is copied into a string before the locale is changed.
  explicit ScopedCtypeLocale(const char* name)
      : previous_(setlocale(LC_CTYPE, nullptr)) {
    // On failure setlocale() returns null and leaves the locale as it was, so the test can still
    // decide what to do through ok().
    ok_ = setlocale(LC_CTYPE, name) != nullptr;
  }
  ~ScopedCtypeLocale() { setlocale(LC_CTYPE, previous_.c_str()); }
  bool ok() const { return ok_; }

 private:
  const std::string previous_;
  bool ok_ = false;
};

TEST(FilePathTest, UnicodeConversionsUnderUtf8Locale) {
  ScopedCtypeLocale locale("C.UTF-8");
  // Not every system provides this locale, so its absence skips the test; the "C" locale used
  // below is guaranteed by the C standard and is asserted.
  if (!locale.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  // The path mixes a two-byte character with a four-byte one, U+1F600, which takes a surrogate
  // pair in UTF-16.
  const FilePath path("/tmp/caf\xC3\xA9/\xF0\x9F\x98\x80");
  EXPECT_EQ(path.ToUtf8(), path.value());
  EXPECT_EQ(path.ToUtf16(), u"/tmp/caf\u00E9/\U0001F600");
  EXPECT_EQ(FilePath::FromUtf16(u"/tmp/caf\u00E9/\U0001F600"), path);
  EXPECT_EQ(FilePath::FromUtf8("/x/\xC3\xA9"), FilePath("/x/\xC3\xA9"));
  // The length 3 takes the NUL through the conversion; the path is then cut to "a".
  EXPECT_EQ(FilePath::FromUtf8(std::string_view("a\0b", 3)), FilePath("a"));
  // Invalid native bytes do not convert at all.
  EXPECT_EQ(FilePath("bad\xFF").ToUtf8(), "");
  EXPECT_EQ(path.AsciiOrEmpty(), "");
  EXPECT_EQ(FilePath("/plain").AsciiOrEmpty(), "/plain");
}

TEST(FilePathTest, AsciiConversionsUnderCLocale) {
  ScopedCtypeLocale locale("C");
  ASSERT_TRUE(locale.ok());
  EXPECT_EQ(FilePath("/tmp/a b").ToUtf8(), "/tmp/a b");
  EXPECT_EQ(FilePath("/tmp/a b").ToUtf16(), u"/tmp/a b");
  EXPECT_EQ(FilePath::FromUtf16(u"/x"), FilePath("/x"));
}

TEST(FilePathTest, TracingIsOff) { EXPECT_FALSE(FileTracingEnabled()); }

}  // namespace
}  // namespace base
