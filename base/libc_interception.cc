#include "base/libc_interception.h"

#include <dlfcn.h>
#include <netdb.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <string_view>

#include "base/check_op.h"
#include "base/debug/dump_without_crashing.h"
#include "base/logging.h"
#include "base/posix/unix_domain_socket.h"
#include "base/serial_buffer.h"
#include "base/source_location.h"
#include "base/synchronization/lock.h"
#include "base/time/time.h"

namespace base {

namespace {

// The method number of a local-time request.
constexpr uint32_t kLocaltimeMethod = 32;
constexpr size_t kMaxReplyLength = 512;
constexpr size_t kZoneBufferSize = 64;

std::atomic<bool> g_getaddrinfo_dumps{false};
std::atomic<int> g_parent_socket{-1};

bool LocaltimeIsProxied() {
  return g_parent_socket.load(std::memory_order_relaxed) >= 0;
}

using GetaddrinfoFunction = int (*)(const char*, const char*,
                                    const struct addrinfo*,
                                    struct addrinfo**);
using LocaltimeFunction = struct tm* (*)(const time_t*);
using LocaltimeRFunction = struct tm* (*)(const time_t*, struct tm*);

template <typename Function>
Function NextDefinition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

GetaddrinfoFunction LibcGetaddrinfo() {
  static const GetaddrinfoFunction function =
      NextDefinition<GetaddrinfoFunction>("getaddrinfo");
  return function;
}

struct LocaltimeFunctions {
  LocaltimeFunction localtime = nullptr;
  LocaltimeFunction localtime64 = nullptr;
  LocaltimeRFunction localtime_r = nullptr;
  LocaltimeRFunction localtime64_r = nullptr;
  bool missing = false;  // Some had to be replaced by UTC conversions.
};

LocaltimeFunctions g_localtime_functions;
pthread_once_t g_localtime_once = PTHREAD_ONCE_INIT;
std::atomic<bool> g_missing_reported{false};

void ResolveLocaltimeFunctions() {
  LocaltimeFunctions& f = g_localtime_functions;
  f.localtime = NextDefinition<LocaltimeFunction>("localtime");
  f.localtime64 = NextDefinition<LocaltimeFunction>("localtime64");
  f.localtime_r = NextDefinition<LocaltimeRFunction>("localtime_r");
  f.localtime64_r = NextDefinition<LocaltimeRFunction>("localtime64_r");
  f.missing = !f.localtime || !f.localtime_r;
  if (!f.localtime) f.localtime = gmtime;
  if (!f.localtime64) f.localtime64 = f.localtime;
  if (!f.localtime_r) f.localtime_r = gmtime_r;
  if (!f.localtime64_r) f.localtime64_r = f.localtime_r;
}

const LocaltimeFunctions& Localtime() {
  CHECK_EQ(pthread_once(&g_localtime_once, ResolveLocaltimeFunctions), 0);
  // Reported only after the resolution is complete: the log line's own
  // time stamp comes through these functions.
  if (g_localtime_functions.missing &&
      !g_missing_reported.exchange(true, std::memory_order_relaxed)) {
    LOG(ERROR) << "Your system is broken: dlsym doesn't work! This has been "
                  "reported to be caused by Nvidia's libGL. You should expect "
                  "time related functions to misbehave. "
                  "https://issues.ziveziverovu.invalid/libc-interception-dlsym";
  }
  return g_localtime_functions;
}

// Zone names of proxied conversions without a caller's buffer; entries are
// never removed, so their texts stay valid until the process ends.
const char* InternZoneName(std::string_view name) {
  struct InternedNames {
    Lock lock;
    std::set<std::string, std::less<>> names;
  };
  static InternedNames* const interned = new InternedNames;
  AutoLock hold(interned->lock);
  auto it = interned->names.find(name);
  if (it == interned->names.end()) it = interned->names.emplace(name).first;
  return it->c_str();
}

// Per-function results of the proxied localtime and localtime64, which,
// like the C functions, are not reentrant.
struct StaticResult {
  struct tm tm;
  char zone[kZoneBufferSize];
};
StaticResult g_localtime_result;
StaticResult g_localtime64_result;

struct tm* ProxiedStatic(const time_t* time, StaticResult* result) {
  ProxyLocaltimeCallToParent(*time, &result->tm, result->zone,
                             sizeof(result->zone));
  return &result->tm;
}

struct tm* ProxiedReentrant(const time_t* time, struct tm* tm) {
  ProxyLocaltimeCallToParent(*time, tm, nullptr, 0);
  return tm;
}

}  // namespace

void SetGetaddrinfoDumpMode(bool enabled) {
  g_getaddrinfo_dumps.store(enabled, std::memory_order_relaxed);
}

void SetLocaltimeProxySocket(int socket) {
  g_parent_socket.store(socket < 0 ? -1 : socket, std::memory_order_relaxed);
}

void ProxyLocaltimeCallToParent(time_t time, struct tm* tm, char* zone_buffer,
                                size_t zone_buffer_size) {
  SerialBuffer request;
  request.WriteUInt32(kLocaltimeMethod);
  const int64_t value = time;
  request.WriteBytesWithLength(&value, sizeof(value));

  memset(tm, 0, sizeof(*tm));
  uint8_t reply[kMaxReplyLength] = {};
  const ssize_t length =
      SendRecvMsg(g_parent_socket.load(std::memory_order_relaxed), reply,
                  sizeof(reply), nullptr, request);
  if (length < 0) return;

  SerialBufferReader reader(reply, static_cast<size_t>(length));
  int32_t fields[10];
  std::string_view zone;
  for (int32_t& field : fields) {
    if (!reader.ReadInt32(&field)) return;  // `tm` is still all zeros.
  }
  if (!reader.ReadStringView(&zone)) return;
  tm->tm_sec = fields[0];
  tm->tm_min = fields[1];
  tm->tm_hour = fields[2];
  tm->tm_mday = fields[3];
  tm->tm_mon = fields[4];
  tm->tm_year = fields[5];
  tm->tm_wday = fields[6];
  tm->tm_yday = fields[7];
  tm->tm_isdst = fields[8];
  tm->tm_gmtoff = fields[9];
  if (zone_buffer && zone_buffer_size > 0) {
    const size_t copied = std::min(zone.size(), zone_buffer_size - 1);
    memcpy(zone_buffer, zone.data(), copied);
    zone_buffer[copied] = '\0';
    tm->tm_zone = zone_buffer;
  } else {
    tm->tm_zone = InternZoneName(zone);
  }
}

}  // namespace base

// The exported C library names. Every caller in the process binds to
// these because the executable exports them (see the target's link
// options).
extern "C" {

int getaddrinfo(const char* node, const char* service,
                const struct addrinfo* hints, struct addrinfo** result) {
  if (base::g_getaddrinfo_dumps.load(std::memory_order_relaxed)) {
    base::DumpWithoutCrashing(
        base::SourceLocation("getaddrinfo",
                             "sandbox/linux/services/libc_interceptor", 425),
        base::TimeDelta::FromDays(1));
  }
  const base::GetaddrinfoFunction libc = base::LibcGetaddrinfo();
  if (!libc) {
    LOG(ERROR) << "Cannot find getaddrinfo with dlsym.";
    return EAI_SYSTEM;
  }
  return libc(node, service, hints, result);
}

struct tm* localtime(const time_t* time) noexcept {
  if (base::LocaltimeIsProxied())
    return base::ProxiedStatic(time, &base::g_localtime_result);
  return base::Localtime().localtime(time);
}

struct tm* localtime64(const time_t* time) noexcept {
  if (base::LocaltimeIsProxied())
    return base::ProxiedStatic(time, &base::g_localtime64_result);
  return base::Localtime().localtime64(time);
}

struct tm* localtime_r(const time_t* time, struct tm* result) noexcept {
  if (base::LocaltimeIsProxied()) return base::ProxiedReentrant(time, result);
  return base::Localtime().localtime_r(time, result);
}

struct tm* localtime64_r(const time_t* time, struct tm* result) noexcept {
  if (base::LocaltimeIsProxied()) return base::ProxiedReentrant(time, result);
  return base::Localtime().localtime64_r(time, result);
}

}  // extern "C"
