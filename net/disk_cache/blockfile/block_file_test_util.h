// Test helpers of the block-file store: the independent reader of its
// directory format. Tests only.

#ifndef NET_DISK_CACHE_BLOCKFILE_BLOCK_FILE_TEST_UTIL_H_
#define NET_DISK_CACHE_BLOCKFILE_BLOCK_FILE_TEST_UTIL_H_

#include <string>
#include <utility>
#include <vector>

#include "base/files/file_path.h"
#include "base/test/peer_process_for_testing.h"
#include "gtest/gtest.h"

namespace disk_cache::test {

// What the reader, written from the format alone, says of the directory
// of a closed store: "ok <n> entries", or one line per fault. `args` adds
// its checks ("--clean"; "--cells", "131072").
inline std::string BlockFileReaderVerdict(const base::FilePath& dir,
                                          std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {
      "python3",
      base::PeerProcessForTesting::SourceRoot() +
          "/net/disk_cache/blockfile/testdata/check_block_cache_dir.py",
      dir.value()};
  argv.insert(argv.end(), args.begin(), args.end());
  base::PeerProcessForTesting peer;
  if (!peer.Start(argv)) return "the reader did not start";
  int exit_code = -1;
  std::string output;
  if (!peer.RunToExit(base::TimeDelta::FromSeconds(60), &exit_code, &output))
    return "the reader did not finish";
  // A verdict of "ok" with a failing exit would be a reader fault.
  if ((exit_code == 0) != (output.rfind("ok ", 0) == 0))
    return "exit " + std::to_string(exit_code) + ": " + output;
  return output;
}

inline void ExpectBlockFileReaderAccepts(const base::FilePath& dir,
                                         std::vector<std::string> args = {}) {
  const std::string verdict = BlockFileReaderVerdict(dir, std::move(args));
  EXPECT_EQ(0u, verdict.rfind("ok ", 0)) << verdict;
}

}  // namespace disk_cache::test

#endif  // NET_DISK_CACHE_BLOCKFILE_BLOCK_FILE_TEST_UTIL_H_
