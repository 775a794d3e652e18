// The response's content codings and the chain of decoding filters that
// undoes them.

#ifndef NET_FILTER_DECODING_CHAIN_H_
#define NET_FILTER_DECODING_CHAIN_H_

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "net/filter/content_coding_type.h"
#include "net/filter/source_stream.h"
#include "net/http/http_request_headers.h"

namespace net {

class HttpResponseHeaders;

// The codings of every "Content-Encoding" value, in header order
// (duplicates kept). Empty when one is unknown, empty, or missing from a
// present `accepted` set: such a body is not decoded at all.
std::vector<ContentCodingType> ListResponseCodings(
    const std::optional<std::set<ContentCoding>>& accepted,
    const HttpResponseHeaders& headers);

// Wraps `upstream` so that the last-listed coding is undone first. An
// empty list returns `upstream`; a decoder that cannot start gives null.
std::unique_ptr<SourceStream> BuildDecodingChain(
    std::unique_ptr<SourceStream> upstream,
    const std::vector<ContentCodingType>& codings);

}  // namespace net

#endif  // NET_FILTER_DECODING_CHAIN_H_
