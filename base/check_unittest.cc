/*
 * Exercises the check macros from both sides: death tests run a failing check in a child process
 * and match its standard error, while the CheckTest fixture catches the lines of checks that let
 * the program continue. Plain checks are tried without the test hook, where they write nothing,
 * and with it, where the condition and streamed text appear. The fixture's log hook appends to one
 * shared vector, so that pointer has to be set before a hook is installed. The CheckOpTest cases
 * look at comparison by value and at the rendered operand texts, calling the comparison helpers
 * directly for the latter.
 */
#include "base/check.h"

#include <errno.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/check_op.h"
#include "base/metrics/histogram_functions.h"
#include "base/metrics/statistics_recorder.h"
#include "base/notreached.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// Both hooks write through this pointer without testing it, so it must point to a live vector
// while either of them is installed.
std::vector<std::string>* g_lines = nullptr;

// `start` is the offset where the prefix ends. Replacing the prefix by the severity name keeps
// expected texts free of source line numbers, as in "ERROR Check failed: false. later\n".
bool CollectingHook(LogSeverity severity, const char*, int, size_t start,
                    const std::string& line) {
  g_lines->push_back(LogSeverityName(severity) + " " + line.substr(start));
  return true;
}

// Keeps only each line's prefix.
bool PrefixHook(LogSeverity, const char*, int, size_t start,
                const std::string& line) {
  g_lines->push_back(line.substr(0, start));
  return true;
}

// Routes lines of non-fatal checks into `lines_`.
class CheckTest : public testing::Test {
 protected:
  // The logging state is reset first because it would otherwise carry over between tests, and the
  // hook goes in last, once `g_lines` is valid.
  void SetUp() override {
    internal::ResetLoggingForTesting();
    g_lines = &lines_;
    SetLogHook(&CollectingHook);
  }
  // The reverse order of SetUp: logging is reset before the pointer is cleared, so that a late
  // line does not reach a null `g_lines`.
  void TearDown() override {
    internal::ResetLoggingForTesting();
    g_lines = nullptr;
  }

  // Returns the count recorded for sample value 0. Tests compare it with an absolute number, which
  // works because gtest builds a new fixture, and so a new `recorder_`, for each test.
  static int64_t DumpAttempts() {
    auto samples =
        GetHistogramSamplesForTesting("Stability.DumpWithoutCrashingStatus");
    return samples[0];
  }

  const std::unique_ptr<StatisticsRecorder> recorder_ =
      StatisticsRecorder::CreateTemporaryForTesting();
  std::vector<std::string> lines_;
};

// Has no stream output operator, so a failed comparison falls back to the underlying integers:
// kRed against kBlue reads "(1 vs. 7)".
enum class Color { kRed = 1, kBlue = 7 };

// Death-test patterns match the child's whole standard error: "^$" only
// when it wrote nothing at all.
constexpr char kNothingWritten[] = "^$";

// Test programs name a plain check that fired (their hook); the program
// has no hook, and then a plain check writes nothing at all.
#define EXPECT_SILENT_DEATH(statement)          \
  EXPECT_DEATH(                                 \
      {                                         \
        SetPlainCheckHookForTesting(nullptr);   \
        statement;                              \
      },                                        \
      kNothingWritten)

// EXPECT_SILENT_DEATH removes the hook inside the child, so the parent and later tests keep
// theirs. Both plain macros and comparisons are covered, with and without streamed text.
TEST(CheckDeathTest, PlainFailedChecksWriteNothingAndStop) {
  EXPECT_SILENT_DEATH(CHECK(1 + 1 == 3) << "extra " << 5);
  EXPECT_SILENT_DEATH(CHECK_IS_TEST());
  size_t erased = 2;
  EXPECT_SILENT_DEATH(CHECK_EQ(erased, 1u));
  std::string name = "ab";
  EXPECT_SILENT_DEATH(CHECK_NE(name, std::string("ab")) << "why");
  EXPECT_SILENT_DEATH(CHECK_GE(uint64_t{1}, uint64_t{1} << 63));
  EXPECT_SILENT_DEATH(NOTREACHED() << "gone");
  // The death is the trap, not an exit: no exit handler runs.
  EXPECT_EXIT(
      {
        SetPlainCheckHookForTesting(nullptr);
        CHECK(false);
      },
      testing::KilledBySignal(SIGTRAP), kNothingWritten);
}

// Uses a file destination to show that silence holds for the log as well as for stderr. The ERROR
// line written first proves that logging worked in the child, so that a missing check line means
// something.
TEST(CheckDeathTest, PlainFailedChecksLeaveTheLogFileEmpty) {
  const std::string path = testing::TempDir() + "plain_check_log.txt";
  EXPECT_DEATH(
      {
        SetPlainCheckHookForTesting(nullptr);
        LogSettings settings;
        settings.destinations = LOG_DEST_FILE;
        settings.log_file_path = path;
        settings.old_file_handling = 0;
        CHECK(ApplyLoggingSettings(settings));
        LOG(ERROR) << "before";
        CHECK_LT(5, -3) << "after";
      },
      // An ERROR line also reaches stderr; the check adds nothing after it.
      "^[^\n]*\\] before\n$");
  // Read only after EXPECT_DEATH has returned, when the child has ended and its writes to the file
  // are complete.
  std::ifstream file(path);
  std::string contents((std::istreambuf_iterator<char>(file)),
                       std::istreambuf_iterator<char>());
  // The child's own ERROR line is there; nothing of the check follows it.
  EXPECT_NE(contents.find("before"), std::string::npos) << contents;
  // "after" is the text streamed into the check and "Check failed" the start of a rendered
  // failure; looking for both catches a line that holds just one of them.
  EXPECT_EQ(contents.find("after"), std::string::npos) << contents;
  EXPECT_EQ(contents.find("Check failed"), std::string::npos) << contents;
}

// What the test programs' hook is handed: the condition or comparison as
// written, the place and the streamed text, without rendered operands.
TEST(CheckDeathTest, TestProgramsNameThePlainCheckThatFired) {
  EXPECT_DEATH(CHECK(1 + 1 == 3) << "extra " << 5,
               "^\\[FATAL:base/check_unittest.cc:[0-9]+\\] Check failed: 1 \\+ "
               "1 == 3\\. extra 5\n$");
  size_t erased = 2;
  // The period directly after "1u" matters: rendered operands would put " (2 vs. 1)" in between
  // and the pattern would not match.
  EXPECT_DEATH(CHECK_EQ(erased, 1u) << "why",
               "Check failed: erased == 1u\\. why\n$");
  EXPECT_DEATH(NOTREACHED() << "gone", "\\] NOTREACHED hit\\. gone\n$");
}

// Comparisons naming a fatal milestone still write both operands.
TEST(CheckDeathTest, FailedComparisonsShowBothOperands) {
  size_t erased = 2;
  // The third argument turns on operand rendering, and 150 equals the current milestone, so the
  // check is still fatal.
  EXPECT_DEATH(CHECK_EQ(erased, 1u, NotFatalUntil::M150),
               "FATAL:base/check_unittest.cc:[0-9]+\\] Check failed: erased == "
               "1u \\(2 vs\\. 1\\)\\. ");
  std::string name = "ab";
  EXPECT_DEATH(CHECK_NE(name, std::string("ab"), NotFatalUntil::M145) << "why",
               "name != std::string\\(\"ab\"\\) \\(ab vs\\. ab\\)\\. why");
  // Mixed signs need no special care here: both operands are signed ints and go through the stream
  // operator, which keeps the minus sign.
  EXPECT_DEATH(CHECK_LT(5, -3, NotFatalUntil::M140), "5 < -3 \\(5 vs\\. -3\\)");
  EXPECT_DEATH(CHECK_EQ(Color::kRed, Color::kBlue, NotFatalUntil::M150),
               "\\(1 vs\\. 7\\)");
  // 1 << 63 is 9223372036854775808, which does not fit a signed 64-bit integer, so this fails if
  // the operand is ever rendered as signed.
  EXPECT_DEATH(CHECK_GE(uint64_t{1}, uint64_t{1} << 63, NotFatalUntil::M150),
               "\\(1 vs\\. 9223372036854775808\\)");
}

// The errno text follows the streamed text after ": ". In the second case nothing is streamed and
// the condition is empty, which leaves "Check failed: . : ". There the returned holder is a
// temporary, so its destructor stops the process at the end of that statement.
TEST(CheckDeathTest, ErrorNumberChecksAppendTheErrorText) {
  EXPECT_DEATH(
      {
        errno = ENOENT;
        PCHECK(access("/nonexistent-zv-path", F_OK) == 0) << "access";
      },
      "Check failed: access\\(\"/nonexistent-zv-path\", F_OK\\) == 0\\. "
      "access: No such file or directory \\(2\\)");
  EXPECT_DEATH(
      {
        errno = EACCES;
        ErrorNumberCheckFailure(FROM_HERE);
      },
      "Check failed: \\. : Permission denied \\(13\\)");
}

// RAW_CHECK joins its prefix and the condition's spelling at compile time, while RawFatalCheck is
// handed the text to write directly.
TEST(CheckDeathTest, RawAndUnreachableChecks) {
  EXPECT_DEATH(RAW_CHECK(sizeof(int) == 1), "Check failed: sizeof\\(int\\) == 1");
  EXPECT_DEATH(RawFatalCheck("raw text"), "raw text");
}

// The limit is inclusive: 150 is the current milestone and still stops the process, as does the
// lower 140.
TEST(CheckDeathTest, MilestoneUpToTheCurrentReleaseIsFatal) {
  EXPECT_DEATH(CHECK(false, NotFatalUntil::M150) << "m",
               "FATAL:base/check_unittest.cc:[0-9]+\\] Check failed: false\\. m");
  EXPECT_DEATH(CHECK_EQ(1, 2, NotFatalUntil::M140), "1 == 2 \\(1 vs\\. 2\\)");
}

// 151 is the first milestone above the current one, so both checks return control to the caller.
TEST_F(CheckTest, LaterMilestoneLogsAnErrorAndContinues) {
  bool continued = false;
  CHECK(false, NotFatalUntil::M151) << "later";
  CHECK_EQ(3, 4, NotFatalUntil::M155);
  continued = true;
  EXPECT_TRUE(continued);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0], "ERROR Check failed: false. later\n");
  // The blank before the newline belongs to the fixed ". " that ends the failure text; nothing was
  // streamed after it.
  EXPECT_EQ(lines_[1], "ERROR Check failed: 3 == 4 (3 vs. 4). \n");
}

// The _AT forms name the location given rather than their own line.
TEST_F(CheckTest, AtFormsNameTheGivenPlace) {
  // With the optional items off, the prefix holds just severity and place, which makes it
  // comparable as a whole string. The expected place also shows that the leading "../../" is
  // dropped.
  SetLogPrefixItems(false, false, false, false);
  SetLogHook(&PrefixHook);
  DUMP_WILL_BE_NOTREACHED_AT(SourceLocation("F", "../../net/base/x.cc", 51))
      << "unknown";
  ASSERT_EQ(lines_, (std::vector<std::string>{"[ERROR:net/base/x.cc:51] "}));
  // The fatal form writes to stderr.
  SetLogHook(nullptr);
  EXPECT_DEATH(
      {
        errno = ENOENT;
        PCHECK_AT(access("/nonexistent-zv-path", F_OK) == 0,
                  SourceLocation("F", "../../base/y.cc", 142))
            << "access";
      },
      "FATAL:base/y.cc:142\\] Check failed: access\\(\"/nonexistent-zv-path\", "
      "F_OK\\) == 0\\. access: No such file or directory \\(2\\)");
}

// The loop fails the same check twice, for i = 0 and i = 1, and expects two lines: a repeated
// failure at one place is not suppressed. With the unreachable point that makes three lines and
// three dump requests.
TEST_F(CheckTest, EarlyFormsLogDumpAndContinue) {
  for (int i = 0; i < 2; ++i)
    DUMP_WILL_BE_CHECK(i < 0) << "round " << i;
  DUMP_WILL_BE_NOTREACHED() << "Non-finite (i.e. NaN or positive/negative "
                               "infinity) "
                            << "values cannot be represented in JSON";
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[0], "ERROR Check failed: i < 0. round 0\n");
  EXPECT_EQ(lines_[1], "ERROR Check failed: i < 0. round 1\n");
  EXPECT_EQ(lines_[2],
            "ERROR NOTREACHED hit. Non-finite (i.e. NaN or positive/negative "
            "infinity) values cannot be represented in JSON\n");
  // Each failure asked for a dump; with no dump function none was taken.
  EXPECT_EQ(DumpAttempts(), 3);
}

// Four checks raise `conditions` to exactly 4, so each condition runs once even though the macros
// also use it as text. `streamed` staying 0 shows that the right-hand operands are skipped on
// success.
TEST_F(CheckTest, PassingChecksEvaluateNothingElse) {
  int streamed = 0;
  int conditions = 0;
  CHECK(++conditions == 1) << ++streamed;
  CHECK_EQ(++conditions, 2) << ++streamed;
  PCHECK(++conditions == 3) << ++streamed;
  DUMP_WILL_BE_CHECK(++conditions == 4) << ++streamed;
  EXPECT_EQ(conditions, 4);
  EXPECT_EQ(streamed, 0);
  EXPECT_TRUE(lines_.empty());
}

TEST(CheckOpTest, ComparesMixedSignednessByValue) {
  // Plain built-in comparison would convert -1 to a huge unsigned value.
  CHECK_LT(-1, 0u);
  CHECK_GT(0u, -1);
  // As unsigned 32-bit values both sides would be 4294967295 and equal; by value, -1 differs from
  // it.
  CHECK_NE(-1, static_cast<unsigned>(-1));
  CHECK_LE(size_t{3}, 3);
  // Failure is signalled by the optional holding a string, even an empty one, so the result is
  // compared with nullopt rather than by its text.
  EXPECT_FALSE(internal::CheckEQImpl<false>(-1, static_cast<unsigned>(-1),
                                            "a == b") == std::nullopt);
}

TEST(CheckOpTest, OperandTexts) {
  // Dereferencing is valid only because each comparison here fails; a passing one returns nullopt.
  EXPECT_EQ(*internal::CheckEQImpl<true>(2u, 1u, "erased == 1u"),
            "erased == 1u (2 vs. 1)");
  EXPECT_EQ(*internal::CheckEQImpl<true>(uint64_t{18446744073709551615u}, 0u, "x"),
            "x (18446744073709551615 vs. 0)");
  // A char is not a CheckOpInteger, so this uses the built-in ==, comparing -7 with 97, and the
  // operand is streamed as the letter.
  EXPECT_EQ(*internal::CheckEQImpl<true>(-7, 'a', "x"), "x (-7 vs. a)");
  EXPECT_EQ(*internal::CheckNEImpl<true>(nullptr, nullptr, "p"),
            "p (nullptr vs. nullptr)");
  EXPECT_EQ(*internal::CheckLTImpl<true>(2.5, 1.0, "d"), "d (2.5 vs. 1)");
  EXPECT_EQ(CheckOpMessageText("a", "", ""), "a ( vs. )");
  // A plain check renders nothing: it would write nothing.
  EXPECT_EQ(*internal::CheckEQImpl<false>(2u, 1u, "erased == 1u"), "");
}

// DCHECK_IS_ON() is tested in an ordinary if, so both branches must compile in either build.
TEST(DCheckTest, FollowsDCheckIsOn) {
  int evaluated = 0;
  if (DCHECK_IS_ON()) {
    EXPECT_SILENT_DEATH(DCHECK(++evaluated == 0));
    EXPECT_SILENT_DEATH(DCHECK_EQ(1, 2));
  } else {
    DCHECK(++evaluated == 0) << "not built";
    DCHECK_EQ(++evaluated, 5);
    // Both disabled forms put their operands behind `false &&`, so neither increment runs.
    EXPECT_EQ(evaluated, 0);
  }
}

}  // namespace
}  // namespace base
