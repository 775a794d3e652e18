#include "media/media_vectors.h"

#include <stdint.h>

#include "gtest/gtest.h"
#include "media/jpeg_picture.h"

namespace {

TEST(MediaVectors, ReserveKeepsElementsAndRefusesOverflow) {
  JpegComponentVec v = {};
  ASSERT_TRUE(jpeg_component_vec_reserve(&v, 1));
  v.data[v.len++] = {1, 2, 3, 4};
  ASSERT_TRUE(jpeg_component_vec_reserve(&v, 1000));
  EXPECT_GE(v.cap, 1001u);
  EXPECT_EQ(3, v.data[0].vertical_sampling_factor);
  JpegComponent* before = v.data;
  EXPECT_TRUE(jpeg_component_vec_reserve(&v, 10));  // already room
  EXPECT_EQ(before, v.data);
  EXPECT_FALSE(jpeg_component_vec_reserve(&v, SIZE_MAX / 2));
  EXPECT_EQ(1u, v.len);
  jpeg_component_vec_drop(&v);
  EXPECT_EQ(nullptr, v.data);
  EXPECT_EQ(0u, v.cap);

  JpegScanComponentVec s = {};
  ASSERT_TRUE(jpeg_scan_component_vec_reserve(&s, 4));
  jpeg_scan_component_vec_drop(&s);
  jpeg_scan_component_vec_drop(&s);  // dropping twice is harmless
}

// Truncating and dropping curve vectors releases each curve's table (the
// leak checker of sanitizer builds sees any that is not).
TEST(MediaVectors, CurveVectorsReleaseTheirTables) {
  CurveVec v = {};
  ASSERT_TRUE(curve_vec_reserve(&v, 3));
  for (int i = 0; i < 3; ++i) {
    Curve& c = v.data[v.len++];
    c = Curve{};
    ASSERT_TRUE(u16_vec_reserve(&c.table, 64));
    c.table.len = 64;
    c.table_entries = 64;
  }
  curve_vec_truncate(&v, 1);
  EXPECT_EQ(1u, v.len);
  EXPECT_EQ(64u, v.data[0].table_entries);
  curve_vec_truncate(&v, 5);  // never grows
  EXPECT_EQ(1u, v.len);
  curve_vec_drop(&v);
  EXPECT_EQ(0u, v.len);
  EXPECT_EQ(nullptr, v.data);
}

}  // namespace
