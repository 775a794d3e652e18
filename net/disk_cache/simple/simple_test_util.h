// Test helpers shared by the simple store's tests.

#ifndef NET_DISK_CACHE_SIMPLE_SIMPLE_TEST_UTIL_H_
#define NET_DISK_CACHE_SIMPLE_SIMPLE_TEST_UTIL_H_

#include <dirent.h>

#include <set>
#include <string>

#include "base/files/file_path.h"
#include "gtest/gtest.h"
#include "base/test/peer_process_for_testing.h"

namespace disk_cache::test {

// Returns the direct children's names, directories included, without descending into them. A
// directory that can't be opened gives the same empty set as an empty one.
inline std::set<std::string> FileNamesIn(const base::FilePath& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.value().c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
  }
  return names;
}

// The independent reader accepts every file of the directory.
inline void ExpectReaderAccepts(const base::FilePath& dir) {
  const std::string script = base::PeerProcessForTesting::SourceRoot() +
                             "/net/disk_cache/simple/testdata/check_simple_cache_dir.py";
  const base::PeerResult result =
      base::RunPeerProcess({"python3", script, dir.value()});
  // rfind with position 0 can match only at the very start, so this is a prefix test: "ok 3" gives
  // 0, while "not ok 3" gives npos and fails with the peer's output as the message.
  EXPECT_EQ(0u, result.output.rfind("ok ", 0)) << result.output;
}

}  // namespace disk_cache::test

#endif  // NET_DISK_CACHE_SIMPLE_SIMPLE_TEST_UTIL_H_
