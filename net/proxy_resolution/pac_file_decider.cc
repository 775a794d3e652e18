/*
 * Runs a state machine that turns automatic proxy settings into one chosen script and the
 * effective configuration that goes with it. Start lists the candidates and enters DoLoop, which
 * runs steps until one is left pending or none follows; OnIoCompletion enters the loop again when
 * a timer, host lookup or fetch finishes. A step that has a successor names it in state_ before
 * returning, and TryToFallbackPacSource replaces a failed candidate with the next. While an
 * operation is pending, state_ holds its completion step, which is how Cancel knows what to stop.
 */
#include "net/proxy_resolution/pac_file_decider.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "net/base/net_errors.h"

namespace net {

const char PacFileDecider::kWpadUrl[] = "http://wpad/wpad.dat";

namespace {

// A WPAD host that answers at all answers fast; waiting longer on a network
// without one only delays every proxy decision.
constexpr base::TimeDelta kQuickCheckTimeout = base::TimeDelta::FromSeconds(1);

}  // namespace

PacFileDecider::PacFileDecider(PacScriptFetcher* script_fetcher,
                               DhcpPacScriptFetcher* dhcp_script_fetcher,
                               NetLog* net_log)
    : script_fetcher_(script_fetcher),
      dhcp_script_fetcher_(dhcp_script_fetcher),
      net_log_(SourcedNetLog::Make(net_log, NetLogSourceType::PAC_FILE_DECIDER)) {
}

PacFileDecider::~PacFileDecider() {
  // Between decisions state_ is kNone, so destroying a finished decider logs no cancellation.
  if (state_ != State::kNone) Cancel();
}

int PacFileDecider::Start(const AnnotatedProxyConfig& config,
                          base::TimeDelta wait_delay, bool wants_script_bytes,
                          NetCompletionCallback callback) {
  CHECK(config.value().HasAutomaticSettings());
  net_log_.BeginEvent(NetLogEventType::PAC_FILE_DECIDER);
  wants_script_bytes_ = wants_script_bytes;
  // A negative delay, say -5 s, becomes zero here, so the later IsZero tests are enough to tell
  // whether there is a wait.
  wait_delay_ = wait_delay.IsNegative() ? base::TimeDelta() : wait_delay;
  pac_mandatory_ = config.value().pac_mandatory;
  override_rules_ = config.value().override_rules;
  annotation_ = config.traffic_annotation();

  candidates_.clear();
  current_ = 0;
  // List order is preference: auto-detection with a valid PAC URL gives DHCP, DNS and the custom
  // URL at indices 0, 1 and 2.
  if (config.value().auto_detect) {
    // The DHCP fetch does not use this URL; the address of its script is asked from GetPacURL
    // afterwards.
    candidates_.push_back(
        {PacCandidate::Type::kWpadDhcp, url::CanonicalURL(kWpadUrl)});
    candidates_.push_back(
        {PacCandidate::Type::kWpadDns, url::CanonicalURL(kWpadUrl)});
  }
  if (config.value().pac_url.is_valid()) {
    candidates_.push_back(
        {PacCandidate::Type::kCustomUrl, config.value().pac_url});
  }
  // An invalid PAC URL alone leaves no candidate to try.
  if (candidates_.empty()) {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::PAC_FILE_DECIDER,
                                      ERR_UNEXPECTED);
    return ERR_UNEXPECTED;
  }

  state_ = State::kWait;
  int rv = DoLoop(OK);
  // The callback is stored only after the loop has returned, so an operation that reported itself
  // pending must not complete before Start is done.
  if (rv == ERR_IO_PENDING) {
    callback_ = std::move(callback);
  } else {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::PAC_FILE_DECIDER, rv);
  }
  return rv;
}

void PacFileDecider::OnShutdown() {
  if (state_ != State::kNone) Cancel();
}

int PacFileDecider::DoLoop(int result) {
  int rv = result;
  do {
    State state = state_;
    // Cleared before the step runs, so a step that names no successor ends the loop with its
    // result.
    state_ = State::kNone;
    switch (state) {
      case State::kWait:
        rv = DoWait();
        break;
      case State::kWaitComplete:
        rv = DoWaitComplete(rv);
        break;
      case State::kQuickCheck:
        rv = DoQuickCheck();
        break;
      case State::kQuickCheckComplete:
        rv = DoQuickCheckComplete(rv);
        break;
      case State::kFetchPacScript:
        rv = DoFetchPacScript();
        break;
      case State::kFetchPacScriptComplete:
        rv = DoFetchPacScriptComplete(rv);
        break;
      case State::kVerifyPacScript:
        rv = DoVerifyPacScript();
        break;
      case State::kVerifyPacScriptComplete:
        rv = DoVerifyPacScriptComplete(rv);
        break;
      case State::kNone:
        CHECK(false) << "decider loop without a state";
    }
  } while (rv != ERR_IO_PENDING && state_ != State::kNone);
  return rv;
}

void PacFileDecider::OnIoCompletion(int result) {
  int rv = DoLoop(result);
  if (rv == ERR_IO_PENDING) return;
  net_log_.EndEventWithNetErrorCode(NetLogEventType::PAC_FILE_DECIDER, rv);
  // The owner may destroy the decider from the callback.
  NetCompletionCallback callback = std::move(callback_);
  std::move(callback).Run(rv);
}

int PacFileDecider::DoWait() {
  state_ = State::kWaitComplete;
  // Without a delay the loop goes straight on to kWaitComplete in the same run, and no wait event
  // is logged.
  if (wait_delay_.IsZero()) return OK;
  wait_timer_.Start(FROM_HERE, wait_delay_,
                    base::BindSingleUse(&PacFileDecider::OnIoCompletion, this,
                                        static_cast<int>(OK)));
  net_log_.BeginEvent(NetLogEventType::PAC_FILE_DECIDER_WAIT);
  return ERR_IO_PENDING;
}

int PacFileDecider::DoWaitComplete(int result) {
  // Mirrors the test in DoWait, so the end event is logged exactly when a begin event was.
  if (!wait_delay_.IsZero()) {
    net_log_.EndEventWithNetErrorCode(NetLogEventType::PAC_FILE_DECIDER_WAIT,
                                      result);
  }
  state_ = StateAfterWait();
  return OK;
}

PacFileDecider::State PacFileDecider::StateAfterWait() const {
  // DHCP always precedes DNS in the list, so the probe is reached through TryToFallbackPacSource,
  // after DHCP has failed, and not straight after the wait.
  if (quick_check_on_ && current().type == PacCandidate::Type::kWpadDns) {
    return State::kQuickCheck;
  }
  return StartState();
}

PacFileDecider::State PacFileDecider::StartState() const {
  // Without script bytes nothing is fetched and verification passes at once, so the first
  // candidate wins untested.
  return wants_script_bytes_ ? State::kFetchPacScript : State::kVerifyPacScript;
}

// Resolving the WPAD host first fails a network without one in a second
// rather than after a whole fetch time-out. Without a fetcher, or one whose
// context has no resolver, there is nothing to probe with and the fetch
// itself decides.
int PacFileDecider::DoQuickCheck() {
  HostResolver* resolver =
      script_fetcher_ ? script_fetcher_->GetHostResolver() : nullptr;
  if (!resolver) {
    state_ = StartState();
    return OK;
  }
  // Set before the lookup starts: a synchronous answer goes on in DoLoop and a later one enters by
  // OnIoCompletion, and both need the completion step in place.
  state_ = State::kQuickCheckComplete;
  ResolveOptions options;
  // Every proxy decision waits for this one, and a PAC host listed in the
  // hosts file or a local name service counts as found.
  options.initial_priority = NetRequestPriority::HIGHEST;
  options.source = HostResolverSource::kSystem;
  resolve_request_ = resolver->CreateRequest(
      HostAndPort::FromURL(current().url), NetworkAnonymizationKey(), net_log_,
      options);
  const int rv = resolve_request_->Start(
      base::BindSingleUse(&PacFileDecider::OnIoCompletion, this));
  if (rv == ERR_IO_PENDING) {
    quick_check_timer_.Start(
        FROM_HERE, kQuickCheckTimeout,
        base::BindSingleUse(&PacFileDecider::OnQuickCheckTimeout, this));
  }
  return rv;
}

void PacFileDecider::OnQuickCheckTimeout() {
  // The answer that comes too late is dropped with its request.
  resolve_request_.reset();
  // A slow host is reported like a missing one, so DoQuickCheckComplete moves on to the next
  // candidate.
  OnIoCompletion(ERR_NAME_NOT_RESOLVED);
}

int PacFileDecider::DoQuickCheckComplete(int result) {
  resolve_request_.reset();
  // A limit left running could fire during the fetch and feed its error into that step.
  quick_check_timer_.Stop();
  if (result != OK) return TryToFallbackPacSource(result);
  state_ = StartState();
  return OK;
}

int PacFileDecider::DoFetchPacScript() {
  // Set ahead of the checks for a missing fetcher, because their ERR_UNEXPECTED must also pass
  // through the completion step, which ends the fetch event and tries the next candidate.
  state_ = State::kFetchPacScriptComplete;
  const PacCandidate& candidate = current();
  std::string source;
  switch (candidate.type) {
    case PacCandidate::Type::kWpadDhcp:
      source = "WPAD DHCP";
      break;
    case PacCandidate::Type::kWpadDns:
      source = "WPAD DNS: " + candidate.url.spec();
      break;
    case PacCandidate::Type::kCustomUrl:
      source = "Custom PAC URL: " + candidate.url.spec();
      break;
  }
  net_log_.BeginEventWithStringParams(
      NetLogEventType::PAC_FILE_DECIDER_FETCH_PAC_SCRIPT, "source", source);

  NetCompletionCallback done =
      base::BindSingleUse(&PacFileDecider::OnIoCompletion, this);
  if (candidate.type == PacCandidate::Type::kWpadDhcp) {
    if (!dhcp_script_fetcher_) {
      net_log_.AddEntry(NetLogEventType::PAC_FILE_DECIDER_HAS_NO_FETCHER);
      return ERR_UNEXPECTED;
    }
    return dhcp_script_fetcher_->Fetch(&pac_script_, std::move(done),
                                       annotation_);
  }
  if (!script_fetcher_) {
    net_log_.AddEntry(NetLogEventType::PAC_FILE_DECIDER_HAS_NO_FETCHER);
    return ERR_UNEXPECTED;
  }
  return script_fetcher_->Fetch(candidate.url, &pac_script_, std::move(done),
                                annotation_);
}

int PacFileDecider::DoFetchPacScriptComplete(int result) {
  net_log_.EndEventWithNetErrorCode(
      NetLogEventType::PAC_FILE_DECIDER_FETCH_PAC_SCRIPT, result);
  if (result != OK) return TryToFallbackPacSource(result);
  state_ = State::kVerifyPacScript;
  return OK;
}

int PacFileDecider::DoVerifyPacScript() {
  state_ = State::kVerifyPacScriptComplete;
  // A plain text search, not a parse: an HTML page without the name is refused, while a broken
  // script that mentions it passes.
  if (wants_script_bytes_ &&
      pac_script_.find(u"FindProxyForURL") == std::u16string::npos) {
    return ERR_PAC_SCRIPT_FAILED;
  }
  return OK;
}

int PacFileDecider::DoVerifyPacScriptComplete(int result) {
  if (result != OK) return TryToFallbackPacSource(result);
  const PacCandidate& candidate = current();
  script_data_.from_auto_detect =
      candidate.type != PacCandidate::Type::kCustomUrl;
  if (wants_script_bytes_) {
    script_data_.data = PacScriptData::FromText(pac_script_);
  } else if (candidate.type == PacCandidate::Type::kCustomUrl) {
    script_data_.data = PacScriptData::FromUrl(candidate.url);
  } else {
    script_data_.data = PacScriptData::ForAutoDetect();
  }

  ProxyConfig config;
  switch (candidate.type) {
    case PacCandidate::Type::kCustomUrl:
      config.pac_url = candidate.url;
      // Only the configured URL carries pac_mandatory over; a script found by WPAD leaves the
      // field at its default.
      config.pac_mandatory = pac_mandatory_;
      break;
    case PacCandidate::Type::kWpadDns:
    case PacCandidate::Type::kWpadDhcp:
      // Without bytes no script was located, so the result still asks for auto-detection; with
      // bytes the address is known and recorded as a PAC URL.
      if (!wants_script_bytes_) {
        config.auto_detect = true;
      } else if (candidate.type == PacCandidate::Type::kWpadDns) {
        config.pac_url = url::CanonicalURL(kWpadUrl);
      } else {
        // Not null here: with script bytes wanted, a DHCP candidate gets this far only after this
        // fetcher has succeeded.
        config.pac_url = dhcp_script_fetcher_->GetPacURL();
      }
      break;
  }
  config.override_rules = override_rules_;
  effective_config_ = AnnotatedProxyConfig(std::move(config), annotation_);
  return OK;
}

int PacFileDecider::TryToFallbackPacSource(int error) {
  // With three candidates current_ goes 0, 1, 2; at 2 the test 3 >= 3 holds and the last
  // candidate's error becomes the result, the earlier ones being dropped.
  if (current_ + 1 >= candidates_.size()) return error;
  ++current_;
  net_log_.AddEntry(
      NetLogEventType::PAC_FILE_DECIDER_FALLING_BACK_TO_NEXT_PAC_SOURCE);
  // Goes past kWait, so the delay is served once per Start and not once per candidate.
  state_ = StateAfterWait();
  return OK;
}

// Leaves callback_ unrun, so whoever called Start hears nothing more about this decision.
void PacFileDecider::Cancel() {
  net_log_.AddEntry(NetLogEventType::CANCELLED);
  switch (state_) {
    case State::kWaitComplete:
      wait_timer_.Stop();
      break;
    case State::kQuickCheckComplete:
      resolve_request_.reset();
      quick_check_timer_.Stop();
      break;
    case State::kFetchPacScriptComplete:
      if (current().type == PacCandidate::Type::kWpadDhcp) {
        if (dhcp_script_fetcher_) dhcp_script_fetcher_->Cancel();
      } else if (script_fetcher_) {
        script_fetcher_->Cancel();
      }
      break;
    default:
      break;
  }
  // Keeps the destructor from cancelling and logging a second time after OnShutdown.
  state_ = State::kNone;
  if (dhcp_script_fetcher_) dhcp_script_fetcher_->Cancel();
  net_log_.EndEvent(NetLogEventType::PAC_FILE_DECIDER);
}

}  // namespace net
