/*
 * Converts cookie records read off the wire into net types and answers whether a record may be
 * accepted. StoredCookieOf and PartitionKeyOf do the conversions; IsStorableCookie and
 * HasReadableKeys run them and keep only whether they succeeded. The other two checks just compare
 * fields within one record. Nothing is kept between calls.
 */
#include "services/network/public/bindings/cookie_read_checks.h"

#include <utility>

#include "base/time/time.h"
#include "base/token.h"
#include "net/base/schemeful_site.h"
#include "net/cookies/cookie_partition_key.h"
#include "services/network/public/bindings/cookie_manager.lumom.h"
#include "services/network/public/bindings/cookie_records.lumom.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network::lumom {

namespace {

constexpr uint32_t kSecureBit = 1u << 0;
constexpr uint32_t kHttpOnlyBit = 1u << 1;
// Has the same value as kSecureBit but is tested on a collection's flags, not on a cookie's.
constexpr uint32_t kEveryPartitionBit = 1u << 0;

base::WallTime WallTimeOf(const TimeRecord& record) {
  return base::WallTime::FromMicroseconds(record.microseconds);
}

// Fails only when the site does not convert to an origin; an absent nonce still gives a key, just
// one without a nonce.
std::optional<net::CookiePartitionKey> PartitionKeyOf(
    const CookiePartitionKeyRecord& record) {
  std::optional<url::SecurityOrigin> site = OriginOf(record.site.site);
  if (!site) return std::nullopt;
  std::optional<base::RandomToken> nonce;
  if (record.nonce) nonce = base::RandomToken(record.nonce->high, record.nonce->low);
  return net::CookiePartitionKey(
      net::SchemefulSite(*site),
      static_cast<net::CookiePartitionKey::AncestorChain>(record.ancestor_chain_bit),
      nonce);
}

}  // namespace

bool HasReadableKeys(const CookiePartitionKeyCollectionRecord& collection) {
  if (collection.flags & kEveryPartitionBit) return true;
  for (const CookiePartitionKeyRecord& key : collection.keys) {
    if (!PartitionKeyOf(key)) return false;
  }
  return true;
}

bool HasSchemefulContextNotAbovePlain(const SameSiteContextRecord& context) {
  return context.schemeful_context <= context.context;
}

bool HasConsistentExpiryAndLifetime(
    const ContentSettingMetadataRecord& metadata) {
  // Expiration 0 with lifetime 0 passes; expiration 9 with lifetime 0 gives false == true and is
  // refused, as is lifetime -1 whatever the expiration.
  return metadata.lifetime.microseconds >= 0 &&
         (metadata.expiration.microseconds == 0) ==
             (metadata.lifetime.microseconds == 0);
}

std::optional<net::StoredCookie> StoredCookieOf(const StoredCookieRecord& record,
                                                std::string_view caller) {
  net::StoredCookie cookie;
  cookie.name = record.name;
  cookie.value = record.value;
  cookie.domain = record.domain;
  cookie.path = record.path;
  cookie.creation = WallTimeOf(record.creation);
  cookie.expiry = WallTimeOf(record.expiry);
  cookie.last_access = WallTimeOf(record.last_access);
  cookie.last_update = WallTimeOf(record.last_update);
  // Flags 3 sets both secure and httponly; higher bits are ignored here.
  cookie.secure = record.flags & kSecureBit;
  cookie.httponly = record.flags & kHttpOnlyBit;
  cookie.same_site = static_cast<net::CookieSameSite>(record.same_site);
  cookie.priority = static_cast<net::CookiePriority>(record.priority);
  cookie.source_scheme = static_cast<net::CookieSourceScheme>(record.source_scheme);
  if (record.partition_key) {
    cookie.partition_key = PartitionKeyOf(*record.partition_key);
    // A key that cannot be built must stop the conversion; going on would turn a partitioned
    // cookie into one without a partition key.
    if (!cookie.partition_key) return std::nullopt;
  }
  cookie.source_port = record.source_port;
  // Stored kinds run from 1, the wire's from 0.
  cookie.source_kind = static_cast<net::CookieSourceKind>(record.source_type + 1);
  return net::StoredCookieFromStorage(std::move(cookie), caller);
}

bool IsStorableCookie(const StoredCookieRecord& record) {
  return StoredCookieOf(record, "CookieManagerLumomTraits").has_value();
}

}  // namespace network::lumom
