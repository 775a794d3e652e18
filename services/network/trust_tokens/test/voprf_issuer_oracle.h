// Test-only: the issuer of voprf_issuer.py as an independent oracle of the
// token method. Header-only so that nothing of it enters the library.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_TEST_VOPRF_ISSUER_ORACLE_H_
#define SERVICES_NETWORK_TRUST_TOKENS_TEST_VOPRF_ISSUER_ORACLE_H_

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/strings/python_oracle_for_testing.h"
#include "gtest/gtest.h"

namespace network::test {

// The issuer's "name=value" answer lines.
class IssuerAnswer {
 public:
  explicit IssuerAnswer(std::vector<std::pair<std::string, std::string>> lines)
      : lines_(std::move(lines)) {}

  // The first value named `name`, or "" (with a test failure).
  std::string Get(const std::string& name) const {
    for (const auto& [key, value] : lines_) {
      if (key == name) return value;
    }
    ADD_FAILURE() << "the issuer gave no " << name;
    return std::string();
  }
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : lines_) {
      if (key == name) values.push_back(value);
    }
    return values;
  }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// Runs one JSON request through the issuer; nothing (with a test failure)
// when it cannot run or refuses the request.
inline std::optional<IssuerAnswer> AskIssuer(const std::string& request) {
  std::ifstream file(VOPRF_ISSUER_SCRIPT);
  std::stringstream script;
  script << file.rdbuf();
  if (!file || script.str().empty()) {
    ADD_FAILURE() << "cannot read the issuer script";
    return std::nullopt;
  }
  std::optional<std::string> output = base::testing_oracle::RunScript(
      VOPRF_ISSUER_PYTHON, script.str(), request);
  if (!output) {
    ADD_FAILURE() << "the issuer failed on " << request;
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> lines;
  for (const std::string& line : base::testing_oracle::Lines(*output)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    lines.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  return IssuerAnswer(std::move(lines));
}

// A JSON string literal of text that needs no escapes (hex, base64).
inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace network::test

#endif  // SERVICES_NETWORK_TRUST_TOKENS_TEST_VOPRF_ISSUER_ORACLE_H_
