// Where the shared dictionaries of one isolation key live: responses that
// offered themselves with "use-as-dictionary", kept until they expire, and
// found again for later requests whose URL and destination they match.

#ifndef SERVICES_NETWORK_SHARED_DICTIONARY_DICTIONARY_STORAGE_H_
#define SERVICES_NETWORK_SHARED_DICTIONARY_DICTIONARY_STORAGE_H_

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "components/url_pattern/simple_url_pattern_matcher.h"
#include "net/http/shared_dictionary.h"
#include "url/canonical_url.h"

namespace network {

// The registration error codes of the network service's dictionary error
// enumeration that the registration step produces.
enum class DictionaryRegistrationError : int32_t {
  kNoCorsNotBasic = 4,
  kDisallowedBySettings = 5,
  kExpired = 6,
  kWritingDisabled = 7,
  kInvalidMatchPattern = 9,
  kNotADictionary = 10,
  kNonPositiveTtl = 11,
  kNoMatch = 13,
  kTtlNotInteger = 14,
  kMatchDestNotList = 15,
  kNoStorage = 16,
  kIdNotString = 17,
  kMatchDestItemNotString = 18,
  kMatchNotString = 19,
  kTypeNotToken = 20,
  kIdTooLong = 23,
  kUnsupportedType = 24,
};

// Takes the body of a dictionary being registered, chunk by chunk; Finish
// stores it. Dropping the last reference without Finish abandons it.
class DictionaryWriter {
 public:
  virtual ~DictionaryWriter() = default;
  virtual void Append(std::string_view bytes) = 0;
  virtual void Finish() = 0;
};

// A writer, or the code of a refused registration.
struct [[nodiscard]] DictionaryWriterOrError {
  std::shared_ptr<DictionaryWriter> writer;
  DictionaryRegistrationError error = DictionaryRegistrationError::kNoStorage;

  bool ok() const { return writer != nullptr; }
};

// What a registration records besides the body.
struct DictionaryRegistration {
  url::CanonicalURL url;
  base::WallTime response_time;
  base::TimeDelta expiration;
  std::string match;
  std::set<int32_t> match_destinations;
  std::string id;
  base::WallTime fetch_time;
};

class DictionaryStorage {
 public:
  virtual ~DictionaryStorage() = default;

  // The stored dictionary whose pattern matches `url` for `destination`,
  // or null.
  virtual std::shared_ptr<net::SharedDictionary> FindDictionary(
      const url::CanonicalURL& url, int32_t destination) = 0;
  // The same, delivered through `callback` now or later.
  virtual void LoadDictionary(
      const url::CanonicalURL& url, int32_t destination,
      base::SingleUseCallback<void(std::shared_ptr<net::SharedDictionary>)>
          callback) = 0;
  // The dictionary a load that starts now for `url` and `destination` is
  // expected to use, delivered through `callback` now or later, so the
  // load can hold it from its start.
  virtual void GetEarlyMatchingDictionary(
      const url::CanonicalURL& url, int32_t destination,
      base::SingleUseCallback<void(std::shared_ptr<net::SharedDictionary>)>
          callback) = 0;
  // Decides a registration whose response came from the HTTP cache.
  [[nodiscard]] virtual DictionaryWriterOrError HandleCachedRegistration(
      DictionaryRegistration registration) = 0;
  // A writer that stores the body under `registration`.
  virtual std::shared_ptr<DictionaryWriter> NewWriter(
      DictionaryRegistration registration,
      std::unique_ptr<url_pattern::SimpleUrlPatternMatcher> matcher) = 0;
};

}  // namespace network

#endif  // SERVICES_NETWORK_SHARED_DICTIONARY_DICTIONARY_STORAGE_H_
