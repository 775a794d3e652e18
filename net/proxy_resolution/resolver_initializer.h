// ResolverInitializer: decides the PAC script of a configuration and then
// has the factory create its resolver.

#ifndef NET_PROXY_RESOLUTION_RESOLVER_INITIALIZER_H_
#define NET_PROXY_RESOLUTION_RESOLVER_INITIALIZER_H_

#include <cstdint>
#include <memory>

#include "base/time/time.h"
#include "net/base/net_completion_callback.h"
#include "net/proxy_resolution/pac_file_decider.h"
#include "net/proxy_resolution/pac_resolver.h"

namespace net {

class ResolverInitializer {
 public:
  enum class State : int32_t {
    kNone = 0,
    kDecidePacFile = 1,
    kDecidePacFileComplete = 2,
    kCreateResolver = 3,
    kCreateResolverComplete = 4,
  };

  ResolverInitializer();
  ResolverInitializer(const ResolverInitializer&) = delete;
  ResolverInitializer& operator=(const ResolverInitializer&) = delete;
  // Cancels a decision or a creation in progress.
  ~ResolverInitializer();

  // The resolver goes into `resolver`; `factory` makes it. Both, the
  // fetchers and `net_log` must outlive the initializer. ERR_IO_PENDING:
  // `callback` brings the result.
  [[nodiscard]] int Start(std::unique_ptr<PacResolver>* resolver,
                          PacResolverFactory* factory,
                          PacScriptFetcher* script_fetcher,
                          DhcpPacScriptFetcher* dhcp_script_fetcher,
                          NetLog* net_log, const AnnotatedProxyConfig& config,
                          base::TimeDelta wait_delay,
                          NetCompletionCallback callback);
  // Skips the decision: a poll made it already.
  [[nodiscard]] int StartSkipDecider(
      std::unique_ptr<PacResolver>* resolver, PacResolverFactory* factory,
      const AnnotatedProxyConfig& effective_config, int decider_result,
      const PacDecision& script_data, NetCompletionCallback callback);

  void set_quick_check_on(bool on) { quick_check_on_ = on; }
  State state() const { return state_; }
  PacFileDecider* decider() { return decider_.get(); }
  const AnnotatedProxyConfig& effective_config() const {
    return effective_config_;
  }
  const PacDecision& script_data() const { return script_data_; }

 private:
  [[nodiscard]] int DoLoop(int result);
  [[nodiscard]] int DoDecidePacFile();
  [[nodiscard]] int DoDecidePacFileComplete(int result);
  [[nodiscard]] int DoCreateResolver();
  [[nodiscard]] int DoCreateResolverComplete(int result);
  void OnIoCompletion(int result);

  AnnotatedProxyConfig config_;
  AnnotatedProxyConfig effective_config_;
  PacDecision script_data_;
  base::TimeDelta wait_delay_;
  std::unique_ptr<PacFileDecider> decider_;
  std::unique_ptr<PacResolver>* resolver_ = nullptr;
  PacResolverFactory* factory_ = nullptr;
  PacScriptFetcher* script_fetcher_ = nullptr;
  DhcpPacScriptFetcher* dhcp_script_fetcher_ = nullptr;
  NetLog* net_log_ = nullptr;
  std::unique_ptr<PacResolverFactory::Request> create_request_;
  State state_ = State::kNone;
  bool quick_check_on_ = true;
  NetCompletionCallback callback_;
};

}  // namespace net

#endif  // NET_PROXY_RESOLUTION_RESOLVER_INITIALIZER_H_
