/*
 * Converts between PEM text and binary data. PEMTokenizer walks a text from a saved position and
 * stops at each block with an accepted label and a decodable body; PEMDecode is a single step of
 * that walk, and PEMEncode writes a block in the form the walk reads. Base64 work is left to
 * BoringSSL, which is given the body without white space.
 */
#include "net/cert/pki/pem.h"

#include <openssl/base64.h>

namespace net::pki {

namespace {

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";
constexpr size_t kLineLength = 64;

// Other stray characters are kept in the body and make its decoding fail.
bool IsBase64Space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Writes *out only on success, so a bad body leaves the previous data in place.
bool DecodeBase64Body(std::string_view body, std::string* out) {
  std::string compact;
  for (char c : body) {
    if (!IsBase64Space(c)) compact.push_back(c);
  }
  size_t max_length;
  // This is an upper bound that counts padding as data: "AA==" gives 3 although it decodes to 1
  // byte, hence the resize below. It fails when the length is not a multiple of 4.
  if (!EVP_DecodedLength(&max_length, compact.size())) return false;
  std::string decoded(max_length, '\0');
  size_t length;
  if (!EVP_DecodeBase64(reinterpret_cast<uint8_t*>(decoded.data()), &length,
                        max_length,
                        reinterpret_cast<const uint8_t*>(compact.data()),
                        compact.size())) {
    return false;
  }
  decoded.resize(length);
  *out = std::move(decoded);
  return true;
}

}  // namespace

PEMTokenizer::PEMTokenizer(std::string_view text,
                           std::vector<std::string> allowed_labels)
    : text_(text), allowed_labels_(std::move(allowed_labels)) {}

bool PEMTokenizer::GetNext() {
  while (position_ < text_.size()) {
    const size_t begin = text_.find(kBegin, position_);
    if (begin == std::string_view::npos) break;
    const size_t label_start = begin + kBegin.size();
    const size_t label_end = text_.find(kDashes, label_start);
    if (label_end == std::string_view::npos) break;
    // Moves past the BEGIN line before the label is judged, so a refused block is not found again.
    position_ = label_end + kDashes.size();
    const std::string_view label =
        text_.substr(label_start, label_end - label_start);
    bool allowed = false;
    for (const std::string& candidate : allowed_labels_) {
      allowed = allowed || candidate == label;
    }
    if (!allowed) continue;
    const std::string end_line = std::string(kEnd) + std::string(label) +
                                 std::string(kDashes);
    const size_t end = text_.find(end_line, position_);
    // An accepted BEGIN line with no matching end line in the rest of the text ends the walk.
    if (end == std::string_view::npos) break;
    const std::string_view body = text_.substr(position_, end - position_);
    // Moves on before decoding, so a bad body is passed over and the loop tries the next block.
    position_ = end + end_line.size();
    if (DecodeBase64Body(body, &data_)) {
      type_ = std::string(label);
      return true;
    }
  }
  // Later calls then return false at once, and no data of the last block remains.
  position_ = text_.size();
  data_.clear();
  type_.clear();
  return false;
}

bool PEMDecode(std::string_view text, std::string_view label,
               std::string* out) {
  PEMTokenizer tokenizer(text, {std::string(label)});
  // *out is left untouched when no block is found.
  if (!tokenizer.GetNext()) return false;
  *out = tokenizer.data();
  return true;
}

std::string PEMEncode(std::string_view data, std::string_view label) {
  size_t encoded_length;
  // Only inputs near SIZE_MAX overflow, and no string that large exists.
  if (!EVP_EncodedLength(&encoded_length, data.size())) return {};
  std::string encoded(encoded_length, '\0');
  // The computed length includes a terminating NUL that EVP_EncodeBlock writes but does not count:
  // 100 bytes need 137 and return 136. The resize drops it.
  encoded.resize(EVP_EncodeBlock(reinterpret_cast<uint8_t*>(encoded.data()),
                                 reinterpret_cast<const uint8_t*>(data.data()),
                                 data.size()));
  std::string out;
  out.append(kBegin).append(label).append(kDashes).append("\n");
  // append() clips the last piece to what is left; empty data gives no body line at all.
  for (size_t i = 0; i < encoded.size(); i += kLineLength) {
    out.append(encoded, i, kLineLength).append("\n");
  }
  out.append(kEnd).append(label).append(kDashes).append("\n");
  return out;
}

}  // namespace net::pki
