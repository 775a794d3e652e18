// Helpers of the media tests: a scratch directory, running the command-line
// tools that make the fixtures, and file access.

#ifndef MEDIA_MEDIA_TEST_UTIL_H_
#define MEDIA_MEDIA_TEST_UTIL_H_

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace media_test {

using Bytes = std::vector<uint8_t>;

inline bool HaveTool(const std::string& name) {
  std::string cmd = "command -v " + name + " >/dev/null 2>&1";
  return system(cmd.c_str()) == 0;
}

// Runs `cmd` under /bin/sh and returns its standard output, or nothing when
// it exits with a failure.
[[nodiscard]] inline std::optional<std::string> Run(const std::string& cmd) {
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

[[nodiscard]] inline bool WriteFile(const std::string& path,
                                    const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()),
            static_cast<std::streamsize>(data.size()));
  return out.good();
}

// A directory that lives as long as the object.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/media_test_XXXXXX";
    if (mkdtemp(tmpl)) path_ = tmpl;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
          return remove(p);
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  bool ok() const { return !path_.empty(); }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A binary PPM of w x h pixels with a simple gradient, as cjpeg reads it.
inline Bytes Ppm(int w, int h) {
  std::string head =
      "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  Bytes out(head.begin(), head.end());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      out.push_back(static_cast<uint8_t>(x * 255 / (w > 1 ? w - 1 : 1)));
      out.push_back(static_cast<uint8_t>(y * 255 / (h > 1 ? h - 1 : 1)));
      out.push_back(static_cast<uint8_t>((x + y) * 7));
    }
  }
  return out;
}

}  // namespace media_test

#endif  // MEDIA_MEDIA_TEST_UTIL_H_
