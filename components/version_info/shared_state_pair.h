#ifndef COMPONENTS_VERSION_INFO_SHARED_STATE_PAIR_H_
#define COMPONENTS_VERSION_INFO_SHARED_STATE_PAIR_H_

// Two small state values that a process may publish in an 8-byte shared
// memory mapping, one mapping per scope, tested against bit masks.

#include <cstdint>
#include <memory>

#include "base/memory/shared_memory_mapping.h"

namespace version_info {

// Scope 0 and scope 1; anything else is a fatal check.
inline constexpr int32_t kSharedStateScopeCount = 2;

// Whether each mask either has none of its low four bits set or has the bit
// numbered by its state set (the first mask tests the first state, the
// second mask the second). A scope without a mapping reads both states as 0.
bool SharedStatePairMatches(int32_t scope, uint32_t first_mask,
                            uint32_t second_mask);

// Installs (or, with an invalid mapping, removes) the mapping of `scope`.
// The mapping must hold at least 8 bytes. For tests: nothing in the program
// publishes the pair.
void SetSharedStatePairMappingForTesting(
    int32_t scope, base::ReadOnlySharedMemoryMapping mapping);

}  // namespace version_info

#endif  // COMPONENTS_VERSION_INFO_SHARED_STATE_PAIR_H_
