/*
 * Answers which first-party set a site belongs to by asking up to three sources in order: the
 * overrides, the manual configuration, then the public list. Lookups return a pointer to an
 * optional, which keeps "no entry" (null) apart from "an entry that says no set" (pointer to an
 * empty optional). The first source with an entry decides, and the metadata for a request applies
 * this to the frame's site and, if present, the top frame's. With a null delegate, empty metadata
 * is returned at once.
 */
#include "net/cookies/first_party_set_lookup.h"

#include <algorithm>

namespace net {

namespace {

const std::optional<FirstPartySetMember>* FindIn(
    const FirstPartySetDirectory::Lookup& lookup, const SchemefulSite& site) {
  auto it = lookup.find(site);
  // The pointer refers into the map, so it is valid only while that map and its entry exist.
  return it == lookup.end() ? nullptr : &it->second;
}

}  // namespace

FirstPartySetOverrides::FirstPartySetOverrides() = default;
FirstPartySetOverrides::FirstPartySetOverrides(const FirstPartySetOverrides&) =
    default;
FirstPartySetOverrides& FirstPartySetOverrides::operator=(
    const FirstPartySetOverrides&) = default;
FirstPartySetOverrides::FirstPartySetOverrides(
    FirstPartySetOverrides&&) noexcept = default;
FirstPartySetOverrides& FirstPartySetOverrides::operator=(
    FirstPartySetOverrides&&) noexcept = default;
FirstPartySetOverrides::~FirstPartySetOverrides() = default;

std::optional<FirstPartySetOverrides> FirstPartySetOverrides::Create(
    std::vector<Override> overrides, std::vector<SitePair> site_pairs) {
  FirstPartySetOverrides result;
  result.overrides_ = std::move(overrides);
  // The sort must be stable: std::unique keeps the first of equal neighbours, so the earliest
  // override given for a site wins. For example B:x, A:y, B:z sorts to A:y, B:x, B:z and ends as
  // A:y, B:x.
  std::stable_sort(
      result.overrides_.begin(), result.overrides_.end(),
      [](const Override& a, const Override& b) { return a.first < b.first; });
  result.overrides_.erase(
      std::unique(result.overrides_.begin(), result.overrides_.end(),
                  [](const Override& a, const Override& b) {
                    return a.first == b.first;
                  }),
      result.overrides_.end());
  // Checked only now because Find does a binary search and needs the sorted list without
  // duplicates.
  for (const SitePair& pair : site_pairs) {
    const std::optional<FirstPartySetMember>* a = result.Find(pair.first);
    const std::optional<FirstPartySetMember>* b = result.Find(pair.second);
    // Both sites of a pair need an override that names a set, and the two members must be equal.
    // If one site is missing, or its override is empty, nothing is created at all.
    if (!a || !a->has_value() || !b || *b != *a) return std::nullopt;
  }
  result.site_pairs_ = std::move(site_pairs);
  return result;
}

const std::optional<FirstPartySetMember>* FirstPartySetOverrides::Find(
    const SchemefulSite& site) const {
  auto it = std::lower_bound(overrides_.begin(), overrides_.end(), site,
                             [](const Override& entry, const SchemefulSite& s) {
                               return entry.first < s;
                             });
  // The lower bound is the first entry not below the site, which may be the next larger one, so
  // equality has to be tested too.
  if (it == overrides_.end() || !(it->first == site)) return nullptr;
  return &it->second;
}

FirstPartySetDirectory::FirstPartySetDirectory() = default;
FirstPartySetDirectory::FirstPartySetDirectory(Lookup manual_configuration,
                                               Lookup public_list)
    : manual_configuration_(std::move(manual_configuration)),
      public_list_(std::move(public_list)) {}
FirstPartySetDirectory::FirstPartySetDirectory(const FirstPartySetDirectory&) =
    default;
FirstPartySetDirectory& FirstPartySetDirectory::operator=(
    const FirstPartySetDirectory&) = default;
FirstPartySetDirectory::FirstPartySetDirectory(
    FirstPartySetDirectory&&) noexcept = default;
FirstPartySetDirectory& FirstPartySetDirectory::operator=(
    FirstPartySetDirectory&&) noexcept = default;
FirstPartySetDirectory::~FirstPartySetDirectory() = default;

const std::optional<FirstPartySetMember>*
FirstPartySetDirectory::FindInManualConfiguration(
    const SchemefulSite& site) const {
  return FindIn(manual_configuration_, site);
}

const std::optional<FirstPartySetMember>*
FirstPartySetDirectory::FindInPublicList(const SchemefulSite& site) const {
  return FindIn(public_list_, site);
}

std::optional<FirstPartySetMember> FindFirstPartySetMember(
    const SchemefulSite& site, const FirstPartySetDirectory& directory,
    const FirstPartySetOverrides* overrides) {
  if (overrides) {
    // Returns even when the entry is empty. An override can thus take a site out of its set, and
    // the directory is not asked.
    if (const auto* found = overrides->Find(site)) return *found;
  }
  // The same rule holds here: an empty manual entry hides one in the public list.
  if (const auto* found = directory.FindInManualConfiguration(site))
    return *found;
  if (const auto* found = directory.FindInPublicList(site)) return *found;
  return std::nullopt;
}

FirstPartySetMetadata ComputeFirstPartySetMetadata(
    const SchemefulSite& site,
    const std::optional<SchemefulSite>& top_frame_site,
    const FirstPartySetDirectory& directory,
    const FirstPartySetOverrides* overrides) {
  FirstPartySetMetadata metadata;
  metadata.frame_member = FindFirstPartySetMember(site, directory, overrides);
  // Without a top frame the member stays unset, which looks the same as a top frame that is in no
  // set.
  if (top_frame_site) {
    metadata.top_frame_member =
        FindFirstPartySetMember(*top_frame_site, directory, overrides);
  }
  return metadata;
}

std::optional<SchemefulSite> FirstPartySetTopFrameSite(
    const IsolationInfo& isolation_info) {
  return isolation_info.network_isolation_key().GetTopFrameSite();
}

std::optional<FirstPartySetAnswer> FirstPartySetMetadataFor(
    const SchemefulSite& /*request_site*/,
    const IsolationInfo& /*isolation_info*/, std::nullptr_t /*delegate*/,
    FirstPartySetCallback callback) {
  // Dropped unrun: the answer is here already.
  callback.Reset();
  return FirstPartySetAnswer(FirstPartySetMetadata(), ClearFilterMatch());
}

}  // namespace net
