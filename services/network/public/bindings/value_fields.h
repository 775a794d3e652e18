#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_VALUE_FIELDS_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_VALUE_FIELDS_H_

// The dictionary value record: a 16-byte struct pointing to a map {24, 0}
// of string keys and inline Value unions, in the dictionary's key order;
// and a Value union held inline in a record.

#include <stddef.h>
#include <stdint.h>

#include "base/values.h"
#include "lumo/bindings/message.h"
#include "lumo/bindings/validation_context.h"

namespace network::lumom {

size_t SerializeDictValueRecord(const base::DictValue& dict,
                                lumo::Message* message);
[[nodiscard]] bool ValidateDictValueRecord(const void* data,
                                           lumo::ValidationContext* context);
[[nodiscard]] bool ReadDictValueRecord(const uint8_t* data,
                                       lumo::Message* message,
                                       base::DictValue* out);

// A value that records can hold: none by default, copied deeply and
// compared by kind and contents.
class HeldValue {
 public:
  HeldValue();
  explicit HeldValue(base::Value value);
  HeldValue(const HeldValue& other);
  HeldValue& operator=(const HeldValue& other);
  HeldValue(HeldValue&&) noexcept = default;
  HeldValue& operator=(HeldValue&&) noexcept = default;
  ~HeldValue();

  const base::Value& get() const { return value_; }
  base::Value& get() { return value_; }

  friend bool operator==(const HeldValue& a, const HeldValue& b);

 private:
  base::Value value_;
};

// The Value union of `value` in the 16 bytes at `at`.
void SerializeInlineValue(const HeldValue& value, lumo::Message* message,
                          size_t at);
// The union in place (its size word is not 0).
[[nodiscard]] bool ValidateInlineValue(const void* data,
                                       lumo::ValidationContext* context);
[[nodiscard]] bool ReadInlineValue(const uint8_t* data, lumo::Message* message,
                                   HeldValue* out);

}  // namespace network::lumom

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_VALUE_FIELDS_H_
