// The root store compiled into the program: the system's CA list, made into
// tables at build time by make_root_store.py.

#ifndef NET_CERT_INTERNAL_COMPILED_ROOT_STORE_H_
#define NET_CERT_INTERNAL_COMPILED_ROOT_STORE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "net/cert/internal/trust_store_vellum.h"

namespace net {
namespace compiled_roots {

struct CompiledRoot {
  const uint8_t* der;
  size_t size;
  int32_t histogram_id;
};

struct CompiledAnchorKey {
  std::array<uint8_t, 32> spki_sha256;
  int32_t histogram_id;
};

extern const CompiledRoot kRoots[];
extern const size_t kRootCount;
// Sorted by key hash.
extern const CompiledAnchorKey kAnchorKeys[];
extern const size_t kAnchorKeyCount;
extern const int64_t kVersion;

}  // namespace compiled_roots

// The compiled data in its loaded form. An unparsable compiled root stops
// the process.
RootStoreData LoadCompiledRootStore();

// The compiled roots' histogram identifier for a key hash; 0 when none.
int32_t CompiledTrustAnchorIdForSpki(std::span<const uint8_t, 32> hash);

}  // namespace net

#endif  // NET_CERT_INTERNAL_COMPILED_ROOT_STORE_H_
