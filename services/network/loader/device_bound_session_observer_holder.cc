/*
 * Turns each session access that the request stack reports into an observer record and sends it
 * over the holder's one remote. The stack calls the hook, the hook calls the holder, and the
 * holder converts and forwards the access.
 */
#include "services/network/loader/device_bound_session_observer_holder.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"
#include "base/task/sequenced_task_runner.h"
#include "services/network/loader/request_setup.h"
#include "services/network/public/bindings/record_read_checks.h"

namespace network {

// The site travels as its origin, and the cookie names go into attached_strings.
lumom::DeviceBoundSessionAccess DeviceBoundSessionAccessToRecord(
    const net::SessionAccess& access) {
  lumom::DeviceBoundSessionAccess record;
  record.access_type = static_cast<int32_t>(access.access_type);
  record.session_key.site.site = lumom::OriginToRecord(access.key.site.origin());
  record.session_key.session_id = access.key.session_id;
  record.attached_strings = access.cookie_names;
  return record;
}

DeviceBoundSessionObserverHolder::DeviceBoundSessionObserverHolder(
    lumo::PendingRemoteHandle observer)
    : observer_(observer.PassPipe(), base::GetCurrentSequencedTaskRunner()) {}

DeviceBoundSessionObserverHolder::~DeviceBoundSessionObserverHolder() = default;

void DeviceBoundSessionObserverHolder::ReportSessionAccess(
    const net::SessionAccess& access) {
  observer_->ReportSessionAccess(DeviceBoundSessionAccessToRecord(access));
}

// static
net::SessionAccessCallback DeviceBoundSessionObserverHolder::MakeAccessCallback(
    std::shared_ptr<DeviceBoundSessionObserverHolder> holder) {
  // Stops a null holder here, not later when the first access is reported.
  CHECK(holder);
  // Reusable because one load can report many accesses through the same hook.
  return base::BindReusable(
      [](const std::shared_ptr<DeviceBoundSessionObserverHolder>& holder,
         const net::SessionAccess& access) {
        holder->ReportSessionAccess(access);
      },
      std::move(holder));
}

}  // namespace network
