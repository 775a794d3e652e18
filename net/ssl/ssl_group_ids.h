// TLS key-exchange groups by their wire identifiers, as the TLS library of
// this build takes them: by NID. The library knows no other groups and
// picks its key shares itself.

#ifndef NET_SSL_SSL_GROUP_IDS_H_
#define NET_SSL_SSL_GROUP_IDS_H_

#include <openssl/nid.h>

#include <cstdint>
#include <vector>

namespace net {

// NID_undef for a group the library does not know.
inline int SslGroupIdToNid(uint16_t group_id) {
  switch (group_id) {
    case 0x001d: return NID_X25519;
    case 0x0017: return NID_X9_62_prime256v1;
    case 0x0018: return NID_secp384r1;
    case 0x0019: return NID_secp521r1;
    default: return NID_undef;
  }
}

// The NIDs of the known groups among `group_ids`, in order.
inline std::vector<int> SslGroupIdsToNids(const std::vector<uint16_t>& group_ids) {
  std::vector<int> nids;
  for (uint16_t group : group_ids)
    if (const int nid = SslGroupIdToNid(group); nid != NID_undef) nids.push_back(nid);
  return nids;
}

}  // namespace net

#endif  // NET_SSL_SSL_GROUP_IDS_H_
