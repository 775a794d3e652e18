// SharedDictionary: an earlier response that a server may compress a new
// one against ("dcb", "dcz"), found for a request by the request's getter.
// Its bytes load asynchronously before a dictionary-encoded body decodes.

#ifndef NET_HTTP_SHARED_DICTIONARY_H_
#define NET_HTTP_SHARED_DICTIONARY_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/functional/callback.h"
#include "net/base/net_completion_callback.h"
#include "net/base/schemeful_site.h"
#include "url/canonical_url.h"
#include "url/security_origin.h"

namespace net {

// Dictionaries are kept apart per frame origin and top-frame site.
struct SharedDictionaryIsolationKey {
  url::SecurityOrigin frame_origin;
  SchemefulSite top_frame_site;
};

class SharedDictionary {
 public:
  virtual ~SharedDictionary() = default;
  // Loads the bytes: OK, an error, or ERR_IO_PENDING and `callback` later.
  virtual int ReadAll(NetCompletionCallback callback) = 0;
  // The SHA-256 of the bytes, by which a request names the dictionary it
  // has; none for a dictionary that cannot be named.
  virtual std::optional<std::array<uint8_t, 32>> hash() const {
    return std::nullopt;
  }
  // The id its server gave it; empty for none.
  virtual std::string id() const { return std::string(); }
  // The bytes, once ReadAll has succeeded; a body compressed against the
  // dictionary decodes with them.
  virtual std::string_view data() const = 0;
};

using SharedDictionaryGetter =
    base::ReusableCallback<std::shared_ptr<SharedDictionary>(
        const std::optional<SharedDictionaryIsolationKey>& isolation_key,
        const url::CanonicalURL& request_url)>;

}  // namespace net

#endif  // NET_HTTP_SHARED_DICTIONARY_H_
