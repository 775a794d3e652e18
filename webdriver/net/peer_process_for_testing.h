// A child process that a test talks to (a WebSocket or HTTP peer, a pipe
// echo), started with its standard output on a pipe so that the test can
// read what it announces (such as the port it listens on). The child is
// killed and reaped when the object goes.

#ifndef WEBDRIVER_NET_PEER_PROCESS_FOR_TESTING_H_
#define WEBDRIVER_NET_PEER_PROCESS_FOR_TESTING_H_

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/time/time.h"

namespace webdriver {

class PeerProcessForTesting {
 public:
  PeerProcessForTesting() = default;
  PeerProcessForTesting(const PeerProcessForTesting&) = delete;
  PeerProcessForTesting& operator=(const PeerProcessForTesting&) = delete;
  ~PeerProcessForTesting() { Stop(); }

  // The repository root the test runs from; node finds its packages there.
  static std::string SourceRoot() {
    const char* root = std::getenv("AR_SOURCE_ROOT");
    return root && *root ? root : ".";
  }

  // Starts `argv`. `options` may carry more remaps; standard output is
  // added.
  bool Start(const std::vector<std::string>& argv,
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
  std::optional<std::string> ReadLine(base::TimeDelta timeout) {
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

  // Whether the child ended within `timeout` (then it is reaped).
  bool WaitForExit(base::TimeDelta timeout, int* exit_code) {
    if (!process_.IsValid()) return true;
    if (!process_.WaitForExitWithTimeout(timeout, exit_code)) return false;
    process_ = base::Process();
    return true;
  }

  void Stop() {
    if (process_.IsValid() && process_.Pid() > 0) {
      process_.Terminate(3, false);
      process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30), nullptr);
    }
    process_ = base::Process();
  }

  const base::Process& process() const { return process_; }

 private:
  base::Process process_;
  base::ScopedFile stdout_;
  std::string buffered_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_NET_PEER_PROCESS_FOR_TESTING_H_
