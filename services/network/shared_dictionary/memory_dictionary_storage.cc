/*
 * Keeps every stored dictionary in one vector and scans it for each lookup. A registration passes
 * from HandleCachedRegistration, which parses the match pattern, to NewWriter, whose Writer
 * gathers the body; its Finish builds the hashed dictionary and gives it to Store. Lookups and
 * Store both drop expired entries first, so no timer is needed. Dictionaries are handed out as
 * shared pointers, so one already found stays usable after its entry is replaced or expires.
 */
#include "services/network/shared_dictionary/memory_dictionary_storage.h"

#include <utility>

#include <openssl/sha.h>

#include "net/base/net_errors.h"

namespace network {

MemorySharedDictionary::MemorySharedDictionary(
    DictionaryRegistration registration, std::string data)
    : registration_(std::move(registration)), data_(std::move(data)) {
  // Hashes the member, not the parameter: `data` has been moved from by the time the body runs.
  SHA256(reinterpret_cast<const uint8_t*>(data_.data()), data_.size(),
         hash_.data());
}

MemorySharedDictionary::~MemorySharedDictionary() = default;

// The result is the return value alone; the callback is dropped without being run, so a caller
// must not wait for it.
int MemorySharedDictionary::ReadAll(net::NetCompletionCallback /*callback*/) {
  return net::OK;
}

// Collects the body; Finish hands it to the storage while that still lives.
class MemoryDictionaryStorage::Writer : public DictionaryWriter {
 public:
  Writer(std::weak_ptr<MemoryDictionaryStorage> storage,
         DictionaryRegistration registration,
         std::shared_ptr<url_pattern::SimpleUrlPatternMatcher> matcher)
      : storage_(std::move(storage)),
        registration_(std::move(registration)),
        matcher_(std::move(matcher)) {}

  void Append(std::string_view bytes) override {
    // Finish moves the body out, so bytes that come later are ignored.
    if (!finished_)
      data_.append(bytes);
  }

  void Finish() override {
    if (finished_)
      return;
    // Set before the members are moved from, so a second Finish cannot store an emptied
    // registration.
    finished_ = true;
    if (std::shared_ptr<MemoryDictionaryStorage> storage = storage_.lock()) {
      storage->Store(
          {std::make_shared<MemorySharedDictionary>(std::move(registration_),
                                                    std::move(data_)),
           std::move(matcher_)});
    }
  }

 private:
  // Weak, so a body still arriving does not keep the storage alive; if the storage has gone by
  // Finish, the body is discarded.
  const std::weak_ptr<MemoryDictionaryStorage> storage_;
  DictionaryRegistration registration_;
  std::shared_ptr<url_pattern::SimpleUrlPatternMatcher> matcher_;
  std::string data_;
  bool finished_ = false;
};

MemoryDictionaryStorage::MemoryDictionaryStorage(base::WallClockSource* clock)
    : clock_(clock ? clock
                   : base::DefaultClocks::Get<base::WallClockSource>()) {}

MemoryDictionaryStorage::~MemoryDictionaryStorage() = default;

void MemoryDictionaryStorage::DropExpired() {
  const base::WallTime now = clock_->Now();
  std::erase_if(entries_, [now](const Entry& entry) {
    const DictionaryRegistration& r = entry.dictionary->registration();
    // The end instant counts as expired: fetched at second 100 with an expiration of 60 seconds,
    // an entry is kept at 159 and dropped at 160.
    return r.fetch_time + r.expiration <= now;
  });
}

std::shared_ptr<net::SharedDictionary> MemoryDictionaryStorage::FindDictionary(
    const url::CanonicalURL& url, int32_t destination) {
  DropExpired();
  // Points into `entries_`, which must not change during the scan.
  const Entry* best = nullptr;
  for (const Entry& entry : entries_) {
    const DictionaryRegistration& r = entry.dictionary->registration();
    // An empty destination set matches any destination.
    if (!r.match_destinations.empty() &&
        !r.match_destinations.contains(destination)) {
      continue;
    }
    if (!entry.matcher->Match(url))
      continue;
    if (best != nullptr) {
      const DictionaryRegistration& b = best->dictionary->registration();
      // With match lengths 6 and 9, the 9 wins whatever the fetch times. On equal length and equal
      // fetch time the entry met first stays.
      if (r.match.size() < b.match.size() ||
          (r.match.size() == b.match.size() && r.fetch_time <= b.fetch_time)) {
        continue;
      }
    }
    best = &entry;
  }
  return best ? best->dictionary : nullptr;
}

void MemoryDictionaryStorage::LoadDictionary(
    const url::CanonicalURL& url, int32_t destination,
    base::SingleUseCallback<void(std::shared_ptr<net::SharedDictionary>)>
        callback) {
  std::move(callback).Run(FindDictionary(url, destination));
}

void MemoryDictionaryStorage::GetEarlyMatchingDictionary(
    const url::CanonicalURL& url, int32_t destination,
    base::SingleUseCallback<void(std::shared_ptr<net::SharedDictionary>)>
        callback) {
  std::move(callback).Run(FindDictionary(url, destination));
}

DictionaryWriterOrError MemoryDictionaryStorage::HandleCachedRegistration(
    DictionaryRegistration registration) {
  // Reads the pattern and the URL out of `registration`, so it has to come before the move into
  // NewWriter.
  auto matcher = url_pattern::SimpleUrlPatternMatcher::Create(
      registration.match, &registration.url);
  if (!matcher.ok())
    return {nullptr, DictionaryRegistrationError::kInvalidMatchPattern};
  std::shared_ptr<DictionaryWriter> writer =
      NewWriter(std::move(registration), std::move(*matcher));
  return {std::move(writer), {}};
}

std::shared_ptr<DictionaryWriter> MemoryDictionaryStorage::NewWriter(
    DictionaryRegistration registration,
    std::unique_ptr<url_pattern::SimpleUrlPatternMatcher> matcher) {
  // weak_from_this() is empty unless a shared_ptr owns the storage; without one, Finish would
  // store nothing.
  return std::make_shared<Writer>(weak_from_this(), std::move(registration),
                                  std::move(matcher));
}

void MemoryDictionaryStorage::Store(Entry entry) {
  DropExpired();
  const DictionaryRegistration& added = entry.dictionary->registration();
  // Destinations and id are not compared, so a new registration with the same URL and match
  // replaces the old one even if those differ. `added` refers into `entry`, which is therefore
  // moved only after this.
  std::erase_if(entries_, [&added](const Entry& old) {
    const DictionaryRegistration& r = old.dictionary->registration();
    return r.url == added.url && r.match == added.match;
  });
  entries_.push_back(std::move(entry));
}

}  // namespace network
