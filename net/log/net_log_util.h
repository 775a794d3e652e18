// The constants dictionary at the head of every network event log file:
// the numbers the entries use (event and source types, phases, result
// codes, flag bits) under their names, so that a reader can decode them.

#ifndef NET_LOG_NET_LOG_UTIL_H_
#define NET_LOG_NET_LOG_UTIL_H_

#include "base/values.h"

namespace net {

enum class NetLogConstantsMode : int {
  kFull = 0,
  // Without "activeFieldTrialGroups".
  kWithoutFieldTrials = 1,
};

// A new dictionary; see the .cc for its keys.
base::DictValue NetLogConstants(NetLogConstantsMode mode);

// One "trial:group" text per active field trial.
base::ListValue ActiveFieldTrialGroupsList();

}  // namespace net

#endif  // NET_LOG_NET_LOG_UTIL_H_
