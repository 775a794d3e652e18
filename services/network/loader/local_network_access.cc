#include "services/network/loader/local_network_access.h"

#include <mutex>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/feature_list.h"
#include "base/metrics/histogram_functions.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_util.h"
#include "net/base/net_errors.h"
#include "services/network/cors/cors_checks.h"
#include "services/network/public/cpp/trustworthy_origins.h"

namespace network {

constinit const base::Feature kLocalNetworkAccessChecks{
    "LocalNetworkAccessChecks", base::FEATURE_ENABLED_BY_DEFAULT};

namespace {

struct Prefix {
  net::IPAddress address;
  size_t bits;
  IPAddressSpace space;
};

const std::vector<Prefix>& BuiltInTable() {
  static const std::vector<Prefix>* table = [] {
    auto* table = new std::vector<Prefix>();
    const struct {
      const char* text;
      IPAddressSpace space;
    } rows[] = {
        {"::1/128", IPAddressSpace::kLoopback},
        {"fc00::/7", IPAddressSpace::kLocal},
        {"fe80::/10", IPAddressSpace::kLocal},
        {"127.0.0.0/8", IPAddressSpace::kLoopback},
        {"10.0.0.0/8", IPAddressSpace::kLocal},
        {"172.16.0.0/12", IPAddressSpace::kLocal},
        {"192.168.0.0/16", IPAddressSpace::kLocal},
        {"169.254.0.0/16", IPAddressSpace::kLocal},
        {"0.0.0.0/32", IPAddressSpace::kLoopback},
        {"0.0.0.0/8", IPAddressSpace::kLocal},
        {"::/128", IPAddressSpace::kLoopback},
        {"100.64.0.0/10", IPAddressSpace::kLocal},
        {"2001:db8::/32", IPAddressSpace::kLocal},
        {"3fff::/20", IPAddressSpace::kLocal},
        {"fec0::/10", IPAddressSpace::kLocal},
    };
    for (const auto& row : rows) {
      Prefix prefix{net::IPAddress(), 0, row.space};
      CHECK(net::ParseAddressPrefix(row.text, &prefix.address, &prefix.bits));
      table->push_back(prefix);
    }
    return table;
  }();
  return *table;
}

struct Override {
  net::IPAddress address;
  // An endpoint override: the port (0 for any); a prefix override: unset.
  std::optional<uint16_t> port;
  size_t bits = 0;
  IPAddressSpace space;
};

struct Overrides {
  std::mutex lock;
  bool loaded = false;
  std::vector<Override> entries;
};

Overrides& TheOverrides() {
  static Overrides* overrides = new Overrides();
  return *overrides;
}

std::optional<IPAddressSpace> SpaceFromName(std::string_view name) {
  if (name == "public") return IPAddressSpace::kPublic;
  if (name == "local" || name == "private") return IPAddressSpace::kLocal;
  if (name == "loopback") return IPAddressSpace::kLoopback;
  return std::nullopt;
}

std::vector<Override> ParseOverrides(std::string_view text) {
  std::vector<Override> entries;
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view piece = base::TrimAsciiWhitespace(
        text.substr(0, comma), base::kTrimAll);
    text = comma == std::string_view::npos ? std::string_view()
                                           : text.substr(comma + 1);
    if (piece.empty()) continue;
    const size_t equals = piece.find('=');
    if (equals == std::string_view::npos ||
        piece.find('=', equals + 1) != std::string_view::npos)
      continue;
    const std::optional<IPAddressSpace> space =
        SpaceFromName(piece.substr(equals + 1));
    if (!space) continue;
    const std::string_view endpoint = piece.substr(0, equals);
    Override entry;
    entry.space = *space;
    const size_t colon = endpoint.rfind(':');
    int64_t port = 0;
    if (colon != std::string_view::npos &&
        base::ParseDecimalInt64(endpoint.substr(colon + 1), &port) &&
        port >= 0 && port < 65536 &&
        net::ParseUrlHostAddress(endpoint.substr(0, colon), &entry.address)) {
      entry.port = static_cast<uint16_t>(port);
      entries.push_back(entry);
      continue;
    }
    if (net::ParseAddressPrefix(endpoint, &entry.address, &entry.bits)) {
      entries.push_back(entry);
    }
  }
  return entries;
}

bool LessPublic(IPAddressSpace a, IPAddressSpace b) {
  // With the local-network checks loopback and local are one level below
  // public; without them loopback is below local. Unknown is public.
  const bool one_level = base::IsFeatureEnabled(kLocalNetworkAccessChecks);
  const auto level = [one_level](IPAddressSpace space) {
    switch (space) {
      case IPAddressSpace::kLoopback:
        return 0;
      case IPAddressSpace::kLocal:
        return one_level ? 0 : 1;
      case IPAddressSpace::kPublic:
      case IPAddressSpace::kUnknown:
        break;
    }
    return 2;
  };
  return level(a) < level(b);
}

}  // namespace

std::string_view IPAddressSpaceName(IPAddressSpace space) {
  switch (space) {
    case IPAddressSpace::kLoopback:
      return "loopback";
    case IPAddressSpace::kLocal:
      return "local";
    case IPAddressSpace::kPublic:
      return "public";
    case IPAddressSpace::kUnknown:
      return "unknown";
  }
  return "unknown";
}

std::string_view LocalNetworkAccessResultName(
    LocalNetworkAccessResult result) {
  switch (result) {
    case LocalNetworkAccessResult::kAllowedMissingClientSecurityState:
      return "allowed-missing-client-security-state";
    case LocalNetworkAccessResult::kAllowedNoLessPublic:
      return "allowed-no-less-public";
    case LocalNetworkAccessResult::kAllowedByPolicyAllow:
      return "allowed-by-policy-allow";
    case LocalNetworkAccessResult::kAllowedByPolicyWarn:
      return "allowed-by-policy-warn";
    case LocalNetworkAccessResult::kBlockedByLoadOption:
      return "blocked-by-load-option";
    case LocalNetworkAccessResult::kBlockedByPolicyBlock:
      return "insecure-local-network";
    case LocalNetworkAccessResult::kBlockedByInconsistentIpAddressSpace:
      return "blocked-by-inconsistent-ip-address-space";
    case LocalNetworkAccessResult::kAllowedPotentiallyTrustworthySameOrigin:
      return "allowed-potentially-trustworthy-same-origin";
    case LocalNetworkAccessResult::kLNAPermissionRequired:
      return "lna-permission-required";
    case LocalNetworkAccessResult::kLNAAllowedByPolicyWarn:
      return "lna-allowed-by-policy-warn";
    case LocalNetworkAccessResult::kBlockedByRequiredIpAddressSpaceMismatch:
      return "blocked-by-required-ip-address-space-mismatch";
  }
  return "";
}

std::string_view TransportTypeName(int32_t type) {
  switch (type) {
    case 0:
      return "direct";
    case 1:
      return "proxied";
    case 2:
      return "cached";
    case 3:
      return "cachedFromProxy";
    default:
      return "unknown";
  }
}

std::string_view LocalNetworkPermissionAnswerName(int32_t answer) {
  switch (static_cast<LocalNetworkPermissionAnswer>(answer)) {
    case LocalNetworkPermissionAnswer::kGranted:
      return "granted";
    case LocalNetworkPermissionAnswer::kDenied:
      return "denied";
    case LocalNetworkPermissionAnswer::kRetryDueToCache:
      return "retryDueToCache";
  }
  return "unknown";
}

void LogLocalNetworkPermissionAnswer(
    const net::SourcedNetLog* net_log, IPAddressSpace space,
    int32_t transport_type, int32_t answer,
    std::optional<IPAddressSpace> client_space) {
  if (!net_log || !net_log->IsCapturing()) return;
  base::DictValue params;
  params.SetStringView("address_space", IPAddressSpaceName(space));
  if (client_space) {
    params.SetStringView("client_address_space",
                         IPAddressSpaceName(*client_space));
  }
  params.SetStringView("transport_type", TransportTypeName(transport_type));
  params.SetStringView("result", LocalNetworkPermissionAnswerName(answer));
  net_log->net_log()->AddEntryNow(
      net::NetLogEventType::LOCAL_NETWORK_ACCESS_PERMISSION_REQUESTED,
      net_log->source(), net::NetLogEventPhase::NONE, std::move(params));
}

int ApplyLocalNetworkPermissionAnswer(LocalNetworkAccessChecker& checker,
                                      const net::SourcedNetLog* net_log,
                                      IPAddressSpace space,
                                      int32_t transport_type, int32_t answer) {
  LogLocalNetworkPermissionAnswer(net_log, space, transport_type, answer,
                                  checker.ClientAddressSpace());
  switch (static_cast<LocalNetworkPermissionAnswer>(answer)) {
    case LocalNetworkPermissionAnswer::kGranted:
      return net::OK;
    case LocalNetworkPermissionAnswer::kRetryDueToCache:
      checker.ResetForRetry();
      return net::ERR_CACHED_IP_ADDRESS_SPACE_BLOCKED_BY_LOCAL_NETWORK_ACCESS_POLICY;
    case LocalNetworkPermissionAnswer::kDenied:
      break;
  }
  return net::ERR_BLOCKED_BY_LOCAL_NETWORK_ACCESS_CHECKS;
}

base::DictValue LocalNetworkCheckParams(IPAddressSpace client_space,
                                        IPAddressSpace resource_space,
                                        LocalNetworkAccessResult result) {
  return base::DictValue()
      .SetStringView("client_address_space", IPAddressSpaceName(client_space))
      .SetStringView("resource_address_space",
                     IPAddressSpaceName(resource_space))
      .SetStringView("result", LocalNetworkAccessResultName(result));
}

static_assert(static_cast<int32_t>(cors::CorsError::kRedirectHasCredentials) + 1 ==
                  static_cast<int32_t>(LocalNetworkErrorKind::InsecureLocalNetwork),
              "the local-network kinds follow the CORS errors");

std::optional<LocalNetworkErrorKind> LocalNetworkAccessErrorKind(
    LocalNetworkAccessResult result) {
  switch (result) {
    case LocalNetworkAccessResult::kBlockedByLoadOption:
    case LocalNetworkAccessResult::kBlockedByPolicyBlock:
      return LocalNetworkErrorKind::InsecureLocalNetwork;
    case LocalNetworkAccessResult::kBlockedByInconsistentIpAddressSpace:
    case LocalNetworkAccessResult::kBlockedByRequiredIpAddressSpaceMismatch:
      return LocalNetworkErrorKind::InvalidLocalNetworkAccess;
    case LocalNetworkAccessResult::kLNAPermissionRequired:
      return LocalNetworkErrorKind::LocalNetworkAccessPermissionRequired;
    default:
      return std::nullopt;
  }
}

IPAddressSpace ClassifyAddressBuiltIn(const net::IPAddress& address) {
  if (!address.IsIPv4() && !address.IsIPv6()) return IPAddressSpace::kUnknown;
  for (const Prefix& prefix : BuiltInTable()) {
    if (net::AddressMatchesPrefix(address, prefix.address, prefix.bits))
      return prefix.space;
  }
  return IPAddressSpace::kPublic;
}

IPAddressSpace ClassifyEndpoint(const net::IPAddress& address, uint16_t port) {
  if (!address.IsIPv4() && !address.IsIPv6()) return IPAddressSpace::kUnknown;
  {
    Overrides& overrides = TheOverrides();
    std::lock_guard<std::mutex> hold(overrides.lock);
    if (!overrides.loaded) {
      const base::CommandLine* line = base::CurrentProcessCommandLine();
      overrides.entries = ParseOverrides(
          line ? base::CommandLineGetSwitchValue(*line,
                                                 "ip-address-space-overrides")
               : std::string());
      overrides.loaded = true;
    }
    for (const Override& entry : overrides.entries) {
      if (entry.port) {
        if (entry.address == address && (*entry.port == 0 || *entry.port == port))
          return entry.space;
      } else if (entry.address.IsIPv4() == address.IsIPv4() &&
                 net::AddressMatchesPrefix(address, entry.address,
                                           entry.bits)) {
        return entry.space;
      }
    }
  }
  return ClassifyAddressBuiltIn(address);
}

void SetAddressSpaceOverridesForTesting(std::string_view text) {
  Overrides& overrides = TheOverrides();
  std::lock_guard<std::mutex> hold(overrides.lock);
  overrides.entries = ParseOverrides(text);
  overrides.loaded = true;
}

std::optional<IPAddressSpace> TargetSpaceFromURL(const url::CanonicalURL& url) {
  const std::string host = url.HostWithoutBrackets();
  const uint16_t port = static_cast<uint16_t>(std::max(0, url.PortOrDefault()));
  if (host == "local" || host.ends_with(".local")) return IPAddressSpace::kLocal;
  if (host == "localhost" || host.ends_with(".localhost"))
    return ClassifyEndpoint(net::IPAddress::IPv4Localhost(), port);
  net::IPAddress address;
  if (url.HostIsIPLiteral() && net::ParseIPAddressLiteral(host, &address))
    return ClassifyEndpoint(address, port);
  return std::nullopt;
}

IPAddressSpace ResponseAddressSpace(
    const url::CanonicalURL& url,
    const std::optional<ResponseTransport>& transport,
    bool treat_as_public_address) {
  if (transport && transport->explicit_space) return *transport->explicit_space;
  if (url.HasScheme("file")) return IPAddressSpace::kLoopback;
  if (!transport) return IPAddressSpace::kUnknown;
  if (treat_as_public_address) return IPAddressSpace::kPublic;
  return ClassifyEndpoint(transport->endpoint.address(),
                          transport->endpoint.port());
}

LocalNetworkAccessChecker::LocalNetworkAccessChecker(
    const url::CanonicalURL& url, std::optional<url::SecurityOrigin> initiator,
    std::optional<ClientAddressState> client, IPAddressSpace required_space,
    uint32_t options)
    : client_(client),
      block_local_by_option_(options & kBlockLocalOption),
      initiator_(std::move(initiator)),
      required_space_(required_space) {
  SetURL(url);
}

void LocalNetworkAccessChecker::SetURL(const url::CanonicalURL& url) {
  url_is_http_ = url.HasScheme("http");
  url_local_ip_.reset();
  net::IPAddress address;
  if (url.HostIsIPLiteral() &&
      net::ParseIPAddressLiteral(url.HostWithoutBrackets(), &address) &&
      ClassifyAddressBuiltIn(address) == IPAddressSpace::kLocal)
    url_local_ip_ = address;
  trustworthy_same_origin_ = IsUrlPotentiallyTrustworthy(url) && initiator_ &&
                             initiator_->SameAsURLOrigin(url);
  last_checked_space_.reset();
}

void LocalNetworkAccessChecker::ResetForRedirect(
    const url::CanonicalURL& new_url) {
  SetURL(new_url);
}

LocalNetworkAccessResult LocalNetworkAccessChecker::Check(
    const ResponseTransport& transport) {
  if (url_local_ip_ && transport.type != 1)
    base::RecordHistogramBoolean(
        "Security.PrivateNetworkAccess.PrivateIpResolveMatch",
        transport.endpoint.address() == *url_local_ip_);
  const IPAddressSpace space =
      transport.type == 1 || transport.type == 3
          ? IPAddressSpace::kUnknown
          : ClassifyEndpoint(transport.endpoint.address(),
                             transport.endpoint.port());
  return Record(space);
}

LocalNetworkAccessResult LocalNetworkAccessChecker::Check(
    const net::IPEndPoint& endpoint) {
  return Record(ClassifyEndpoint(endpoint.address(), endpoint.port()));
}

LocalNetworkAccessResult LocalNetworkAccessChecker::Record(
    IPAddressSpace resource_space) {
  const LocalNetworkAccessResult result = Decide(resource_space);
  base::RecordHistogramExactLinear("Security.PrivateNetworkAccess.CheckResult",
                                   static_cast<int32_t>(result), 16);
  last_checked_space_ = resource_space;
  return result;
}

LocalNetworkAccessResult LocalNetworkAccessChecker::Decide(
    IPAddressSpace resource_space) const {
  using R = LocalNetworkAccessResult;
  if (block_local_by_option_ && (resource_space == IPAddressSpace::kLoopback ||
                                 resource_space == IPAddressSpace::kLocal))
    return R::kBlockedByLoadOption;
  if (trustworthy_same_origin_) return R::kAllowedPotentiallyTrustworthySameOrigin;
  if (!client_) return R::kAllowedMissingClientSecurityState;
  if (base::IsFeatureEnabled(kLocalNetworkAccessChecks) &&
      required_space_ != IPAddressSpace::kUnknown &&
      required_space_ != resource_space)
    return R::kBlockedByRequiredIpAddressSpaceMismatch;
  const LocalNetworkRequestPolicy policy = client_->policy;
  if (policy == LocalNetworkRequestPolicy::Allow) return R::kAllowedByPolicyAllow;
  if (last_checked_space_ && *last_checked_space_ != resource_space)
    return policy == LocalNetworkRequestPolicy::Warn
               ? R::kAllowedByPolicyWarn
               : R::kBlockedByInconsistentIpAddressSpace;
  if (!LessPublic(resource_space, client_->space)) return R::kAllowedNoLessPublic;
  switch (policy) {
    case LocalNetworkRequestPolicy::Warn:
      return R::kAllowedByPolicyWarn;
    case LocalNetworkRequestPolicy::Block:
      return R::kBlockedByPolicyBlock;
    case LocalNetworkRequestPolicy::LocalNetworkWarn:
      return R::kLNAAllowedByPolicyWarn;
    case LocalNetworkRequestPolicy::LocalNetworkPermission:
      return R::kLNAPermissionRequired;
    case LocalNetworkRequestPolicy::Allow:
      break;
  }
  return R::kAllowedByPolicyAllow;
}

}  // namespace network
