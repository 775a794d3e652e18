// Vectors and boxes that the media entry points hand to their callers.
// Each is a plain C record {data, len, cap} owned by the caller once
// returned, released with the matching drop function.

#ifndef MEDIA_MEDIA_VECTORS_H_
#define MEDIA_MEDIA_VECTORS_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ByteVec {
  uint8_t* data;
  size_t len;
  size_t cap;
} ByteVec;

typedef struct U16Vec {
  uint16_t* data;
  size_t len;
  size_t cap;
} U16Vec;

// A tone-reproduction curve: a parametric function (table_entries 0) or a
// table of table_entries 16-bit values.
typedef struct Curve {
  uint32_t table_entries;
  float parametric[7];  // g, a, b, c, d, e, f
  U16Vec table;
} Curve;

typedef struct CurveVec {
  Curve* data;
  size_t len;
  size_t cap;
} CurveVec;

typedef struct JpegComponent {
  uint8_t id;
  uint8_t horizontal_sampling_factor;
  uint8_t vertical_sampling_factor;
  uint8_t quantization_table_selector;
} JpegComponent;

typedef struct JpegComponentVec {
  JpegComponent* data;
  size_t len;
  size_t cap;
} JpegComponentVec;

typedef struct JpegScanComponent {
  uint8_t component_selector;
  uint8_t dc_table_selector;
  uint8_t ac_table_selector;
} JpegScanComponent;

typedef struct JpegScanComponentVec {
  JpegScanComponent* data;
  size_t len;
  size_t cap;
} JpegScanComponentVec;

// Reserve makes room for `additional` more elements and returns false when
// memory cannot be had (the vector is then unchanged). Truncate drops the
// elements from `len` on. Drop frees everything and leaves an empty vector.
void byte_vec_drop(ByteVec* v);
bool byte_vec_reserve(ByteVec* v, size_t additional);
void u16_vec_drop(U16Vec* v);
bool u16_vec_reserve(U16Vec* v, size_t additional);
void curve_drop(Curve* c);
void curve_vec_drop(CurveVec* v);
bool curve_vec_reserve(CurveVec* v, size_t additional);
void curve_vec_truncate(CurveVec* v, size_t len);
void jpeg_component_vec_drop(JpegComponentVec* v);
bool jpeg_component_vec_reserve(JpegComponentVec* v, size_t additional);
void jpeg_scan_component_vec_drop(JpegScanComponentVec* v);
bool jpeg_scan_component_vec_reserve(JpegScanComponentVec* v,
                                     size_t additional);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MEDIA_MEDIA_VECTORS_H_
