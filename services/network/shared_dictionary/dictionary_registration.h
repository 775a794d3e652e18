// The registration step of a response with a "use-as-dictionary" header:
// parses the header (a structured-field dictionary with "match",
// "match-dest", "type", "id" and, behind "CompressionDictionaryTTL", "ttl")
// and decides whether the response may be stored as a dictionary.

#ifndef SERVICES_NETWORK_SHARED_DICTIONARY_DICTIONARY_REGISTRATION_H_
#define SERVICES_NETWORK_SHARED_DICTIONARY_DICTIONARY_REGISTRATION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "base/feature_list.h"
#include "base/functional/callback.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "net/http/http_response_headers.h"
#include "services/network/public/bindings/url_request.lumom.h"
#include "services/network/shared_dictionary/dictionary_storage.h"
#include "url/canonical_url.h"

namespace network {

extern const base::Feature kCompressionDictionaryTTL;

inline constexpr size_t kMaxDictionaryIdLength = 1024;

// The request destination a "match-dest" name stands for: the empty string
// is the empty destination (0); "empty" and unknown names are none.
std::optional<int32_t> DestinationFromName(std::string_view name);

// The parsed header.
struct DictionaryHeaderInfo {
  std::string match;
  std::set<int32_t> match_destinations;
  std::string type = "raw";
  std::string id;
  // Set only when "ttl" was taken.
  std::optional<base::TimeDelta> expiration;
};

// Parses the header's value; the first failing member decides the error.
// "ttl" is read only when `ttl_enabled`.
std::variant<DictionaryHeaderInfo, DictionaryRegistrationError>
ParseDictionaryHeader(std::string_view value, bool ttl_enabled);

// Everything the registration step reads of the load.
struct DictionaryRegistrationRequest {
  std::string_view header_value;
  bool writing_enabled = false;
  // May be null.
  std::shared_ptr<DictionaryStorage> storage;
  // Request mode (1 is no-cors) and response tainting (0 is basic).
  int32_t request_mode = 0;
  int32_t response_tainting = 0;
  url::CanonicalURL request_url;
  base::WallTime request_time;
  base::WallTime response_time;
  const net::HttpResponseHeaders* response_headers = nullptr;
  bool was_cached = false;
  // Whether the client's settings allow the write; not run for a response
  // from the cache.
  base::SingleUseCallback<bool()> allowed_by_settings;
};

// A writer from the storage, or the code that refuses the registration.
// The fetch time comes from `clock` (the system's when null).
[[nodiscard]] DictionaryWriterOrError MaybeCreateDictionaryWriter(
    DictionaryRegistrationRequest request,
    base::WallClockSource* clock = nullptr);

// The same with the state of "CompressionDictionaryTTL" given.
[[nodiscard]] DictionaryWriterOrError MaybeCreateDictionaryWriterWith(
    DictionaryRegistrationRequest request, bool ttl_enabled,
    base::WallClockSource* clock);

// The loader's entry for a response with a "use-as-dictionary" header:
// writing is enabled by the request's allow_dictionary_registration and
// the mode is the request's; the other fields of `registration` come from
// the loader. A request without the permission gets no writer.
[[nodiscard]] DictionaryWriterOrError CreateDictionaryWriterForResponse(
    const lumom::ResourceRequest& request,
    DictionaryRegistrationRequest registration,
    base::WallClockSource* clock = nullptr);

}  // namespace network

#endif  // SERVICES_NETWORK_SHARED_DICTIONARY_DICTIONARY_REGISTRATION_H_
