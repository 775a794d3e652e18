#ifndef NET_CERT_PKI_PARSER_H_
#define NET_CERT_PKI_PARSER_H_

#include <optional>

#include "net/cert/pki/input.h"
#include "net/cert/pki/parse_values.h"

namespace net::pki::der {

// Reads a run of DER elements one at a time. BoringSSL's reader refuses
// indefinite and non-minimal lengths, so everything read here is DER.
// Once a read fails the parser's position is unspecified.
class Parser {
 public:
  Parser() { CBS_init(&cbs_, nullptr, 0); }
  explicit Parser(Input input) : cbs_(input.AsCBS()) {}

  bool HasMore() const { return CBS_len(&cbs_) > 0; }

  // The next element's tag and content without consuming it.
  [[nodiscard]] bool PeekTagAndValue(Tag* tag, Input* value) const;
  // The next element, whole (tag, length and content).
  [[nodiscard]] bool ReadRawTLV(Input* out);
  [[nodiscard]] bool ReadTagAndValue(Tag* tag, Input* value);
  // The content of the next element, which must carry `tag`.
  [[nodiscard]] bool ReadTag(Tag tag, Input* value);
  [[nodiscard]] bool SkipTag(Tag tag);
  // Reads the next element when it carries `tag`; absent is not a failure.
  [[nodiscard]] bool ReadOptionalTag(Tag tag, std::optional<Input>* value);
  [[nodiscard]] bool SkipOptionalTag(Tag tag, bool* present);
  // A parser over the content of a constructed element with `tag`.
  [[nodiscard]] bool ReadConstructed(Tag tag, Parser* out);
  [[nodiscard]] bool ReadSequence(Parser* out) {
    return ReadConstructed(kSequence, out);
  }
  [[nodiscard]] bool ReadUint8(uint8_t* out);
  [[nodiscard]] bool ReadUint64(uint64_t* out);
  [[nodiscard]] std::optional<BitString> ReadBitString();
  // UTCTime or GeneralizedTime, whichever comes.
  [[nodiscard]] bool ReadTime(GeneralizedTime* out);

 private:
  CBS cbs_;
};

}  // namespace net::pki::der

#endif  // NET_CERT_PKI_PARSER_H_
