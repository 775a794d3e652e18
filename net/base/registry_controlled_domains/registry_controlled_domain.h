// RegistryControlledDomains: which trailing part of a host name is a
// registry (a public suffix, under which anybody may register names) and
// which part is the registrable domain (the registry and one label more),
// by the compiled-in public suffix rules.
//
//   GetDomainAndRegistry("www.example.co.uk", kIncludePrivate)
//       == "example.co.uk"
//
// No operation fails: an unusable host gives an empty domain or length 0
// (or kNoRegistry for an empty host). All functions may run on any thread;
// the only shared state is a small cache of recent answers.

#ifndef NET_BASE_REGISTRY_CONTROLLED_DOMAINS_REGISTRY_CONTROLLED_DOMAIN_H_
#define NET_BASE_REGISTRY_CONTROLLED_DOMAINS_REGISTRY_CONTROLLED_DOMAIN_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

class RegistryControlledDomains {
 public:
  enum PrivateRulePolicy : int32_t {
    ExcludePrivate = 0,  // Rules of the private section are ignored.
    IncludePrivate = 1,
  };

  enum UnknownSuffixPolicy : int32_t {
    ExcludeUnknown = 0,  // A suffix that no rule lists is no registry.
    IncludeUnknown = 1,  // Its last label counts as the registry.
  };

  // The length of an empty host's registry.
  static constexpr size_t kNoRegistry = std::numeric_limits<size_t>::max();

  struct RegistryLength {
    // Bytes of the registry at the end of the host; 0 when there is none or
    // the host is itself a registry; kNoRegistry for an empty host.
    size_t length = 0;
    // The whole host is a registry (or covered by a wildcard rule).
    bool host_is_registry = false;
  };

  RegistryControlledDomains() = delete;

  // `host` is taken as canonical.
  static RegistryLength GetRegistryLength(std::string_view host,
                                          UnknownSuffixPolicy unknown_policy,
                                          PrivateRulePolicy private_policy);
  static RegistryLength GetRegistryLengthForUrl(
      const url::CanonicalURL& url, UnknownSuffixPolicy unknown_policy,
      PrivateRulePolicy private_policy);
  static size_t GetRegistryLengthOfCanonicalHost(
      std::string_view host, UnknownSuffixPolicy unknown_policy,
      PrivateRulePolicy private_policy);
  // For a host that need not be canonical (escapes, non-ASCII, full-width
  // dots): the registry length measured in the text as given.
  static size_t GetRegistryLengthPermissive(std::string_view host,
                                            UnknownSuffixPolicy unknown_policy,
                                            PrivateRulePolicy private_policy);

  // Whether the host (canonicalised first; IP literals never) has a
  // registry of non-zero length.
  static bool HostHasRegistry(std::string_view host,
                              UnknownSuffixPolicy unknown_policy,
                              PrivateRulePolicy private_policy);
  // Whether a canonical, non-empty host name is itself a registry. Fatal for
  // text that canonicalisation would change or that is not a plain name.
  static bool HostIsRegistry(std::string_view canonical_host,
                             PrivateRulePolicy private_policy);

  // Whether the name cannot belong to one owner on the public internet: a
  // non-routable address, or a name that is not under a public suffix.
  static bool IsNonUniqueHostName(std::string_view host);

  // The registrable domain, or empty (also for IP literals). Unlisted
  // suffixes count as registries.
  static std::string GetDomainAndRegistry(std::string_view host,
                                          PrivateRulePolicy private_policy);
  static std::string GetDomainAndRegistry(const url::CanonicalURL& url,
                                          PrivateRulePolicy private_policy);
  static std::string GetDomainAndRegistry(const url::SecurityOrigin& origin,
                                          PrivateRulePolicy private_policy);
  // The same as a view into the origin's host.
  static std::string_view GetDomainAndRegistryAsView(
      const url::SecurityOrigin& origin, PrivateRulePolicy private_policy);
};

}  // namespace net

#endif  // NET_BASE_REGISTRY_CONTROLLED_DOMAINS_REGISTRY_CONTROLLED_DOMAIN_H_
