#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_REDIRECT_DESCRIPTOR_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_REDIRECT_DESCRIPTOR_H_

// The redirect record a URL loader sends its client. On the wire it is a
// native struct: a byte array holding the record's serial form, and no
// attached handles.

#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "base/serial_buffer.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/validation_context.h"
#include "services/network/public/bindings/request_side_records.lumom.h"
#include "services/network/public/bindings/shared_records.lumom.h"

namespace network::lumom {

struct RedirectDescriptor {
  std::optional<OriginRecord> initiator;
  uint32_t status_code = 0;
  std::string new_method;
  std::string new_url;
  SiteForCookiesRecord new_site_for_cookies;
  std::string new_referrer;
  bool insecure_scheme_was_upgraded = false;
  bool is_signed_exchange_fallback_redirect = false;
  // 0-7; a record with another value cannot be written or read.
  int32_t new_referrer_policy = 0;
  uint64_t final_value = 0;

  bool operator==(const RedirectDescriptor&) const = default;
};

// The serial form, field by field in the order above.
void WriteRedirectDescriptor(const RedirectDescriptor& redirect,
                             base::SerialBuffer* buffer);
// False for a short or malformed form.
[[nodiscard]] bool ReadRedirectDescriptor(base::SerialBufferReader* reader,
                                          RedirectDescriptor* out);

// The wire record: its writer, validator and reader.
size_t SerializeRedirectDescriptor(const RedirectDescriptor& redirect,
                                   lumo::Message* message);
[[nodiscard]] bool ValidateRedirectDescriptor(const void* data,
                                              lumo::ValidationContext* context);
[[nodiscard]] bool ReadRedirectDescriptor(const uint8_t* data,
                                          lumo::Message* message,
                                          RedirectDescriptor* out);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_REDIRECT_DESCRIPTOR_H_
