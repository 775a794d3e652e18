/*
 * Builds ICC profiles in memory with lcms2, parses them and compares the resulting IccProfile with
 * values worked out by hand. Tag bodies are put together big-endian with Tag and its helpers;
 * MakeProfile stores them raw in a profile, while Save serialises profiles that lcms2 made itself.
 * Parsed owns the result and releases it, so one instance can be parsed into repeatedly. The
 * numbers in the table builders follow simple formulas, and the expectations in the transform
 * tests depend on them, so change both together.
 */
#include "media/icc_profile.h"

#include <lcms2.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media/media_test_util.h"

namespace {

using media_test::Bytes;

// Packs four characters with the first in the top byte, so "RGB " gives 0x52474220. The array
// bound of 5 counts the terminator, so a literal of another length does not compile. The uint8_t
// casts keep characters above 127 from sign-extending over the higher bytes.
constexpr uint32_t Sig(const char (&s)[5]) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) |
         uint32_t{static_cast<uint8_t>(s[3])};
}

// Big-endian tag bytes.
struct Tag {
  Bytes b;
  Tag& U8(uint8_t v) { b.push_back(v); return *this; }
  Tag& U16(uint16_t v) { return U8(v >> 8).U8(v & 0xFF); }
  Tag& U32(uint32_t v) { return U16(v >> 16).U16(v & 0xFFFF); }
  // Writes signed 16.16 fixed point. Negative values come out in two's complement: -0.25 becomes
  // -16384, stored as FF FF C0 00.
  Tag& Fixed(double v) { return U32(static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 65536)))); }
  // The zero word is the reserved field after the type signature, so what a tag adds next starts
  // at byte 8.
  Tag& Type(const char (&s)[5]) { return U32(Sig(s)).U32(0); }
  Tag& Append(const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); return *this; }
  // Pads relative to the start of this tag's bytes, not the profile. A one-entry curve of 14 bytes
  // grows to 16.
  Tag& Align() { while (b.size() % 4) b.push_back(0); return *this; }
};

// The entry count decides how the curve is read: none means no curve, one is a gamma in 1/256
// steps (563 is about 2.2), and more form a sampled table.
Bytes Curv(std::vector<uint16_t> entries) {
  Tag t;
  t.Type("curv").U32(static_cast<uint32_t>(entries.size()));
  for (uint16_t e : entries) t.U16(e);
  return t.b;
}

// The number of parameters is not stored; it follows from the function type, so callers must pass
// 1, 3, 4, 5 or 7 values for types 0 to 4.
Bytes Para(uint16_t function, std::vector<double> params) {
  Tag t;
  t.Type("para").U16(function).U16(0);
  for (double p : params) t.Fixed(p);
  return t.b;
}

Bytes Xyz(double x, double y, double z) {
  return Tag().Type("XYZ ").Fixed(x).Fixed(y).Fixed(z).b;
}

// A profile made with lcms2 from a placeholder and raw tags.
Bytes MakeProfile(cmsColorSpaceSignature space, cmsColorSpaceSignature pcs,
                  const std::vector<std::pair<cmsTagSignature, Bytes>>& tags) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, space);
  cmsSetPCS(h, pcs);
  for (const auto& [sig, bytes] : tags) {
    // Raw writing skips lcms2's own tag serialisers, so truncated or otherwise malformed bodies
    // reach the parser byte for byte.
    EXPECT_TRUE(cmsWriteRawTag(h, sig, bytes.data(), bytes.size()));
  }
  // The lambda runs before the function returns and also closes the handle, so nothing outlives
  // this call but the returned bytes.
  return [&] {
    cmsUInt32Number size = 0;
    EXPECT_TRUE(cmsSaveProfileToMem(h, nullptr, &size));
    Bytes out(size);
    EXPECT_TRUE(cmsSaveProfileToMem(h, out.data(), &size));
    cmsCloseProfile(h);
    return out;
  }();
}

// Takes over the handle and closes it, so callers must not use it afterwards.
Bytes Save(cmsHPROFILE h) {
  cmsUInt32Number size = 0;
  // A null buffer makes lcms2 report the needed size; the second call then fills a buffer of that
  // size. ASSERT macros cannot be used here because they return without a value.
  EXPECT_TRUE(cmsSaveProfileToMem(h, nullptr, &size));
  Bytes out(size);
  EXPECT_TRUE(cmsSaveProfileToMem(h, out.data(), &size));
  cmsCloseProfile(h);
  return out;
}

struct Parsed {
  // Zeroed because parse_icc_profile releases whatever its output already holds; indeterminate
  // pointers here would be freed.
  IccProfile p = {};
  Parsed() = default;
  // A copy would share the curve and table storage, and both destructors would then release it.
  Parsed(const Parsed&) = delete;
  ~Parsed() { icc_profile_drop(&p); }
  bool Parse(const Bytes& data) {
    return parse_icc_profile(data.data(), data.size(), &p);
  }
};

// The seven values are g, a, b, c, d, e, f: (a*x + b)^g + e from d upwards and c*x + f below it. A
// table_entries of 0 marks a curve as parametric. The list passed in must hold seven values, as
// the loop indexes it unchecked.
void ExpectSeven(const Curve& c, std::vector<float> want) {
  EXPECT_EQ(0u, c.table_entries);
  for (int i = 0; i < 7; ++i) EXPECT_NEAR(want[i], c.parametric[i], 1e-4) << i;
}

TEST(ParseIccProfile, SrgbFromLcms) {
  Parsed p;
  ASSERT_TRUE(p.Parse(Save(cmsCreate_sRGBProfile())));
  EXPECT_EQ(Sig("RGB "), p.p.data_color_space);
  EXPECT_EQ(Sig("XYZ "), p.p.connection_space);
  ASSERT_TRUE(p.p.has_to_xyz_d50);
  // Columns are the red, green and blue colorants adapted to D50.
  EXPECT_NEAR(0.4361, p.p.to_xyz_d50[0][0], 1e-3);
  // The first index is the row X, Y or Z and the second the colorant, so this is the Y of red. The
  // Y row adds up to 1: 0.2225 + 0.7169 leaves about 0.0606 for blue.
  EXPECT_NEAR(0.2225, p.p.to_xyz_d50[1][0], 1e-3);
  EXPECT_NEAR(0.3851, p.p.to_xyz_d50[0][1], 1e-3);
  EXPECT_NEAR(0.7169, p.p.to_xyz_d50[1][1], 1e-3);
  EXPECT_NEAR(0.7141, p.p.to_xyz_d50[2][2], 1e-3);
  ASSERT_TRUE(p.p.has_trc);
  for (const Curve& c : p.p.trc) {
    // The tag carries five parameters here, so e and f are filled with 0.
    ExpectSeven(c, {2.4f, 1 / 1.055f, 0.055f / 1.055f, 1 / 12.92f, 0.04045f, 0, 0});
  }
  EXPECT_FALSE(p.p.has_cicp || p.p.has_a2b || p.p.has_b2a);
}

TEST(ParseIccProfile, GrayUsesItsCurveAndWhitePointDiagonal) {
  cmsToneCurve* gamma = cmsBuildGamma(nullptr, 1.8);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
  // The profile keeps its own copy of the curve, so freeing it before saving is fine.
  cmsFreeToneCurve(gamma);
  Parsed p;
  ASSERT_TRUE(p.Parse(Save(h)));
  EXPECT_EQ(Sig("GRAY"), p.p.data_color_space);
  ASSERT_TRUE(p.p.has_to_xyz_d50);
  // With the white point on the diagonal, an equal value v in all three channels maps to v times
  // white.
  EXPECT_NEAR(0.9642, p.p.to_xyz_d50[0][0], 1e-3);
  EXPECT_NEAR(1.0, p.p.to_xyz_d50[1][1], 1e-3);
  EXPECT_NEAR(0.8249, p.p.to_xyz_d50[2][2], 1e-3);
  EXPECT_EQ(0.0f, p.p.to_xyz_d50[0][1]);
  ASSERT_TRUE(p.p.has_trc);
  // The single gray curve is repeated in the three slots, so a renderer can treat gray like RGB.
  for (const Curve& c : p.p.trc) ExpectSeven(c, {1.8f, 1, 0, 0, 0, 0, 0});

  // Without a white point the gray matrix stays absent.
  Parsed bare;
  ASSERT_TRUE(bare.Parse(MakeProfile(cmsSigGrayData, cmsSigXYZData,
                                     {{cmsSigGrayTRCTag, Curv({300})}})));
  EXPECT_FALSE(bare.p.has_to_xyz_d50);
  EXPECT_TRUE(bare.p.has_trc);

  // The diagonal is only for a PCS of XYZ.
  Bytes white = Xyz(0.95, 1.0, 1.09);
  Parsed xyz, lab;
  // There is no tone curve in this profile: the matrix depends on the white point alone, just as
  // the curve above did not need one.
  ASSERT_TRUE(xyz.Parse(MakeProfile(cmsSigGrayData, cmsSigXYZData,
                                    {{cmsSigMediaWhitePointTag, white}})));
  EXPECT_TRUE(xyz.p.has_to_xyz_d50);
  EXPECT_NEAR(1.09, xyz.p.to_xyz_d50[2][2], 1e-4);
  ASSERT_TRUE(lab.Parse(MakeProfile(cmsSigGrayData, cmsSigLabData,
                                    {{cmsSigMediaWhitePointTag, white}})));
  EXPECT_FALSE(lab.p.has_to_xyz_d50);
}

TEST(ParseIccProfile, LabProfile) {
  Parsed p;
  ASSERT_TRUE(p.Parse(Save(cmsCreateLab4Profile(nullptr))));
  EXPECT_EQ(Sig("Lab "), p.p.data_color_space);
  EXPECT_EQ(Sig("Lab "), p.p.connection_space);
  EXPECT_FALSE(p.p.has_to_xyz_d50);
  EXPECT_FALSE(p.p.has_trc);
  ASSERT_TRUE(p.p.has_a2b);
  EXPECT_EQ(3, p.p.a2b.input_channels);
  EXPECT_EQ(3, p.p.a2b.output_channels);
  // The curves nearest the PCS are applied last in this direction, so they land in output_curves.
  EXPECT_EQ(3u, p.p.a2b.output_curves.len);
}

TEST(ParseIccProfile, ToneCurveForms) {
  std::vector<uint16_t> table = {0, 1000, 30000, 65535};
  struct Case {
    const char* name;
    Bytes curve;
    bool present;
    std::vector<float> seven;
    std::vector<uint16_t> table;
  } cases[] = {
      {"one-entry table is a gamma", Curv({563}), true, {563 / 256.0f, 1, 0, 0, 0, 0, 0}, {}},
      {"table", Curv(table), true, {0, 0, 0, 0, 0, 0, 0}, table},
      {"no entries is missing", Curv({}), false, {}, {}},
      {"gamma function", Para(0, {2.2}), true, {2.2f, 1, 0, 0, 0, 0, 0}, {}},
      {"CIE 122 function", Para(1, {2.0, 0.5, -0.25}), true, {2, 0.5f, -0.25f, 0, 0.5f, 0, 0}, {}},
      {"IEC 61966-3 function", Para(2, {2.0, 2, -0.5, 0.125}), true, {2, 2, -0.5f, 0, 0.25f, 0.125f, 0.125f}, {}},
      {"sRGB-like function", Para(3, {2.4, 0.9, 0.1, 0.07, 0.04}), true, {2.4f, 0.9f, 0.1f, 0.07f, 0.04f, 0, 0}, {}},
      {"full function", Para(4, {2.6, 0.9, 0.1, 0.07, 0.04, 0.01, 0.02}), true, {2.6f, 0.9f, 0.1f, 0.07f, 0.04f, 0.01f, 0.02f}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The blue curve is always fine: presence needs all three.
    Parsed p;
    ASSERT_TRUE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                    {{cmsSigRedTRCTag, c.curve},
                                     {cmsSigGreenTRCTag, c.curve},
                                     {cmsSigBlueTRCTag, Curv({256})}})));
    // A curve without entries makes the whole set absent but does not fail the parse.
    ASSERT_EQ(c.present, p.p.has_trc);
    if (!c.present) continue;
    if (c.table.empty()) {
      // Shorter functions are widened to the seven-value form. CIE 122 with a = 0.5, b = -0.25
      // gets its break at -b/a = 0.5. IEC 61966-3 with a = 2, b = -0.5 breaks at 0.25, and its
      // constant 0.125 goes into both e and f, leaving the linear slope c at 0.
      ExpectSeven(p.p.trc[0], c.seven);
    } else {
      EXPECT_EQ(c.table.size(), p.p.trc[1].table_entries);
      EXPECT_EQ(c.table, std::vector<uint16_t>(p.p.trc[1].table.data,
                                               p.p.trc[1].table.data + p.p.trc[1].table.len));
    }
    // 256/256 is a gamma of 1.
    ExpectSeven(p.p.trc[2], {1, 1, 0, 0, 0, 0, 0});
  }

  // Tables of every length a tag can hold are curves, the longest too.
  for (size_t entries : {size_t{32767}, size_t{32768}, size_t{65535}, size_t{70000}}) {
    SCOPED_TRACE(entries);
    std::vector<uint16_t> long_table(entries);
    // Values wrap past 65535, so the last entry of the 70000-entry table is 69999 - 65536 = 4463.
    for (size_t i = 0; i < entries; ++i) long_table[i] = static_cast<uint16_t>(i);
    Parsed p;
    ASSERT_TRUE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                    {{cmsSigRedTRCTag, Curv(long_table)},
                                     {cmsSigGreenTRCTag, Curv(long_table)},
                                     {cmsSigBlueTRCTag, Curv(long_table)}})));
    ASSERT_TRUE(p.p.has_trc);
    EXPECT_EQ(entries, p.p.trc[2].table_entries);
    ASSERT_EQ(entries, p.p.trc[2].table.len);
    EXPECT_EQ(long_table.back(), p.p.trc[2].table.data[entries - 1]);
  }

  Parsed two;
  ASSERT_TRUE(two.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                    {{cmsSigRedTRCTag, Curv({256})},
                                     {cmsSigGreenTRCTag, Curv({256})}})));
  EXPECT_FALSE(two.p.has_trc);
}

TEST(ParseIccProfile, ColorSpacesAndCicp) {
  struct Case {
    uint32_t space, expected;
  } cases[] = {
      {Sig("CMYK"), Sig("CMYK")}, {Sig("YCbr"), Sig("YCbr")},
      {Sig("7CLR"), Sig("7CLR")}, {Sig("FCLR"), Sig("FCLR")},
      {Sig("MCH5"), Sig("5CLR")}, {Sig("MCHB"), Sig("BCLR")},
      {Sig("1CLR"), Sig("ACLR")}, {Sig("nmcl"), Sig("ACLR")},
  };
  // The MCH names map to the nCLR signature with the same hexadecimal digit, while 1CLR and nmcl
  // both come out as ACLR. These profiles have no tags at all, which is still a successful parse.
  for (const Case& c : cases) {
    Parsed p;
    ASSERT_TRUE(p.Parse(MakeProfile(static_cast<cmsColorSpaceSignature>(c.space),
                                    cmsSigLabData, {})));
    EXPECT_EQ(c.expected, p.p.data_color_space) << std::hex << c.space;
    EXPECT_FALSE(p.p.has_cicp);
  }

  Parsed p;
  // Four different values, so fields read in the wrong order would be noticed.
  Bytes cicp = Tag().Type("cicp").U8(9).U8(16).U8(0).U8(1).b;
  ASSERT_TRUE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                  {{cmsSigcicpTag, cicp}})));
  ASSERT_TRUE(p.p.has_cicp);
  EXPECT_EQ(9, p.p.cicp.color_primaries);
  EXPECT_EQ(16, p.p.cicp.transfer_characteristics);
  EXPECT_EQ(0, p.p.cicp.matrix_coefficients);
  EXPECT_EQ(1, p.p.cicp.full_range);
}

TEST(ParseIccProfile, ConnectionSpaceMustBeXyzOrLab) {
  Parsed p;
  EXPECT_FALSE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigRgbData, {})));
  Bytes good = MakeProfile(cmsSigRgbData, cmsSigXYZData, {});
  ASSERT_TRUE(p.Parse(good));
  // The same header with another PCS written over it.
  good[20] = 'C', good[21] = 'M', good[22] = 'Y', good[23] = 'K';
  // Bytes 20 to 23 of the header hold the connection space. The instance still holds the earlier
  // good result, so this also covers a failing parse over a filled output.
  EXPECT_FALSE(p.Parse(good));
  // Longer than the 128-byte header and the tag count, so the size alone is no reason to refuse
  // it.
  Bytes junk(200, 7);
  EXPECT_FALSE(p.Parse(junk));
}

// lut8: 2 inputs, 3 outputs, a 2x2 grid.
Bytes Lut8() {
  // The channel counts and the grid size sit at bytes 8, 9 and 10; later tests patch byte 10.
  Tag t;
  t.Type("mft1").U8(2).U8(3).U8(2).U8(0);
  // Row by row, with i = 0, 4, 8 on the diagonal. The other entries are 0.25 * i, so a transposed
  // matrix shows: [0][1] is 0.25 but [1][0] is 0.75.
  for (int i = 0; i < 9; ++i) t.Fixed(i % 4 == 0 ? 1.0 : 0.25 * i);
  // Input tables fall and the output tables below rise, so the two cannot be mistaken for each
  // other.
  for (int c = 0; c < 2; ++c) for (int i = 0; i < 256; ++i) t.U8(static_cast<uint8_t>(255 - i));
  for (int i = 0; i < 2 * 2 * 3; ++i) t.U8(static_cast<uint8_t>(10 + i));
  for (int c = 0; c < 3; ++c) for (int i = 0; i < 256; ++i) t.U8(static_cast<uint8_t>(i));
  return t.b;
}

// lut16: 3 inputs, 2 outputs, a 3x3x3 grid, 4-entry input and 2-entry
// output tables.
Bytes Lut16() {
  Tag t;
  t.Type("mft2").U8(3).U8(2).U8(3).U8(0);
  for (int i = 0; i < 9; ++i) t.Fixed(i % 4 == 0 ? 2.0 : 0);
  // The table lengths are stored in this type, whereas lut8 has a fixed 256 entries per table.
  t.U16(4).U16(2);
  for (int c = 0; c < 3; ++c) for (int i = 0; i < 4; ++i) t.U16(static_cast<uint16_t>(c * 1000 + i));
  // The high byte counts up and the low byte stays 1, which reveals the byte order: the last of
  // the 54 entries is 0x3501.
  for (int i = 0; i < 27 * 2; ++i) t.U16(static_cast<uint16_t>(0x100 * i + 1));
  for (int c = 0; c < 2; ++c) t.U16(0).U16(65535);
  return t.b;
}

// lutAtoB: 2 inputs, 3 outputs with every element: A curves, a 16-bit CLUT
// with grids 2 and 3, M curves, a matrix with offsets and B curves.
Bytes LutAToB(bool a_to_b) {
  // Builds either direction. The PCS side has 3 channels and the device side 2, so the direction
  // only swaps which is input and which is output.
  Tag t;
  uint8_t in = a_to_b ? 2 : 3, outs = a_to_b ? 3 : 2;
  t.Type(a_to_b ? "mAB " : "mBA ").U8(in).U8(outs).U16(0);
  size_t offsets_at = t.b.size();
  // Placeholders for the offsets of B curves, matrix, M curves, CLUT and A curves, patched as the
  // elements are appended.
  t.U32(0).U32(0).U32(0).U32(0).U32(0);
  // Stores the current end of the tag, big-endian, in slot `index`. Call it right before appending
  // the element, with the data already aligned to 4 bytes. The B curves, for example, start at 12
  // + 5 * 4 = 32.
  auto set_offset = [&](int index) {
    uint32_t at = static_cast<uint32_t>(t.b.size());
    for (int k = 0; k < 4; ++k) t.b[offsets_at + 4 * index + k] = static_cast<uint8_t>(at >> (24 - 8 * k));
  };
  uint8_t pcs = a_to_b ? outs : in, device = a_to_b ? in : outs;
  set_offset(0);  // B curves
  for (int i = 0; i < pcs; ++i) t.Append(Curv({static_cast<uint16_t>(256 + i)})).Align();
  set_offset(1);  // matrix
  // Nine 3x3 values come first, then the three offsets 4.5, 5.0 and 5.5.
  for (int i = 0; i < 12; ++i) t.Fixed(i * 0.5);
  set_offset(2);  // M curves
  for (int i = 0; i < pcs; ++i) t.Append(Para(0, {1.5 + i})).Align();
  set_offset(3);  // CLUT
  // The grid field has 16 bytes whatever the channel count; the third is used only when there are
  // three inputs.
  t.U8(2).U8(3).U8(a_to_b ? 0 : 2);
  for (int i = 3; i < 16; ++i) t.U8(0);
  t.U8(2).U8(0).U8(0).U8(0);
  // Grid nodes times output channels: 2 * 3 nodes * 3 = 18 values for AToB, 2 * 3 * 2 nodes * 2 =
  // 24 for BToA.
  size_t entries = a_to_b ? 2 * 3 * 3 : 2 * 3 * 2 * 2;
  for (size_t i = 0; i < entries; ++i) t.U16(static_cast<uint16_t>(i * 3));
  t.Align();
  set_offset(4);  // A curves
  for (int i = 0; i < device; ++i) t.Append(Curv({0, 65535})).Align();
  return t.b;
}

TEST(ParseIccProfile, LutTransforms) {
  Parsed p;
  ASSERT_TRUE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                  {{cmsSigAToB0Tag, Lut8()}, {cmsSigBToA0Tag, Lut16()}})));
  ASSERT_TRUE(p.p.has_a2b && p.p.has_b2a);
  const IccTransform& a = p.p.a2b;
  // Channel counts come from the tag: the header says RGB, yet this table has two inputs.
  EXPECT_EQ(2, a.input_channels);
  EXPECT_EQ(3, a.output_channels);
  EXPECT_EQ(1, a.clut.bytes_per_entry);
  EXPECT_EQ(2, a.clut.grid_points[0]);
  EXPECT_EQ(2, a.clut.grid_points[1]);
  EXPECT_EQ(0, a.clut.grid_points[2]);
  ASSERT_EQ(12u, a.clut.data.len);
  EXPECT_EQ(10, a.clut.data.data[0]);
  EXPECT_EQ(21, a.clut.data.data[11]);
  EXPECT_FLOAT_EQ(1.0f, a.matrix[0][0]);
  EXPECT_FLOAT_EQ(0.25f, a.matrix[0][1]);
  EXPECT_FLOAT_EQ(1.75f, a.matrix[2][1]);
  // lut8 has no offsets, so the fourth column is zero.
  EXPECT_EQ(0.0f, a.matrix[1][3]);
  ASSERT_EQ(2u, a.input_curves.len);
  EXPECT_EQ(256u, a.input_curves.data[1].table_entries);
  // 8-bit samples are widened by 257, so 255 becomes 65535 and 1 becomes 257.
  EXPECT_EQ(65535, a.input_curves.data[1].table.data[0]);
  EXPECT_EQ(0, a.input_curves.data[1].table.data[255]);
  ASSERT_EQ(3u, a.output_curves.len);
  EXPECT_EQ(257, a.output_curves.data[2].table.data[1]);
  EXPECT_EQ(0u, a.matrix_curves.len);

  const IccTransform& b = p.p.b2a;
  EXPECT_EQ(3, b.input_channels);
  EXPECT_EQ(2, b.output_channels);
  EXPECT_EQ(2, b.clut.bytes_per_entry);
  ASSERT_EQ(27u * 2 * 2, b.clut.data.len);
  EXPECT_EQ(0x35, b.clut.data.data[27 * 4 - 2]);  // big-endian as stored
  EXPECT_EQ(0x01, b.clut.data.data[27 * 4 - 1]);
  ASSERT_EQ(3u, b.input_curves.len);
  EXPECT_EQ(4u, b.input_curves.data[2].table_entries);
  EXPECT_EQ(2003, b.input_curves.data[2].table.data[3]);
  ASSERT_EQ(2u, b.output_curves.len);
  EXPECT_EQ(2u, b.output_curves.data[0].table_entries);
  EXPECT_FLOAT_EQ(2.0f, b.matrix[1][1]);
}

TEST(ParseIccProfile, AToBAndBToATransforms) {
  Parsed p;
  ASSERT_TRUE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigLabData,
                                  {{cmsSigAToB0Tag, LutAToB(true)},
                                   {cmsSigBToA0Tag, LutAToB(false)}})));
  const IccTransform& a = p.p.a2b;
  ASSERT_TRUE(p.p.has_a2b);
  EXPECT_EQ(2, a.clut.bytes_per_entry);
  EXPECT_EQ(2, a.clut.grid_points[0]);
  EXPECT_EQ(3, a.clut.grid_points[1]);
  EXPECT_EQ(2u * 3 * 3 * 2, a.clut.data.len);
  ASSERT_EQ(2u, a.input_curves.len);  // A curves
  EXPECT_EQ(2u, a.input_curves.data[0].table_entries);
  ASSERT_EQ(3u, a.matrix_curves.len);  // M curves
  ExpectSeven(a.matrix_curves.data[2], {3.5f, 1, 0, 0, 0, 0, 0});
  ASSERT_EQ(3u, a.output_curves.len);  // B curves
  ExpectSeven(a.output_curves.data[1], {257 / 256.0f, 1, 0, 0, 0, 0, 0});
  EXPECT_FLOAT_EQ(0.5f, a.matrix[0][1]);
  EXPECT_FLOAT_EQ(4.0f, a.matrix[2][2]);
  // Value 10 of the twelve, 10 * 0.5, is the second offset and so belongs to row 1.
  EXPECT_FLOAT_EQ(5.0f, a.matrix[1][3]);  // offsets follow the 3x3

  const IccTransform& b = p.p.b2a;
  ASSERT_TRUE(p.p.has_b2a);
  EXPECT_EQ(3, b.input_channels);
  EXPECT_EQ(2, b.output_channels);
  // The order of the elements is reversed for PCS to device: B curves come first and A curves
  // last.
  EXPECT_EQ(3u, b.input_curves.len);  // B curves
  EXPECT_EQ(3u, b.matrix_curves.len);
  EXPECT_EQ(2u, b.output_curves.len);  // A curves
  EXPECT_EQ(2u * 3 * 2 * 2 * 2, b.clut.data.len);
}

TEST(ParseIccProfile, IntentVariantsAndBrokenTags) {
  Parsed p;
  // The AToB2 tag is written first, so the choice cannot come from the order in the profile. The
  // 1-byte table identifies Lut8.
  ASSERT_TRUE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                  {{cmsSigAToB2Tag, Lut16()}, {cmsSigAToB1Tag, Lut8()}})));
  ASSERT_TRUE(p.p.has_a2b);
  EXPECT_EQ(1, p.p.a2b.clut.bytes_per_entry);  // A2B1 before A2B2
  EXPECT_FALSE(p.p.has_b2a);

  // Every cut of a table-based tag is refused rather than read past.
  for (const Bytes& whole : {Lut8(), Lut16(), LutAToB(true), LutAToB(false)}) {
    // 8 bytes leave just the type and reserved word, 40 end inside the matrix or the first B
    // curve, and the last cut lacks a single byte. A damaged table fails the whole parse, unlike
    // an empty tone curve.
    for (size_t n : {size_t{8}, size_t{40}, whole.size() / 2, whole.size() - 1}) {
      Bytes cut(whole.begin(), whole.begin() + n);
      EXPECT_FALSE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                       {{cmsSigAToB0Tag, cut}})))
          << n << " of " << whole.size();
    }
  }
  // A grid point of 0 gives an empty table, copied from nothing.
  Bytes empty_grid = Lut8();
  empty_grid[10] = 0;
  ASSERT_TRUE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                  {{cmsSigAToB0Tag, empty_grid}})));
  EXPECT_TRUE(p.p.has_a2b);
  EXPECT_EQ(0u, p.p.a2b.clut.data.len);
  Bytes huge_grid = Lut8();
  // 255 * 255 * 3 = 195075 table bytes, far more than the tag holds.
  huge_grid[10] = 255;
  EXPECT_FALSE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                   {{cmsSigAToB0Tag, huge_grid}})));
  // A curve type in a transform slot is refused rather than treated as an absent transform.
  EXPECT_FALSE(p.Parse(MakeProfile(cmsSigRgbData, cmsSigXYZData,
                                   {{cmsSigBToA0Tag, Curv({1})}})));
}

}  // namespace
