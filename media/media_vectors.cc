/*
 * Gives the plain C vector records one shared growth routine and one shared release routine, which
 * the exported functions apply to each element type. Growth goes through realloc, so pointers into
 * data may not survive a reserve that has to grow. Curves own a table of their own, so a curve
 * vector must release those tables before its array.
 */
#include "media/media_vectors.h"

#include <stdlib.h>

namespace {

// Grows the buffer of any {data, len, cap} record to hold `additional` more
// elements, at least doubling so that repeated pushes stay linear.
template <typename Vec>
bool Reserve(Vec* v, size_t additional) {
  if (additional <= v->cap - v->len) return true;
  if (additional > SIZE_MAX / sizeof(*v->data) - v->len) return false;
  size_t wanted = v->len + additional;
  // Past this capacity the doubled byte count would overflow size_t, so just the needed size is
  // taken. Otherwise len 8 and cap 8 with 1 more give wanted 9 and grown 16, and 16 wins.
  size_t grown = v->cap > SIZE_MAX / 2 / sizeof(*v->data) ? wanted
                                                          : v->cap * 2;
  size_t cap = grown > wanted ? grown : wanted;
  void* data = realloc(v->data, cap * sizeof(*v->data));
  if (!data) return false;
  v->data = static_cast<decltype(v->data)>(data);
  v->cap = cap;
  return true;
}

template <typename Vec>
void Drop(Vec* v) {
  free(v->data);
  v->data = nullptr;
  v->len = 0;
  v->cap = 0;
}

}  // namespace

extern "C" {

void byte_vec_drop(ByteVec* v) { Drop(v); }
bool byte_vec_reserve(ByteVec* v, size_t additional) {
  return Reserve(v, additional);
}
void u16_vec_drop(U16Vec* v) { Drop(v); }
bool u16_vec_reserve(U16Vec* v, size_t additional) {
  return Reserve(v, additional);
}

void curve_drop(Curve* c) {
  u16_vec_drop(&c->table);
  c->table_entries = 0;
}

// Each curve leaves the vector before its table is freed; a len at or above the current one
// changes nothing.
void curve_vec_truncate(CurveVec* v, size_t len) {
  while (v->len > len) curve_drop(&v->data[--v->len]);
}

void curve_vec_drop(CurveVec* v) {
  curve_vec_truncate(v, 0);
  Drop(v);
}

bool curve_vec_reserve(CurveVec* v, size_t additional) {
  return Reserve(v, additional);
}

void jpeg_component_vec_drop(JpegComponentVec* v) { Drop(v); }
bool jpeg_component_vec_reserve(JpegComponentVec* v, size_t additional) {
  return Reserve(v, additional);
}
void jpeg_scan_component_vec_drop(JpegScanComponentVec* v) { Drop(v); }
bool jpeg_scan_component_vec_reserve(JpegScanComponentVec* v,
                                     size_t additional) {
  return Reserve(v, additional);
}

}  // extern "C"
