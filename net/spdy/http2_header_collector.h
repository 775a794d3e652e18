// Collects the fields of one received header block, checking each as it
// arrives. The first bad field spoils the whole block: later fields are
// ignored and the session resets the stream.

#ifndef NET_SPDY_HTTP2_HEADER_COLLECTOR_H_
#define NET_SPDY_HTTP2_HEADER_COLLECTOR_H_

#include <stddef.h>
#include <stdint.h>

#include <string_view>

#include "net/log/sourced_net_log.h"
#include "net/spdy/hpack_decoder.h"
#include "net/spdy/spdy_protocol.h"

namespace net {

// Where the first byte of `value` lies that no field value may carry (a
// control byte other than tab, or 0x7f); npos when there is none.
size_t FirstInvalidFieldValueByte(std::string_view value);

class Http2HeaderCollector : public HpackHeaderHandler {
 public:
  // Each field counts its name, value and 32 bytes against
  // `max_header_list_size`, as SETTINGS_MAX_HEADER_LIST_SIZE defines.
  Http2HeaderCollector(uint32_t max_header_list_size, SourcedNetLog net_log);
  ~Http2HeaderCollector() override;

  Http2HeaderCollector(const Http2HeaderCollector&) = delete;
  Http2HeaderCollector& operator=(const Http2HeaderCollector&) = delete;

  void OnHeader(std::string_view name, std::string_view value) override;

  bool ErrorSeen() const { return error_seen_; }
  // The block collected so far; may be taken once.
  Http2HeaderBlock TakeHeaders();

 private:
  // The message of the first rule `name` and `value` break, or null.
  const char* Check(std::string_view name, std::string_view value,
                    char* value_message, size_t value_message_size);
  void LogInvalid(std::string_view name, std::string_view value,
                  std::string_view error);

  Http2HeaderBlock block_;
  bool headers_available_ = true;
  uint64_t header_list_size_ = 0;
  bool error_seen_ = false;
  bool regular_header_seen_ = false;
  const uint32_t max_header_list_size_;
  SourcedNetLog net_log_;
};

}  // namespace net

#endif  // NET_SPDY_HTTP2_HEADER_COLLECTOR_H_
