#ifndef NET_CERT_PKI_TEST_CERTS_H_
#define NET_CERT_PKI_TEST_CERTS_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace net::pki::test {

inline std::string ReadFileOrEmpty(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The directory a generating script in testdata makes, run as
//   sh SCRIPT STAGING_DIRECTORY ARGUMENTS...
// Each test runs in a process of its own, so the set is made once per
// version of the scripts: the directory is named by a hash of their text
// (`inputs` are the files the script reads besides itself) and appears by
// an atomic rename, which concurrent test processes race for harmlessly.
// Empty when the script fails.
inline std::filesystem::path GenerateTestDir(
    const std::string& script, const std::vector<std::string>& inputs,
    const std::string& arguments) {
  namespace fs = std::filesystem;
  const fs::path testdata = ZV_PKI_TESTDATA_DIR;
  std::string scripts = ReadFileOrEmpty(testdata / script);
  for (const std::string& input : inputs) {
    scripts += ReadFileOrEmpty(testdata / input);
  }
  const fs::path cache = ZV_PKI_TEST_CERTS_CACHE;
  const fs::path final_dir =
      cache / (script + "-" + std::to_string(std::hash<std::string>{}(scripts)));
  if (fs::exists(final_dir / "done")) return final_dir;
  fs::create_directories(cache);
  const fs::path staging =
      cache / ("staging-" + script + "-" + std::to_string(getpid()));
  fs::remove_all(staging);
  const std::string command = "sh '" + (testdata / script).string() + "' '" +
                              staging.string() + "' " + arguments + " 2>'" +
                              (cache / (script + ".log")).string() + "'";
  if (std::system(command.c_str()) != 0) return fs::path();
  std::ofstream(staging / "done") << "ok\n";
  std::error_code error;
  fs::rename(staging, final_dir, error);
  if (error) fs::remove_all(staging);  // another process won the race
  return final_dir;
}

// The certificates of testdata/make_test_certs.sh.
inline const std::filesystem::path& TestCertsDir() {
  static const std::filesystem::path dir = GenerateTestDir(
      "make_test_certs.sh", {"make_odd_certs.py"},
      "'" ZV_PKI_ORACLE_PYTHON "'");
  return dir;
}

// The chains and OCSP responses of testdata/make_chains.sh.
inline const std::filesystem::path& ChainsDir() {
  static const std::filesystem::path dir =
      GenerateTestDir("make_chains.sh", {}, "");
  return dir;
}

inline std::string ReadTestCert(const std::string& name) {
  return ReadFileOrEmpty(TestCertsDir() / name);
}

}  // namespace net::pki::test

#endif  // NET_CERT_PKI_TEST_CERTS_H_
