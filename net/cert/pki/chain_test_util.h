#ifndef NET_CERT_PKI_CHAIN_TEST_UTIL_H_
#define NET_CERT_PKI_CHAIN_TEST_UTIL_H_

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/cert/pki/parsed_certificate.h"
#include "net/cert/pki/test_certs.h"

namespace net::pki::test {

// A certificate of testdata/make_chains.sh by name; null when missing.
inline std::shared_ptr<const ParsedCertificate> LoadChainCert(
    const std::string& name) {
  const std::string der = ReadFileOrEmpty(ChainsDir() / (name + ".der"));
  CertErrors errors;
  return ParsedCertificate::CreateFromBytes(der::Input(der), {}, &errors);
}

inline std::vector<std::string> Words(const std::string& line) {
  std::istringstream stream(line);
  std::vector<std::string> words;
  for (std::string word; stream >> word;) words.push_back(word);
  return words;
}

// One NAME.case: target, intermediates, roots, and the openssl verdict.
struct ChainCase {
  std::string target;
  std::vector<std::string> intermediates;
  std::vector<std::string> roots;
  bool oracle_ok = false;
};

inline ChainCase ReadChainCase(const std::string& name) {
  std::istringstream stream(ReadFileOrEmpty(ChainsDir() / (name + ".case")));
  std::string target, intermediates, roots, verdict;
  std::getline(stream, target);
  std::getline(stream, intermediates);
  std::getline(stream, roots);
  std::getline(stream, verdict);
  return {target, Words(intermediates), Words(roots), verdict == "ok"};
}

// The time the openssl verdicts were reached at, in seconds since 1970.
inline int64_t ChainsVerifyTime() {
  return std::stoll("0" + ReadFileOrEmpty(ChainsDir() / "verify_time"));
}

}  // namespace net::pki::test

#endif  // NET_CERT_PKI_CHAIN_TEST_UTIL_H_
