/*
 * Checks a TIFF header and then walks its first directory, plus at most one directory nested in
 * it, into an ExifMetadata record. WalkIfd picks entries by tag, and a maker note goes to
 * ReadAppleMakerNote as a byte range of its own with its own byte order. The presence flags in the
 * record are shared by both directory levels: a field whose flag is set is not written again, so
 * the first valid entry in walk order wins. Entries that do not fit are skipped without failing
 * the parse.
 */
#include "media/exif.h"

#include <math.h>
#include <string.h>

#include <optional>
#include <string_view>

namespace {

constexpr size_t kMaxExifSize = 4 * 1024 * 1024;

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeRational = 5;
constexpr uint16_t kTypeUndefined = 7;
constexpr uint16_t kTypeSRational = 10;

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagXResolution = 0x011A;
constexpr uint16_t kTagYResolution = 0x011B;
constexpr uint16_t kTagResolutionUnit = 0x0128;
constexpr uint16_t kTagPixelXDimension = 0xA002;
constexpr uint16_t kTagPixelYDimension = 0xA003;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagMakerNote = 0x927C;

constexpr uint16_t kAppleTagHeadroomM33 = 0x0021;
constexpr uint16_t kAppleTagHeadroomM48 = 0x0030;
// The maker note's first 14 bytes.
constexpr std::string_view kAppleSignature("Apple iOS\0\0\x01MM", 14);

// A byte range with one byte order. Every read checks that the bytes lie
// inside the range; offsets are 64-bit so that sums cannot wrap.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size, bool big_endian)
      : data_(data), size_(size), big_endian_(big_endian) {}

  size_t size() const { return size_; }
  const uint8_t* data() const { return data_; }
  // Subtracting only after the first comparison keeps size_ - offset from wrapping. With size 10
  // and offset 8, a length of 2 fits and 3 does not.
  bool Contains(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  std::optional<uint16_t> U16(uint64_t offset) const {
    if (!Contains(offset, 2)) return std::nullopt;
    const uint8_t* p = data_ + offset;
    return static_cast<uint16_t>(big_endian_ ? (p[0] << 8) | p[1]
                                             : (p[1] << 8) | p[0]);
  }
  std::optional<uint32_t> U32(uint64_t offset) const {
    if (!Contains(offset, 4)) return std::nullopt;
    const uint8_t* p = data_ + offset;
    // Widened before shifting, because a byte of 0x80 or more shifted left by 24 would overflow a
    // signed int.
    uint32_t b0 = p[0], b1 = p[1], b2 = p[2], b3 = p[3];
    return big_endian_ ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3
                       : (b3 << 24) | (b2 << 16) | (b1 << 8) | b0;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  bool big_endian_;
};

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;      // the value field read as a 32-bit number
  // A SHORT sits in the first two bytes in either byte order. Big-endian 6 is stored as 00 06 00
  // 00, so value reads 0x00060000 while value_u16 reads 6.
  uint16_t value_u16;  // the first two bytes of the value field
};

// Calls `visit` for each 12-byte entry of the IFD at `offset`, stopping at
// the first entry that does not lie wholly inside `bytes`.
template <typename Visit>
void ForEachEntry(const Bytes& bytes, uint64_t offset, Visit visit) {
  std::optional<uint16_t> count = bytes.U16(offset);
  if (!count) return;
  for (uint32_t i = 0; i < *count; ++i) {
    // Entries follow the two-byte count: for a directory at 8, entry 1 starts at 8 + 2 + 12 = 22.
    uint64_t at = offset + 2 + 12 * static_cast<uint64_t>(i);
    if (!bytes.Contains(at, 12)) return;
    // The 12-byte check above covers all five reads, so none of these optionals is empty.
    visit(Entry{*bytes.U16(at), *bytes.U16(at + 2), *bytes.U32(at + 4),
                *bytes.U32(at + 8), *bytes.U16(at + 8)});
  }
}

std::optional<float> Rational(const Bytes& bytes, uint32_t offset) {
  std::optional<uint32_t> num = bytes.U32(offset);
  // Added in 64 bits, since an offset near the 32-bit maximum would otherwise wrap to the start of
  // the range.
  std::optional<uint32_t> den = bytes.U32(uint64_t{offset} + 4);
  if (!num || !den) return std::nullopt;
  // A zero denominator yields a present 0, not a missing value, so the entry still counts as the
  // first valid one.
  return *den == 0 ? 0.0f : static_cast<float>(*num) / static_cast<float>(*den);
}

std::optional<float> SignedRational(const Bytes& bytes, uint32_t offset) {
  std::optional<uint32_t> num = bytes.U32(offset);
  std::optional<uint32_t> den = bytes.U32(uint64_t{offset} + 4);
  if (!num || !den) return std::nullopt;
  // Both halves become floats before dividing, which avoids the integer overflow of INT32_MIN /
  // -1.
  int32_t n = static_cast<int32_t>(*num), d = static_cast<int32_t>(*den);
  return d == 0 ? 0.0f : static_cast<float>(n) / static_cast<float>(d);
}

// Turns the two values into stops with one of four straight lines, then into a linear ratio. For
// example, m33 = 0.5 and m48 = 0 give 1.8 stops, about 3.48.
float HeadroomFromAppleValues(float m33, float m48) {
  float stops;
  if (m33 < 1.0f) {
    stops = m48 <= 0.01f ? 1.8f - 20.0f * m48 : 1.601f - 0.101f * m48;
  } else {
    stops = m48 <= 0.01f ? 3.0f - 70.0f * m48 : 2.303f - 0.303f * m48;
  }
  // Clamping the stops at 0 keeps the result from falling below 1.
  return powf(2.0f, fmaxf(stops, 0.0f));
}

// Reads the HDR headroom out of a maker note carrying the Apple signature;
// the note is a big-endian IFD whose offsets count from the note's start.
void ReadAppleMakerNote(const Bytes& note, ExifMetadata* out) {
  // 16 bytes are the 14 of the signature plus the directory's two-byte entry count.
  if (note.size() < 16 ||
      memcmp(note.data(), kAppleSignature.data(), kAppleSignature.size()) !=
          0) {
    return;
  }
  std::optional<float> m33, m48;
  ForEachEntry(note, 14, [&](const Entry& e) {
    if (e.type != kTypeSRational || e.count != 1) return;
    std::optional<float>* slot = e.tag == kAppleTagHeadroomM33   ? &m33
                                 : e.tag == kAppleTagHeadroomM48 ? &m48
                                                                 : nullptr;
    // A value outside the note leaves the slot empty, so a later entry with the same tag can still
    // fill it.
    if (slot && !*slot) *slot = SignedRational(note, e.value);
  });
  // m33 is required; a missing m48 counts as 0.
  if (!m33) return;
  out->has_hdr_headroom = true;
  out->hdr_headroom = HeadroomFromAppleValues(*m33, m48.value_or(0.0f));
}

// The nested call passes allow_descent as false, so a directory that points to itself or back to
// its parent cannot cause endless recursion.
void WalkIfd(const Bytes& bytes, uint64_t offset, bool allow_descent,
             ExifMetadata* out) {
  // Only the first well-formed pointer is followed, even when it leads to nothing.
  bool descended = false;
  ForEachEntry(bytes, offset, [&](const Entry& e) {
    switch (e.tag) {
      case kTagOrientation:
        if (!out->has_orientation && e.type == kTypeShort && e.count == 1 &&
            e.value_u16 >= 1 && e.value_u16 <= 8) {
          out->has_orientation = true;
          out->orientation = e.value_u16;
        }
        break;
      case kTagXResolution:
      case kTagYResolution: {
        bool x = e.tag == kTagXResolution;
        bool* has = x ? &out->has_x_resolution : &out->has_y_resolution;
        if (*has || e.type != kTypeRational || e.count != 1) break;
        if (std::optional<float> r = Rational(bytes, e.value)) {
          *has = true;
          (x ? out->x_resolution : out->y_resolution) = *r;
        }
        break;
      }
      case kTagResolutionUnit:
        if (!out->has_resolution_unit && e.type == kTypeShort &&
            e.count == 1) {
          out->has_resolution_unit = true;
          out->resolution_unit = e.value_u16;
        }
        break;
      case kTagPixelXDimension:
      case kTagPixelYDimension: {
        bool x = e.tag == kTagPixelXDimension;
        bool* has = x ? &out->has_pixel_width : &out->has_pixel_height;
        if (*has || e.count != 1) break;
        if (e.type != kTypeLong && e.type != kTypeShort) break;
        *has = true;
        (x ? out->pixel_width : out->pixel_height) =
            e.type == kTypeLong ? e.value : e.value_u16;
        break;
      }
      case kTagExifIfd:
        if (allow_descent && !descended && e.type == kTypeLong &&
            e.count == 1) {
          descended = true;
          WalkIfd(bytes, e.value, false, out);
        }
        break;
      case kTagMakerNote:
        // At 16 bytes or more the data cannot fit in the four-byte value field, so value is an
        // offset from the TIFF header.
        if (!out->has_hdr_headroom && e.type == kTypeUndefined &&
            e.count >= 16 && bytes.Contains(e.value, e.count)) {
          // The note is read as big-endian whatever the file's order is, and its range ends with
          // the note, so its offsets cannot reach the rest of the file.
          ReadAppleMakerNote(Bytes(bytes.data() + e.value, e.count, true),
                             out);
        }
        break;
    }
  });
}

}  // namespace

// out must not be null: it is written before the input is looked at.
extern "C" bool parse_exif(const uint8_t* data, size_t size,
                           ExifMetadata* out) {
  *out = ExifMetadata{};
  // The minimum of 8 bytes is what lets the header reads below dereference their results
  // unchecked.
  if (!data || size < 8 || size > kMaxExifSize) return false;
  bool big_endian;
  if (data[0] == 'I' && data[1] == 'I') {
    big_endian = false;
  } else if (data[0] == 'M' && data[1] == 'M') {
    big_endian = true;
  } else {
    return false;
  }
  Bytes bytes(data, size, big_endian);
  // The 42 is read in the order just chosen, so a mark that disagrees with the data is refused
  // here.
  if (*bytes.U16(2) != 42) return false;
  WalkIfd(bytes, *bytes.U32(4), true, out);
  return true;
}
