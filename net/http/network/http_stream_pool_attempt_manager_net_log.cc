// The attempt manager's values for the network event log and the pool's
// debug output: its summary, its full state and the names of its states.

#include <string>
#include <utility>

#include "base/values.h"
#include "net/base/net_errors.h"
#include "net/http/network/http_stream_factory_alt_svc_choice.h"
#include "net/http/network/http_stream_pool_attempt_manager.h"
#include "net/http/network/http_stream_pool_group.h"

namespace net {

// Chooses the full state only when VerboseNetLogEnabled() holds; Group::GetInfoAsValue() calls
// GetInfoAsValue() directly and so gets the full state either way. The two forms use different
// keys for the same data, for example request_count_ is "num_jobs" in the summary and
// "request_job_count" in the full state.
base::DictValue HttpStreamPool::AttemptManager::NetLogValue() const {
  return VerboseNetLogEnabled() ? GetInfoAsValue() : GetSummaryAsValue();
}

// Writes one dictionary per slot, even for a slot with neither attempt, so the list is as long as
// "num_slots". Two slots, one with both an IPv4 and an IPv6 attempt and one with IPv6 only, give
// "num_slots" 2 and entries with two keys and one key.
base::DictValue HttpStreamPool::AttemptManager::SlotsAsValue() const {
  base::ListValue slots;
  for (const auto& [raw, slot] : slots_) {
    base::DictValue slot_value;
    if (slot->ipv4)
      slot_value.SetDict("ipv4_attempt", slot->ipv4->GetInfoAsValue());
    if (slot->ipv6)
      slot_value.SetDict("ipv6_attempt", slot->ipv6->GetInfoAsValue());
    slots.AppendDict(std::move(slot_value));
  }
  base::DictValue value;
  value.SetInt("num_slots", static_cast<int>(slots_.size()));
  // With no slots the list is left out, and "num_slots" 0 is what tells a reader that there were
  // none.
  if (!slots.empty()) value.SetList("slots", std::move(slots));
  return value;
}

base::DictValue HttpStreamPool::AttemptManager::GetSummaryAsValue() const {
  base::DictValue value;
  // The group's count covers handed out, idle and connecting sockets, so the numbers below
  // overlap: 2 handed out, 1 idle and 1 connecting give 4 here. The connecting part comes from the
  // group's current attempt_manager_, which need not be this manager once it is retiring or when
  // it serves QUIC preconnects.
  const int active = static_cast<int>(group_->ActiveStreamSocketCount());
  value.SetInt("num_active_sockets", active);
  value.SetInt("num_total_sockets", active);
  value.SetInt("num_idle_sockets",
               static_cast<int>(group_->IdleStreamSocketCount()));
  value.SetInt("num_handed_out_sockets",
               static_cast<int>(group_->HandedOutStreamSocketCount()));
  value.SetInt("num_jobs", static_cast<int>(request_count_));
  value.SetInt("num_preconnects", static_cast<int>(preconnects_.size()));
  value.SetInt("num_tcp_based_attempt_slots", static_cast<int>(slots_.size()));
  // One job in ip_pooling_disabled_jobs_ is enough to turn this false for the whole manager.
  value.SetBool("enable_ip_based_pooling_for_h2",
                ip_pooling_disabled_jobs_.empty());
  value.SetString("allowed_alpns", AlpnsText(allowed_alpns_));
  value.SetBool("quic_attempt_alive", quic_attempt_ != nullptr);
  // Written as the error number here but as the error's name in GetInfoAsValue(), under the same
  // key. The key is missing until there is a result.
  if (quic_attempt_result_) value.SetInt("quic_attempt_result", *quic_attempt_result_);
  value.SetDict("tcp_based_attempt_slots", SlotsAsValue());
  return value;
}

// static
const char* HttpStreamPool::AttemptManager::TcpBasedAttemptStateToString(
    TcpBasedAttemptState state) {
  // Without a default case, a compiler that checks switches over enums can point out a new state
  // that has no name yet. The return after the switch is reached only by a value outside the
  // listed states.
  switch (state) {
    case TcpBasedAttemptState::kNotStarted:
      return "NotStarted";
    case TcpBasedAttemptState::kAttempting:
      return "Attempting";
    case TcpBasedAttemptState::kSucceededAtLeastOnce:
      return "SucceededAtLeastOnce";
    case TcpBasedAttemptState::kAllEndpointsFailed:
      return "AllEndpointsFailed";
  }
  return "NotStarted";
}

// static
const char* HttpStreamPool::AttemptManager::TcpBasedAttemptReadinessToString(
    TcpBasedAttemptReadiness readiness) {
  // The names end up in the log under "can_attempt_connection", so renaming one changes what
  // readers of the log have to match.
  switch (readiness) {
    case TcpBasedAttemptReadiness::kAttempt:
      return "Attempt";
    case TcpBasedAttemptReadiness::kNoPendingJob:
      return "NoPendingJob";
    case TcpBasedAttemptReadiness::kTcpWaitingOnUdp:
      return "TcpWaitingOnUdp";
    case TcpBasedAttemptReadiness::kThrottledForSpdy:
      return "ThrottledForSpdy";
    case TcpBasedAttemptReadiness::kReachedGroupLimit:
      return "ReachedGroupLimit";
    case TcpBasedAttemptReadiness::kReachedPoolLimit:
      return "ReachedPoolLimit";
    case TcpBasedAttemptReadiness::kTcpNotAllowed:
      return "TcpNotAllowed";
    case TcpBasedAttemptReadiness::kUdpSucceeded:
      return "UdpSucceeded";
    case TcpBasedAttemptReadiness::kShuttingDown:
      return "ShuttingDown";
  }
  return "Attempt";
}

base::DictValue HttpStreamPool::AttemptManager::GetInfoAsValue() const {
  base::DictValue value;
  value.SetInt("request_job_count", static_cast<int>(request_count_));
  value.SetInt("job_count_limit_ignoring",
            static_cast<int>(limit_ignoring_jobs_.size()));
  value.SetInt("preconnect_count", static_cast<int>(preconnects_.size()));
  value.SetInt("tcp_based_attempt_slot_count", static_cast<int>(slots_.size()));
  // Logged as the enum's number, so reordering the enumerators changes the meaning of a logged
  // value. The TCP attempt state further down is written by name instead.
  value.SetInt("availability_state", static_cast<int>(availability_));
  // The errors appear only once they are set. A missing key therefore means that nothing was
  // recorded, which differs from a recorded 0, the value of OK.
  if (final_error_to_notify_jobs_)
    value.SetInt("final_error_to_notify_job", *final_error_to_notify_jobs_);
  if (most_recent_tcp_error_)
    value.SetInt("most_recent_tcp_error", *most_recent_tcp_error_);
  // The readiness only fills the cached HTTP/2 answer; nothing else moves.
  value.SetString("can_attempt_connection",
                  TcpBasedAttemptReadinessToString(
                      const_cast<AttemptManager*>(this)
                          ->GetTcpBasedAttemptReadiness()));
  value.SetBool("service_endpoint_request_finished",
            service_endpoint_request_finished_);
  // The request can be null, and it can exist without results yet; both cases leave
  // "service_endpoints" out rather than writing an empty list.
  if (service_endpoint_request_ &&
      !service_endpoint_request_->GetEndpointResults().empty()) {
    base::ListValue endpoints;
    for (const ServiceEndpoint& endpoint :
         service_endpoint_request_->GetEndpointResults()) {
      endpoints.AppendDict(endpoint.ToValue());
    }
    value.SetList("service_endpoints", std::move(endpoints));
  }
  value.SetString("tcp_based_attempt_state",
                  TcpBasedAttemptStateToString(tcp_based_attempt_state_));
  value.SetInt("tcp_based_attempt_delay_ms",
            static_cast<int>(tcp_based_attempt_delay_.InMilliseconds()));
  value.SetBool("should_block_tcp_based_attempt", should_block_tcp_based_attempt_);
  value.SetDict("tcp_based_attempt_slots", SlotsAsValue());
  if (!endpoint_state_tracker_.states.empty()) {
    base::ListValue states;
    // Each endpoint becomes an entry of its own in a list, with its address as text and its state
    // as the enum's number.
    for (const auto& [endpoint, state] : endpoint_state_tracker_.states) {
      base::DictValue entry;
      entry.SetString("ip_endpoint", endpoint.ToString());
      entry.SetInt("state", static_cast<int>(state));
      states.AppendDict(std::move(entry));
    }
    value.SetList("ip_endpoint_states", std::move(states));
  }
  // The attempt and its result are tested separately, so a result is still logged when the attempt
  // object is gone.
  if (quic_attempt_) value.SetDict("quic_attempt", quic_attempt_->GetInfoAsValue());
  if (quic_attempt_result_)
    value.SetString("quic_attempt_result", NetErrorToName(*quic_attempt_result_));
  return value;
}

}  // namespace net
