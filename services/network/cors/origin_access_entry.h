// One entry of a CORS origin access list: a scheme, a host pattern and a
// port rule, matched against destination origins.

#ifndef SERVICES_NETWORK_CORS_ORIGIN_ACCESS_ENTRY_H_
#define SERVICES_NETWORK_CORS_ORIGIN_ACCESS_ENTRY_H_

#include <stdint.h>

#include <string>
#include <string_view>

#include "url/security_origin.h"

namespace network::cors {

// An entry is fixed once built: the constructor derives the address flag, the registrable domain
// and the suffix flag from the pattern, and both match methods are const. MatchesDomain can be
// called alone, in which case scheme and port are not looked at.
class OriginAccessEntry {
 public:
  enum class DomainMatchMode : int32_t {
    kAllowSubdomains = 0,
    kAllowRegistrableDomains = 1,
    kDisallowSubdomains = 2,
  };
  enum class PortMatchMode : int32_t {
    kAllowAnyPort = 0,
    kAllowOnlySpecifiedPort = 1,
  };
  enum class MatchResult : int32_t {
    kMatches = 0,
    // Still a match: a caller that tests only for kMatches would treat it as a refusal.
    kMatchesButIsPublicSuffix = 1,
    kDoesNotMatch = 2,
  };

  OriginAccessEntry(std::string protocol, std::string domain, uint16_t port,
                    DomainMatchMode domain_match_mode,
                    PortMatchMode port_match_mode, int32_t priority);

  MatchResult MatchesOrigin(const url::SecurityOrigin& origin) const;
  MatchResult MatchesDomain(std::string_view host) const;

  const std::string& protocol() const { return protocol_; }
  const std::string& domain() const { return domain_; }
  uint16_t port() const { return port_; }
  DomainMatchMode domain_match_mode() const { return domain_match_mode_; }
  PortMatchMode port_match_mode() const { return port_match_mode_; }
  int32_t priority() const { return priority_; }
  bool host_is_ip_address() const { return host_is_ip_address_; }
  const std::string& registrable_domain() const { return registrable_domain_; }
  bool host_is_public_suffix() const { return host_is_public_suffix_; }

 private:
  std::string protocol_;
  std::string domain_;
  // Compared only under kAllowOnlySpecifiedPort; otherwise its value has no effect on matching.
  uint16_t port_;
  DomainMatchMode domain_match_mode_;
  PortMatchMode port_match_mode_;
  // Carried for callers; neither match method reads it.
  int32_t priority_;
  bool host_is_ip_address_ = false;
  // Empty unless the mode is kAllowRegistrableDomains and the pattern is a name in front of a
  // registry; matching then falls back to domain_.
  std::string registrable_domain_;
  // Describes the pattern, not the host being matched.
  bool host_is_public_suffix_ = false;
};

}  // namespace network::cors

#endif  // SERVICES_NETWORK_CORS_ORIGIN_ACCESS_ENTRY_H_
