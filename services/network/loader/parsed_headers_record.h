// The wire record of the parsed response headers: what a response head and
// an early-hints response carry so that a client never parses the headers
// again.

#ifndef SERVICES_NETWORK_LOADER_PARSED_HEADERS_RECORD_H_
#define SERVICES_NETWORK_LOADER_PARSED_HEADERS_RECORD_H_

#include "services/network/public/bindings/parsed_headers.lumom.h"
#include "services/network/public/cpp/parsed_headers.h"

namespace network {

// Every member of `parsed`, converted to its record form; sets become
// lists in their order, absent optional members stay absent.
lumom::ParsedHeaderSet ToParsedHeaderSet(const ParsedHeaders& parsed);

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_PARSED_HEADERS_RECORD_H_
