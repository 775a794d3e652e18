// Environment: reads and writes the process's environment variables.
//
// Get falls back to the other ASCII case of the whole name when the exact
// name is not set, so "HOME" also finds "home" and vice versa.
// No locking is added: concurrent Set/Unset calls race as the C library's do.

#ifndef BASE_ENVIRONMENT_H_
#define BASE_ENVIRONMENT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace base {

class Environment {
 public:
  // The process environment, owned by the caller.
  static std::unique_ptr<Environment> Create();

  virtual ~Environment() = default;

  // The value of `name`, else of its upper-case form when `name` starts with
  // a lower-case ASCII letter, else of its lower-case form when it starts with
  // an upper-case one; nothing when none is set.
  virtual std::optional<std::string> Get(std::string_view name) = 0;
  // Sets `name` to `value`, overwriting; returns whether that succeeded.
  [[nodiscard]] virtual bool Set(std::string_view name, std::string_view value) = 0;
  // Removes `name`; returns whether that succeeded.
  [[nodiscard]] virtual bool Unset(std::string_view name) = 0;
};

}  // namespace base

#endif  // BASE_ENVIRONMENT_H_
