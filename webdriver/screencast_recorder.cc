#include "webdriver/screencast_recorder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/base64.h"
#include "base/files/file_util.h"

namespace webdriver {

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1a\n", 8);
// The last frame, with no frame after it to time it, is shown this long.
constexpr int kLastFrameMs = 100;

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xffffffffu;
  for (unsigned char c : bytes) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xffffffffu;
}

void AppendU32(uint32_t value, std::string* out) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(static_cast<char>((value >> shift) & 0xff));
}

void AppendU16(uint16_t value, std::string* out) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value & 0xff));
}

uint32_t ReadU32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void AppendChunk(std::string_view type, std::string_view data,
                 std::string* out) {
  AppendU32(static_cast<uint32_t>(data.size()), out);
  std::string typed(type);
  typed.append(data);
  out->append(typed);
  AppendU32(Crc32(typed), out);
}

// A PNG's header data and image data (its IDAT chunks, joined).
struct PngParts {
  std::string header;
  std::string image;
};

std::optional<PngParts> SplitPng(std::string_view png) {
  if (!png.starts_with(kPngSignature)) return std::nullopt;
  PngParts parts;
  size_t at = kPngSignature.size();
  while (at + 12 <= png.size()) {
    uint32_t length = ReadU32(png, at);
    if (length > png.size() - at - 12) return std::nullopt;
    std::string_view type = png.substr(at + 4, 4);
    std::string_view data = png.substr(at + 8, length);
    if (type == "IHDR") parts.header.assign(data);
    if (type == "IDAT") parts.image.append(data);
    if (type == "IEND") break;
    at += 12 + length;
  }
  if (parts.header.size() != 13 || parts.image.empty()) return std::nullopt;
  return parts;
}

// The frame control chunk's data: the frame covers the whole image.
std::string FrameControl(uint32_t sequence, std::string_view header,
                         int delay_ms) {
  std::string data;
  AppendU32(sequence, &data);
  data.append(header.substr(0, 8));  // width and height
  AppendU32(0, &data);               // x offset
  AppendU32(0, &data);               // y offset
  AppendU16(static_cast<uint16_t>(std::min(delay_ms, 65535)), &data);
  AppendU16(1000, &data);            // the delay is in milliseconds
  data.push_back(0);                 // dispose: none
  data.push_back(0);                 // blend: source
  return data;
}

}  // namespace

bool AssembleAnimatedPng(const std::vector<ScreencastFrame>& frames,
                         std::string* out, std::string* error) {
  std::vector<PngParts> parts;
  for (const ScreencastFrame& frame : frames) {
    std::optional<PngParts> split = SplitPng(frame.png);
    if (!split) {
      *error = "a frame is not a PNG image";
      return false;
    }
    // Every frame covers the whole canvas, so it has the first's header.
    if (!parts.empty() && split->header != parts[0].header) {
      *error = "a frame differs in size or pixel format from the first";
      return false;
    }
    parts.push_back(std::move(*split));
  }
  if (parts.empty()) {
    *error = "the recording has no frames";
    return false;
  }
  std::string png(kPngSignature);
  AppendChunk("IHDR", parts[0].header, &png);
  std::string control;
  AppendU32(static_cast<uint32_t>(parts.size()), &control);
  AppendU32(0, &control);  // played in a loop
  AppendChunk("acTL", control, &png);
  uint32_t sequence = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    AppendChunk("fcTL", FrameControl(sequence++, parts[0].header,
                                     frames[i].delay_ms),
                &png);
    if (i == 0) {
      AppendChunk("IDAT", parts[i].image, &png);
      continue;
    }
    std::string data;
    AppendU32(sequence++, &data);
    data.append(parts[i].image);
    AppendChunk("fdAT", data, &png);
  }
  AppendChunk("IEND", "", &png);
  *out = std::move(png);
  return true;
}

bool IsScreencastId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex && c != '-') return false;
  }
  return true;
}

ScreencastRecorder::ScreencastRecorder() = default;
ScreencastRecorder::~ScreencastRecorder() = default;

base::FilePath ScreencastRecorder::PathFor(const base::FilePath& directory,
                                           std::string_view id) {
  return directory.Append("screencast-" + std::string(id) + ".png");
}

CommandStatus ScreencastRecorder::OnMapperMessage(
    const base::DictValue& payload, const base::FilePath& directory) {
  const std::string* method = base::DictFindString(payload, "method");
  const base::DictValue* params = base::DictFindDict(payload, "params");
  const std::string* id =
      params ? base::DictFindString(*params, "screencast") : nullptr;
  if (!method || !id || !IsScreencastId(*id))
    return CommandStatus::UnknownError("malformed screencast message");
  if (*method == "frame") return AddFrame(*id, *params);
  if (*method == "stop") return Stop(*id, directory);
  return CommandStatus::UnknownError("unknown screencast message " + *method);
}

CommandStatus ScreencastRecorder::AddFrame(const std::string& id,
                                           const base::DictValue& params) {
  const std::string* data = base::DictFindString(params, "data");
  std::optional<double> timestamp = base::DictFindDouble(params, "timestamp");
  std::string png;
  if (!data || !timestamp || !base::DecodeBase64(*data, &png))
    return CommandStatus::UnknownError("malformed screencast frame");
  Recording& recording = recordings_[id];
  if (recording.bytes + png.size() > kMaxRecordingBytes) return CommandStatus();
  // The frame before is shown until this one comes.
  if (!recording.frames.empty()) {
    double shown = (*timestamp - recording.last_timestamp) * 1000;
    recording.frames.back().delay_ms =
        shown > 0 ? static_cast<int>(std::lround(shown)) : 0;
  }
  recording.last_timestamp = *timestamp;
  recording.bytes += png.size();
  recording.frames.push_back({std::move(png), kLastFrameMs});
  return CommandStatus();
}

CommandStatus ScreencastRecorder::Stop(const std::string& id,
                                       const base::FilePath& directory) {
  auto found = recordings_.find(id);
  Recording recording;
  if (found != recordings_.end()) {
    recording = std::move(found->second);
    recordings_.erase(found);
  }
  if (directory.empty())
    return CommandStatus::UnknownError("no directory for screencast " + id);
  std::string png;
  std::string error;
  if (!AssembleAnimatedPng(recording.frames, &png, &error))
    return CommandStatus::UnknownError("screencast " + id + ": " + error);
  if (!base::WriteFile(PathFor(directory, id), png))
    return CommandStatus::UnknownError("unable to write screencast " + id);
  return CommandStatus();
}

}  // namespace webdriver
