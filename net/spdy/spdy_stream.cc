#include "net/spdy/spdy_stream.h"

namespace net {

SpdyStream::SpdyStream(NetRequestPriority priority) : priority_(priority) {}

SpdyStream::~SpdyStream() = default;

}  // namespace net
