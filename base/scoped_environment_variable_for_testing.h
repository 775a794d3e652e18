// Test only: sets or unsets an environment variable for the life of a scope
// and restores its earlier state afterwards.

#ifndef BASE_SCOPED_ENVIRONMENT_VARIABLE_FOR_TESTING_H_
#define BASE_SCOPED_ENVIRONMENT_VARIABLE_FOR_TESTING_H_

#include <cstdlib>
#include <optional>
#include <string>

namespace base {

class ScopedEnvironmentVariable {
 public:
  // A null `value` unsets the variable.
  ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironmentVariable() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) =
      delete;

 private:
  const char* const name_;
  std::optional<std::string> old_;
};

}  // namespace base

#endif  // BASE_SCOPED_ENVIRONMENT_VARIABLE_FOR_TESTING_H_
