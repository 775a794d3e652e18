// Tests only: a child process that a test talks to (a WebSocket or HTTP
// peer, a pipe echo, a client program run against a server of the test),
// started with its standard output on a pipe so that the test can read what
// it announces (such as the port it listens on). The child is killed and
// reaped when the object goes.
//
// RunPeerProcess runs a client program to its end while the calling thread
// keeps running its tasks, so that a server living on that thread answers it.

#ifndef BASE_TEST_PEER_PROCESS_FOR_TESTING_H_
#define BASE_TEST_PEER_PROCESS_FOR_TESTING_H_

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/run_loop.h"
#include "base/task/single_thread_task_runner.h"
#include "base/time/time.h"
#include "gtest/gtest.h"

namespace base {

class PeerProcessForTesting {
 public:
  PeerProcessForTesting() = default;
  PeerProcessForTesting(const PeerProcessForTesting&) = delete;
  PeerProcessForTesting& operator=(const PeerProcessForTesting&) = delete;
  ~PeerProcessForTesting() { Stop(); }

  // The repository root the test runs from (where ctest starts it, or
  // AR_SOURCE_ROOT); node finds its packages there.
  static std::string SourceRoot() {
    const char* root = std::getenv("AR_SOURCE_ROOT");
    return root && *root ? root : ".";
  }

  // Starts `argv`. `options` may carry more remaps; standard output is
  // added.
  [[nodiscard]] bool Start(const std::vector<std::string>& argv,
             base::LaunchOptions options = base::LaunchOptions()) {
    base::ScopedFile write_end;
    if (!base::CreatePipe(&stdout_, &write_end, false)) return false;
    options.descriptor_remaps.emplace_back(write_end.Get(), STDOUT_FILENO);
    options.environment_changes["NODE_PATH"] = SourceRoot() + "/node_modules";
    options.die_with_parent = true;
    process_ = base::LaunchProcess(argv, options);
    return process_.IsValid();
  }

  // One line of the child's standard output, without its line break;
  // nothing when none is complete within `timeout` or the output ended.
  [[nodiscard]] std::optional<std::string> ReadLine(base::TimeDelta timeout) {
    const base::MonotonicTime end = base::MonotonicNow() + timeout;
    while (true) {
      size_t newline = buffered_.find('\n');
      if (newline != std::string::npos) {
        std::string line = buffered_.substr(0, newline);
        buffered_.erase(0, newline + 1);
        return line;
      }
      const base::TimeDelta left = end - base::MonotonicNow();
      if (left <= base::TimeDelta()) return std::nullopt;
      pollfd entry = {stdout_.Get(), POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.InMilliseconds()) + 1) <= 0)
        continue;
      char chunk[512];
      ssize_t count = read(stdout_.Get(), chunk, sizeof(chunk));
      if (count <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<size_t>(count));
    }
  }

  // Reads the rest of the output on another thread while this thread runs
  // its tasks, then reaps the child. False when the child did not finish
  // within `deadline`; it is killed then.
  [[nodiscard]] bool RunToExit(base::TimeDelta deadline, int* exit_code,
                 std::string* output) {
    *output = std::move(buffered_);
    buffered_.clear();
    base::RunLoop loop;
    base::SingleUseClosure quit = loop.QuitClosure();
    std::atomic<bool> done{false};
    std::thread reader([this, exit_code, output, &quit, &done] {
      char chunk[4096];
      ssize_t n;
      while ((n = read(stdout_.Get(), chunk, sizeof(chunk))) > 0)
        output->append(chunk, static_cast<size_t>(n));
      if (!process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                           exit_code)) {
        // Killing is the last resort here; a child that survives it is
        // left to the test process's exit.
        (void)process_.Terminate(1, true);
      }
      done = true;
      std::move(quit).Run();
    });
    base::GetCurrentSingleThreadTaskRunner()->PostDelayedTask(
        FROM_HERE, loop.QuitClosure(), deadline);
    loop.Run();
    // A child past its deadline is ended so that the reader finishes.
    // The caller learns of the deadline from the false result.
    if (!done) (void)process_.Terminate(1, false);
    reader.join();
    process_ = base::Process();
    return done;
  }

  // Whether the child ended within `timeout` (then it is reaped).
  [[nodiscard]] bool WaitForExit(base::TimeDelta timeout, int* exit_code) {
    if (!process_.IsValid()) return true;
    if (!process_.WaitForExitWithTimeout(timeout, exit_code)) return false;
    process_ = base::Process();
    return true;
  }

  void Stop() {
    if (process_.IsValid() && process_.Pid() > 0) {
      // Stopping is cleanup with nobody to report to: a peer that will not
      // end is left to the test process's exit.
      (void)process_.Terminate(3, false);
      (void)process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                            nullptr);
    }
    process_ = base::Process();
  }

  const base::Process& process() const { return process_; }

 private:
  base::Process process_;
  base::ScopedFile stdout_;
  std::string buffered_;
};

struct PeerResult {
  int exit_code = -1;
  std::string output;  // The child's standard output.
};

// Runs `argv` to its end (see above) and expects it to exit with 0.
[[nodiscard]] inline PeerResult RunPeerProcess(
    const std::vector<std::string>& argv,
    base::TimeDelta deadline = base::TimeDelta::FromSeconds(60)) {
  PeerResult result;
  PeerProcessForTesting peer;
  if (!peer.Start(argv)) {
    ADD_FAILURE() << "cannot start " << argv[0];
    return result;
  }
  if (!peer.RunToExit(deadline, &result.exit_code, &result.output))
    ADD_FAILURE() << argv[0] << " did not finish in time";
  EXPECT_EQ(0, result.exit_code) << argv[0] << " printed:\n" << result.output;
  return result;
}

}  // namespace base

#endif  // BASE_TEST_PEER_PROCESS_FOR_TESTING_H_
