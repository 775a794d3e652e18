// PostAndReplyRelay: carries a task and its reply between two sequences for
// a post-with-reply. The task runs on the target sequence; the reply must
// run, or at least be destroyed, on the sequence that posted it, because a
// reply often holds objects that belong there.
//
// A relay destroyed away from its reply's sequence while it still holds the
// reply moves itself into a heap record and posts that record's deletion to
// the reply's sequence; when that post fails the record is leaked rather
// than the reply destroyed on a foreign thread.

#ifndef BASE_TASK_POST_AND_REPLY_RELAY_H_
#define BASE_TASK_POST_AND_REPLY_RELAY_H_

#include "base/functional/callback.h"
#include "base/source_location.h"
#include "base/task/sequenced_task_runner.h"

namespace base {

class PostAndReplyRelay {
 public:
  // `reply_task_runner` may be null (then nothing is sent back).
  PostAndReplyRelay(const SourceLocation& from_here, SingleUseClosure task,
                    SingleUseClosure reply,
                    TaskRunnerRef<SequencedTaskRunner> reply_task_runner);
  // Leaves `other` empty.
  PostAndReplyRelay(PostAndReplyRelay&& other) noexcept;
  PostAndReplyRelay& operator=(PostAndReplyRelay&&) = delete;
  PostAndReplyRelay(const PostAndReplyRelay&) = delete;
  PostAndReplyRelay& operator=(const PostAndReplyRelay&) = delete;
  ~PostAndReplyRelay();

  // Destroys a heap relay: the function of the delete-on-sequence post.
  static void Delete(const void* relay);

  // The two steps of a post-with-reply. On the target sequence: runs the
  // task, then posts RunReply to the reply's sequence.
  static void RunTaskAndPostReply(PostAndReplyRelay relay);
  // On the reply's sequence: runs the reply.
  static void RunReply(PostAndReplyRelay relay);

  bool has_reply() const { return static_cast<bool>(reply_); }

 private:
  SourceLocation from_here_;
  SingleUseClosure task_;
  SingleUseClosure reply_;
  TaskRunnerRef<SequencedTaskRunner> reply_task_runner_;
};

}  // namespace base

#endif  // BASE_TASK_POST_AND_REPLY_RELAY_H_
