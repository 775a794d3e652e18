#include "base/libc_interception.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/debug/dump_without_crashing.h"
#include "base/files/scoped_file.h"
#include "base/posix/unix_domain_socket.h"
#include "base/serial_buffer.h"
#include "base/strings/python_oracle_for_testing.h"
#include "gtest/gtest.h"

namespace base {
namespace {

using LocaltimeFunction = struct tm* (*)(const time_t*);
using LocaltimeRFunction = struct tm* (*)(const time_t*, struct tm*);

const char* const kInterceptedNames[] = {
    "getaddrinfo", "localtime", "localtime64", "localtime_r", "localtime64_r"};

// Where the executable's own code is loaded.
const void* ExecutableBase() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<const void*>(&ExecutableBase), &info))
    return nullptr;
  return info.dli_fbase;
}

TEST(LibcInterceptionTest, ProcessWideLookupsFindTheExecutablesDefinitions) {
  // A shared library's call binds by the same global lookup as
  // RTLD_DEFAULT, which searches the executable first.
  for (const char* name : kInterceptedNames) {
    void* found = dlsym(RTLD_DEFAULT, name);
    ASSERT_TRUE(found) << name;
    Dl_info info;
    ASSERT_TRUE(dladdr(found, &info)) << name;
    EXPECT_EQ(info.dli_fbase, ExecutableBase()) << name;
    // The C library's own one is another function.
    EXPECT_NE(found, dlsym(RTLD_NEXT, name)) << name;
  }
  EXPECT_EQ(dlsym(RTLD_DEFAULT, "localtime_r"),
            reinterpret_cast<void*>(&localtime_r));
}

// The interceptors as any caller in the process reaches them.
template <typename Function>
Function Intercepted(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

std::string Describe(const struct tm& tm) {
  std::ostringstream text;
  text << tm.tm_year << " " << tm.tm_mon << " " << tm.tm_mday << " "
       << tm.tm_hour << " " << tm.tm_min << " " << tm.tm_sec << " "
       << tm.tm_wday << " " << tm.tm_yday << " " << tm.tm_isdst << " "
       << tm.tm_gmtoff << " " << (tm.tm_zone ? tm.tm_zone : "(null)");
  return text.str();
}

// The same fields from python's time.localtime.
constexpr char kPythonLocaltime[] = R"(
import os, sys, time
for line in sys.stdin:
    zone, stamp = line.split()
    os.environ['TZ'] = zone
    time.tzset()
    t = time.localtime(int(stamp))
    print(t.tm_year - 1900, t.tm_mon - 1, t.tm_mday, t.tm_hour, t.tm_min,
          t.tm_sec, (t.tm_wday + 1) % 7, t.tm_yday - 1, t.tm_isdst,
          t.tm_gmtoff, t.tm_zone)
)";

TEST(LibcInterceptionTest, LocaltimeAgreesWithPython) {
  const char* const zones[] = {"Asia/Tokyo", "America/New_York",
                               "Europe/London", "UTC", "Australia/Lord_Howe"};
  const time_t stamps[] = {0, 1700000000, 1719000000, -86400 * 365,
                           2147483648LL};
  std::string input;
  for (const char* zone : zones) {
    for (time_t stamp : stamps)
      input += std::string(zone) + " " + std::to_string(stamp) + "\n";
  }
  const std::optional<std::string> expected =
      testing_oracle::RunPython(kPythonLocaltime, input);
  ASSERT_TRUE(expected);
  std::istringstream lines(*expected);

  const auto plain = Intercepted<LocaltimeFunction>("localtime");
  const auto plain64 = Intercepted<LocaltimeFunction>("localtime64");
  const auto reentrant = Intercepted<LocaltimeRFunction>("localtime_r");
  const auto reentrant64 = Intercepted<LocaltimeRFunction>("localtime64_r");
  for (const char* zone : zones) {
    ScopedTimeZone scoped(zone);
    for (time_t stamp : stamps) {
      std::string want;
      ASSERT_TRUE(std::getline(lines, want));
      struct tm tm = {};
      struct tm tm64 = {};
      EXPECT_EQ(Describe(*plain(&stamp)), want) << zone << " " << stamp;
      EXPECT_EQ(Describe(*plain64(&stamp)), want) << zone << " " << stamp;
      EXPECT_EQ(reentrant(&stamp, &tm), &tm);
      EXPECT_EQ(Describe(tm), want) << zone << " " << stamp;
      EXPECT_EQ(reentrant64(&stamp, &tm64), &tm64);
      EXPECT_EQ(Describe(tm64), want) << zone << " " << stamp;
    }
  }
}

TEST(LibcInterceptionTest, TokyoIsNineHoursAheadAsJst) {
  ScopedTimeZone scoped("Asia/Tokyo");
  const time_t now = time(nullptr);
  struct tm tm = {};
  ASSERT_EQ(localtime_r(&now, &tm), &tm);
  EXPECT_EQ(tm.tm_gmtoff, 32400);
  EXPECT_STREQ(tm.tm_zone, "JST");
  EXPECT_EQ(tm.tm_isdst, 0);
}

struct GetaddrinfoCase {
  const char* node;
  const char* service;
  int flags;
  int family;
};

std::string DescribeAddresses(const struct addrinfo* list) {
  std::string text;
  for (const struct addrinfo* entry = list; entry; entry = entry->ai_next) {
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (entry->ai_family == AF_INET) {
      const auto* address =
          reinterpret_cast<const struct sockaddr_in*>(entry->ai_addr);
      inet_ntop(AF_INET, &address->sin_addr, host, sizeof(host));
      port = ntohs(address->sin_port);
    } else if (entry->ai_family == AF_INET6) {
      const auto* address =
          reinterpret_cast<const struct sockaddr_in6*>(entry->ai_addr);
      inet_ntop(AF_INET6, &address->sin6_addr, host, sizeof(host));
      port = ntohs(address->sin6_port);
    }
    text += std::string(host) + "#" + std::to_string(port) + "/" +
            std::to_string(entry->ai_socktype) + " ";
  }
  return text;
}

using GetaddrinfoFunction = int (*)(const char*, const char*,
                                    const struct addrinfo*, struct addrinfo**);

// Our getaddrinfo and the C library's give the same result for each case.
void ExpectSameAsTheCLibrary(const std::vector<GetaddrinfoCase>& cases) {
  const auto libc =
      reinterpret_cast<GetaddrinfoFunction>(dlsym(RTLD_NEXT, "getaddrinfo"));
  ASSERT_TRUE(libc);
  for (const GetaddrinfoCase& c : cases) {
    struct addrinfo hints = {};
    hints.ai_flags = c.flags;
    hints.ai_family = c.family;
    struct addrinfo* ours = nullptr;
    struct addrinfo* theirs = nullptr;
    const int our_result = getaddrinfo(c.node, c.service, &hints, &ours);
    const int their_result = libc(c.node, c.service, &hints, &theirs);
    EXPECT_EQ(our_result, their_result) << (c.node ? c.node : "(null)");
    EXPECT_EQ(DescribeAddresses(ours), DescribeAddresses(theirs));
    if (ours) freeaddrinfo(ours);
    if (theirs) freeaddrinfo(theirs);
  }
}

constexpr char kNetworkNamespaceChild[] = "ZV_LIBC_INTERCEPTION_NETNS_CHILD";

// Runs the current test again inside a network namespace of its own, whose
// only interface is a loopback that is down: a name the hosts file cannot
// answer fails there rather than reaching the machine's name server.
// Returns false inside that run. In the calling run it checks that run's
// outcome and returns true, with `skip` set where no namespace can be made.
bool RanInNetworkNamespace(std::string* skip) {
  if (getenv(kNetworkNamespaceChild)) return false;
  if (system("unshare -n true >/dev/null 2>&1") != 0) {
    *skip = "unshare -n refused (needs root with namespace rights)";
    return true;
  }
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") +
                             info->test_suite_name() + "." + info->name();
  char self[4096] = {};
  const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (length <= 0) {
    ADD_FAILURE() << "cannot find this test program";
    return true;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    setenv(kNetworkNamespaceChild, "1", 1);
    execlp("timeout", "timeout", "-s", "KILL", "60", "unshare", "-n", self,
           filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the namespaced run failed (output above)";
  return true;
}

TEST(LibcInterceptionTest, GetaddrinfoPassesResultsAndErrorsThrough) {
  ExpectSameAsTheCLibrary({
      {"127.0.0.1", "80", AI_NUMERICHOST, AF_UNSPEC},
      {"::1", "443", AI_NUMERICHOST | AI_NUMERICSERV, AF_INET6},
      {"not an address", "80", AI_NUMERICHOST, AF_UNSPEC},
      {nullptr, nullptr, 0, AF_UNSPEC},  // EAI_NONAME
      {"127.0.0.1", "80", AI_NUMERICHOST, 12345},  // EAI_FAMILY
  });
  struct addrinfo hints = {};
  hints.ai_flags = AI_NUMERICHOST;
  struct addrinfo* result = nullptr;
  ASSERT_EQ(getaddrinfo("127.0.0.1", "80", &hints, &result), 0);
  EXPECT_NE(DescribeAddresses(result).find("127.0.0.1#80"), std::string::npos);
  freeaddrinfo(result);
  EXPECT_EQ(getaddrinfo("not an address", nullptr, &hints, &result),
            EAI_NONAME);
}

// A name, not a literal: the C library's resolver looks it up (the hosts
// file, then name servers), inside a network namespace so that a machine
// whose hosts file lacks the name sends no query out.
TEST(LibcInterceptionTest, GetaddrinfoPassesNameLookupsThrough) {
  std::string skip;
  if (RanInNetworkNamespace(&skip)) {
    if (!skip.empty()) GTEST_SKIP() << skip;
    return;
  }
  ExpectSameAsTheCLibrary({{"localhost", "http", 0, AF_INET},
                           {"localhost", "80", AI_NUMERICSERV, AF_UNSPEC}});
}

std::atomic<int> g_dumps{0};
void CountDump() { ++g_dumps; }

TEST(LibcInterceptionTest, GetaddrinfoDumpModeDumpsOncePerDay) {
  ClearDumpWithoutCrashingHistoryForTesting();
  SetDumpWithoutCrashingFunction(&CountDump);
  g_dumps = 0;
  struct addrinfo hints = {};
  hints.ai_flags = AI_NUMERICHOST;
  struct addrinfo* result = nullptr;
  ASSERT_EQ(getaddrinfo("10.1.2.3", nullptr, &hints, &result), 0);
  freeaddrinfo(result);
  EXPECT_EQ(g_dumps, 0);  // Off at start.

  SetGetaddrinfoDumpMode(true);
  for (int i = 0; i < 3; ++i) {
    result = nullptr;
    ASSERT_EQ(getaddrinfo("10.1.2.3", nullptr, &hints, &result), 0);
    EXPECT_NE(DescribeAddresses(result).find("10.1.2.3"), std::string::npos);
    freeaddrinfo(result);
  }
  SetGetaddrinfoDumpMode(false);
  SetDumpWithoutCrashingFunction(nullptr);
  ClearDumpWithoutCrashingHistoryForTesting();
  EXPECT_EQ(g_dumps, 1);
}

// The parent's side of the local-time protocol, on a thread: answers each
// request with the reply that `answer` builds for the requested time.
class FakeParent {
 public:
  using Answer = std::function<SerialBuffer(int64_t time)>;

  explicit FakeParent(Answer answer) : answer_(std::move(answer)) {
    EXPECT_TRUE(CreateSocketPair(&child_end_, &parent_end_));
    thread_ = std::thread([this] { Serve(); });
    SetLocaltimeProxySocket(child_end_.Get());
  }
  ~FakeParent() {
    SetLocaltimeProxySocket(-1);
    shutdown(child_end_.Get(), SHUT_RDWR);
    thread_.join();
  }

  int requests() const { return requests_; }
  bool malformed_request() const { return malformed_; }

 private:
  void Serve() {
    for (;;) {
      uint8_t request[64];
      std::vector<ScopedFile> descriptors;
      const ssize_t length = RecvMsgWithFlags(
          parent_end_.Get(), request, sizeof(request), 0, &descriptors,
          nullptr);
      if (length <= 0) return;
      ++requests_;
      // payload size 16, method 32, time length 8, the time.
      uint32_t header[3];
      int64_t time;
      if (length != 20 || descriptors.size() != 1) {
        malformed_ = true;
        continue;
      }
      memcpy(header, request, sizeof(header));
      memcpy(&time, request + 12, sizeof(time));
      if (header[0] != 16 || header[1] != 32 || header[2] != 8) {
        malformed_ = true;
        continue;
      }
      const SerialBuffer reply = answer_(time);
      // A reply that cannot be sent leaves the caller without an answer,
      // which its own checks report.
      (void)SendMsg(descriptors[0].Get(), reply.data(), reply.size(), {});
    }
  }

  Answer answer_;
  ScopedFile child_end_;
  ScopedFile parent_end_;
  std::thread thread_;
  std::atomic<int> requests_{0};
  std::atomic<bool> malformed_{false};
};

// A reply with the ten fields (the first `fields` of them) and a zone.
SerialBuffer Reply(const std::vector<int32_t>& values,
                   const std::string* zone) {
  SerialBuffer reply;
  for (int32_t value : values) reply.WriteUInt32(static_cast<uint32_t>(value));
  if (zone) reply.WriteBytesWithLength(zone->data(), zone->size());
  return reply;
}

// Fields that depend on the time, so that answers cannot be mixed up.
std::vector<int32_t> FieldsFor(int64_t time) {
  return {static_cast<int32_t>(time % 60), 7, 8, 9, 10, 120, 3, 200, 1,
          -18000};
}

bool IsAllZero(const struct tm& tm) {
  struct tm zero = {};
  return memcmp(&tm, &zero, sizeof(tm)) == 0;
}

TEST(LocaltimeProxyTest, ReentrantCallsUseInternedZoneNames) {
  const std::string zone = "EST";
  FakeParent parent([&](int64_t time) { return Reply(FieldsFor(time), &zone); });
  const time_t stamp = 1000000007;
  struct tm tm;
  memset(&tm, 0xff, sizeof(tm));
  ASSERT_EQ(localtime_r(&stamp, &tm), &tm);
  EXPECT_EQ(Describe(tm), "120 10 9 8 7 47 3 200 1 -18000 EST");
  struct tm again = {};
  ASSERT_EQ(Intercepted<LocaltimeRFunction>("localtime64_r")(&stamp, &again),
            &again);
  EXPECT_EQ(Describe(again), Describe(tm));
  // One interned copy of the name serves every call.
  EXPECT_EQ(again.tm_zone, tm.tm_zone);
  EXPECT_FALSE(parent.malformed_request());
  EXPECT_EQ(parent.requests(), 2);
}

TEST(LocaltimeProxyTest, StaticResultsAndLongZoneNames) {
  const std::string zone(70, 'Z');
  FakeParent parent([&](int64_t time) { return Reply(FieldsFor(time), &zone); });
  const time_t stamp = 61;
  struct tm* first = localtime(&stamp);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tm_sec, 1);
  EXPECT_EQ(first->tm_gmtoff, -18000);
  // Cut to the 64-byte buffer of the function.
  EXPECT_EQ(std::string(first->tm_zone), std::string(63, 'Z'));
  EXPECT_EQ(localtime(&stamp), first);
  struct tm* other =
      Intercepted<LocaltimeFunction>("localtime64")(&stamp);
  ASSERT_TRUE(other);
  EXPECT_NE(other, first);  // Each function has its own result.
  EXPECT_EQ(std::string(other->tm_zone), std::string(63, 'Z'));
  EXPECT_FALSE(parent.malformed_request());
}

TEST(LocaltimeProxyTest, ShortOrMissingRepliesGiveZeros) {
  const time_t stamp = 99;
  {
    // Ends after the ninth integer.
    FakeParent parent([](int64_t time) {
      std::vector<int32_t> fields = FieldsFor(time);
      fields.resize(9);
      return Reply(fields, nullptr);
    });
    struct tm tm;
    memset(&tm, 0xff, sizeof(tm));
    localtime_r(&stamp, &tm);
    EXPECT_TRUE(IsAllZero(tm)) << Describe(tm);
  }
  {
    // All integers but no zone.
    FakeParent parent([](int64_t time) { return Reply(FieldsFor(time), nullptr); });
    struct tm* tm = localtime(&stamp);
    EXPECT_TRUE(IsAllZero(*tm)) << Describe(*tm);
  }
  {
    // No parent at the other end.
    ScopedFile here;
    ScopedFile there;
    ASSERT_TRUE(CreateSocketPair(&here, &there));
    there = ScopedFile();
    SetLocaltimeProxySocket(here.Get());
    struct tm tm;
    memset(&tm, 0xff, sizeof(tm));
    localtime_r(&stamp, &tm);
    SetLocaltimeProxySocket(-1);
    EXPECT_TRUE(IsAllZero(tm)) << Describe(tm);
  }
}

TEST(LocaltimeProxyTest, ConcurrentCallsGetTheirOwnAnswers) {
  const std::string zone = "XT";
  FakeParent parent([&](int64_t time) { return Reply(FieldsFor(time), &zone); });
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const time_t stamp = t * 1000 + i;
        struct tm tm = {};
        localtime_r(&stamp, &tm);
        if (tm.tm_sec != stamp % 60 || !tm.tm_zone ||
            strcmp(tm.tm_zone, "XT") != 0) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(parent.requests(), 200);
}

TEST(LocaltimeProxyTest, LeavingProxyModeConvertsLocallyAgain) {
  {
    const std::string zone = "PROXY";
    FakeParent parent([&](int64_t time) { return Reply(FieldsFor(time), &zone); });
  }
  ScopedTimeZone scoped("Asia/Tokyo");
  const time_t stamp = 0;
  struct tm tm = {};
  localtime_r(&stamp, &tm);
  EXPECT_EQ(Describe(tm), "70 0 1 9 0 0 4 0 0 32400 JST");
}

}  // namespace
}  // namespace base
