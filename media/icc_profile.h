// Reads the parts of an ICC colour profile that a renderer needs to build
// its own colour transforms: colour spaces, the matrix and tone curves of
// matrix/TRC profiles, the CICP code points and the table-based
// device-to-PCS and PCS-to-device transforms.

#ifndef MEDIA_ICC_PROFILE_H_
#define MEDIA_ICC_PROFILE_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "media/media_vectors.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct IccCicp {
  uint8_t color_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  uint8_t full_range;
} IccCicp;

// A multidimensional look-up table: grid_points[i] points along input
// channel i, each grid entry holding one value per output channel of
// bytes_per_entry (1 or 2, big-endian as in the profile) bytes.
typedef struct IccClut {
  uint8_t grid_points[16];
  uint8_t bytes_per_entry;
  ByteVec data;
} IccClut;

// One transform in the order of the record: input curves, table, matrix
// (3x3 with an offset column), matrix curves, output curves. Empty curve
// vectors and a table with no data stand for elements the tag lacks.
typedef struct IccTransform {
  CurveVec input_curves;
  IccClut clut;
  float matrix[3][4];
  CurveVec matrix_curves;
  CurveVec output_curves;
  uint8_t input_channels;
  uint8_t output_channels;
} IccTransform;

typedef struct IccProfile {
  uint32_t data_color_space;  // ICC signature, e.g. 'RGB '
  uint32_t connection_space;  // 'XYZ ' or 'Lab '
  bool has_to_xyz_d50;
  float to_xyz_d50[3][3];
  bool has_trc;
  Curve trc[3];  // red, green, blue
  bool has_cicp;
  IccCicp cicp;
  bool has_a2b;
  IccTransform a2b;  // device to PCS
  bool has_b2a;
  IccTransform b2a;  // PCS to device
} IccProfile;

// Fills `out` and returns true on success. `out` must be zero-initialised
// or hold an earlier result, which is released first; the caller releases
// the new one with icc_profile_drop.
bool parse_icc_profile(const uint8_t* data, size_t size, IccProfile* out);
void icc_profile_drop(IccProfile* profile);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MEDIA_ICC_PROFILE_H_
