/*
 * Turns dictionaries and single values into the wire form and back, and compares values in depth.
 * Writing is recursive: WriteValue fills a 16-byte slot its caller has already allocated, and for
 * a dictionary or list it calls WriteDict or WriteList, which append their blocks to the same
 * message and call WriteValue for each element. Positions travel between these functions as
 * offsets into the payload. Validating and reading are handed to the lumo library, with results
 * passed on to the caller's object after success.
 */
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

// Keeps an array's byte count within 32 bits: 0x0FFFFFFF slots of 16 bytes plus the 8-byte header
// make 0xFFFFFFF8.
constexpr size_t kMaxEntries = 0x0FFFFFFF;

size_t WriteDict(const base::DictValue& dict, lumo::Message* message);
size_t WriteList(const base::ListValue& list, lumo::Message* message);

// The inline union of `value` at `at`.
void WriteValue(const base::Value& value, lumo::Message* message, size_t at) {
  lumo::MessageBuffer* buffer = message->payload_buffer();
  lumo::wire::Store<uint32_t>(buffer, at, 16);
  // The kind's numeric value is the tag on the wire, so renumbering the enum would change the
  // format.
  lumo::wire::Store<uint32_t>(buffer, at + 4,
                              static_cast<uint32_t>(value.kind()));
  // The payload is cleared first because some kinds do not fill it: an int covers four of the
  // eight bytes, and none writes nothing more.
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
  // Every case above returns, so control gets here just for a kind outside the enumerators listed.
  CHECK(false) << "value kind " << static_cast<int>(value.kind())
               << " has no wire form";
}

// Returns the offset of the outer struct. The blocks are laid out as outer struct, map, key array,
// key strings, value array, then whatever the values append.
size_t WriteDict(const base::DictValue& dict, lumo::Message* message) {
  lumo::MessageBuffer* buffer = message->payload_buffer();
  size_t count = 0;
  // The entries are counted up front because both arrays need their length when they are
  // allocated.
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
    // Slots start after the 8-byte array header, so the second key's pointer sits at keys + 16.
    lumo::wire::StorePointer(buffer, keys + 8 + 8 * i,
                             lumo::SerializeString(key, buffer));
    ++i;
  }
  const size_t values = lumo::wire::AllocateArray(buffer, 16, count);
  lumo::wire::StorePointer(buffer, map + 16, values);
  i = 0;
  // This pass must visit entries in the same order as the key pass, since key i and value i are
  // paired by position alone.
  for (auto [key, value] : dict) {
    // Unions lie inline, 16 bytes apart: the third one (i = 2) starts at values + 40.
    WriteValue(value, message, values + 8 + 16 * i);
    ++i;
  }
  return container;
}

size_t WriteList(const base::ListValue& list, lumo::Message* message) {
  lumo::MessageBuffer* buffer = message->payload_buffer();
  CHECK_LE(list.size(), kMaxEntries) << "list too large to send";
  // Unlike a dictionary there is no middle struct: the outer one points straight at the array of
  // unions.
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
  // Reading into a local leaves *out untouched on failure.
  base::DictValue dict;
  if (!lumo::ReadDictionaryValue(data, message, &dict)) return false;
  *out = std::move(dict);
  return true;
}

namespace {

bool SameValue(const base::Value& a, const base::Value& b);

// Walks both dictionaries in step, so it relies on equal ones iterating in the same order.
bool SameDict(const base::DictValue& a, const base::DictValue& b) {
  auto i = a.begin();
  auto j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j) {
    auto [a_key, a_value] = *i;
    auto [b_key, b_value] = *j;
    if (a_key != b_key || !SameValue(a_value, b_value)) return false;
  }
  // Catches a differing length: {a: 1} against {a: 1, b: 2} ends the loop with j not yet at its
  // end.
  return i == a.end() && j == b.end();
}

// Kinds must match before contents are looked at, so int 1 and double 1.0 are different.
bool SameValue(const base::Value& a, const base::Value& b) {
  const base::ValueRef x(a), y(b);
  if (x.kind() != y.kind()) return false;
  switch (x.kind()) {
    case base::ValueKind::kBlob:
      // Blob, dictionary and list payloads are pointers; comparing them directly would compare
      // addresses instead of contents.
      return *std::get<const std::vector<uint8_t>*>(x.payload()) ==
             *std::get<const std::vector<uint8_t>*>(y.payload());
    case base::ValueKind::kDict:
      return SameDict(*std::get<const base::DictValue*>(x.payload()),
                      *std::get<const base::DictValue*>(y.payload()));
    case base::ValueKind::kList: {
      const base::ListValue& p = *std::get<const base::ListValue*>(x.payload());
      const base::ListValue& q = *std::get<const base::ListValue*>(y.payload());
      // Equal sizes are also what keeps *j within q during the loop.
      if (p.size() != q.size()) return false;
      auto j = q.begin();
      for (const base::Value& item : p) {
        if (!SameValue(item, *j)) return false;
        ++j;
      }
      return true;
    }
    default:
      return x.payload() == y.payload();
  }
}

}  // namespace

HeldValue::HeldValue() : value_(base::ValueFromKind(base::ValueKind::kNone)) {}
HeldValue::HeldValue(base::Value value) : value_(std::move(value)) {}
HeldValue::HeldValue(const HeldValue& other)
    : value_(base::ValueClone(other.value_)) {}
HeldValue& HeldValue::operator=(const HeldValue& other) {
  // Self-assignment is skipped; otherwise the old value is replaced by a clone, so the two objects
  // share nothing.
  if (this != &other) value_ = base::ValueClone(other.value_);
  return *this;
}
HeldValue::~HeldValue() = default;

bool operator==(const HeldValue& a, const HeldValue& b) {
  return SameValue(a.get(), b.get());
}

void SerializeInlineValue(const HeldValue& value, lumo::Message* message,
                          size_t at) {
  WriteValue(value.get(), message, at);
}

bool ValidateInlineValue(const void* data, lumo::ValidationContext* context) {
  return lumo::ValidateValue(data, context, true);
}

bool ReadInlineValue(const uint8_t* data, lumo::Message* message,
                     HeldValue* out) {
  // The none value is a placeholder for the reader to fill; *out changes once the read has
  // succeeded.
  base::Value value = base::ValueFromKind(base::ValueKind::kNone);
  if (!lumo::ReadValue(reinterpret_cast<const lumo::UnionData*>(data),
                       message, &value)) {
    return false;
  }
  out->get() = std::move(value);
  return true;
}

}  // namespace network::lumom
