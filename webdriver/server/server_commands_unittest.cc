#include "webdriver/server/server_commands.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/source_location.h"
#include "base/system/sys_info.h"
#include "base/task/single_thread_task_runner.h"
#include "base/task/thread_task_executor.h"
#include "base/test/location_recording_runner_for_testing.h"
#include "base/test/mock_time_task_runner.h"
#include "components/version_info/version_info.h"
#include "gtest/gtest.h"
#include "webdriver/server/bidi_commands.h"

namespace webdriver {
namespace {

// What a command replied.
struct Reply {
  bool called = false;
  CommandStatus status;
  std::unique_ptr<base::Value> value;
  std::string session_id;
  bool w3c = false;
};

// The callback holds a bare pointer, so `reply` must outlive every copy of it. A Reply serves for
// one answer; tests that run a command twice take a fresh one each time.
CommandReplyCallback Recorder(Reply* reply) {
  return base::BindReusable(
      [](Reply* out, const CommandStatus& status,
         std::unique_ptr<base::Value> value, const std::string& session_id,
         bool w3c) {
        // An EXPECT rather than an ASSERT: a second reply is reported, then recorded over the
        // first.
        EXPECT_FALSE(out->called) << "replied twice";
        out->called = true;
        out->status = status;
        out->value = std::move(value);
        out->session_id = session_id;
        out->w3c = w3c;
      },
      reply);
}

class ServerCommandsTest : public testing::Test {
 protected:
  // The map iterates by id, so the order in which a test adds sessions does not decide the order
  // in which they are asked.
  void AddSession(const std::string& id) {
    sessions_[id] = std::make_unique<SessionThreadInfo>(id, true);
  }

  // Declared before the map, so it is destroyed after it. The waiting commands and AnswerLater
  // both need it, as they ask for the current thread's task runner.
  base::ThreadTaskExecutor executor_;
  SessionThreadMap sessions_;
};

// The reply is built once and copied: a later reply, after the first was
// consumed, is the same.
TEST_F(ServerCommandsTest, StatusRepliesStayTheSame) {
  Reply first;
  ReplyServerStatus(base::DictValue(), "", Recorder(&first));
  ASSERT_TRUE(first.value);
  const std::string first_text =
      base::JsonWriteToString(base::JSON_MAX_DEPTH, *first.value).value();
  first.value.reset();
  Reply second;
  ReplyServerStatus(base::DictValue(), "", Recorder(&second));
  ASSERT_TRUE(second.value);
  EXPECT_EQ(base::JsonWriteToString(base::JSON_MAX_DEPTH, *second.value),
            first_text);
  EXPECT_NE(first_text.find("ready for new sessions."), std::string::npos);
}

TEST_F(ServerCommandsTest, StatusReplyIsExact) {
  Reply reply;
  // The id passed in must not come back: the reply carries an empty one whatever the caller gave.
  ReplyServerStatus(base::DictValue(), "ignored", Recorder(&reply));
  ASSERT_TRUE(reply.called);
  EXPECT_TRUE(reply.status.IsOk());
  EXPECT_TRUE(reply.w3c);
  EXPECT_EQ(reply.session_id, "");
  ASSERT_TRUE(reply.value);
  const base::DictValue& info = base::ValueGetDict(*reply.value);
  EXPECT_EQ(base::DictFindBool(info, "ready"), true);
  EXPECT_EQ(*base::DictFindString(info, "message"),
            "ZiveziVerovu ready for new sessions.");
  EXPECT_EQ(*base::DictFindStringByPath(info, "build.version"),
            version_info::GetVersionText());
  EXPECT_EQ(*base::DictFindStringByPath(info, "os.name"), "Linux");
  EXPECT_EQ(*base::DictFindStringByPath(info, "os.version"),
            base::GetOperatingSystemRelease());
  EXPECT_EQ(*base::DictFindStringByPath(info, "os.arch"),
            base::GetOperatingSystemArchitecture());
  // Counts the top-level members, so one added beside "ready", "message", "build" and "os" fails
  // the test even though the checks above still pass.
  size_t keys = 0;
  for (auto entry : info) {
    (void)entry;
    ++keys;
  }
  EXPECT_EQ(keys, 4u);
}

// BiDi "session.status" on an unbound connection is the "status" reply; on
// a bound one only "ready" and "message" change, and the build and system
// stay.
TEST_F(ServerCommandsTest, BidiStatusCarriesBuildAndSystem) {
  auto text = [](const base::Value& value) {
    return base::JsonWriteToString(base::JSON_MAX_DEPTH, value).value();
  };
  Reply unbound;
  ReplyBidiStatus(base::DictValue(), "", Recorder(&unbound));
  ASSERT_TRUE(unbound.value);
  EXPECT_EQ(text(*unbound.value), text(ServerStatusValue()));
  EXPECT_EQ(unbound.session_id, "");
  EXPECT_TRUE(unbound.w3c);

  Reply bound;
  ReplyBidiStatus(base::DictValue(), "s1", Recorder(&bound));
  ASSERT_TRUE(bound.value);
  EXPECT_EQ(bound.session_id, "s1");
  const base::DictValue& info = base::ValueGetDict(*bound.value);
  EXPECT_EQ(base::DictFindBool(info, "ready"), false);
  EXPECT_EQ(*base::DictFindString(info, "message"), "already connected");
  const base::DictValue& status = base::ValueGetDict(ServerStatusValue());
  // These two members must match the unbound status exactly; they are compared as JSON text, which
  // covers their nested members too.
  for (const char* key : {"build", "os"}) {
    ASSERT_TRUE(base::DictFindDict(info, key)) << key;
    EXPECT_EQ(text(base::ValueFromDict(base::DictClone(
                  *base::DictFindDict(info, key)))),
              text(base::ValueFromDict(
                  base::DictClone(*base::DictFindDict(status, key)))))
        << key;
  }
}

// Answers for each session later, from a posted task: its capabilities, or
// an error without a value for the session "broken".
int answered = 0;

// Posting the answer instead of giving it here means no answer has come when the command starts to
// wait, so a command that failed to wait would reply too early. The task takes its own copy of
// `reply`, because the caller's callback is a temporary that is gone before the task runs.
void AnswerLater(std::vector<std::string>* asked, const base::DictValue&,
                 const std::string& session_id,
                 const CommandReplyCallback& reply) {
  asked->push_back(session_id);
  base::GetCurrentSingleThreadTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](std::string id, CommandReplyCallback reply) {
            ++answered;
            if (id == "broken") {
              // An answer without a value still counts towards the end of the wait, but adds no
              // entry to the list.
              reply.Run(CommandStatus::UnknownError(), nullptr, id, true);
              return;
            }
            base::DictValue caps;
            caps.SetString("browserName", "vellum-" + id);
            reply.Run(
                CommandStatus(),
                base::ValueNewOnHeap(base::ValueFromDict(std::move(caps))), id,
                true);
          },
          session_id, reply));
}

TEST_F(ServerCommandsTest, GetSessionsWithoutSessionsRepliesAtOnce) {
  std::vector<std::string> asked;
  Reply reply;
  ExecuteGetSessions(base::BindReusable(&AnswerLater, &asked), &sessions_,
                     base::DictValue(), "", Recorder(&reply));
  ASSERT_TRUE(reply.called);
  EXPECT_TRUE(reply.status.IsOk());
  EXPECT_FALSE(reply.w3c);
  EXPECT_TRUE(asked.empty());
  // The value is an empty list, not null, which sets this reply apart from the one of quitting.
  ASSERT_TRUE(reply.value);
  EXPECT_TRUE(base::ValueGetList(*reply.value).empty());
}

TEST_F(ServerCommandsTest, GetSessionsCollectsEveryAnswerWithAValue) {
  AddSession("b2");
  AddSession("a1");
  AddSession("broken");
  std::vector<std::string> asked;
  Reply reply;
  ExecuteGetSessions(base::BindReusable(&AnswerLater, &asked), &sessions_,
                     base::DictValue(), "", Recorder(&reply));
  ASSERT_TRUE(reply.called);
  // Added as b2, a1, broken, but asked in id order.
  EXPECT_EQ(asked, (std::vector<std::string>{"a1", "b2", "broken"}));
  EXPECT_TRUE(reply.status.IsOk());
  EXPECT_FALSE(reply.w3c);
  const base::ListValue& list = base::ValueGetList(*reply.value);
  // Three answers end the wait and two carry a value. The failed session is left out without
  // turning the whole reply into an error.
  ASSERT_EQ(list.size(), 2u);
  auto it = list.begin();
  EXPECT_EQ(*base::DictFindString(base::ValueGetDict(*it), "id"), "a1");
  EXPECT_EQ(*base::DictFindStringByPath(base::ValueGetDict(*it),
                                        "capabilities.browserName"),
            "vellum-a1");
  ++it;
  EXPECT_EQ(*base::DictFindString(base::ValueGetDict(*it), "id"), "b2");
}

TEST_F(ServerCommandsTest, QuitAllWaitsForEverySession) {
  // The counter is global and other tests raise it too, so it starts again from zero here.
  answered = 0;
  AddSession("s1");
  AddSession("broken");
  std::vector<std::string> asked;
  Reply reply;
  ExecuteQuitAll(base::BindReusable(&AnswerLater, &asked), &sessions_,
                 base::DictValue(), "", Recorder(&reply));
  ASSERT_TRUE(reply.called);
  EXPECT_EQ(asked, (std::vector<std::string>{"broken", "s1"}));
  EXPECT_TRUE(reply.status.IsOk());
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_FALSE(reply.w3c);
  // The reply came only after both answers had run.
  EXPECT_EQ(answered, 2);
}

// Half the bound in, a session that has not answered the quit is told to
// give up its browser start; one that answered is left alone.
TEST_F(ServerCommandsTest, QuitAllCancelsTheBrowserStartOfASilentSession) {
  AddSession("answers");
  AddSession("starting");
  auto timer = base::MakeTaskRunnerRef<base::MockTimeTaskRunner>();
  SessionsWait wait;
  wait.timer_runner = timer;
  const Command quit = base::BindReusable(
      [](const base::DictValue&, const std::string& session_id,
         const CommandReplyCallback& reply) {
        // "answers" replies inside the call, before the wait begins, which takes the count from 2
        // to 1. "starting" never replies, so only the deadline can end the wait.
        if (session_id == "answers")
          reply.Run(CommandStatus(), nullptr, session_id, true);
      });
  const std::atomic<bool>& starting = *sessions_["starting"]->start_cancelled();
  // Starts as true so that the test fails if the posted task never gets to write it.
  bool cancelled_before_half = true;
  // Posted before the quit because that call blocks: the task runs inside its nested loop, when
  // the interrupt and the deadline are already waiting on `timer`.
  executor_.GetTaskRunner()->PostTask(
      FROM_HERE,
      base::BindSingleUse(
          [](base::MockTimeTaskRunner* timer, base::TimeDelta bound,
             const std::atomic<bool>* starting, bool* cancelled_before_half) {
            const base::TimeDelta just = base::TimeDelta::FromMilliseconds(1);
            // With the default bound of 10 s this stops at 4.999 s, one millisecond before the
            // interrupt is due.
            timer->FastForwardBy(bound / 2 - just);
            *cancelled_before_half = starting->load();
            // Goes on to 14.999 s, past the interrupt at 5 s and the deadline at 10 s. Without
            // this step the mock clock would stand still and the nested loop would not end.
            timer->FastForwardBy(bound);
          },
          timer.get(), wait.bound, &starting, &cancelled_before_half));
  Reply reply;
  ExecuteQuitAllWithin(quit, &sessions_, wait, base::DictValue(), "",
                       Recorder(&reply));
  ASSERT_TRUE(reply.called);
  EXPECT_FALSE(cancelled_before_half);
  EXPECT_TRUE(starting.load());
  EXPECT_FALSE(sessions_["answers"]->start_cancelled()->load());
}

// The bounded waits of "GetSessions" and "QuitAll" are posted under the
// command that waits; the quit's half-way interrupt goes first.
TEST_F(ServerCommandsTest, SessionWaitsArePostedUnderTheirCommand) {
  AddSession("s1");
  // Replying inside the call brings the count to zero before the loop runs, so the test need not
  // sit out the bound. The delayed tasks are still posted, since that happens after the sessions
  // are asked and regardless of their answers.
  const Command answer_at_once = base::BindReusable(
      [](const base::DictValue&, const std::string& session_id,
         const CommandReplyCallback& reply) {
        reply.Run(CommandStatus(), nullptr, session_id, true);
      });
  // The interrupt is posted with FROM_HERE and so bears the helper's name, while the deadline
  // bears the name passed in by the command. Listing the sessions has no interrupt, hence a single
  // entry.
  const struct {
    bool quit;
    std::vector<std::string> posted_from;
  } cases[] = {
      {false, {"ExecuteGetSessions"}},
      {true, {"RunForEverySession", "ExecuteQuitAll"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.quit ? "QuitAll" : "GetSessions");
    const auto recording =
        base::MakeTaskRunnerRef<base::test::LocationRecordingRunner>(
            base::GetCurrentSingleThreadTaskRunner());
    SessionsWait wait;
    wait.timer_runner = recording;
    Reply reply;
    if (test.quit) {
      ExecuteQuitAllWithin(answer_at_once, &sessions_, wait, base::DictValue(),
                           "", Recorder(&reply));
    } else {
      ExecuteGetSessionsWithin(answer_at_once, &sessions_, wait,
                               base::DictValue(), "", Recorder(&reply));
    }
    ASSERT_TRUE(reply.called);
    EXPECT_EQ(recording->posted_from_functions(), test.posted_from);
  }
}

}  // namespace
}  // namespace webdriver
