// The responder manager on real multicast: inside a private network
// namespace with a veth pair that the test makes, a plain UDP socket joined
// to the group sees the announcements, asks for the published name and
// forges a conflicting answer. Runs in a child process so that this one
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
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
using Bytes = std::vector<uint8_t>;

enum ChildFailure {
  kNotStarted = 1,
  kNoObserver = 2,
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

// A UDP socket on port 5353 joined to the IPv4 group on zv0.
int OpenObserver() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
  sockaddr_in bind_address = {};
  bind_address.sin_family = AF_INET;
  bind_address.sin_port = htons(5353);
  ip_mreq membership = {};
  inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
  inet_pton(AF_INET, "192.0.2.1", &membership.imr_interface);
  in_addr interface = membership.imr_interface;
  if (bind(fd, reinterpret_cast<sockaddr*>(&bind_address),
           sizeof(bind_address)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership,
                 sizeof(membership)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface,
                 sizeof(interface)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

void SendToGroup(int fd, const Bytes& packet) {
  sockaddr_in group = {};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
  sendto(fd, packet.data(), packet.size(), 0,
         reinterpret_cast<sockaddr*>(&group), sizeof(group));
}

// Runs the loop until the observer receives `wanted` or 5 s pass.
bool AwaitDatagram(int fd, const Bytes& wanted) {
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(5);
  while (base::MonotonicNow() < end) {
    net::test::RunFor(base::TimeDelta::FromMilliseconds(5));
    uint8_t buffer[9000];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof(buffer), 0)) > 0) {
      if (Bytes(buffer, buffer + n) == wanted) return true;
    }
  }
  return false;
}

Bytes Query(const std::string& dotted, uint16_t qtype) {
  Bytes out = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start < dotted.size()) {
    size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), dotted.begin() + start, dotted.begin() + dot);
    start = dot + 1;
  }
  out.insert(out.end(), {0, uint8_t(qtype >> 8), uint8_t(qtype), 0, 1});
  return out;
}

int RunResponderInNamespace() {
  if (!SetUpLink()) return kSkip;
  if (!WaitUntilRunning("zv0")) return kSkip;
  lumo::test::UseCoreThunks();
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  const int observer = OpenObserver();
  if (observer < 0) return kNoObserver;
  MdnsResponderManager manager(nullptr);
  if (manager.start_state() != MdnsResponderManager::StartState::kStarted)
    return kNotStarted;

  lumo::ScopedHandle service_end, client_end;
  if (lumo::CreateMessagePipe(service_end, client_end) != LUMO_RESULT_OK)
    return kNotStarted;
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
  const base::MonotonicTime end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(5);
  while (!name && base::MonotonicNow() < end)
    net::test::RunFor(base::TimeDelta::FromMilliseconds(5));
  if (!name || name->size() != 42) return kNoName;

  const Bytes answer = *BuildAddressResponse(
      {{*name, net::IPAddress(192, 0, 2, 9)}}, base::TimeDelta::FromSeconds(120));
  if (!AwaitDatagram(observer, answer)) return kNoAnnouncement;
  // The second announcement a second later, then an answer to a query.
  if (!AwaitDatagram(observer, answer)) return kNoAnnouncement;
  SendToGroup(observer, Query(*name, 1));
  if (!AwaitDatagram(observer, answer)) return kNoAnswer;

  Bytes forged = *BuildAddressResponse(
      {{*name, net::IPAddress(192, 0, 2, 66)}}, base::TimeDelta::FromSeconds(120));
  SendToGroup(observer, forged);
  const base::MonotonicTime destroy_end =
      base::MonotonicNow() + base::TimeDelta::FromSeconds(5);
  while (!closed && base::MonotonicNow() < destroy_end)
    net::test::RunFor(base::TimeDelta::FromMilliseconds(5));
  close(observer);
  return closed && manager.num_responders_for_testing() == 0 ? 0
                                                             : kNotDestroyed;
}

// Runs `body` in a child inside a new network namespace; kSkip where none
// can be made.
int RunInNamespace(int (*body)()) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    alarm(30);  // A hung child must not hang the suite.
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
  EXPECT_EQ(rv, 0) << "1: not started; 2: no observer socket; 3: no name; "
                      "4: no announcement; 5: no answer to the query; 6: the "
                      "forged answer did not end the responder";
}

}  // namespace
}  // namespace network
