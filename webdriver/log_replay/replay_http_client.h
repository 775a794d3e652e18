// ReplayHttpClient: the debugging-endpoint client of a replayed session. It
// answers "json/version" and "json/list" from the recorded HTTP lines of
// the log; hosts and ports are not compared, so a replay may use any port.

#ifndef WEBDRIVER_LOG_REPLAY_REPLAY_HTTP_CLIENT_H_
#define WEBDRIVER_LOG_REPLAY_REPLAY_HTTP_CLIENT_H_

#include <string>

#include "base/files/file_path.h"
#include "webdriver/browser/dizirire_http_client.h"
#include "webdriver/log_replay/dizirire_log_reader.h"

namespace webdriver {

class ReplayHttpClient : public DizIrireHttpClient {
 public:
  ReplayHttpClient(const DebuggerEndpoint& endpoint,
                   URLLoaderFactoryWrapper* url_loader_factory,
                   const base::FilePath& log_path);
  ~ReplayHttpClient() override;

  // The recorded answer to the next recorded request, when that request
  // has the same path as `url`.
  [[nodiscard]] bool FetchUrlAndLog(const std::string& url,
                                    std::string* body,
                                    base::TimeDelta limit) override;

 private:
  DizIrireLogReader reader_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_LOG_REPLAY_REPLAY_HTTP_CLIENT_H_
