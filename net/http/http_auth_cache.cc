/*
 * Keeps credentials for servers and proxies so that later requests can use them again. Entries are
 * grouped by origin, target and, for servers when so configured, anonymization key; within a
 * group, scheme and realm tell them apart. Lookup finds an entry by scheme and realm, while
 * LookupByPath needs only a path, which it compares with the directories each entry has collected.
 * Use times decide which entry goes when the cache is full. A returned Entry pointer is good only
 * until that entry is erased, which a later Add may do.
 */
#include "net/http/http_auth_cache.h"

#include <algorithm>

#include "base/check.h"

namespace net {

namespace {

// The path up to and including its last "/", or the whole path.
std::string_view Directory(std::string_view path) {
  // "/a/b/c.html" gives "/a/b/", and a path without a slash, the empty one included, is returned
  // as it is.
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(0, slash + 1);
}

bool Encloses(std::string_view stored, std::string_view directory) {
  // Every string starts with the empty one, so without this line an empty stored path would match
  // any directory.
  if (stored.empty()) return directory.empty();
  return directory.starts_with(stored);
}

}  // namespace

// Entry -------------------------------------------------------------------------

int HttpAuthCache::Entry::MatchPath(std::string_view directory) {
  for (auto it = paths_.begin(); it != paths_.end(); ++it) {
    if (!Encloses(*it, directory)) continue;
    // Read before the swap, after which the iterator stands on a different path.
    const int length = static_cast<int>(it->size());
    // A hit moves the path one place forward, so paths that are seldom matched drift to the back,
    // where AddPath drops them.
    if (it != paths_.begin()) std::iter_swap(it, std::prev(it));
    return length;
  }
  return -1;
}

// No stored path encloses another: a directory already covered is not added, and adding "/a/"
// removes "/a/b/". At most one path of an entry can therefore match a directory, so MatchPath may
// stop at its first hit.
void HttpAuthCache::Entry::AddPath(std::string_view path) {
  const std::string_view directory = Directory(path);
  if (MatchPath(directory) >= 0) return;
  paths_.remove_if(
      [directory](const std::string& stored) {
        return Encloses(directory, stored);
      });
  if (paths_.size() >= kMaxPaths) paths_.pop_back();
  paths_.emplace_front(directory);
}

// Cache -------------------------------------------------------------------------

HttpAuthCache::HttpAuthCache(bool key_server_entries_by_anonymization_key,
                             base::MonotonicClockSource* tick_clock,
                             base::WallClockSource* wall_clock)
    : tick_clock_(tick_clock
                      ? tick_clock
                      : base::DefaultClocks::Get<base::MonotonicClockSource>()),
      wall_clock_(wall_clock
                      ? wall_clock
                      : base::DefaultClocks::Get<base::WallClockSource>()),
      key_server_entries_by_anonymization_key_(
          key_server_entries_by_anonymization_key) {}

HttpAuthCache::~HttpAuthCache() = default;

HttpAuthCache::Key HttpAuthCache::MakeKey(
    const url::SchemeHostPortTuple& origin, AuthTarget target,
    const NetworkAnonymizationKey& key) const {
  // Proxy entries get an empty anonymization key whatever the setting, so they are shared across
  // keys.
  const bool keyed =
      target == AuthTarget::kServer && key_server_entries_by_anonymization_key_;
  return Key{origin, target, keyed ? key : NetworkAnonymizationKey()};
}

HttpAuthCache::EntryMap::iterator HttpAuthCache::Find(const Key& key,
                                                      std::string_view realm,
                                                      AuthScheme scheme) {
  auto [begin, end] = entries_.equal_range(key);
  for (auto it = begin; it != end; ++it) {
    if (it->second.scheme_ == scheme && it->second.realm_ == realm) return it;
  }
  return entries_.end();
}

HttpAuthCache::Entry* HttpAuthCache::Lookup(
    const url::SchemeHostPortTuple& origin, AuthTarget target,
    std::string_view realm, AuthScheme scheme,
    const NetworkAnonymizationKey& key) {
  auto it = Find(MakeKey(origin, target, key), realm, scheme);
  if (it == entries_.end()) return nullptr;
  it->second.last_use_ticks_ = tick_clock_->Now();
  return &it->second;
}

HttpAuthCache::Entry* HttpAuthCache::LookupByPath(
    const url::SchemeHostPortTuple& origin, AuthTarget target,
    const NetworkAnonymizationKey& key, std::string_view path) {
  const std::string_view directory = Directory(path);
  auto [begin, end] = entries_.equal_range(MakeKey(origin, target, key));
  Entry* best = nullptr;
  int best_length = -1;
  for (auto it = begin; it != end; ++it) {
    // The longest match wins: for "/a/b/c.html", stored paths "/a/" and "/a/b/" give 3 and 5, so
    // the second entry is taken. Starting at -1 lets an empty path match with length 0 and leaves
    // out entries without a match.
    const int length = it->second.MatchPath(directory);
    if (length > best_length) {
      best = &it->second;
      best_length = length;
    }
  }
  if (best) best->last_use_ticks_ = tick_clock_->Now();
  return best;
}

void HttpAuthCache::EvictLeastRecentlyUsed() {
  auto oldest = std::min_element(
      entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.last_use_ticks_ < b.second.last_use_ticks_;
      });
  if (oldest != entries_.end()) entries_.erase(oldest);
}

HttpAuthCache::Entry* HttpAuthCache::Add(
    const url::SchemeHostPortTuple& origin, AuthTarget target,
    std::string_view realm, AuthScheme scheme,
    const NetworkAnonymizationKey& key, std::string_view challenge,
    const AuthCredentials& credentials, std::string_view path) {
  const base::MonotonicTime now = tick_clock_->Now();
  const Key entry_key = MakeKey(origin, target, key);
  auto it = Find(entry_key, realm, scheme);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxEntries) EvictLeastRecentlyUsed();
    it = entries_.emplace(entry_key, Entry());
    it->second.origin_ = origin;
    it->second.realm_ = std::string(realm);
    it->second.scheme_ = scheme;
    // Creation times are set only for a new entry, so replacing its credentials later does not
    // change how ClearEntriesAddedBetween dates it.
    it->second.creation_ticks_ = now;
    it->second.creation_time_ = wall_clock_->Now();
  }
  Entry& entry = it->second;
  entry.challenge_ = std::string(challenge);
  entry.credentials_ = credentials;
  entry.nonce_count_ = 1;
  entry.AddPath(path);
  entry.last_use_ticks_ = now;
  return &entry;
}

bool HttpAuthCache::Remove(const url::SchemeHostPortTuple& origin,
                           AuthTarget target, std::string_view realm,
                           AuthScheme scheme,
                           const NetworkAnonymizationKey& key,
                           const AuthCredentials& credentials) {
  auto it = Find(MakeKey(origin, target, key), realm, scheme);
  // An entry whose credentials have since been replaced by others stays.
  if (it == entries_.end() || !(it->second.credentials_ == credentials))
    return false;
  entries_.erase(it);
  return true;
}

bool HttpAuthCache::UpdateStaleChallenge(
    const url::SchemeHostPortTuple& origin, AuthTarget target,
    std::string_view realm, AuthScheme scheme,
    const NetworkAnonymizationKey& key, std::string_view challenge) {
  auto it = Find(MakeKey(origin, target, key), realm, scheme);
  if (it == entries_.end()) return false;
  it->second.challenge_ = std::string(challenge);
  it->second.nonce_count_ = 1;
  it->second.last_use_ticks_ = tick_clock_->Now();
  return true;
}

bool HttpAuthCache::ClearEntriesAddedBetween(
    base::WallTime begin, base::WallTime end,
    const base::ReusableCallback<bool(const url::CanonicalURL&)>& filter) {
  if (begin.IsMin() && end.IsMax() && !filter) return ClearAllEntries();
  const size_t before = entries_.size();
  std::erase_if(entries_, [&](const auto& item) {
    const Entry& entry = item.second;
    // The range is half open: with begin 10 and end 20, an entry made at 10 can go and one made at
    // 20 stays. The filter is asked only about entries within it.
    if (entry.creation_time_ < begin || entry.creation_time_ >= end)
      return false;
    return !filter || filter.Run(entry.origin_.ToURL());
  });
  return entries_.size() != before;
}

bool HttpAuthCache::ClearAllEntries() {
  const bool any = !entries_.empty();
  entries_.clear();
  return any;
}

void HttpAuthCache::CopyProxyEntriesFrom(const HttpAuthCache& other) {
  for (const auto& [key, entry] : other.entries_) {
    if (key.target != AuthTarget::kProxy) continue;
    CHECK(!entry.paths_.empty()) << "a proxy entry without a path";
    Entry* copy = Add(entry.origin_, AuthTarget::kProxy, entry.realm_,
                      entry.scheme_, key.anonymization_key, entry.challenge_,
                      entry.credentials_, entry.paths_.back());
    // AddPath puts new paths in front, so the source is walked from the back: A, B, C is added as
    // C, B, A and a new entry ends up with A, B, C.
    for (auto path = std::next(entry.paths_.rbegin());
         path != entry.paths_.rend(); ++path) {
      copy->AddPath(*path);
    }
    // Add has set the count to 1; the copied challenge goes on from the source's count.
    copy->nonce_count_ = entry.nonce_count_;
  }
}

void HttpAuthCache::SetKeyServerEntriesByNetworkAnonymizationKey(bool value) {
  if (key_server_entries_by_anonymization_key_ == value) return;
  key_server_entries_by_anonymization_key_ = value;
  // Server keys made under the old setting may no longer match what MakeKey returns; proxy keys do
  // not depend on it.
  std::erase_if(entries_, [](const auto& item) {
    return item.first.target == AuthTarget::kServer;
  });
}

}  // namespace net
