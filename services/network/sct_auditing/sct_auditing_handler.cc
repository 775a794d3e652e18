/*
 * Keeps pending reporters in a list, for insertion order, and a map from key to list position, so
 * that a duplicate key is found without a scan; the two change together. SetMode drives the rest:
 * a nonzero mode runs a timer that samples the high-water mark, and 0 stops it and empties both
 * containers through ClearPendingReports.
 */
#include "services/network/sct_auditing/sct_auditing_handler.h"

#include <algorithm>
#include <iterator>

#include "base/functional/bind.h"
#include "base/metrics/histogram_functions.h"
#include "base/source_location.h"

namespace network {

namespace {

// The persisted form of no pending reports.
constexpr char kEmptyState[] = "[]";

}  // namespace

SCTAuditingHandler::SCTAuditingHandler(
    base::TimeDelta histogram_period,
    std::unique_ptr<base::ImportantFileWriter> report_file_writer)
    : histogram_period_(histogram_period),
      report_file_writer_(std::move(report_file_writer)),
      task_runner_(base::GetCurrentSequencedTaskRunner()) {}

SCTAuditingHandler::~SCTAuditingHandler() = default;

void SCTAuditingHandler::SetMode(uint32_t mode) {
  mode_ = mode;
  if (mode == 0) {
    histogram_timer.Stop();
    ClearPendingReports(base::BindSingleUse([] {}));
    return;
  }
  // Starting a running timer begins a new full period, so a mode change between two ticks delays
  // the next sample.
  histogram_timer.Start(
      base::SourceLocation("SetMode", __FILE__, __LINE__), histogram_period_,
      base::BindReusable(&SCTAuditingHandler::RecordHighWaterMark,
                         weak_factory_.GetWeakHandle()));
}

void SCTAuditingHandler::RecordHighWaterMark() {
  if (mode_ == 0) return;
  base::RecordHistogramCustomCounts(
      "Security.SCTAuditing.OptIn.ReportersHWM",
      static_cast<int32_t>(pending_reporters_size_hwm_), 1, 1000, 50);
}

void SCTAuditingHandler::AddReporter(const std::string& key,
                                     std::unique_ptr<Reporter> reporter) {
  if (pending_index_.contains(key)) return;
  pending_reporters.emplace_back(key, std::move(reporter));
  // List iterators stay valid while other entries are added, so the stored position holds until
  // the list is cleared.
  pending_index_[key] = std::prev(pending_reporters.end());
  // The mark only grows and clearing leaves it: 3 reporters, a clear and 1 more still give 3.
  pending_reporters_size_hwm_ =
      std::max(pending_reporters_size_hwm_, pending_reporters.size());
}

void SCTAuditingHandler::ClearPendingReports(base::SingleUseClosure callback) {
  pending_index_.clear();
  pending_reporters.clear();
  if (!report_file_writer_) {
    std::move(callback).Run();
    return;
  }
  // The writer reports on its own runner: the callback goes back to this
  // handler's sequence.
  report_file_writer_->RegisterOnNextWriteCallbacks(
      base::SingleUseClosure(),
      base::BindSingleUse(
          [](base::TaskRunnerRef<base::SequencedTaskRunner> runner,
             base::SingleUseClosure callback, bool) {
            // The bool argument is ignored, so the reply is posted whichever value the writer
            // passes.
            runner->PostTask(
                base::SourceLocation("ClearPendingReports", __FILE__, __LINE__),
                std::move(callback));
          },
          task_runner_, std::move(callback)));
  // Comes after the registration, so that the callbacks are in place when this write runs.
  report_file_writer_->WriteNow(kEmptyState);
}

}  // namespace network
