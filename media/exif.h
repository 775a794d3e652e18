// Reads the few EXIF fields that matter for showing a picture from a TIFF
// structure (the payload of a JPEG APP1 "Exif" segment after its prefix).

#ifndef MEDIA_EXIF_H_
#define MEDIA_EXIF_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Every value comes with a presence flag; absent values are 0.
typedef struct ExifMetadata {
  bool has_orientation;
  uint32_t orientation;  // 1-8
  bool has_hdr_headroom;
  float hdr_headroom;
  bool has_resolution_unit;
  uint16_t resolution_unit;
  bool has_x_resolution;
  float x_resolution;
  bool has_y_resolution;
  float y_resolution;
  bool has_pixel_width;
  uint32_t pixel_width;
  bool has_pixel_height;
  uint32_t pixel_height;
} ExifMetadata;

// Returns whether `data` starts with an acceptable TIFF header; `out` is
// reset first and then holds whatever valid fields were found.
bool parse_exif(const uint8_t* data, size_t size, ExifMetadata* out);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MEDIA_EXIF_H_
