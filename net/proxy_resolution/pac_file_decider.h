// PacFileDecider: decides which PAC script a configuration with automatic
// settings uses. Candidates are tried in order (WPAD by DHCP, WPAD by DNS,
// the configured URL), each one fetched and checked when script bytes are
// wanted, and the first that passes wins. An optional wait comes first.

#ifndef NET_PROXY_RESOLUTION_PAC_FILE_DECIDER_H_
#define NET_PROXY_RESOLUTION_PAC_FILE_DECIDER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/net_completion_callback.h"
#include "net/dns/host_resolver.h"
#include "net/log/sourced_net_log.h"
#include "net/proxy_resolution/pac_file_data.h"
#include "net/proxy_resolution/pac_file_fetcher.h"
#include "net/proxy_resolution/proxy_config.h"

namespace net {

struct PacCandidate {
  enum class Type : int32_t {
    kWpadDhcp = 0,
    kWpadDns = 1,
    kCustomUrl = 2,
  };
  Type type = Type::kCustomUrl;
  url::CanonicalURL url;
};

class PacFileDecider {
 public:
  enum class State : int32_t {
    kNone = 0,
    kWait = 1,
    kWaitComplete = 2,
    kQuickCheck = 3,
    kQuickCheckComplete = 4,
    kFetchPacScript = 5,
    kFetchPacScriptComplete = 6,
    kVerifyPacScript = 7,
    kVerifyPacScriptComplete = 8,
  };

  // The WPAD convention's well-known script location.
  static const char kWpadUrl[];

  // Either fetcher may be null; both must outlive the decider.
  PacFileDecider(PacScriptFetcher* script_fetcher,
                 DhcpPacScriptFetcher* dhcp_script_fetcher, NetLog* net_log);
  PacFileDecider(const PacFileDecider&) = delete;
  PacFileDecider& operator=(const PacFileDecider&) = delete;
  // Cancels a decision in progress.
  ~PacFileDecider();

  // `config` must have automatic settings. ERR_IO_PENDING: `callback`
  // brings the result; otherwise it is the result and `callback` is dropped.
  [[nodiscard]] int Start(const AnnotatedProxyConfig& config,
                          base::TimeDelta wait_delay, bool wants_script_bytes,
                          NetCompletionCallback callback);
  void OnShutdown();

  void set_quick_check_on(bool on) { quick_check_on_ = on; }

  const AnnotatedProxyConfig& effective_config() const {
    return effective_config_;
  }
  const PacDecision& script_data() const { return script_data_; }
  const SourcedNetLog& net_log() const { return net_log_; }

 private:
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoWait();
  [[nodiscard]] int DoWaitComplete(int result);
  [[nodiscard]] int DoQuickCheck();
  [[nodiscard]] int DoQuickCheckComplete(int result);
  [[nodiscard]] int DoFetchPacScript();
  [[nodiscard]] int DoFetchPacScriptComplete(int result);
  [[nodiscard]] int DoVerifyPacScript();
  [[nodiscard]] int DoVerifyPacScriptComplete(int result);
  [[nodiscard]] int TryToFallbackPacSource(int error);
  State StartState() const;
  State StateAfterWait() const;
  const PacCandidate& current() const { return candidates_[current_]; }
  void OnIoCompletion(int result);
  void OnQuickCheckTimeout();
  void Cancel();

  PacScriptFetcher* const script_fetcher_;
  DhcpPacScriptFetcher* const dhcp_script_fetcher_;
  NetCompletionCallback callback_;
  std::u16string pac_script_;
  bool pac_mandatory_ = false;
  std::vector<OverrideRule> override_rules_;
  std::vector<PacCandidate> candidates_;
  size_t current_ = 0;
  State state_ = State::kNone;
  SourcedNetLog net_log_;
  bool wants_script_bytes_ = false;
  base::TimeDelta wait_delay_;
  base::OneShotTimer wait_timer_;
  int32_t annotation_ = -1;
  bool quick_check_on_ = true;
  // The quick check in progress and its time limit.
  std::unique_ptr<HostResolveRequest> resolve_request_;
  base::OneShotTimer quick_check_timer_;
  AnnotatedProxyConfig effective_config_;
  PacDecision script_data_;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_PAC_FILE_DECIDER_H_
