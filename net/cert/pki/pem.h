#ifndef NET_CERT_PKI_PEM_H_
#define NET_CERT_PKI_PEM_H_

#include <string>
#include <string_view>
#include <vector>

namespace net::pki {

// Walks the PEM blocks of a text (RFC 7468) whose label is one of the
// accepted ones; text outside blocks and blocks with other labels or a body
// that is not base64 are skipped.
class PEMTokenizer {
 public:
  PEMTokenizer(std::string_view text, std::vector<std::string> allowed_labels);

  // Moves to the next accepted block; false at the end of the text.
  bool GetNext();
  // The decoded body and the label of the current block.
  const std::string& data() const { return data_; }
  const std::string& type() const { return type_; }

 private:
  std::string_view text_;
  size_t position_ = 0;
  std::vector<std::string> allowed_labels_;
  std::string data_;
  std::string type_;
};

// The body of the first block labelled `label`; false when there is none.
[[nodiscard]] bool PEMDecode(std::string_view text, std::string_view label,
                             std::string* out);

// A block with `label`: base64 in lines of 64 characters, each line and the
// end line ending in "\n".
std::string PEMEncode(std::string_view data, std::string_view label);

}  // namespace net::pki

#endif  // NET_CERT_PKI_PEM_H_
