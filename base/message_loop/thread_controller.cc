/*
 * Holds the state shared by controllers; swapping the clock updates the activity tracker too, so
 * both keep reading time from one source.
 */
#include "base/message_loop/thread_controller.h"

namespace base {

ThreadController::ThreadController(TimeSource* time_source)
    : associated_thread_(std::make_shared<BoundThreadId>()),
      time_source_(time_source),
      activity_tracker_(time_source) {}

ThreadController::~ThreadController() = default;

void ThreadController::SetTimeSource(TimeSource* time_source) {
  time_source_ = time_source;
  activity_tracker_.SetTimeSource(time_source);
}

}  // namespace base
