#ifndef COMPONENTS_VERSION_INFO_CODE_OF_FIVE_H_
#define COMPONENTS_VERSION_INFO_CODE_OF_FIVE_H_

#include <cstdint>

namespace version_info {

// True for the codes 0, 1 and 2, false for 3 and 4; any other code is a
// fatal check.
bool IsFirstThreeOfFive(int32_t code);

}  // namespace version_info

#endif  // COMPONENTS_VERSION_INFO_CODE_OF_FIVE_H_
