#ifndef NET_CERT_PKI_TEST_CERTS_H_
#define NET_CERT_PKI_TEST_CERTS_H_

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace net::pki::test {

inline std::string ReadFileOrEmpty(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

// The directory of certificates that testdata/make_test_certs.sh makes.
// Each test runs in a process of its own, so the set is made once per
// version of the scripts: the directory is named by a hash of their text
// and appears by an atomic rename, which concurrent test processes race
// for harmlessly. Empty when the scripts fail.
inline const std::filesystem::path& TestCertsDir() {
  static const std::filesystem::path dir = [] {
    namespace fs = std::filesystem;
    const fs::path testdata = ZV_PKI_TESTDATA_DIR;
    const std::string scripts =
        ReadFileOrEmpty(testdata / "make_test_certs.sh") +
        ReadFileOrEmpty(testdata / "make_odd_certs.py");
    const fs::path cache = ZV_PKI_TEST_CERTS_CACHE;
    const fs::path final_dir =
        cache / std::to_string(std::hash<std::string>{}(scripts));
    if (fs::exists(final_dir / "done")) return final_dir;
    fs::create_directories(cache);
    const fs::path staging =
        cache / ("staging-" + std::to_string(getpid()));
    fs::remove_all(staging);
    const std::string command =
        "sh '" + (testdata / "make_test_certs.sh").string() + "' '" +
        staging.string() + "' '" ZV_PKI_ORACLE_PYTHON "' 2>'" +
        (cache / "make_test_certs.log").string() + "'";
    if (std::system(command.c_str()) != 0) return fs::path();
    std::ofstream(staging / "done") << "ok\n";
    std::error_code error;
    fs::rename(staging, final_dir, error);
    if (error) fs::remove_all(staging);  // another process won the race
    return final_dir;
  }();
  return dir;
}

inline std::string ReadTestCert(const std::string& name) {
  return ReadFileOrEmpty(TestCertsDir() / name);
}

}  // namespace net::pki::test

#endif  // NET_CERT_PKI_TEST_CERTS_H_
