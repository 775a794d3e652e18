/*
 * Reads a JPEG's header segments into a JpegPicture and finds where the first scan's compressed
 * bytes begin and end, without decoding them. parse_jpeg_picture releases and clears the caller's
 * record, then runs a Parser over the input. The parser walks the segments in order and hands the
 * ones it needs to readers that see just their own segment. The scan header is matched against the
 * components that the frame header stored, so the frame must come first. A good scan header leads
 * to a byte search for EOI, and the first failure ends the walk with its code.
 */
#include "media/jpeg_picture.h"

#include <string.h>

#include <optional>

namespace {

constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kJpg = 0xC8;
constexpr uint8_t kDac = 0xCC;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kDqt = 0xDB;
constexpr uint8_t kDnl = 0xDC;
constexpr uint8_t kDri = 0xDD;

bool IsUnsupportedFrame(uint8_t marker) {
  // DHT (C4), JPG (C8) and DAC (CC) lie among the frame markers but are not frames, so they are
  // taken out. C0, the baseline frame, is the one that is read.
  return marker >= 0xC1 && marker <= 0xCF && marker != kDht &&
         marker != kJpg && marker != kDac;
}

// Segments that carry nothing this reader needs.
bool IsSkipped(uint8_t marker) {
  // Run rules out frame markers first. Of the rest, this is false just for DHT, SOS, DQT and DRI;
  // a marker given its own branch in Run must be left out here too.
  return marker < kSof0 || marker > kDri || marker == kJpg || marker == kDac ||
         (marker >= 0xD0 && marker <= kEoi) || marker == kDnl;
}

// A window of the input. Once a read runs past its end every later read
// fails too, so a run of reads needs only its last one checked.
struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool failed = false;

  size_t left() const { return size - pos; }
  std::optional<uint8_t> U8() {
    if (failed || pos >= size) return Fail<uint8_t>();
    return data[pos++];
  }
  std::optional<uint16_t> U16() {
    if (failed || left() < 2) return Fail<uint16_t>();
    uint16_t v = static_cast<uint16_t>((data[pos] << 8) | data[pos + 1]);
    pos += 2;
    return v;
  }

 private:
  template <typename T>
  std::optional<T> Fail() {
    // With one byte left, a U16 fails without moving pos. Without this flag a following U8 would
    // still return that byte.
    failed = true;
    return std::nullopt;
  }
};

class Parser {
 public:
  Parser(const uint8_t* data, size_t size, JpegPicture* out)
      : in_{data, size, 0}, out_(out) {}

  uint8_t Run();

 private:
  // The readers take their segment as a copied cursor, so reads stop at the segment's end even
  // when the input goes on, and in_ stays where Run put it.
  uint8_t ReadFrame(Cursor seg);
  uint8_t ReadHuffmanTables(Cursor seg);
  uint8_t ReadQuantizationTables(Cursor seg);
  uint8_t ReadScan(Cursor seg);
  uint8_t FindEndOfScan(size_t from);

  Cursor in_;
  JpegPicture* out_;
  // Set when a table is stored and tested at the end of ReadScan. Which slots are filled is told
  // by each table's `present`.
  bool seen_quantization_table_ = false;
};

// Walks the segments from the SOI marker up to the first scan.
uint8_t Parser::Run() {
  if (in_.size < 2) return kJpegDataEndedEarly;
  if (in_.data[0] != 0xFF || in_.data[1] != kSoi) return kJpegNoSoi;
  in_.pos = 2;
  for (;;) {
    std::optional<uint8_t> byte = in_.U8();
    if (!byte) return kJpegDataEndedEarly;
    if (*byte != 0xFF) return kJpegNoMarker;
    std::optional<uint8_t> marker;
    // FF may be repeated as fill before a marker code, so FF FF DB reads as DB.
    do {
      marker = in_.U8();
    } while (marker && *marker == 0xFF);
    if (!marker) return kJpegDataEndedEarly;
    std::optional<uint16_t> length = in_.U16();
    if (!length) return kJpegDataEndedEarly;
    if (*length < 2) return kJpegSegmentLengthBelow2;
    // The length counts its own two bytes. Without the check above, a length of 0 or 1 would wrap
    // here to a huge payload.
    size_t payload = *length - 2u;
    if (payload > in_.left()) return kJpegSegmentPastData;
    // The window's size is an end offset in the whole input, not a byte count: a 4-byte payload at
    // 20 gives size 24 and pos 20.
    Cursor seg{in_.data, in_.pos + payload, in_.pos};
    in_.pos += payload;

    uint8_t code = kJpegOk;
    if (*marker == kSof0) {
      code = ReadFrame(seg);
    } else if (IsUnsupportedFrame(*marker)) {
      code = kJpegUnsupportedFrameType;
    } else if (IsSkipped(*marker)) {
      continue;
    } else if (*marker == kDht) {
      code = ReadHuffmanTables(seg);
    } else if (*marker == kDqt) {
      code = ReadQuantizationTables(seg);
    } else if (*marker == kDri) {
      if (payload != 2) return kJpegBadRestartIntervalLength;
      // The exact length check above means this read cannot fail.
      out_->restart_interval = *seg.U16();
    } else if (*marker == kSos) {
      code = ReadScan(seg);
      if (code == kJpegOk) return FindEndOfScan(in_.pos);
    }
    if (code != kJpegOk) return code;
  }
}

// For example, 33 with a multiple of 16 gives 48 / 16 * 16 = 48, and 32 stays 32. Callers pass
// 16-bit sizes and multiples from 8 to 32, so the sum cannot overflow.
uint32_t RoundUp(uint32_t value, uint32_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

// Each field is checked as it is read, so a segment cut short after a bad
// field gives that field's code, not the end of the data.
uint8_t Parser::ReadFrame(Cursor seg) {
  std::optional<uint8_t> precision = seg.U8();
  if (!precision) return kJpegDataEndedEarly;
  if (*precision != 8) return kJpegPrecisionNot8;
  // These two need no check of their own, because a failed height or width makes the count read
  // fail as well.
  std::optional<uint16_t> height = seg.U16();
  std::optional<uint16_t> width = seg.U16();
  std::optional<uint8_t> count = seg.U8();
  if (!count) return kJpegDataEndedEarly;
  if (*count < 1 || *count > 4) return kJpegBadComponentCount;
  out_->components.len = 0;
  if (!jpeg_component_vec_reserve(&out_->components, *count)) {
    return kJpegDataEndedEarly;
  }
  uint8_t max_h = 1, max_v = 1;
  for (uint8_t i = 0; i < *count; ++i) {
    std::optional<uint8_t> id = seg.U8();
    if (!id) return kJpegDataEndedEarly;
    if (*id > *count) return kJpegComponentIdAboveCount;
    std::optional<uint8_t> factors = seg.U8();
    if (!factors) return kJpegDataEndedEarly;
    uint8_t h = *factors >> 4, v = *factors & 0x0F;
    if (h < 1 || h > 4) return kJpegBadHorizontalSampling;
    if (v < 1 || v > 4) return kJpegBadVerticalSampling;
    std::optional<uint8_t> selector = seg.U8();
    if (!selector) return kJpegDataEndedEarly;
    if (*selector > 3) return kJpegQuantizationSelectorAbove3;
    out_->components.data[out_->components.len++] = {*id, h, v, *selector};
    if (h > max_h) max_h = h;
    if (v > max_v) max_v = v;
  }
  // Stored once all components are in, so a count that ReadScan matches against it also bounds the
  // index into components.
  out_->num_components = *count;
  out_->visible_width = *width;
  out_->visible_height = *height;
  // A size near 65535 rounds up to 65536 or more, which the 16-bit coded
  // size cannot hold: a wrapped value would let a host size its buffers
  // below the picture's.
  const uint32_t coded_width = RoundUp(*width, 8u * max_h);
  const uint32_t coded_height = RoundUp(*height, 8u * max_v);
  if (coded_width > 0xFFFF || coded_height > 0xFFFF) {
    return kJpegCodedSizeAbove65535;
  }
  out_->coded_width = static_cast<uint16_t>(coded_width);
  out_->coded_height = static_cast<uint16_t>(coded_height);
  return kJpegOk;
}

uint8_t Parser::ReadHuffmanTables(Cursor seg) {
  // A segment may hold several tables back to back. The body runs at least once, so an empty
  // segment is an error, not a success.
  do {
    std::optional<uint8_t> class_and_id = seg.U8();
    if (!class_and_id) return kJpegDataEndedEarly;
    uint8_t table_class = *class_and_id >> 4, id = *class_and_id & 0x0F;
    if (table_class > 1) return kJpegHuffmanClassAbove1;
    if (id > 1) return kJpegHuffmanIdAbove1;
    if (seg.left() < 16) return kJpegDataEndedEarly;
    JpegHuffmanTable table = {};
    size_t total = 0;
    for (int i = 0; i < 16; ++i) {
      table.code_length_counts[i] = *seg.U8();
      total += table.code_length_counts[i];
    }
    // Must come before the copy: the counts can add up to 16 * 255 = 4080, while code_values has
    // 162 slots.
    if (total > sizeof(table.code_values)) return kJpegTooManyHuffmanCodes;
    if (total > seg.left()) return kJpegSegmentPastData;
    memcpy(table.code_values, seg.data + seg.pos, total);
    seg.pos += total;
    table.present = 1;
    (table_class == 0 ? out_->dc_tables : out_->ac_tables)[id] = table;
  } while (seg.left() > 0);
  return kJpegOk;
}

uint8_t Parser::ReadQuantizationTables(Cursor seg) {
  do {
    std::optional<uint8_t> precision_and_id = seg.U8();
    if (!precision_and_id) return kJpegDataEndedEarly;
    uint8_t precision = *precision_and_id >> 4, id = *precision_and_id & 0x0F;
    if (precision == 1) return kJpeg16BitQuantizationTable;
    if (precision > 1) return kJpegQuantizationPrecisionAbove1;
    if (id > 3) return kJpegQuantizationIdAbove3;
    if (seg.left() < 64) return kJpegSegmentPastData;
    JpegQuantizationTable& table = out_->quantization_tables[id];
    memcpy(table.values, seg.data + seg.pos, 64);
    seg.pos += 64;
    table.present = 1;
    seen_quantization_table_ = true;
  } while (seg.left() > 0);
  return kJpegOk;
}

uint8_t Parser::ReadScan(Cursor seg) {
  std::optional<uint8_t> count = seg.U8();
  if (!count) return kJpegDataEndedEarly;
  // A scan before any frame header has nothing to match: refused as a
  // mismatch rather than accepted with no components.
  if (*count != out_->num_components || *count == 0) {
    return kJpegScanComponentCountMismatch;
  }
  out_->scan_components.len = 0;
  if (!jpeg_scan_component_vec_reserve(&out_->scan_components, *count)) {
    return kJpegDataEndedEarly;
  }
  for (uint8_t i = 0; i < *count; ++i) {
    std::optional<uint8_t> selector = seg.U8();
    if (!selector) return kJpegDataEndedEarly;
    // Scan components must come in the frame header's order.
    if (*selector != out_->components.data[i].id) {
      return kJpegScanComponentSelectorMismatch;
    }
    std::optional<uint8_t> tables = seg.U8();
    if (!tables) return kJpegDataEndedEarly;
    uint8_t dc = *tables >> 4, ac = *tables & 0x0F;
    if (dc > 1) return kJpegDcSelectorAbove1;
    if (ac > 1) return kJpegAcSelectorAbove1;
    out_->scan_components.data[out_->scan_components.len++] = {*selector, dc,
                                                               ac};
  }
  // `start` needs no check of its own: had it failed, `end` would fail too.
  std::optional<uint8_t> start = seg.U8();
  std::optional<uint8_t> end = seg.U8();
  if (!end) return kJpegDataEndedEarly;
  if (*start != 0 || *end != 63) return kJpegBadSpectralSelection;
  std::optional<uint8_t> approximation = seg.U8();
  if (!approximation) return kJpegDataEndedEarly;
  if (*approximation != 0) return kJpegBadSuccessiveApproximation;
  if (!seen_quantization_table_) return kJpegScanBeforeQuantizationTable;
  return kJpegOk;
}

// Scans the entropy-coded data from `from` to the EOI marker. Stuffed zero
// bytes and restart markers belong to the data; other segments found there
// are stepped over.
uint8_t Parser::FindEndOfScan(size_t from) {
  const uint8_t* d = in_.data;
  size_t size = in_.size;
  size_t i = from;
  while (i < size) {
    if (d[i] != 0xFF) {
      ++i;
      continue;
    }
    // Marks the first FF of a run, so fill bytes before EOI are left out of data_size.
    size_t marker_start = i;
    while (i < size && d[i] == 0xFF) ++i;
    if (i >= size) break;
    uint8_t marker = d[i++];
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == kEoi) {
      out_->data_offset = from;
      out_->data_size = marker_start - from;
      out_->image_size = i;
      return kJpegOk;
    }
    if (size - i < 2) return kJpegSegmentInScanPastEnd;
    size_t length = (d[i] << 8) | d[i + 1];
    if (length < 2) return kJpegSegmentLengthBelow2;
    if (length > size - i) return kJpegSegmentInScanPastEnd;
    // i is at the length bytes, which the length includes, so this lands just after the segment.
    i += length;
  }
  return kJpegNoEoiAfterScan;
}

}  // namespace

extern "C" {

void jpeg_picture_drop(JpegPicture* picture) {
  jpeg_component_vec_drop(&picture->components);
  jpeg_scan_component_vec_drop(&picture->scan_components);
}

uint8_t parse_jpeg_picture(const uint8_t* data, size_t size,
                           JpegPicture* out) {
  // Must precede the reset below, which overwrites the vectors.
  jpeg_picture_drop(out);
  *out = JpegPicture{};
  // Null input is handled as empty and gives kJpegDataEndedEarly.
  if (!data) size = 0;
  out->result = Parser(data, size, out).Run();
  return out->result;
}

}  // extern "C"
