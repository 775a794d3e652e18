/*
 * Launches programs through fork and exec, either as long-running peers or as commands whose
 * output is collected, and supplies the ports, files, certificates and ratio lines used around
 * them. PeerProcess::Start and RunCommand share ExecArgs and ExecChild, so their children get the
 * same set-up and differ only in where the output goes. Port checks read the kernel's socket
 * tables under /proc/net instead of connecting, so a waiting caller sends the peer no traffic.
 * MakeCertificates and VersionOf are built on RunCommand.
 */
#include "bench/network/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace bench {
namespace {

namespace fs = std::filesystem;

// `argv` as execvp takes it, made before forking: the child of a process
// with threads must not allocate.
std::vector<char*> ExecArgs(const std::vector<std::string>& argv) {
  // The result points into the strings of `argv`, which must stay alive and unchanged until the
  // exec. The closing null is how execvp finds the end of the list.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  return args;
}

// In a forked child: its own process group, killed with its parent, stdin
// from /dev/null and stdout and stderr to `output`, then execvp of `args`;
// never returns.
[[noreturn]] void ExecChild(const std::vector<char*>& args, int output) {
  // The group's id becomes the child's own pid, so a later kill of the negative pid also reaches
  // whatever the program itself starts.
  setpgid(0, 0);
  // The setting survives exec. Linux sends the signal when the thread that forked ends, even if
  // the rest of the process lives on.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const int null = open("/dev/null", O_RDONLY);
  dup2(null, STDIN_FILENO);
  // The copies made by dup2 lack the close-on-exec flag, so they stay open in the new program
  // while the caller's original descriptor closes.
  dup2(output, STDOUT_FILENO);
  dup2(output, STDERR_FILENO);
  execvp(args[0], args.data());
  // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers inherited from
  // the parent, which would otherwise run or be written twice.
  _exit(127);
}

// Binds to port 0 so that the kernel picks a port, then asks which one it was. The socket is
// closed before returning, so the port is not reserved. 0 means failure.
uint16_t FreePort(int type) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Whether /proc/net/{tcp,udp} lists a socket bound to 127.0.0.1:`port`:
// for TCP, listening; for UDP, connected to no peer. (Another program's
// UDP client socket may hold the same local port, drawn from the same
// range: it is no server, and datagrams sent to it are refused.)
bool PortListed(const char* table, uint16_t port, bool listening) {
  std::ifstream in(std::string("/proc/net/") + table);
  char wanted[32];
  // The kernel prints the address as a hex word in little-endian order and the port in plain hex:
  // port 8080 gives "0100007F:1F90".
  snprintf(wanted, sizeof(wanted), "0100007F:%04X", port);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    char local[64], remote[64], state[8];
    // The slot number is skipped and not counted, so three fields make a full match. Each width
    // leaves room for the terminating null.
    if (sscanf(line.c_str(), "%*d: %63s %63s %7s", local, remote, state) != 3)
      continue;
    if (std::string(local) != wanted) continue;
    if (listening ? std::string(state) == "0A"
                  : std::string(remote) == "00000000:0000")
      return true;
  }
  return false;
}

// Polls every 10 ms until the deadline. `listed` is a plain function pointer, so the lambdas
// passed in cannot capture and receive the port as an argument.
bool WaitFor(bool (*listed)(uint16_t), uint16_t port, int seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (listed(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string pattern =
      (fs::temp_directory_path() / ("zv-bench-" + prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name. On failure path_
  // stays empty, which ok() reports and the destructor checks before removing anything.
  if (mkdtemp(pattern.data())) path_ = pattern;
}

ScratchDir::~ScratchDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

bool ScratchDir::Write(const std::string& name,
                       const std::string& contents) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary);
  out << contents;
  return static_cast<bool>(out);
}

bool PeerProcess::Start(const std::vector<std::string>& argv,
                        const std::string& log_file) {
  // An object holds at most one process, so a running peer is killed and reaped first. True means
  // only that the fork worked: a program that cannot be executed shows up as a child exiting with
  // 127.
  Stop();
  const int log = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                       0644);
  if (log < 0) return false;
  const std::vector<char*> args = ExecArgs(argv);
  const pid_t pid = fork();
  if (pid == 0) ExecChild(args, log);
  close(log);
  if (pid < 0) return false;
  // Parent and child both set the group, so it exists whichever runs first and a Stop() right
  // after Start() finds it.
  setpgid(pid, pid);
  pid_ = pid;
  return true;
}

void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  // Reaps the child so that no zombie remains. Clearing pid_ afterwards makes a second Stop()
  // harmless and keeps it from signalling a reused pid.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

CommandResult RunCommand(const std::vector<std::string>& argv,
                         int timeout_seconds) {
  CommandResult result;
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return result;
  const std::vector<char*> args = ExecArgs(argv);
  const Stopwatch watch;
  const pid_t pid = fork();
  if (pid == 0) ExecChild(args, pipe_fds[1]);
  // While the parent held this write end, read would never report end of file.
  close(pipe_fds[1]);
  if (pid < 0) {
    close(pipe_fds[0]);
    return result;
  }
  setpgid(pid, pid);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The remainder is cut to whole milliseconds, so 0.4 ms left counts as expired and poll never
    // gets a negative timeout, which would mean waiting forever.
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      break;
    }
    pollfd poll_fd = {pipe_fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check.
    if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t read_bytes = read(pipe_fds[0], buffer, sizeof(buffer));
    if (read_bytes <= 0) break;
    result.output.append(buffer, static_cast<size_t>(read_bytes));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.seconds = watch.Seconds();
  // A command killed by a signal, as on timeout, yields -1 but keeps the output read so far.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

uint16_t FreeTcpPort() { return FreePort(SOCK_STREAM); }
uint16_t FreeUdpPort() { return FreePort(SOCK_DGRAM); }

bool WaitForTcpPort(uint16_t port, int seconds) {
  return WaitFor([](uint16_t p) { return PortListed("tcp", p, true); }, port,
                 seconds);
}

bool WaitForUdpPort(uint16_t port, int seconds) {
  return WaitFor([](uint16_t p) { return PortListed("udp", p, false); }, port,
                 seconds);
}

bool MakeCertificates(const std::string& dir, const std::string& name) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(dir + "/server.ext")
      << "subjectAltName=DNS:" << name << ",IP:127.0.0.1\n"
      << "extendedKeyUsage=serverAuth\n";
  const std::string key = "ec:" + dir + "/params.pem";
  // The order matters: both keys use the curve parameters, signing needs the CA and the request,
  // and the DER copy is made from ca.pem.
  const std::vector<std::vector<std::string>> commands = {
      {"openssl", "ecparam", "-name", "prime256v1", "-out", dir + "/params.pem"},
      {"openssl", "req", "-x509", "-newkey", key, "-nodes", "-keyout",
       dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj",
       "/CN=Benchmark Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign"},
      {"openssl", "req", "-newkey", key, "-nodes", "-keyout",
       dir + "/server.key", "-out", dir + "/server.csr", "-subj", "/CN=" + name},
      {"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA",
       dir + "/ca.pem", "-CAkey", dir + "/ca.key", "-CAcreateserial", "-days",
       "2", "-out", dir + "/server.pem", "-extfile", dir + "/server.ext"},
      {"openssl", "x509", "-in", dir + "/ca.pem", "-outform", "DER", "-out",
       dir + "/ca.der"},
  };
  for (const auto& command : commands) {
    const CommandResult result = RunCommand(command, 60);
    if (result.exit_code != 0) {
      fprintf(stderr, "%s failed:\n%s\n", command[1].c_str(),
              result.output.c_str());
      return false;
    }
  }
  return true;
}

std::string VersionOf(const std::vector<std::string>& argv) {
  const CommandResult result = RunCommand(argv, 30);
  // Without a newline find gives npos, and substr then returns the whole output.
  return result.output.substr(0, result.output.find('\n'));
}

void PrintRatio(const std::string& name, const std::string& anchor,
                double ours, double theirs) {
  // Catching zero here also keeps the division below defined. Rates of 150 and 100 print 1.50.
  if (ours <= 0 || theirs <= 0) {
    printf("%s ratio to %s: failed (ours %.1f, %s %.1f)\n", name.c_str(),
           anchor.c_str(), ours, anchor.c_str(), theirs);
  } else {
    printf("%s ratio to %s: %.2f\n", name.c_str(), anchor.c_str(),
           ours / theirs);
  }
  fflush(stdout);
}

void PrintRatioValue(const std::string& name, const std::string& anchor,
                     double ratio) {
  if (ratio > 0) {
    printf("%s ratio to %s: %.2f\n", name.c_str(), anchor.c_str(), ratio);
  } else {
    printf("%s ratio to %s: failed\n", name.c_str(), anchor.c_str());
  }
  fflush(stdout);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

}  // namespace bench
