/*
 * Drives the navigation, frame and new-window commands against a fake page and browser, then
 * checks the status returned, the scripts and commands sent, and what is left in the session. The
 * page's hooks (navigate, answer, command_result) script its replies, and its logs (sent, calls,
 * history_steps) are read back afterwards. The session's frame path carries over from one step to
 * the next within a test, so the order of the steps matters and the frame tables clear the path
 * before each case. Two tests call command bodies directly with their own TestPage subclass, which
 * bypasses RunWindowCommand and its retries.
 */
#include "webdriver/navigation_commands.h"

#include <chrono>
#include <thread>

#include "base/functional/bind.h"
#include "gtest/gtest.h"
#include "webdriver/window_commands_test_support_for_testing.h"

namespace webdriver {
namespace {

using namespace window_commands_testing;

// A navigation that the frame runs again (it ran out of time, or the page
// navigated under it) runs within the first run's page-load deadline: the
// retry finds that deadline with its end, not a new one.
TEST_F(WindowCommandsTest, RetriedNavigationKeepsTheFirstPageLoadDeadline) {
  // What one run saw of its deadline on entry, before any waiting.
  struct Seen {
    bool limited;
    bool expired;
  };
  std::vector<Seen> runs;
  const base::DictValue params = ParseDict(R"({"url": "http://a.test/"})");
  WindowCommand command = base::BindReusable(&ExecuteNavigate);
  std::unique_ptr<base::Value> value;

  // The first run lasts until its deadline has ended, as a page that does
  // not load does; the later runs must find it ended.
  session_.page_load_timeout = base::TimeDelta::FromMilliseconds(100);
  // Each of these codes makes the navigation run again. Whichever one the page reports, the
  // command ends as kTimeout after three runs.
  for (int32_t code : {kTimeout, kAbortedByNavigation, kNoSuchExecutionContext}) {
    SCOPED_TRACE(code);
    runs.clear();
    page_->navigate = [&runs, code](const Deadline& deadline) {
      // Recorded before the wait below, so a retry's entry shows the deadline as it was handed
      // over and not as the hook left it.
      runs.push_back({deadline.HasLimit(), deadline.IsExpired()});
      // Only the first run waits, because the size is 1 just after its own push. The HasLimit()
      // test keeps an unlimited deadline, which never expires, from looping here forever.
      while (runs.size() == 1 && deadline.HasLimit() && !deadline.IsExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return CommandStatus(code, "navigation");
    };
    CommandStatus status = RunWindowCommand(command, &session_, params, &value);
    EXPECT_EQ(kTimeout, status.code()) << status.message();
    // An assertion, not an expectation, because the checks below index into the vector.
    ASSERT_EQ(3u, runs.size());
    EXPECT_TRUE(runs[0].limited);
    for (size_t i = 1; i < runs.size(); ++i) {
      EXPECT_TRUE(runs[i].limited) << i;
      EXPECT_TRUE(runs[i].expired) << i;
    }
  }

  // The longest page-load time-out a client may set: the retries keep its
  // end (and a deadline that long does not end meanwhile).
  session_.page_load_timeout =
      base::TimeDelta::FromMilliseconds((int64_t{1} << 53) - 1);
  runs.clear();
  // This page fails at once, so about 285,000 years (2^53 - 1 ms) still remain in each run. An
  // expired entry would mean that the end was lost or overflowed on its way.
  page_->navigate = [&runs](const Deadline& deadline) {
    runs.push_back({deadline.HasLimit(), deadline.IsExpired()});
    return CommandStatus::AbortedByNavigation("navigation");
  };
  CommandStatus status = RunWindowCommand(command, &session_, params, &value);
  // The deadline has not passed, yet the code is kTimeout: once the runs are used up, the page's
  // own aborted-by-navigation code is not what the client gets.
  EXPECT_EQ(kTimeout, status.code()) << status.message();
  ASSERT_EQ(3u, runs.size());
  for (const Seen& seen : runs) {
    EXPECT_TRUE(seen.limited);
    EXPECT_FALSE(seen.expired);
  }
  // The hook refers to the local vector, so it must not stay on the fixture's page after this body
  // returns.
  page_->navigate = nullptr;
}

// A navigation that is refused or times out keeps the current frame; one that succeeds, history
// steps included, returns to the top document.
TEST_F(WindowCommandsTest, NavigationResetsTheFrameOnlyOnSuccess) {
  session_.SwitchToSubFrame("frame-1", "m");
  // The argument is checked first: a number as 'url' ends the command before anything is sent to
  // the page.
  CommandStatus status = Run(&ExecuteNavigate, R"({"url": 5})");
  EXPECT_EQ("invalid argument: 'url' must be a string", status.message());
  EXPECT_TRUE(page_->sent.empty());

  page_->command_result = CommandStatus::Timeout("slow");
  EXPECT_EQ(kTimeout, Run(&ExecuteNavigate, R"({"url": "http://a.test/"})").code());
  EXPECT_FALSE(session_.frames.empty());
  page_->command_result = CommandStatus();
  EXPECT_TRUE(Run(&ExecuteNavigate, R"({"url": "http://a.test/"})").IsOk());
  EXPECT_TRUE(session_.frames.empty());
  // The timed-out navigation was sent too, while the one with the bad 'url' was not, so index 1 is
  // the successful one.
  ASSERT_EQ(2u, page_->sent.size());
  EXPECT_EQ("http://a.test/",
            *base::DictFindString(page_->sent[1].params, "url"));

  // The navigation above emptied the path, so a frame is entered again to give the history
  // commands something to reset. Back is a step of -1 and forward a step of +1.
  session_.SwitchToSubFrame("frame-1", "m");
  EXPECT_TRUE(Run(&ExecuteGoBack).IsOk());
  EXPECT_TRUE(Run(&ExecuteGoForward).IsOk());
  EXPECT_EQ((std::vector<int>{-1, 1}), page_->history_steps);
  EXPECT_TRUE(session_.frames.empty());
}

// With frame-1 current, the URL and title scripts must still run with the empty frame id, which is
// the top document, while the source script runs in frame-1.
TEST_F(WindowCommandsTest, UrlAndTitleComeFromTheTopDocument) {
  session_.SwitchToSubFrame("frame-1", "m");
  ASSERT_TRUE(Run(&ExecuteGetUrl).IsOk());
  EXPECT_EQ("\"http://www.example.com/a\"", ValueJson());
  EXPECT_EQ("", page_->calls.back().frame);
  // The network-error page reports the URL that failed.
  page_->document_url = "vellum-error://vellumwebdata/";
  ASSERT_TRUE(Run(&ExecuteGetUrl).IsOk());
  EXPECT_EQ("\"http://unreachable.test/\"", ValueJson());

  // This answers every later script alike, so the source command gets "Title" as well; for that
  // one only the script and its frame are checked.
  page_->answer = [](const std::string&, std::unique_ptr<base::Value>* value) {
    *value = base::ValueNewOnHeap(base::ValueFromString("Title"));
    return CommandStatus();
  };
  ASSERT_TRUE(Run(&ExecuteGetTitle).IsOk());
  EXPECT_EQ("\"Title\"", ValueJson());
  EXPECT_EQ("", page_->calls.back().frame);
  EXPECT_EQ("function() {  return document.title;}", page_->calls.back().script);
  ASSERT_TRUE(Run(&ExecuteGetSource).IsOk());
  EXPECT_EQ("frame-1", page_->calls.back().frame);
  EXPECT_EQ("(document.documentElement || {}).outerHTML || ''",
            page_->calls.back().script);
}

// Only the string "window" opens a window. A missing or null type and an unknown string such as
// "popup" all fall back to a tab, but a number is an error.
TEST_F(WindowCommandsTest, NewWindowKinds) {
  struct Case {
    const char* params;
    const char* result;
    const char* opened;
  } cases[] = {
      {"{}", R"({"handle":"new-target","type":"tab"})", "page tab background"},
      {R"({"type": "window"})", R"({"handle":"new-target","type":"window"})",
       "page window background"},
      {R"({"type": "popup"})", R"({"handle":"new-target","type":"tab"})",
       "page tab background"},
      {R"({"type": null})", R"({"handle":"new-target","type":"tab"})",
       "page tab background"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    ASSERT_TRUE(Run(&ExecuteNewWindow, c.params).IsOk());
    EXPECT_EQ(c.result, ValueJson());
    EXPECT_EQ(c.opened, browser_->opened.back());
  }
  EXPECT_EQ("invalid argument: missing or invalid 'type'",
            Run(&ExecuteNewWindow, R"({"type": 5})").message());
  // Opening a window does not switch to it: the session stays on the window it had.
  EXPECT_EQ("page", session_.window);
}

// Covers the forms an 'id' can take. Indexes count from 0 and XPath positions from 1, so id 0
// becomes [1] and the largest index, 65535, becomes [65536]; 65536 and -1 are refused.
TEST_F(WindowCommandsTest, SwitchToFrameChecksTheId) {
  struct Case {
    // Decides which ids are legal. A string id, matched against name and id, is taken only when
    // this is false. The element key must fit the mode too: "ELEMENT" when false, the long
    // "element-6066" key when true; the other key counts as missing.
    bool w3c;
    const char* params;
    const char* error;  // null: success with the XPath argument below
    // The JSON argument list expected in both search calls. A name that holds a double quote is
    // wrapped in single quotes, so it stays one XPath literal and cannot end the predicate early.
    const char* xpath_args;
  } cases[] = {
      {true, "{}", "missing 'id'", nullptr},
      {true, R"({"id": 0})", nullptr,
       R"(["(/html/body//iframe|/html/frameset//frame)[1]"])"},
      {true, R"({"id": 65535})", nullptr,
       R"(["(/html/body//iframe|/html/frameset//frame)[65536]"])"},
      {true, R"({"id": 65536})", "'id' out of range", nullptr},
      {true, R"({"id": -1})", "'id' out of range", nullptr},
      {true, R"({"id": "name"})", "'id' can not be string", nullptr},
      {false, R"({"id": "f1"})", nullptr,
       R"(["(/html/body//iframe|/html/frameset//frame)[@name=\"f1\" or @id=\"f1\"]"])"},
      {false, R"({"id": "a\"] | //x[\""})", nullptr,
       R"(["(/html/body//iframe|/html/frameset//frame)[@name='a\"] | //x[\"' or @id='a\"] | //x[\"']"])"},
      {true, R"({"id": {"ELEMENT": "e"}})", "missing 'ELEMENT'", nullptr},
      {false, R"({"id": {"element-6066-11e4-a52e-4f735466cecf": "e"}})",
       "missing 'ELEMENT'", nullptr},
      {true, R"({"id": true})", "invalid 'id'", nullptr},
      {true, R"({"id": 1.5})", "invalid 'id'", nullptr},
      {true, R"({"id": []})", "invalid 'id'", nullptr},
  };
  page_->answer = [](const std::string& script,
                     std::unique_ptr<base::Value>* value) {
    // Scripts that use XPathResult get an element reference back; the others succeed with no
    // value.
    if (script.find("XPathResult") != std::string::npos)
      *value = base::ValueNewOnHeap(base::ValueFromDict(
          base::DictValue().SetCString("element-6066-11e4-a52e-4f735466cecf",
                                       "f.page.d.L.e.3")));
    return CommandStatus();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    session_.w3c_compliant = c.w3c;
    // Cleared for each case, so that the counts below belong to this case alone.
    session_.frames.clear();
    page_->calls.clear();
    CommandStatus status = Run(&ExecuteSwitchToFrame, c.params);
    if (c.error) {
      EXPECT_EQ(std::string("invalid argument: ") + c.error, status.message());
      // A refused id must be turned down before any script runs, with the frame path untouched.
      EXPECT_TRUE(page_->calls.empty());
      EXPECT_TRUE(session_.frames.empty());
      continue;
    }
    ASSERT_TRUE(status.IsOk()) << status.message();
    // Two calls carry the XPath, and the third marks the frame element that was found.
    ASSERT_EQ(3u, page_->calls.size());
    EXPECT_EQ(c.xpath_args, page_->calls[0].args);
    EXPECT_EQ(c.xpath_args, page_->calls[1].args);
    ASSERT_EQ(1u, session_.frames.size());
    const FramePathEntry& entry = session_.frames.back();
    EXPECT_EQ("child-frame", entry.frame_id);
    // The driver's own name for the frame, 32 characters long. The same name must be written to
    // the element's attribute, which ties the path entry to the element in the page.
    EXPECT_EQ(32u, entry.driver_frame_id.size());
    EXPECT_EQ("function(frame, id) {  frame.setAttribute('ux_frame_id_', id);}",
              page_->calls[2].script);
    EXPECT_NE(std::string::npos,
              page_->calls[2].args.find(entry.driver_frame_id));
  }
  // A null id and the parent frame go back up.
  session_.SwitchToSubFrame("a", "m");
  EXPECT_TRUE(Run(&ExecuteSwitchToFrame, R"({"id": null})").IsOk());
  EXPECT_TRUE(session_.frames.empty());
  // Asking for the parent while already at the top succeeds and changes nothing.
  EXPECT_TRUE(Run(&ExecuteSwitchToParentFrame).IsOk());
  EXPECT_TRUE(session_.frames.empty());
}

// A frame named by its element: the element is checked first (a stale one
// ends the command), then found again by the identity function, and the
// path gains one entry under the frame that was current.
TEST_F(WindowCommandsTest, SwitchToFrameByElementReference) {
  // Compared as a whole with the script the command sends, so it must match that text exactly,
  // spaces included.
  constexpr char kReturnElement[] = "function(elem) { return elem; }";
  constexpr char kReference[] =
      R"({"id": {"element-6066-11e4-a52e-4f735466cecf": "f.page.d.L.e.7"}})";
  struct Case {
    const char* element_answer;  // JSON answered by the identity function
    // Status of the displayed check, which comes first. In the stale case it ends the command, so
    // that row's element_answer is never used.
    CommandStatus displayed_status;
    const char* error;  // null: entered
  } cases[] = {
      {R"({"element-6066-11e4-a52e-4f735466cecf": "f.page.d.L.e.7"})",
       CommandStatus(), nullptr},
      {R"("not an element")", CommandStatus(), "unknown error: fail to locate "
                                               "the sub frame element"},
      {R"({})", CommandStatus::StaleElementReference("gone"),
       "stale element reference: gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element_answer);
    session_.frames.clear();
    // Starts one level down, so that a success must show two entries and a failure must leave
    // exactly this one.
    session_.SwitchToSubFrame("outer", "m");
    page_->calls.clear();
    page_->answer = [&c, kReturnElement](const std::string& script,
                                         std::unique_ptr<base::Value>* value) {
      // Tells the scripts apart by their text: the identity function gets the row's answer, the
      // marking script succeeds without a value, and what is left is taken as the displayed check.
      if (script == kReturnElement) {
        *value = base::ValueNewOnHeap(Parse(c.element_answer));
        return CommandStatus();
      }
      if (script.find("setAttribute('ux_frame_id_'") != std::string::npos)
        return CommandStatus();
      // The displayed check.
      *value = base::ValueNewOnHeap(base::ValueFromBool(true));
      return c.displayed_status;
    };
    CommandStatus status = Run(&ExecuteSwitchToFrame, kReference);
    if (c.error) {
      EXPECT_EQ(c.error, status.message());
      EXPECT_EQ(1u, session_.frames.size());
      EXPECT_EQ("outer", session_.GetCurrentFrameId());
      continue;
    }
    ASSERT_TRUE(status.IsOk()) << status.message();
    // The displayed check, the identity function twice and the marking script. All run in "outer",
    // because the frame element belongs to that document and not to the frame it holds.
    ASSERT_EQ(4u, page_->calls.size());
    for (const TestPage::Call& call : page_->calls)
      EXPECT_EQ("outer", call.frame);
    const std::string reference_args =
        R"([{"element-6066-11e4-a52e-4f735466cecf":"f.page.d.L.e.7"}])";
    EXPECT_EQ(kReturnElement, page_->calls[1].script);
    EXPECT_EQ(reference_args, page_->calls[1].args);
    EXPECT_EQ(kReturnElement, page_->calls[2].script);
    EXPECT_EQ(reference_args, page_->calls[2].args);
    // The new entry is added below "outer" and names it as its parent, which leaves "child-frame"
    // current.
    ASSERT_EQ(2u, session_.frames.size());
    EXPECT_EQ("outer", session_.frames.back().parent_frame_id);
    EXPECT_EQ("child-frame", session_.GetCurrentFrameId());
  }
}

// Reload, freeze and thaw: the page's status comes back as it is; only a
// reload that succeeded goes back to the top document.
TEST_F(WindowCommandsTest, ReloadFreezeAndResume) {
  // Logs each call, with a note of whether its deadline had a limit, and returns the same preset
  // status from all three operations.
  class LifecyclePage : public TestPage {
   public:
    std::vector<std::string> done;
    CommandStatus answer_status;
    CommandStatus ReloadPage(const Deadline& deadline) override {
      done.push_back(deadline.HasLimit() ? "reload limited" : "reload");
      return answer_status;
    }
    CommandStatus FreezePage(const Deadline& deadline) override {
      done.push_back(deadline.HasLimit() ? "freeze limited" : "freeze");
      return answer_status;
    }
    CommandStatus ThawPage(const Deadline& deadline) override {
      done.push_back(deadline.HasLimit() ? "thaw limited" : "thaw");
      return answer_status;
    }
  } page;
  auto run = [&](Body body) {
    // The deadline goes in without a limit, so "limited" in the log shows that the command itself
    // gave the page a bounded one.
    Deadline deadline;
    std::unique_ptr<base::Value> value;
    return body(&session_, &page, base::DictValue(), &value, &deadline);
  };
  session_.SwitchToSubFrame("frame-1", "m");
  page.answer_status = CommandStatus::Timeout("slow");
  // Called without the retry frame, so each command reaches the page once and its time-out comes
  // back unchanged.
  for (Body body : {&ExecuteRefresh, &ExecuteFreeze, &ExecuteResume})
    EXPECT_EQ("timeout: slow", run(body).message());
  EXPECT_EQ("frame-1", session_.GetCurrentFrameId());

  page.answer_status = CommandStatus();
  EXPECT_TRUE(run(&ExecuteFreeze).IsOk());
  EXPECT_TRUE(run(&ExecuteResume).IsOk());
  EXPECT_EQ("frame-1", session_.GetCurrentFrameId());
  // Runs last because its success empties the path, which the freeze and resume checks above still
  // need.
  EXPECT_TRUE(run(&ExecuteRefresh).IsOk());
  EXPECT_TRUE(session_.frames.empty());
  // The first three entries are the failing round, the last three the successful one in its own
  // order: freeze, thaw, reload.
  EXPECT_EQ((std::vector<std::string>{"reload limited", "freeze limited",
                                      "thaw limited", "freeze limited",
                                      "thaw limited", "reload limited"}),
            page.done);
}

// The top document's URL must come back as text.
TEST_F(WindowCommandsTest, DocumentUrlMustBeAString) {
  // Answers any function with the number 5 and a success status, so only the type of the result
  // can make the command fail.
  class NumberUrlPage : public TestPage {
   public:
    CommandStatus RunFunction(const std::string&, const std::string&,
                              const base::ListValue&,
                              std::unique_ptr<base::Value>* value) override {
      *value = base::ValueNewOnHeap(base::ValueFromInt(5));
      return CommandStatus();
    }
  } page;
  Deadline deadline;
  std::unique_ptr<base::Value> value;
  EXPECT_EQ("unknown error: javascript failed to return the url",
            ExecuteGetUrl(&session_, &page, base::DictValue(), &value,
                          &deadline)
                .message());
  // The number must not reach the caller: the output stays null on this error.
  EXPECT_FALSE(value);
}

}  // namespace
}  // namespace webdriver
