#include "net/socket/restricted_port_settings.h"

#include <string>

#include "base/feature_list_params.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/base/ip_address.h"

namespace net {

constinit const base::Feature kRestrictAbusePortsOnLocalhost{
    "RestrictAbusePortsOnLocalhost", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

constinit const base::FeatureParam<std::string> kLocalhostRestrictPorts{
    &kRestrictAbusePortsOnLocalhost, "localhost_restrict_ports", ""};

bool IsListed(uint16_t port, const std::string& list) {
  std::string_view rest = list;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = base::TrimAsciiWhitespace(
        rest.substr(0, comma), base::kTrimAll);
    uint32_t value = 0;
    if (base::ParseDecimalUInt32(item, &value) && value == port) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

bool RestrictedPortSettings::IsPortAllowed(const IPEndPoint& endpoint) {
  if (!base::IsFeatureEnabled(kRestrictAbusePortsOnLocalhost) ||
      !IsLoopbackAddress(endpoint.address())) {
    return true;
  }
  if (!IsListed(endpoint.port(),
                base::CachedFeatureParamValue(kLocalhostRestrictPorts))) {
    return true;
  }
  base::RecordHistogramSparse("Net.RestrictedLocalhostPorts", endpoint.port());
  return false;
}

}  // namespace net
