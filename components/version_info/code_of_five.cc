/*
 * Splits the codes 0 to 4 after 2 and rejects others.
 */
#include "components/version_info/code_of_five.h"

#include "base/check.h"

namespace version_info {

bool IsFirstThreeOfFive(int32_t code) {
  CHECK(code >= 0 && code <= 4) << "code " << code;
  return code <= 2;
}

}  // namespace version_info
