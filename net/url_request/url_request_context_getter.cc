/*
 * Counts references in one atomic and, when the last is released, deletes the getter on the
 * network thread, directly or by a posted deletion.
 */
#include "net/url_request/url_request_context_getter.h"

#include "base/source_location.h"

namespace net {

URLRequestContextGetter::URLRequestContextGetter() = default;

URLRequestContextGetter::~URLRequestContextGetter() = default;

void URLRequestContextGetter::AddReference() const {
  ref_count_.fetch_add(1, std::memory_order_relaxed);
}

void URLRequestContextGetter::ReleaseReference() const {
  if (ref_count_.fetch_sub(1, std::memory_order_acq_rel) == 1) OnDestruct();
}

void URLRequestContextGetter::OnDestruct() const {
  // This local reference keeps the runner alive even if `delete this` drops the getter's own.
  const base::TaskRunnerRef<base::SingleThreadTaskRunner> runner =
      NetworkTaskRunner();
  if (runner->IsOnBoundThread()) {
    delete this;
    return;
  }
  runner->DeleteSoon(base::SourceLocation("OnDestruct", __FILE__, __LINE__),
                     this);
}

}  // namespace net
