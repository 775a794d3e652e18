#include "net/dns/dns_util.h"

#include <limits>
#include <string>

#include "base/check_op.h"
#include "base/metrics/field_trial.h"
#include "base/notreached.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "net/base/url_util.h"
#include "net/dns/record_rdata.h"

namespace net {

uint16_t DnsQueryTypeToQtype(DnsQueryType type) {
  switch (type) {
    case DnsQueryType::A:
      return dns_protocol::kTypeA;
    case DnsQueryType::AAAA:
      return dns_protocol::kTypeAAAA;
    case DnsQueryType::TXT:
      return dns_protocol::kTypeTXT;
    case DnsQueryType::PTR:
      return dns_protocol::kTypePTR;
    case DnsQueryType::SRV:
      return dns_protocol::kTypeSRV;
    case DnsQueryType::HTTPS:
      return dns_protocol::kTypeHttps;
    case DnsQueryType::UNSPECIFIED:
      break;
  }
  NOTREACHED() << "no DNS type for query type " << static_cast<int>(type);
}

std::array<uint8_t, 2> CreateNamePointer(uint16_t offset) {
  CHECK_LT(offset, 0x4000);
  const uint16_t pointer = 0xC000 | offset;
  return {static_cast<uint8_t>(pointer >> 8), static_cast<uint8_t>(pointer)};
}

base::TimeDelta GetTimeDeltaForConnectionTypeFromFieldTrialOrDefault(
    std::string_view trial_name, base::TimeDelta default_delta,
    int connection_type) {
  const std::string group = base::FieldTrialGroupName(trial_name);
  if (group.empty()) return default_delta;
  std::vector<std::string_view> pieces = base::SplitTextViews(
      group, ":", base::WhitespaceHandling::kTrimWhitespace,
      base::SplitResultMode::kKeepEmpty);
  if (connection_type < 0 ||
      static_cast<size_t>(connection_type) >= pieces.size()) {
    return default_delta;
  }
  int64_t milliseconds = 0;
  if (!base::ParseDecimalInt64(pieces[connection_type], &milliseconds)) {
    return default_delta;
  }
  return base::TimeDelta::FromMilliseconds(milliseconds);
}

bool LocalhostEndpoints(std::string_view host, std::vector<IPEndPoint>* out) {
  out->clear();
  if (!IsLocalhostName(host)) return false;
  out->emplace_back(IPAddress::IPv6Localhost(), 0);
  out->emplace_back(IPAddress::IPv4Localhost(), 0);
  return true;
}

}  // namespace net
