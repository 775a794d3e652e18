// Debian server programs run by tests on loopback: finding them, and a
// peer process started on a free 127.0.0.1 port with a time limit. Tests
// only.

#ifndef NET_SOCKET_POOLS_LOOPBACK_PEER_TEST_SUPPORT_H_
#define NET_SOCKET_POOLS_LOOPBACK_PEER_TEST_SUPPORT_H_

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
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

// The contents of a file under /proc, read with plain reads: a process
// that ends meanwhile leaves an empty or short text, never an error.
inline std::string ReadProcFile(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// Who holds the TCP socket listening on `port`, as far as this user can
// see: kNobody when no process it can look into holds one (another user's,
// or none at all), kGroup when a process of process group `group` or a
// descendant of its leader does, kOther when only other processes do.
enum class PortHolder { kNobody, kGroup, kOther };
inline PortHolder ListenerHolder(pid_t group, uint16_t port) {
  // The listening sockets' inodes, from the kernel's tables; a listener
  // on any address takes connections to 127.0.0.1.
  char suffix[8];
  snprintf(suffix, sizeof(suffix), ":%04X", port);
  std::vector<std::string> wanted;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream in(ReadProcFile(table));
    std::string line;
    std::getline(in, line);  // The column names.
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid,
          timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >>
          retransmits >> uid >> timeout >> inode;
      const size_t n = strlen(suffix);
      if (state == "0A" /* LISTEN */ && local.size() > n &&
          local.compare(local.size() - n, n, suffix) == 0) {
        wanted.push_back("socket:[" + inode + "]");
      }
    }
  }
  if (wanted.empty()) return PortHolder::kNobody;
  // Every process's parent and group, then the descriptors of each.
  struct Entry {
    pid_t parent = 0;
    pid_t group = 0;
  };
  std::map<pid_t, Entry> processes;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
      if (pid <= 0) continue;
      const std::string text =
          ReadProcFile("/proc/" + std::string(entry->d_name) + "/stat");
      // The command name, in parentheses, may hold spaces.
      const size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 1));
      std::string state;
      Entry fields;
      rest >> state >> fields.parent >> fields.group;
      processes[pid] = fields;
    }
    closedir(proc);
  }
  auto ours = [&](pid_t pid) {
    for (int depth = 0; pid > 1 && depth < 64; ++depth) {
      auto it = processes.find(pid);
      if (pid == group ||
          (it != processes.end() && it->second.group == group)) {
        return true;
      }
      pid = it != processes.end() ? it->second.parent : 0;
    }
    return false;
  };
  PortHolder holder = PortHolder::kNobody;
  for (const auto& [pid, fields] : processes) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(fds.c_str());
    if (!dir) continue;  // Another user's.
    bool holds = false;
    while (dirent* entry = readdir(dir)) {
      char target[64];
      const std::string link = fds + "/" + entry->d_name;
      const ssize_t size = readlink(link.c_str(), target, sizeof(target) - 1);
      if (size <= 0) continue;
      target[size] = 0;
      for (const std::string& socket : wanted) holds |= socket == target;
    }
    closedir(dir);
    if (!holds) continue;
    if (ours(pid)) return PortHolder::kGroup;
    holder = PortHolder::kOther;
  }
  return holder;
}

inline std::string ReadOrEmpty(const base::FilePath& path) {
  std::string contents;
  // The name says it: a file that cannot be read gives the empty text.
  (void)base::ReadFileToString(path, &contents);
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
  // ends before listening, or whose port another program listens on first
  // (it took the port in between), is started again on another port, a
  // few times. Fails the test otherwise.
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
      bool taken = false;
      while (!ended && !taken && base::MonotonicNow() < deadline) {
        if (LoopbackPortAccepts(port_)) {
          // What accepts may be another program's listener, on the port
          // it took before this peer could bind it.
          taken = ListenerHolder(process_.Pid(), port_) == PortHolder::kOther;
          if (!taken) return;
          continue;
        }
        ended = HasEnded();
        if (!ended) usleep(10 * 1000);
      }
      Stop();
      if (!ended && !taken) {
        FAIL() << argv[0] << " did not listen on port " << port_
               << " within 20 s; it wrote:\n"
               << ReadOrEmpty(output_);
      }
    }
    FAIL() << "the peer ended or lost its port before listening, three "
              "times; it wrote:\n"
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
    // Cleanup: a peer that will not end is left to the test's exit.
    (void)process_.WaitForExitWithTimeout(base::TimeDelta::FromSeconds(30),
                                          nullptr);
    process_ = base::Process();
  }

  uint16_t port() const { return port_; }

 private:
  [[nodiscard]] bool Launch(const std::vector<std::string>& argv,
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
