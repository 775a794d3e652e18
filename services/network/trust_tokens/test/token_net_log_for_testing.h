// Tests only: a network event log that keeps what the private-state-token
// steps write to it, and a source on it for one request.

#ifndef SERVICES_NETWORK_TRUST_TOKENS_TEST_TOKEN_NET_LOG_FOR_TESTING_H_
#define SERVICES_NETWORK_TRUST_TOKENS_TEST_TOKEN_NET_LOG_FOR_TESTING_H_

#include <string>
#include <vector>

#include "base/values.h"
#include "net/log/net_log.h"
#include "net/log/net_log_capture_mode.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source_type.h"
#include "net/log/sourced_net_log.h"
#include "net/socket/socket_test_support.h"

namespace network {

class TokenNetLogForTesting {
 public:
  TokenNetLogForTesting() {
    log_.AddObserver(&observer_, net::NetLogCaptureMode::kDefault);
    source_ = net::SourcedNetLog::Make(&log_, net::NetLogSourceType::URL_REQUEST);
  }
  ~TokenNetLogForTesting() { log_.RemoveObserver(&observer_); }

  const net::SourcedNetLog& net_log() const { return source_; }

  // "begin" or the "outcome" text ("end" without one) of each entry of
  // `type`, in order.
  std::vector<std::string> Steps(net::NetLogEventType type) const {
    std::vector<std::string> steps;
    for (const auto* entry : observer_.Find(type)) {
      if (entry->phase == net::NetLogEventPhase::BEGIN) {
        steps.push_back("begin");
        continue;
      }
      const std::string* outcome = base::DictFindString(entry->params, "outcome");
      steps.push_back(outcome ? *outcome : "end");
    }
    return steps;
  }
  const net::test::RecordingNetLogObserver& observer() const { return observer_; }

 private:
  net::NetLog log_;
  net::test::RecordingNetLogObserver observer_;
  net::SourcedNetLog source_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_TRUST_TOKENS_TEST_TOKEN_NET_LOG_FOR_TESTING_H_
