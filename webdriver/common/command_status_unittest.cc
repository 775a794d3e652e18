/*
 * Checks the code, message and stack trace a CommandStatus carries for the different ways of
 * building one. Several stack tests look for their own function name or source path in the trace,
 * so they need a build whose symbols and line tables can be read, and renaming such a test means
 * changing the string it looks for. The test of a posted task also sets up a thread executor, so
 * that the error is made under a real task loop.
 */
#include "webdriver/common/command_status.h"

#include <regex>
#include <string>

#include "base/debug/elf_file.h"
#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/source_location.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

// The rows pair numbers with literal names instead of the enum's constants, so a changed number or
// text in the code table fails here. 999, -1 and 63 lie outside the table and take the fallback;
// 105 and 108 are in it and read the same.
TEST(CommandStatusTest, ErrorNames) {
  struct Case {
    int32_t code;
    const char* name;
  } cases[] = {
      {0, "ok"},
      {6, "invalid session id"},
      {7, "no such element"},
      {8, "no such frame"},
      {9, "unknown command"},
      {10, "stale element reference"},
      {11, "element not interactable"},
      {12, "invalid element state"},
      {13, "unknown error"},
      {17, "javascript error"},
      {19, "invalid selector"},
      {21, "timeout"},
      {23, "no such window"},
      {24, "invalid cookie domain"},
      {25, "unable to set cookie"},
      {26, "unexpected alert open"},
      {27, "no such alert"},
      {28, "script timeout"},
      {32, "invalid selector"},
      {33, "session not created"},
      {34, "move target out of bounds"},
      {60, "element not interactable"},
      {61, "invalid argument"},
      {62, "no such cookie"},
      {64, "element click intercepted"},
      {65, "no such shadow root"},
      {66, "detached shadow root"},
      {100, "vellum not reachable"},
      {101, "no such execution context"},
      {102, "disconnected"},
      {103, "tab crashed"},
      {104, "target frame detached"},
      {105, "<unknown>"},
      {106, "aborted by navigation"},
      {107, "test error"},
      {108, "<unknown>"},
      {109, "invalid web extension"},
      {405, "unsupported operation"},
      {999, "<unknown>"},
      {-1, "<unknown>"},
      {63, "<unknown>"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(c.name, ErrorNameForCode(c.code)) << c.code;
    // Without details the message is the bare error name, with no ": " after it.
    EXPECT_EQ(c.name, CommandStatus(c.code).message()) << c.code;
    // Zero alone is success: a number outside the table, such as 63, still counts as an error.
    EXPECT_EQ(c.code != 0, CommandStatus(c.code).IsError()) << c.code;
  }
}

// The factories take the constructors' four forms; each gives its code.
TEST(CommandStatusTest, FactoriesMatchTheConstructors) {
  // Built with details, so the rows that wrap it show its whole message, "disconnected: closed",
  // after "\nfrom ".
  CommandStatus cause = CommandStatus::Disconnected("closed");
  struct Case {
    CommandStatus status;
    int32_t code;
    const char* message;
  } cases[] = {
      {CommandStatus::Ok(), kOk, "ok"},
      {CommandStatus::InvalidArgument("bad x"), 61, "invalid argument: bad x"},
      {CommandStatus::NoSuchWindow(cause), 23,
       "no such window\nfrom disconnected: closed"},
      {CommandStatus::Timeout("load", cause), 21,
       "timeout: load\nfrom disconnected: closed"},
      {CommandStatus::ActivePageNotFound(), 108, "<unknown>"},
      {CommandStatus::UnsupportedOperation(), 405, "unsupported operation"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.code, c.status.code()) << c.message;
    EXPECT_EQ(c.message, c.status.message());
  }
  // Row 2 wraps `cause` without details. Its trace must be the one `cause` recorded, not a new one
  // taken where the wrapper was made.
  EXPECT_EQ(cause.stack_trace(), cases[2].status.stack_trace());
  // The string picks the details form, and the crash code still keeps a trace from being recorded.
  EXPECT_EQ("", CommandStatus::TabCrashed("gone").stack_trace());
}

TEST(CommandStatusTest, SuccessHasNoStackTrace) {
  CommandStatus ok;
  EXPECT_TRUE(ok.IsOk());
  EXPECT_EQ("ok", ok.message());
  EXPECT_EQ("", ok.stack_trace());
}

// The decision rests on the code of the status being built, so each constructor form is tried with
// kTabCrashed.
TEST(CommandStatusTest, ErrorsRecordTheStackExceptForACrashedTab) {
  EXPECT_NE("", CommandStatus(kNoSuchElement).stack_trace());
  EXPECT_NE("", CommandStatus(kNoSuchElement, "x").stack_trace());
  EXPECT_EQ("", CommandStatus(kTabCrashed).stack_trace());
  EXPECT_EQ("", CommandStatus(kTabCrashed, "gone").stack_trace());
  // This cause does have a trace. The two wrappers below drop it because their own code is
  // kTabCrashed.
  CommandStatus cause(kDisconnected);
  EXPECT_EQ("", CommandStatus(kTabCrashed, cause).stack_trace());
  EXPECT_EQ("", CommandStatus(kTabCrashed, "gone", cause).stack_trace());
}

// Two levels of wrapping: `outer` copies from `middle` what `middle` copied from `inner`, so the
// innermost trace survives however deep the chain is.
TEST(CommandStatusTest, CausesChainMessagesAndKeepTheInnermostStack) {
  CommandStatus inner(kDisconnected, "socket closed");
  CommandStatus middle(kUnknownError, "cannot reach page", inner);
  CommandStatus outer(kNoSuchWindow, middle);
  EXPECT_EQ(
      "no such window\nfrom unknown error: cannot reach page\n"
      "from disconnected: socket closed",
      outer.message());
  EXPECT_EQ(kNoSuchWindow, outer.code());
  EXPECT_EQ(inner.stack_trace(), outer.stack_trace());
  // Guards the comparison above, which two empty traces would also pass.
  EXPECT_FALSE(outer.stack_trace().empty());
  // A cause without a stack (a crashed tab) gives none to its wrapper.
  CommandStatus crashed(kTabCrashed);
  // kUnknownError normally records a trace, but a status with a cause only copies the cause's and
  // never captures its own.
  EXPECT_EQ("", CommandStatus(kUnknownError, crashed).stack_trace());
}

// Every error reply carries the text of a stack trace; the same failing
// command again costs no reading of symbol or line tables and gives the
// same text.
TEST(CommandStatusTest, RepeatedErrorsReadNoSymbolTablesAgain) {
  // Both errors come from the same statement in a loop, because a trace names line and column: two
  // separate statements would give different texts. The first round may fill caches, so the
  // counters are compared between the rounds and not with zero.
  std::string traces[2];
  base::DebugTableReads reads[2];
  for (int i = 0; i < 2; ++i) {
    traces[i] = CommandStatus(kNoSuchElement, "#x").stack_trace();
    reads[i] = base::GetDebugTableReads();
  }
  // Shows that symbols were really resolved; otherwise two empty traces would be equal and cost no
  // reads.
  EXPECT_NE(traces[0].find("RepeatedErrorsReadNoSymbolTablesAgain"),
            std::string::npos)
      << traces[0];
  EXPECT_EQ(traces[1], traces[0]);
  EXPECT_EQ(reads[1].symbol_tables, reads[0].symbol_tables);
  EXPECT_EQ(reads[1].line_tables, reads[0].line_tables);
}

// The trace a reply shows starts where the error was made and tells a
// client nothing of where the program is loaded or was built.
TEST(CommandStatusTest, StackTraceStartsAtTheErrorWithoutAddressesOrPaths) {
  const std::string trace = CommandStatus(kNoSuchElement, "#x").stack_trace();
  // The first line of the trace is its innermost frame; the frames of the capture itself are
  // skipped before numbering starts at #0.
  const std::string first = trace.substr(0, trace.find('\n'));
  EXPECT_TRUE(first.starts_with("#0 ")) << trace;
  EXPECT_NE(first.find("StackTraceStartsAtTheErrorWithoutAddressesOrPaths"),
            std::string::npos)
      << trace;
  EXPECT_NE(first.find(" [webdriver/common/command_status_unittest.cc:"),
            std::string::npos)
      << trace;
  // Four or more hex digits after "0x" count as an address, so a short constant such as 0x1f in a
  // function name would not fail the test.
  EXPECT_FALSE(std::regex_search(trace, std::regex("0x[0-9a-f]{4,}"))) << trace;
  // No location leaves the source tree or starts at the file system's root.
  EXPECT_FALSE(std::regex_search(trace, std::regex(R"(\[(\.\./|/))"))) << trace;
}

// In a task the trace ends with the task: the thread's loop is the same
// under every error.
TEST(CommandStatusTest, StackTraceOfATaskEndsWithTheTask) {
  // Must exist before the task is posted, as it supplies the task runner, and stay alive while the
  // loop runs.
  base::ThreadTaskExecutor executor;
  std::string trace;
  // The lambda's symbol contains the name of the enclosing test, which is what the search below
  // finds. It writes through a pointer to `trace`, which outlives the run.
  executor.GetTaskRunner()->PostTask(
      FROM_HERE, base::BindSingleUse(
                     [](std::string* trace) {
                       *trace = CommandStatus(kUnknownError).stack_trace();
                     },
                     &trace));
  base::RunLoop().RunUntilIdle();
  // Empty would mean that the task did not run or recorded nothing, and the two checks for absent
  // names would then pass without proving anything.
  ASSERT_NE("", trace);
  EXPECT_NE(trace.find("StackTraceOfATaskEndsWithTheTask"), std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("TaskAnnotator"), std::string::npos) << trace;
  // The run loop's frames lie further out than the task annotator's, where the trace stops, so
  // they must be missing too.
  EXPECT_EQ(trace.find("RunLoop"), std::string::npos) << trace;
}

// The rows cover repeated "../" steps, a path already relative to the source tree, a "./" step, an
// absolute path cut down to its file name, and empty input, which stays empty.
TEST(CommandStatusTest, SourceLocationForReply) {
  struct Case {
    const char* recorded;
    const char* shown;
  } cases[] = {
      {"../../webdriver/server/http_handler.cc:263:11",
       "webdriver/server/http_handler.cc:263:11"},
      {"base/run_loop.cc:139:17", "base/run_loop.cc:139:17"},
      {"./base/x.h:1:2", "base/x.h:1:2"},
      {"/usr/include/c++/12/bits/std_function.h:290:9", "std_function.h:290:9"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, SourceLocationForReply(c.recorded)) << c.recorded;
}

// A refused request is told what is wrong with it; the server's stack adds
// nothing to that.
TEST(CommandStatusTest, RefusalHasTheMessageAndNoStackTrace) {
  CommandStatus refusal = CommandStatus::Refusal(kUnknownCommand, "nope");
  EXPECT_EQ(kUnknownCommand, refusal.code());
  EXPECT_EQ("unknown command: nope", refusal.message());
  EXPECT_EQ("", refusal.stack_trace());
  // Wrapping a refusal adds no trace either, since the wrapper takes over the refusal's empty one.
  EXPECT_EQ("", CommandStatus(kUnknownError, refusal).stack_trace());
}

TEST(CommandStatusTest, AppendStatusDetailsAddsIndentedLines) {
  CommandStatus status(kTimeout, "page load");
  // A copy, because stack_trace() returns a reference to the member and comparing that with itself
  // later would prove nothing.
  std::string stack = status.stack_trace();
  status.AppendStatusDetails("one");
  status.AppendStatusDetails("two");
  // Each call adds its own line, in call order, after the text already there.
  EXPECT_EQ("timeout: page load\n  (one)\n  (two)", status.message());
  EXPECT_EQ(kTimeout, status.code());
  EXPECT_EQ(stack, status.stack_trace());
}

}  // namespace
}  // namespace webdriver
