// The responder manager on real multicast: inside a private network
// namespace with a veth pair that the test makes, a python3-dnslib peer
// joined to the group reads the announcements, asks for the published name
// and forges a conflicting answer. Runs in a child process so that this one
// keeps its namespace; skipped where a namespace cannot be made. Nothing
// reaches the machine's own interfaces.

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/process/launch.h"
#include "base/process/process.h"
#include "base/task/sequenced_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/time/time.h"
#include "gtest/gtest.h"
#include "lumo/bindings/test/fake_system_thunks.h"
#include "net/socket/socket_test_support.h"
#include "services/network/mdns/mdns_responder.h"

namespace network {
namespace {

constexpr int kSkip = 77;

enum ChildFailure {
  kNotStarted = 1,
  kNoQuerier = 2,
  kNoName = 3,
  kNoAnnouncement = 4,
  kNoAnswer = 5,
  kNotDestroyed = 6,
};

bool SetUpLink() {
  return system("ip link set lo up && "
                "ip link add zv0 type veth peer name zv1 && "
                "ip link set zv0 addrgenmode none && "
                "ip link set zv1 addrgenmode none && "
                "ip addr add 192.0.2.1/24 dev zv0 && "
                "ip link set zv0 up && ip link set zv1 up") == 0;
}

bool IsRunning(const char* name) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request = {};
  snprintf(request.ifr_name, sizeof(request.ifr_name), "%s", name);
  const bool running = ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                       (request.ifr_flags & IFF_RUNNING);
  close(fd);
  return running;
}

// Waits for the kernel's link notices (at most 10 s) until `name` runs.
bool WaitUntilRunning(const char* name) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK;
  bool running = false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
    while (!(running = IsRunning(name))) {
      pollfd readable = {fd, POLLIN, 0};
      if (poll(&readable, 1, 10000) <= 0) break;
      char notice[8192];
      if (recv(fd, notice, sizeof(notice), 0) < 0) break;
    }
  }
  close(fd);
  return running;
}

// The lines the querier has written so far.
std::vector<std::string> QuerierLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs the loop until `done` holds or `seconds` pass; whether it held.
template <typename Done>
bool RunUntil(Done done, int seconds) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(seconds);
  while (!done()) {
    if (base::MonotonicNow() >= end) return false;
    net::test::RunFor(base::TimeDelta::FromMilliseconds(5));
  }
  return true;
}

int RunResponderInNamespace() {
  if (!SetUpLink()) return kSkip;
  if (!WaitUntilRunning("zv0")) return kSkip;
  lumo::test::UseCoreThunks();
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  char directory[] = "/tmp/zv_mdns_querier_XXXXXX";
  if (!mkdtemp(directory)) return kNoQuerier;
  const std::string lines_path = std::string(directory) + "/lines";
  base::LaunchOptions options;
  options.die_with_parent = true;
  base::Process querier = base::LaunchProcess(
      {ZV_MDNS_QUERIER_PYTHON, ZV_MDNS_QUERIER, lines_path}, options);
  auto stop_querier = [&] {
    // Cleanup: a peer that will not end is left to the test's exit.
    if (querier.IsValid()) (void)querier.Terminate(0, /*wait=*/true);
    unlink(lines_path.c_str());
    rmdir(directory);
  };
  if (!querier.IsValid() ||
      !RunUntil([&] { return !QuerierLines(lines_path).empty(); }, 10)) {
    stop_querier();
    return kNoQuerier;
  }
  MdnsResponderManager manager(nullptr);
  if (manager.start_state() != MdnsResponderManager::StartState::kStarted) {
    stop_querier();
    return kNotStarted;
  }

  lumo::ScopedHandle service_end, client_end;
  if (lumo::CreateMessagePipe(service_end, client_end) != LUMO_RESULT_OK) {
    stop_querier();
    return kNotStarted;
  }
  manager.AddResponder(lumo::PendingReceiverHandle(std::move(service_end)));
  lumom::MdnsResponderRemote remote(std::move(client_end),
                                    base::GetCurrentSequencedTaskRunner());
  bool closed = false;
  remote.client()->set_connection_error_handler(
      base::BindSingleUse([](bool* out) { *out = true; }, &closed));
  std::optional<std::string> name;
  remote->CreateNameForAddress(
      lumom::IPAddressRecord{{192, 0, 2, 9}},
      base::BindSingleUse(
          [](std::optional<std::string>* out, const std::string& created,
             bool) { *out = created; },
          &name));
  RunUntil([&] { return name.has_value(); }, 5);
  if (!name || name->size() != 42) {
    stop_querier();
    return kNoName;
  }

  // The querier ends once it has sent its forged answer, which must make
  // the manager drop the responder.
  RunUntil(
      [&] {
        int exit_code = 0;
        if (querier.IsValid() &&
            querier.WaitForExitWithTimeout(base::TimeDelta(), &exit_code)) {
          querier = base::Process();  // reaped
        }
        return !querier.IsValid() && closed;
      },
      20);
  const std::vector<std::string> lines = QuerierLines(lines_path);
  stop_querier();
  const std::vector<std::string> expected = {
      "ready", "announced " + *name + " 120", "announced again", "answered 120",
      "forged"};
  for (size_t i = 0; i < expected.size(); ++i) {
    if (i >= lines.size() || lines[i] != expected[i])
      return i < 3 ? kNoAnnouncement : kNoAnswer;
  }
  return closed && manager.num_responders_for_testing() == 0 ? 0
                                                             : kNotDestroyed;
}

// Runs `body` in a child inside a new network namespace; kSkip where none
// can be made.
int RunInNamespace(int (*body)()) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // A hung child must not hang the suite; the limit is well above the
    // sum of the body's own waits, so a slow machine still gets its answer.
    alarm(120);
    if (unshare(CLONE_NEWNET) != 0) _exit(kSkip);
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(MdnsResponderNamespaceTest, AnnouncesAnswersAndYieldsToAConflict) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const int rv = RunInNamespace(&RunResponderInNamespace);
  if (rv == kSkip) GTEST_SKIP() << "no network namespace with a veth pair here";
  EXPECT_EQ(rv, 0) << "1: not started; 2: the dnslib querier did not start; 3: no name; "
                      "4: no announcement; 5: no answer to the query; 6: the "
                      "forged answer did not end the responder";
}

}  // namespace
}  // namespace network
