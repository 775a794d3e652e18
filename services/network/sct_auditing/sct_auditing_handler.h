// SCTAuditingHandler: keeps the pending certificate-transparency audit
// reports of a network context, each with its own reporter, optionally
// persisted through an atomic file writer. While its mode is not 0 it
// records the largest number of pending reporters seen, on a timer.

#ifndef SERVICES_NETWORK_SCT_AUDITING_SCT_AUDITING_HANDLER_H_
#define SERVICES_NETWORK_SCT_AUDITING_SCT_AUDITING_HANDLER_H_

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/files/important_file_writer.h"
#include "base/functional/callback.h"
#include "base/memory/weak_handle.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/time.h"
#include "base/timer/timer.h"

namespace network {

class SCTAuditingHandler {
 public:
  // One pending report's reporter; what it sends is its own business.
  class Reporter {
   public:
    virtual ~Reporter() = default;
  };

  // `report_file_writer` may be null: nothing is persisted then.
  SCTAuditingHandler(base::TimeDelta histogram_period,
                     std::unique_ptr<base::ImportantFileWriter> report_file_writer);
  SCTAuditingHandler(const SCTAuditingHandler&) = delete;
  SCTAuditingHandler& operator=(const SCTAuditingHandler&) = delete;
  ~SCTAuditingHandler();

  // 0 disables auditing: the timer stops and the pending reports go.
  void SetMode(uint32_t mode);
  // Removes every pending report; `callback` runs once the empty state is
  // persisted (at once without a writer), on this handler's sequence.
  void ClearPendingReports(base::SingleUseClosure callback);

  // Keeps `reporter` under `key`, in insertion order; a key already
  // pending keeps its first reporter.
  void AddReporter(const std::string& key, std::unique_ptr<Reporter> reporter);

  uint32_t mode() const { return mode_; }
  size_t pending_reporter_count() const { return pending_reporters.size(); }
  size_t pending_reporters_size_hwm() const { return pending_reporters_size_hwm_; }
  bool histogram_timer_running() const { return histogram_timer.IsRunning(); }

 private:
  using Entry = std::pair<std::string, std::unique_ptr<Reporter>>;

  void RecordHighWaterMark();

  // Insertion order, and the key index into it.
  std::list<Entry> pending_reporters;
  std::map<std::string, std::list<Entry>::iterator> pending_index_;
  size_t pending_reporters_size_hwm_ = 0;
  uint32_t mode_ = 0;
  base::RepeatingTimer histogram_timer;
  const base::TimeDelta histogram_period_;
  std::unique_ptr<base::ImportantFileWriter> report_file_writer_;
  base::TaskRunnerRef<base::SequencedTaskRunner> task_runner_;
  base::WeakHandleFactory<SCTAuditingHandler> weak_factory_{this};
};

}  // namespace network

#endif  // SERVICES_NETWORK_SCT_AUDITING_SCT_AUDITING_HANDLER_H_
