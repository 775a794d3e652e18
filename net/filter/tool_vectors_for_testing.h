// Tests only: compressed vectors made by the system's command-line tools
// (gzip, brotli, zstd, python3's zlib) while the test runs.

#ifndef NET_FILTER_TOOL_VECTORS_FOR_TESTING_H_
#define NET_FILTER_TOOL_VECTORS_FOR_TESTING_H_

#include <string>
#include <string_view>

#include "base/files/file_util.h"
#include "base/files/scoped_temp_dir.h"
#include "base/process/run_tool_for_testing.h"

namespace net {

// Runs `pipeline` through /bin/sh with `input` on its standard input and
// returns its standard output; false when the tool failed.
[[nodiscard]] inline bool RunToolPipeline(std::string_view pipeline,
                                          std::string_view input,
                                          std::string* output) {
  base::ScopedTempDir dir;
  if (!dir.CreateUniqueTempDir("filter_vectors")) return false;
  if (!base::WriteFile(dir.GetPath().Append("in"), input)) return false;
  const std::string command = "(" + std::string(pipeline) + ") < in > out";
  if (base::RunToolForTesting({"/bin/sh", "-c", command}, dir.GetPath()) != 0) {
    return false;
  }
  return base::ReadFileToString(dir.GetPath().Append("out"), output);
}

// Text with long repeats and some variety: compresses well, and inflating
// it takes long back-references.
inline std::string SampleBody(size_t size) {
  std::string body;
  unsigned state = 12345;
  while (body.size() < size) {
    state = state * 1103515245u + 12345u;
    const unsigned kind = (state >> 16) % 4;
    if (kind == 0) {
      body.append(300 + (state >> 8) % 700, 'a' + (state >> 20) % 26);
    } else {
      body += "line " + std::to_string(state % 100000) + " of the sample\n";
    }
  }
  body.resize(size);
  return body;
}

// python3 with its zlib: bare deflate data of the standard input.
inline constexpr std::string_view kRawDeflatePipeline =
    "python3 -c \"import sys, zlib; c = zlib.compressobj(9, zlib.DEFLATED, "
    "-15); sys.stdout.buffer.write(c.compress(sys.stdin.buffer.read()) + "
    "c.flush())\"";
// The same with zlib's wrapper.
inline constexpr std::string_view kZlibPipeline =
    "python3 -c \"import sys, zlib; "
    "sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))\"";

}  // namespace net

#endif  // NET_FILTER_TOOL_VECTORS_FOR_TESTING_H_
