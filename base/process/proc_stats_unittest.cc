/*
 * Checks the stat readers in two ways: fixed texts pin down the parsing rules, and live /proc
 * files are compared with system calls or with a separate calculation in Python. The live tests
 * need a mounted /proc, and the Python ones also need an interpreter to run.
 */
#include "base/process/proc_stats.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/files/file_util.h"
#include "base/strings/python_oracle_for_testing.h"
#include "base/strings/string_number_conversions.h"
#include "base/synchronization/waitable_event.h"
#include "base/threading/platform_thread.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using Fields = std::vector<std::string>;

TEST(ProcStatsTest, ParseProcStats) {
  struct Case {
    const char* text;
    bool ok;
    Fields fields;
  } cases[] = {
      {"12 (cat) R 1 7\n", true, {"12", "cat", "R", "1", "7"}},
      // The name runs to the last ") ": parentheses and spaces inside stay.
      {"12 (a) b) S 3 4\n", true, {"12", "a) b", "S", "3", "4"}},
      {"12 ((x) (y)) S 3\n", true, {"12", "(x) (y)", "S", "3"}},
      {"12 () S 3", true, {"12", "", "S", "3"}},
      // Every single space separates: a double space gives an empty field.
      {"12 (n) S  5", true, {"12", "n", "S", "", "5"}},
      {"", false, {}},
      {"12 cat R 1", false, {}},
      {"12 (cat R 1", false, {}},
      {"12 cat) R (1", false, {}},
  };
  for (const Case& c : cases) {
    // Starts out filled, so the failing cases also prove that old contents are cleared.
    Fields fields = {"stale"};
    EXPECT_EQ(ParseProcStats(c.text, &fields), c.ok) << c.text;
    EXPECT_EQ(fields, c.fields) << c.text;
  }
}

TEST(ProcStatsTest, ProcDirectory) {
  EXPECT_EQ(ProcDirectory(1234).value(), "/proc/1234");
}

// A thread named "a) b": its own stat file, parsed by us and by python3.
TEST(ProcStatsTest, ThreadWithParenthesisedNameReadsLikePython) {
  std::atomic<PlatformThreadId> tid{0};
  WaitableEvent named;
  WaitableEvent done;
  std::thread thread([&] {
    // Names the calling thread, so it has to run inside the new thread; the name and the id are
    // both set before the signal lets the test go on.
    prctl(PR_SET_NAME, "a) b");
    tid = CurrentThreadId();
    named.Signal();
    // Keeps the thread alive, since its directory under /proc/self/task goes away when it ends.
    done.Wait();
  });
  named.Wait();
  const std::string path = "/proc/self/task/" + FormatDecimal(tid.load()) +
                           "/stat";

  std::string text;
  ASSERT_TRUE(ReadFileToString(FilePath(path), &text));
  Fields fields;
  ASSERT_TRUE(ParseProcStats(text, &fields));
  const FilePath stat_path(path);
  // Each of these calls reads the file afresh. The id, parent and start time stay the same while
  // the thread waits, so they can be compared with the text read earlier.
  const int64_t start_time = ReadProcStatField(stat_path, kProcStatStartTime);
  const int64_t parent = ReadProcStatField(stat_path, kProcStatParentPid);
  const int64_t id = ReadProcStatField(stat_path, kProcStatPid);
  // Field 1 is the name, not a number.
  EXPECT_EQ(ReadProcStatField(stat_path, kProcStatCommand), 0);
  // Must come after the last read of the thread's file and before the join, which would otherwise
  // wait forever.
  done.Signal();
  thread.join();

  EXPECT_EQ(fields[kProcStatCommand], "a) b");
  // A thread's own stat file starts with the thread's id, not the process id, while the parent is
  // that of the whole process.
  EXPECT_EQ(id, tid.load());
  EXPECT_EQ(parent, getppid());
  EXPECT_GT(start_time, 0);

  // The script cuts the name out itself, so `rest` starts at field 2: the total is its length plus
  // 2, and the start time, field 21, is rest[19].
  const std::string script =
      "import sys\n"
      "s = sys.stdin.read()\n"
      "name = s[s.index('(') + 1:s.rindex(')')]\n"
      "rest = s[s.rindex(')') + 2:].split()\n"
      "print(name)\n"
      "print(len(rest) + 2)\n"
      "print(rest[21 - 2])\n";
  const auto output = testing_oracle::RunPython(script, text);
  ASSERT_TRUE(output);
  const Fields lines = testing_oracle::Lines(*output);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a) b");
  EXPECT_EQ(lines[1], FormatDecimal(static_cast<uint64_t>(fields.size())));
  EXPECT_EQ(lines[2], FormatDecimal(start_time));
}

TEST(ProcStatsTest, SelfAndPidFieldsAgree) {
  EXPECT_EQ(ReadProcSelfStatField(kProcStatPid), getpid());
  EXPECT_EQ(ReadProcSelfStatField(kProcStatParentPid), getppid());
  EXPECT_EQ(ReadProcPidStatField(getpid(), kProcStatStartTime),
            ReadProcSelfStatField(kProcStatStartTime));
  // No such process: 0, not a failure.
  EXPECT_EQ(ReadProcPidStatField(0x7fffffff, kProcStatParentPid), 0);
}

TEST(ProcStatsDeathTest, FieldBeyondTheEndIsFatal) {
  // The process can read its own stat file, so the call gets past the early returns of 0 and
  // reaches the index check.
  EXPECT_DEATH(ReadProcSelfStatField(1000), "");
}

TEST(ProcStatsTest, BootTimeFromProcStat) {
  const WallTime epoch = WallTime::UnixEpoch();
  struct Case {
    const char* text;
    WallTime expected;
  } cases[] = {
      {"cpu  1 2 3\nbtime 1700000000\nprocesses 5\n",
       epoch + TimeDelta::FromSeconds(1700000000)},
      {"btime 0\n", WallTime()},
      {"btime x\n", WallTime()},
      {"cpu 1\n", WallTime()},
      {"", WallTime()},
      // Only the exact key counts, and the first one.
      {"btimes 5\nbtime 7\nbtime 9\n", epoch + TimeDelta::FromSeconds(7)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::BootTimeFromProcStat(c.text), c.expected) << c.text;
  }
}

// The boot time against an independent reading: now minus the uptime.
TEST(ProcStatsTest, BootTimeMatchesUptime) {
  const auto output = testing_oracle::RunPython(
      "import time\n"
      "up = float(open('/proc/uptime').read().split()[0])\n"
      "print(int(time.time() - up))\n",
      "");
  ASSERT_TRUE(output);
  int64_t seconds;
  ASSERT_TRUE(ParseDecimalInt64(testing_oracle::Lines(*output)[0], &seconds));
  const WallTime boot = GetBootTime();
  const WallTime expected =
      WallTime::UnixEpoch() + TimeDelta::FromSeconds(seconds);
  // Both sides are cut to whole seconds and are taken at slightly different moments, so they may
  // differ either way; up to 3 seconds is accepted.
  EXPECT_LE(std::llabs((boot - expected).InMicroseconds()), 3000000);
}

TEST(ProcStatsTest, ClockTicksToDuration) {
  const int64_t rate = sysconf(_SC_CLK_TCK);
  EXPECT_EQ(ClockTicksToDuration(rate), TimeDelta::FromSeconds(1));
  // At 100 ticks per second this is 350 ticks, or 3.5 seconds, which covers both the whole and the
  // fractional part.
  EXPECT_EQ(ClockTicksToDuration(rate * 3 + rate / 2),
            TimeDelta::FromMilliseconds(3500));
  EXPECT_EQ(ClockTicksToDuration(0), TimeDelta());
  // Large tick counts do not overflow on the way.
  EXPECT_EQ(ClockTicksToDuration(rate * 1000000000000),
            TimeDelta::FromSeconds(1000000000000));
}

}  // namespace
}  // namespace base
