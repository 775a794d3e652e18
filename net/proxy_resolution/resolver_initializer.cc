/*
 * Runs PAC setup as a small state machine: a decider picks the script, then the factory builds a
 * resolver from it into the caller's pointer. Both entry points set the first state and run
 * DoLoop, which steps until a step returns ERR_IO_PENDING or leaves no next state. An asynchronous
 * step resumes through OnIoCompletion, which runs the stored callback once the loop has finished.
 * A result known at once is returned instead, and the callback is dropped unrun.
 */
#include "net/proxy_resolution/resolver_initializer.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"

namespace net {

ResolverInitializer::ResolverInitializer() = default;
ResolverInitializer::~ResolverInitializer() = default;

int ResolverInitializer::Start(std::unique_ptr<PacResolver>* resolver,
                               PacResolverFactory* factory,
                               PacScriptFetcher* script_fetcher,
                               DhcpPacScriptFetcher* dhcp_script_fetcher,
                               NetLog* net_log,
                               const AnnotatedProxyConfig& config,
                               base::TimeDelta wait_delay,
                               NetCompletionCallback callback) {
  CHECK(state_ == State::kNone);
  resolver_ = resolver;
  factory_ = factory;
  script_fetcher_ = script_fetcher;
  dhcp_script_fetcher_ = dhcp_script_fetcher;
  net_log_ = net_log;
  config_ = config;
  wait_delay_ = wait_delay;
  state_ = State::kDecidePacFile;
  int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

int ResolverInitializer::StartSkipDecider(
    std::unique_ptr<PacResolver>* resolver, PacResolverFactory* factory,
    const AnnotatedProxyConfig& effective_config, int decider_result,
    const PacDecision& script_data, NetCompletionCallback callback) {
  CHECK(state_ == State::kNone);
  resolver_ = resolver;
  factory_ = factory;
  effective_config_ = effective_config;
  script_data_ = script_data;
  // A failed decision ends here with state_ still kNone, so no resolver is made, yet
  // effective_config_ and script_data_ already hold the values passed in.
  if (decider_result != OK) return decider_result;
  state_ = State::kCreateResolver;
  int rv = DoLoop(OK);
  if (rv == ERR_IO_PENDING) callback_ = std::move(callback);
  return rv;
}

int ResolverInitializer::DoLoop(int result) {
  int rv = result;
  do {
    State state = state_;
    // Each step must name its successor itself; with the state cleared first, a step that returns
    // without setting one ends the loop.
    state_ = State::kNone;
    switch (state) {
      case State::kDecidePacFile:
        rv = DoDecidePacFile();
        break;
      case State::kDecidePacFileComplete:
        rv = DoDecidePacFileComplete(rv);
        break;
      case State::kCreateResolver:
        rv = DoCreateResolver();
        break;
      case State::kCreateResolverComplete:
        rv = DoCreateResolverComplete(rv);
        break;
      case State::kNone:
        CHECK(false) << "initializer loop without a state";
    }
  } while (rv != ERR_IO_PENDING && state_ != State::kNone);
  return rv;
}

void ResolverInitializer::OnIoCompletion(int result) {
  int rv = DoLoop(result);
  if (rv == ERR_IO_PENDING) return;
  // The owner may destroy the initializer from the callback.
  NetCompletionCallback callback = std::move(callback_);
  std::move(callback).Run(rv);
}

int ResolverInitializer::DoDecidePacFile() {
  // Set before the decider starts, because a synchronous result goes straight on in DoLoop, while
  // a pending one finds this state when OnIoCompletion resumes.
  state_ = State::kDecidePacFileComplete;
  decider_ = std::make_unique<PacFileDecider>(script_fetcher_,
                                              dhcp_script_fetcher_, net_log_);
  decider_->set_quick_check_on(quick_check_on_);
  return decider_->Start(
      config_, wait_delay_, factory_->expects_script_bytes(),
      base::BindSingleUse(&ResolverInitializer::OnIoCompletion, this));
}

int ResolverInitializer::DoDecidePacFileComplete(int result) {
  // No next state is set on this path, so an error ends the loop before the factory is asked for
  // anything.
  if (result != OK) return result;
  effective_config_ = decider_->effective_config();
  script_data_ = decider_->script_data();
  state_ = State::kCreateResolver;
  return OK;
}

int ResolverInitializer::DoCreateResolver() {
  state_ = State::kCreateResolverComplete;
  return factory_->CreateResolver(
      script_data_.data, resolver_,
      base::BindSingleUse(&ResolverInitializer::OnIoCompletion, this),
      &create_request_);
}

int ResolverInitializer::DoCreateResolverComplete(int result) {
  create_request_.reset();
  // On failure the caller's pointer ends up empty, whatever the factory may have put there.
  if (result != OK) resolver_->reset();
  return result;
}

}  // namespace net
