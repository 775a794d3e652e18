/*
 * Builds sources through a chain of constructors, each supplying one more default until the last
 * stores all three fields, and writes a source's type and id as entry parameters.
 */
#include "net/log/net_log_source.h"

namespace net {

NetLogSource::NetLogSource()
    : NetLogSource(NetLogSourceType::NONE, kInvalidId) {}

// Reads the clock on every call, so two sources with equal type and id can differ in start time.
NetLogSource::NetLogSource(NetLogSourceType type, uint32_t id)
    : NetLogSource(type, id, base::MonotonicNow()) {}

NetLogSource::NetLogSource(NetLogSourceType type, uint32_t id,
                           base::MonotonicTime start)
    : type(type), id(id), start_time(start) {}

void NetLogSource::AddToParams(base::DictValue& params) const {
  base::DictValue dependency;
  base::DictSetInt(dependency, "type", static_cast<int32_t>(type));
  base::DictSetInt(dependency, "id", static_cast<int32_t>(id));
  base::DictSetDict(params, "source_dependency", std::move(dependency));
}

base::DictValue NetLogSource::ToEventParameters() const {
  base::DictValue params;
  if (IsValid()) AddToParams(params);
  return params;
}

}  // namespace net
