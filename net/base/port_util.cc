/*
 * Decides whether a connection may use a port, by asking a series of sources in a fixed order. The
 * general check tests the range, then the explicitly allowed ports, the built-in table and finally
 * the feature's lists. The loopback check is separate: it shares the explicitly allowed ports but
 * consults its own list and not the built-in table. Lists from feature parameters are parsed into
 * sorted vectors, because the lookups are binary searches. The explicitly allowed ports are
 * process-wide state guarded by a lock.
 */
#include "net/base/port_util.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "base/feature_list_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "base/synchronization/lock.h"
#include "net/base/ip_address.h"
#include "net/base/ip_endpoint.h"
#include "net/socket/restricted_port_settings.h"

namespace net {

constinit const base::Feature kRestrictAbusePorts{
    "RestrictAbusePorts", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

// Sorted.
constexpr std::array<int, 81> kRestrictedPorts = {
    0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,
    22,   23,   25,   37,   42,   43,   53,   69,   77,   79,   87,
    95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,
    119,  123,  135,  137,  139,  143,  161,  179,  389,  427,  465,
    512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,
    556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720,
    1723, 2049, 3659, 4045, 5060, 5061, 6000, 6566, 6665, 6666, 6667,
    6668, 6669, 6697, 10080};

constinit const base::FeatureParam<std::string> kRestrictPortsParam{
    &kRestrictAbusePorts, "restrict_ports", ""};
constinit const base::FeatureParam<std::string> kMonitorPortsParam{
    &kRestrictAbusePorts, "monitor_ports", ""};
constinit const base::FeatureParam<std::string> kLocalhostRestrictPortsParam{
    &kRestrictAbusePortsOnLocalhost, "localhost_restrict_ports", ""};

// Holds one entry per outstanding allowance, so a port added twice stays allowed until it has been
// removed twice. Take `lock` before touching `ports`.
struct AllowedPorts {
  base::Lock lock;
  std::multiset<uint16_t> ports;
};

// Created on first use and never destroyed, so the set stays usable by code that runs during
// process shutdown.
AllowedPorts& Allowed() {
  static AllowedPorts* const allowed = new AllowedPorts();
  return *allowed;
}

// Digits only, without a leading zero unless the number is 0.
bool IsPlainDecimal(std::string_view piece) {
  // "0" passes, but "00", "08083" and the empty piece do not.
  if (piece.empty() || (piece.size() > 1 && piece[0] == '0')) return false;
  return std::all_of(piece.begin(), piece.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// A comma-separated list of decimal ports; pieces that are not plain
// decimal ports are skipped. Sorted.
std::vector<int> ReadPortListParam(
    const base::FeatureParam<std::string>& param) {
  // For example " 4444, 5555 ,x," gives {4444, 5555}: the spaces are trimmed, "x" is skipped, and
  // nothing is left to read after the last comma.
  std::vector<int> ports;
  const std::string text = base::CachedFeatureParamValue(param);
  std::string_view rest = text;
  while (!rest.empty()) {
    // Without a comma this is npos, and substr then takes the whole remainder as the last piece.
    const size_t comma = rest.find(',');
    std::string_view piece =
        base::TrimAsciiWhitespace(rest.substr(0, comma), base::kTrimAll);
    uint32_t port = 0;
    // The digit check comes first, so "+8084" is dropped whatever the parser would make of it. The
    // range test then drops numbers such as 99999 that fit in 32 bits but are not ports.
    if (IsPlainDecimal(piece) && base::ParseDecimalUInt32(piece, &port) &&
        port <= 65535)
      ports.push_back(static_cast<int>(port));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Callers use binary_search, which needs ascending order; the parameter may list ports in any
  // order.
  std::sort(ports.begin(), ports.end());
  return ports;
}

// Whether the loopback restrict list names `port`. The list is read on the
// first loopback connect and kept for the life of the process, since every
// loopback connect asks; with parameter caching off (as tests that vary the
// list turn it) it is read afresh each time.
bool IsLocalhostPortRestricted(int port) {
  if (!base::IsFeatureEnabled(base::kFeatureParamWithCache)) {
    const std::vector<int> ports =
        ReadPortListParam(kLocalhostRestrictPortsParam);
    return std::binary_search(ports.begin(), ports.end(), port);
  }
  // Filled by the first call that gets this far; calls that took the uncached branch above leave
  // it unset.
  static const std::vector<int>* const kept =
      new std::vector<int>(ReadPortListParam(kLocalhostRestrictPortsParam));
  return std::binary_search(kept->begin(), kept->end(), port);
}

}  // namespace

void AddExplicitlyAllowedPort(uint16_t port) {
  base::AutoLock lock(Allowed().lock);
  Allowed().ports.insert(port);
}

void RemoveExplicitlyAllowedPort(uint16_t port) {
  base::AutoLock lock(Allowed().lock);
  // Erases through an iterator to drop a single entry. Erasing by value would drop all entries for
  // the port and end the other scopes that still allow it. A port that is not in the set is
  // ignored.
  auto it = Allowed().ports.find(port);
  if (it != Allowed().ports.end()) Allowed().ports.erase(it);
}

bool IsPortExplicitlyAllowed(uint16_t port) {
  base::AutoLock lock(Allowed().lock);
  return Allowed().ports.count(port) > 0;
}

bool IsPortAllowed(int port) {
  // Must come before the cast below: 65616 would otherwise wrap to 80 as a uint16_t.
  if (port < 0 || port > 65535) return false;
  if (IsPortExplicitlyAllowed(static_cast<uint16_t>(port))) return true;
  if (std::binary_search(kRestrictedPorts.begin(), kRestrictedPorts.end(),
                         port)) {
    return false;
  }
  if (!base::IsFeatureEnabled(kRestrictAbusePorts)) return true;
  // Both lists are parsed on the first call that reaches this point with the feature on, and later
  // parameter changes are not seen.
  static const std::vector<int>* const restrict_ports =
      new std::vector<int>(ReadPortListParam(kRestrictPortsParam));
  static const std::vector<int>* const monitor_ports =
      new std::vector<int>(ReadPortListParam(kMonitorPortsParam));
  // The restrict list is asked first, so a port on both lists is refused and recorded once.
  if (std::binary_search(restrict_ports->begin(), restrict_ports->end(),
                         port)) {
    base::RecordHistogramSparse("Net.RestrictedPorts", port);
    return false;
  }
  if (std::binary_search(monitor_ports->begin(), monitor_ports->end(), port))
    base::RecordHistogramSparse("Net.RestrictedPorts", port);
  return true;
}

bool IsLocalhostPortAllowed(const IPEndPoint& endpoint) {
  if (!base::IsFeatureEnabled(kRestrictAbusePortsOnLocalhost) ||
      !IsLoopbackAddress(endpoint.address())) {
    return true;
  }
  if (IsPortExplicitlyAllowed(endpoint.port())) return true;
  if (!IsLocalhostPortRestricted(endpoint.port())) return true;
  base::RecordHistogramSparse("Net.RestrictedLocalhostPorts", endpoint.port());
  return false;
}

}  // namespace net
