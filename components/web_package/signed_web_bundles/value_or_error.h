// The result of a checked factory: the value built from untrusted bytes or
// the message that says why it could not be built.

#ifndef COMPONENTS_WEB_PACKAGE_SIGNED_WEB_BUNDLES_VALUE_OR_ERROR_H_
#define COMPONENTS_WEB_PACKAGE_SIGNED_WEB_BUNDLES_VALUE_OR_ERROR_H_

#include <string>
#include <utility>
#include <variant>

#include "base/check.h"

namespace web_package {

template <typename T>
class [[nodiscard]] ValueOrError {
 public:
  static ValueOrError Error(std::string message) {
    return ValueOrError(std::in_place_index<1>, std::move(message));
  }
  ValueOrError(T value) : state_(std::in_place_index<0>, std::move(value)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }
  const T& value() const& {
    CHECK(has_value());
    return std::get<0>(state_);
  }
  T&& value() && {
    CHECK(has_value());
    return std::get<0>(std::move(state_));
  }
  const std::string& error() const {
    CHECK(!has_value());
    return std::get<1>(state_);
  }

 private:
  ValueOrError(std::in_place_index_t<1> tag, std::string message)
      : state_(tag, std::move(message)) {}
  std::variant<T, std::string> state_;
};

}  // namespace web_package

#endif  // COMPONENTS_WEB_PACKAGE_SIGNED_WEB_BUNDLES_VALUE_OR_ERROR_H_
