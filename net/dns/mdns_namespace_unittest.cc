// The mDNS client on real multicast: inside a private network namespace
// with a veth pair, the client sends its query to the group and answers
// from plain UDP sockets in this test come back through the group; the one
// whose source is not on the link is dropped. Runs
// in a child process so that this one keeps its namespace; skipped where a
// namespace cannot be made. Nothing reaches the machine's own interfaces.

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "net/base/net_errors.h"
#include "net/dns/host_resolver_mdns_task.h"
#include "net/dns/mdns_client.h"
#include "net/dns/mdns_connection.h"
#include "net/dns/mdns_test_util.h"
#include "net/dns/record_rdata.h"

namespace net {
namespace {

constexpr int kSkip = 77;

enum ChildFailure {
  kWrongInterfaces = 1,
  kNotListening = 2,
  kNoResponderSocket = 3,
  kWrongResult = 4,
  kResponderSawNoQuery = 5,
  kNoSocketOfAFamily = 6,
};

void SendAnswer(int fd, const char* address) {
  const std::vector<uint8_t> answer =
      MdnsPacketBuilder()
          .Add("probe-test.local", dns_protocol::kTypeA,
               MdnsPacketBuilder::A(address))
          .Build();
  sockaddr_in group = {};
  group.sin_family = AF_INET;
  group.sin_port = htons(5353);
  inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
  sendto(fd, answer.data(), answer.size(), 0,
         reinterpret_cast<sockaddr*>(&group), sizeof(group));
}

// Waits for the first query for "probe-test.local" on `fd`, then answers
// from `off_link_fd` (a source outside the link: to be dropped) with
// 192.0.2.66 and from `fd` with 192.0.2.9. Returns whether it saw the query.
bool RunResponder(int fd, int off_link_fd) {
  uint8_t buffer[1500];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0) return false;  // The receive time limit ran out.
    // A query has QR clear and one question.
    if (n < 12 || (buffer[2] & 0x80) || buffer[5] != 1) continue;
    const std::vector<uint8_t> name = MdnsPacketBuilder::Name("probe-test.local");
    if (static_cast<size_t>(n) < 12 + name.size() ||
        !std::equal(name.begin(), name.end(), buffer + 12)) {
      continue;
    }
    SendAnswer(off_link_fd, "192.0.2.66");
    SendAnswer(fd, "192.0.2.9");
    return true;
  }
}

// Sends from 198.51.100.1 (an address of lo) out of zv0.
int OpenOffLinkSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in source = {};
  source.sin_family = AF_INET;
  inet_pton(AF_INET, "198.51.100.1", &source.sin_addr);
  in_addr interface = {};
  inet_pton(AF_INET, "192.0.2.1", &interface);
  if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &interface,
                 sizeof(interface)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenResponderSocket() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in bind_address = {};
  bind_address.sin_family = AF_INET;
  bind_address.sin_port = htons(5353);
  inet_pton(AF_INET, "224.0.0.251", &bind_address.sin_addr);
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

// zv0 carries two IPv4 addresses and one IPv6 address; the other end has
// none. No link-local addresses, so nothing waits on address detection.
bool SetUpLink() {
  return system("ip link set lo up && "
             "ip link add zv0 type veth peer name zv1 && "
             "ip link set zv0 addrgenmode none && "
             "ip link set zv1 addrgenmode none && "
             "ip addr add 192.0.2.1/24 dev zv0 && "
             "ip addr add 192.0.2.2/24 dev zv0 && "
             "ip -6 addr add 2001:db8::1/64 dev zv0 nodad && "
             "ip link set zv0 up && ip link set zv1 up") == 0;
}

bool IsRunning(const char* name) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request = {};
  snprintf(request.ifr_name, sizeof(request.ifr_name), "%s", name);
  const bool running =
      ioctl(fd, SIOCGIFFLAGS, &request) == 0 && (request.ifr_flags & IFF_RUNNING);
  close(fd);
  return running;
}

// A veth end reports itself running a moment after "ip link set up": the
// kernel settles the operational state on its own schedule, and the mDNS
// interface list counts running links only. Waits for the kernel's link
// notices (at most 10 s) instead of racing it.
bool WaitUntilRunning(const char* name) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  sockaddr_nl local = {};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK;
  bool running = false;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0) {
    // Subscribed before the first look, so no notice falls in between.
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

int RunOwnResponder() {
  if (!SetUpLink()) return kSkip;
  if (!WaitUntilRunning("zv0")) return kWrongInterfaces;
  const uint32_t zv0 = if_nametoindex("zv0");
  const std::vector<MdnsInterfacePair> expected = {
      {zv0, ADDRESS_FAMILY_IPV4}, {zv0, ADDRESS_FAMILY_IPV6}};
  if (ListMdnsInterfaces() != expected) return kWrongInterfaces;
  for (AddressFamily family : {ADDRESS_FAMILY_IPV4, ADDRESS_FAMILY_IPV6}) {
    if (!OpenMdnsSocket(family, zv0, nullptr)) return kNoSocketOfAFamily;
  }
  // The source of the off-link answer; lo itself never gets an mDNS socket.
  if (system("ip addr add 198.51.100.1/32 dev lo") != 0) return kSkip;

  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  DefaultMdnsSocketFactory factory(nullptr);
  std::unique_ptr<MdnsClient> client = CreateDefaultMdnsClient();
  if (client->StartListening(&factory) != OK) return kNotListening;

  const int responder_fd = OpenResponderSocket();
  const int off_link_fd = OpenOffLinkSocket();
  if (responder_fd < 0 || off_link_fd < 0) return kNoResponderSocket;
  bool saw_query = false;
  std::thread responder(
      [&] { saw_query = RunResponder(responder_fd, off_link_fd); });

  base::RunLoop run_loop;
  std::string outcome = "none";
  std::unique_ptr<MdnsTransaction> transaction = client->CreateTransaction(
      dns_protocol::kTypeA, "probe-test.local",
      MdnsTransactionFlags::SingleResult | MdnsTransactionFlags::QueryNetwork,
      base::BindReusable(
          [](std::string* outcome, base::RunLoop* loop,
             MdnsTransactionResult /*result*/, const ParsedRecord* record) {
            *outcome = record ? record->rdata<ARecordRdata>()->address()
                                    .ToString()
                              : "no record";
            loop->Quit();
          },
          &outcome, &run_loop));
  // The transaction ends within its 3 seconds either way.
  const bool started = transaction->Start();
  run_loop.Run();
  responder.join();
  close(responder_fd);
  close(off_link_fd);
  transaction.reset();
  client->StopListening();
  if (!saw_query) return kResponderSawNoQuery;
  if (!started || outcome != "192.0.2.9") {
    fprintf(stderr, "transaction outcome: %s\n", outcome.c_str());
    return kWrongResult;
  }
  return 0;
}

// Runs `body` in a child process inside a new network namespace and
// returns its exit code; kSkip where no namespace can be made.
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

TEST(MdnsNamespaceTest, QueryAndAnswerOverRealMulticast) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const int rv = RunInNamespace(&RunOwnResponder);
  if (rv == kSkip) GTEST_SKIP() << "no network namespace with a veth pair here";
  EXPECT_EQ(0, rv) << "1: wrong interface list; 2: no socket opened; "
                      "3: no responder; 4: wrong answer (192.0.2.66: an "
                      "off-link answer was taken); 5: the query never "
                      "reached the group; 6: no socket for IPv4 or IPv6; -1: the "
                      "child did not finish";
}

// The IPv6 socket alone: the query reaches the IPv6 group on zv0 and an
// answer sent there from 2001:db8::1 comes back.
class Ipv6OnlyFactory : public MdnsSocketFactory {
 public:
  void CreateSockets(
      std::vector<std::unique_ptr<DatagramListenSocket>>* sockets) override {
    std::unique_ptr<DatagramListenSocket> socket =
        OpenMdnsSocket(ADDRESS_FAMILY_IPV6, if_nametoindex("zv0"), nullptr);
    IPAddress prefix;
    if (!socket || !ParseIPAddressLiteral("2001:db8::", &prefix)) return;
    sockets->push_back(
        FilterMdnsSocketToLink(std::move(socket), {{prefix, 64}}));
  }
};

int OpenIpv6Responder() {
  const int fd = socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
  timeval limit = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in6 any = {};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(5353);
  ipv6_mreq membership = {};
  inet_pton(AF_INET6, "ff02::fb", &membership.ipv6mr_multiaddr);
  membership.ipv6mr_interface = if_nametoindex("zv0");
  const unsigned index = membership.ipv6mr_interface;
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 ||
      setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &membership,
                 sizeof(membership)) != 0 ||
      setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index,
                 sizeof(index)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Answers the first IPv6 query for "probe-test.local" with 192.0.2.9.
bool RunIpv6Responder(int fd) {
  uint8_t buffer[1500];
  const std::vector<uint8_t> name = MdnsPacketBuilder::Name("probe-test.local");
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
    if (n < 0) return false;
    if (n < 12 || (buffer[2] & 0x80) ||
        static_cast<size_t>(n) < 12 + name.size() ||
        !std::equal(name.begin(), name.end(), buffer + 12)) {
      continue;
    }
    const std::vector<uint8_t> answer =
        MdnsPacketBuilder()
            .Add("probe-test.local", dns_protocol::kTypeA,
                 MdnsPacketBuilder::A("192.0.2.9"))
            .Build();
    sockaddr_in6 group = {};
    group.sin6_family = AF_INET6;
    group.sin6_port = htons(5353);
    group.sin6_scope_id = if_nametoindex("zv0");
    inet_pton(AF_INET6, "ff02::fb", &group.sin6_addr);
    sendto(fd, answer.data(), answer.size(), 0,
           reinterpret_cast<sockaddr*>(&group), sizeof(group));
    return true;
  }
}

int RunIpv6RoundTrip() {
  if (!SetUpLink()) return kSkip;
  if (!WaitUntilRunning("zv0")) return kWrongInterfaces;
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  Ipv6OnlyFactory factory;
  std::unique_ptr<MdnsClient> client = CreateDefaultMdnsClient();
  if (client->StartListening(&factory) != OK) return kNotListening;
  const int responder_fd = OpenIpv6Responder();
  if (responder_fd < 0) return kNoResponderSocket;
  bool saw_query = false;
  std::thread responder([&] { saw_query = RunIpv6Responder(responder_fd); });

  base::RunLoop run_loop;
  std::string outcome = "none";
  std::unique_ptr<MdnsTransaction> transaction = client->CreateTransaction(
      dns_protocol::kTypeA, "probe-test.local",
      MdnsTransactionFlags::SingleResult | MdnsTransactionFlags::QueryNetwork,
      base::BindReusable(
          [](std::string* outcome, base::RunLoop* loop,
             MdnsTransactionResult /*result*/, const ParsedRecord* record) {
            *outcome = record ? record->rdata<ARecordRdata>()->address()
                                    .ToString()
                              : "no record";
            loop->Quit();
          },
          &outcome, &run_loop));
  const bool started = transaction->Start();
  run_loop.Run();
  responder.join();
  close(responder_fd);
  transaction.reset();
  client->StopListening();
  if (!saw_query) return kResponderSawNoQuery;
  if (!started || outcome != "192.0.2.9") {
    fprintf(stderr, "transaction outcome: %s\n", outcome.c_str());
    return kWrongResult;
  }
  return 0;
}

TEST(MdnsNamespaceTest, Ipv6QueryAndAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const int rv = RunInNamespace(&RunIpv6RoundTrip);
  if (rv == kSkip) GTEST_SKIP() << "no network namespace with a veth pair here";
  EXPECT_EQ(0, rv) << "2: no IPv6 socket opened; 3: no responder; "
                      "4: wrong answer; 5: the query never reached the "
                      "group; -1: the child did not finish";
}

// Publishes "probe-test.local" at 192.0.2.1 on zv0, says "ready", and on a
// line from stdin withdraws it (goodbye packets) and exits.
constexpr char kZeroconfPublisher[] = R"(
import socket, sys
from zeroconf import IPVersion, ServiceInfo, Zeroconf
zc = Zeroconf(interfaces=["192.0.2.1"], ip_version=IPVersion.V4Only)
info = ServiceInfo("_zvprobe._tcp.local.", "probe._zvprobe._tcp.local.",
                   port=80, addresses=[socket.inet_aton("192.0.2.1")],
                   server="probe-test.local.")
zc.register_service(info)
print("ready", flush=True)
sys.stdin.readline()
zc.unregister_service(info)
zc.close()
)";

// Starts the publisher with pipes on its stdin and stdout.
pid_t StartPublisher(int* to_child, FILE** from_child) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[1]);
    close(out[0]);
    execl(ZV_MDNS_RESPONDER_PYTHON, ZV_MDNS_RESPONDER_PYTHON, "-c",
          kZeroconfPublisher, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  *to_child = in[1];
  *from_child = fdopen(out[0], "r");
  return pid;
}

class RecordingDelegate : public MdnsListenerDelegate {
 public:
  explicit RecordingDelegate(base::RunLoop* removed_loop)
      : removed_loop_(removed_loop) {}
  void OnRecordUpdate(MdnsUpdateType update,
                      const ParsedRecord* record) override {
    events.push_back(std::to_string(static_cast<int>(update)) + " " +
                     record->rdata<ARecordRdata>()->address().ToString());
    if (update == MdnsUpdateType::Removed) removed_loop_->Quit();
  }
  void OnNsecRecord(const std::string&, unsigned) override {}
  void OnCachePurged() override {}
  std::vector<std::string> events;

 private:
  base::RunLoop* removed_loop_;
};

enum ZeroconfFailure {
  kNoPublisher = 1,
  kNoListening = 2,
  kWrongTaskResults = 3,
  kWrongListenerEvents = 4,
};

int RunZeroconfPeer() {
  if (!SetUpLink()) return kSkip;
  if (!WaitUntilRunning("zv0")) return kWrongInterfaces;
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  DefaultMdnsSocketFactory factory(nullptr);
  std::unique_ptr<MdnsClient> client = CreateDefaultMdnsClient();
  if (client->StartListening(&factory) != OK) return kNoListening;
  base::RunLoop removed_loop;
  RecordingDelegate delegate(&removed_loop);
  std::unique_ptr<MdnsRecordListener> listener = client->CreateListener(
      dns_protocol::kTypeA, "probe-test.local", &delegate);
  listener->Start();

  int to_publisher = -1;
  FILE* from_publisher = nullptr;
  const pid_t publisher = StartPublisher(&to_publisher, &from_publisher);
  if (publisher < 0) return kNoPublisher;
  char line[64] = {};
  if (!fgets(line, sizeof(line), from_publisher) ||
      std::string(line) != "ready\n") {
    return kSkip;  // No zeroconf package for this python3.
  }

  // Within the transactions' 3 seconds: the A answer; nothing publishes
  // an IPv6 address, so AAAA is a missing name.
  base::RunLoop task_loop;
  HostResolverMdnsTask task(client.get(), "probe-test.local",
                            {DnsQueryType::A, DnsQueryType::AAAA});
  task.Start(task_loop.QuitClosure());
  task_loop.Run();
  std::vector<std::string> results;
  for (const auto& result : task.GetResults()) {
    results.push_back(
        result->type() == HostResolverInternalResult::Type::DATA
            ? result->AsData().endpoints().at(0).ToString()
            : "error " + std::to_string(result->AsError().error()));
  }
  std::sort(results.begin(), results.end());
  if (results != std::vector<std::string>{"192.0.2.1:0", "error -105"}) {
    for (const std::string& r : results) fprintf(stderr, "task: %s\n", r.c_str());
    return kWrongTaskResults;
  }

  // The goodbye: the record goes one second later.
  if (write(to_publisher, "\n", 1) != 1) return kNoPublisher;
  removed_loop.Run();
  close(to_publisher);
  fclose(from_publisher);
  waitpid(publisher, nullptr, 0);
  listener.reset();
  client->StopListening();
  if (delegate.events.empty() || delegate.events.front() != "0 192.0.2.1" ||
      delegate.events.back() != "2 192.0.2.1") {
    for (const std::string& e : delegate.events) fprintf(stderr, "listener: %s\n", e.c_str());
    return kWrongListenerEvents;
  }
  return 0;
}

// A real responder publishes a host: the resolver's mDNS task finds its
// address, and a listener hears it added and, after the goodbye, removed.
TEST(MdnsNamespaceTest, ZeroconfPublisherIsResolvedAndWithdrawn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const int rv = RunInNamespace(&RunZeroconfPeer);
  if (rv == kSkip) {
    GTEST_SKIP() << "no network namespace, or no python3 with zeroconf";
  }
  EXPECT_EQ(0, rv) << "1: publisher not started; 2: no socket opened; "
                      "3: wrong task results; 4: wrong listener events; "
                      "-1: the child did not finish";
}

}  // namespace
}  // namespace net
