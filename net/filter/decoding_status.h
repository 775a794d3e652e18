// DecodingStatus: where a library decoder stands, kept for its statistics.

#ifndef NET_FILTER_DECODING_STATUS_H_
#define NET_FILTER_DECODING_STATUS_H_

#include <cstdint>

namespace net {

enum class DecodingStatus : int8_t {
  kInProgress = 0,
  kDone = 1,
  kFailed = 2,
};

}  // namespace net

#endif  // NET_FILTER_DECODING_STATUS_H_
