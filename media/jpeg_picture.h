// Reads the headers of a baseline JPEG picture up to its first scan and
// locates the entropy-coded data, for a host that decodes the picture
// elsewhere.

#ifndef MEDIA_JPEG_PICTURE_H_
#define MEDIA_JPEG_PICTURE_H_

#include <stddef.h>
#include <stdint.h>

#include "media/media_vectors.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JpegHuffmanTable {
  uint8_t present;
  uint8_t code_length_counts[16];
  uint8_t code_values[162];
} JpegHuffmanTable;

typedef struct JpegQuantizationTable {
  uint8_t present;
  uint8_t values[64];
} JpegQuantizationTable;

// The reasons parse_jpeg_picture gives up; 0 is success.
enum [[nodiscard]] JpegResult{
    kJpegOk = 0,
    kJpegDataEndedEarly = 1,
    kJpegSegmentPastData = 2,
    kJpegPrecisionNot8 = 3,
    kJpegBadComponentCount = 4,
    kJpegComponentIdAboveCount = 5,
    kJpegBadHorizontalSampling = 6,
    kJpegBadVerticalSampling = 7,
    kJpegQuantizationPrecisionAbove1 = 8,
    kJpeg16BitQuantizationTable = 9,
    kJpegQuantizationIdAbove3 = 10,
    kJpegHuffmanClassAbove1 = 11,
    kJpegHuffmanIdAbove1 = 12,
    kJpegTooManyHuffmanCodes = 13,
    kJpegBadRestartIntervalLength = 14,
    kJpegScanComponentCountMismatch = 15,
    kJpegScanComponentSelectorMismatch = 16,
    kJpegDcSelectorAbove1 = 17,
    kJpegAcSelectorAbove1 = 18,
    kJpegBadSpectralSelection = 19,
    kJpegBadSuccessiveApproximation = 20,
    kJpegSegmentLengthBelow2 = 21,
    kJpegSegmentInScanPastEnd = 22,
    kJpegNoEoiAfterScan = 23,
    kJpegNoSoi = 24,
    kJpegNoMarker = 25,
    kJpegUnsupportedFrameType = 26,
    kJpegScanBeforeQuantizationTable = 27,
    kJpegQuantizationSelectorAbove3 = 28,
    // The size rounded up to whole MCUs does not fit in 16 bits.
    kJpegCodedSizeAbove65535 = 29,
};

typedef struct JpegPicture {
  uint8_t result;  // a JpegResult
  uint16_t visible_width;
  uint16_t visible_height;
  uint16_t coded_width;  // rounded up to whole MCUs
  uint16_t coded_height;
  uint8_t num_components;
  JpegComponentVec components;
  JpegHuffmanTable dc_tables[2];
  JpegHuffmanTable ac_tables[2];
  JpegQuantizationTable quantization_tables[4];
  uint16_t restart_interval;
  JpegScanComponentVec scan_components;
  size_t data_offset;  // of the entropy-coded data in the input
  size_t data_size;
  size_t image_size;  // up to and including the EOI marker
} JpegPicture;

// Fills `out` and returns its result code. `out` must be zero-initialised or
// hold an earlier result, whose vectors are released first; the caller
// releases the new ones with jpeg_picture_drop.
uint8_t parse_jpeg_picture(const uint8_t* data, size_t size, JpegPicture* out);
void jpeg_picture_drop(JpegPicture* picture);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // MEDIA_JPEG_PICTURE_H_
