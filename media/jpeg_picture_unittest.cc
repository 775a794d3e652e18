/*
 * Tests the parser on hand-made pictures and on files written by cjpeg. The hand-made ones start
 * as a list of segments, which a case edits, joins and parses, so one change can be tied to one
 * result code. Another test cuts the same picture at each length to check that reads stay inside
 * the data. The tests on real files compare the record with djpeg's trace and a small Python
 * scanner, or patch the frame size to probe the 16-bit limit; they are skipped when a tool is
 * missing.
 */
#include "media/jpeg_picture.h"

#include <cstring>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media/media_test_util.h"

namespace {

using media_test::Bytes;

// Builds FF, the marker, a big-endian length and the payload. The length includes its own two
// bytes, so the 65-byte quantization payload below gets 67, stored as 00 43.
Bytes Segment(uint8_t marker, const Bytes& payload) {
  size_t length = payload.size() + 2;
  Bytes out = {0xFF, marker, static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length & 0xFF)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A small 4:2:0 baseline picture, one segment per element so that cases
// can edit or drop single segments.
enum { kSoi, kDqt, kSof, kDht, kSos, kScan };

// Cases address payload bytes by index, so the layout matters to them. In `sof`, 0 is the
// precision, 1 to 4 are height and width, 5 is the component count, and three bytes per component
// follow: id, sampling factors and quantization selector. In `sos`, 0 is the count, two bytes per
// component follow, and 7 to 9 are spectral start, spectral end and approximation.
std::vector<Bytes> BaselineSegments() {
  Bytes dqt = {0x00};
  for (int i = 0; i < 64; ++i) dqt.push_back(static_cast<uint8_t>(i + 1));
  Bytes sof = {8, 0, 8, 0, 8, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
  // Two tables in one segment. The first is DC table 0 with a single 2-bit code for the value 7,
  // the second AC table 1 with a single 1-bit code for the value 9.
  Bytes dht = {0x00, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7,
               0x11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9};
  Bytes sos = {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0};
  // The scan holds a stuffed zero (FF 00) and a restart marker (FF D3), and neither may end the
  // data. EOI is part of this last element, so its compressed data is 7 of its 9 bytes.
  return {{0xFF, 0xD8},
          Segment(0xDB, dqt),
          Segment(0xC0, sof),
          Segment(0xC4, dht),
          Segment(0xDA, sos),
          {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD3, 0x56, 0xFF, 0xD9}};
}

Bytes Join(const std::vector<Bytes>& segments) {
  Bytes out;
  for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
  return out;
}

struct Parsed {
  // Must start zeroed, because parse_jpeg_picture releases the vectors it finds here before it
  // fills them.
  JpegPicture picture = {};
  Parsed() = default;
  // Not copyable, so that one picture is dropped by one destructor.
  Parsed(const Parsed&) = delete;
  ~Parsed() { jpeg_picture_drop(&picture); }
  uint8_t Parse(const Bytes& data) {
    return parse_jpeg_picture(data.data(), data.size(), &picture);
  }
};

TEST(ParseJpegPicture, BaselineHeaders) {
  std::vector<Bytes> segments = BaselineSegments();
  Bytes data = Join(segments);
  data.push_back(0x99);  // bytes after EOI are not part of the image
  Parsed p;
  ASSERT_EQ(0, p.Parse(data));
  const JpegPicture& j = p.picture;
  EXPECT_EQ(8, j.visible_width);
  EXPECT_EQ(8, j.visible_height);
  // The largest sampling factor is 2, so an MCU is 16 pixels wide and high and 8 rounds up to 16.
  EXPECT_EQ(16, j.coded_width);
  EXPECT_EQ(16, j.coded_height);
  ASSERT_EQ(3, j.num_components);
  ASSERT_EQ(3u, j.components.len);
  EXPECT_EQ(2, j.components.data[0].horizontal_sampling_factor);
  EXPECT_EQ(2, j.components.data[0].vertical_sampling_factor);
  EXPECT_EQ(1, j.components.data[2].quantization_table_selector);
  EXPECT_TRUE(j.quantization_tables[0].present);
  EXPECT_EQ(64, j.quantization_tables[0].values[63]);
  EXPECT_FALSE(j.quantization_tables[1].present);
  EXPECT_TRUE(j.dc_tables[0].present);
  // Index 1 counts the codes that are two bits long.
  EXPECT_EQ(1, j.dc_tables[0].code_length_counts[1]);
  EXPECT_EQ(7, j.dc_tables[0].code_values[0]);
  EXPECT_TRUE(j.ac_tables[1].present);
  EXPECT_EQ(9, j.ac_tables[1].code_values[0]);
  EXPECT_FALSE(j.dc_tables[1].present || j.ac_tables[0].present);
  ASSERT_EQ(3u, j.scan_components.len);
  EXPECT_EQ(1, j.scan_components.data[1].dc_table_selector);
  EXPECT_EQ(1, j.scan_components.data[2].ac_table_selector);
  // The scan is the last segment, and the 1 is the stray byte added after it.
  size_t scan_at = data.size() - 1 - segments[kScan].size();
  EXPECT_EQ(scan_at, j.data_offset);
  EXPECT_EQ(segments[kScan].size() - 2, j.data_size);
  EXPECT_EQ(data.size() - 1, j.image_size);

  // A reused record gets fresh vectors.
  ASSERT_EQ(0, p.Parse(data));
  // Appending to the earlier result would give 6.
  EXPECT_EQ(3u, p.picture.components.len);
}

// Puts `value` at byte `index` of the payload of segment `segment`.
std::function<void(std::vector<Bytes>&)> Poke(int segment, size_t index,
                                              uint8_t value) {
  // Skips FF, the marker and the two length bytes. The stored length is not adjusted, so this
  // suits changes of value, not of size. The lambda captures by value because it outlives this
  // call's arguments.
  return [=](std::vector<Bytes>& s) { s[segment][4 + index] = value; };
}

std::function<void(std::vector<Bytes>&)> Marker(int segment, uint8_t marker) {
  return [=](std::vector<Bytes>& s) { s[segment][1] = marker; };
}

std::function<void(std::vector<Bytes>&)> Replace(int segment, Bytes bytes) {
  return [=](std::vector<Bytes>& s) { s[segment] = bytes; };
}

std::function<void(std::vector<Bytes>&)> InsertBefore(int segment,
                                                      Bytes bytes) {
  // Later segments move up by one, so the enum's indices from `segment` on no longer fit after
  // this edit.
  return [=](std::vector<Bytes>& s) { s.insert(s.begin() + segment, bytes); };
}

TEST(ParseJpegPicture, EveryResultCode) {
  // The segment holds table id 0, sixteen counts that add up to 163, and 163 values. The values
  // are all there, so what fails is the limit of 162 codes, not the segment's length.
  Bytes too_many_codes = {0x00};
  for (int i = 0; i < 15; ++i) too_many_codes.push_back(0);
  too_many_codes.push_back(163);
  too_many_codes.resize(too_many_codes.size() + 163);
  // The first byte is read as precision 0 and id 1, which leaves 63 values where 64 are needed.
  Bytes short_dqt(64, 1);
  // The codes are written as numbers, so renumbering JpegResult fails here. The cases reach 1 to
  // 28; 29 is left to the coded size test below. Where an edit erases a segment, later indices
  // drop by one, which is why the scan without a frame is replaced at kSos - 1. That scan names 0
  // components, equal to the count in a cleared record, so it is the separate test for zero that
  // refuses it.
  struct Case {
    const char* name;
    std::function<void(std::vector<Bytes>&)> edit;
    uint8_t code;
  } cases[] = {
      {"one byte", [](auto& s) { s = {{0xFF}}; }, 1},
      {"ends after a marker", [](auto& s) { s.resize(1); s.push_back({0xFF, 0xE0, 0}); }, 1},
      {"segment past the data", [](auto& s) { s.resize(1); s.push_back({0xFF, 0xE0, 0, 9, 1}); }, 2},
      {"quantization table past its segment", Replace(kDqt, Segment(0xDB, short_dqt)), 2},
      {"Huffman values past the segment", Replace(kDht, Segment(0xC4, {0x00, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1})), 2},
      {"precision 12", Poke(kSof, 0, 12), 3},
      {"no components", Replace(kSof, Segment(0xC0, {8, 0, 8, 0, 8, 0})), 4},
      {"five components", Poke(kSof, 5, 5), 4},
      {"component id 4 of 3", Poke(kSof, 6, 4), 5},
      {"horizontal factor 5", Poke(kSof, 7, 0x52), 6},
      {"horizontal factor 0", Poke(kSof, 7, 0x02), 6},
      {"vertical factor 0", Poke(kSof, 7, 0x20), 7},
      {"vertical factor 5", Poke(kSof, 7, 0x25), 7},
      {"quantization precision 2", Poke(kDqt, 0, 0x20), 8},
      {"16-bit quantization table", Poke(kDqt, 0, 0x10), 9},
      {"quantization id 4", Poke(kDqt, 0, 0x04), 10},
      {"Huffman class 2", Poke(kDht, 0, 0x20), 11},
      {"Huffman id 2", Poke(kDht, 0, 0x02), 12},
      {"163 Huffman codes", Replace(kDht, Segment(0xC4, too_many_codes)), 13},
      {"restart interval of 3 bytes", InsertBefore(kSos, Segment(0xDD, {0, 1, 2})), 14},
      {"scan of 2 components", Replace(kSos, Segment(0xDA, {2, 1, 0, 2, 0x11, 0, 63, 0})), 15},
      {"scan before any frame", [](auto& s) { s.erase(s.begin() + kSof); s[kSos - 1] = Segment(0xDA, {0, 0, 63, 0}); }, 15},
      {"scan selector differs", Poke(kSos, 3, 3), 16},
      {"DC selector 2", Poke(kSos, 2, 0x20), 17},
      {"AC selector 2", Poke(kSos, 2, 0x02), 18},
      {"spectral end 62", Poke(kSos, 8, 62), 19},
      {"spectral start 1", Poke(kSos, 7, 1), 19},
      {"successive approximation", Poke(kSos, 9, 0x10), 20},
      {"segment length 1", InsertBefore(kDqt, {0xFF, 0xE0, 0, 1}), 21},
      {"segment length 1 inside the scan", Replace(kScan, {1, 0xFF, 0xC4, 0, 1, 0xFF, 0xD9}), 21},
      {"segment inside the scan past the end", Replace(kScan, {1, 0xFF, 0xC4, 0, 9, 1}), 22},
      {"length cut inside the scan", Replace(kScan, {1, 0xFF, 0xC4, 0}), 22},
      {"no EOI", Replace(kScan, {1, 2, 3}), 23},
      {"scan ends on a fill byte", Replace(kScan, {1, 2, 0xFF}), 23},
      {"no SOI", Replace(kSoi, {0xFF, 0xD9}), 24},
      {"no marker byte", InsertBefore(kDqt, {0x00}), 25},
      {"progressive frame", Marker(kSof, 0xC2), 26},
      {"arithmetic frame", Marker(kSof, 0xC9), 26},
      {"lossless frame", Marker(kSof, 0xC3), 26},
      {"scan before a quantization table", [](auto& s) { s.erase(s.begin() + kDqt); }, 27},
      {"quantization selector 4", Poke(kSof, 8, 4), 28},
      // Each field is checked as it is read: a bad field in a segment cut
      // short after it gives its own code, not that the data ended.
      {"precision 12, nothing after", Replace(kSof, Segment(0xC0, {12})), 3},
      {"component id 9 of 1, cut after it", Replace(kSof, Segment(0xC0, {8, 0, 8, 0, 8, 1, 9})), 5},
      {"horizontal factor 5, cut after it", Replace(kSof, Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x52})), 6},
      {"vertical factor 5, cut after it", Replace(kSof, Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x15})), 7},
      {"scan selector differs, cut after it", Replace(kSos, Segment(0xDA, {3, 9})), 16},
      {"spectral end 62, cut after it", Replace(kSos, Segment(0xDA, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 62})), 19},
      {"good fields, cut", Replace(kSof, Segment(0xC0, {8, 0, 8, 0, 8, 1, 1, 0x11})), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that edits do not add up.
    std::vector<Bytes> segments = BaselineSegments();
    c.edit(segments);
    Parsed p;
    EXPECT_EQ(c.code, p.Parse(Join(segments)));
  }
}

TEST(ParseJpegPicture, SegmentsThatAreSteppedOver) {
  std::vector<Bytes> segments = BaselineSegments();
  // Application data, a comment, fill bytes before a marker and a segment
  // between the scan data and EOI are all stepped over.
  segments.insert(segments.begin() + kDqt, Segment(0xE1, {1, 2, 3}));
  segments.insert(segments.begin() + kDqt, Segment(0xFE, {'h', 'i'}));
  // Inserted last at the same place, so this comes first after SOI. Joined with the comment
  // segment it reads FF FF FF FE, a marker with two fill bytes.
  segments.insert(segments.begin() + kDqt, {0xFF, 0xFF});
  // FF DC 00 04 00 08 is a whole segment inside the scan, and the FF after 34 that precedes FF D9
  // is fill.
  segments.back() = {0x12, 0xFF, 0xDC, 0, 4, 0, 8, 0x34, 0xFF, 0xFF, 0xD9};
  Bytes data = Join(segments);
  Parsed p;
  ASSERT_EQ(0, p.Parse(data));
  EXPECT_EQ(data.size(), p.picture.image_size);
  // One data byte, the six bytes of the inner segment and one more data byte. The fill byte before
  // EOI is not counted, though image_size includes it.
  EXPECT_EQ(8u, p.picture.data_size);
}

TEST(ParseJpegPicture, EveryTruncationStopsInsideTheData) {
  Bytes data = Join(BaselineSegments());
  size_t scan_at = data.size() - BaselineSegments()[kScan].size();
  // Stops one short of the full size, since the whole picture parses without error.
  for (size_t n = 0; n < data.size(); ++n) {
    SCOPED_TRACE(n);
    // A copy of exactly n bytes, so that a read past it is caught by the
    // address sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    memcpy(copy.get(), data.data(), n);
    JpegPicture picture = {};
    uint8_t code = parse_jpeg_picture(copy.get(), n, &picture);
    jpeg_picture_drop(&picture);
    // Before the scan data, a cut inside a payload gives 2, and a cut at a segment boundary or
    // inside a marker or length gives 1. From scan_at on, the headers are complete and just EOI is
    // missing, even when nothing of the scan is left.
    if (n < scan_at) {
      EXPECT_TRUE(code == 1 || code == 2) << int{code};
    } else {
      EXPECT_EQ(23, code);
    }
  }
}

struct HeaderInfo {
  // A size or count missing from the trace stays -1, which no unsigned field of the record can
  // equal. The restart interval starts at 0 because a file without one has no such line, and the
  // parser reports 0 for it as well.
  int width = -1, height = -1, components = -1, restart_interval = 0;
  std::vector<std::pair<int, int>> sampling;
};

// What libjpeg-turbo's own header reader reports in its trace output.
HeaderInfo ReadWithDjpeg(const std::string& path) {
  HeaderInfo info;
  // The repeated -v raises the trace level. The trace goes to standard error, hence the
  // redirection, while the decoded picture is thrown away.
  std::optional<std::string> trace =
      media_test::Run("djpeg -v -v -outfile /dev/null " + path + " 2>&1");
  if (!trace) return info;
  std::smatch m;
  std::string text = *trace;
  if (std::regex_search(text, m, std::regex(
          R"(Start Of Frame 0xc0: width=(\d+), height=(\d+), components=(\d+))"))) {
    info.width = std::stoi(m[1]);
    info.height = std::stoi(m[2]);
    info.components = std::stoi(m[3]);
  }
  std::regex component(R"(Component \d+: (\d+)hx(\d+)v)");
  // Keeps the order of the trace, since the test compares components by index.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), component);
       it != std::sregex_iterator(); ++it) {
    info.sampling.push_back({std::stoi((*it)[1]), std::stoi((*it)[2])});
  }
  if (std::regex_search(text, m, std::regex(R"(Define Restart Interval (\d+))"))) {
    info.restart_interval = std::stoi(m[1]);
  }
  return info;
}

// An independent marker scanner: offset of the first scan's data, its size
// up to EOI and the image size.
constexpr char kPythonScanner[] = R"(
import sys
d = open(sys.argv[1], 'rb').read()
i = 2
while d[i + 1] != 0xDA:
    i += 2 + (d[i + 2] << 8 | d[i + 3])
start = i + 2 + (d[i + 2] << 8 | d[i + 3])
j = start
while not (d[j] == 0xFF and d[j + 1] == 0xD9):
    j += 1
print(start, j - start, j + 2)
)";

TEST(ParseJpegPicture, MatchesLibjpegTurbo) {
  for (const char* tool : {"cjpeg", "djpeg", "python3"}) {
    if (!media_test::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  media_test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // The - 1 leaves out the string's terminating zero, which would otherwise end up in the script.
  ASSERT_TRUE(media_test::WriteFile(dir.File("scan.py"),
                                    Bytes(kPythonScanner, kPythonScanner +
                                                             sizeof(kPythonScanner) - 1)));
  // The coded sizes follow from the sampling. With 2x1 an MCU is 16 by 8, so 33x17 becomes 48x24.
  // The default 4:2:0 gives 16 by 16, so 40x24 becomes 48x32. Grayscale uses 8 by 8, so 13x9
  // becomes 16x16. The B in "3B" counts the restart interval in MCUs instead of rows. Progressive
  // and arithmetic files must be refused with 26.
  struct Case {
    const char* options;
    int w, h;
    uint8_t code;
    int coded_w, coded_h, restart;
  } cases[] = {
      {"", 8, 8, 0, 16, 16, 0},
      {"-sample 1x1", 8, 8, 0, 8, 8, 0},
      {"-sample 2x1", 33, 17, 0, 48, 24, 0},
      {"-grayscale", 13, 9, 0, 16, 16, 0},
      {"-restart 3B", 40, 24, 0, 48, 32, 3},
      {"-quality 100 -optimize", 64, 48, 0, 64, 48, 0},
      {"-progressive", 8, 8, 26, 0, 0, 0},
      {"-arithmetic", 8, 8, 26, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::string ppm = dir.File("in.ppm"), jpg = dir.File("out.jpg");
    ASSERT_TRUE(media_test::WriteFile(ppm, media_test::Ppm(c.w, c.h)));
    ASSERT_TRUE(media_test::Run(std::string("cjpeg ") + c.options +
                                " -outfile " + jpg + " " + ppm));
    Bytes data = media_test::ReadFile(jpg);
    Parsed p;
    ASSERT_EQ(c.code, p.Parse(data));
    // A refused file has no sizes to compare.
    if (c.code != 0) continue;
    const JpegPicture& j = p.picture;
    EXPECT_EQ(c.coded_w, j.coded_width);
    EXPECT_EQ(c.coded_h, j.coded_height);
    EXPECT_EQ(c.restart, j.restart_interval);

    HeaderInfo info = ReadWithDjpeg(jpg);
    EXPECT_EQ(info.width, j.visible_width);
    EXPECT_EQ(info.height, j.visible_height);
    EXPECT_EQ(info.components, j.num_components);
    EXPECT_EQ(info.restart_interval, j.restart_interval);
    // Asserted, not just expected, because the loop below indexes both lists by the same counter.
    ASSERT_EQ(info.sampling.size(), j.components.len);
    for (size_t i = 0; i < j.components.len; ++i) {
      EXPECT_EQ(info.sampling[i].first, j.components.data[i].horizontal_sampling_factor);
      EXPECT_EQ(info.sampling[i].second, j.components.data[i].vertical_sampling_factor);
    }

    // The script takes the first FF D9 after the scan header as the end. It knows nothing of fill
    // bytes or segments inside a scan, so it agrees with the parser on files that have neither.
    std::optional<std::string> scanned =
        media_test::Run("python3 " + dir.File("scan.py") + " " + jpg);
    ASSERT_TRUE(scanned);
    std::istringstream in(*scanned);
    // In the order the script prints them.
    size_t offset, size, total;
    in >> offset >> size >> total;
    EXPECT_EQ(offset, j.data_offset);
    EXPECT_EQ(size, j.data_size);
    EXPECT_EQ(total, j.image_size);
  }
}

}  // namespace

// The coded size is the visible size rounded up to whole MCUs; a frame
// whose rounded size does not fit in 16 bits is refused rather than given
// a wrapped one. The frame header of a small picture is given the sizes.
TEST(ParseJpegPicture, CodedSizesUpToTheLargest16BitValue) {
  for (const char* tool : {"cjpeg"}) {
    if (!media_test::HaveTool(tool)) GTEST_SKIP() << tool << " is missing";
  }
  media_test::ScratchDir dir;
  ASSERT_TRUE(dir.ok());
  // 65528 is 8 * 8191, the largest multiple of 8 that fits in 16 bits, so one pixel more rounds up
  // to 65536 and is refused. With the default 16-pixel MCU the limit is 65520, which is 16 * 4095.
  // Width and height are each tried, since either alone must be enough to refuse the frame.
  struct Case {
    const char* options;
    uint16_t w, h;
    uint8_t code;
    int coded_w, coded_h;
  } cases[] = {
      {"-sample 1x1", 65528, 8, 0, 65528, 8},
      {"-sample 1x1", 65529, 8, 29, 0, 0},
      {"-sample 1x1", 65535, 8, 29, 0, 0},
      {"-sample 1x1", 8, 65535, 29, 0, 0},
      {"", 65520, 65520, 0, 65520, 65520},
      {"", 65521, 8, 29, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options << " " << c.w << "x" << c.h);
    std::string ppm = dir.File("in.ppm"), jpg = dir.File("out.jpg");
    // The picture stays 8x8 and just its header is patched. This works because the parser never
    // compares the amount of scan data with the frame size.
    ASSERT_TRUE(media_test::WriteFile(ppm, media_test::Ppm(8, 8)));
    ASSERT_TRUE(media_test::Run(std::string("cjpeg ") + c.options +
                                " -outfile " + jpg + " " + ppm));
    Bytes data = media_test::ReadFile(jpg);
    size_t sof = 0;
    // The bound of nine keeps the size bytes patched below, at offsets 5 to 8, inside the data.
    while (sof + 9 < data.size() && !(data[sof] == 0xFF && data[sof + 1] == 0xC0))
      ++sof;
    ASSERT_LT(sof + 9, data.size());
    // FF C0, length, precision, height, width.
    data[sof + 5] = static_cast<uint8_t>(c.h >> 8);
    data[sof + 6] = static_cast<uint8_t>(c.h & 0xFF);
    data[sof + 7] = static_cast<uint8_t>(c.w >> 8);
    data[sof + 8] = static_cast<uint8_t>(c.w & 0xFF);
    Parsed p;
    ASSERT_EQ(c.code, p.Parse(data));
    // ReadFrame stores the visible size before the limit check and the coded size after it, so a
    // refused frame has no coded size to compare.
    if (c.code != 0) continue;
    EXPECT_EQ(c.w, p.picture.visible_width);
    EXPECT_EQ(c.coded_w, p.picture.coded_width);
    EXPECT_EQ(c.coded_h, p.picture.coded_height);
  }
}
