#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_VALUE_FIELDS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_VALUE_FIELDS_H_

// The dictionary value record: a 16-byte struct pointing to a map {24, 0}
// of string keys and inline Value unions, in the dictionary's key order.

#include <stddef.h>
#include <stdint.h>

#include "base/values.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/validation_context.h"

namespace network::lumom {

size_t SerializeDictValueRecord(const base::DictValue& dict,
                                lumo::Message* message);
bool ValidateDictValueRecord(const void* data,
                             lumo::ValidationContext* context);
bool ReadDictValueRecord(const uint8_t* data, lumo::Message* message,
                         base::DictValue* out);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_VALUE_FIELDS_H_
