// StaticSecuritySource: the compiled-in transport-security data: the
// Strict-Transport-Security preload trie with its Huffman tree, the times
// the data was made, and the static public-key pin table.

#ifndef NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_STATE_SOURCE_H_
#define NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_STATE_SOURCE_H_

#include <cstddef>
#include <cstdint>

namespace net {

// Accepted and rejected keys: 32-byte SHA-256 values of SubjectPublicKeyInfos.
struct PinSetRecord {
  const uint8_t (*accepted)[32];
  size_t accepted_count;
  const uint8_t (*rejected)[32];
  size_t rejected_count;
};

struct StaticPinEntry {
  const char* name;
  size_t name_length;
  const PinSetRecord* pins;
  bool include_subdomains;
};

struct StaticSecuritySource {
  const uint8_t* huffman_tree;
  size_t huffman_tree_size;
  const uint8_t* preloaded_data;
  size_t preloaded_data_size;
  size_t preloaded_bits;
  size_t root_position;
  // Microseconds after 1601-01-01 UTC.
  int64_t build_time_us;
  int64_t pin_list_time_us;
  // Sorted by name, byte-wise, the shorter name first on a common prefix.
  const StaticPinEntry* pins;
  size_t pin_count;
};

// The program's own data, made at build time.
extern const StaticSecuritySource kDefaultStaticSecuritySource;

}  // namespace net

#endif  // NET_HTTP_TRANSPORT_SECURITY_TRANSPORT_SECURITY_STATE_SOURCE_H_
