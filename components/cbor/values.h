// The CBOR value: one of the kinds of the strict canonical subset that the
// reader accepts and the writer produces, with maps kept sorted by key.

#ifndef COMPONENTS_CBOR_VALUES_H_
#define COMPONENTS_CBOR_VALUES_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cbor {

class CborValue;

// A map's pairs, sorted by key with no two equal keys.
class CborMap {
 public:
  using Pair = std::pair<CborValue, CborValue>;
  using const_iterator = std::vector<Pair>::const_iterator;
  using iterator = std::vector<Pair>::iterator;

  CborMap();
  // Takes `sorted` over as it is: the caller keeps the order.
  explicit CborMap(std::vector<Pair> sorted);
  CborMap(CborMap&&) noexcept;
  CborMap& operator=(CborMap&&) noexcept;
  ~CborMap();

  // The pair whose key equals `key`, or end().
  const_iterator find(const CborValue& key) const;
  iterator find(const CborValue& key);
  // The value stored under `key`; a none value is inserted at the sorted
  // position when the key is absent.
  CborValue& operator[](CborValue key);

  // Defined below, where the pair type is complete.
  size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();
  void clear();

 private:
  std::vector<Pair> pairs_;
};

class CborValue {
 public:
  // The kind codes; the codes of the kinds that are CBOR major types equal
  // the major type, and they order the map keys of different kinds.
  enum class Type : int {
    kNone = -1,
    kInvalidUtf8 = -2,
    kUnsigned = 0,
    kNegative = 1,
    kByteString = 2,
    kString = 3,
    kArray = 4,
    kMap = 5,
    kTag = 6,
    kSimpleValue = 7,
    kFloatValue = 70,
  };

  enum class SimpleValue : int {
    kFalse = 20,
    kTrue = 21,
    kNullValue = 22,
    kUndefined = 23,
  };

  using BinaryValue = std::vector<uint8_t>;
  using ArrayValue = std::vector<CborValue>;
  using MapValue = CborMap;

  // The order of map keys: by kind code first, then integers by the order
  // of their encodings and strings shorter first, then bytewise. Keys of
  // one kind other than the five key kinds are a fatal check.
  struct Less {
    bool operator()(const CborValue& a, const CborValue& b) const;
  };

  CborValue();
  explicit CborValue(int64_t integer);
  explicit CborValue(int integer) : CborValue(static_cast<int64_t>(integer)) {}
  // Text or bytes as `type`, which must be kString or kByteString. Text is
  // taken as UTF-8 without a check.
  CborValue(std::string_view text, Type type);
  CborValue(const char* text, Type type);
  CborValue(std::string&& text, Type type);
  explicit CborValue(std::string_view text) : CborValue(text, Type::kString) {}
  explicit CborValue(const char* text) : CborValue(text, Type::kString) {}
  explicit CborValue(std::string&& text)
      : CborValue(std::move(text), Type::kString) {}
  explicit CborValue(std::span<const uint8_t> bytes);
  explicit CborValue(BinaryValue&& bytes);
  // Bytes kept as a text string that is not valid UTF-8; `type` must be
  // kInvalidUtf8.
  CborValue(std::span<const uint8_t> bytes, Type type);
  explicit CborValue(ArrayValue&& array);
  explicit CborValue(MapValue&& map);
  // 20..23; anything else is a fatal check.
  explicit CborValue(SimpleValue value);
  explicit CborValue(bool value);
  explicit CborValue(double value);

  CborValue(CborValue&& other) noexcept;
  CborValue& operator=(CborValue&& other) noexcept;
  CborValue(const CborValue&) = delete;
  CborValue& operator=(const CborValue&) = delete;
  ~CborValue();

  // A deep copy.
  CborValue Clone() const;

  Type type() const { return type_; }
  bool is_none() const { return type_ == Type::kNone; }
  bool is_invalid_utf8() const { return type_ == Type::kInvalidUtf8; }
  bool is_unsigned() const { return type_ == Type::kUnsigned; }
  bool is_negative() const { return type_ == Type::kNegative; }
  bool is_integer() const { return is_unsigned() || is_negative(); }
  bool is_bytestring() const { return type_ == Type::kByteString; }
  bool is_string() const { return type_ == Type::kString; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_map() const { return type_ == Type::kMap; }
  bool is_simple() const { return type_ == Type::kSimpleValue; }
  bool is_bool() const {
    return is_simple() && (simple_value_ == SimpleValue::kTrue ||
                           simple_value_ == SimpleValue::kFalse);
  }
  bool is_double() const { return type_ == Type::kFloatValue; }

  // Accessors check the kind first; a mismatch is a fatal check.
  int64_t GetUnsigned() const;
  int64_t GetNegative() const;
  int64_t GetInteger() const;
  const std::string& GetString() const;
  const BinaryValue& GetBytestring() const;
  std::string_view GetBytestringAsString() const;
  const BinaryValue& GetInvalidUtf8() const;
  const ArrayValue& GetArray() const;
  const MapValue& GetMap() const;
  MapValue& GetMutableMap();
  SimpleValue GetSimpleValue() const;
  bool GetBool() const;
  double GetDouble() const;

 private:
  void Reset();
  // The text or bytes of the three string kinds.
  std::string_view StringBytes() const;

  Type type_ = Type::kNone;
  int64_t integer_ = 0;
  double double_ = 0;
  SimpleValue simple_value_ = SimpleValue::kUndefined;
  std::string string_;
  BinaryValue bytes_;
  ArrayValue array_;
  MapValue map_;
};

inline size_t CborMap::size() const { return pairs_.size(); }
inline bool CborMap::empty() const { return pairs_.empty(); }
inline CborMap::const_iterator CborMap::begin() const {
  return pairs_.begin();
}
inline CborMap::const_iterator CborMap::end() const { return pairs_.end(); }
inline CborMap::iterator CborMap::begin() { return pairs_.begin(); }
inline CborMap::iterator CborMap::end() { return pairs_.end(); }
inline void CborMap::clear() { pairs_.clear(); }

}  // namespace cbor

#endif  // COMPONENTS_CBOR_VALUES_H_
