// Huffman coding of HPACK string literals.

#ifndef NET_SPDY_HPACK_HUFFMAN_H_
#define NET_SPDY_HPACK_HUFFMAN_H_

#include <stddef.h>

#include <string>
#include <string_view>

namespace net {

// Length in bytes of `input` once coded (the last byte padded with ones).
size_t HuffmanEncodedLength(std::string_view input);
void HuffmanEncode(std::string_view input, std::string* output);

// Appends the decoded octets to `output`. False when the input holds the
// end-of-string code, or ends in padding longer than 7 bits or not all ones.
[[nodiscard]] bool HuffmanDecode(std::string_view input, std::string* output);

}  // namespace net

#endif  // NET_SPDY_HPACK_HUFFMAN_H_
