// IsolationPartition: a further split of the partition keys for requests
// that must not share state with ordinary ones.

#ifndef NET_BASE_ISOLATION_PARTITION_H_
#define NET_BASE_ISOLATION_PARTITION_H_

#include <cstdint>
#include <string_view>

namespace net {

enum class IsolationPartition : int32_t {
  kGeneral = 0,
  kProtectedAudienceSellerWorklet = 1,
  kFedCmUncredentialedRequests = 2,
  kDnsOverHttps = 3,
};

// "general partition" ... "dns over https"; fatal for any other value.
std::string_view IsolationPartitionToString(IsolationPartition partition);

}  // namespace net

#endif  // NET_BASE_ISOLATION_PARTITION_H_
