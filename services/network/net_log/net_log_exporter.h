// NetLogExporter: "network.lumom.NetLogExporter", through which a client
// writes the network event log of one network context into a file it
// opened. Start attaches a file observer to the context's log; Stop
// detaches it and replies once the file is complete. With a size limit the
// observer writes into a scratch directory first, which is made on the
// thread pool.
//
// The network context makes one per request and keeps it in a receiver
// set, so that it lives as long as the client's pipe:
//
//   net_log_exporters_.Add(
//       std::make_unique<network::NetLogExporter>(url_request_context_impl),
//       std::move(receiver));

#ifndef SERVICES_NETWORK_NET_LOG_NET_LOG_EXPORTER_H_
#define SERVICES_NETWORK_NET_LOG_NET_LOG_EXPORTER_H_

#include <stdint.h>

#include <memory>
#include <vector>

#include "base/files/file.h"
#include "base/files/file_path.h"
#include "base/functional/bind.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/values.h"
#include "net/log/file_net_log_observer.h"
#include "net/log/net_log_capture_mode.h"
#include "net/url_request/stack/url_request_context_impl.h"
#include "net/url_request/stack/url_request_impl.h"
#include "services/network/public/bindings/small_services.lumom.h"

namespace network {

// What the exporter is doing.
enum class NetLogExporterState : int32_t {
  kIdle = 0,
  kWaitingForScratchDir = 1,
  kRunning = 2,
};

// The state of a request context that the closing part of a log records:
// the resolver's DNS configuration and the HTTP session's socket pools,
// HTTP/2 sessions and QUIC settings, where the context has them.
base::DictValue CollectNetInfo(const net::URLRequestContextImpl* context);

// The order in which live requests are listed: earlier creation time
// first, equal creation times by ascending source id.
bool RequestCreatedBefore(const net::URLRequestImpl* a,
                          const net::URLRequestImpl* b);

// Hands `observer` one REQUEST_ALIVE begin entry for every URL request
// alive in `contexts`, in RequestCreatedBefore order: each entry carries
// the request's source, its creation time and its state. The entries go to
// the observer directly, so a log that starts late still knows of the
// requests already in flight.
void NetLogEntriesForActiveRequests(
    const std::vector<const net::URLRequestContextImpl*>& contexts,
    net::NetLogObserverBase* observer);
// The exporter's name for the same listing.
inline void AddEntriesForActiveRequests(
    const std::vector<const net::URLRequestContextImpl*>& contexts,
    net::NetLogObserverBase* observer) {
  NetLogEntriesForActiveRequests(contexts, observer);
}

class NetLogExporter : public lumom::NetLogExporter {
 public:
  // A `max_file_size` meaning the file has no limit; any other value, 0
  // included, is a limit in bytes.
  static constexpr uint64_t kUnlimitedFileSize = UINT64_MAX;

  using ScratchDirHook = base::ReusableCallback<base::FilePath()>;

  // Logs the events of `context`'s log; `context` outlives this.
  explicit NetLogExporter(net::URLRequestContextImpl* context);
  NetLogExporter(const NetLogExporter&) = delete;
  NetLogExporter& operator=(const NetLogExporter&) = delete;
  ~NetLogExporter() override;

  // lumom::NetLogExporter:
  void Start(lumom::FileRecord destination,
             const base::DictValue& extra_constants, int32_t capture_mode,
             uint64_t max_file_size, StartCallback callback) override;
  void Stop(const base::DictValue& polled_values,
            StopCallback callback) override;

  // Where limited logs keep their events until Stop; in place of a new
  // directory in the temporary directory.
  void SetScratchDirHookForTesting(ScratchDirHook hook) {
    scratch_dir_create_handler_for_tests_ = std::move(hook);
  }
  NetLogExporterState state() const { return state_; }

 private:
  static void CloseFileOffThread(base::File file);
  static base::FilePath CreateScratchDir(ScratchDirHook hook);
  static void StartWithScratchDirOrCleanup(
      const base::WeakHandle<NetLogExporter>& exporter,
      base::DictValue extra_constants, net::NetLogCaptureMode capture_mode,
      uint64_t max_file_size, StartCallback callback,
      const base::FilePath& scratch_dir_path);
  void StartWithScratchDir(base::DictValue extra_constants,
                           net::NetLogCaptureMode capture_mode,
                           uint64_t max_file_size, StartCallback callback,
                           const base::FilePath& scratch_dir_path);

  net::URLRequestContextImpl* const context_;
  NetLogExporterState state_ = NetLogExporterState::kIdle;
  std::unique_ptr<net::FileNetLogObserver> file_net_observer_;
  base::File destination_;
  ScratchDirHook scratch_dir_create_handler_for_tests_;
  base::WeakHandleFactory<NetLogExporter> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_NET_LOG_NET_LOG_EXPORTER_H_
