#include "services/network/public/bindings/cookie_read_checks.h"

#include "services/network/public/bindings/cookie_manager.lumom.h"
#include "services/network/public/bindings/cookie_records.lumom.h"

namespace network::lumom {

bool HasSchemefulContextNotAbovePlain(const SameSiteContextRecord& context) {
  return context.schemeful_context <= context.context;
}

bool HasConsistentExpiryAndLifetime(
    const ContentSettingMetadataRecord& metadata) {
  return metadata.lifetime.microseconds >= 0 &&
         (metadata.expiration.microseconds == 0) ==
             (metadata.lifetime.microseconds == 0);
}

}  // namespace network::lumom
