#include "base/process/launched_groups.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/launch.h"
#include "gtest/gtest.h"

namespace base {
namespace {

long long NowNs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

constexpr int kBoundMs = 10000;

// mkdir -p.
bool CreateDirectory(const FilePath& path) {
  const std::string& text = path.value();
  for (size_t at = 1; at <= text.size(); ++at) {
    if (at != text.size() && text[at] != '/') continue;
    if (mkdir(text.substr(0, at).c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}

class LaunchedGroupsTest : public testing::Test {
 protected:
  void SetUp() override { internal::ForgetLaunchedGroupsForTesting(); }
  void TearDown() override { internal::ForgetLaunchedGroupsForTesting(); }
};

// Starts `script` under /bin/sh leading a group of its own and returns
// once it has printed its first line (which `*line` gets).
Process SpawnGroupAndAwaitLine(const std::string& script, std::string* line) {
  ScopedFile read_end, write_end;
  EXPECT_TRUE(CreatePipe(&read_end, &write_end, false));
  LaunchOptions options;
  options.own_process_group = true;
  options.descriptor_remaps = {{write_end.Get(), 1}};
  Process child = LaunchProcess({"/bin/sh", "-c", script}, options);
  write_end.Reset();
  line->clear();
  char byte;
  while (read(read_end.Get(), &byte, 1) == 1 && byte != '\n') *line += byte;
  return child;
}

// A profile as a browser leaves it: nested folders, files, and a link to a
// folder elsewhere that must survive.
void FillProfile(const FilePath& profile, const FilePath& elsewhere) {
  ASSERT_TRUE(CreateDirectory(profile.Append("Default/Cache/00")));
  ASSERT_TRUE(WriteFile(profile.Append("Local State"), "{}"));
  ASSERT_TRUE(WriteFile(profile.Append("Default/Cache/00/entry"), "x"));
  ASSERT_TRUE(WriteFile(elsewhere.Append("keep"), "kept"));
  ASSERT_EQ(0, symlink(elsewhere.value().c_str(),
                       profile.Append("Default/link").value().c_str()));
}

TEST_F(LaunchedGroupsTest, EndsEveryRecordedGroupAndRemovesItsDirectories) {
  ScopedTempDir root;
  ASSERT_TRUE(root.CreateUniqueTempDir());
  const FilePath profile = root.GetPath().Append("profile");
  const FilePath extensions = root.GetPath().Append("extensions");
  const FilePath elsewhere = root.GetPath().Append("elsewhere");
  ASSERT_TRUE(CreateDirectory(extensions));
  ASSERT_TRUE(CreateDirectory(elsewhere));
  FillProfile(profile, elsewhere);
  // A leader that ignores SIGTERM, with a helper in its group.
  std::string helper_text;
  Process leader = SpawnGroupAndAwaitLine(
      "trap '' TERM; sleep 600 & echo $!; wait", &helper_text);
  ASSERT_TRUE(leader.IsValid());
  const pid_t helper = std::stoi(helper_text);
  ASSERT_TRUE(RecordLaunchedGroup(leader.Pid(), profile, extensions));

  EXPECT_EQ(1, EndLaunchedGroupsNow(kBoundMs));

  int raw = 0;
  ASSERT_EQ(leader.Pid(), waitpid(leader.Pid(), &raw, WNOHANG));
  EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL) << raw;
  EXPECT_TRUE(AwaitExitWithoutReaping(helper, TimeDelta::FromSeconds(10)));
  EXPECT_FALSE(PathExists(profile));
  EXPECT_FALSE(PathExists(extensions));
  std::string kept;
  EXPECT_TRUE(ReadFileToString(elsewhere.Append("keep"), &kept));
  EXPECT_EQ("kept", kept);
  // Only the first call ends anything.
  EXPECT_EQ(0, EndLaunchedGroupsNow(kBoundMs));
}

TEST_F(LaunchedGroupsTest, AReapedLeaderKeepsItsDirectories) {
  ScopedTempDir profile;
  ASSERT_TRUE(profile.CreateUniqueTempDir());
  Process child = LaunchProcess({"/bin/true"}, {});
  ASSERT_TRUE(child.IsValid());
  ASSERT_TRUE(RecordLaunchedGroup(child.Pid(), profile.GetPath(), FilePath()));
  ASSERT_EQ(child.Pid(), waitpid(child.Pid(), nullptr, 0));

  // Its id may name another process now, and its owner decided about the
  // directory (one left for debugging stays).
  EXPECT_EQ(0, EndLaunchedGroupsNow(kBoundMs));
  EXPECT_TRUE(DirectoryExists(profile.GetPath()));
}

TEST(RemoveTreeNowTest, RemovesADeepTreeWithoutFollowingLinks) {
  ScopedTempDir root;
  ASSERT_TRUE(root.CreateUniqueTempDir());
  const FilePath tree = root.GetPath().Append("tree");
  const FilePath elsewhere = root.GetPath().Append("elsewhere");
  ASSERT_TRUE(CreateDirectory(elsewhere));
  FillProfile(tree, elsewhere);
  // More entries than one read of the directory returns, in several levels.
  FilePath deep = tree;
  for (int level = 0; level < 5; ++level) {
    deep = deep.Append("level");
    ASSERT_TRUE(CreateDirectory(deep));
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(WriteFile(
          deep.Append("a-long-file-name-" + std::to_string(i)), "x"));
    }
  }
  EXPECT_TRUE(internal::RemoveTreeNow(tree.value().c_str(),
                                      NowNs() + 10000000000LL));
  EXPECT_FALSE(PathExists(tree));
  EXPECT_TRUE(PathExists(elsewhere.Append("keep")));
}

}  // namespace
}  // namespace base
