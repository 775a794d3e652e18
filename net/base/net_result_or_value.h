// NetResultOrValue<T>: the outcome of an operation that yields a value on
// success: either a NetError (ERR_IO_PENDING included) or the value.

#ifndef NET_BASE_NET_RESULT_OR_VALUE_H_
#define NET_BASE_NET_RESULT_OR_VALUE_H_

#include "base/check.h"

namespace net {

template <typename T>
class NetResultOrValue {
 public:
  static NetResultOrValue Error(int error) {
    return NetResultOrValue(true, error, T());
  }
  static NetResultOrValue Value(T value) {
    return NetResultOrValue(false, 0, value);
  }

  bool is_error() const { return is_error_; }
  // Only for errors.
  int error() const {
    CHECK(is_error_);
    return error_;
  }
  // Only for values.
  T value() const {
    CHECK(!is_error_);
    return value_;
  }

 private:
  NetResultOrValue(bool is_error, int error, T value)
      : is_error_(is_error), error_(error), value_(value) {}

  bool is_error_;
  int error_;
  T value_;
};

}  // namespace net

#endif  // NET_BASE_NET_RESULT_OR_VALUE_H_
