// AddressInfo and DnsReloader on the real C-library resolver, and the
// resolve program over the host resolver manager, against DNS servers on
// loopback. Each test re-runs itself inside private mount and
// network namespaces (loopback only, its own /etc/resolv.conf), so that no
// query can leave the machine and the host's configuration is untouched.
// Skipped where namespaces cannot be created.

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/dns/address_info.h"
#include "net/dns/dns_reloader.h"
#include "net/dns/dns_transaction_test_util.h"

namespace net {
namespace {

constexpr char kChildMarker[] = "ZV_DNS_NAMESPACE_CHILD";
constexpr char kDnsmasq[] = "/usr/sbin/dnsmasq";
// Upper bound for one whole namespaced test run.
constexpr char kChildTimeLimit[] = "60";

bool InNamespaceChild() { return getenv(kChildMarker) != nullptr; }

// Starts `argv`; with `quiet` its output goes to /dev/null. The child dies
// with this process. Returns its pid, or -1.
pid_t Spawn(const std::vector<std::string>& argv, bool quiet,
            bool mark_child = false) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (quiet) {
    FILE* null = fopen("/dev/null", "w");
    if (null) {
      dup2(fileno(null), STDOUT_FILENO);
      dup2(fileno(null), STDERR_FILENO);
    }
  }
  if (mark_child) setenv(kChildMarker, "1", 1);
  std::vector<char*> args;
  for (const std::string& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

// The exit code of `pid`, or -1 when it did not exit normally.
int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& argv, bool quiet) {
  const pid_t pid = Spawn(argv, quiet);
  return pid < 0 ? -1 : WaitFor(pid);
}

std::string SelfPath() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return length > 0 ? std::string(path, length) : std::string();
}

std::string CurrentTestName() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

addrinfo StreamHints(int family, int flags) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  return hints;
}

std::vector<std::string> SortedAddresses(const EndpointList& list) {
  std::vector<std::string> texts;
  for (const IPEndPoint& endpoint : list) {
    texts.push_back(endpoint.address().ToString());
  }
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The resolve program (net/dns/resolve_main.cc) as the build made it.
constexpr char kResolveProgram[] = ZV_RESOLVE_PROGRAM;
// Upper bound for one run of it, below the namespaced run's limit (the
// program's own limit for an answer, 60 s, would outlast that run).
constexpr char kResolveTimeLimit[] = "20";

struct ProgramRun {
  // -1: killed or not run.
  int exit_code = -1;
  std::vector<std::string> out_lines;
  std::string err;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Runs the resolve program with `args`, killed after kResolveTimeLimit,
// and collects what it writes to each stream. `wrapper` (such as strace and
// its options) runs the program.
ProgramRun RunResolve(const std::vector<std::string>& args,
                      const std::vector<std::string>& wrapper = {}) {
  ProgramRun run;
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    std::vector<std::string> argv = {"timeout", "-s", "KILL", kResolveTimeLimit};
    argv.insert(argv.end(), wrapper.begin(), wrapper.end());
    argv.push_back(kResolveProgram);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_args;
    for (std::string& arg : argv) c_args.push_back(arg.data());
    c_args.push_back(nullptr);
    execvp(c_args[0], c_args.data());
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  std::string texts[2];
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open_streams = pid > 0 ? 2 : 0;
  // `timeout` ends the program; this only guards against a stuck pipe.
  for (int rounds = 0; open_streams > 0 && rounds < 10000; ++rounds) {
    if (poll(fds, 2, 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        texts[i].append(buffer, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  close(out[0]);
  close(err[0]);
  if (pid > 0) run.exit_code = WaitFor(pid);
  run.out_lines = Lines(texts[0]);
  run.err = texts[1];
  return run;
}

// A DNS server for the "test" zone on one loopback address: names outside
// its records are NXDOMAIN, names outside the zone are refused.
class LoopbackDnsServer {
 public:
  LoopbackDnsServer(const std::string& address, const std::string& pid_file,
                    std::vector<std::string> records) {
    std::vector<std::string> argv = {kDnsmasq,
                                     "--conf-file=/dev/null",
                                     "--pid-file=" + pid_file,
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--port=53",
                                     "--listen-address=" + address,
                                     "--bind-interfaces",
                                     "--keep-in-foreground",
                                     "--local=/test/"};
    argv.insert(argv.end(), records.begin(), records.end());
    pid_ = Spawn(argv, /*quiet=*/true);
  }
  LoopbackDnsServer(const LoopbackDnsServer&) = delete;
  LoopbackDnsServer& operator=(const LoopbackDnsServer&) = delete;
  ~LoopbackDnsServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    WaitFor(pid_);
  }

  bool Running() const {
    int status = 0;
    return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
  }

 private:
  pid_t pid_ = -1;
};

class SystemResolutionNamespaceTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!InNamespaceChild()) return;
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(RunProgram({"ip", "link", "set", "lo", "up"}, false), 0);
    ASSERT_EQ(
        RunProgram({"ip", "addr", "add", "127.0.0.2/8", "dev", "lo"}, false),
        0);
    char dir[] = "/tmp/zv_dns_ns_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    resolv_conf_ = dir_ / "resolv.conf";
    WriteResolvConf("127.0.0.1", "");
    ASSERT_EQ(mount(resolv_conf_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND,
                    nullptr),
              0)
        << strerror(errno);
    secondary_ = std::make_unique<LoopbackDnsServer>(
        "127.0.0.2", (dir_ / "secondary.pid").string(),
        std::vector<std::string>{"--host-record=ready2.test,10.0.0.2",
                                 "--host-record=moved.test,10.2.2.2"});
    primary_ = std::make_unique<LoopbackDnsServer>(
        "127.0.0.1", (dir_ / "primary.pid").string(),
        std::vector<std::string>{
            "--host-record=ready.test,10.0.0.1",
            "--host-record=foo.test,10.1.2.3,fd00::5",
            "--host-record=v4.test,10.9.9.9",
            "--cname=alias.test,foo.test",
        });
    // Both must answer before a test starts; the primary is in use then.
    WriteResolvConf("127.0.0.2", "");
    ASSERT_TRUE(AwaitName("ready2.test", *secondary_));
    WriteResolvConf("127.0.0.1", "");
    ASSERT_TRUE(AwaitName("ready.test", *primary_));
  }

  void TearDown() override {
    if (!InNamespaceChild()) return;
    secondary_.reset();
    primary_.reset();
    umount("/etc/resolv.conf");
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // In the parent: runs the current test again in the namespaces and
  // reports whether it passed there. False means skipped.
  bool RanInNamespace() {
    if (InNamespaceChild()) return false;
    if (RunProgram({"unshare", "-m", "-n", "true"}, true) != 0) {
      skip_reason_ = "unshare -m -n refused (needs root with namespace rights)";
      return true;
    }
    if (access(kDnsmasq, X_OK) != 0) {
      skip_reason_ = "no dnsmasq at /usr/sbin/dnsmasq";
      return true;
    }
    const pid_t pid =
        Spawn({"timeout", "-s", "KILL", kChildTimeLimit, "unshare", "-m", "-n",
               SelfPath(), "--gtest_filter=" + CurrentTestName()},
              /*quiet=*/false, /*mark_child=*/true);
    EXPECT_EQ(WaitFor(pid), 0) << "the namespaced run failed (output above)";
    return true;
  }

  void WriteResolvConf(const std::string& server, const std::string& extra) {
    // Rewritten in place: the bind mount keeps pointing at this file. Each
    // version is longer than the last, so that the C library sees a change
    // even where file times are too coarse to tell two writes apart.
    std::ofstream file(resolv_conf_, std::ios::trunc);
    file << "nameserver " << server << "\noptions timeout:1 attempts:1\n"
         << extra << std::string(++resolv_conf_writes_, '#') << "\n";
  }

  // Resolves until `name` answers: the server needs a moment to bind.
  static bool AwaitName(const std::string& name,
                        const LoopbackDnsServer& server) {
    for (int attempt = 0; attempt < 1000 && server.Running(); ++attempt) {
      DnsReloader::Get().OnDnsChanged();
      DnsReloaderMaybeReload();
      if (AddressInfo::Get(name, StreamHints(AF_INET, 0)).info) return true;
      const timespec pause = {0, 10'000'000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }

  static AddressInfo::GetResult Resolve(const std::string& name, int family,
                                        int flags = 0) {
    DnsReloaderMaybeReload();
    return AddressInfo::Get(name, StreamHints(family, flags));
  }

  std::string skip_reason_;
  int resolv_conf_writes_ = 0;
  std::filesystem::path dir_;
  std::filesystem::path resolv_conf_;
  std::unique_ptr<LoopbackDnsServer> primary_;
  std::unique_ptr<LoopbackDnsServer> secondary_;
};

#define RUN_IN_NAMESPACE()                                     \
  do {                                                         \
    if (RanInNamespace()) {                                    \
      if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_; \
      return;                                                  \
    }                                                          \
  } while (false)

TEST_F(SystemResolutionNamespaceTest, ResolvesBothFamiliesOfAName) {
  RUN_IN_NAMESPACE();
  auto result = Resolve("foo.test", AF_UNSPEC);
  ASSERT_TRUE(result.info.has_value()) << result.os_error;
  EXPECT_EQ(result.error, OK);
  EXPECT_EQ(SortedAddresses(result.info->CreateAddressList()),
            (std::vector<std::string>{"10.1.2.3", "fd00::5"}));
  EXPECT_FALSE(result.info->IsAllLocalhostOfOneFamily());
}

// Answered from the hosts file; here a machine whose file lacks the name
// asks only the namespace's server, which does not know it either.
TEST_F(SystemResolutionNamespaceTest, LocalhostIsAllLocalhostOfOneFamily) {
  RUN_IN_NAMESPACE();
  auto result = Resolve("localhost", AF_INET);
  if (!result.info) GTEST_SKIP() << "localhost is not in the hosts file";
  EXPECT_TRUE(result.info->IsAllLocalhostOfOneFamily());
}

TEST_F(SystemResolutionNamespaceTest, CanonicalNameBecomesTheAlias) {
  RUN_IN_NAMESPACE();
  auto result = Resolve("alias.test", AF_INET, AI_CANONNAME);
  ASSERT_TRUE(result.info.has_value()) << result.os_error;
  const EndpointList list = result.info->CreateAddressList();
  EXPECT_EQ(SortedAddresses(list), std::vector<std::string>{"10.1.2.3"});
  EXPECT_EQ(list.aliases(), std::vector<std::string>{"foo.test"});
}

TEST_F(SystemResolutionNamespaceTest, MapsResolverFailures) {
  RUN_IN_NAMESPACE();
  const struct {
    const char* name;
    int family;
    int os_error;
    NetError error;
  } kCases[] = {
      {"missing.test", AF_UNSPEC, EAI_NONAME, ERR_NAME_NOT_RESOLVED},
      {"v4.test", AF_INET6, EAI_NODATA, ERR_NAME_NOT_RESOLVED},
      // The server refuses names outside its zone.
      {"elsewhere.example", AF_UNSPEC, EAI_AGAIN, ERR_NAME_RESOLUTION_FAILED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto result = Resolve(c.name, c.family);
    EXPECT_FALSE(result.info.has_value());
    EXPECT_EQ(result.os_error, c.os_error);
    EXPECT_EQ(result.error, c.error);
  }
}

// The whole road after a DNS change: the next lookup reaches the new server.
// The C library here also notices a rewritten resolv.conf by itself, so this
// does not tell a missing reload apart; DnsReloaderTest counts the reloads.
TEST_F(SystemResolutionNamespaceTest, UsesTheNewServerAfterADnsChange) {
  RUN_IN_NAMESPACE();
  EXPECT_EQ(Resolve("moved.test", AF_INET).os_error, EAI_NONAME);

  WriteResolvConf("127.0.0.2", "");
  DnsReloader::Get().OnDnsChanged();
  auto result = Resolve("moved.test", AF_INET);
  ASSERT_TRUE(result.info.has_value()) << result.os_error;
  EXPECT_EQ(SortedAddresses(result.info->CreateAddressList()),
            std::vector<std::string>{"10.2.2.2"});
}

// The resolve program: the manager's system task asks the server of
// resolv.conf. This namespace has no IPv6 route, but without a DNS client
// configuration the manager keeps both families (the IPv6 probe removes
// AAAA only where the configuration says local IPv6 is not used), so the
// C library's answer decides; only the IPv4 address is certain.
TEST_F(SystemResolutionNamespaceTest, ResolveProgramPrintsSystemEndpoints) {
  RUN_IN_NAMESPACE();
  ProgramRun single = RunResolve({"--port=8443", "v4.test"});
  EXPECT_EQ(single.exit_code, 0) << single.err;
  EXPECT_EQ(single.out_lines, std::vector<std::string>{"10.9.9.9:8443"});
  EXPECT_EQ(single.err, "");

  ProgramRun both = RunResolve({"foo.test"});
  EXPECT_EQ(both.exit_code, 0) << both.err;
  EXPECT_EQ(both.err, "");
  const std::set<std::string> allowed = {"10.1.2.3:80", "[fd00::5]:80"};
  const std::set<std::string> printed(both.out_lines.begin(),
                                      both.out_lines.end());
  EXPECT_EQ(printed.size(), both.out_lines.size()) << "an endpoint twice";
  EXPECT_TRUE(printed.contains("10.1.2.3:80"));
  for (const std::string& line : both.out_lines) {
    EXPECT_TRUE(allowed.contains(line)) << line;
  }
}

// With --dns-server the built-in client asks that server: a name only it
// knows resolves. Its configuration does not use local IPv6, so the IPv6
// probe decides the families, and this namespace has no IPv6 route: the
// client asks for A records only, and the AAAA record stays unread.
// A name the server does not have (NXDOMAIN) is not resolved, though the
// server of resolv.conf knows it: the system resolver is never asked.
TEST_F(SystemResolutionNamespaceTest, ResolveProgramUsesTheGivenDnsServer) {
  RUN_IN_NAMESPACE();
  test::DnsmasqPeer client_server(
      {"--local=/test/", "--host-record=client.test,10.7.7.7,fd00::7"});
  ASSERT_TRUE(client_server.started());
  const std::string server =
      "--dns-server=127.0.0.1:" + std::to_string(client_server.port());

  ProgramRun system = RunResolve({"client.test"});
  EXPECT_EQ(system.exit_code, 1) << "the system's server knows client.test";

  ProgramRun client = RunResolve({server, "--port=53", "client.test"});
  EXPECT_EQ(client.exit_code, 0) << client.err;
  EXPECT_EQ(client.out_lines, std::vector<std::string>{"10.7.7.7:53"});
  EXPECT_EQ(client.err, "");

  ProgramRun system_only = RunResolve({server, "foo.test"});
  EXPECT_EQ(system_only.exit_code, 1);
  EXPECT_TRUE(system_only.out_lines.empty());
  EXPECT_EQ(system_only.err, "resolve: foo.test: ERR_NAME_NOT_RESOLVED\n");

  ProgramRun missing = RunResolve({server, "missing.test"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(missing.out_lines.empty());
  EXPECT_EQ(missing.err, "resolve: missing.test: ERR_NAME_NOT_RESOLVED\n");
}

// A UDP port on loopback that nothing listens on: queries sent there are
// refused at once.
uint16_t UnusedUdpPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A failing --dns-server (nothing listens on its port; or it refuses names
// outside its zone) fails the request, though the server of resolv.conf
// knows the name: the program never enters the C library's resolver. Under
// strace, it opens none of the files only that resolver reads and sends
// nothing to port 53 (the server of resolv.conf), while its queries to the
// failing server show that the trace saw its traffic.
TEST_F(SystemResolutionNamespaceTest, ResolveProgramNeverFallsBackToTheSystem) {
  RUN_IN_NAMESPACE();
  if (access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "no strace at /usr/bin/strace (tools/install-deps)";
  test::DnsmasqPeer refusing({"--local=/other/"});
  ASSERT_TRUE(refusing.started());
  const uint16_t silent_port = UnusedUdpPort();
  ASSERT_NE(silent_port, 0);
  const struct {
    const char* what;
    uint16_t port;
  } kServers[] = {
      {"nothing listens", silent_port},
      {"refuses the name", refusing.port()},
  };
  int run_number = 0;
  for (const auto& server : kServers) {
    SCOPED_TRACE(server.what);
    const std::string port = std::to_string(server.port);
    const std::filesystem::path trace =
        dir_ / ("trace" + std::to_string(++run_number));
    ProgramRun run = RunResolve(
        {"--dns-server=127.0.0.1:" + port, "foo.test"},
        {"/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e",
         "trace=open,openat,connect,sendto,sendmsg,sendmmsg"});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_TRUE(run.out_lines.empty());
    EXPECT_TRUE(run.err.starts_with("resolve: foo.test: ")) << run.err;

    const std::string calls = ReadFile(trace);
    EXPECT_NE(calls.find("sin_port=htons(" + port + ")"), std::string::npos)
        << "no query to the given server in the trace:\n"
        << calls;
    for (const char* sign : {"/etc/nsswitch.conf", "/etc/gai.conf",
                             "/etc/host.conf", "sin_port=htons(53)"}) {
      std::string hits;
      for (const std::string& line : Lines(calls)) {
        if (line.find(sign) != std::string::npos) hits += line + "\n";
      }
      EXPECT_EQ(hits, "") << sign << " in the trace";
    }
  }
}

TEST_F(SystemResolutionNamespaceTest, ResolveProgramReportsAnUnknownName) {
  RUN_IN_NAMESPACE();
  ProgramRun run = RunResolve({"missing.test"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.out_lines.empty());
  EXPECT_EQ(run.err, "resolve: missing.test: ERR_NAME_NOT_RESOLVED\n");
}

// Bad usage is refused before anything is resolved: no namespace needed.
TEST(ResolveProgramTest, BadUsageExitsWithTwo) {
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"--port=80"},
      {"--bogus", "foo.test"},
      {"--port=65536", "foo.test"},
      {"--port=x", "foo.test"},
      {"--dns-server=127.0.0.1", "foo.test"},
      {"--dns-server=::1:53", "foo.test"},
      {"--dns-server=127.0.0.1:0", "foo.test"},
      {"foo.test", "bar.test"},
  };
  for (const auto& args : kCases) {
    std::string joined;
    for (const std::string& arg : args) joined += " " + arg;
    SCOPED_TRACE("resolve" + joined);
    ProgramRun run = RunResolve(args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.out_lines.empty());
    EXPECT_NE(run.err.find("usage: resolve "), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace net
