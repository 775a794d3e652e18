/*
 * Maps each partition to the label that debug strings show. The switch has no default case, so a
 * value cast from an unlisted integer reaches the fatal NOTREACHED, which prints its number.
 */
#include "net/base/isolation_partition.h"

#include "base/notreached.h"

namespace net {

std::string_view IsolationPartitionToString(IsolationPartition partition) {
  switch (partition) {
    case IsolationPartition::kGeneral:
      return "general partition";
    case IsolationPartition::kProtectedAudienceSellerWorklet:
      return "protected audience seller worklet partition";
    case IsolationPartition::kFedCmUncredentialedRequests:
      return "fedcm uncredentialed requests";
    case IsolationPartition::kDnsOverHttps:
      return "dns over https";
  }
  NOTREACHED() << "unknown isolation partition " << static_cast<int>(partition);
}

}  // namespace net
