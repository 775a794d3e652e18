#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_COOKIE_READ_CHECKS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_COOKIE_READ_CHECKS_H_

// Checks that readers of the cookie records run on values each field's
// validator passes alone; a value that fails one fails the read (error 17 at
// the stub).

namespace network::lumom {

struct ContentSettingMetadataRecord;
struct SameSiteContextRecord;

// One access cannot give a schemeful context numbered above the plain one;
// a record that claims so is refused.
bool HasSchemefulContextNotAbovePlain(const SameSiteContextRecord& context);

// A content-setting rule expires exactly when it has a lifetime, and a
// lifetime is not negative; other metadata is refused.
bool HasConsistentExpiryAndLifetime(
    const ContentSettingMetadataRecord& metadata);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_COOKIE_READ_CHECKS_H_
