/*
 * Tests the log from severity names and line prefixes to destinations, hooks, fatal lines, errno,
 * raw lines and trace events. Logging state is process-wide, so the fixture resets it before and
 * after each of its tests. Many tests install RecordingHook, which stores each line in the
 * fixture's vector through g_hooked; others capture stderr or read a log file from a temporary
 * directory. A LogMessage temporary delivers its line when it is destroyed at the end of its
 * statement, so the checks that follow already see the result.
 */
#include "base/logging.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "base/threading/platform_thread.h"
#include "base/trace_event/trace_event.h"
#include "gtest/gtest.h"

namespace base {
namespace {

// One call of the hook. The path is kept as a std::string so that it does not depend on the
// caller's pointer; message_start is the offset in full_line at which the prefix ends.
struct HookedLine {
  LogSeverity severity;
  std::string file;
  int line;
  size_t message_start;
  std::string full_line;
};

// Points at the running test's hooked_ from SetUp to TearDown and is null otherwise, so
// RecordingHook must not be called outside a test of this fixture.
std::vector<HookedLine>* g_hooked = nullptr;
// What RecordingHook returns: true ends the line's journey at the hook, false lets it go on to the
// destinations.
bool g_hook_consumes = false;

bool RecordingHook(LogSeverity severity, const char* file, int line,
                   size_t message_start, const std::string& full_line) {
  g_hooked->push_back({severity, file, line, message_start, full_line});
  return g_hook_consumes;
}

class LoggingTest : public testing::Test {
 protected:
  void SetUp() override {
    internal::ResetLoggingForTesting();
    g_hooked = &hooked_;
    g_hook_consumes = false;
  }
  void TearDown() override {
    internal::ResetLoggingForTesting();
    g_hooked = nullptr;
  }

  // Installs a hook that records every line and consumes it when asked.
  void Hook(bool consume) {
    // The answer is set before the hook goes in, so the first line already gets it. A second call
    // changes the answer but keeps the lines recorded so far.
    g_hook_consumes = consume;
    SetLogHook(&RecordingHook);
  }

  std::vector<HookedLine> hooked_;
};

// The default old_file_handling of 1 appends to an existing file, while 0 starts it afresh. The
// empty default path suits only destinations without LOG_DEST_FILE.
LogSettings Settings(int32_t destinations, std::string path = "",
                     int32_t old_file_handling = 1) {
  LogSettings settings;
  settings.destinations = destinations;
  settings.log_file_path = std::move(path);
  settings.old_file_handling = old_file_handling;
  return settings;
}

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A fresh directory under the test temp dir, removed with its files.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer rather than a
    // literal.
    std::string pattern = testing::TempDir() + "logging_test_XXXXXX";
    path_ = mkdtemp(pattern.data());
  }
  // The quotes keep a path with spaces together as one argument of rm.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(LogSeverityNameTest, NamesEverySeverity) {
  // Negative severities are verbose levels named by their magnitude, so -12 gives VERBOSE12.
  // Numbers above FATAL (3) have no name of their own.
  const struct {
    LogSeverity severity;
    const char* name;
  } kCases[] = {{0, "INFO"},     {1, "WARNING"},  {2, "ERROR"},
                {3, "FATAL"},    {4, "UNKNOWN"},  {7, "UNKNOWN"},
                {-1, "VERBOSE1"}, {-3, "VERBOSE3"}, {-12, "VERBOSE12"}};
  for (const auto& c : kCases)
    EXPECT_EQ(LogSeverityName(c.severity), c.name) << c.severity;
}

TEST_F(LoggingTest, PrefixWithEveryItemOff) {
  Hook(true);
  SetLogPrefixItems(false, false, false, false);
  { LogMessage("base/widget", 10, LOGGING_INFO).stream() << "hello"; }
  { LogMessage("base/widget", 11, -3).stream() << "verbose"; }
  { LogMessage("base/widget", 12, 7).stream() << "odd"; }
  // LogMessage itself does not test the minimum severity: the line at -3 arrives although the
  // default minimum disables even -1.
  ASSERT_EQ(hooked_.size(), 3u);
  EXPECT_EQ(hooked_[0].full_line, "[INFO:base/widget:10] hello\n");
  // The offset counts the space after the bracket, which makes it 22 here.
  EXPECT_EQ(hooked_[0].message_start, strlen("[INFO:base/widget:10] "));
  EXPECT_EQ(hooked_[1].full_line, "[VERBOSE3:base/widget:11] verbose\n");
  EXPECT_EQ(hooked_[2].full_line, "[UNKNOWN:base/widget:12] odd\n");
}

TEST_F(LoggingTest, PrefixShortensPathsStartingWithDot) {
  Hook(true);
  SetLogPrefixItems(false, false, false, false);
  // A path that starts with a dot loses six characters, the length of "../../". For ".hidden/a.cc"
  // that removes ".hidde".
  const struct {
    const char* file;
    const char* shown;
  } kCases[] = {
      {"../../base/values", "base/values"},
      {"./x.cc", ""},       // Six characters or fewer: nothing is left.
      {".", ""},
      {".hidden/a.cc", "n/a.cc"},  // The six characters are not looked at.
      {"base/values", "base/values"},
  };
  for (const auto& c : kCases) {
    hooked_.clear();
    { LogMessage(c.file, 5, LOGGING_WARNING).stream() << "m"; }
    ASSERT_EQ(hooked_.size(), 1u);
    EXPECT_EQ(hooked_[0].full_line,
              std::string("[WARNING:") + c.shown + ":5] m\n")
        << c.file;
    // The hook gets the path as given.
    EXPECT_EQ(hooked_[0].file, c.file);
  }
}

// Whether `text` is `pattern` with each "#" standing for one decimal digit.
bool MatchesWithDigits(const std::string& text, const std::string& pattern) {
  // Equal lengths let one index serve both strings below.
  if (text.size() != pattern.size())
    return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // isdigit is undefined for negative values other than EOF, which a plain char can hold, hence
    // the cast.
    if (pattern[i] == '#' ? !isdigit(static_cast<unsigned char>(text[i]))
                          : pattern[i] != text[i]) {
      return false;
    }
  }
  return true;
}

TEST_F(LoggingTest, DefaultPrefixHasTheLocalTime) {
  Hook(true);
  // Names the line of the LOG statement, which must therefore stay directly below.
  const int line = __LINE__ + 1;
  LOG(ERROR) << "text " << std::setw(3) << 7;
  ASSERT_EQ(hooked_.size(), 1u);
  // MMDD/hhmmss.uuuuuu; the fill stays '0' for the message.
  const std::string& text = hooked_[0].full_line;
  EXPECT_TRUE(MatchesWithDigits(
      text, "[####/######.######:ERROR:base/logging_unittest.cc:" +
                std::to_string(line) + "] text 007\n"))
      << text;
  // Index 0 is the bracket, so the month is at 1 and 2, the day at 3 and 4, the slash at 5 and the
  // hour at 6 and 7.
  const int month = std::stoi(text.substr(1, 2));
  EXPECT_GE(month, 1);
  EXPECT_LE(month, 12);
  EXPECT_LE(std::stoi(text.substr(6, 2)), 23);
  EXPECT_EQ(hooked_[0].severity, LOGGING_ERROR);
  EXPECT_EQ(hooked_[0].line, line);
}

TEST_F(LoggingTest, PrefixItemsInOrder) {
  Hook(true);
  // The third item, off here, is the local time; the others give process id, thread id and ticks,
  // in that order.
  SetLogPrefixItems(true, true, false, true);
  timespec before;
  clock_gettime(CLOCK_MONOTONIC, &before);
  { LogMessage("f.cc", 1, LOGGING_INFO).stream() << "x"; }
  ASSERT_EQ(hooked_.size(), 1u);
  long long pid = 0, tid = 0, ticks = 0;
  int end = 0;
  // %n stores the number of characters read and does not count in sscanf's result, hence 3. If the
  // text after the ticks differed, the result would still be 3 but end would stay 0, which the
  // size comparison below catches.
  ASSERT_EQ(sscanf(hooked_[0].full_line.c_str(), "[%lld:%lld:%lld:INFO:f.cc:1] x\n%n",
                   &pid, &tid, &ticks, &end),
            3)
      << hooked_[0].full_line;
  EXPECT_EQ(static_cast<size_t>(end), hooked_[0].full_line.size());
  EXPECT_EQ(pid, getpid());
  EXPECT_EQ(tid, CurrentThreadId());
  // Ticks are microseconds of the monotonic clock: 5 s and 2,000,000 ns make 5,002,000.
  const long long before_us = before.tv_sec * 1000000LL + before.tv_nsec / 1000;
  EXPECT_GE(ticks, before_us);
  // The minute of slack allows for a slow run.
  EXPECT_LT(ticks, before_us + 60'000'000);
}

TEST_F(LoggingTest, MinimumSeverityAndEnabledSeverities) {
  EXPECT_TRUE(IsLogSeverityEnabled(LOGGING_INFO));
  EXPECT_FALSE(IsLogSeverityEnabled(-1));
  SetMinimumSeverity(LOGGING_ERROR);
  EXPECT_FALSE(IsLogSeverityEnabled(LOGGING_WARNING));
  EXPECT_TRUE(IsLogSeverityEnabled(LOGGING_ERROR));
  SetMinimumSeverity(9);  // Capped: FATAL stays enabled.
  EXPECT_EQ(GetMinimumSeverity(), LOGGING_FATAL);
  EXPECT_TRUE(IsLogSeverityEnabled(LOGGING_FATAL));
  // A negative minimum opens the verbose levels down to itself: -2 passes, -3 does not.
  SetMinimumSeverity(-2);
  EXPECT_TRUE(IsLogSeverityEnabled(-2));
  EXPECT_FALSE(IsLogSeverityEnabled(-3));

  // With no destination and no hook only ERROR and FATAL are worth building.
  SetMinimumSeverity(LOGGING_INFO);
  ASSERT_TRUE(ApplyLoggingSettings(Settings(LOG_DEST_NONE)));
  EXPECT_FALSE(IsLogSeverityEnabled(LOGGING_WARNING));
  EXPECT_TRUE(IsLogSeverityEnabled(LOGGING_ERROR));
  EXPECT_TRUE(IsLogSeverityEnabled(LOGGING_FATAL));
  // A severity past FATAL names no level: neither ERROR nor FATAL.
  EXPECT_FALSE(IsLogSeverityEnabled(7));
  // With a hook installed, lines are worth building again, even if the hook consumes none of them.
  Hook(false);
  EXPECT_TRUE(IsLogSeverityEnabled(LOGGING_WARNING));
}

TEST_F(LoggingTest, LogMacrosSkipDisabledLinesWithoutEvaluating) {
  Hook(true);
  SetMinimumSeverity(LOGGING_WARNING);
  int evaluated = 0;
  LOG(INFO) << ++evaluated;
  // The severity is enabled here; the false condition alone keeps the operand from running.
  LOG_IF(ERROR, false) << ++evaluated;
  LOG_IF(ERROR, true) << "shown";
  LOG(WARNING) << "also";
  EXPECT_EQ(evaluated, 0);
  ASSERT_EQ(hooked_.size(), 2u);
  // Cutting at message_start removes the default prefix, whose local time changes from run to run.
  EXPECT_EQ(hooked_[0].full_line.substr(hooked_[0].message_start), "shown\n");
  EXPECT_EQ(hooked_[1].severity, LOGGING_WARNING);
}

TEST_F(LoggingTest, StderrDestinations) {
  // An ERROR goes to stderr even with no destination chosen, but not when the system log is the
  // destination.
  const struct {
    int32_t destinations;
    LogSeverity severity;
    bool to_stderr;
  } kCases[] = {
      {LOG_DEST_DEFAULT, LOGGING_INFO, true},
      {LOG_DEST_STDERR, LOGGING_WARNING, true},
      {LOG_DEST_SYSTEM, LOGGING_ERROR, false},
      {LOG_DEST_SYSTEM, LOGGING_WARNING, false},
      {LOG_DEST_NONE, LOGGING_ERROR, true},  // Errors are never lost.
      {LOG_DEST_NONE, LOGGING_WARNING, false},
  };
  for (const auto& c : kCases) {
    ASSERT_TRUE(ApplyLoggingSettings(Settings(c.destinations)));
    testing::internal::CaptureStderr();
    { LogMessage("f.cc", 3, c.severity).stream() << "to stderr?"; }
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(written.find("to stderr?\n") != std::string::npos, c.to_stderr)
        << c.destinations << " " << c.severity << ": " << written;
  }
}

TEST_F(LoggingTest, FileDestinationWritesFileAndErrorsToStderr) {
  TempDir dir;
  const std::string path = dir.File("test.log");
  // Without the changing items the prefix is fixed, so whole outputs can be compared.
  SetLogPrefixItems(false, false, false, false);
  ASSERT_TRUE(ApplyLoggingSettings(Settings(LOG_DEST_FILE, path)));
  testing::internal::CaptureStderr();
  { LogMessage("f.cc", 1, LOGGING_WARNING).stream() << "warning line"; }
  { LogMessage("f.cc", 2, LOGGING_ERROR).stream() << "error line"; }
  const std::string written = testing::internal::GetCapturedStderr();
  // Full equality also proves that the WARNING stayed off stderr.
  EXPECT_EQ(written, "[ERROR:f.cc:2] error line\n");
  // The file is read with no reset in between, so each line must have reached it by the end of its
  // statement.
  EXPECT_EQ(ReadFile(path),
            "[WARNING:f.cc:1] warning line\n[ERROR:f.cc:2] error line\n");
}

TEST_F(LoggingTest, OldLogFileIsDeletedOrAppendedTo) {
  TempDir dir;
  const std::string path = dir.File("old.log");
  SetLogPrefixItems(false, false, false, false);
  FILE* old = fopen(path.c_str(), "w");
  ASSERT_TRUE(old);
  fputs("old\n", old);
  // Closing flushes the text; until then "old" could still sit in the stdio buffer when the log
  // opens the file.
  fclose(old);

  ASSERT_TRUE(ApplyLoggingSettings(Settings(LOG_DEST_FILE, path, 1)));
  { LogMessage("f.cc", 1, LOGGING_INFO).stream() << "appended"; }
  EXPECT_EQ(ReadFile(path), "old\n[INFO:f.cc:1] appended\n");

  // Applying settings again starts over on the same path: "old" and "appended" both go.
  ASSERT_TRUE(ApplyLoggingSettings(Settings(LOG_DEST_FILE, path, 0)));
  { LogMessage("f.cc", 2, LOGGING_INFO).stream() << "fresh"; }
  EXPECT_EQ(ReadFile(path), "[INFO:f.cc:2] fresh\n");
}

TEST_F(LoggingTest, UnopenableLogFileIsRetriedOnEveryLine) {
  TempDir dir;
  const std::string path = dir.File("missing/sub.log");
  SetLogPrefixItems(false, false, false, false);
  // Opening a file does not create its parent directory, so this fails, yet the destination and
  // path stay in force for later lines.
  EXPECT_FALSE(ApplyLoggingSettings(Settings(LOG_DEST_FILE, path)));
  { LogMessage("f.cc", 1, LOGGING_INFO).stream() << "lost"; }
  // Once the directory exists, the next line creates the file. The earlier line was not kept for
  // later, so it is absent below.
  ASSERT_EQ(mkdir(dir.File("missing").c_str(), 0700), 0);
  { LogMessage("f.cc", 2, LOGGING_INFO).stream() << "kept"; }
  EXPECT_EQ(ReadFile(path), "[INFO:f.cc:2] kept\n");
}

TEST_F(LoggingTest, EmptyLogFilePathIsFatal) {
  // An empty path stops the process, whereas a path that cannot be opened merely makes the call
  // return false.
  EXPECT_DEATH((void)ApplyLoggingSettings(Settings(LOG_DEST_FILE)),
               "Check failed: !settings.log_file_path.empty\\(\\)");
}

TEST_F(LoggingTest, ConsumingHookSuppressesEveryOutput) {
  TempDir dir;
  const std::string path = dir.File("hooked.log");
  // Both outputs are on, so the empty results below are the hook's doing.
  ASSERT_TRUE(ApplyLoggingSettings(Settings(LOG_DEST_FILE | LOG_DEST_STDERR, path)));
  Hook(true);
  testing::internal::CaptureStderr();
  LOG(ERROR) << "consumed";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(ReadFile(path), "");
  ASSERT_EQ(hooked_.size(), 1u);

  Hook(false);
  testing::internal::CaptureStderr();
  LOG(ERROR) << "passed on";
  EXPECT_NE(testing::internal::GetCapturedStderr().find("passed on"),
            std::string::npos);
  EXPECT_NE(ReadFile(path).find("passed on"), std::string::npos);
}

TEST_F(LoggingTest, FatalLineStopsTheProcessEvenWhenHooked) {
  EXPECT_DEATH(LOG(FATAL) << "the end", "FATAL:base/logging_unittest.cc:[0-9]+\\] the end");
  // The hook swallows the text, so the pattern is empty and the test asks only that the process
  // ends. EXPECT_DEATH runs the block in a child process, so the hook set there does not reach
  // this one.
  EXPECT_DEATH(
      {
        Hook(true);
        LOG(FATAL) << "hooked";
      },
      "");
}

TEST_F(LoggingTest, ErrnoIsPreservedAndReported) {
  Hook(true);
  SetLogPrefixItems(false, false, false, false);
  errno = ENOENT;
  PLOG(ERROR) << "open";
  // Writing a line may make calls that change errno; code that logs a failure must still find its
  // own value afterwards.
  EXPECT_EQ(errno, ENOENT);
  // A second value shows that plain messages preserve errno too, not just the PLOG form that reads
  // it.
  errno = EACCES;
  { LogMessage("f.cc", 1, LOGGING_INFO).stream() << "plain"; }
  EXPECT_EQ(errno, EACCES);
  ASSERT_EQ(hooked_.size(), 2u);
  EXPECT_EQ(hooked_[0].full_line.substr(hooked_[0].message_start),
            "open: No such file or directory (2)\n");
  EXPECT_EQ(ErrorNumberText(EACCES), "Permission denied (13)");
}

// The _AT forms name the place given, in the prefix and to the hook, and
// stay lazy like the plain forms.
TEST_F(LoggingTest, AtFormsNameTheGivenPlace) {
  Hook(true);
  SetLogPrefixItems(false, false, false, false);
  LOG_AT(WARNING, "../../net/base/fixed.cc", 146) << "fixed";
  errno = ENOENT;
  PLOG_AT(ERROR, "../../base/threading/fixed_posix.cc", 162) << "create";
  // Raised only now, because a minimum of ERROR would also have dropped the WARNING above.
  SetMinimumSeverity(LOGGING_ERROR);
  int evaluated = 0;
  LOG_AT(INFO, "../../a.cc", 1) << ++evaluated;
  EXPECT_EQ(evaluated, 0);

  ASSERT_EQ(hooked_.size(), 2u);
  EXPECT_EQ(hooked_[0].full_line, "[WARNING:net/base/fixed.cc:146] fixed\n");
  // The hook gets the path uncut, while the prefix has lost its leading "../../".
  EXPECT_EQ(std::string(hooked_[0].file), "../../net/base/fixed.cc");
  EXPECT_EQ(hooked_[0].line, 146);
  EXPECT_EQ(hooked_[1].full_line,
            "[ERROR:base/threading/fixed_posix.cc:162] create: No such file "
            "or directory (2)\n");
}

TEST_F(LoggingTest, RawLines) {
  // Raw lines carry no prefix and gain a newline only if they lack one. Empty and null texts write
  // nothing, and neither does a WARNING (1) under a minimum of 2.
  const struct {
    LogSeverity severity;
    int32_t minimum;
    const char* text;
    const char* written;
  } kCases[] = {
      {LOGGING_WARNING, 0, "x", "x\n"},
      {LOGGING_WARNING, 0, "x\n", "x\n"},
      {LOGGING_WARNING, 0, "", ""},
      {LOGGING_WARNING, 0, nullptr, ""},
      {LOGGING_WARNING, 2, "x", ""},
  };
  for (const auto& c : kCases) {
    SetMinimumSeverity(c.minimum);
    testing::internal::CaptureStderr();
    WriteRawLogLine(c.severity, c.text);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written)
        << (c.text ? c.text : "null");
  }
  EXPECT_DEATH(WriteRawLogLine(LOGGING_FATAL, "raw fatal"), "raw fatal");
  // Null text leaves nothing to match, so the pattern is empty; a FATAL raw line ends the process
  // even without text.
  EXPECT_DEATH(
      {
        SetMinimumSeverity(LOGGING_FATAL);
        WriteRawLogLine(LOGGING_FATAL, nullptr);
      },
      "");
}

TEST_F(LoggingTest, LinesAreMirroredAsTraceEventsWhenLogCategoryIsOn) {
  Hook(true);
  // The recorded events are global and could hold some from earlier tests.
  trace_event::ClearTraceEventsForTesting();
  LOG(INFO) << "untraced";
  EXPECT_TRUE(trace_event::GetTraceEventsForTesting().empty());

  trace_event::SetCategoryEnabledForTesting("log", true);
  const int line = __LINE__ + 1;
  LOG(WARNING) << "traced";
  // Switched off before the checks, because a failing ASSERT leaves the test at once and would
  // keep the category on for later tests.
  trace_event::SetCategoryEnabledForTesting("log", false);
  auto events = trace_event::GetTraceEventsForTesting();
  trace_event::ClearTraceEventsForTesting();
  // The event is recorded even though the hook consumes the line.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "LogMessage");
  EXPECT_EQ(events[0].phase, trace_event::TracePhase::kInstant);
  EXPECT_EQ(*events[0].args.Find("file"), __FILE__);
  EXPECT_EQ(*events[0].args.Find("line"), std::to_string(line));
  // The event's message leaves out the prefix but keeps the final newline.
  EXPECT_EQ(*events[0].args.Find("message"), "traced\n");
}

}  // namespace
}  // namespace base
