// The HTTP side of a browser's debugging endpoint: DebuggerEndpoint derives
// its URLs, DizIrireHttpClient reads "json/version" (until the browser
// answers) and "json/list", logging the traffic in lines that the
// recorded-log reader can read back.

#ifndef WEBDRIVER_BROWSER_DIZIRIRE_HTTP_CLIENT_H_
#define WEBDRIVER_BROWSER_DIZIRIRE_HTTP_CLIENT_H_

#include <string>
#include <utility>

#include "base/functional/callback.h"
#include "base/time/time.h"
#include "url/canonical_url.h"
#include "webdriver/browser/browser_info.h"
#include "webdriver/browser/target_info.h"
#include "webdriver/common/command_status.h"
#include "webdriver/net/network_address.h"

namespace webdriver {

class URLLoaderFactoryWrapper;

class DebuggerEndpoint;
// Another name for DebuggerEndpoint.
using DizIrireEndpoint = DebuggerEndpoint;

class DebuggerEndpoint {
 public:
  // http://localhost:<port>
  explicit DebuggerEndpoint(int port);
  // http://<host>:<port>
  explicit DebuggerEndpoint(const NetworkAddress& address);

  const url::CanonicalURL& url() const { return url_; }
  // "dizirire/browser/" with the scheme ws (wss for an https endpoint).
  std::string BrowserDebuggerUrl() const;
  std::string VersionUrl() const;
  std::string ListUrl() const;

 private:
  url::CanonicalURL url_;
};

// Reads a "json/list" body.
CommandStatus ParseTargetList(const std::string& text, TargetList* targets);

class DizIrireHttpClient {
 public:
  DizIrireHttpClient(const DebuggerEndpoint& endpoint,
                     URLLoaderFactoryWrapper* url_loader_factory);
  virtual ~DizIrireHttpClient();

  // Reads "json/version" every 50 ms until it answers with a body or
  // `timeout` has passed, and parses it. No read outlasts `timeout`.
  CommandStatus Init(base::TimeDelta timeout);
  CommandStatus GetTargetList(TargetList* targets);
  const BrowserInfo& BrowserInformation() const { return browser_info_; }

  // One GET that succeeds only with status 200 and a body, given up after
  // `limit`.
  [[nodiscard]] virtual bool FetchUrlAndLog(const std::string& url,
                                            std::string* body,
                                            base::TimeDelta limit);

  // Takes the place of the sleep between two reads of "json/version".
  void SetPauseForTesting(base::ReusableCallback<void(base::TimeDelta)> pause) {
    pause_for_testing_ = std::move(pause);
  }

 protected:
  const DebuggerEndpoint& endpoint() const { return endpoint_; }

 private:
  URLLoaderFactoryWrapper* const url_loader_factory_;
  const DebuggerEndpoint endpoint_;
  BrowserInfo browser_info_;
  base::ReusableCallback<void(base::TimeDelta)> pause_for_testing_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_DIZIRIRE_HTTP_CLIENT_H_
