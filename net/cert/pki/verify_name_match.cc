/*
 * Reduces X.509 names to a canonical byte string so that comparing names becomes comparing bytes.
 * NormalizeName parses the name, EncodeNormalized rebuilds it RDN by RDN, and AddAttribute
 * rewrites each value through NormalizeText when its type is a directory string. VerifyNameMatch
 * runs both names through the same path and compares the results.
 */
#include "net/cert/pki/verify_name_match.h"

#include <openssl/bytestring.h>

#include "net/cert/pki/common_cert_errors.h"
#include "net/cert/pki/parse_name.h"

namespace net::pki {

namespace {

bool IsDirectoryStringTag(der::Tag tag) {
  return tag == der::kUtf8String || tag == der::kPrintableString ||
         tag == der::kBmpString || tag == der::kUniversalString ||
         tag == der::kTeletexString;
}

// A space is held back until another character follows, and is never held while the output is
// empty. That drops leading and trailing spaces and shortens inner runs: "  Foo   Bar " gives "foo
// bar". Bytes outside A to Z, including those of multi-byte UTF-8 characters, pass unchanged.
std::string NormalizeText(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (char c : text) {
    if (c == ' ') {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out;
}

bool AddAttribute(const X509NameAttribute& attribute, CBB* set) {
  CBB sequence, type, value;
  if (!CBB_add_asn1(set, &sequence, der::kSequence) ||
      !CBB_add_asn1(&sequence, &type, der::kOid) ||
      !CBB_add_bytes(&type, attribute.type.data(), attribute.type.size())) {
    return false;
  }
  // Other types, such as IA5String, keep their tag and bytes, so they match only when identical,
  // case included.
  if (!IsDirectoryStringTag(attribute.value_tag)) {
    return CBB_add_asn1(&sequence, &value, attribute.value_tag) &&
           CBB_add_bytes(&value, attribute.value.data(),
                         attribute.value.size()) &&
           CBB_flush(set);
  }
  // Names are matched, not displayed: a PrintableString holding bytes
  // outside its set (an "@" is common) is taken as UTF-8 rather than making
  // the certificate unusable.
  std::string text;
  if (!attribute.ValueAsStringWithUnsafeOptions(true, &text)) return false;
  text = NormalizeText(text);
  // The nested builders are local to this function, so the set must be flushed before they go out
  // of scope.
  return CBB_add_asn1(&sequence, &value, der::kUtf8String) &&
         CBB_add_bytes(&value, reinterpret_cast<const uint8_t*>(text.data()),
                       text.size()) &&
         CBB_flush(set);
}

bool EncodeNormalized(const RDNSequence& rdns, std::string* out) {
  bssl::ScopedCBB cbb;
  if (!CBB_init(cbb.get(), 64)) return false;
  for (const RelativeDistinguishedName& rdn : rdns) {
    CBB set;
    if (!CBB_add_asn1(cbb.get(), &set, der::kSet)) return false;
    for (const X509NameAttribute& attribute : rdn) {
      if (!AddAttribute(attribute, &set)) return false;
    }
    if (!CBB_flush_asn1_set_of(&set)) return false;
  }
  if (!CBB_flush(cbb.get())) return false;
  // The output is written only after everything has been encoded; on failure it keeps its former
  // content.
  out->assign(reinterpret_cast<const char*>(CBB_data(cbb.get())),
              CBB_len(cbb.get()));
  return true;
}

}  // namespace

bool NormalizeName(der::Input name_value, std::string* out,
                   CertErrors* errors) {
  RDNSequence rdns;
  if (!ParseNameValue(name_value, &rdns)) {
    errors->AddError(cert_errors::kFailedParsingName);
    return false;
  }
  if (!EncodeNormalized(rdns, out)) {
    errors->AddError(cert_errors::kFailedNormalizingName);
    return false;
  }
  return true;
}

bool VerifyNameMatch(der::Input a_name_value, der::Input b_name_value) {
  std::string a, b;
  CertErrors ignored;
  return NormalizeName(a_name_value, &a, &ignored) &&
         NormalizeName(b_name_value, &b, &ignored) && a == b;
}

}  // namespace net::pki
