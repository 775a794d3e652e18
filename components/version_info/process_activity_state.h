#ifndef COMPONENTS_VERSION_INFO_PROCESS_ACTIVITY_STATE_H_
#define COMPONENTS_VERSION_INFO_PROCESS_ACTIVITY_STATE_H_

// The process-wide activity check that background work (the SQL cache's
// idle checkpoints and evictions) consults: the published state pair of
// `scope` tested against two masks. Tests publish a pair with
// SetSharedStatePairMappingForTesting.

#include <cstdint>

#include "components/version_info/shared_state_pair.h"

namespace version_info {

inline bool ProcessActivityStateMatches(int32_t scope, uint32_t first_mask,
                                        uint32_t second_mask) {
  return SharedStatePairMatches(scope, first_mask, second_mask);
}

}  // namespace version_info

#endif  // COMPONENTS_VERSION_INFO_PROCESS_ACTIVITY_STATE_H_
