// SourcedNetLog: a NetLogSource bound to the NetLog it logs into. Every
// object of the network stack that does logged work owns one and logs
// through it:
//
//   net_log_ = SourcedNetLog::Make(net_log, NetLogSourceType::SOCKET);
//   net_log_.BeginEvent(NetLogEventType::SOCKET_ALIVE);
//   net_log_.EndEventWithNetErrorCode(NetLogEventType::TCP_CONNECT, rv);
//
// A plain value; copies share the source id. An unbound one (the default)
// logs into a private log that nobody observes, so everything it logs is
// dropped at the first test. Operations with parameters build nothing while
// the log is not capturing. Components whose parameters depend on the
// capture mode call the builder form of NetLog::AddEntry with source().

#ifndef NET_LOG_SOURCED_NET_LOG_H_
#define NET_LOG_SOURCED_NET_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/log/net_log.h"
#include "net/log/net_log_event_type.h"
#include "net/log/net_log_source.h"
#include "net/log/net_log_source_type.h"

namespace net {

class SourcedNetLog {
 public:
  // Unbound.
  SourcedNetLog();

  static SourcedNetLog Unbound();
  // A new source of `type` in `net_log`; unbound when `net_log` is null.
  static SourcedNetLog Make(NetLog* net_log, NetLogSourceType type);
  // Make on NetLog::Get().
  static SourcedNetLog MakeProcessWide(NetLogSourceType type);
  // Binds an existing source; unbound when `net_log` is null or the source
  // is invalid.
  static SourcedNetLog FromSource(NetLog* net_log, const NetLogSource& source);

  const NetLogSource& source() const { return source_; }
  // Never null.
  NetLog* net_log() const { return net_log_; }
  // The bound log when the source is valid, else null.
  NetLog* ActiveLog() const;
  bool IsCapturing() const { return net_log_->IsCapturing(); }

  // An identifier for trace events about this source, unique within the
  // process.
  uint64_t TraceId() const;

  void AddEntry(NetLogEventType type);
  void BeginEvent(NetLogEventType type);
  void EndEvent(NetLogEventType type);

  void AddEventWithIntParams(NetLogEventType type, std::string_view name,
                             int32_t value);
  void BeginEventWithIntParams(NetLogEventType type, std::string_view name,
                               int32_t value);
  void EndEventWithIntParams(NetLogEventType type, std::string_view name,
                             int32_t value);
  // The value is written through NetLogNumberValue.
  void AddEventWithInt64Params(NetLogEventType type, std::string_view name,
                               int64_t value);
  // The text is copied unchanged.
  void AddEventWithStringParams(NetLogEventType type, std::string_view name,
                                std::string_view value);
  void BeginEventWithStringParams(NetLogEventType type, std::string_view name,
                                  std::string_view value);
  void EndEventWithStringParams(NetLogEventType type, std::string_view name,
                                std::string_view value);
  void AddEntryWithBoolParams(NetLogEventType type, NetLogEventPhase phase,
                              std::string_view name, bool value);

  // The parameters are other.ToEventParameters().
  void AddEventReferencingSource(NetLogEventType type,
                                 const NetLogSource& other);
  void BeginEventReferencingSource(NetLogEventType type,
                                   const NetLogSource& other);

  // {"net_error": result} when `result` is negative, else no parameters.
  void AddEventWithNetErrorCode(NetLogEventType type, int result);
  void EndEventWithNetErrorCode(NetLogEventType type, int result);

  // NetLogBytesTransferredParams, built per capture mode: the payload is
  // only encoded for kEverything observers. The size form checks that
  // `byte_count` is below 2^31.
  void AddByteTransferEvent(NetLogEventType type, int byte_count,
                            const char* bytes);
  void AddByteTransferEvent(NetLogEventType type, size_t byte_count,
                            const char* bytes);

 private:
  SourcedNetLog(const NetLogSource& source, NetLog* net_log);

  void AddEntryWithParams(NetLogEventType type, NetLogEventPhase phase,
                          base::DictValue params);
  void AddEntryWithNetErrorCode(NetLogEventType type, NetLogEventPhase phase,
                                int result);

  NetLogSource source_;
  NetLog* net_log_;
};

}  // namespace net

#endif  // NET_LOG_SOURCED_NET_LOG_H_
