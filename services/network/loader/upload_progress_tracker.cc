/*
 * Turns a request's upload position into a thinned-out stream of reports. A repeating timer and
 * the completion call both lead to ReportIfNeeded, which measures against the position and time of
 * the last report. An unacknowledged report holds back later ones until OnAckReceived or
 * OnUploadCompleted clears the wait.
 */
#include "services/network/loader/upload_progress_tracker.h"

#include <utility>

#include "base/check.h"
#include "base/functional/bind.h"

namespace network {

UploadProgressTracker::UploadProgressTracker(
    const base::SourceLocation& location, UploadProgressReportCallback report,
    net::URLRequest* url_request,
    base::TaskRunnerRef<base::SequencedTaskRunner> task_runner,
    base::MonotonicClockSource* clock)
    : url_request(url_request),
      report(std::move(report)),
      clock_(clock ? clock
                   : base::DefaultClocks::Get<base::MonotonicClockSource>()) {
  CHECK(this->url_request);
  CHECK(this->report);
  timer.SetTaskRunner(std::move(task_runner));
  // The timer is a member: it is stopped before the tracker goes.
  timer.Start(location, kUploadProgressInterval,
              base::BindReusable(&UploadProgressTracker::ReportIfNeeded, this));
}

UploadProgressTracker::~UploadProgressTracker() { timer.Stop(); }

void UploadProgressTracker::OnAckReceived() { waiting_for_ack = false; }

void UploadProgressTracker::OnUploadCompleted() {
  waiting_for_ack = false;
  ReportIfNeeded();
  timer.Stop();
}

base::MonotonicTime UploadProgressTracker::GetCurrentTime() const {
  return clock_->Now();
}

net::UploadProgress UploadProgressTracker::GetUploadProgress() const {
  return url_request->GetUploadProgress();
}

void UploadProgressTracker::ReportIfNeeded() {
  if (waiting_for_ack) return;
  const net::UploadProgress progress = GetUploadProgress();
  // Must come before the unsigned subtraction below, which would wrap if the position fell behind
  // the last one reported.
  if (progress.size == 0 || progress.position <= last_reported_position) {
    return;
  }
  const base::MonotonicTime now = GetCurrentTime();
  const base::TimeDelta elapsed = now - last_report_time;
  const uint64_t advanced = progress.position - last_reported_position;
  // Integer division makes the step zero for bodies under 200 bytes: with 150 bytes, 150 / 200 is
  // 0, so one new byte is due.
  const bool due = elapsed > base::TimeDelta::FromSeconds(1) ||
                   progress.position == progress.size ||
                   advanced > progress.size / 200;
  if (!due) return;
  report.Run(progress.position, progress.size);
  waiting_for_ack = true;
  last_report_time = now;
  last_reported_position = progress.position;
}

}  // namespace network
