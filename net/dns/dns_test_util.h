// Test-only helpers of the DNS tests: hexadecimal byte tables and the python3
// DNS oracles. Header-only so that nothing of it enters the library.

#ifndef NET_DNS_DNS_TEST_UTIL_H_
#define NET_DNS_DNS_TEST_UTIL_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "gtest/gtest.h"

namespace net::test {

// "00 0c ab" or "000cab" to bytes; white space is ignored.
inline std::vector<uint8_t> HexBytes(std::string_view hex) {
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : hex) {
    int nibble;
    if (c >= '0' && c <= '9') {
      nibble = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      nibble = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      nibble = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = nibble;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | nibble));
      high = -1;
    }
  }
  EXPECT_LT(high, 0) << "odd number of hex digits: " << hex;
  return out;
}

inline std::string ToHex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// Runs `script` with the python3 that has dnspython and dnslib; its output
// lines, or nothing (with a test failure) when it cannot run.
inline std::optional<std::vector<std::string>> RunDnsOracle(
    std::string_view script, std::string_view input) {
  std::optional<std::string> output =
      base::testing_oracle::RunScript(ZV_DNS_ORACLE_PYTHON, script, input);
  if (!output) {
    ADD_FAILURE() << "the DNS oracle (" << ZV_DNS_ORACLE_PYTHON
                  << " with dnspython and dnslib, see tools/install-deps) "
                     "failed";
    return std::nullopt;
  }
  return base::testing_oracle::Lines(*output);
}

}  // namespace net::test

#endif  // NET_DNS_DNS_TEST_UTIL_H_
