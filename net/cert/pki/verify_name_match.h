#ifndef NET_CERT_PKI_VERIFY_NAME_MATCH_H_
#define NET_CERT_PKI_VERIFY_NAME_MATCH_H_

#include <string>

#include "net/cert/pki/cert_errors.h"
#include "net/cert/pki/input.h"

namespace net::pki {

// Rewrites the content of a Name (its RDNSequence content) into the form in
// which equal names are equal bytes (the comparison of RFC 5280 section
// 7.1): directory-string values (UTF8String, PrintableString, BMPString,
// UniversalString, TeletexString as Latin-1; a PrintableString may hold any
// UTF-8) become UTF8String with ASCII
// letters lowered, leading and trailing spaces removed and inner runs of
// spaces cut to one; other values stay as they are; the attributes of each
// RDN are put in DER SET OF order. False, with an error, when the name does
// not parse or a value breaks its type.
[[nodiscard]] bool NormalizeName(der::Input name_value, std::string* out,
                                 CertErrors* errors);

// Whether two Name contents name the same entity. A name that cannot be
// normalised matches nothing.
bool VerifyNameMatch(der::Input a_name_value, der::Input b_name_value);

}  // namespace net::pki

#endif  // NET_CERT_PKI_VERIFY_NAME_MATCH_H_
