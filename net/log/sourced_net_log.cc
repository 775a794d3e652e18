#include "net/log/sourced_net_log.h"

#include "base/check.h"
#include "base/rand_util.h"
#include "net/log/net_log_values.h"

namespace net {

namespace {

// Mixed into every trace id so that ids of different processes differ.
uint64_t ProcessTraceSalt() {
  static const uint64_t salt = base::RandUint64();
  return salt;
}

}  // namespace

SourcedNetLog::SourcedNetLog() : SourcedNetLog(NetLogSource(), nullptr) {}

SourcedNetLog::SourcedNetLog(const NetLogSource& source, NetLog* net_log)
    : source_(source), net_log_(net_log ? net_log : NetLog::GetUnboundLog()) {}

SourcedNetLog SourcedNetLog::Unbound() { return SourcedNetLog(); }

SourcedNetLog SourcedNetLog::Make(NetLog* net_log, NetLogSourceType type) {
  if (!net_log) return Unbound();
  return SourcedNetLog(
      NetLogSource(type, net_log->NextId(), base::MonotonicNow()), net_log);
}

SourcedNetLog SourcedNetLog::MakeProcessWide(NetLogSourceType type) {
  return Make(NetLog::Get(), type);
}

SourcedNetLog SourcedNetLog::FromSource(NetLog* net_log,
                                        const NetLogSource& source) {
  if (!net_log || !source.IsValid()) return Unbound();
  return SourcedNetLog(source, net_log);
}

NetLog* SourcedNetLog::ActiveLog() const {
  return source_.IsValid() ? net_log_ : nullptr;
}

uint64_t SourcedNetLog::TraceId() const {
  const auto log_bits =
      static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ActiveLog()));
  return ((log_bits << 32) | source_.id) ^ ProcessTraceSalt();
}

void SourcedNetLog::AddEntry(NetLogEventType type) {
  net_log_->AddEntry(type, source_, NetLogEventPhase::NONE);
}

void SourcedNetLog::BeginEvent(NetLogEventType type) {
  net_log_->AddEntry(type, source_, NetLogEventPhase::BEGIN);
}

void SourcedNetLog::EndEvent(NetLogEventType type) {
  net_log_->AddEntry(type, source_, NetLogEventPhase::END);
}

void SourcedNetLog::AddEntryWithParams(NetLogEventType type,
                                       NetLogEventPhase phase,
                                       base::DictValue params) {
  net_log_->AddEntryNow(type, source_, phase, std::move(params));
}

void SourcedNetLog::AddEventWithIntParams(NetLogEventType type,
                                          std::string_view name,
                                          int32_t value) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, NetLogEventPhase::NONE,
                     NetLogParamsWithInt(name, value));
}

void SourcedNetLog::BeginEventWithIntParams(NetLogEventType type,
                                            std::string_view name,
                                            int32_t value) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, NetLogEventPhase::BEGIN,
                     NetLogParamsWithInt(name, value));
}

void SourcedNetLog::EndEventWithIntParams(NetLogEventType type,
                                          std::string_view name,
                                          int32_t value) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, NetLogEventPhase::END,
                     NetLogParamsWithInt(name, value));
}

void SourcedNetLog::AddEventWithInt64Params(NetLogEventType type,
                                            std::string_view name,
                                            int64_t value) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, NetLogEventPhase::NONE,
                     NetLogParamsWithInt64(name, value));
}

void SourcedNetLog::AddEventWithStringParams(NetLogEventType type,
                                             std::string_view name,
                                             std::string_view value) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, NetLogEventPhase::NONE,
                     NetLogParamsWithString(name, value));
}

void SourcedNetLog::BeginEventWithStringParams(NetLogEventType type,
                                               std::string_view name,
                                               std::string_view value) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, NetLogEventPhase::BEGIN,
                     NetLogParamsWithString(name, value));
}

void SourcedNetLog::EndEventWithStringParams(NetLogEventType type,
                                             std::string_view name,
                                             std::string_view value) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, NetLogEventPhase::END,
                     NetLogParamsWithString(name, value));
}

void SourcedNetLog::AddEntryWithBoolParams(NetLogEventType type,
                                           NetLogEventPhase phase,
                                           std::string_view name, bool value) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, phase, NetLogParamsWithBool(name, value));
}

void SourcedNetLog::AddEventReferencingSource(NetLogEventType type,
                                              const NetLogSource& other) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, NetLogEventPhase::NONE, other.ToEventParameters());
}

void SourcedNetLog::BeginEventReferencingSource(NetLogEventType type,
                                                const NetLogSource& other) {
  if (!IsCapturing()) return;
  AddEntryWithParams(type, NetLogEventPhase::BEGIN, other.ToEventParameters());
}

void SourcedNetLog::AddEntryWithNetErrorCode(NetLogEventType type,
                                             NetLogEventPhase phase,
                                             int result) {
  if (!IsCapturing()) return;
  base::DictValue params;
  if (result < 0) base::DictSetInt(params, "net_error", result);
  AddEntryWithParams(type, phase, std::move(params));
}

void SourcedNetLog::AddEventWithNetErrorCode(NetLogEventType type, int result) {
  AddEntryWithNetErrorCode(type, NetLogEventPhase::NONE, result);
}

void SourcedNetLog::EndEventWithNetErrorCode(NetLogEventType type, int result) {
  AddEntryWithNetErrorCode(type, NetLogEventPhase::END, result);
}

void SourcedNetLog::AddByteTransferEvent(NetLogEventType type, int byte_count,
                                         const char* bytes) {
  if (!IsCapturing()) return;
  net_log_->AddEntry(type, source_, NetLogEventPhase::NONE,
                     [byte_count, bytes](NetLogCaptureMode mode) {
                       return NetLogBytesTransferredParams(byte_count, bytes,
                                                           mode);
                     });
}

void SourcedNetLog::AddByteTransferEvent(NetLogEventType type,
                                         size_t byte_count, const char* bytes) {
  CHECK(byte_count <= INT32_MAX) << "byte count " << byte_count;
  AddByteTransferEvent(type, static_cast<int>(byte_count), bytes);
}

}  // namespace net
