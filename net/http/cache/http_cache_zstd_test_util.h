// Tests only: Zstandard frames made by the zstd command-line tool.

#ifndef NET_HTTP_CACHE_HTTP_CACHE_ZSTD_TEST_UTIL_H_
#define NET_HTTP_CACHE_HTTP_CACHE_ZSTD_TEST_UTIL_H_

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "base/process/run_tool_for_testing.h"

namespace net::test {

// `body` compressed by "zstd -q" with `options`; empty when the tool fails.
inline std::string ZstdCompress(const std::string& body,
                                const std::vector<std::string>& options = {}) {
  base::ScopedTempDir dir;
  if (!dir.CreateUniqueTempDir("zstd")) return "";
  std::ofstream(dir.GetPath().Append("in").value(), std::ios::binary) << body;
  std::vector<std::string> argv = {"zstd", "-q", "-f"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-o", "out", "in"});
  if (base::RunToolForTesting(argv, dir.GetPath()) != 0) return "";
  std::ifstream out(dir.GetPath().Append("out").value(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(out), {});
}

// Text that compresses well but not to nothing.
inline std::string CompressibleBody(size_t size) {
  std::string body;
  for (size_t i = 0; body.size() < size; ++i)
    body += "line " + std::to_string(i * 7919 % 1000) + " of the body\n";
  body.resize(size);
  return body;
}

}  // namespace net::test

#endif  // NET_HTTP_CACHE_HTTP_CACHE_ZSTD_TEST_UTIL_H_
