// What the network benchmarks share: a scratch directory, peer programs
// started on loopback and stopped at the end, commands run to their end
// with their output, free ports, test certificates made by the openssl
// command, and the one line each benchmark prints.

#ifndef BENCH_NETWORK_BENCH_SUPPORT_H_
#define BENCH_NETWORK_BENCH_SUPPORT_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// How much work each benchmark does: the full run by hand, or a smoke run
// that only shows every road still works.
struct BenchOptions {
  bool smoke = false;
  // Rounds of (ours, anchor) taken in turn; the best of each side counts.
  int rounds = 3;
};

// A directory under the temporary directory, removed with its contents.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  bool ok() const { return !path_.empty(); }
  // Writes `contents` to `name` inside the directory.
  bool Write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

// A peer program in a process group of its own, its output appended to a
// log file; killed with its group when stopped or destroyed, and when the
// benchmark dies.
class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { Stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Start(const std::vector<std::string>& argv, const std::string& log_file);
  void Stop();
  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A command run to its end (or killed after `timeout_seconds`).
struct CommandResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
  double seconds = 0;
};
CommandResult RunCommand(const std::vector<std::string>& argv,
                         int timeout_seconds = 600);

// Ports on 127.0.0.1 nothing was bound to a moment ago.
uint16_t FreeTcpPort();
uint16_t FreeUdpPort();
// Waits up to `seconds` for a listener on 127.0.0.1:`port`.
bool WaitForTcpPort(uint16_t port, int seconds = 20);
bool WaitForUdpPort(uint16_t port, int seconds = 20);

// A test CA and a server certificate it signed for `name` (also valid for
// 127.0.0.1), made by the openssl command in `dir`: ca.pem, ca.der,
// server.key, server.pem.
bool MakeCertificates(const std::string& dir, const std::string& name);

// The first line of `argv`'s output: a peer's version for the report.
std::string VersionOf(const std::vector<std::string>& argv);

class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                         start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Prints "`name` ratio to `anchor`: R" with R = ours / theirs (both rates,
// higher is better), or a failure line when either side did nothing.
void PrintRatio(const std::string& name, const std::string& anchor,
                double ours, double theirs);

// The same line for a ratio already worked out (0 when it could not be).
void PrintRatioValue(const std::string& name, const std::string& anchor,
                     double ratio);

// The whole contents of `path`, empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Holds the best rate seen of one side over the rounds.
struct BestRate {
  double best = 0;
  void Add(double rate) {
    if (rate > best) best = rate;
  }
};

}  // namespace bench

#endif  // BENCH_NETWORK_BENCH_SUPPORT_H_
