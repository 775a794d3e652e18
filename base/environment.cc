/*
 * Serves Environment from the C library's getenv, setenv and unsetenv. The object keeps no state,
 * so separate instances see the same variables.
 */
#include "base/environment.h"

#include <stdlib.h>

#include "base/strings/string_util.h"

namespace base {

namespace {

std::optional<std::string> GetExact(const std::string& name) {
  const char* value = getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  // Copied because a later setenv or unsetenv may change the storage that getenv points into.
  return std::string(value);
}

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> Get(std::string_view name) override {
    if (std::optional<std::string> value = GetExact(std::string(name))) {
      return value;
    }
    // front() needs a non-empty view.
    if (name.empty()) return std::nullopt;
    const char first = name.front();
    // The first character alone picks the case: "zV_X" retries as "ZV_X", while "_x" gets no
    // second lookup.
    if (first >= 'a' && first <= 'z') return GetExact(UppercaseAscii(name));
    if (first >= 'A' && first <= 'Z') return GetExact(LowercaseAscii(name));
    return std::nullopt;
  }

  bool Set(std::string_view name, std::string_view value) override {
    return setenv(std::string(name).c_str(), std::string(value).c_str(),
                  /*overwrite=*/1) == 0;
  }

  bool Unset(std::string_view name) override {
    return unsetenv(std::string(name).c_str()) == 0;
  }
};

}  // namespace

std::unique_ptr<Environment> Environment::Create() {
  return std::make_unique<ProcessEnvironment>();
}

}  // namespace base
