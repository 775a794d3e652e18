#ifndef SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_FUZZ_SAMPLES_H_
#define SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_FUZZ_SAMPLES_H_

// The fuzz tables' values of the network service's records that readers
// check as a whole: the samples the test rows take (samples.h), which
// those readers accept.

#include <type_traits>

#include "lumo/bindings/test/interface_fuzz.h"
#include "services/network/public/bindings/test/samples.h"

namespace lumo::test {

template <typename T>
struct FuzzSample<T,
                  std::enable_if_t<::network::lumom::test::kHasOwnSample<T>>> {
  static constexpr bool kOwn = true;
  static T Make() {
    if constexpr (std::is_copy_constructible_v<T>) {
      // Made once: some read files (the certificate chain).
      static const T* const sample =
          new T(::network::lumom::test::Sample<T>());
      return *sample;
    } else {
      return ::network::lumom::test::Sample<T>();
    }
  }
};

}  // namespace lumo::test

#endif  // SERVICES_NETWORK_PUBLIC_BINDINGS_TEST_FUZZ_SAMPLES_H_
