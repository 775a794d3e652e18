/*
 * Checks remapping against an in-memory descriptor table and closing against real descriptors in a
 * forked child. A test gives the fake mover its starting table, runs RemapDescriptors over entries
 * built from (source, target) pairs, and compares the resulting table or the log, which pins the
 * order of the operations. The limit and closing functions take no mover, so their tests use the
 * process itself.
 */
#include "base/process/descriptor_shuffle.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace base {
namespace {

// A descriptor table in memory: each open number holds the name of the
// file it refers to. Records every operation.
class FakeMover : public DescriptorMover {
 public:
  explicit FakeMover(std::map<int32_t, std::string> table)
      : table_(std::move(table)) {}

  // Takes the lowest free number, as dup does, which makes the temporaries in the expected logs
  // predictable: with 0 to 4 open the first one is 5. The attempt is logged even when it fails.
  bool Duplicate(int32_t source, int32_t* result) override {
    log_.push_back("dup " + std::to_string(source));
    if (!table_.count(source)) return false;
    int32_t lowest = 0;
    while (table_.count(lowest)) ++lowest;
    table_[lowest] = table_[source];
    *result = lowest;
    return true;
  }
  bool Move(int32_t source, int32_t target) override {
    log_.push_back("move " + std::to_string(source) + " " +
                   std::to_string(target));
    if (!table_.count(source)) return false;
    // As with dup2, whatever `target` held is replaced without a logged close, and `source` stays
    // open.
    table_[target] = table_[source];
    return true;
  }
  void Close(int32_t descriptor) override {
    log_.push_back("close " + std::to_string(descriptor));
    table_.erase(descriptor);
  }

  const std::map<int32_t, std::string>& table() const { return table_; }
  const std::vector<std::string>& log() const { return log_; }

 private:
  std::map<int32_t, std::string> table_;
  std::vector<std::string> log_;
};

std::vector<DescriptorShuffleEntry> Entries(
    const std::vector<std::pair<int32_t, int32_t>>& remaps) {
  std::vector<DescriptorShuffleEntry> entries;
  for (const auto& [source, target] : remaps) {
    entries.push_back({source, target, false});
  }
  return entries;
}

TEST(RemapDescriptorsTest, SwapGoesThroughATemporary) {
  FakeMover mover({{0, "in"}, {1, "out"}, {2, "err"}, {3, "A"}, {4, "B"}});
  std::vector<DescriptorShuffleEntry> entries = Entries({{3, 4}, {4, 3}});
  ASSERT_TRUE(RemapDescriptors(entries, mover));
  // Moving 3 onto 4 would destroy "B", which the second entry still needs, so 4 is first
  // duplicated to 5. The second entry then moves from 5 and closes it.
  EXPECT_EQ(mover.log(), (std::vector<std::string>{"dup 4", "move 3 4",
                                                    "move 5 3", "close 5"}));
  EXPECT_EQ(mover.table(), (std::map<int32_t, std::string>{
                               {0, "in"}, {1, "out"}, {2, "err"},
                               {3, "B"}, {4, "A"}}));
}

TEST(RemapDescriptorsTest, IdentityIsNotMoved) {
  FakeMover mover({{7, "A"}, {9, "B"}});
  std::vector<DescriptorShuffleEntry> entries = Entries({{7, 7}, {9, 1}});
  ASSERT_TRUE(RemapDescriptors(entries, mover));
  // No "close 9" follows: the source is the caller's own descriptor, not a temporary, so it stays
  // open.
  EXPECT_EQ(mover.log(), std::vector<std::string>{"move 9 1"});
}

TEST(RemapDescriptorsTest, FailuresEndTheRemap) {
  FakeMover missing_source({{4, "B"}});
  std::vector<DescriptorShuffleEntry> entries = Entries({{3, 5}});
  EXPECT_FALSE(RemapDescriptors(entries, missing_source));

  // The target to save is not open: the duplicate fails.
  FakeMover missing_target({{3, "A"}});
  entries = Entries({{3, 4}, {4, 6}});
  EXPECT_FALSE(RemapDescriptors(entries, missing_target));
}

// Whatever the remaps, every target ends up holding its source's file, no
// temporary survives, and descriptors that are neither targets nor sources
// are untouched.
TEST(RemapDescriptorsTest, RandomPermutationsLandOnTheirTargets) {
  std::mt19937 random(12345);
  for (int round = 0; round < 500; ++round) {
    std::map<int32_t, std::string> original;
    for (int32_t fd = 0; fd < 12; ++fd) original[fd] = "f" + std::to_string(fd);
    std::vector<int32_t> sources(12), targets(12);
    for (int32_t i = 0; i < 12; ++i) sources[i] = targets[i] = i;
    // Shuffling the two lists separately keeps the sources distinct and the targets distinct,
    // while one number may be both. Chains, cycles and identities all can arise.
    std::shuffle(sources.begin(), sources.end(), random);
    std::shuffle(targets.begin(), targets.end(), random);
    const size_t count = 1 + random() % 8;
    std::vector<std::pair<int32_t, int32_t>> remaps;
    for (size_t i = 0; i < count; ++i) remaps.emplace_back(sources[i], targets[i]);

    FakeMover mover(original);
    std::vector<DescriptorShuffleEntry> entries = Entries(remaps);
    ASSERT_TRUE(RemapDescriptors(entries, mover));
    std::map<int32_t, std::string> expected = original;
    // Reads from `original`, not `expected`, because the remaps count as simultaneous: for 3 to 4
    // and 4 to 3, number 3 must get the old 4. Comparing whole tables also exposes a leftover
    // temporary, which would sit at 12 or above.
    for (const auto& [source, target] : remaps) expected[target] = original[source];
    EXPECT_EQ(mover.table(), expected) << "round " << round;
  }
}

TEST(GetMaxDescriptorsTest, IsTheSoftLimit) {
  rlimit limit;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(static_cast<rlim_t>(GetMaxDescriptors()),
            std::min<rlim_t>(limit.rlim_cur, INT32_MAX));
}

// In a forked child: which of a few open descriptors survive.
TEST(CloseUnmappedDescriptorsTest, ClosesAllButTargetsAndStandardOnes) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  // F_DUPFD gives the lowest free number from 150 up, and from 160 for the next, so the two differ
  // and lie apart from the low numbers in use.
  const int kept = fcntl(report[1], F_DUPFD, 150);
  const int doomed = fcntl(report[1], F_DUPFD, 160);
  ASSERT_GE(kept, 0);
  ASSERT_GE(doomed, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const DescriptorShuffleEntry entries[] = {{kept, kept, false}};
    CloseUnmappedDescriptors(entries);
    // Bit 0: the target survived; bit 1: the other one did; bit 2: stderr.
    const int code = (fcntl(kept, F_GETFD) != -1 ? 1 : 0) |
                     (fcntl(doomed, F_GETFD) != -1 ? 2 : 0) |
                     (fcntl(report[0], F_GETFD) != -1 ? 2 : 0) |
                     (fcntl(STDERR_FILENO, F_GETFD) != -1 ? 4 : 0);
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // runner.
    _exit(code);
  }
  close(report[0]);
  close(report[1]);
  close(kept);
  close(doomed);
  // Checked only after the closes, so a failed fork leaves no descriptors behind. The child has
  // its own table and is not affected by them.
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1 | 4);
}

}  // namespace
}  // namespace base
