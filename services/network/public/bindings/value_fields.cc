#include "services/network/public/bindings/value_fields.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/check.h"
#include "lumo/bindings/common_unions.h"
#include "lumo/bindings/serialization.h"
#include "lumo/bindings/wire_fields.h"

namespace network::lumom {

namespace {

constexpr size_t kMaxEntries = 0x0FFFFFFF;

size_t WriteDict(const base::DictValue& dict, lumo::Message* message);
size_t WriteList(const base::ListValue& list, lumo::Message* message);

// The inline union of `value` at `at`.
void WriteValue(const base::Value& value, lumo::Message* message, size_t at) {
  lumo::MessageBuffer* buffer = message->payload_buffer();
  lumo::wire::Store<uint32_t>(buffer, at, 16);
  lumo::wire::Store<uint32_t>(buffer, at + 4,
                              static_cast<uint32_t>(value.kind()));
  lumo::wire::Store<uint64_t>(buffer, at + 8, 0);
  switch (value.kind()) {
    case base::ValueKind::kNone:
      return;
    case base::ValueKind::kBool:
      lumo::wire::Store<uint64_t>(buffer, at + 8,
                                  base::ValueGetBool(value) ? 1 : 0);
      return;
    case base::ValueKind::kInt:
      lumo::wire::Store<int32_t>(buffer, at + 8, base::ValueGetInt(value));
      return;
    case base::ValueKind::kDouble:
      lumo::wire::Store<double>(buffer, at + 8, base::ValueGetDouble(value));
      return;
    case base::ValueKind::kString:
      lumo::wire::StorePointer(
          buffer, at + 8,
          lumo::SerializeString(base::ValueGetString(value), buffer));
      return;
    case base::ValueKind::kBlob:
      lumo::wire::StorePointer(
          buffer, at + 8,
          lumo::wire::SerializeBytes(base::ValueGetBlob(value), buffer));
      return;
    case base::ValueKind::kDict: {
      const size_t target = WriteDict(base::ValueGetDict(value), message);
      lumo::wire::StorePointer(message->payload_buffer(), at + 8, target);
      return;
    }
    case base::ValueKind::kList: {
      const size_t target = WriteList(base::ValueGetList(value), message);
      lumo::wire::StorePointer(message->payload_buffer(), at + 8, target);
      return;
    }
  }
  CHECK(false) << "value kind " << static_cast<int>(value.kind())
               << " has no wire form";
}

size_t WriteDict(const base::DictValue& dict, lumo::Message* message) {
  lumo::MessageBuffer* buffer = message->payload_buffer();
  size_t count = 0;
  for (auto entry : dict) {
    (void)entry;
    ++count;
  }
  CHECK_LE(count, kMaxEntries) << "dictionary too large to send";
  const size_t container = lumo::wire::AllocateStruct(buffer, 16);
  const size_t map = lumo::wire::AllocateStruct(buffer, 24);
  lumo::wire::StorePointer(buffer, container + 8, map);
  const size_t keys = lumo::wire::AllocateArray(buffer, 8, count);
  lumo::wire::StorePointer(buffer, map + 8, keys);
  size_t i = 0;
  for (auto [key, value] : dict) {
    lumo::wire::StorePointer(buffer, keys + 8 + 8 * i,
                             lumo::SerializeString(key, buffer));
    ++i;
  }
  const size_t values = lumo::wire::AllocateArray(buffer, 16, count);
  lumo::wire::StorePointer(buffer, map + 16, values);
  i = 0;
  for (auto [key, value] : dict) {
    WriteValue(value, message, values + 8 + 16 * i);
    ++i;
  }
  return container;
}

size_t WriteList(const base::ListValue& list, lumo::Message* message) {
  lumo::MessageBuffer* buffer = message->payload_buffer();
  CHECK_LE(list.size(), kMaxEntries) << "list too large to send";
  const size_t container = lumo::wire::AllocateStruct(buffer, 16);
  const size_t array = lumo::wire::AllocateArray(buffer, 16, list.size());
  lumo::wire::StorePointer(buffer, container + 8, array);
  size_t i = 0;
  for (const base::Value& value : list) {
    WriteValue(value, message, array + 8 + 16 * i);
    ++i;
  }
  return container;
}

}  // namespace

size_t SerializeDictValueRecord(const base::DictValue& dict,
                                lumo::Message* message) {
  return WriteDict(dict, message);
}

bool ValidateDictValueRecord(const void* data,
                             lumo::ValidationContext* context) {
  return lumo::ValidateDictionaryValue(data, context);
}

bool ReadDictValueRecord(const uint8_t* data, lumo::Message* message,
                         base::DictValue* out) {
  base::DictValue dict;
  if (!lumo::ReadDictionaryValue(data, message, &dict)) return false;
  *out = std::move(dict);
  return true;
}

}  // namespace network::lumom
