// UploadProgressTracker: polls a URL request's upload progress every 100 ms
// and reports it through a callback, at most once per acknowledgement from
// the client and only when it is worth telling: more than a second after
// the last report, at the end of the body, or after more than 1/200 of the
// body since the last report.

#ifndef SERVICES_NETWORK_LOADER_UPLOAD_PROGRESS_TRACKER_H_
#define SERVICES_NETWORK_LOADER_UPLOAD_PROGRESS_TRACKER_H_

#include <stdint.h>

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"
#include "base/time/clock_source.h"
#include "base/time/time.h"
#include "base/timer/timer.h"
#include "net/base/upload_progress.h"
#include "net/url_request/url_request.h"

namespace network {

class UploadProgressTracker {
 public:
  // (position, total size).
  using UploadProgressReportCallback =
      base::ReusableCallback<void(uint64_t, uint64_t)>;

  static constexpr base::TimeDelta kUploadProgressInterval =
      base::TimeDelta::FromMilliseconds(100);

  // `url_request` must outlive the tracker. The timer posts to
  // `task_runner`; `clock` (not owned, may be null for the system clock)
  // gives the times of the reports.
  UploadProgressTracker(
      const base::SourceLocation& location, UploadProgressReportCallback report,
      net::URLRequest* url_request,
      base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
      base::MonotonicClockSource* clock = nullptr);
  UploadProgressTracker(const UploadProgressTracker&) = delete;
  UploadProgressTracker& operator=(const UploadProgressTracker&) = delete;
  virtual ~UploadProgressTracker();

  // The client took the last report in.
  void OnAckReceived();
  // The response started or the load ended: the last progress still due is
  // reported now and polling stops.
  void OnUploadCompleted();

 protected:
  virtual base::MonotonicTime GetCurrentTime() const;
  virtual net::UploadProgress GetUploadProgress() const;

 private:
  void ReportIfNeeded();

  // Fields named as the tracker's design names them.
  net::URLRequest* const url_request;
  uint64_t last_reported_position = 0;
  bool waiting_for_ack = false;
  base::MonotonicTime last_report_time;
  base::RepeatingTimer timer;
  UploadProgressReportCallback report;
  base::MonotonicClockSource* const clock_;
};

}  // namespace network

#endif  // SERVICES_NETWORK_LOADER_UPLOAD_PROGRESS_TRACKER_H_
