#include "webdriver/browser/heap_snapshot_collector.h"

#include "webdriver/browser/dizirire_client.h"

namespace webdriver {

HeapSnapshotCollector::HeapSnapshotCollector(DizIrireClient* client)
    : client_(client) {
  client_->AddListener(this);
}

HeapSnapshotCollector::~HeapSnapshotCollector() = default;

bool HeapSnapshotCollector::WantsConnectNotice() const { return false; }
bool HeapSnapshotCollector::WantsBrowserEvents() const { return false; }

CommandStatus HeapSnapshotCollector::TakeHeapSnapshot(
    std::unique_ptr<base::Value>* snapshot) {
  CommandStatus status;
  for (const char* method : {"Debugger.enable", "HeapProfiler.collectGarbage",
                             "HeapProfiler.takeHeapSnapshot"}) {
    status = client_->IssueCommand(method, {});
    if (status.IsError())
      break;
  }
  CommandStatus disable_status = client_->IssueCommand("Debugger.disable", {});
  if (status.IsOk() && disable_status.IsOk())
    *snapshot = std::make_unique<base::Value>(base::ValueFromString(snapshot_));
  snapshot_.clear();
  return status.IsError() ? status : disable_status;
}

CommandStatus HeapSnapshotCollector::OnProtocolEvent(
    DizIrireClient*, const std::string& method, const base::DictValue& params) {
  if (method != "HeapProfiler.addHeapSnapshotChunk")
    return CommandStatus();
  const std::string* chunk = base::DictFindString(params, "chunk");
  if (!chunk) {
    return CommandStatus::UnknownError(
        "HeapProfiler.addHeapSnapshotChunk has no 'chunk'");
  }
  snapshot_ += *chunk;
  return CommandStatus();
}

CommandStatus HeapSnapshotCollector::OnClientReady(DizIrireClient*) {
  return CommandStatus();
}

CommandStatus HeapSnapshotCollector::OnCommandDone(DizIrireClient*,
                                                   const std::string&,
                                                   const base::DictValue*,
                                                   const Deadline&) {
  return CommandStatus();
}

}  // namespace webdriver
