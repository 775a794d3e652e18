/*
 * Decodes one CBOR item from a byte span into a CborValue, accepting only the shortest encodings.
 * CborReader::Read runs a Decoder over the input; ReadItem consumes bytes from the front and calls
 * itself for array elements and, through ReadMap, for keys and values. The first failure stores
 * its error code and unwinds every level as nullopt, so no partial value gets out. Read then deals
 * with leftover bytes and fills the optional outputs of the config.
 */
#include "components/cbor/reader.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string_view>

#include "base/check.h"
#include "base/strings/utf_validation.h"
#include "components/cbor/float_conversions.h"

namespace cbor {

namespace {

constexpr uint8_t kMajorUnsigned = 0;
constexpr uint8_t kMajorNegative = 1;
constexpr uint8_t kMajorByteString = 2;
constexpr uint8_t kMajorString = 3;
constexpr uint8_t kMajorArray = 4;
constexpr uint8_t kMajorMap = 5;
constexpr uint8_t kMajorTag = 6;
constexpr uint8_t kMajorSimple = 7;

// Upper limit for the starting level too: a larger max_nesting makes the first ReadItem fail with
// kNestingTooDeep, whatever the input.
constexpr int kMaxLevel = 16;

class Decoder {
 public:
  Decoder(std::span<const uint8_t> data, const CborReaderConfig& config)
      : rest_(data), config_(config) {}

  // `level` is how many more layers may open below this item. With a starting level of 1, [[]]
  // passes, but [[1]] fails because the 1 would be read at level -1.
  std::optional<CborValue> ReadItem(int32_t level) {
    // Compared unsigned so that negative levels fail as well.
    if (static_cast<uint32_t>(level) > static_cast<uint32_t>(kMaxLevel))
      return Fail(CborError::kNestingTooDeep);
    if (rest_.empty()) return Fail(CborError::kTruncated);
    const uint8_t initial = rest_[0];
    rest_ = rest_.subspan(1);
    // The top three bits choose the kind of item, the low five its argument or the argument's
    // size. The bytes 19 01 F4 give major 0, info 25, two extra bytes and the argument 500.
    const uint8_t major = initial >> 5;
    const uint8_t info = initial & 0x1f;

    uint64_t argument = 0;
    size_t extra = 0;
    if (info < 24) {
      argument = info;
    } else if (info <= 27) {
      extra = size_t{1} << (info - 24);
      if (rest_.size() < extra) return Fail(CborError::kTruncated);
      for (size_t i = 0; i < extra; ++i) argument = (argument << 8) | rest_[i];
      rest_ = rest_.subspan(extra);
    } else {
      // Info 28 to 31 ends here, which includes the indefinite-length forms.
      return Fail(CborError::kUnknownAdditionalInfo);
    }
    // For floats the extra bytes are a bit pattern, not a number, so the shortest-form test on the
    // argument does not apply; ReadSimpleOrFloat has its own.
    const bool is_float = major == kMajorSimple && info >= 25;
    if (!is_float && extra > 0) {
      // The smallest argument that needs this many bytes. 18 17 is refused, since 23 fits in the
      // initial byte. Lengths, counts and tags obey the same rule.
      const uint64_t minimum = extra == 1   ? 24
                               : extra == 2 ? 256
                               : extra == 4 ? 65536
                                            : uint64_t{1} << 32;
      if (argument < minimum) return Fail(CborError::kNonMinimalEncoding);
    }

    constexpr uint64_t kMaxInt64 = std::numeric_limits<int64_t>::max();
    switch (major) {
      case kMajorUnsigned:
        if (argument > kMaxInt64) return Fail(CborError::kIntegerOutOfRange);
        return CborValue(static_cast<int64_t>(argument));
      case kMajorNegative:
        if (argument > kMaxInt64) return Fail(CborError::kIntegerOutOfRange);
        // Subtracting from -1 cannot overflow after the range check: the largest argument gives
        // exactly INT64_MIN.
        return CborValue(-1 - static_cast<int64_t>(argument));
      case kMajorByteString: {
        // The length comes from the input, so it must be compared before first() and subspan(),
        // which require it to be within the span.
        if (argument > rest_.size()) return Fail(CborError::kTruncated);
        CborValue value(rest_.first(argument));
        rest_ = rest_.subspan(argument);
        return value;
      }
      case kMajorString: {
        if (argument > rest_.size()) return Fail(CborError::kTruncated);
        const std::span<const uint8_t> bytes = rest_.first(argument);
        rest_ = rest_.subspan(argument);
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                    bytes.size());
        if (base::ValidateUtf8(text))
          return CborValue(text, CborValue::Type::kString);
        // The bytes are kept under a type of their own, so a caller can tell them from a valid
        // string.
        if (config_.accept_invalid_utf8)
          return CborValue(bytes, CborValue::Type::kInvalidUtf8);
        return Fail(CborError::kNotUtf8);
      }
      case kMajorArray: {
        // The count is not checked against the bytes left, so it never sizes
        // a reservation: an item that is not there fails the loop instead.
        CborValue::ArrayValue items;
        for (uint64_t i = 0; i < argument; ++i) {
          std::optional<CborValue> item = ReadItem(level - 1);
          // The nested call has already stored the error.
          if (!item) return std::nullopt;
          items.push_back(std::move(*item));
        }
        return CborValue(std::move(items));
      }
      case kMajorMap:
        return ReadMap(argument, level);
      case kMajorTag:
        return Fail(CborError::kUnsupportedMajorType);
      default:
        return ReadSimpleOrFloat(info, argument);
    }
  }

  size_t bytes_left() const { return rest_.size(); }
  CborError error() const { return error_; }

 private:
  std::optional<CborValue> Fail(CborError error) {
    error_ = error;
    return std::nullopt;
  }

  std::optional<CborValue> ReadMap(uint64_t count, int32_t level) {
    // Ordered by CborValue::Less, which serves the duplicate test, the order test and the final
    // sorted output alike.
    std::map<CborValue, CborValue, CborValue::Less> pairs;
    for (uint64_t i = 0; i < count; ++i) {
      std::optional<CborValue> key = ReadItem(level - 1);
      if (!key) return std::nullopt;
      std::optional<CborValue> value = ReadItem(level - 1);
      if (!value) return std::nullopt;
      // The key's type is judged only after its value has been read, so a broken value is reported
      // ahead of an unsupported key.
      switch (key->type()) {
        case CborValue::Type::kUnsigned:
        case CborValue::Type::kNegative:
        case CborValue::Type::kByteString:
        case CborValue::Type::kString:
          break;
        case CborValue::Type::kInvalidUtf8:
          // Holds even when accept_invalid_utf8 is set; that option admits such strings as values
          // but not as map keys.
          return Fail(CborError::kNotUtf8);
        default:
          return Fail(CborError::kUnsupportedMapKeyType);
      }
      // Tested before the order, because an equal key would also fail the strict comparison below
      // and be reported as out of order.
      if (pairs.count(*key)) return Fail(CborError::kDuplicateKey);
      // The last pair holds the greatest key so far, so each new key must be greater still. With
      // sort_unordered_keys any order is accepted and the map does the sorting.
      if (!config_.sort_unordered_keys && !pairs.empty() &&
          !CborValue::Less()(pairs.rbegin()->first, *key)) {
        return Fail(CborError::kKeysOutOfOrder);
      }
      pairs.emplace(std::move(*key), std::move(*value));
    }
    std::vector<CborMap::Pair> sorted;
    sorted.reserve(pairs.size());
    while (!pairs.empty()) {
      // Keys are const while inside the map; extracting the node allows them to be moved out
      // instead of copied. Taking the first node each time keeps the order ascending.
      auto node = pairs.extract(pairs.begin());
      sorted.emplace_back(std::move(node.key()), std::move(node.mapped()));
    }
    return CborValue(CborMap(std::move(sorted)));
  }

  std::optional<CborValue> ReadSimpleOrFloat(uint8_t info, uint64_t argument) {
    if (info <= 24) {
      // Only 20 to 23 are accepted, all of which fit in the initial byte: F5 gives argument 21.
      // The one-byte form (info 24) always ends in an error, as its argument is at least 24 here.
      if (argument >= 20 && argument <= 23) {
        return CborValue(
            static_cast<CborValue::SimpleValue>(static_cast<int>(argument)));
      }
      return Fail(CborError::kUnsupportedSimpleValue);
    }
    if (!config_.allow_floating_point) return Fail(CborError::kFloatNotAllowed);
    if (info == 25)
      return CborValue(internal::DecodeHalf(static_cast<uint16_t>(argument)));
    if (info == 26) {
      const uint32_t bits = static_cast<uint32_t>(argument);
      float single;
      // The argument was assembled most significant byte first, so it is already a native integer
      // whose bits can be copied into the float.
      std::memcpy(&single, &bits, sizeof(single));
      // A single that a half can hold exactly is refused: 1.5 survives the round trip through
      // 0x3E00, while 0.1f does not and is kept. NaN needs its own test because it never compares
      // equal to itself.
      if (std::isinf(single) || std::isnan(single) ||
          internal::DecodeHalf(internal::EncodeHalf(single)) == single) {
        return Fail(CborError::kNonMinimalEncoding);
      }
      return CborValue(static_cast<double>(single));
    }
    double value;
    std::memcpy(&value, &argument, sizeof(value));
    // The same rule one size up: 1.5 sent as a double is refused, while 0.1 changes when narrowed
    // to float and is kept.
    if (static_cast<double>(static_cast<float>(value)) == value)
      return Fail(CborError::kNonMinimalEncoding);
    return CborValue(value);
  }

  std::span<const uint8_t> rest_;
  // Held by reference, so the config must outlive the decoder.
  const CborReaderConfig& config_;
  CborError error_ = CborError::kOk;
};

}  // namespace

const char* CborErrorText(CborError error) {
  switch (error) {
    case CborError::kOk:
      return "Successfully deserialized to a CBOR value.";
    case CborError::kUnsupportedMajorType:
      return "Unsupported major type.";
    case CborError::kUnknownAdditionalInfo:
      return "Unknown additional info format in the first byte.";
    case CborError::kTruncated:
      return "Prematurely terminated CBOR data byte array.";
    case CborError::kUnsupportedMapKeyType:
      return "Specified map key type is not supported by the current "
             "implementation.";
    case CborError::kNestingTooDeep:
      return "Too much nesting.";
    case CborError::kNotUtf8:
      return "String encodings other than UTF-8 are not allowed.";
    case CborError::kTrailingData:
      return "Trailing data bytes are not allowed.";
    case CborError::kKeysOutOfOrder:
      return "Map keys must be strictly monotonically increasing based on "
             "byte length and then by byte-wise lexical order.";
    case CborError::kNonMinimalEncoding:
      return "Unsigned integers must be encoded with minimum number of "
             "bytes.";
    case CborError::kUnsupportedSimpleValue:
      return "Unsupported or unassigned simple value.";
    case CborError::kFloatNotAllowed:
      return "Floating point numbers are not supported unless the "
             "`allow_floating_point` configuration option is set.";
    case CborError::kIntegerOutOfRange:
      return "Integer values must be between INT64_MIN and INT64_MAX.";
    case CborError::kDuplicateKey:
      return "Duplicate map keys are not allowed.";
    case CborError::kUnknown:
      return "An unknown error occured.";
  }
  // Reached only by a value that matches none of the cases above, such as an integer cast to the
  // enum.
  CHECK(false) << "unknown CBOR error code " << static_cast<int>(error);
  return "";
}

CborReaderConfig::CborReaderConfig() = default;

std::optional<CborValue> CborReader::Read(std::span<const uint8_t> data,
                                          const CborReaderConfig& config) {
  Decoder decoder(data, config);
  std::optional<CborValue> value = decoder.ReadItem(config.max_nesting);
  CborError error = decoder.error();
  // Leftover bytes are an error only when the caller has no way to learn of them. For 01 02, a
  // caller with consumed_bytes_out gets the value 1 and a count of 1; without it the result is
  // kTrailingData.
  if (value && !config.consumed_bytes_out && decoder.bytes_left() > 0) {
    value.reset();
    error = CborError::kTrailingData;
  }
  // A failed read reports 0 bytes, not the position where decoding stopped.
  if (config.consumed_bytes_out)
    *config.consumed_bytes_out = value ? data.size() - decoder.bytes_left() : 0;
  // Written on success as well, as kOk, so the caller need not initialise it.
  if (config.error_out) *config.error_out = error;
  return value;
}

// Shorthand for callers that need just an error code and a nesting limit; the other options keep
// their defaults.
std::optional<CborValue> CborReader::Read(std::span<const uint8_t> data,
                                          CborError* error_out,
                                          int max_nesting) {
  CborReaderConfig config;
  config.error_out = error_out;
  config.max_nesting = max_nesting;
  return Read(data, config);
}

}  // namespace cbor
