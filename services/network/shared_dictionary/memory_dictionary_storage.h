// A dictionary storage that keeps its dictionaries in memory for the life
// of the storage. A dictionary is found while its expiration, counted from
// its fetch time, has not passed; among several that match, the one with
// the longest match pattern wins, then the latest fetched.

#ifndef SERVICES_NETWORK_SHARED_DICTIONARY_MEMORY_DICTIONARY_STORAGE_H_
#define SERVICES_NETWORK_SHARED_DICTIONARY_MEMORY_DICTIONARY_STORAGE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/time/clock_source.h"
#include "services/network/shared_dictionary/dictionary_storage.h"

namespace network {

// A stored dictionary: its registration and its bytes.
class MemorySharedDictionary : public net::SharedDictionary {
 public:
  MemorySharedDictionary(DictionaryRegistration registration, std::string data);
  ~MemorySharedDictionary() override;

  // The bytes are at hand: always OK at once.
  [[nodiscard]] int ReadAll(net::NetCompletionCallback callback) override;

  std::optional<std::array<uint8_t, 32>> hash() const override { return hash_; }
  std::string id() const override { return registration_.id; }

  const DictionaryRegistration& registration() const { return registration_; }
  std::string_view data() const override { return data_; }

 private:
  const DictionaryRegistration registration_;
  const std::string data_;
  std::array<uint8_t, 32> hash_;
};

class MemoryDictionaryStorage
    : public DictionaryStorage,
      public std::enable_shared_from_this<MemoryDictionaryStorage> {
 public:
  // `clock` (the system's when null) must outlive the storage.
  explicit MemoryDictionaryStorage(base::WallClockSource* clock = nullptr);
  ~MemoryDictionaryStorage() override;

  std::shared_ptr<net::SharedDictionary> FindDictionary(
      const url::CanonicalURL& url, int32_t destination) override;
  void LoadDictionary(
      const url::CanonicalURL& url, int32_t destination,
      base::SingleUseCallback<void(std::shared_ptr<net::SharedDictionary>)>
          callback) override;
  // The dictionary FindDictionary answers, delivered at once.
  void GetEarlyMatchingDictionary(
      const url::CanonicalURL& url, int32_t destination,
      base::SingleUseCallback<void(std::shared_ptr<net::SharedDictionary>)>
          callback) override;
  // A response from the cache registers again like a fresh one: this
  // storage forgets everything when it goes, so the cache may hold a
  // dictionary response that the storage no longer has.
  [[nodiscard]] DictionaryWriterOrError HandleCachedRegistration(
      DictionaryRegistration registration) override;
  std::shared_ptr<DictionaryWriter> NewWriter(
      DictionaryRegistration registration,
      std::unique_ptr<url_pattern::SimpleUrlPatternMatcher> matcher) override;

  size_t size() const { return entries_.size(); }

 private:
  class Writer;
  struct Entry {
    std::shared_ptr<MemorySharedDictionary> dictionary;
    std::shared_ptr<url_pattern::SimpleUrlPatternMatcher> matcher;
  };

  // Stores a finished dictionary, replacing one of the same URL and match.
  void Store(Entry entry);
  void DropExpired();

  base::WallClockSource* const clock_;
  std::vector<Entry> entries_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_SHARED_DICTIONARY_MEMORY_DICTIONARY_STORAGE_H_
