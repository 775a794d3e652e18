/*
 * Decides whether an origin or a bare host fits one rule of scheme, host pattern and port, and
 * flags fits that rest on a public suffix. The constructor looks the pattern up in the registry
 * data once and stores what it learns; matching then reads those stored facts. MatchesOrigin
 * settles scheme and port first and leaves the host to MatchesDomain, which looks up the host's
 * own registry only after a subdomain match.
 */
#include "services/network/cors/origin_access_entry.h"

#include <utility>

#include "net/base/ip_address.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"

namespace network::cors {

namespace {

using Domains = net::RegistryControlledDomains;

// Pattern and host are both measured here, so they follow the same rules: unknown and private
// registries count in each.
Domains::RegistryLength RegistryOf(std::string_view host) {
  return Domains::GetRegistryLength(host, Domains::IncludeUnknown,
                                    Domains::IncludePrivate);
}

// Whether `host` is `pattern` with one or more labels in front.
bool IsSubdomainOf(std::string_view host, std::string_view pattern) {
  return pattern.size() < host.size() && host.ends_with(pattern) &&
         host[host.size() - pattern.size() - 1] == '.';
}

// Whether `host` is itself a registry (public suffix).
bool HostIsPublicSuffix(std::string_view host,
                        const Domains::RegistryLength& registry) {
  if (registry.host_is_registry) return true;
  if (registry.length == 0 || registry.length == Domains::kNoRegistry)
    return false;
  // One is added for the dot in front of the registry: true when no character of a further label
  // is left.
  return registry.length + 1 >= host.size();
}

// Whether `host` up to its registry (the dot in front of the registry kept)
// still lies under `pattern`. A host with no registry of its own, or one
// that is itself a registry, leaves no such rest.
bool RestLiesUnder(std::string_view host, std::string_view pattern) {
  const Domains::RegistryLength registry = RegistryOf(host);
  if (registry.length == 0 || registry.length == Domains::kNoRegistry)
    return false;
  // The rest ends in a dot, so only a pattern ending in a dot can match it. "x.bo.telemark.no"
  // leaves "x.", which is not under "telemark.no".
  return IsSubdomainOf(host.substr(0, host.size() - registry.length), pattern);
}

}  // namespace

OriginAccessEntry::OriginAccessEntry(std::string protocol, std::string domain,
                                     uint16_t port,
                                     DomainMatchMode domain_match_mode,
                                     PortMatchMode port_match_mode,
                                     int32_t priority)
    : protocol_(std::move(protocol)),
      domain_(std::move(domain)),
      port_(port),
      domain_match_mode_(domain_match_mode),
      port_match_mode_(port_match_mode),
      priority_(priority) {
  net::IPAddress address;
  host_is_ip_address_ = net::ParseIPAddressLiteral(domain_, &address);
  // Neither an address nor an empty pattern has a registry, so the derived fields keep their
  // defaults.
  if (host_is_ip_address_ || domain_.empty()) return;
  const Domains::RegistryLength registry = RegistryOf(domain_);
  if (HostIsPublicSuffix(domain_, registry)) {
    host_is_public_suffix_ = true;
    return;
  }
  if (registry.length == 0 || registry.length == Domains::kNoRegistry) return;
  if (domain_match_mode_ == DomainMatchMode::kAllowRegistrableDomains) {
    // The label in front of the registry, and the registry.
    const size_t registry_dot = domain_.size() - registry.length - 1;
    const size_t label_dot = domain_.rfind('.', registry_dot - 1);
    registrable_domain_ = label_dot == std::string::npos
                              ? domain_
                              : domain_.substr(label_dot + 1);
  }
}

OriginAccessEntry::MatchResult OriginAccessEntry::MatchesOrigin(
    const url::SecurityOrigin& origin) const {
  const std::string empty;
  // An opaque origin is compared as an empty scheme and host with port 0, so an entry with a
  // non-empty protocol refuses it at the scheme test.
  const std::string& scheme = origin.opaque() ? empty : origin.tuple().scheme();
  const std::string& host = origin.opaque() ? empty : origin.tuple().host();
  const uint16_t port = origin.opaque() ? 0 : origin.tuple().port();
  if (scheme != protocol_) return MatchResult::kDoesNotMatch;
  if (port_match_mode_ == PortMatchMode::kAllowOnlySpecifiedPort &&
      port != port_)
    return MatchResult::kDoesNotMatch;
  return MatchesDomain(host);
}

OriginAccessEntry::MatchResult OriginAccessEntry::MatchesDomain(
    std::string_view host) const {
  if (domain_match_mode_ != DomainMatchMode::kDisallowSubdomains &&
      domain_.empty())
    return MatchResult::kMatches;
  // Equality is settled before any suffix question, so the pattern "com" matches the host "com"
  // plainly.
  if (host == domain_) return MatchResult::kMatches;
  if (host_is_ip_address_) return MatchResult::kDoesNotMatch;
  switch (domain_match_mode_) {
    case DomainMatchMode::kDisallowSubdomains:
      return MatchResult::kDoesNotMatch;
    case DomainMatchMode::kAllowRegistrableDomains:
      if (!registrable_domain_.empty()) {
        // The registrable domain can be wider than the pattern, so siblings and parents of domain_
        // down to that domain match too.
        if (host != registrable_domain_ &&
            !IsSubdomainOf(host, registrable_domain_))
          return MatchResult::kDoesNotMatch;
      } else if (!IsSubdomainOf(host, domain_)) {
        return MatchResult::kDoesNotMatch;
      }
      break;
    case DomainMatchMode::kAllowSubdomains:
      if (!IsSubdomainOf(host, domain_)) return MatchResult::kDoesNotMatch;
      break;
  }
  if (host_is_public_suffix_) return MatchResult::kMatchesButIsPublicSuffix;
  const std::string& pattern =
      domain_match_mode_ == DomainMatchMode::kAllowRegistrableDomains &&
              !registrable_domain_.empty()
          ? registrable_domain_
          : domain_;
  return RestLiesUnder(host, pattern) ? MatchResult::kMatchesButIsPublicSuffix
                                      : MatchResult::kMatches;
}

}  // namespace network::cors
