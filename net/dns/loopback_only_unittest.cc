/*
 * Tests the loopback-only answer at three levels: the list walk on hand-built entries, the
 * blocking read on real interfaces in a child process, and the job run through a task executor and
 * thread pool. The job's expected value comes from the blocking function, since it depends on the
 * machine.
 */
#include "net/dns/loopback_only.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "base/functional/bind.h"
#include "base/run_loop.h"
#include "base/task/thread_pool/thread_pool_instance.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"

namespace net {
namespace {

// A hand-built interface list; entries point into the deque's storage.
class InterfaceList {
 public:
  // A null `address` makes an entry without one, a colon selects IPv6, and the word "packet" gives
  // a family that is neither IPv4 nor IPv6.
  void Add(unsigned flags, const char* address) {
    // Value-initialized, so ifa_next and ifa_addr start null. A deque keeps its elements in place
    // as it grows at the end, so the pointers stored earlier stay valid; a vector could move them.
    ifaddrs& entry = entries_.emplace_back();
    entry.ifa_flags = flags;
    if (address) {
      sockaddr_storage& storage = addresses_.emplace_back();
      if (strchr(address, ':')) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, address, &v6->sin6_addr), 1);
      } else if (strcmp(address, "packet") == 0) {
        storage.ss_family = AF_PACKET;
      } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, address, &v4->sin_addr), 1);
      }
      entry.ifa_addr = reinterpret_cast<sockaddr*>(&storage);
    }
    // Links the previous entry to this one: at the second Add, entries_[0] gets the address of
    // entries_[1]. The new entry's null ifa_next ends the list.
    if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
  }
  const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_[0]; }

 private:
  std::deque<ifaddrs> entries_;
  std::deque<sockaddr_storage> addresses_;
};

constexpr unsigned kUp = IFF_UP;
constexpr unsigned kLoopback = IFF_UP | IFF_LOOPBACK;

TEST(LoopbackOnlyTest, InterfaceListTable) {
  struct Entry {
    unsigned flags;
    const char* address;
  };
  const struct {
    const char* name;
    std::vector<Entry> interfaces;
    bool only_loopback;
  } kCases[] = {
      {"nothing at all", {}, true},
      {"lo with both loopbacks", {{kLoopback, "127.0.0.1"}, {kLoopback, "::1"}}, true},
      {"link-local only", {{kLoopback, "127.0.0.1"}, {kUp, "fe80::1"}}, true},
      {"a global IPv6 address", {{kUp, "fe80::1"}, {kUp, "2001:db8::1"}}, false},
      {"any IPv4 address", {{kUp, "fe80::1"}, {kUp, "192.0.2.1"}}, false},
      {"a link-local IPv4 address", {{kUp, "169.254.1.1"}}, false},
      {"down interfaces are ignored", {{0, "192.0.2.1"}, {0, "2001:db8::1"}}, true},
      {"::1 on a non-loopback interface", {{kUp, "::1"}}, true},
      {"entries without an address", {{kUp, nullptr}}, true},
      {"other families", {{kUp, "packet"}}, true},
  };
  for (const auto& c : kCases) {
    InterfaceList list;
    for (const Entry& entry : c.interfaces) list.Add(entry.flags, entry.address);
    EXPECT_EQ(HaveOnlyLoopbackAddressesInList(list.head()), c.only_loopback)
        << c.name;
  }
}

// The real interface list in a private network namespace: only `lo`, which
// is down; then one end of a veth pair with an IPv4 address. Runs in a child
// process so that this one keeps its namespace.
TEST(LoopbackOnlyTest, RealInterfacesInAPrivateNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child reports by exit code, 77 meaning skip, because a gtest failure recorded in it would
  // not reach the parent. _exit skips the exit handlers and stream flushing inherited from the
  // parent.
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    if (!HaveOnlyLoopbackAddressesUsingGetifaddrs()) _exit(1);
    if (system("ip link set lo up && ip link add zv0 type veth peer name zv1 && "
               "ip addr add 192.0.2.1/24 dev zv0 && "
               "ip link set zv0 up") != 0) {
      _exit(77);
    }
    _exit(HaveOnlyLoopbackAddressesUsingGetifaddrs() ? 2 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The exit code has a meaning only for a child that exited normally, not for one killed by a
  // signal.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: lo alone was not loopback-only; 2: an IPv4 address was ignored";
}

// The job answers on the asking sequence, never from inside the call.
TEST(LoopbackOnlyTest, JobAnswersLaterOnTheCallingSequence) {
  base::ThreadPool::CreateAndStartInstance("LoopbackOnlyTest");
  {
    base::ThreadTaskExecutor executor;
    base::RunLoop loop;
    std::optional<bool> answer;
    bool on_calling_sequence = false;
    auto runner = base::GetCurrentSequencedTaskRunner();
    RunHaveOnlyLoopbackAddressesJob(base::BindSingleUse(
        [&](bool only_loopback) {
          answer = only_loopback;
          on_calling_sequence = runner->IsOnCurrentSequence();
          loop.Quit();
        }));
    // Still empty here, as a synchronous callback would already have filled it. The callback
    // captures locals by reference, which works because Run waits for it.
    EXPECT_FALSE(answer.has_value());
    loop.Run();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(on_calling_sequence);
    EXPECT_EQ(*answer, HaveOnlyLoopbackAddressesUsingGetifaddrs());
  }
  // The inner block has already destroyed the executor, so the pool goes last.
  base::ThreadPool::SetInstance(nullptr);
}

}  // namespace
}  // namespace net
