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

// The outside verifiers whose verdicts NAME.case carries, in file order.
enum class Oracle { kOpenssl, kGnutls, kNss };
inline constexpr Oracle kOracles[] = {Oracle::kOpenssl, Oracle::kGnutls,
                                      Oracle::kNss};

inline const char* OracleName(Oracle oracle) {
  switch (oracle) {
    case Oracle::kOpenssl: return "openssl verify";
    case Oracle::kGnutls: return "certtool --verify";
    case Oracle::kNss: return "vfychain";
  }
  return "";
}

// One NAME.case: target, intermediates, roots, and each oracle's verdict.
struct ChainCase {
  std::string target;
  std::vector<std::string> intermediates;
  std::vector<std::string> roots;
  // Indexed by Oracle; a missing line reads as neither ok nor fail.
  std::string verdicts[3];

  bool OracleAccepts(Oracle oracle) const {
    return verdicts[static_cast<int>(oracle)] == "ok";
  }
  bool OracleJudged(Oracle oracle) const {
    const std::string& v = verdicts[static_cast<int>(oracle)];
    return v == "ok" || v == "fail";
  }
};

inline ChainCase ReadChainCase(const std::string& name) {
  std::istringstream stream(ReadFileOrEmpty(ChainsDir() / (name + ".case")));
  std::string target, intermediates, roots;
  std::getline(stream, target);
  std::getline(stream, intermediates);
  std::getline(stream, roots);
  ChainCase chain{target, Words(intermediates), Words(roots), {}};
  for (std::string& verdict : chain.verdicts) std::getline(stream, verdict);
  return chain;
}

// The time the oracles' verdicts were reached at, in seconds since 1970.
inline int64_t ChainsVerifyTime() {
  return std::stoll("0" + ReadFileOrEmpty(ChainsDir() / "verify_time"));
}

}  // namespace net::pki::test

#endif  // NET_CERT_PKI_CHAIN_TEST_UTIL_H_
