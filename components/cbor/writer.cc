/*
 * Encodes a value tree depth first, appending its bytes to one vector. Both Write overloads end in
 * a single Encoder that calls itself for array items, map keys and map values, handing down the
 * nesting levels still left. A false from any depth unwinds to Write, which drops the partly
 * filled vector and returns nothing. Maps are emitted in stored order, so canonical key order
 * rests on CborMap having kept its pairs sorted.
 */
#include "components/cbor/writer.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/check.h"
#include "components/cbor/float_conversions.h"

namespace cbor {

namespace {

class Encoder {
 public:
  Encoder(std::vector<uint8_t>* out, bool write_invalid_utf8)
      : out_(out), write_invalid_utf8_(write_invalid_utf8) {}

  bool Encode(const CborValue& value, int64_t level) {
    // The root starts at the limit itself and a level of 0 is still allowed, so a limit of 16
    // admits 17 levels.
    if (level < 0) return false;
    using Type = CborValue::Type;
    switch (value.type()) {
      case Type::kNone:
        Header(2, 0);
        return true;
      case Type::kUnsigned:
        Header(0, static_cast<uint64_t>(value.GetUnsigned()));
        return true;
      case Type::kNegative:
        // Maps -1 to 0 and INT64_MIN to INT64_MAX; plain negation would overflow for INT64_MIN.
        Header(1, static_cast<uint64_t>(-1 - value.GetNegative()));
        return true;
      case Type::kByteString:
        Bytes(2, value.GetBytestringAsString());
        return true;
      case Type::kString:
        Bytes(3, value.GetString());
        return true;
      case Type::kInvalidUtf8: {
        CHECK(write_invalid_utf8_) << "an invalid UTF-8 string written";
        const auto& bytes = value.GetInvalidUtf8();
        Bytes(3, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                  bytes.size()));
        return true;
      }
      case Type::kArray:
        Header(4, value.GetArray().size());
        for (const CborValue& item : value.GetArray()) {
          if (!Encode(item, level - 1)) return false;
        }
        return true;
      case Type::kMap:
        Header(5, value.GetMap().size());
        for (const auto& [key, item] : value.GetMap()) {
          if (!Encode(key, level - 1)) return false;
          if (!Encode(item, level - 1)) return false;
        }
        return true;
      case Type::kSimpleValue:
        Header(7, static_cast<uint64_t>(value.GetSimpleValue()));
        return true;
      case Type::kFloatValue:
        Float(value.GetDouble());
        return true;
      case Type::kTag:
        break;
    }
    CHECK(false) << "a tag written";
    return false;
  }

 private:
  void Header(uint8_t major, uint64_t argument) {
    const uint8_t top = static_cast<uint8_t>(major << 5);
    // Arguments below 24 share the first byte; 24 to 27 there announce 1, 2, 4 or 8 bytes to
    // follow. Unsigned 500 becomes 19 01 f4.
    if (argument < 24) {
      out_->push_back(top | static_cast<uint8_t>(argument));
      return;
    }
    int bytes;
    if (argument < 256) {
      out_->push_back(top | 24);
      bytes = 1;
    } else if (argument < 65536) {
      out_->push_back(top | 25);
      bytes = 2;
    } else if (argument < (uint64_t{1} << 32)) {
      out_->push_back(top | 26);
      bytes = 4;
    } else {
      out_->push_back(top | 27);
      bytes = 8;
    }
    BigEndian(argument, bytes);
  }

  void BigEndian(uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
      out_->push_back(static_cast<uint8_t>(value >> (8 * i)));
  }

  void Bytes(uint8_t major, std::string_view bytes) {
    Header(major, bytes.size());
    out_->insert(out_->end(), bytes.begin(), bytes.end());
  }

  void Float(double value) {
    const uint16_t half = internal::EncodeHalf(value);
    const double back = internal::DecodeHalf(half);
    // A half is used only if it decodes back to the same number. NaN never equals itself, hence
    // the second test. -0.0 equals 0.0 here, so keeping the sign of zero is up to EncodeHalf.
    if (back == value || (std::isnan(back) && std::isnan(value))) {
      out_->push_back(0xe0 | 25);
      BigEndian(half, 2);
      return;
    }
    const float single = static_cast<float>(value);
    // 100000.0 survives the trip through float and takes five bytes; 0.1 does not and falls
    // through to the full double.
    if (static_cast<double>(single) == value) {
      uint32_t bits;
      std::memcpy(&bits, &single, sizeof(bits));
      out_->push_back(0xe0 | 26);
      BigEndian(bits, 4);
      return;
    }
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    out_->push_back(0xe0 | 27);
    BigEndian(bits, 8);
  }

  std::vector<uint8_t>* out_;
  const bool write_invalid_utf8_;
};

}  // namespace

CborWriterConfig::CborWriterConfig() = default;

std::optional<std::vector<uint8_t>> CborWriter::Write(
    const CborValue& value, const CborWriterConfig& config) {
  std::vector<uint8_t> out;
  Encoder encoder(&out, config.write_invalid_utf8);
  if (!encoder.Encode(value, config.max_nesting)) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> CborWriter::Write(const CborValue& value,
                                                      size_t max_nesting) {
  // Must come before the cast below, which could turn a larger size_t into a different, even
  // negative, limit.
  CHECK(max_nesting <= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      << "writer nesting limit " << max_nesting;
  CborWriterConfig config;
  config.max_nesting = static_cast<int32_t>(max_nesting);
  return Write(value, config);
}

}  // namespace cbor
