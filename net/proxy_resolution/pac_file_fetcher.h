// The fetchers a PAC decision can use to get script text. The program has
// none of its own; the slots that take them stay empty.

#ifndef NET_PROXY_RESOLUTION_PAC_FILE_FETCHER_H_
#define NET_PROXY_RESOLUTION_PAC_FILE_FETCHER_H_

#include <cstdint>
#include <string>

#include "net/base/net_completion_callback.h"
#include "url/canonical_url.h"

namespace net {

class HostResolver;

class PacScriptFetcher {
 public:
  virtual ~PacScriptFetcher() = default;
  // Fetches `url` into `text`. ERR_IO_PENDING: `callback` brings the result.
  [[nodiscard]] virtual int Fetch(const url::CanonicalURL& url,
                                  std::u16string* text,
                                  NetCompletionCallback callback,
                                  int32_t traffic_annotation) = 0;
  // Drops a fetch in progress; its callback never runs.
  virtual void Cancel() = 0;
  // The host resolver of the request context the fetches run in; the
  // decider probes the WPAD host with it before fetching. Null: no probe.
  virtual HostResolver* GetHostResolver() const { return nullptr; }
};

class DhcpPacScriptFetcher {
 public:
  virtual ~DhcpPacScriptFetcher() = default;
  // Fetches the script DHCP names into `text`.
  [[nodiscard]] virtual int Fetch(std::u16string* text,
                                  NetCompletionCallback callback,
                                  int32_t traffic_annotation) = 0;
  virtual void Cancel() = 0;
  // The URL the last fetch used.
  virtual const url::CanonicalURL& GetPacURL() const = 0;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PAC_FILE_FETCHER_H_
