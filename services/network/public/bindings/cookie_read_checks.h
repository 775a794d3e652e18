#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_COOKIE_READ_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_COOKIE_READ_CHECKS_H_

// Checks that readers of the cookie records run on values each field's
// validator passes alone; a value that fails one fails the read (error 17 at
// the stub).

#include <optional>
#include <string_view>

#include "net/cookies/stored_cookie.h"

namespace network::lumom {

struct ContentSettingMetadataRecord;
struct CookiePartitionKeyCollectionRecord;
struct SameSiteContextRecord;
struct StoredCookieRecord;

// One access cannot give a schemeful context numbered above the plain one;
// a record that claims so is refused.
bool HasSchemefulContextNotAbovePlain(const SameSiteContextRecord& context);

// A content-setting rule expires exactly when it has a lifetime, and a
// lifetime is not negative; other metadata is refused.
bool HasConsistentExpiryAndLifetime(
    const ContentSettingMetadataRecord& metadata);

// The cookie the store rebuilds from `record` as from its own storage;
// nothing when the store would refuse it (a partition key whose site is no
// origin included). A non-empty `caller` names the component in the
// store's sampled length metric.
std::optional<net::StoredCookie> StoredCookieOf(
    const StoredCookieRecord& record, std::string_view caller = {});
// StoredCookieOf gives a cookie; the reader's call is the one the length
// metric counts.
bool IsStorableCookie(const StoredCookieRecord& record);
// Unless the collection stands for every partition (flag bit 0, and its
// keys are ignored), each key's site is an origin, so the key can be built.
bool HasReadableKeys(const CookiePartitionKeyCollectionRecord& collection);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_COOKIE_READ_CHECKS_H_
