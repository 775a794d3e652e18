/*
 * Exercises parsing, querying, appending and rendering of command lines built in memory from
 * literal argv lists. Switch map, argv and rendered text are compared separately, because a text
 * can stay in argv without being registered as a switch. Parsed lines are local to their test; the
 * state tests could share is the process-wide instance, so its creation is tried in a child
 * process and its replacement is confined to a scope.
 */
#include "base/command_line.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// Builds a line from scratch: the single empty program text of the default constructor is replaced
// by the contents of `argv`.
CommandLine Parse(const std::vector<std::string>& argv) {
  CommandLine line;
  CommandLineInitFromArgv(line, argv);
  return line;
}

TEST(CommandLineTest, ParsesSwitchesArgumentsAndTerminator) {
  // A value has to be joined to its switch by "=", so "x" is a plain argument here and "b" stays
  // without a value. The "--" then keeps "--c" from being read as a switch.
  const CommandLine line =
      Parse({"prog", "--a=1", "-b", "x", "--", "--c", "y"});
  EXPECT_THAT(line.switches(), ElementsAre(Pair("a", "1"), Pair("b", "")));
  EXPECT_THAT(line.argv(),
              ElementsAre("prog", "--a=1", "-b", "x", "--", "--c", "y"));
  EXPECT_THAT(line.GetArgs(), ElementsAre("x", "--", "--c", "y"));
  EXPECT_FALSE(CommandLineHasSwitch(line, "c"));
  EXPECT_TRUE(CommandLineHasSwitch(line, "b"));
  EXPECT_EQ(CommandLineGetSwitchValue(line, "a"), "1");
  EXPECT_EQ(CommandLineGetProgram(line), FilePath("prog"));
}

TEST(CommandLineTest, ParsingEdgeCases) {
  // A repeated switch keeps the later value and both texts.
  CommandLine line = Parse({"prog", "--a=1", "--a=2"});
  EXPECT_EQ(CommandLineGetSwitchValue(line, "a"), "2");
  EXPECT_THAT(line.argv(), ElementsAre("prog", "--a=1", "--a=2"));

  // Bare prefixes are not switches; "--" still ends switch parsing.
  line = Parse({"prog", "-", "--", "-x"});
  // "-" has no name after its prefix, and "-x" comes after the terminator, so neither reaches the
  // map.
  EXPECT_TRUE(line.switches().empty());
  EXPECT_THAT(line.GetArgs(), ElementsAre("-", "--", "-x"));

  // Only the first "=" separates.
  line = Parse({"prog", "--k==v"});
  EXPECT_EQ(CommandLineGetSwitchValue(line, "k"), "=v");

  // Whitespace around every text is trimmed.
  line = Parse({" \tprog\n", "  --a=1 ", " arg "});
  EXPECT_THAT(line.argv(), ElementsAre("prog", "--a=1", "arg"));

  // An empty input leaves one empty program text.
  line = Parse({});
  EXPECT_THAT(line.argv(), ElementsAre(""));
}

TEST(CommandLineTest, UpperCaseSwitchIsStoredButNotFound) {
  const CommandLine line = Parse({"prog", "--Foo=1"});
  EXPECT_THAT(line.switches(), ElementsAre(Pair("Foo", "1")));
  // Names are compared byte by byte, so "foo" does not match the stored "Foo", and asking for
  // "Foo" itself would be fatal. The switch can be seen through switches() and argv().
  EXPECT_FALSE(CommandLineHasSwitch(line, "foo"));
}

// The upper-case letter stands first, throughout and in the middle, so a check of the first
// character alone would not pass.
TEST(CommandLineDeathTest, QueryWithUpperCaseNameStops) {
  const CommandLine line = Parse({"prog", "--foo"});
  EXPECT_DEATH(CommandLineHasSwitch(line, "Foo"), "");
  EXPECT_DEATH(CommandLineGetSwitchValue(line, "FOO"), "");
  EXPECT_DEATH(CommandLineGetSwitchValueNative(line, "fOo"), "");
}

TEST(CommandLineTest, NonAsciiValueHiddenFromAsciiGetter) {
  const CommandLine line = Parse({"prog", "--name=caf\xC3\xA9", "--dir=/tmp/x"});
  // An empty answer here does not mean that the switch is absent. A caller that must tell the
  // cases apart needs CommandLineHasSwitch or the native getter.
  EXPECT_EQ(CommandLineGetSwitchValue(line, "name"), "");
  EXPECT_EQ(CommandLineGetSwitchValueNative(line, "name"), "caf\xC3\xA9");
  EXPECT_EQ(CommandLineGetSwitchValuePath(line, "dir"), FilePath("/tmp/x"));
  EXPECT_EQ(CommandLineGetSwitchValueNative(line, "absent"), "");
  EXPECT_EQ(CommandLineGetSwitchValuePath(line, "absent"), FilePath());
}

TEST(CommandLineTest, AppendedSwitchesGoBeforeArguments) {
  CommandLine line(FilePath("  prog "));
  EXPECT_THAT(line.argv(), ElementsAre("prog"));
  CommandLineAppendArg(line, "first");
  // The insertion point moves on with each added switch: "--foo" goes in at index 1, "-b=2" at 2
  // and "--c" at 3, which pushes "first" from index 1 to 4 and keeps the switches in the order
  // they were added.
  CommandLineAppendSwitch(line, "foo");
  CommandLineAppendSwitchValue(line, "-b", "2");
  CommandLineAppendSwitchValue(line, "--c", "");
  CommandLineAppendArg(line, "--not-a-switch-any-more?");
  // A name given without a prefix gets "--", while a given "-" or "--" is kept. An empty value
  // adds no "=".
  EXPECT_THAT(line.argv(), ElementsAre("prog", "--foo", "-b=2", "--c", "first",
                                       "--not-a-switch-any-more?"));
  // The map is sorted by name without prefix, so its order differs from that in argv.
  EXPECT_THAT(line.switches(),
              ElementsAre(Pair("b", "2"), Pair("c", ""), Pair("foo", "")));
  // Appending an argument does not register a switch.
  EXPECT_FALSE(CommandLineHasSwitch(line, "not-a-switch-any-more?"));
}

// The returned name keeps its prefix, unlike the keys of the switch map. A text that is nothing
// but a prefix is no switch, yet "--=x" counts as one because more text follows the prefix.
TEST(CommandLineTest, ParseSwitch) {
  struct Case {
    const char* text;
    bool is_switch;
    const char* name;
    const char* value;
  } cases[] = {
      {"--a=1", true, "--a", "1"}, {"-a", true, "-a", ""},
      {"--a=", true, "--a", ""},   {"---a", true, "---a", ""},
      {"a=1", false, "", ""},      {"-", false, "", ""},
      {"--", false, "", ""},       {"--=x", true, "--", "x"},
  };
  for (const Case& c : cases) {
    // The stale contents show that both outputs are cleared even when the text turns out not to be
    // a switch.
    std::string name = "stale", value = "stale";
    EXPECT_EQ(CommandLineParseSwitch(c.text, &name, &value), c.is_switch)
        << c.text;
    EXPECT_EQ(name, c.name) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(CommandLineTest, TextForms) {
  CommandLine line(FilePath("prog"));
  EXPECT_EQ(CommandLineString(line), "prog");
  EXPECT_EQ(CommandLineArgumentsString(line), "");
  CommandLineAppendSwitch(line, "a");
  CommandLineAppendArg(line, "b");
  EXPECT_EQ(CommandLineString(line), "prog --a b");

  // After "--" elements are written as they are; "--x=" loses its "=" only
  // before it. No quoting happens.
  line = Parse({"/bin/p", "--x=", "-y=1", "two words", "--", "--z="});
  // "two words" can no longer be told from two separate arguments, so this text is for display and
  // cannot be split back into the same argv.
  EXPECT_EQ(CommandLineArgumentsString(line), "--x -y=1 two words -- --z=");
  EXPECT_EQ(CommandLineString(line), "/bin/p --x -y=1 two words -- --z=");
}

TEST(CommandLineTest, CopiesAreIndependent) {
  CommandLine original = Parse({"prog", "--a=1", "arg"});
  CommandLine copy(original);
  CommandLineAppendSwitch(copy, "b");
  EXPECT_FALSE(CommandLineHasSwitch(original, "b"));
  // The copy also carries the position of the first argument: "--b" lands after "--a=1" and before
  // "arg". With the default position of 1 it would come before "--a=1".
  EXPECT_THAT(copy.argv(), ElementsAre("prog", "--a=1", "--b", "arg"));
  original = copy;
  EXPECT_TRUE(CommandLineHasSwitch(original, "b"));
}

// Whether CommandLineInit publishes one instance and refuses a second call.
bool InitOnceBehaves() {
  const char* first[] = {"prog", "--v=2", "x"};
  const char* second[] = {"other", "--w"};
  // Needs a process in which no instance exists yet; otherwise the first CommandLineInit below
  // would be refused.
  if (CommandLineInitialized() || CurrentProcessCommandLine() != nullptr) {
    return false;
  }
  if (!CommandLineInit(3, first) || !CommandLineInitialized()) return false;
  if (CommandLineInit(2, second)) return false;
  // Still seeing the first argv proves that the refused second call changed nothing.
  return CommandLineString(*CurrentProcessCommandLine()) == "prog --v=2 x";
}

// Runs in a child process so that the process-wide instance starts absent.
TEST(CommandLineDeathTest, InitCreatesProcessWideInstanceOnce) {
  // The result travels as the exit code, since a failed expectation inside the child would not be
  // counted by the parent. _exit ends the child without running exit handlers or static
  // destructors.
  EXPECT_EXIT(_exit(InitOnceBehaves() ? 0 : 1), ::testing::ExitedWithCode(0),
              "");
}

TEST(CommandLineTest, ScopedOverrideRestoresPreviousInstance) {
  // May be null, when nothing has initialized the instance in this process; the scope has to
  // restore that state too.
  CommandLine* before = CurrentProcessCommandLine();
  {
    ScopedCommandLineForTesting scoped;
    // An assertion rather than an expectation, because the pointer is dereferenced further down.
    ASSERT_NE(CurrentProcessCommandLine(), nullptr);
    EXPECT_EQ(CurrentProcessCommandLine(), &scoped.line());
    CommandLineAppendSwitchValue(scoped.line(), "scoped-switch", "1");
    EXPECT_TRUE(
        CommandLineHasSwitch(*CurrentProcessCommandLine(), "scoped-switch"));
  }
  EXPECT_EQ(CurrentProcessCommandLine(), before);
  if (before != nullptr) {
    EXPECT_FALSE(CommandLineHasSwitch(*before, "scoped-switch"));
  }
}

}  // namespace
}  // namespace base
