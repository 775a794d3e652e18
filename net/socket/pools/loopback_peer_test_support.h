// Debian server programs run by tests on loopback: finding them, and a
// peer process started on a free 127.0.0.1 port with a time limit. Tests
// only.

#ifndef NET_SOCKET_POOLS_LOOPBACK_PEER_TEST_SUPPORT_H_
#define NET_SOCKET_POOLS_LOOPBACK_PEER_TEST_SUPPORT_H_

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "net/socket/socket_test_support.h"

namespace net::test {

// The path of `name` on PATH or in the system directories (danted is in
// /usr/sbin, which a user's PATH may leave out); empty when not found.
inline std::string FindProgram(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs =
      std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin";
  std::stringstream stream(dirs);
  std::string dir;
  while (std::getline(stream, dir, ':')) {
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

// Whether something accepts a connection on 127.0.0.1:`port` now.
inline bool LoopbackPortAccepts(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool accepted =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return accepted;
}

inline std::string ReadOrEmpty(const base::FilePath& path) {
  std::string contents;
  base::ReadFileToString(path, &contents);
  return contents;
}

// A server program on loopback, in its own process group, its standard
// output and error in a file. It gets SIGKILL when the test process ends,
// however that happens, and the whole group (forked helpers included) gets
// it at Stop or when the peer has run for 120 s, which also ends a test
// that would wait for it forever.
class LoopbackPeer {
 public:
  LoopbackPeer() = default;
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;
  ~LoopbackPeer() { Stop(); }

  // Starts the program that `make_argv` gives for a free loopback port and
  // waits, polling within a deadline, until it listens there. A peer that
  // ends before listening (another process took the port in between) is
  // started again on another port, a few times. Fails the test otherwise.
  void StartOnFreePort(
      const std::function<std::vector<std::string>(uint16_t)>& make_argv,
      const base::FilePath& output,
      const base::EnvironmentChanges& environment = {}) {
    output_ = output;
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = test::UnusedLoopbackPort();
      std::vector<std::string> argv = make_argv(port_);
      ASSERT_TRUE(Launch(argv, environment)) << "cannot start " << argv[0];
      const base::MonotonicTime deadline =
          base::MonotonicNow() + base::TimeDelta::FromSeconds(20);
      bool ended = false;
      while (!ended && base::MonotonicNow() < deadline) {
        if (LoopbackPortAccepts(port_)) return;
        ended = HasEnded();
        if (!ended) usleep(10 * 1000);
      }
      Stop();
      if (!ended) {
        FAIL() << argv[0] << " did not listen on port " << port_
               << " within 20 s; it wrote:\n"
               << ReadOrEmpty(output_);
      }
    }
    FAIL() << "the peer ended before listening, three times; it wrote:\n"
           << ReadOrEmpty(output_);
  }

  void Stop() {
    if (!process_.IsValid()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    stopping_changed_.notify_all();
    watchdog_.join();
    // The group's leader is not reaped yet, so its id still names the
    // group.
    kill(-process_.Pid(), SIGKILL);
    process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30), nullptr);
    process_ = base::Process();
  }

  uint16_t port() const { return port_; }

 private:
  bool Launch(const std::vector<std::string>& argv,
              const base::EnvironmentChanges& environment) {
    int out = open(output_.value().c_str(),
                   O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0) return false;
    base::LaunchOptions options;
    options.descriptor_remaps = {{out, STDOUT_FILENO}, {out, STDERR_FILENO}};
    options.environment_changes = environment;
    options.own_process_group = true;
    options.die_with_parent = true;
    process_ = base::LaunchProcess(argv, options);
    close(out);
    if (!process_.IsValid()) return false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = false;
    }
    const pid_t group = process_.Pid();
    watchdog_ = std::thread([this, group] {
      std::unique_lock<std::mutex> lock(mutex_);
      // Stop reaps the leader only after this thread ends, so the group
      // id cannot name another group here.
      if (!stopping_changed_.wait_for(lock, std::chrono::seconds(120),
                                      [this] { return stopping_; })) {
        kill(-group, SIGKILL);
      }
    });
    return true;
  }

  // Whether the peer has ended, without reaping it.
  bool HasEnded() const {
    siginfo_t info = {};
    return waitid(P_PID, process_.Pid(), &info, WEXITED | WNOHANG | WNOWAIT) ==
               0 &&
           info.si_pid == process_.Pid();
  }

  base::FilePath output_;
  base::Process process_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;  // guarded by `mutex_`
  std::thread watchdog_;
};

}  // namespace net::test

#endif  // NET_SOCKET_POOLS_LOOPBACK_PEER_TEST_SUPPORT_H_
