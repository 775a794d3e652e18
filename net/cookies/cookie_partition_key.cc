/*
 * Derives a cookie partition key from a request's isolation key, and orders, serialises and
 * collects such keys. Both FromIsolationKey overloads leave the choice of site and ancestor flag
 * to PartitionOf and then attach the nonce themselves. The less-than operator gives the order in
 * which PartitionKeySet sorts its vector and later searches it, so it has to agree with equality
 * on every field. Serialisation is narrower than the key itself: some keys that work for lookups
 * have no storable form.
 */
#include "net/cookies/cookie_partition_key.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "net/base/isolation_partition.h"

namespace net {

// The default origin is opaque, so a key left in this state is refused by SerializePartitionKey.
// The ancestor flag keeps its cross-site default from the class.
CookiePartitionKey::CookiePartitionKey() : site_(url::SecurityOrigin()) {}

CookiePartitionKey::CookiePartitionKey(SchemefulSite site,
                                       AncestorChain ancestor_chain,
                                       std::optional<base::RandomToken> nonce)
    : site_(std::move(site)),
      nonce_(std::move(nonce)),
      ancestor_chain_(ancestor_chain) {}

namespace {

// FromIsolationKey, with `request_url` giving the URL of the request's site
// when it is needed.
template <typename RequestURL>
std::optional<std::pair<SchemefulSite, bool>> PartitionOf(
    const NetworkIsolationKey& isolation_key,
    const SiteForCookies& site_for_cookies, const RequestURL& request_url,
    bool main_frame_navigation) {
  if (isolation_key.GetPartition() != IsolationPartition::kGeneral)
    return std::nullopt;
  const std::optional<base::RandomToken>& nonce = isolation_key.GetNonce();
  // A nonce moves the key from the top-level site to the frame's own. With top.test embedding
  // frame.test, the result is top.test without a nonce and frame.test with one.
  const std::optional<SchemefulSite>& site =
      nonce ? isolation_key.GetFrameSite() : isolation_key.GetTopFrameSite();
  if (!site) return std::nullopt;
  bool cross_site;
  // The order of the tests is the rule: a nonce makes the key cross-site even for a main frame
  // navigation, and a main frame navigation makes it same-site even when the site for cookies is
  // null.
  if (nonce) {
    cross_site = true;
  } else if (main_frame_navigation) {
    cross_site = false;
  } else if (site_for_cookies.IsNull()) {
    cross_site = true;
  } else {
    cross_site = !site_for_cookies.IsFirstParty(request_url());
  }
  return std::pair<SchemefulSite, bool>(*site, cross_site);
}

}  // namespace

std::optional<CookiePartitionKey> CookiePartitionKey::FromIsolationKey(
    const NetworkIsolationKey& isolation_key,
    const SiteForCookies& site_for_cookies, const SchemefulSite& request_site,
    bool main_frame_navigation) {
  // The lambda holds a reference to the argument. That is enough because PartitionOf calls it, if
  // at all, before returning.
  auto partition = PartitionOf(
      isolation_key, site_for_cookies, [&] { return request_site.ToURL(); },
      main_frame_navigation);
  if (!partition) return std::nullopt;
  return CookiePartitionKey(
      std::move(partition->first),
      partition->second ? AncestorChain::kCrossSite : AncestorChain::kSameSite,
      isolation_key.GetNonce());
}

std::optional<CookiePartitionKey> CookiePartitionKey::FromIsolationKey(
    const NetworkIsolationKey& isolation_key,
    const SiteForCookies& site_for_cookies, const url::CanonicalURL& url,
    bool main_frame_navigation) {
  auto partition = PartitionOf(
      isolation_key, site_for_cookies,
      [&] { return SchemefulSite(url).ToURL(); }, main_frame_navigation);
  if (!partition) return std::nullopt;
  return CookiePartitionKey(
      std::move(partition->first),
      partition->second ? AncestorChain::kCrossSite : AncestorChain::kSameSite,
      isolation_key.GetNonce());
}

bool operator==(const CookiePartitionKey& a, const CookiePartitionKey& b) {
  return a.site_ == b.site_ && a.nonce_ == b.nonce_ &&
         a.ancestor_chain_ == b.ancestor_chain_;
}

bool operator<(const CookiePartitionKey& a, const CookiePartitionKey& b) {
  if (a.site_ < b.site_) return true;
  if (b.site_ < a.site_) return false;
  // Exactly one side has a nonce here, and the side without it sorts first.
  if (a.nonce_.has_value() != b.nonce_.has_value()) return !a.nonce_;
  if (a.nonce_) {
    // Compares the high half before the low one: (1, max) comes before (2, 0).
    auto halves = [](const base::RandomToken& t) {
      return std::pair(t.high(), t.low());
    };
    if (halves(*a.nonce_) != halves(*b.nonce_))
      return halves(*a.nonce_) < halves(*b.nonce_);
  }
  return a.ancestor_chain_ < b.ancestor_chain_;
}

std::string SerializedPartitionKey::ToDebugString() const {
  return top_level_site + ", " + (cross_site ? "cross-site" : "same-site");
}

SerializedPartitionKeyResult SerializePartitionKey(
    const std::optional<CookiePartitionKey>& key) {
  // An unpartitioned cookie is a valid result, not a failure, so the form is present and the error
  // empty.
  if (!key) return {SerializedPartitionKey{"", true}, ""};
  if (key->nonce() || key->site().opaque())
    return {std::nullopt, "CookiePartitionKey is not serializeable"};
  // A file site has no origin text of its own; its tuple stands for it.
  std::string site = key->site().origin().tuple().scheme() == "file"
                         ? key->site().SerializeTuple()
                         : key->site().origin().Serialize();
  return {SerializedPartitionKey{std::move(site), key->IsCrossSiteAncestor()},
          ""};
}

PartitionKeySet::PartitionKeySet() = default;

PartitionKeySet::PartitionKeySet(const std::optional<CookiePartitionKey>& key) {
  if (key) keys_.push_back(*key);
}

PartitionKeySet::PartitionKeySet(std::vector<CookiePartitionKey> keys)
    : keys_(std::move(keys)) {
  // Sorting must come first: std::unique drops only neighbouring duplicates, and Contains does a
  // binary search.
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
}

// The vector stays empty in this state. Code that walks keys() has to ask ContainsAllKeys() first,
// or it would take the set for unpartitioned cookies only.
PartitionKeySet PartitionKeySet::AllKeys() {
  PartitionKeySet set;
  set.all_keys_ = true;
  return set;
}

bool PartitionKeySet::Contains(const CookiePartitionKey& key) const {
  return all_keys_ || std::binary_search(keys_.begin(), keys_.end(), key);
}

}  // namespace net
