/*
 * Sends records through the facade into the real log and checks the lines that come out. Each test
 * starts from a reset log with the optional prefix items off and a hook that stores whole lines in
 * the fixture's vector. The hook is a free function, so it finds that vector through a global
 * pointer. The death tests remove the hook first, because it would consume the fatal line that
 * they match on stderr.
 */
#include "base/logging_facade.h"

#include <string>
#include <vector>

#include "base/logging.h"
#include "gtest/gtest.h"

namespace base {
namespace {

std::vector<std::string>* g_lines = nullptr;

bool CollectLine(LogSeverity, const char*, int, size_t,
                 const std::string& line) {
  g_lines->push_back(line);
  return true;
}

class LoggingFacadeTest : public testing::Test {
 protected:
  void SetUp() override {
    internal::ResetLoggingForTesting();
    SetLogPrefixItems(false, false, false, false);
    g_lines = &lines_;
    SetLogHook(&CollectLine);
    InitFacadeLogging();
    InitFacadeLogging();  // Once per process: the second call is harmless.
  }
  void TearDown() override {
    // Logging is reset while the pointer the hook writes through is still set.
    internal::ResetLoggingForTesting();
    g_lines = nullptr;
  }

  std::vector<std::string> lines_;
};

TEST_F(LoggingFacadeTest, RecordsBecomeLogLines) {
  SetMinimumSeverity(LOGGING_WARNING);  // The facade does not consult it.
  const FacadeMessagePiece warning[] = {std::string_view("size "),
                                        std::string_view("42")};
  // Single characters come out as UTF-8: U+00E9 becomes the two bytes c3 a9 and U+1F600 the four
  // bytes f0 9f 98 80.
  const FacadeMessagePiece info[] = {std::string_view("caf"), U'\u00e9',
                                     U'\U0001F600', U'!'};
  const FacadeMessagePiece trace[] = {std::string_view("t")};
  FacadeEmit({FacadeLevel::kWarning, "src/parser.rs", 17, warning});
  // The leading "../../" is cut from the path, and a missing line number is shown as 0.
  FacadeEmit({FacadeLevel::kInfo, "../../third/lib.rs", std::nullopt, info});
  // The log has no trace severity, so this record appears as INFO.
  FacadeEmit({FacadeLevel::kTrace, "x.rs", 1, trace});
  FacadeEmit({FacadeLevel::kError, "x.rs", 2, trace});
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0], "[WARNING:src/parser.rs:17] size 42\n");
  EXPECT_EQ(lines_[1], "[INFO:third/lib.rs:0] caf\xc3\xa9\xf0\x9f\x98\x80!\n");
  EXPECT_EQ(lines_[2], "[INFO:x.rs:1] t\n");
  EXPECT_EQ(lines_[3], "[ERROR:x.rs:2] t\n");
  EXPECT_EQ(GetFacadeMaxLevel(), FacadeLevel::kTrace);
}

TEST_F(LoggingFacadeTest, AnotherLoggerCannotBeInstalled) {
  class Other : public FacadeLogger {
    bool Enabled(FacadeLevel) const override { return true; }
    void Log(const FacadeRecord&) override {}
  } other;
  // SetUp has already filled the slot with the log's own logger, so the exchange fails.
  EXPECT_FALSE(SetFacadeLogger(&other));
}

TEST_F(LoggingFacadeTest, BadRecordsStopTheProcess) {
  SetLogHook(nullptr);
  EXPECT_DEATH(FacadeEmit({FacadeLevel::kInfo, std::nullopt, 1, {}}),
               "Check failed: record.file.has_value\\(\\)");
  // The length 3 keeps the zero byte inside the view; built from the literal alone, the view would
  // end after "a".
  EXPECT_DEATH(
      FacadeEmit({FacadeLevel::kInfo, std::string_view("a\0b", 3), 1, {}}),
      "Check failed");
}

TEST_F(LoggingFacadeTest, UnrecoverableErrorsAreFatalLines) {
  SetLogHook(nullptr);
  EXPECT_DEATH(FacadeUnrecoverableError({"src/lib.rs", 3, 7, "bad input"}),
               "FATAL:src/lib.rs:3\\] panicked at src/lib.rs:3:7:\nbad input");
  EXPECT_DEATH(FacadeUnrecoverableError({"src/lib.rs", 4, 1, std::nullopt}),
               "FATAL:src/lib.rs:4\\] panicked at src/lib.rs:4:1\n");
}

}  // namespace
}  // namespace base
