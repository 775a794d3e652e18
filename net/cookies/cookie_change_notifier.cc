/*
 * Files each watch under a registrable domain and a cookie name, so that a change is offered to at
 * most three lists instead of to every watch. A reserved key stands for "any" on either level. The
 * lists only narrow the choice: Accepts then judges the cookie against the watch's URL and
 * partition. Watches and notifier point at each other, and the walkers count on a list place keeps
 * a walk valid while its callbacks destroy watches.
 */
#include "net/cookies/cookie_change_notifier.h"

#include <iterator>
#include <utility>

#include "base/check.h"
#include "net/base/registry_controlled_domains/registry_controlled_domain.h"
#include "net/cookies/cookie_jar.h"
#include "net/cookies/cookie_semantics_delegate.h"

namespace net {

namespace {

// No registrable domain and no cookie name can hold a NUL byte, while both
// can be empty.
const std::string& GlobalKey() {
  // Built from a count and a character, because the literal "\0" would be read as an empty string,
  // which is a possible real key.
  static const std::string key(1, '\0');
  return key;
}

std::string DomainKey(std::string_view host_or_domain) {
  return RegistryControlledDomains::GetDomainAndRegistry(
      host_or_domain, RegistryControlledDomains::IncludePrivate);
}

}  // namespace

CookieChangeWatch::CookieChangeWatch(
    std::weak_ptr<CookieChangeNotifier*> notifier, std::string domain_key,
    std::string name_key, url::CanonicalURL url, PartitionKeySet partitions,
    CookieChangeCallback callback)
    : notifier_(std::move(notifier)),
      domain_key_(std::move(domain_key)),
      name_key_(std::move(name_key)),
      url_(std::move(url)),
      partitions_(std::move(partitions)),
      callback_(std::move(callback)) {}

CookieChangeWatch::~CookieChangeWatch() {
  // When the notifier is already gone the lock fails, and `place_`, which pointed into its list,
  // is not touched.
  if (std::shared_ptr<CookieChangeNotifier*> notifier = notifier_.lock())
    (*notifier)->Unsubscribe(this);
}

bool CookieChangeWatch::Accepts(const CookieChange& change,
                                const CookieJar* store) const {
  // An empty URL marks a watch for all changes, which skips the URL test.
  if (!url_.spec().empty()) {
    CookieAccessTerms terms;
    terms.same_site_legacy_mode = change.outcome.same_site_legacy_mode;
    terms.binding_legacy_mode = change.outcome.binding_legacy_mode;
    const CookieSemanticsDelegate* delegate =
        store ? store->cookie_semantics_delegate() : nullptr;
    terms.url_is_trustworthy =
        delegate && delegate->ShouldTreatUrlAsTrustworthy(url_);
    if (!change.cookie
             .IncludeForRequestUrl(url_, CookieAccessOptions::MakeAllInclusive(),
                                   terms)
             .verdict.IsInclude()) {
      return false;
    }
  }
  if (partitions_.ContainsAllKeys()) return true;
  const std::optional<CookiePartitionKey>& key = change.cookie.partition_key;
  if (partitions_.keys().empty()) return !key;
  // The sets made in this file hold all keys, none or one, so the first key is the only one.
  const CookiePartitionKey& wanted = partitions_.keys().front();
  // A watch with a partition key also sees unpartitioned cookies, unless its key carries a nonce.
  if (!key) return !wanted.nonce();
  return *key == wanted;
}

CookieChangeNotifier::CookieChangeNotifier() : CookieChangeNotifier(nullptr) {}

CookieChangeNotifier::CookieChangeNotifier(const CookieJar* store)
    : store_(store), self_(std::make_shared<CookieChangeNotifier*>(this)) {}

CookieChangeNotifier::~CookieChangeNotifier() = default;

std::unique_ptr<CookieChangeWatch> CookieChangeNotifier::AddCallbackForCookie(
    const url::CanonicalURL& url, std::string_view name,
    const std::optional<CookiePartitionKey>& partition_key,
    CookieChangeCallback callback) {
  if (!url.is_valid()) return nullptr;
  return Subscribe(DomainKey(url.ComponentView(url::HOST)), std::string(name),
                   url, PartitionKeySet(partition_key), std::move(callback));
}

std::unique_ptr<CookieChangeWatch> CookieChangeNotifier::AddCallbackForUrl(
    const url::CanonicalURL& url,
    const std::optional<CookiePartitionKey>& partition_key,
    CookieChangeCallback callback) {
  if (!url.is_valid()) return nullptr;
  // The reserved name key files the watch under its domain but apart from every cookie name.
  return Subscribe(DomainKey(url.ComponentView(url::HOST)), GlobalKey(), url,
                   PartitionKeySet(partition_key), std::move(callback));
}

std::unique_ptr<CookieChangeWatch>
CookieChangeNotifier::AddCallbackForAllChanges(CookieChangeCallback callback) {
  return Subscribe(GlobalKey(), GlobalKey(), url::CanonicalURL(),
                   PartitionKeySet::AllKeys(), std::move(callback));
}

std::unique_ptr<CookieChangeWatch> CookieChangeNotifier::Subscribe(
    std::string domain_key, std::string name_key, url::CanonicalURL url,
    PartitionKeySet partitions, CookieChangeCallback callback) {
  // The constructor is private, so std::make_unique cannot call it. Both keys are copied here
  // because they index the map just below.
  std::unique_ptr<CookieChangeWatch> watch(new CookieChangeWatch(
      self_, domain_key, name_key, std::move(url), std::move(partitions),
      std::move(callback)));
  WatchList& list = watches_[domain_key][name_key];
  // A list iterator stays valid while other places come and go, so the watch can later remove
  // itself without a search.
  watch->place_ = list.insert(list.end(), {watch.get(), 0});
  return watch;
}

void CookieChangeNotifier::Unsubscribe(CookieChangeWatch* watch) {
  auto domain = watches_.find(watch->domain_key_);
  CHECK(domain != watches_.end()) << "cookie watch without its domain entry";
  auto name = domain->second.find(watch->name_key_);
  CHECK(name != domain->second.end()) << "cookie watch without its name entry";
  if (watch->place_->walkers > 0) {
    // A walk is offering the change to this watch: it removes the place
    // once the callback has returned.
    watch->place_->watch = nullptr;
    return;
  }
  name->second.erase(watch->place_);
  EraseIfEmpty(domain, name);
}

void CookieChangeNotifier::EraseIfEmpty(
    std::map<std::string, NameMap>::iterator domain, NameMap::iterator name) {
  if (!name->second.empty()) return;
  domain->second.erase(name);
  // Either erase invalidates the iterators passed in, so callers must not use them afterwards.
  if (domain->second.empty()) watches_.erase(domain);
}

void CookieChangeNotifier::DispatchChange(const CookieChange& change,
                                          bool notify_global) {
  const std::string domain_key = DomainKey(change.cookie.domain);
  DispatchToName(domain_key, change.cookie.name, change);
  DispatchToName(domain_key, GlobalKey(), change);
  if (notify_global) DispatchToName(GlobalKey(), GlobalKey(), change);
}

void CookieChangeNotifier::DispatchToName(const std::string& domain_key,
                                          const std::string& name_key,
                                          const CookieChange& change) {
  // Looks up with find, since operator[] would leave empty entries behind for domains nobody
  // watches.
  auto domain = watches_.find(domain_key);
  if (domain == watches_.end()) return;
  auto name = domain->second.find(name_key);
  if (name == domain->second.end()) return;
  // One walk from the head. The place being offered is held while its
  // callback runs, so the place, its list and the list's map entries stay
  // whatever the callback destroys; the successor is read only afterwards,
  // so watches the callback appends are offered too.
  WatchList& list = name->second;
  for (auto place = list.begin(); place != list.end();) {
    if (place->watch && place->watch->Accepts(change, store_)) {
      // A count, not a flag: a callback may cause another change, whose walk can hold this same
      // place. Only when the last walk lets go may the place be removed.
      ++place->walkers;
      // The call runs on a copy, because a callback that destroys its own watch would otherwise
      // destroy the function being run.
      CookieChangeCallback callback = place->watch->callback_;  // May go.
      callback(change);
      --place->walkers;
    }
    // Must be read after the callback, to see places it appended, and before the erase, which
    // invalidates `place`.
    const auto next = std::next(place);
    if (!place->watch && place->walkers == 0) list.erase(place);
    place = next;
  }
  // Unsubscribe returns early for a held place, so a list that its callback emptied is cleaned up
  // here.
  EraseIfEmpty(domain, name);
}

}  // namespace net
