#include "base/vlog.h"

#include <stdlib.h>

#include <limits>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/logging.h"
#include "gtest/gtest.h"

namespace base {
namespace {

TEST(MatchVmodulePatternTest, Wildcards) {
  const struct {
    const char* text;
    const char* pattern;
    bool matches;
  } kCases[] = {
      {"foo", "foo", true},       {"foo", "fo", false},
      {"fo", "foo", false},       {"foo", "?oo", true},
      {"fo", "?oo", false},       {"", "", true},
      {"a", "", false},           {"", "*", true},
      {"abc", "*", true},         {"abc", "a*c", true},
      {"abcbc", "a*bc", true},    {"abcbd", "a*bc", false},
      {"aXbYc", "a*b*c", true},   {"Foo", "foo", false},
      {"a/b", "a\\b", true},      {"a\\b", "a/b", true},
      {"a\\b", "a?b", true},      {"ab", "a*?", true},
      {"a", "a*?", false},        {"../../x/net/y.cc", "*/net/*", true},
      {"x/y.cc", "*/net/*", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(MatchVmodulePattern(c.text, c.pattern), c.matches)
        << c.text << " ~ " << c.pattern;
  }
}

TEST(VerboseLevelTableTest, ParsesPatternsLikeTheSwitchGivesThem) {
  int32_t min_level = 0;
  VerboseLevelTable table("", "foo=bar,x/y=2,noequals,foo==2,lvl=3x",
                          &min_level);
  const auto& patterns = table.patterns();
  ASSERT_EQ(patterns.size(), 5u);
  EXPECT_EQ(patterns[0].pattern, "foo");
  EXPECT_EQ(patterns[0].vlog_level, 0);
  EXPECT_EQ(patterns[0].match_target, VmodulePattern::MATCH_MODULE);
  EXPECT_EQ(patterns[1].match_target, VmodulePattern::MATCH_FILE);
  EXPECT_EQ(patterns[1].vlog_level, 2);
  EXPECT_EQ(patterns[2].pattern, "");
  EXPECT_EQ(patterns[2].vlog_level, 0);
  EXPECT_EQ(patterns[3].pattern, "foo");
  EXPECT_EQ(patterns[3].vlog_level, 2);
  EXPECT_EQ(patterns[4].vlog_level, 3);
  EXPECT_EQ(min_level, 0);  // No "v": the global level is untouched.
}

TEST(VerboseLevelTableTest, ModuleNamesAndPaths) {
  int32_t min_level = 0;
  VerboseLevelTable table("1", "foo=2,ab=1,a?=3,*/special/*=4,=5", &min_level);
  EXPECT_EQ(min_level, -1);
  const struct {
    const char* file;
    int32_t level;
  } kCases[] = {
      {"../../a/b/foo.x", 2},
      {"../../a/foo-inl.x", 2},
      {"../../x.y/foo.x", 2},  // The directory's dot is not the extension.
      {"a\\b\\foo.cc", 2},
      {"../../a/foobar.x", 1},  // No pattern: the global level.
      {"../../ab.cc", 1},       // The first matching pattern wins.
      {"../../ac.cc", 3},
      {"../../z/special/q.cc", 4},
      {"../../z/specialq.cc", 1},  // A path pattern must match the whole path.
      {"../../dir/.cc", 5},  // Empty module name.
  };
  for (const auto& c : kCases)
    EXPECT_EQ(table.GetVlogLevel(c.file), c.level) << c.file;
}

// This build's __FILE__ is relative to the source root ("net/base/x.cc");
// path patterns see it with the "../../" of the build directory in front.
TEST(VerboseLevelTableTest, PathPatternsSeeSourcesFromTheBuildDirectory) {
  int32_t min_level = LOGGING_WARNING;
  VerboseLevelTable table("", "*/net/*=2,../../base/*=4,webdriver/*=5,cc=6",
                          &min_level);
  const struct {
    const char* file;
    int32_t level;
  } kCases[] = {
      {"net/base/x.cc", 2},
      {"../../net/base/x.cc", 2},
      {"../../../net/base/x.cc", 2},  // Already relative to a build directory.
      {"third_party/net/y.cc", 2},
      {"/abs/tree/net/z.cc", 2},
      {"/net/z.cc", 2},
      {"network/q.cc", -1},
      {"base/values.cc", 4},
      {"/base/values.cc", -1},  // Absolute paths get no prefix.
      {"webdriver/server/s.cc", -1},  // The pattern misses the "../../".
      {"x/cc.h", 6},  // Module patterns see only the module name.
  };
  for (const auto& c : kCases)
    EXPECT_EQ(table.GetVlogLevel(c.file), c.level) << c.file;
}

// The global level is the negated minimum severity, which is capped at
// FATAL; the extreme int32 values neither overflow nor wrap.
TEST(VerboseLevelTableTest, ExtremeGlobalLevelsSaturate) {
  const struct {
    const char* v;
    int32_t min_level;
    int32_t level;
  } kCases[] = {
      {"-2147483648", LOGGING_FATAL, -LOGGING_FATAL},
      {"-5", LOGGING_FATAL, -LOGGING_FATAL},
      {"-3", LOGGING_FATAL, -LOGGING_FATAL},
      {"-2", LOGGING_ERROR, -LOGGING_ERROR},
      {"2147483647", -2147483647, 2147483647},
  };
  for (const auto& c : kCases) {
    int32_t min_level = 0;
    VerboseLevelTable table(c.v, "foo=1", &min_level);
    EXPECT_EQ(min_level, c.min_level) << c.v;
    EXPECT_EQ(table.GetVlogLevel("bar.cc"), c.level) << c.v;
  }
  int32_t lowest = std::numeric_limits<int32_t>::min();
  VerboseLevelTable table("", "foo=1", &lowest);
  EXPECT_EQ(table.GetVlogLevel("bar.cc"), std::numeric_limits<int32_t>::max());
}

class VerbosityTest : public testing::Test {
 protected:
  void SetUp() override {
    internal::ResetLoggingForTesting();
    ResetVerboseLevelsForTesting();
  }
  void TearDown() override {
    ResetVerboseLevelsForTesting();
    internal::ResetLoggingForTesting();
  }
};

int32_t Verbosity(const std::string& file) {
  return VerbosityForFile(file.c_str(), file.size() + 1);
}

TEST_F(VerbosityTest, WithoutTableFollowsMinimumSeverity) {
  EXPECT_EQ(Verbosity("../../a/foo.cc"), 0);
  SetMinimumSeverity(LOGGING_WARNING);
  EXPECT_EQ(Verbosity("../../a/foo.cc"), -1);
  SetMinimumSeverity(-2);
  EXPECT_EQ(Verbosity("../../a/foo.cc"), 2);
}

TEST_F(VerbosityTest, LowestMinimumSeverityGivesTheHighestLevel) {
  SetMinimumSeverity(std::numeric_limits<int32_t>::min());
  EXPECT_EQ(Verbosity("../../a/foo.cc"), std::numeric_limits<int32_t>::max());
}

// A user's path pattern reaches the call sites of this very file, whether
// the build named it "base/vlog_unittest.cc" (the prefix map's form) or
// "../../base/vlog_unittest.cc" (a compiler cache that rewrites paths).
TEST_F(VerbosityTest, PathPatternReachesThisFilesVlogSites) {
  InstallVerboseLevels(false, "", true, "*/base/*=2");
  EXPECT_TRUE(VLOG_IS_ON(2));
  EXPECT_FALSE(VLOG_IS_ON(3));
}

TEST_F(VerbosityTest, SizeBoundsTheText) {
  InstallVerboseLevels(false, "", true, "foo=3");
  EXPECT_EQ(VerbosityForFile("a/foo.cc-more", sizeof("a/foo.cc")), 3);
}

TEST_F(VerbosityTest, FirstInstalledTableStays) {
  InstallVerboseLevels(false, "", false, "foo=3");  // Neither switch: nothing.
  EXPECT_EQ(Verbosity("foo.cc"), 0);
  InstallVerboseLevels(false, "", true, "foo=3");
  InstallVerboseLevels(true, "2", true, "foo=1");
  EXPECT_EQ(Verbosity("foo.cc"), 3);
  // The second set-up's "v" still sets the global level.
  EXPECT_EQ(Verbosity("bar.cc"), 2);
  EXPECT_EQ(GetMinimumSeverity(), -2);
}

std::vector<std::string>* g_lines = nullptr;

bool CollectLine(LogSeverity, const char*, int, size_t,
                 const std::string& line) {
  g_lines->push_back(line);
  return true;
}

TEST_F(VerbosityTest, VlogLinesThroughTheSwitchValues) {
  std::vector<std::string> lines;
  g_lines = &lines;
  SetLogHook(&CollectLine);
  SetLogPrefixItems(false, false, false, false);
  InstallVerboseLevels(true, "1", true, "vlog_unittest=3,*/nothing/*=0");
  int evaluated = 0;
  const int line = __LINE__;
  VLOG(1) << "one";
  VLOG(3) << "three";
  VLOG(4) << "four " << ++evaluated;
  VLOG_IF(2, false) << "never " << ++evaluated;
  EXPECT_TRUE(VLOG_IS_ON(3));
  EXPECT_FALSE(VLOG_IS_ON(4));
  EXPECT_EQ(evaluated, 0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[VERBOSE1:base/vlog_unittest.cc:" +
                          std::to_string(line + 1) + "] one\n");
  EXPECT_EQ(lines[1], "[VERBOSE3:base/vlog_unittest.cc:" +
                          std::to_string(line + 2) + "] three\n");
  g_lines = nullptr;
}

// Installs a process command line with "v" and "vmodule", applies the
// logging settings and writes a few lines to stderr, then exits.
[[noreturn]] void LogWithSwitchesAndExit() {
  const std::vector<std::string> argv = {"prog", "--v=2",
                                         "--vmodule=vlog_unittest=0,other=5"};
  if (CommandLine* line = CurrentProcessCommandLine()) {
    CommandLineInitFromArgv(*line, argv);
  } else {
    const char* raw[] = {argv[0].c_str(), argv[1].c_str(), argv[2].c_str()};
    CommandLineInit(3, raw);
  }
  ResetVerboseLevelsForTesting();
  internal::ResetLoggingForTesting();
  SetLogPrefixItems(false, false, false, false);
  LogSettings settings;
  settings.destinations = LOG_DEST_STDERR;
  // A gtest assertion would return from a function that must not; a
  // non-zero exit fails the caller's exit-code check instead.
  if (!ApplyLoggingSettings(settings)) exit(1);
  VLOG(1) << "hidden by vmodule";
  VLOG(0) << "shown at level 0";
  LOG(INFO) << "v=" << -GetMinimumSeverity() << " other.cc="
            << VerbosityForFile("x/other.cc", sizeof("x/other.cc"));
  exit(0);
}

// Runs in a child so the process-wide command line and table stay untouched.
TEST(VerbosityCommandLineDeathTest, ApplyLoggingSettingsReadsTheSwitches) {
  EXPECT_EXIT(LogWithSwitchesAndExit(), testing::ExitedWithCode(0),
              "^\\[INFO:base/vlog_unittest.cc:[0-9]+\\] shown at level 0\n"
              "\\[INFO:base/vlog_unittest.cc:[0-9]+\\] v=2 other.cc=5\n$");
}

}  // namespace
}  // namespace base
