#include "webdriver/screencast_recorder.h"

#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/json/json_reader.h"
#include "gtest/gtest.h"

namespace webdriver {
namespace {

// The chunks of a grey PNG `width` pixels wide and one high, its image
// data standing for `shade`: enough for the assembler, which copies image
// data without decoding it.
std::string TinyPng(uint32_t width, char shade) {
  auto u32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return u32(static_cast<uint32_t>(data.size())) + type + data + u32(0);
  };
  std::string header = u32(width) + u32(1) + std::string{8, 0, 0, 0, 0};
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) +
         chunk("IDAT", std::string("data") + shade) + chunk("IEND", "");
}

// The chunks of a PNG: type and data.
using ChunkList = std::vector<std::pair<std::string, std::string>>;

ChunkList Chunks(const std::string& png) {
  ChunkList out;
  for (size_t at = 8; at + 12 <= png.size();) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
      length = (length << 8) | static_cast<unsigned char>(png[at + i]);
    out.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
    at += 12 + length;
  }
  return out;
}

TEST(ScreencastRecorderTest, AssemblesFramesIntoAnAnimatedPng) {
  std::string out;
  std::string error;
  ASSERT_TRUE(AssembleAnimatedPng(
      {{TinyPng(1, 'a'), 40}, {TinyPng(1, 'b'), 70000}}, &out, &error))
      << error;
  std::vector<std::string> types;
  for (const auto& [type, data] : Chunks(out)) types.push_back(type);
  EXPECT_EQ((std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL",
                                      "fdAT", "IEND"}),
            types);
  auto chunks = Chunks(out);
  // Two frames, looped; the second frame's data follows its sequence
  // number; delays are in milliseconds, capped at what the field holds.
  EXPECT_EQ(std::string("\0\0\0\2\0\0\0\0", 8), chunks[1].second);
  EXPECT_EQ("dataa", chunks[3].second);
  EXPECT_EQ(std::string("\0\0\0\2datab", 9), chunks[5].second);
  EXPECT_EQ(std::string("\0\x28\x03\xe8", 4), chunks[2].second.substr(20, 4));
  EXPECT_EQ(std::string("\xff\xff\x03\xe8", 4), chunks[4].second.substr(20, 4));
  // Each chunk's CRC covers its type and data: IEND's is the known one.
  EXPECT_EQ(std::string("\xae\x42\x60\x82", 4), out.substr(out.size() - 4));
}

TEST(ScreencastRecorderTest, RefusesWhatCannotBeOneAnimation) {
  struct Case {
    std::vector<ScreencastFrame> frames;
    const char* error;
  } cases[] = {
      {{}, "the recording has no frames"},
      {{{"not a png", 10}}, "a frame is not a PNG image"},
      {{{TinyPng(1, 'a'), 10}, {TinyPng(2, 'b'), 10}},
       "a frame differs in size or pixel format from the first"},
  };
  for (const Case& test : cases) {
    std::string out;
    std::string error;
    EXPECT_FALSE(AssembleAnimatedPng(test.frames, &out, &error));
    EXPECT_EQ(test.error, error);
  }
}

TEST(ScreencastRecorderTest, WritesARecordingWhenTheMapperStopsIt) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  ScreencastRecorder recorder;
  const std::string id = "0a1b2c3d-0000-4000-8000-00000000000f";
  auto message = [&](const std::string& method, const std::string& extra) {
    std::optional<base::DictValue> payload = base::JsonReadDict(
        R"({"method": ")" + method + R"(", "params": {"screencast": ")" + id +
            "\"" + extra + "}}",
        base::JSON_READ_STRICT);
    EXPECT_TRUE(payload);
    return recorder.OnMapperMessage(*payload, dir.GetPath());
  };
  const std::string frame = base::EncodeBase64(TinyPng(1, 'a'));
  EXPECT_TRUE(message("frame", R"(, "data": ")" + frame +
                                   R"(", "timestamp": 10.0)").IsOk());
  EXPECT_TRUE(message("frame", R"(, "data": ")" + frame +
                                   R"(", "timestamp": 10.25)").IsOk());
  EXPECT_EQ(1u, recorder.RecordingCount());
  EXPECT_TRUE(message("stop", "").IsOk());
  EXPECT_EQ(0u, recorder.RecordingCount());
  std::string written;
  ASSERT_TRUE(base::ReadFileToString(
      ScreencastRecorder::PathFor(dir.GetPath(), id), &written));
  auto chunks = Chunks(written);
  ASSERT_EQ(7u, chunks.size());
  // The first frame is shown until the second came, 250 ms later.
  EXPECT_EQ(std::string("\0\xfa\x03\xe8", 4), chunks[2].second.substr(20, 4));

  // Stopping again finds no frames; a name that is no id is refused.
  EXPECT_FALSE(message("stop", "").IsOk());
  std::optional<base::DictValue> bad = base::JsonReadDict(
      R"({"method": "stop", "params": {"screencast": "../x"}})",
      base::JSON_READ_STRICT);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(recorder.OnMapperMessage(*bad, dir.GetPath()).IsOk());
  EXPECT_FALSE(base::PathExists(dir.GetPath().Append("x")));
}

}  // namespace
}  // namespace webdriver
