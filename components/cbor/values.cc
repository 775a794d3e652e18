/*
 * Implements CborValue, which keeps a kind in type_ beside separate storage for each sort of
 * content, and CborMap, a vector of pairs kept sorted by CborValue::Less. Map lookups are binary
 * searches, so they depend on that order being kept by whoever builds or extends the map. Getters
 * CHECK the kind before handing out storage, which makes a wrong access fatal. Contents are moved
 * between values, and a deep copy is made through Clone.
 */
#include "components/cbor/values.h"

#include <algorithm>
#include <cstring>

#include "base/check.h"

namespace cbor {

CborMap::CborMap() = default;
// Takes the pairs as they are, without sorting or checking: they must already be in Less order
// with no key twice, or find will miss entries.
CborMap::CborMap(std::vector<Pair> sorted) : pairs_(std::move(sorted)) {}
CborMap::CborMap(CborMap&&) noexcept = default;
CborMap& CborMap::operator=(CborMap&&) noexcept = default;
CborMap::~CborMap() = default;

CborMap::const_iterator CborMap::find(const CborValue& key) const {
  auto it = std::lower_bound(
      pairs_.begin(), pairs_.end(), key,
      [](const Pair& pair, const CborValue& k) {
        return CborValue::Less()(pair.first, k);
      });
  // lower_bound gives the first key not less than `key`. It is a match only if `key` is not less
  // than it either; otherwise the key is absent.
  if (it == pairs_.end() || CborValue::Less()(key, it->first))
    return pairs_.end();
  return it;
}

CborMap::iterator CborMap::find(const CborValue& key) {
  auto found = static_cast<const CborMap*>(this)->find(key);
  // Turns the const result into a mutable iterator by its offset, which also maps end to end.
  return pairs_.begin() + (found - pairs_.cbegin());
}

// Returns the value of an existing key or inserts a default one at the place lower_bound found,
// which keeps the pairs sorted. An insertion may move the pairs, so references and iterators taken
// earlier become invalid.
CborValue& CborMap::operator[](CborValue key) {
  auto it = std::lower_bound(
      pairs_.begin(), pairs_.end(), key,
      [](const Pair& pair, const CborValue& k) {
        return CborValue::Less()(pair.first, k);
      });
  if (it != pairs_.end() && !CborValue::Less()(key, it->first))
    return it->second;
  it = pairs_.insert(it, Pair(std::move(key), CborValue()));
  return it->second;
}

namespace {

// Kinds that Less can order within themselves. Invalid UTF-8 is among them, so comparing two such
// keys is not fatal.
bool IsKeyKind(CborValue::Type type) {
  switch (type) {
    case CborValue::Type::kInvalidUtf8:
    case CborValue::Type::kUnsigned:
    case CborValue::Type::kNegative:
    case CborValue::Type::kByteString:
    case CborValue::Type::kString:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool CborValue::Less::operator()(const CborValue& a,
                                 const CborValue& b) const {
  // Different kinds are ordered by their enum number alone, so the CHECK below is reached only for
  // two values of the same kind: two arrays are fatal, an array against an integer is not.
  if (a.type_ != b.type_)
    return static_cast<int>(a.type_) < static_cast<int>(b.type_);
  CHECK(IsKeyKind(a.type_)) << "a map key of kind "
                            << static_cast<int>(a.type_);
  switch (a.type_) {
    case Type::kUnsigned:
      return a.integer_ < b.integer_;
    case Type::kNegative:
      // -1 before -2: the order of the encoded arguments.
      return a.integer_ > b.integer_;
    default: {
      const std::string_view x = a.StringBytes();
      const std::string_view y = b.StringBytes();
      // Length decides before content, so "b" sorts before "aa".
      if (x.size() != y.size()) return x.size() < y.size();
      // Two empty keys may have no storage at all, which memcmp must not
      // be given even for a length of 0.
      return !x.empty() && std::memcmp(x.data(), y.data(), x.size()) < 0;
    }
  }
}

CborValue::CborValue() = default;

CborValue::CborValue(int64_t integer)
    : type_(integer >= 0 ? Type::kUnsigned : Type::kNegative),
      integer_(integer) {}

CborValue::CborValue(std::string_view text, Type type) : type_(type) {
  CHECK(type == Type::kString || type == Type::kByteString);
  if (type == Type::kString)
    string_.assign(text);
  else
    bytes_.assign(text.begin(), text.end());
}

// Without this overload a string literal would pick the bool constructor, because pointer to bool
// is a built-in conversion and ranks above the one to string_view.
CborValue::CborValue(const char* text, Type type)
    : CborValue(std::string_view(text), type) {}

// Only text can take over the string's buffer; a byte string lives in a vector and has to be
// copied.
CborValue::CborValue(std::string&& text, Type type) : type_(type) {
  CHECK(type == Type::kString || type == Type::kByteString);
  if (type == Type::kString)
    string_ = std::move(text);
  else
    bytes_.assign(text.begin(), text.end());
}

CborValue::CborValue(std::span<const uint8_t> bytes)
    : type_(Type::kByteString), bytes_(bytes.begin(), bytes.end()) {}

CborValue::CborValue(BinaryValue&& bytes)
    : type_(Type::kByteString), bytes_(std::move(bytes)) {}

CborValue::CborValue(std::span<const uint8_t> bytes, Type type)
    : type_(type), bytes_(bytes.begin(), bytes.end()) {
  // Ordinary byte strings use the constructor without a kind.
  CHECK(type == Type::kInvalidUtf8);
}

CborValue::CborValue(ArrayValue&& array)
    : type_(Type::kArray), array_(std::move(array)) {}

CborValue::CborValue(MapValue&& map)
    : type_(Type::kMap), map_(std::move(map)) {}

CborValue::CborValue(SimpleValue value)
    : type_(Type::kSimpleValue), simple_value_(value) {
  const int code = static_cast<int>(value);
  // An enum can hold a number cast from elsewhere, so the range is checked here.
  CHECK(code >= 20 && code <= 23) << "simple value " << code;
}

CborValue::CborValue(bool value)
    : CborValue(value ? SimpleValue::kTrue : SimpleValue::kFalse) {}

CborValue::CborValue(double value)
    : type_(Type::kFloatValue), double_(value) {}

CborValue::CborValue(CborValue&& other) noexcept
    : type_(other.type_),
      integer_(other.integer_),
      double_(other.double_),
      simple_value_(other.simple_value_),
      string_(std::move(other.string_)),
      bytes_(std::move(other.bytes_)),
      array_(std::move(other.array_)),
      map_(std::move(other.map_)) {
  // A moved-from container is only promised to be valid, so it is emptied explicitly. The source
  // keeps its kind: a moved-from array is still an array, now with no items.
  other.string_.clear();
  other.bytes_.clear();
  other.array_.clear();
  other.map_.clear();
}

CborValue& CborValue::operator=(CborValue&& other) noexcept {
  // Reset would otherwise destroy the very contents about to be moved.
  if (this == &other) return *this;
  Reset();
  type_ = other.type_;
  integer_ = other.integer_;
  double_ = other.double_;
  simple_value_ = other.simple_value_;
  string_ = std::move(other.string_);
  bytes_ = std::move(other.bytes_);
  array_ = std::move(other.array_);
  map_ = std::move(other.map_);
  other.string_.clear();
  other.bytes_.clear();
  other.array_.clear();
  other.map_.clear();
  return *this;
}

CborValue::~CborValue() { Reset(); }

// Leaves the integer, double and simple value as they were; the move assignment overwrites them
// right afterwards.
void CborValue::Reset() {
  type_ = Type::kNone;
  string_.clear();
  bytes_.clear();
  array_.clear();
  map_.clear();
}

// Copies recursively, so the stack depth follows the nesting of the value.
CborValue CborValue::Clone() const {
  CborValue copy;
  copy.type_ = type_;
  copy.integer_ = integer_;
  copy.double_ = double_;
  copy.simple_value_ = simple_value_;
  copy.string_ = string_;
  copy.bytes_ = bytes_;
  for (const CborValue& item : array_) copy.array_.push_back(item.Clone());
  std::vector<CborMap::Pair> pairs;
  pairs.reserve(map_.size());
  for (const auto& [key, value] : map_)
    pairs.emplace_back(key.Clone(), value.Clone());
  // The pairs were cloned in map order, so they meet the constructor's need for sorted input.
  copy.map_ = CborMap(std::move(pairs));
  return copy;
}

// Gives a view into this value's own storage, valid only while the value lives unchanged. Every
// kind but kString reads bytes_, which serves byte strings and invalid UTF-8 alike.
std::string_view CborValue::StringBytes() const {
  if (type_ == Type::kString) return string_;
  return std::string_view(reinterpret_cast<const char*>(bytes_.data()),
                          bytes_.size());
}

int64_t CborValue::GetUnsigned() const {
  CHECK(is_unsigned());
  CHECK(integer_ >= 0);
  return integer_;
}

int64_t CborValue::GetNegative() const {
  CHECK(is_negative());
  CHECK(integer_ < 0);
  return integer_;
}

int64_t CborValue::GetInteger() const {
  CHECK(is_integer());
  return integer_;
}

const std::string& CborValue::GetString() const {
  CHECK(is_string());
  return string_;
}

const CborValue::BinaryValue& CborValue::GetBytestring() const {
  CHECK(is_bytestring());
  return bytes_;
}

std::string_view CborValue::GetBytestringAsString() const {
  CHECK(is_bytestring());
  return StringBytes();
}

const CborValue::BinaryValue& CborValue::GetInvalidUtf8() const {
  CHECK(is_invalid_utf8());
  return bytes_;
}

const CborValue::ArrayValue& CborValue::GetArray() const {
  CHECK(is_array());
  return array_;
}

const CborValue::MapValue& CborValue::GetMap() const {
  CHECK(is_map());
  return map_;
}

// Entries added through operator[] on the result stay in key order.
CborValue::MapValue& CborValue::GetMutableMap() {
  CHECK(is_map());
  return map_;
}

CborValue::SimpleValue CborValue::GetSimpleValue() const {
  CHECK(is_simple());
  return simple_value_;
}

bool CborValue::GetBool() const {
  CHECK(is_bool());
  // Without the check above, null and undefined would read as false.
  return simple_value_ == SimpleValue::kTrue;
}

double CborValue::GetDouble() const {
  CHECK(is_double());
  return double_;
}

}  // namespace cbor
