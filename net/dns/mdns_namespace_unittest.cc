// The mDNS client on real multicast: inside a private network namespace
// with a veth pair, the client sends its query to the group and answers
// from a python3-dnslib peer come back through the group; the one whose
// source is not on the link is dropped. Runs in a child process so that
// this one keeps its namespace; skipped where a namespace cannot be made.
// Nothing reaches the machine's own interfaces.

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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

// Joins the group ("4": 224.0.0.251 on 192.0.2.1; "6": ff02::fb on zv0),
// says "ready", waits (at most 10 s) for a query for "probe-test.local" and
// says "query" with its name and type; answers it, over IPv4 first from
// 198.51.100.1 (a source outside the link: to be dropped) with 192.0.2.66,
// then from the group socket with 192.0.2.9, and says "answered".
constexpr char kDnslibAnswerer[] = R"(
import select, socket, struct, sys, time
import dnslib
family = sys.argv[1]
NAME = 'probe-test.local.'
if family == '4':
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    group = ('224.0.0.251', 5353)
else:
    sock = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
    index = socket.if_nametoindex('zv0')
    group = ('ff02::fb', 5353, 0, index)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
if family == '4':
    sock.bind(group)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                    socket.inet_aton(group[0]) + socket.inet_aton('192.0.2.1'))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                    socket.inet_aton('192.0.2.1'))
    off_link = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    off_link.bind(('198.51.100.1', 0))
    off_link.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF,
                        socket.inet_aton('192.0.2.1'))
else:
    sock.bind(('::', 5353))
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_JOIN_GROUP,
                    socket.inet_pton(socket.AF_INET6, group[0]) +
                    struct.pack('@I', index))
    sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_MULTICAST_IF, index)
print('ready', flush=True)
deadline = time.monotonic() + 10
question = None
while question is None:
    left = deadline - time.monotonic()
    if left <= 0 or not select.select([sock], [], [], left)[0]:
        sys.exit(1)
    try:
        message = dnslib.DNSRecord.parse(sock.recv(9000))
    except dnslib.DNSError:
        continue
    if message.header.qr:
        continue
    for q in message.questions:
        if q.qname == NAME:
            question = q
print('query %s %s' % (question.qname, dnslib.QTYPE[question.qtype]), flush=True)
def answer(address):
    reply = dnslib.DNSRecord(dnslib.DNSHeader(id=0, qr=1, aa=1, rd=0))
    reply.add_answer(dnslib.RR(NAME, dnslib.QTYPE.A, ttl=120,
                               rdata=dnslib.A(address)))
    return reply.pack()
if family == '4':
    off_link.sendto(answer('192.0.2.66'), group)
sock.sendto(answer('192.0.2.9'), group)
print('answered', flush=True)
)";

// Starts `script` with `python` and `argument`, with pipes on its stdin and
// stdout.
pid_t StartPython(const char* python, const char* script, const char* argument,
                  int* to_child, FILE** from_child) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[1]);
    close(out[0]);
    execl(python, python, "-c", script, argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  *to_child = in[1];
  *from_child = fdopen(out[0], "r");
  return pid;
}

// The answerer's next line, without its newline; empty once it has ended.
std::string NextLine(FILE* from_child) {
  char line[256] = {};
  if (!fgets(line, sizeof(line), from_child)) return std::string();
  std::string text(line);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// A dnslib answerer for `family` ("4" or "6"), started and ready.
struct Answerer {
  explicit Answerer(const char* family) {
    pid = StartPython(ZV_DNS_ORACLE_PYTHON, kDnslibAnswerer, family, &to_child,
                      &from_child);
    ready = pid > 0 && from_child && NextLine(from_child) == "ready";
  }
  // Whether it saw the client's query for the name's A record and answered.
  bool SawQueryAndAnswered() {
    const bool answered = NextLine(from_child) == "query probe-test.local. A" &&
                          NextLine(from_child) == "answered";
    Stop();
    return answered;
  }
  void Stop() {
    if (pid <= 0) return;
    close(to_child);
    if (from_child) fclose(from_child);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Answerer() { Stop(); }

  pid_t pid = -1;
  int to_child = -1;
  FILE* from_child = nullptr;
  bool ready = false;
};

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

  Answerer answerer("4");
  if (!answerer.ready) return kNoResponderSocket;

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
  const bool saw_query = answerer.SawQueryAndAnswered();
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

// The IPv6 socket alone: the query reaches the IPv6 group on zv0 and the
// dnslib peer's answer sent there from 2001:db8::1 comes back.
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

int RunIpv6RoundTrip() {
  if (!SetUpLink()) return kSkip;
  if (!WaitUntilRunning("zv0")) return kWrongInterfaces;
  base::ThreadTaskExecutor executor(base::MessagePumpType::IO);
  Ipv6OnlyFactory factory;
  std::unique_ptr<MdnsClient> client = CreateDefaultMdnsClient();
  if (client->StartListening(&factory) != OK) return kNotListening;
  Answerer answerer("6");
  if (!answerer.ready) return kNoResponderSocket;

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
  const bool saw_query = answerer.SawQueryAndAnswered();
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
  if (!listener->Start()) return kNoListening;

  int to_publisher = -1;
  FILE* from_publisher = nullptr;
  const pid_t publisher =
      StartPython(ZV_MDNS_RESPONDER_PYTHON, kZeroconfPublisher, nullptr,
                  &to_publisher, &from_publisher);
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
