// Screencast recordings of a BiDi session. The mapper runs in a page and
// has no files to write: it hands each recording's frames (PNG images, as
// the browser paints them) to the server on its "/screencast" channel, and
// the server writes the recording, when it stops, as an animated PNG in
// the session's temporary directory.

#ifndef WEBDRIVER_SCREENCAST_RECORDER_H_
#define WEBDRIVER_SCREENCAST_RECORDER_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/values.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

// One frame of a recording: a PNG image and how long it is shown.
struct ScreencastFrame {
  std::string png;
  int delay_ms = 0;
};

// Assembles frames of one size and pixel format into an animated PNG:
// false, with `*error` set, when there is no frame or one is no such PNG.
bool AssembleAnimatedPng(const std::vector<ScreencastFrame>& frames,
                         std::string* out, std::string* error);

// Whether `id` may name a recording (and so a file): a UUID's letters only.
bool IsScreencastId(std::string_view id);

class ScreencastRecorder {
 public:
  // Frames past this many bytes in one recording are dropped: the
  // recording ends there.
  static constexpr size_t kMaxRecordingBytes = 256u << 20;

  ScreencastRecorder();
  ~ScreencastRecorder();

  // The file of recording `id` in `directory`.
  static base::FilePath PathFor(const base::FilePath& directory,
                                std::string_view id);

  // One message of the mapper: {"method": "frame", "params": {"screencast",
  // "data" (base64), "timestamp" (seconds)}} or {"method": "stop",
  // "params": {"screencast"}}; a stop writes the file into `directory`.
  CommandStatus OnMapperMessage(const base::DictValue& payload,
                                const base::FilePath& directory);

  size_t RecordingCount() const { return recordings_.size(); }

 private:
  struct Recording {
    std::vector<ScreencastFrame> frames;
    double last_timestamp = 0;
    size_t bytes = 0;
  };

  CommandStatus AddFrame(const std::string& id, const base::DictValue& params);
  CommandStatus Stop(const std::string& id, const base::FilePath& directory);

  std::map<std::string, Recording> recordings_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_SCREENCAST_RECORDER_H_
