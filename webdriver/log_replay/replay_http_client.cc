#include "webdriver/log_replay/replay_http_client.h"

#include <memory>

#include "base/logging.h"
#include "url/canonical_url.h"
#include "webdriver/browser/protocol_log.h"

namespace webdriver {

ReplayHttpClient::ReplayHttpClient(const DebuggerEndpoint& endpoint,
                                   URLLoaderFactoryWrapper* url_loader_factory,
                                   const base::FilePath& log_path)
    : DizIrireHttpClient(endpoint, url_loader_factory), reader_(log_path) {}

ReplayHttpClient::~ReplayHttpClient() = default;

bool ReplayHttpClient::FetchUrlAndLog(const std::string& url,
                                      std::string* body, base::TimeDelta) {
  VLOG(1) << "DizIrire HTTP Request: " << url;
  std::unique_ptr<LogEntry> request = reader_.GetNext(LogEntry::kHttp);
  if (!request) return false;
  if (url::CanonicalURL(url).ComponentView(url::PATH) !=
      url::CanonicalURL(request->command_name).ComponentView(url::PATH))
    return false;
  if (request->kind != LogEntry::kRequest) return false;
  std::unique_ptr<LogEntry> answer = reader_.GetNext(LogEntry::kHttp);
  if (!answer) return false;
  // A request recorded without an answer (its fetch failed): the next
  // request stays for the caller's retry.
  if (answer->kind != LogEntry::kResponse) {
    reader_.PutBack(std::move(answer));
    return false;
  }
  *body = answer->payload;
  VLOG(1) << "DizIrire HTTP Response: " << WithoutUrlCredentials(*body);
  return true;
}

}  // namespace webdriver
