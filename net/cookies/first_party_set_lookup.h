// Looking a site's first-party set up: through a context's overrides, then
// the global sets (the manual configuration, then the public list), and the
// metadata of a request as the HTTP job asks for it.

#ifndef NET_COOKIES_FIRST_PARTY_SET_LOOKUP_H_
#define NET_COOKIES_FIRST_PARTY_SET_LOOKUP_H_

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "net/base/isolation_info.h"
#include "net/base/schemeful_site.h"
#include "net/cookies/first_party_set_records.h"

namespace net {

// A context's customisation of the global sets: per site either a member
// (the site's membership for this context) or none (the site is taken out
// of its set for this context), and the site pairs the overrides were made
// from.
class FirstPartySetOverrides {
 public:
  using Override = std::pair<SchemefulSite, std::optional<FirstPartySetMember>>;
  using SitePair = std::pair<SchemefulSite, SchemefulSite>;

  // No overrides: every lookup falls through to the global sets.
  FirstPartySetOverrides();
  FirstPartySetOverrides(const FirstPartySetOverrides&);
  FirstPartySetOverrides& operator=(const FirstPartySetOverrides&);
  FirstPartySetOverrides(FirstPartySetOverrides&&) noexcept;
  FirstPartySetOverrides& operator=(FirstPartySetOverrides&&) noexcept;
  ~FirstPartySetOverrides();

  // None unless, for every pair (A, B), A has an override naming a member
  // and B has an override equal to A's. The overrides are sorted by site; of
  // two for one site the first given is kept.
  static std::optional<FirstPartySetOverrides> Create(
      std::vector<Override> overrides, std::vector<SitePair> site_pairs);

  // The override of `site`: null when the overrides do not know the site,
  // else the member it names or none for a deleted site.
  const std::optional<FirstPartySetMember>* Find(
      const SchemefulSite& site) const;

  const std::vector<Override>& overrides() const { return overrides_; }
  const std::vector<SitePair>& site_pairs() const { return site_pairs_; }

 private:
  std::vector<Override> overrides_;
  std::vector<SitePair> site_pairs_;
};

// The global sets, kept by the network service: the manual configuration
// (which may also delete a site: an entry without a member) and the public
// list.
class FirstPartySetDirectory {
 public:
  using Lookup = std::map<SchemefulSite, std::optional<FirstPartySetMember>>;

  FirstPartySetDirectory();
  FirstPartySetDirectory(Lookup manual_configuration, Lookup public_list);
  FirstPartySetDirectory(const FirstPartySetDirectory&);
  FirstPartySetDirectory& operator=(const FirstPartySetDirectory&);
  FirstPartySetDirectory(FirstPartySetDirectory&&) noexcept;
  FirstPartySetDirectory& operator=(FirstPartySetDirectory&&) noexcept;
  ~FirstPartySetDirectory();

  // Null when the lookup does not know the site.
  const std::optional<FirstPartySetMember>* FindInManualConfiguration(
      const SchemefulSite& site) const;
  const std::optional<FirstPartySetMember>* FindInPublicList(
      const SchemefulSite& site) const;

  const Lookup& manual_configuration() const { return manual_configuration_; }
  const Lookup& public_list() const { return public_list_; }

 private:
  Lookup manual_configuration_;
  Lookup public_list_;
};

// The overrides when given, else the manual configuration, else the public
// list: the first that knows the site decides (a deleting override gives
// none without looking further).
std::optional<FirstPartySetMember> FindFirstPartySetMember(
    const SchemefulSite& site, const FirstPartySetDirectory& directory,
    const FirstPartySetOverrides* overrides);

// The frame member from `site`, the top-frame member from `top_frame_site`
// when given.
FirstPartySetMetadata ComputeFirstPartySetMetadata(
    const SchemefulSite& site,
    const std::optional<SchemefulSite>& top_frame_site,
    const FirstPartySetDirectory& directory,
    const FirstPartySetOverrides* overrides);

// What the HTTP job waits for before it reads cookies.
using FirstPartySetAnswer = std::pair<FirstPartySetMetadata, ClearFilterMatch>;
using FirstPartySetCallback =
    base::SingleUseCallback<void(FirstPartySetMetadata, ClearFilterMatch)>;

// The top-frame site a request's first-party-set metadata is computed for:
// the isolation info's network-isolation-key top-frame site, none without.
std::optional<SchemefulSite> FirstPartySetTopFrameSite(
    const IsolationInfo& isolation_info);

// Without a delegate: empty metadata and a default match at once; the
// callback is destroyed without being run.
std::optional<FirstPartySetAnswer> FirstPartySetMetadataFor(
    const SchemefulSite& request_site, const IsolationInfo& isolation_info,
    std::nullptr_t delegate, FirstPartySetCallback callback);

// With the cookie store's CookieSemanticsDelegate (or none): its answer for
// the request site and the top-frame site. The delegate's part of the
// contract is the member
//   std::optional<FirstPartySetAnswer> ComputeFirstPartySetMetadataMaybeAsync(
//       const SchemefulSite& site,
//       const std::optional<SchemefulSite>& top_frame_site,
//       FirstPartySetCallback callback) const;
// which either answers at once (and drops the callback) or answers none and
// runs the callback later with the pair.
template <typename Delegate>
std::optional<FirstPartySetAnswer> FirstPartySetMetadataFor(
    const SchemefulSite& request_site, const IsolationInfo& isolation_info,
    const Delegate* delegate, FirstPartySetCallback callback) {
  if (!delegate) {
    return FirstPartySetMetadataFor(request_site, isolation_info, nullptr,
                                    std::move(callback));
  }
  return delegate->ComputeFirstPartySetMetadataMaybeAsync(
      request_site, FirstPartySetTopFrameSite(isolation_info),
      std::move(callback));
}

}  // namespace net

#endif  // NET_COOKIES_FIRST_PARTY_SET_LOOKUP_H_
