#include "media/icc_profile.h"

#include <lcms2.h>
#include <string.h>

#include <memory>
#include <optional>

namespace {

constexpr uint32_t Sig(const char (&s)[5]) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) |
         uint32_t{static_cast<uint8_t>(s[3])};
}

struct ProfileCloser {
  void operator()(void* p) const { cmsCloseProfile(p); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;

// The signatures a profile may name as its data colour space; the
// n-channel kinds that are not listed all become 'ACLR'.
uint32_t DataColorSpace(cmsColorSpaceSignature space) {
  switch (space) {
    case cmsSigXYZData: case cmsSigLabData: case cmsSigLuvData:
    case cmsSigYCbCrData: case cmsSigYxyData: case cmsSigRgbData:
    case cmsSigGrayData: case cmsSigHsvData: case cmsSigHlsData:
    case cmsSigCmykData: case cmsSigCmyData:
    case cmsSig2colorData: case cmsSig3colorData: case cmsSig4colorData:
    case cmsSig5colorData: case cmsSig6colorData: case cmsSig7colorData:
    case cmsSig8colorData: case cmsSig9colorData: case cmsSig10colorData:
    case cmsSig11colorData: case cmsSig12colorData: case cmsSig13colorData:
    case cmsSig14colorData: case cmsSig15colorData:
      return space;
    default:
      break;
  }
  // 'MCHn' is another spelling of 'nCLR' for n from 2 to F.
  uint32_t s = space;
  if ((s & 0xFFFFFF00u) == (Sig("MCH0") & 0xFFFFFF00u)) {
    uint8_t n = s & 0xFF;
    if ((n >= '2' && n <= '9') || (n >= 'A' && n <= 'F')) {
      return (uint32_t{n} << 24) | (Sig("0CLR") & 0x00FFFFFFu);
    }
  }
  return Sig("ACLR");
}

// Fills the seven parameters (g, a, b, c, d, e, f) of
//   Y = (aX + b)^g + e  for X >= d,   Y = cX + f  for X < d
// from one of the five ICC parametric function types (0-4).
bool ParametricToSeven(int icc_type, const double* p, float out[7]) {
  double g = p[0], a = 1, b = 0, c = 0, d = 0, e = 0, f = 0;
  switch (icc_type) {
    case 0:
      break;
    case 1:
      a = p[1], b = p[2], d = a != 0 ? -b / a : 0;
      break;
    case 2:
      a = p[1], b = p[2], d = a != 0 ? -b / a : 0, e = f = p[3];
      break;
    case 3:
      a = p[1], b = p[2], c = p[3], d = p[4];
      break;
    case 4:
      a = p[1], b = p[2], c = p[3], d = p[4], e = p[5], f = p[6];
      break;
    default:
      return false;
  }
  const double all[7] = {g, a, b, c, d, e, f};
  for (int i = 0; i < 7; ++i) out[i] = static_cast<float>(all[i]);
  return true;
}

void SetGamma(Curve* out, float gamma) {
  *out = Curve{};
  out->parametric[0] = gamma;
  out->parametric[1] = 1;
}

// Big-endian reads inside one tag's bytes; every offset is checked.
class TagReader {
 public:
  TagReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t size() const { return size_; }
  bool Has(uint64_t at, uint64_t n) const {
    return at <= size_ && n <= size_ - at;
  }
  const uint8_t* At(uint64_t at) const { return data_ + at; }
  uint8_t U8(uint64_t at) const { return data_[at]; }
  uint16_t U16(uint64_t at) const {
    return static_cast<uint16_t>((data_[at] << 8) | data_[at + 1]);
  }
  uint32_t U32(uint64_t at) const {
    return (uint32_t{data_[at]} << 24) | (uint32_t{data_[at + 1]} << 16) |
           (uint32_t{data_[at + 2]} << 8) | data_[at + 3];
  }
  float Fixed(uint64_t at) const {
    return static_cast<float>(static_cast<int32_t>(U32(at)) / 65536.0);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Reads a 'curv' or 'para' element at `at` into `out`; returns the offset
// after it, or nothing when it is malformed. Inside a transform a curve
// with no entries is the identity.
std::optional<uint64_t> ReadCurveElement(const TagReader& r, uint64_t at,
                                         Curve* out) {
  *out = Curve{};
  if (!r.Has(at, 12)) return std::nullopt;
  uint32_t type = r.U32(at);
  if (type == Sig("curv")) {
    uint32_t n = r.U32(at + 8);
    if (!r.Has(at + 12, uint64_t{n} * 2)) return std::nullopt;
    if (n == 0) {
      SetGamma(out, 1);
    } else if (n == 1) {
      SetGamma(out, r.U16(at + 12) / 256.0f);
    } else {
      if (!u16_vec_reserve(&out->table, n)) return std::nullopt;
      for (uint32_t i = 0; i < n; ++i) out->table.data[i] = r.U16(at + 12 + 2 * i);
      out->table.len = n;
      out->table_entries = n;
    }
    return at + 12 + uint64_t{n} * 2;
  }
  if (type == Sig("para")) {
    static constexpr int kCounts[] = {1, 3, 4, 5, 7};
    uint16_t function = r.U16(at + 8);
    if (function > 4) return std::nullopt;
    int count = kCounts[function];
    if (!r.Has(at + 12, 4u * count)) return std::nullopt;
    double params[7] = {};
    for (int i = 0; i < count; ++i) params[i] = r.Fixed(at + 12 + 4 * i);
    ParametricToSeven(function, params, out->parametric);
    return at + 12 + 4u * count;
  }
  return std::nullopt;
}

// Reads `count` curve elements, each starting on a 4-byte boundary.
bool ReadCurveElements(const TagReader& r, uint64_t at, uint8_t count,
                       CurveVec* out) {
  if (!curve_vec_reserve(out, count)) return false;
  for (uint8_t i = 0; i < count; ++i) {
    std::optional<uint64_t> next = ReadCurveElement(r, at, &out->data[out->len]);
    ++out->len;  // owned by the vector even when half read
    if (!next) return false;
    at = (*next + 3) & ~uint64_t{3};
  }
  return true;
}

// Number of grid entries of a table, or nothing when it cannot fit in
// `limit` bytes anyway.
std::optional<uint64_t> GridEntries(const uint8_t* grid, uint8_t inputs,
                                    uint64_t limit) {
  uint64_t n = 1;
  for (uint8_t i = 0; i < inputs; ++i) {
    n *= grid[i];
    if (n > limit) return std::nullopt;
  }
  return n;
}

bool CopyClut(const TagReader& r, uint64_t at, uint64_t bytes, IccClut* out) {
  if (!r.Has(at, bytes) || !byte_vec_reserve(&out->data, bytes)) return false;
  // A grid point of 0 makes an empty table, which has no storage to copy
  // into.
  if (bytes > 0) memcpy(out->data.data, r.At(at), bytes);
  out->data.len = bytes;
  return true;
}

void IdentityMatrix(float m[3][4]) {
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 4; ++col) m[row][col] = row == col ? 1.0f : 0.0f;
  }
}

// One table of `entries` values per channel, 8-bit values widened to 16.
bool ReadLutTables(const TagReader& r, uint64_t at, uint8_t channels,
                   uint32_t entries, int width, CurveVec* out) {
  if (!r.Has(at, uint64_t{channels} * entries * width) ||
      !curve_vec_reserve(out, channels)) {
    return false;
  }
  for (uint8_t c = 0; c < channels; ++c) {
    Curve* curve = &out->data[out->len++];
    *curve = Curve{};
    if (!u16_vec_reserve(&curve->table, entries)) return false;
    for (uint32_t i = 0; i < entries; ++i) {
      uint64_t p = at + (uint64_t{c} * entries + i) * width;
      curve->table.data[i] = width == 1 ? r.U8(p) * 257 : r.U16(p);
    }
    curve->table.len = entries;
    curve->table_entries = entries;
  }
  return true;
}

// 'mft1' and 'mft2': matrix, input tables, table, output tables.
bool ReadLut8Or16(const TagReader& r, bool wide, IccTransform* out) {
  if (!r.Has(0, wide ? 52 : 48)) return false;
  uint8_t in = r.U8(8), out_channels = r.U8(9), grid = r.U8(10);
  if (in < 1 || in > 15 || out_channels < 1 || out_channels > 15) return false;
  uint32_t n = wide ? r.U16(48) : 256, m = wide ? r.U16(50) : 256;
  if (n < 2 || m < 2) return false;
  int width = wide ? 2 : 1;
  out->input_channels = in;
  out->output_channels = out_channels;
  IdentityMatrix(out->matrix);
  for (int i = 0; i < 9; ++i) out->matrix[i / 3][i % 3] = r.Fixed(12 + 4 * i);
  uint64_t at = wide ? 52 : 48;
  if (!ReadLutTables(r, at, in, n, width, &out->input_curves)) return false;
  at += uint64_t{in} * n * width;
  memset(out->clut.grid_points, grid, in);
  out->clut.bytes_per_entry = static_cast<uint8_t>(width);
  std::optional<uint64_t> entries =
      GridEntries(out->clut.grid_points, in, r.size());
  if (!entries) return false;
  uint64_t clut_bytes = *entries * out_channels * width;
  if (!CopyClut(r, at, clut_bytes, &out->clut)) return false;
  at += clut_bytes;
  return ReadLutTables(r, at, out_channels, m, width, &out->output_curves);
}

bool ReadClutElement(const TagReader& r, uint64_t at, uint8_t in, uint8_t outs,
                     IccClut* out) {
  if (!r.Has(at, 20)) return false;
  memcpy(out->grid_points, r.At(at), in);
  uint8_t precision = r.U8(at + 16);
  if (precision != 1 && precision != 2) return false;
  out->bytes_per_entry = precision;
  std::optional<uint64_t> entries = GridEntries(out->grid_points, in, r.size());
  return entries && CopyClut(r, at + 20, *entries * outs * precision, out);
}

void ReadMatrixElement(const TagReader& r, uint64_t at, float m[3][4]) {
  for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = r.Fixed(at + 4 * i);
  for (int row = 0; row < 3; ++row) m[row][3] = r.Fixed(at + 36 + 4 * row);
}

// 'mAB ' (A curves, table, M curves, matrix, B curves) and 'mBA ' (B curves,
// matrix, M curves, table, A curves), mapped onto the record's elements.
bool ReadLutAToBOrBToA(const TagReader& r, bool a_to_b, IccTransform* out) {
  if (!r.Has(0, 32)) return false;
  uint8_t in = r.U8(8), outs = r.U8(9);
  if (in < 1 || in > 16 || outs < 1 || outs > 16) return false;
  uint32_t b = r.U32(12), matrix = r.U32(16), m = r.U32(20), clut = r.U32(24),
           a = r.U32(28);
  if (b == 0) return false;
  out->input_channels = in;
  out->output_channels = outs;
  IdentityMatrix(out->matrix);
  if (matrix != 0) {
    if (!r.Has(matrix, 48)) return false;
    ReadMatrixElement(r, matrix, out->matrix);
  }
  if (clut != 0 && !ReadClutElement(r, clut, in, outs, &out->clut)) return false;
  // The matrix and M curves sit on the PCS side: output channels for
  // device to PCS, input channels for PCS to device.
  uint8_t pcs_channels = a_to_b ? outs : in;
  uint8_t device_channels = a_to_b ? in : outs;
  if (m != 0 && !ReadCurveElements(r, m, pcs_channels, &out->matrix_curves)) {
    return false;
  }
  CurveVec* a_curves = a_to_b ? &out->input_curves : &out->output_curves;
  CurveVec* b_curves = a_to_b ? &out->output_curves : &out->input_curves;
  if (a != 0 && !ReadCurveElements(r, a, device_channels, a_curves)) {
    return false;
  }
  return ReadCurveElements(r, b, pcs_channels, b_curves);
}

void DropTransform(IccTransform* t) {
  curve_vec_drop(&t->input_curves);
  byte_vec_drop(&t->clut.data);
  curve_vec_drop(&t->matrix_curves);
  curve_vec_drop(&t->output_curves);
  *t = IccTransform{};
}

bool ConvertTransformTag(const uint8_t* data, size_t size, IccTransform* out) {
  TagReader r(data, size);
  if (!r.Has(0, 8)) return false;
  uint32_t type = r.U32(0);
  bool ok = type == Sig("mft1")   ? ReadLut8Or16(r, false, out)
            : type == Sig("mft2") ? ReadLut8Or16(r, true, out)
            : type == Sig("mAB ") ? ReadLutAToBOrBToA(r, true, out)
            : type == Sig("mBA ") ? ReadLutAToBOrBToA(r, false, out)
                                  : false;
  if (!ok) DropTransform(out);
  return ok;
}

// Converts the first of the three intent variants the profile has. A tag
// that is present but cannot be read makes the whole profile unreadable.
bool ConvertFirstTransform(cmsHPROFILE profile, const cmsTagSignature (&tags)[3],
                           bool* present, IccTransform* out) {
  for (cmsTagSignature tag : tags) {
    if (!cmsIsTag(profile, tag)) continue;
    cmsUInt32Number size = cmsReadRawTag(profile, tag, nullptr, 0);
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size ? size : 1]);
    if (size == 0 || cmsReadRawTag(profile, tag, bytes.get(), size) != size) {
      return false;
    }
    if (!ConvertTransformTag(bytes.get(), size, out)) return false;
    *present = true;
    return true;
  }
  return true;
}

// A tone curve is read from the tag's own bytes: lcms2 refuses tables of
// 32,768 entries and more, which are valid curves, and takes a table with
// no entries as the identity, which is a missing curve here.
bool ConvertToneCurve(cmsHPROFILE profile, cmsTagSignature tag, Curve* out) {
  const cmsUInt32Number size = cmsReadRawTag(profile, tag, nullptr, 0);
  if (size < 12) return false;
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[size]);
  if (cmsReadRawTag(profile, tag, bytes.get(), size) != size) return false;
  TagReader r(bytes.get(), size);
  if (r.U32(0) == Sig("curv") && r.U32(8) == 0) return false;
  if (!ReadCurveElement(r, 0, out)) {
    curve_drop(out);
    return false;
  }
  return true;
}

void ConvertCurves(cmsHPROFILE profile, IccProfile* out) {
  bool ok;
  if (cmsIsTag(profile, cmsSigGrayTRCTag)) {
    ok = ConvertToneCurve(profile, cmsSigGrayTRCTag, &out->trc[0]) &&
         ConvertToneCurve(profile, cmsSigGrayTRCTag, &out->trc[1]) &&
         ConvertToneCurve(profile, cmsSigGrayTRCTag, &out->trc[2]);
  } else {
    ok = ConvertToneCurve(profile, cmsSigRedTRCTag, &out->trc[0]) &&
         ConvertToneCurve(profile, cmsSigGreenTRCTag, &out->trc[1]) &&
         ConvertToneCurve(profile, cmsSigBlueTRCTag, &out->trc[2]);
  }
  if (!ok) {
    for (Curve& c : out->trc) curve_drop(&c);
    return;
  }
  out->has_trc = true;
}

void ConvertMatrix(cmsHPROFILE profile, IccProfile* out) {
  const cmsTagSignature columns[3] = {cmsSigRedColorantTag,
                                      cmsSigGreenColorantTag,
                                      cmsSigBlueColorantTag};
  for (int col = 0; col < 3; ++col) {
    const cmsCIEXYZ* xyz =
        static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, columns[col]));
    if (!xyz) continue;
    const double v[3] = {xyz->X, xyz->Y, xyz->Z};
    for (int row = 0; row < 3; ++row) {
      out->to_xyz_d50[row][col] = static_cast<float>(v[row]);
      if (v[row] != 0) out->has_to_xyz_d50 = true;
    }
  }
  if (out->has_to_xyz_d50 || out->data_color_space != cmsSigGrayData ||
      out->connection_space != cmsSigXYZData) {
    return;
  }
  const cmsCIEXYZ* white =
      static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, cmsSigMediaWhitePointTag));
  if (!white) return;
  out->to_xyz_d50[0][0] = static_cast<float>(white->X);
  out->to_xyz_d50[1][1] = static_cast<float>(white->Y);
  out->to_xyz_d50[2][2] = static_cast<float>(white->Z);
  out->has_to_xyz_d50 = true;
}

// The CICP tag is read from its bytes: the lcms2 of this platform decodes
// only a longer form of the tag than the ICC layout (four code-point bytes
// after the type signature and reserved word) that profiles carry.
void ReadCicp(cmsHPROFILE profile, IccProfile* out) {
  uint8_t raw[12];
  if (cmsReadRawTag(profile, cmsSigcicpTag, raw, sizeof(raw)) < sizeof(raw)) {
    return;
  }
  TagReader r(raw, sizeof(raw));
  if (r.U32(0) != Sig("cicp")) return;
  out->has_cicp = true;
  out->cicp = {raw[8], raw[9], raw[10], raw[11]};
}

bool Convert(cmsHPROFILE profile, IccProfile* out) {
  out->data_color_space = DataColorSpace(cmsGetColorSpace(profile));
  cmsColorSpaceSignature pcs = cmsGetPCS(profile);
  if (pcs != cmsSigXYZData && pcs != cmsSigLabData) return false;
  out->connection_space = pcs;
  ConvertMatrix(profile, out);
  ConvertCurves(profile, out);
  ReadCicp(profile, out);
  static constexpr cmsTagSignature kAToB[3] = {
      cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag};
  static constexpr cmsTagSignature kBToA[3] = {
      cmsSigBToA0Tag, cmsSigBToA1Tag, cmsSigBToA2Tag};
  return ConvertFirstTransform(profile, kAToB, &out->has_a2b, &out->a2b) &&
         ConvertFirstTransform(profile, kBToA, &out->has_b2a, &out->b2a);
}

}  // namespace

extern "C" {

void icc_profile_drop(IccProfile* profile) {
  for (Curve& c : profile->trc) curve_drop(&c);
  DropTransform(&profile->a2b);
  DropTransform(&profile->b2a);
  *profile = IccProfile{};
}

bool parse_icc_profile(const uint8_t* data, size_t size, IccProfile* out) {
  icc_profile_drop(out);
  if (!data || size == 0 || size > UINT32_MAX) return false;
  ProfilePtr profile(cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size)));
  if (!profile) return false;
  if (!Convert(profile.get(), out)) {
    icc_profile_drop(out);
    return false;
  }
  return true;
}

}  // extern "C"
