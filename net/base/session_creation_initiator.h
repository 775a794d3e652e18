// What made an HTTP/2 or QUIC session: a preconnect, or anything else (a
// request). Sessions keep it only for their histograms.

#ifndef NET_BASE_SESSION_CREATION_INITIATOR_H_
#define NET_BASE_SESSION_CREATION_INITIATOR_H_

#include <cstdint>

namespace net {

enum class SessionCreationInitiator : int32_t { kOther = 0, kPreconnect = 1 };

}  // namespace net

#endif  // NET_BASE_SESSION_CREATION_INITIATOR_H_
