/*
 * Walks a run of DER elements with a BoringSSL CBS as its cursor. Reads that want a certain tag
 * peek on a copy first and consume only on a match, so a different tag leaves the cursor in place.
 * The typed readers take the content of one element this way and pass it to the value parsers.
 */
#include "net/cert/pki/parser.h"

namespace net::pki::der {

bool Parser::PeekTagAndValue(Tag* tag, Input* value) const {
  // CBS reads advance the object they are given, so the copy moves and cbs_ stays.
  CBS copy = cbs_;
  CBS content;
  if (!CBS_get_any_asn1(&copy, &content, tag)) return false;
  *value = Input(content);
  return true;
}

bool Parser::ReadRawTLV(Input* out) {
  CBS element;
  if (!CBS_get_any_asn1_element(&cbs_, &element, nullptr, nullptr)) {
    return false;
  }
  *out = Input(element);
  return true;
}

bool Parser::ReadTagAndValue(Tag* tag, Input* value) {
  CBS content;
  if (!CBS_get_any_asn1(&cbs_, &content, tag)) return false;
  *value = Input(content);
  return true;
}

bool Parser::ReadTag(Tag tag, Input* value) {
  Tag actual;
  Input content;
  if (!PeekTagAndValue(&actual, &content) || actual != tag) return false;
  return ReadTagAndValue(&actual, value);
}

bool Parser::SkipTag(Tag tag) {
  Input ignored;
  return ReadTag(tag, &ignored);
}

bool Parser::ReadOptionalTag(Tag tag, std::optional<Input>* value) {
  value->reset();
  // The end of the input counts as absent, but a malformed element is a failure even where the tag
  // is optional.
  if (!HasMore()) return true;
  Tag actual;
  Input content;
  if (!PeekTagAndValue(&actual, &content)) return false;
  // The element stays unread, so the caller can try the next optional tag on it.
  if (actual != tag) return true;
  if (!ReadTagAndValue(&actual, &content)) return false;
  *value = content;
  return true;
}

bool Parser::SkipOptionalTag(Tag tag, bool* present) {
  std::optional<Input> value;
  if (!ReadOptionalTag(tag, &value)) return false;
  *present = value.has_value();
  return true;
}

bool Parser::ReadConstructed(Tag tag, Parser* out) {
  Input content;
  // Tests the tag the caller asked for, so a primitive one fails before anything is read.
  if ((tag & CBS_ASN1_CONSTRUCTED) == 0 || !ReadTag(tag, &content)) {
    return false;
  }
  *out = Parser(content);
  return true;
}

bool Parser::ReadUint8(uint8_t* out) {
  Input content;
  return ReadTag(kInteger, &content) && ParseUint8(content, out);
}

bool Parser::ReadUint64(uint64_t* out) {
  Input content;
  return ReadTag(kInteger, &content) && ParseUint64(content, out);
}

std::optional<BitString> Parser::ReadBitString() {
  Input content;
  if (!ReadTag(kBitString, &content)) return std::nullopt;
  return ParseBitString(content);
}

bool Parser::ReadTime(GeneralizedTime* out) {
  Tag tag;
  Input content;
  // Consumes the element before its type is known, so a tag that is no time is used up too.
  if (!ReadTagAndValue(&tag, &content)) return false;
  if (tag == kUtcTime) return ParseUTCTime(content, out);
  if (tag == kGeneralizedTime) return ParseGeneralizedTime(content, out);
  return false;
}

}  // namespace net::pki::der
