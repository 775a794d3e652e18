/*
 * Builds TIFF structures in memory and checks what parse_exif reads back from them. An Ifd
 * collects entries and lays them out for a given offset, Tiff puts the file header in front, and
 * AppleNote wraps a directory as a maker note. The builder does not check types, so tests can
 * write mistyped entries on purpose. The last test needs external tools and compares the parser
 * with exiftool on real JPEG files.
 */
#include "media/exif.h"

#include <math.h>
#include <string.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/media_test_util.h"

namespace {

using media_test::Bytes;

void PutU16(Bytes& out, uint16_t v, bool be) {
  if (be) {
    out.push_back(v >> 8);
    out.push_back(v & 0xFF);
  } else {
    out.push_back(v & 0xFF);
    out.push_back(v >> 8);
  }
}

void PutU32(Bytes& out, uint32_t v, bool be) {
  // The halves are ordered here and the bytes within each by PutU16. 0x00010203 becomes 00 01 02
  // 03 in big-endian and 03 02 01 00 in little-endian.
  PutU16(out, be ? v >> 16 : v & 0xFFFF, be);
  PutU16(out, be ? v & 0xFFFF : v >> 16, be);
}

// An IFD whose out-of-line values (and sub-IFDs) follow its entries; offsets
// are relative to `base` (the TIFF header, or the start of a maker note).
class Ifd {
 public:
  explicit Ifd(bool be) : be_(be) {}

  Ifd& Short(uint16_t tag, uint16_t v, uint16_t type = 3) {
    Bytes value;
    PutU16(value, v, be_);
    // Padding goes after the number in both byte orders, which keeps a SHORT in the first two
    // bytes of the value field.
    value.resize(4);
    entries_.push_back({tag, type, 1, value, {}, nullptr});
    return *this;
  }
  Ifd& Long(uint16_t tag, uint32_t v, uint16_t type = 4) {
    Bytes value;
    PutU32(value, v, be_);
    entries_.push_back({tag, type, 1, value, {}, nullptr});
    return *this;
  }
  // Eight bytes do not fit in the value field, so the pair goes into the blob. Type 10 makes the
  // same bytes a signed rational.
  Ifd& Rational(uint16_t tag, uint32_t num, uint32_t den, uint16_t type = 5) {
    Bytes blob;
    PutU32(blob, num, be_);
    PutU32(blob, den, be_);
    entries_.push_back({tag, type, 1, {}, blob, nullptr});
    return *this;
  }
  // The count is the blob's size in bytes, which suits types with one byte per element. The data
  // is placed out of line even when it would fit in the entry.
  Ifd& Blob(uint16_t tag, uint16_t type, const Bytes& blob) {
    entries_.push_back(
        {tag, type, static_cast<uint32_t>(blob.size()), {}, blob, nullptr});
    return *this;
  }
  Ifd& Sub(uint16_t tag, const Ifd& sub) {
    // The directory is copied, so changes made to sub after this call do not show up in the
    // output.
    entries_.push_back({tag, 4, 1, {}, {}, std::make_shared<Ifd>(sub)});
    return *this;
  }

  // The bytes of this IFD placed at `offset` from the base.
  Bytes Serialize(uint32_t offset) const {
    Bytes out;
    PutU16(out, static_cast<uint16_t>(entries_.size()), be_);
    // Out-of-line data starts after the count, the entries and the four-byte link to a next
    // directory. Two entries at offset 8 give 8 + 2 + 24 + 4 = 38.
    uint32_t data_at = offset + 2 + 12 * entries_.size() + 4;
    Bytes data;
    for (const Entry& e : entries_) {
      PutU16(out, e.tag, be_);
      PutU16(out, e.type, be_);
      PutU32(out, e.count, be_);
      if (!e.inline_value.empty()) {
        out.insert(out.end(), e.inline_value.begin(), e.inline_value.end());
        continue;
      }
      uint32_t at = data_at + data.size();
      PutU32(out, at, be_);
      // A nested directory is serialized for the offset where it will land, so its own offsets
      // count from the same base as its parent's.
      Bytes blob = e.sub ? e.sub->Serialize(at) : e.blob;
      data.insert(data.end(), blob.begin(), blob.end());
    }
    // No next directory; the parser does not read this link.
    PutU32(out, 0, be_);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  }

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    // A non-empty inline_value is written into the entry itself. Otherwise the entry holds an
    // offset to sub if that is set, or else to blob.
    Bytes inline_value, blob;
    // Held by pointer because Ifd is still incomplete here, and shared so that entries stay
    // copyable.
    std::shared_ptr<Ifd> sub;
  };
  bool be_;
  std::vector<Entry> entries_;
};

Bytes Tiff(const Ifd& ifd0, bool be) {
  Bytes out = {static_cast<uint8_t>(be ? 'M' : 'I'),
               static_cast<uint8_t>(be ? 'M' : 'I')};
  PutU16(out, 42, be);
  // The first directory follows the 8-byte header directly, so the offset written here must match
  // the one given to Serialize.
  PutU32(out, 8, be);
  Bytes body = ifd0.Serialize(8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

ExifMetadata Parse(const Bytes& data, bool expect_ok = true) {
  // Left uninitialized: parse_exif resets the record before any of its returns.
  ExifMetadata m;
  EXPECT_EQ(expect_ok, parse_exif(data.data(), data.size(), &m));
  return m;
}

TEST(ParseExif, SizeLimitsAndHeader) {
  ExifMetadata m;
  // The directory offset is 0, so the mark itself is read as an entry count. The first entry would
  // need bytes 2 to 13, which are not there, and nothing is found.
  Bytes minimal = {'I', 'I', 42, 0, 0, 0, 0, 0};
  EXPECT_FALSE(parse_exif(minimal.data(), 7, &m));
  ASSERT_TRUE(parse_exif(minimal.data(), minimal.size(), &m));
  EXPECT_FALSE(m.has_orientation || m.has_hdr_headroom ||
               m.has_resolution_unit || m.has_x_resolution ||
               m.has_y_resolution || m.has_pixel_width || m.has_pixel_height);

  Bytes big = Tiff(Ifd(false).Short(0x0112, 3), false);
  ASSERT_TRUE(parse_exif(big.data(), big.size(), &m));
  // One byte over the limit is refused, and exactly 4 MiB is accepted below. The zero padding lies
  // after the directory and does not affect the fields.
  big.resize(4 * 1024 * 1024 + 1);
  m.has_orientation = false;
  EXPECT_FALSE(parse_exif(big.data(), big.size(), &m));
  big.resize(4 * 1024 * 1024);
  ASSERT_TRUE(parse_exif(big.data(), big.size(), &m));
  EXPECT_EQ(3u, m.orientation);

  // The first two hold 42 in the order opposite to their mark, and the third mixes the two marks.
  for (Bytes bad : {Bytes{'I', 'I', 0, 42, 8, 0, 0, 0},
                    Bytes{'M', 'M', 42, 0, 0, 0, 0, 8},
                    Bytes{'I', 'M', 42, 0, 8, 0, 0, 0}}) {
    EXPECT_FALSE(parse_exif(bad.data(), bad.size(), &m));
  }
  // A reused record is reset even when the header is refused.
  EXPECT_FALSE(m.has_orientation);
}

TEST(ParseExif, FieldsInBothByteOrders) {
  for (bool be : {false, true}) {
    SCOPED_TRACE(be ? "MM" : "II");
    Ifd exif(be);
    // One dimension is a LONG and the other a SHORT, so both accepted types are read in each byte
    // order.
    exif.Long(0xA002, 4000).Short(0xA003, 3000);
    Ifd ifd0(be);
    ifd0.Short(0x0112, 6)
        .Rational(0x011A, 72, 1)
        .Rational(0x011B, 300, 2)
        .Short(0x0128, 2)
        .Sub(0x8769, exif);
    ExifMetadata m = Parse(Tiff(ifd0, be));
    EXPECT_TRUE(m.has_orientation);
    EXPECT_EQ(6u, m.orientation);
    EXPECT_FLOAT_EQ(72.0f, m.x_resolution);
    // Stored as 300/2, which shows that the division takes place.
    EXPECT_FLOAT_EQ(150.0f, m.y_resolution);
    EXPECT_TRUE(m.has_resolution_unit);
    EXPECT_EQ(2, m.resolution_unit);
    EXPECT_TRUE(m.has_pixel_width && m.has_pixel_height);
    EXPECT_EQ(4000u, m.pixel_width);
    EXPECT_EQ(3000u, m.pixel_height);
  }
}

TEST(ParseExif, InvalidEntriesAreSkippedAndFirstValidWins) {
  Ifd ifd0(false);
  ifd0.Long(0x0112, 5)       // orientation of type LONG
      .Short(0x0112, 9)      // out of range
      .Short(0x0112, 8)      // the first valid one
      .Short(0x0112, 2)      // does not replace it
      .Rational(0x011A, 7, 0)  // zero denominator
      .Rational(0x011A, 9, 1)
      .Short(0x011B, 5)      // not RATIONAL
      .Long(0x0128, 3)       // not SHORT
      .Long(0xA002, 5, 9);   // neither LONG nor SHORT
  ExifMetadata m = Parse(Tiff(ifd0, false));
  EXPECT_EQ(8u, m.orientation);
  EXPECT_TRUE(m.has_x_resolution);
  // 7/0 counts as valid and reads as 0, so the later 9/1 is not taken.
  EXPECT_EQ(0.0f, m.x_resolution);
  EXPECT_FALSE(m.has_y_resolution);
  EXPECT_FALSE(m.has_resolution_unit);
  EXPECT_FALSE(m.has_pixel_width);
}

TEST(ParseExif, ExifIfdFollowedOneLevelOnly) {
  Ifd deeper(false);
  deeper.Long(0xA003, 77);
  Ifd exif(false);
  // The width proves that the first level is read. The height can be reached only through the
  // second pointer, which must be ignored.
  exif.Long(0xA002, 55).Sub(0x8769, deeper);
  Ifd ifd0(false);
  ifd0.Sub(0x8769, exif);
  ExifMetadata m = Parse(Tiff(ifd0, false));
  EXPECT_EQ(55u, m.pixel_width);
  EXPECT_FALSE(m.has_pixel_height);
}

TEST(ParseExif, OffsetsAndCountsOutsideTheBufferAreIgnored) {
  Bytes tiff = Tiff(Ifd(false).Rational(0x011A, 1, 1).Short(0x0112, 4),
                    false);
  // Point the rational's value past the end, and claim more entries than fit.
  tiff[8 + 2 + 8] = 0xF0;
  // The buffer has 46 bytes. After the two real entries, bytes 34 to 45 are read as one with tag
  // 0, which is ignored, and the next would start at 46, where the walk stops.
  tiff[8] = 200;
  ExifMetadata m = Parse(tiff);
  EXPECT_FALSE(m.has_x_resolution);
  EXPECT_EQ(4u, m.orientation);

  // IFD0 offset past the end: accepted, nothing found.
  Bytes far = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  // The offset is 0xFFFFFFFF, so even the entry count cannot be read.
  EXPECT_FALSE(Parse(far).has_orientation);
}

// Each prefix of a file, in a buffer of exactly its size (so the address
// sanitizer sees any read past it), yields a subset of the whole file's
// fields with the same values.
TEST(ParseExif, EveryPrefixReadsInsideTheBuffer) {
  for (bool be : {false, true}) {
    Ifd exif(be);
    exif.Long(0xA002, 640).Short(0xA003, 480);
    // Two entries follow the nested directory's pointer, and the data of the 1/3 rational comes
    // last in the file, so the final cuts still remove something.
    Bytes tiff = Tiff(Ifd(be).Rational(0x011A, 300, 1).Sub(0x8769, exif)
                          .Short(0x0112, 6).Rational(0x011B, 1, 3),
                      be);
    ExifMetadata whole = Parse(tiff);
    // Without these fields in the whole file the comparisons below could pass with little to
    // compare.
    ASSERT_TRUE(whole.has_pixel_height && whole.has_y_resolution);
    // Starts at 8 because anything shorter is refused as a header.
    for (size_t n = 8; n < tiff.size(); ++n) {
      std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
      memcpy(copy.get(), tiff.data(), n);
      ExifMetadata m;
      ASSERT_TRUE(parse_exif(copy.get(), n, &m));
      // Absent values are 0, so each comparison checks both cases: a missing field must be 0 and a
      // present one must equal the whole file's.
      EXPECT_EQ(m.has_orientation ? whole.orientation : 0, m.orientation) << n;
      EXPECT_EQ(m.has_x_resolution ? whole.x_resolution : 0, m.x_resolution) << n;
      EXPECT_EQ(m.has_y_resolution ? whole.y_resolution : 0, m.y_resolution) << n;
      EXPECT_EQ(m.has_pixel_width ? whole.pixel_width : 0, m.pixel_width) << n;
      EXPECT_EQ(m.has_pixel_height ? whole.pixel_height : 0, m.pixel_height) << n;
    }
  }
}

// A maker note with the Apple signature and a big-endian IFD of SRATIONALs.
Bytes AppleNote(const std::vector<std::pair<uint16_t, std::pair<int32_t, int32_t>>>&
                    values) {
  Bytes note = {'A', 'p', 'p', 'l', 'e', ' ', 'i', 'O', 'S', 0, 0, 1, 'M', 'M'};
  Ifd ifd(true);
  for (const auto& [tag, r] : values) {
    // The cast keeps the bit pattern of negative numbers, and type 10 marks the pair as signed.
    ifd.Rational(tag, static_cast<uint32_t>(r.first),
                 static_cast<uint32_t>(r.second), 10);
  }
  // Serialized for offset 14, the signature's length, because offsets in the note count from the
  // note's start.
  Bytes body = ifd.Serialize(14);
  note.insert(note.end(), body.begin(), body.end());
  return note;
}

// Expected headrooms are 2 to the power of the stops. Values 2 and 1/2 give 2.303 - 0.303 * 0.5 =
// 2.1515 stops; 2 and 100 give -27.997, which clamps to 0 and a headroom of 1; -1 and -1/100 give
// 1.8 + 0.2 = 2 stops, a headroom of 4.
TEST(ParseExif, AppleMakerNoteHeadroom) {
  struct Case {
    const char* name;
    Bytes note;
    bool present;
    float headroom;
  } cases[] = {
      {"m33 half, no m48", AppleNote({{0x0021, {1, 2}}}), true, powf(2, 1.8f)},
      {"m33 two, m48 half", AppleNote({{0x0030, {1, 2}}, {0x0021, {2, 1}}}),
       true, powf(2, 2.303f - 0.1515f)},
      {"negative stops clamp to 0", AppleNote({{0x0021, {2, 1}}, {0x0030, {100, 1}}}),
       true, 1.0f},
      {"signed values", AppleNote({{0x0021, {-1, 1}}, {0x0030, {-1, 100}}}),
       true, powf(2, 1.8f + 0.2f)},
      {"zero denominator", AppleNote({{0x0021, {1, 0}}}), true, powf(2, 1.8f)},
      {"no m33", AppleNote({{0x0030, {1, 2}}}), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is little-endian and the note big-endian, so this also checks that the note does
    // not take over the file's order.
    ExifMetadata m =
        Parse(Tiff(Ifd(false).Blob(0x927C, 7, c.note), false));
    EXPECT_EQ(c.present, m.has_hdr_headroom);
    EXPECT_NEAR(c.headroom, m.hdr_headroom, 1e-4);
  }

  Bytes wrong_signature = AppleNote({{0x0021, {1, 2}}});
  // Byte 12 is the first M after the version bytes, so only the end of the signature differs.
  wrong_signature[12] = 'I';
  EXPECT_FALSE(Parse(Tiff(Ifd(false).Blob(0x927C, 7, wrong_signature), false))
                   .has_hdr_headroom);
  // The note itself is valid here, but type 2 in place of 7 keeps it from being opened.
  EXPECT_FALSE(Parse(Tiff(Ifd(false).Blob(0x927C, 2, AppleNote({{0x21, {1, 2}}})),
                          false))
                   .has_hdr_headroom);

  // The first note that yields a headroom wins over later ones.
  ExifMetadata m = Parse(Tiff(Ifd(false)
                                  .Blob(0x927C, 7, AppleNote({{0x0021, {2, 1}}}))
                                  .Blob(0x927C, 7, AppleNote({{0x0021, {1, 2}}})),
                              false));
  // The first note has m33 = 2 and so 3 stops, which is 8. The second would have given about 3.48.
  EXPECT_NEAR(8.0f, m.hdr_headroom, 1e-4);

  // An m33 whose value lies outside the note is not taken.
  Bytes cut = AppleNote({{0x0021, {1, 2}}});
  // The note is 14 + 2 + 12 + 4 + 8 = 40 bytes long. Cutting it to 36 keeps the numerator at 32
  // and loses the denominator.
  cut.resize(cut.size() - 4);
  EXPECT_FALSE(Parse(Tiff(Ifd(false).Blob(0x927C, 7, cut), false))
                   .has_hdr_headroom);
}

// Fields that exiftool writes read back as exiftool itself reads them.
TEST(ParseExif, MatchesExiftool) {
  for (const char* tool : {"cjpeg", "exiftool"}) {
    if (!media_test::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  media_test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_TRUE(media_test::WriteFile(dir.File("in.ppm"), media_test::Ppm(16, 8)));
  for (const char* order : {"Little-endian", "Big-endian"}) {
    SCOPED_TRACE(order);
    std::string jpg = dir.File(std::string(order) + ".jpg");
    ASSERT_TRUE(media_test::Run("cjpeg -outfile " + jpg + " " + dir.File("in.ppm")));
    ASSERT_TRUE(media_test::Run(
        std::string("exiftool -q -overwrite_original -n -ExifByteOrder=") +
        order +
        " -IFD0:Orientation=7 -IFD0:XResolution=240.5 -IFD0:YResolution=96"
        " -IFD0:ResolutionUnit=3 -ExifIFD:ExifImageWidth=1234"
        " -ExifIFD:ExifImageHeight=567 " + jpg));
    // The bare values are read back below in the order in which the tags are named here, so the
    // two lists must stay in step.
    std::optional<std::string> expected = media_test::Run(
        "exiftool -n -s3 -IFD0:Orientation -IFD0:XResolution -IFD0:YResolution"
        " -IFD0:ResolutionUnit -ExifIFD:ExifImageWidth -ExifIFD:ExifImageHeight " +
        jpg);
    ASSERT_TRUE(expected);
    std::istringstream in(*expected);
    double orientation, xres, yres, unit, width, height;
    in >> orientation >> xres >> yres >> unit >> width >> height;
    ASSERT_TRUE(in);

    // The TIFF structure is the APP1 payload after "Exif\0\0".
    Bytes file = media_test::ReadFile(jpg);
    const std::string kPrefix("\xFF\xE1??Exif\0\0", 10);
    // Skips the two-byte start-of-image marker.
    size_t at = 2;
    // The search compares only the marker and the six bytes after the length; the question marks
    // in kPrefix stand for the length bytes and are not compared.
    while (at + 10 <= file.size() &&
           !(file[at] == 0xFF && file[at + 1] == 0xE1 &&
             std::equal(kPrefix.begin() + 4, kPrefix.end(), file.begin() + at + 4))) {
      // A segment's length is big-endian and counts its own two bytes but not the marker, hence
      // the extra 2.
      at += 2 + (file[at + 2] << 8) + file[at + 3];
    }
    ASSERT_LT(at + 10, file.size());
    size_t length = (file[at + 2] << 8) + file[at + 3];
    // The payload starts after the marker, the length and the six-byte prefix, 10 bytes in all,
    // and ends where the next segment would begin.
    Bytes tiff(file.begin() + at + 10, file.begin() + at + 2 + length);
    EXPECT_EQ(order[0] == 'B' ? 'M' : 'I', tiff[0]);

    ExifMetadata m = Parse(tiff);
    EXPECT_EQ(orientation, m.orientation);
    EXPECT_FLOAT_EQ(xres, m.x_resolution);
    EXPECT_FLOAT_EQ(yres, m.y_resolution);
    EXPECT_EQ(unit, m.resolution_unit);
    EXPECT_EQ(width, m.pixel_width);
    EXPECT_EQ(height, m.pixel_height);
  }
}

}  // namespace
