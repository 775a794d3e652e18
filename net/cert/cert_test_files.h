// Test-only: the keys, signatures and certificates that
// testdata/make_cert_test_files.sh makes with the openssl command, and a
// way to ask that command about bytes a test made.

#ifndef NET_CERT_CERT_TEST_FILES_H_
#define NET_CERT_CERT_TEST_FILES_H_

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace net::test {

inline std::string ReadFileOrEmpty(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

inline void WriteFile(const std::filesystem::path& path,
                      std::span<const uint8_t> bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// The directory that a script of testdata makes, run as
//   sh SCRIPT STAGING_DIRECTORY
// Each test runs in a process of its own, so the files are made once per
// version of the script: the directory is named by a hash of its text and
// appears by an atomic rename, which concurrent test processes race for
// harmlessly. Empty when the script fails.
inline std::filesystem::path GenerateCertTestDir(const std::string& script_name) {
  namespace fs = std::filesystem;
  const fs::path script = fs::path(ZV_CERT_TESTDATA_DIR) / script_name;
  const fs::path cache = ZV_CERT_TEST_FILES_CACHE;
  const fs::path final_dir =
      cache / (script_name + "-" +
               std::to_string(std::hash<std::string>{}(ReadFileOrEmpty(script))));
  if (fs::exists(final_dir / "done")) return final_dir;
  fs::create_directories(cache);
  const fs::path staging =
      cache / ("staging-" + script_name + "-" + std::to_string(getpid()));
  fs::remove_all(staging);
  const std::string command = "sh '" + script.string() + "' '" +
                              staging.string() + "' 2>'" +
                              (cache / (script_name + ".log")).string() + "'";
  if (std::system(command.c_str()) != 0) return fs::path();
  std::ofstream(staging / "done") << "ok\n";
  std::error_code error;
  fs::rename(staging, final_dir, error);
  if (error) fs::remove_all(staging);  // another process won the race
  return final_dir;
}

inline const std::filesystem::path& CertTestFilesDir() {
  static const std::filesystem::path dir =
      GenerateCertTestDir("make_cert_test_files.sh");
  return dir;
}

inline std::string ReadTestFile(const std::string& name) {
  return ReadFileOrEmpty(CertTestFilesDir() / name);
}

inline std::vector<uint8_t> ReadTestBytes(const std::string& name) {
  const std::string text = ReadTestFile(name);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The first line of a file the script wrote, without its line end.
inline std::string ReadTestLine(const std::string& name) {
  std::string text = ReadTestFile(name);
  return text.substr(0, text.find('\n'));
}

// A scratch directory of this test process for files handed to openssl.
// Removed when the process ends.
inline const std::filesystem::path& ScratchDir() {
  struct Scratch {
    Scratch()
        : path(std::filesystem::path(ZV_CERT_TEST_FILES_CACHE) /
               ("scratch-" + std::to_string(getpid()))) {
      std::filesystem::create_directories(path);
    }
    ~Scratch() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
  };
  static const Scratch scratch;
  return scratch.path;
}

// Runs a shell command in the test files' directory; true when it exits 0.
[[nodiscard]] inline bool RunInTestFilesDir(const std::string& command) {
  const std::string line = "cd '" + CertTestFilesDir().string() + "' && " +
                           command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

}  // namespace net::test

#endif  // NET_CERT_CERT_TEST_FILES_H_
