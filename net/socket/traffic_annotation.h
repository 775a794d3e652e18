// TrafficAnnotation: an opaque tag that every socket write carries and
// passes down unchanged. It names why the traffic is sent; no socket reads
// it.

#ifndef NET_SOCKET_TRAFFIC_ANNOTATION_H_
#define NET_SOCKET_TRAFFIC_ANNOTATION_H_

#include <cstdint>

namespace net {

struct TrafficAnnotation {
  // A hash of the annotation's name; 0 when the writer gave none.
  int32_t unique_id_hash_code = 0;
};

}  // namespace net

#endif  // NET_SOCKET_TRAFFIC_ANNOTATION_H_
