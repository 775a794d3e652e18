// Where Reporting clients can outlive the process: the store loads them once
// and is told of every change to endpoints and endpoint groups. No
// implementation exists yet; the report store mirrors its changes to any
// that is given.

#ifndef NET_REPORTING_PERSISTENT_CLIENT_STORE_H_
#define NET_REPORTING_PERSISTENT_CLIENT_STORE_H_

#include <vector>

#include "base/functional/callback.h"
#include "net/reporting/reporting_records.h"

namespace net {

class PersistentClientStore {
 public:
  using LoadCallback = base::SingleUseCallback<void(
      std::vector<ReportEndpoint>, std::vector<EndpointGroup>)>;

  virtual ~PersistentClientStore() = default;

  virtual void LoadClients(LoadCallback callback) = 0;
  virtual void AddEndpoint(const ReportEndpoint& endpoint) = 0;
  virtual void UpdateEndpointDetails(const ReportEndpoint& endpoint) = 0;
  virtual void DeleteEndpoint(const ReportEndpoint& endpoint) = 0;
  virtual void AddEndpointGroup(const EndpointGroup& group) = 0;
  virtual void UpdateEndpointGroupDetails(const EndpointGroup& group) = 0;
  virtual void UpdateEndpointGroupAccessTime(const EndpointGroup& group) = 0;
  virtual void DeleteEndpointGroup(const EndpointGroup& group) = 0;
  virtual void Flush() = 0;
};

}  // namespace net

#endif  // NET_REPORTING_PERSISTENT_CLIENT_STORE_H_
