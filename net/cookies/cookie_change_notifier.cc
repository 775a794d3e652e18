#include "net/cookies/cookie_change_notifier.h"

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
  static const std::string key(1, '\0');
  return key;
}

bool HasUsablePort(const url::CanonicalURL& url) {
  int port = url.PortOrDefault();
  return url.is_valid() && port >= 0 && port <= 65535;
}

std::string DomainKey(std::string_view host_or_domain) {
  return RegistryControlledDomains::GetDomainAndRegistry(
      host_or_domain, RegistryControlledDomains::IncludePrivate);
}

}  // namespace

CookieChangeWatch::CookieChangeWatch(
    std::weak_ptr<CookieChangeNotifier*> notifier, std::string domain_key,
    std::string name_key, url::CanonicalURL url, PartitionKeySet partitions,
    CookieChangeCallback callback, uint64_t sequence)
    : notifier_(std::move(notifier)),
      domain_key_(std::move(domain_key)),
      name_key_(std::move(name_key)),
      url_(std::move(url)),
      partitions_(std::move(partitions)),
      callback_(std::move(callback)),
      sequence_(sequence) {}

CookieChangeWatch::~CookieChangeWatch() {
  if (std::shared_ptr<CookieChangeNotifier*> notifier = notifier_.lock())
    (*notifier)->Unsubscribe(this);
}

bool CookieChangeWatch::Accepts(const CookieChange& change,
                                const CookieJar* store) const {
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
  const CookiePartitionKey& wanted = partitions_.keys().front();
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
  if (!HasUsablePort(url)) return nullptr;
  return Subscribe(DomainKey(url.ComponentView(url::HOST)), std::string(name),
                   url, PartitionKeySet(partition_key), std::move(callback));
}

std::unique_ptr<CookieChangeWatch> CookieChangeNotifier::AddCallbackForUrl(
    const url::CanonicalURL& url,
    const std::optional<CookiePartitionKey>& partition_key,
    CookieChangeCallback callback) {
  if (!HasUsablePort(url)) return nullptr;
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
  std::unique_ptr<CookieChangeWatch> watch(new CookieChangeWatch(
      self_, domain_key, name_key, std::move(url), std::move(partitions),
      std::move(callback), next_sequence_++));
  watches_[domain_key][name_key].push_back(watch.get());
  return watch;
}

void CookieChangeNotifier::Unsubscribe(CookieChangeWatch* watch) {
  auto domain = watches_.find(watch->domain_key_);
  CHECK(domain != watches_.end()) << "cookie watch without its domain entry";
  auto name = domain->second.find(watch->name_key_);
  CHECK(name != domain->second.end()) << "cookie watch without its name entry";
  name->second.remove(watch);
  if (name->second.empty()) domain->second.erase(name);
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
  // A guarded walk: the list is looked up again after every callback, and
  // the next watch is the first one subscribed after the last one offered,
  // so callbacks may destroy any watch or entry, or add watches.
  std::optional<uint64_t> last;
  while (true) {
    auto domain = watches_.find(domain_key);
    if (domain == watches_.end()) return;
    auto name = domain->second.find(name_key);
    if (name == domain->second.end()) return;
    CookieChangeWatch* next = nullptr;
    for (CookieChangeWatch* watch : name->second) {
      if (!last || watch->sequence_ > *last) {
        next = watch;
        break;
      }
    }
    if (!next) return;
    last = next->sequence_;
    if (next->Accepts(change, store_)) {
      CookieChangeCallback callback = next->callback_;  // May be destroyed.
      callback(change);
    }
  }
}

}  // namespace net
