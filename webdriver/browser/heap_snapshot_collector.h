// HeapSnapshotCollector: takes a heap snapshot of a page and gathers the
// chunks the browser streams while it answers.

#ifndef WEBDRIVER_BROWSER_HEAP_SNAPSHOT_COLLECTOR_H_
#define WEBDRIVER_BROWSER_HEAP_SNAPSHOT_COLLECTOR_H_

#include <memory>
#include <optional>
#include <string>

#include "base/values.h"
#include "webdriver/browser/dizirire_event_listener.h"
#include "webdriver/common/command_status.h"

namespace webdriver {

class DizIrireClient;

class HeapSnapshotCollector : public DizIrireEventListener {
 public:
  explicit HeapSnapshotCollector(DizIrireClient* client);
  ~HeapSnapshotCollector() override;

  HeapSnapshotCollector(const HeapSnapshotCollector&) = delete;
  HeapSnapshotCollector& operator=(const HeapSnapshotCollector&) = delete;

  bool WantsConnectNotice() const override;
  CommandStatus OnClientReady(DizIrireClient* client) override;
  CommandStatus OnProtocolEvent(DizIrireClient* client,
                                const std::string& method,
                                const base::DictValue& params) override;
  CommandStatus OnCommandDone(DizIrireClient* client, const std::string& method,
                              const base::DictValue* result,
                              const Deadline& deadline) override;
  bool WantsBrowserEvents() const override;

  // On success `*snapshot` is a string value with the whole snapshot.
  CommandStatus TakeHeapSnapshot(std::unique_ptr<base::Value>* snapshot);

 private:
  DizIrireClient* client_;
  std::string snapshot_;
};

}  // namespace webdriver

#endif  // WEBDRIVER_BROWSER_HEAP_SNAPSHOT_COLLECTOR_H_
