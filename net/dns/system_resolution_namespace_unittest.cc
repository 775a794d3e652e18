// AddressInfo and DnsReloader on the real C-library resolver, against a
// DNS server on loopback. Each test re-runs itself inside private mount and
// network namespaces (loopback only, its own /etc/resolv.conf), so that no
// query can leave the machine and the host's configuration is untouched.
// Skipped where namespaces cannot be created.

#include <netdb.h>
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
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "net/dns/address_info.h"
#include "net/dns/dns_reloader.h"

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

}  // namespace
}  // namespace net
