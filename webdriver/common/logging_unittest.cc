#include "webdriver/common/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/values.h"
#include "base/vlog.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

TEST(LogLevelTest, NamesAreExactAndCaseSensitive) {
  struct Case {
    const char* name;
    bool ok;
    LogLevel level;
  } cases[] = {
      {"ALL", true, LogLevel::kAll},
      {"DEBUG", true, LogLevel::kDebug},
      {"INFO", true, LogLevel::kInfo},
      {"WARNING", true, LogLevel::kWarning},
      {"SEVERE", true, LogLevel::kSevere},
      {"OFF", true, LogLevel::kOff},
      {"info", false, LogLevel::kAll},
      {"INFO ", false, LogLevel::kAll},
      {"", false, LogLevel::kAll},
      {"ERROR", false, LogLevel::kAll},
  };
  for (const Case& c : cases) {
    LogLevel level = LogLevel::kAll;
    EXPECT_EQ(LogLevelFromName(c.name, &level), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(level, c.level) << c.name;
      EXPECT_STREQ(LogLevelName(level), c.name);
    }
  }
  EXPECT_EQ(LogLevelForSeverity(base::LOGGING_FATAL), LogLevel::kSevere);
  EXPECT_EQ(LogLevelForSeverity(base::LOGGING_ERROR), LogLevel::kSevere);
  EXPECT_EQ(LogLevelForSeverity(base::LOGGING_WARNING), LogLevel::kWarning);
  EXPECT_EQ(LogLevelForSeverity(base::LOGGING_INFO), LogLevel::kInfo);
  EXPECT_EQ(LogLevelForSeverity(-2), LogLevel::kDebug);
}

TEST(ClientLogBufferTest, EntriesBelowMinimumAreDroppedAndShapeIsKept) {
  ClientLogBuffer log("browser", LogLevel::kWarning);
  base::WallTime time;
  ASSERT_TRUE(base::WallTimeFromUnixMillis(1700000000123, &time));
  log.AddEntryTimestamped(time, LogLevel::kInfo, "", "ignored");
  log.AddEntryTimestamped(time + base::TimeDelta::FromMicroseconds(900),
                          LogLevel::kSevere, "console-api", "boom");
  log.AddEntryTimestamped(time, LogLevel::kWarning, "", "careful");
  EXPECT_TRUE(log.Emptied());

  base::ListValue entries = log.GetAndClearEntries();
  EXPECT_FALSE(log.Emptied());
  ASSERT_EQ(entries.size(), 2u);
  const base::DictValue& first = base::ValueGetDict(*entries.begin());
  // Milliseconds cut to a whole number.
  EXPECT_EQ(base::DictFindDouble(first, "timestamp"), 1700000000123.0);
  EXPECT_EQ(*base::DictFindString(first, "level"), "SEVERE");
  EXPECT_EQ(*base::DictFindString(first, "source"), "console-api");
  EXPECT_EQ(*base::DictFindString(first, "message"), "boom");
  const base::DictValue& second = base::ValueGetDict(*(++entries.begin()));
  EXPECT_EQ(base::DictFind(second, "source"), nullptr);
  EXPECT_EQ(*base::DictFindString(second, "level"), "WARNING");

  EXPECT_TRUE(log.GetAndClearEntries().empty());
  EXPECT_TRUE(log.Emptied());
}

TEST(ClientLogBufferTest, LongLogIsFetchedInBatches) {
  ClientLogBuffer log("performance", LogLevel::kAll);
  const base::WallTime now = base::WallClockNow();
  for (size_t i = 0; i < ClientLogBuffer::kMaxEntriesPerBatch + 1; ++i)
    log.AddEntryTimestamped(now, LogLevel::kInfo, "", "m");
  EXPECT_EQ(log.GetAndClearEntries().size(),
            ClientLogBuffer::kMaxEntriesPerBatch);
  EXPECT_EQ(log.GetAndClearEntries().size(), 1u);
  EXPECT_FALSE(log.Emptied());
  EXPECT_EQ(log.GetAndClearEntries().size(), 0u);
  EXPECT_TRUE(log.Emptied());
}

TEST(ServerLogLineTest, BothTimestampFormats) {
  const std::string plain =
      FormatServerLogLine(false, LogLevel::kWarning, "hello world\n");
  EXPECT_TRUE(std::regex_match(
      plain,
      std::regex(R"(\[1[0-9]{9}\.[0-9]{3}\]\[WARNING\]: hello world\n)")))
      << plain;
  const std::string readable =
      FormatServerLogLine(true, LogLevel::kInfo, "started\n");
  EXPECT_TRUE(std::regex_match(
      readable,
      std::regex(
          R"(\[[01][0-9]-[0-3][0-9]-20[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{6}\]\[INFO\]: started\n)")))
      << readable;
}

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(ServerLogFileTest, FileIsPrivateAndLinksAreRefused) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir("server_log"));
  const base::FilePath target = dir.GetPath().Append("target");
  ASSERT_TRUE(base::WriteFile(target, "keep"));
  ASSERT_EQ(0, chmod(target.value().c_str(), 0644));
  const base::FilePath link = dir.GetPath().Append("link");
  ASSERT_TRUE(base::CreateSymbolicLink(target, link));

  enum Existing { kNone, kShared, kLink };
  struct Case {
    const char* name;
    Existing existing;
    bool append;
    const char* content;  // after writing "new"; null: the open fails
  } cases[] = {
      {"created", kNone, false, "new"},
      {"rewritten", kShared, false, "new"},
      {"appended", kShared, true, "oldnew"},
      {"link", kLink, false, nullptr},
      {"link-append", kLink, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const base::FilePath path =
        c.existing == kLink ? link : dir.GetPath().Append(c.name);
    if (c.existing == kShared) {
      ASSERT_TRUE(base::WriteFile(path, "old"));
      ASSERT_EQ(0, chmod(path.value().c_str(), 0644));
    }
    std::string error;
    base::ScopedFile file = OpenServerLogFile(path.value(), c.append, &error);
    if (!c.content) {
      EXPECT_FALSE(file.IsValid());
      EXPECT_NE(std::string::npos, error.find("symbolic link")) << error;
      continue;
    }
    ASSERT_TRUE(file.IsValid()) << error;
    EXPECT_EQ(3, write(file.Get(), "new", 3));
    EXPECT_EQ(0600u, ModeOf(path.value()));
    std::string content;
    ASSERT_TRUE(base::ReadFileToString(path, &content));
    EXPECT_EQ(c.content, content);
  }
  // What the link points at is neither truncated nor made private.
  std::string kept;
  ASSERT_TRUE(base::ReadFileToString(target, &kept));
  EXPECT_EQ("keep", kept);
  EXPECT_EQ(0644u, ModeOf(target.value()));

  // What is not a regular file (a device such as /dev/null, here a pipe
  // with a reader) may be shared with others and keeps its mode.
  const std::string pipe = dir.GetPath().Append("pipe").value();
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0644));
  ASSERT_EQ(0, chmod(pipe.c_str(), 0644));
  base::ScopedFile reader(open(pipe.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(reader.IsValid());
  std::string error;
  EXPECT_TRUE(OpenServerLogFile(pipe, true, &error).IsValid()) << error;
  EXPECT_EQ(0644u, ModeOf(pipe));
}

ClientLogBuffer* g_test_driver_log = nullptr;
ClientLogBuffer* TestDriverLog() { return g_test_driver_log; }

// Serves a session whose driver log is `log` on the calling thread.
class ScopedDriverLog {
 public:
  explicit ScopedDriverLog(ClientLogBuffer* log) {
    g_test_driver_log = log;
    SetCurrentDriverLogLookup(&TestDriverLog);
  }
  ~ScopedDriverLog() {
    SetCurrentDriverLogLookup(nullptr);
    g_test_driver_log = nullptr;
  }
};

TEST(ServerLogHookTest, LinesReachTheSessionDriverLog) {
  ClientLogBuffer driver("driver", LogLevel::kInfo);
  ScopedDriverLog serving(&driver);
  const std::string full_line = "[INFO:server.cc:12] COMMAND Status\n";
  // INFO is below the default server level, so nothing is written to
  // stderr, but the driver log applies its own level.
  ASSERT_EQ(ServerLogLevel(), LogLevel::kWarning);
  EXPECT_TRUE(
      WriteServerLogLine(base::LOGGING_INFO, "server.cc", 12, 20, full_line));
  EXPECT_TRUE(WriteServerLogLine(-1, "server.cc", 13, 20,
                                 "[VERBOSE1:server.cc:13] detail\n"));
  base::ListValue entries = driver.GetAndClearEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(
      *base::DictFindString(base::ValueGetDict(*entries.begin()), "message"),
      "COMMAND Status\n");
  EXPECT_EQ(
      *base::DictFindString(base::ValueGetDict(*entries.begin()), "level"),
      "INFO");
}

TEST(ServerLogHookTest, VerboseQueryUsesTheLowerOfServerAndSessionLevels) {
  // Server level WARNING, no session: -1 (WARNING) and below are on.
  EXPECT_FALSE(IsServerVLogOn(1));
  EXPECT_FALSE(IsServerVLogOn(0));
  EXPECT_TRUE(IsServerVLogOn(-1));
  EXPECT_TRUE(IsServerVLogOn(-3));
  EXPECT_FALSE(IsServerVLogOn(-4));  // DEBUG again

  ClientLogBuffer driver("driver", LogLevel::kAll);
  ScopedDriverLog serving(&driver);
  EXPECT_TRUE(IsServerVLogOn(2));
  EXPECT_TRUE(IsServerVLogOn(0));
  driver.SetMinLevel(LogLevel::kInfo);
  EXPECT_FALSE(IsServerVLogOn(1));
  EXPECT_TRUE(IsServerVLogOn(0));
}

// A compiler cache that rewrites paths names sources relative to the build
// directory; the server's INFO lines must not depend on that.
TEST(ServerVmoduleTest, ServerSourcesGetLevelThreeHoweverTheyAreNamed) {
  int32_t min_level = base::LOGGING_WARNING;
  const base::VerboseLevelTable table("", kServerVmodule, &min_level);
  const struct {
    const char* file;
    int32_t level;
  } kCases[] = {
      {"webdriver/server/server.cc", 3},
      {"../../webdriver/server/server.cc", 3},
      {"/src/tree/webdriver/common/logging.cc", 3},
      {"../../vellum/test/ziveziverovu/server/http_handler.cc", 3},
      {"../../vellum/test/other/switches.cc", -base::LOGGING_WARNING},
      {"base/message_loop/run_loop.cc", -base::LOGGING_WARNING},
      {"../../net/http/http_cache.cc", -base::LOGGING_WARNING},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(table.GetVlogLevel(c.file), c.level) << c.file;
}

// Exit codes of SetUpAndCheckVmodule's child: 0 when every check held.
enum VmoduleCheck { kVmoduleOk, kSetUpFailed, kWrongSwitch, kWrongLevels };

// Runs the server's logging set-up on a command line with the given
// "vmodule" value (none when null) and checks the switch it leaves and the
// verbose levels that follow from it.
[[noreturn]] void SetUpAndCheckVmodule(const char* given,
                                       const char* expected_switch,
                                       int32_t server_level,
                                       int32_t other_level) {
  base::ResetVerboseLevelsForTesting();
  base::ScopedCommandLineForTesting scoped;
  if (given)
    base::CommandLineAppendSwitchValue(scoped.line(), "vmodule", given);
  if (!SetUpServerLogging()) _exit(kSetUpFailed);
  if (base::CommandLineGetSwitchValue(scoped.line(), "vmodule") !=
      expected_switch) {
    _exit(kWrongSwitch);
  }
  static constexpr char kServerFile[] = "../../webdriver/server/server.cc";
  static constexpr char kOtherFile[] = "../../net/http/http_cache.cc";
  if (base::VerbosityForFile(kServerFile, sizeof(kServerFile)) !=
          server_level ||
      base::VerbosityForFile(kOtherFile, sizeof(kOtherFile)) != other_level) {
    _exit(kWrongLevels);
  }
  _exit(kVmoduleOk);
}

// Set-up adds the server's pattern only when "vmodule" is absent; the
// minimum severity WARNING leaves every other file below level 0.
TEST(ServerVmoduleDeathTest, SetUpAddsTheDefaultOnlyWhenNoneIsGiven) {
  EXPECT_EXIT(SetUpAndCheckVmodule(nullptr, kServerVmodule, 3, -1),
              testing::ExitedWithCode(kVmoduleOk), "");
  EXPECT_EXIT(SetUpAndCheckVmodule("http_cache=2", "http_cache=2", -1, 2),
              testing::ExitedWithCode(kVmoduleOk), "");
}

TEST(ServerLogHookTest, VLogQueryIsOffUntilInstalled) {
  SetVLogQuery(nullptr);
  EXPECT_FALSE(IsVLogOn(-2));
  SetVLogQuery(&IsServerVLogOn);
  EXPECT_TRUE(IsVLogOn(-2));
  EXPECT_FALSE(IsVLogOn(1));
  SetVLogQuery(nullptr);
}

}  // namespace
}  // namespace webdriver
