#include "services/network/public/bindings/cookie_read_checks.h"

#include "services/network/public/bindings/cookie_records.lumom.h"

namespace network::lumom {

bool HasSchemefulContextNotAbovePlain(const SameSiteContextRecord& context) {
  return context.schemeful_context <= context.context;
}

}  // namespace network::lumom
