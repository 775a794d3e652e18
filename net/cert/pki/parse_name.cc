/*
 * Splits a DER Name into its relative distinguished names and their attributes, and converts
 * attribute values to strings on request. Parsing keeps each value's tag and raw content without
 * decoding it, so a name with an unsupported or malformed string can still parse and fail only
 * when its text is asked for.
 */
#include "net/cert/pki/parse_name.h"

#include "net/cert/pki/parser.h"

namespace net::pki {

namespace {

bool ParseAttribute(der::Parser* rdn, X509NameAttribute* out) {
  der::Parser attribute;
  if (!rdn->ReadSequence(&attribute) ||
      !attribute.ReadTag(der::kOid, &out->type) || !der::IsValidOid(out->type) ||
      !attribute.ReadTagAndValue(&out->value_tag, &out->value)) {
    return false;
  }
  return !attribute.HasMore();
}

// An empty SET is refused. A failure midway can leave earlier attributes in out, so the caller
// passes a local.
bool ParseRdn(der::Parser* sequence, RelativeDistinguishedName* out) {
  der::Parser set;
  if (!sequence->ReadConstructed(der::kSet, &set) || !set.HasMore()) {
    return false;
  }
  while (set.HasMore()) {
    X509NameAttribute attribute;
    if (!ParseAttribute(&set, &attribute)) return false;
    out->push_back(attribute);
  }
  return true;
}

}  // namespace

bool X509NameAttribute::ValueAsString(std::string* out) const {
  return ValueAsStringWithUnsafeOptions(false, out);
}

// The flag affects PrintableString alone, whose bytes are then decoded as UTF-8.
bool X509NameAttribute::ValueAsStringWithUnsafeOptions(
    bool printable_string_as_utf8, std::string* out) const {
  switch (value_tag) {
    case der::kUtf8String:
      return der::ParseUtf8String(value, out);
    case der::kPrintableString:
      return printable_string_as_utf8 ? der::ParseUtf8String(value, out)
                                      : der::ParsePrintableString(value, out);
    case der::kIA5String:
      return der::ParseIA5String(value, out);
    case der::kVisibleString:
      return der::ParseVisibleString(value, out);
    case der::kTeletexString:
      return der::ParseTeletexStringAsLatin1(value, out);
    case der::kBmpString:
      return der::ParseBmpString(value, out);
    case der::kUniversalString:
      return der::ParseUniversalString(value, out);
    default:
      return false;
  }
}

// Takes the content without the outer SEQUENCE header. Empty content succeeds with no entries, and
// out is replaced only once everything has parsed.
bool ParseNameValue(der::Input name_value, RDNSequence* out) {
  RDNSequence rdns;
  der::Parser sequence(name_value);
  while (sequence.HasMore()) {
    RelativeDistinguishedName rdn;
    if (!ParseRdn(&sequence, &rdn)) return false;
    rdns.push_back(std::move(rdn));
  }
  *out = std::move(rdns);
  return true;
}

bool ParseName(der::Input name_tlv, RDNSequence* out) {
  der::Parser outer(name_tlv);
  der::Input value;
  // Bytes after the SEQUENCE fail the parse before out is touched.
  return outer.ReadTag(der::kSequence, &value) && !outer.HasMore() &&
         ParseNameValue(value, out);
}

}  // namespace net::pki
