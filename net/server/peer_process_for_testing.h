// Tests only: runs a client program (python3, node, curl) against a server
// that lives on the calling thread.
//
// The child runs while the calling thread keeps running its tasks, so a
// server on this thread answers it; RunPeerProcess returns once the child
// has exited and its standard output is read, or kills it when the
// deadline passes. The child is always reaped.
#ifndef NET_SERVER_PEER_PROCESS_FOR_TESTING_H_
#define NET_SERVER_PEER_PROCESS_FOR_TESTING_H_

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace net::test {

struct PeerResult {
  int exit_code = -1;
  std::string output;  // The child's standard output.
};

// The repository root: where ctest runs the tests, or AR_SOURCE_ROOT.
inline std::string SourceRootForTesting() {
  const char* root = std::getenv("AR_SOURCE_ROOT");
  return root ? root : ".";
}

inline PeerResult RunPeerProcess(
    const std::vector<std::string>& argv,
    base::TimeDelta deadline = base::TimeDelta::FromSeconds(60)) {
  PeerResult result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe failed";
    return result;
  }
  base::LaunchOptions options;
  options.descriptor_remaps = {{pipe_fds[1], STDOUT_FILENO}};
  options.die_with_parent = true;
  options.environment_changes["NODE_PATH"] =
      SourceRootForTesting() + "/node_modules";
  base::Process child = base::LaunchProcess(argv, options);
  close(pipe_fds[1]);
  if (!child.IsValid()) {
    close(pipe_fds[0]);
    ADD_FAILURE() << "cannot start " << argv[0];
    return result;
  }

  base::RunLoop loop;
  base::SingleUseClosure quit = loop.QuitClosure();
  // Reads until the child closes its output, reaps it, then wakes the loop.
  std::atomic<bool> done{false};
  std::thread reader([&result, &child, &quit, &done, fd = pipe_fds[0]] {
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof(chunk))) > 0) result.output.append(chunk, n);
    close(fd);
    if (!child.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                      &result.exit_code)) {
      child.Terminate(1, true);
    }
    done = true;
    std::move(quit).Run();
  });
  base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
      FROM_HERE, loop.QuitClosure(), deadline);
  loop.Run();
  if (!done) {
    ADD_FAILURE() << argv[0] << " did not finish in time";
    // End the child so that the reader finishes.
    child.Terminate(1, false);
  }
  reader.join();
  EXPECT_EQ(0, result.exit_code) << argv[0] << " printed:\n" << result.output;
  return result;
}

}  // namespace net::test

#endif  // NET_SERVER_PEER_PROCESS_FOR_TESTING_H_
