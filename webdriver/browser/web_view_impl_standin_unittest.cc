// The page object against the stand-in browser, over the debugging pipes.

#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/files/scoped_file.h"
#include "base/files/scoped_temp_dir.h"
#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/process/launch.h"
#include "base/task/thread_task_executor.h"
#include "base/values.h"
#include "gtest/gtest.h"
#include "url/canonical_url.h"
#include "webdriver/browser/dizirire_client_impl.h"
#include "webdriver/browser/element_reference.h"
#include "webdriver/browser/web_view_impl.h"
#include "webdriver/net/browser_pipes.h"
#include "base/test/peer_process_for_testing.h"
#include "webdriver/net/pipe_connection_posix.h"

namespace webdriver {
namespace {

const base::TimeDelta kWait = base::TimeDelta::FromSeconds(60);

// The stand-in's test page server (its page_server.js) on an OS-chosen port
// of 127.0.0.1 (and of ::1 where there is one, so that "localhost" reaches
// it too). Its port is the first line it prints. The responses of "/held*"
// paths are held: the server prints "held <path>" when such a request
// arrives and answers the oldest held request for each line it reads on its
// standard input.
//
//   /start         a document with a link #go to /held-page
//   /slow-script   a document whose script is /held.js
//   /held.js       (held) a script that titles the document "released"
//   /held-page     (held) a document titled "released"
//   /outer         a document with an iframe of /inner on "localhost"
//   /inner         a document with a paragraph #where
constexpr char kPageServerScript[] = R"JS(
const { startPageServer } = require(process.argv[1]);
startPageServer({
  '/start': { body: '<title>start</title><a id="go" href="/held-page">go</a>' },
  '/slow-script': { body: '<title>slow</title><script src="/held.js"></script>' },
  '/held.js': { held: true, headers: { 'Content-Type': 'text/javascript' },
                body: 'document.title = "released";' },
  '/held-page': { held: true, body: '<title>released</title>' },
  '/outer': { body: (port) => '<title>outer</title><iframe id="f" ' +
                'src="http://localhost:' + port + '/inner"></iframe>' },
  '/inner': { body: '<title>inner</title><p id="where">inside the frame</p>' },
}, { onHeld: (path) => console.log('held ' + path) }).then((server) => {
  console.log(server.port);
  process.stdin.on('data', (chunk) => {
    for (const c of chunk.toString()) if (c === '\n') server.release();
  });
});
)JS";

class PageServer {
 public:
  // Starts the server; false when it did not come up.
  bool Start() {
    base::ScopedFile read_end;
    if (!base::CreatePipe(&read_end, &release_, false)) return false;
    base::LaunchOptions options;
    options.descriptor_remaps.emplace_back(read_end.Get(), STDIN_FILENO);
    const std::string page_server = base::PeerProcessForTesting::SourceRoot() +
        "/webdriver/test/standin_browser/test/page_server.js";
    if (!peer_.Start({"node", "-e", kPageServerScript, page_server}, options))
      return false;
    read_end.Reset();
    std::optional<std::string> port = peer_.ReadLine(kWait);
    if (!port) return false;
    port_ = *port;
    return true;
  }

  std::string Url(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + port_ + path;
  }

  // Waits until the request of `path` is held.
  bool AwaitHeld(const std::string& path) {
    std::optional<std::string> line = peer_.ReadLine(kWait);
    return line && *line == "held " + path;
  }

  // Answers the oldest held request.
  bool Release() { return write(release_.Get(), "\n", 1) == 1; }

 private:
  base::PeerProcessForTesting peer_;
  base::ScopedFile release_;
  std::string port_;
};

std::string StandinBrowser() {
  return base::PeerProcessForTesting::SourceRoot() +
         "/webdriver/test/standin_browser/vellum";
}

class WebViewStandinTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(profile_.CreateUniqueTempDir());
    base::CommandLine command{base::FilePath(StandinBrowser())};
    base::CommandLineAppendSwitch(command, "remote-debugging-pipe");
    base::CommandLineAppendSwitchValue(command, "user-data-dir",
                                       profile_.GetPath().value());
    BrowserPipes pipes;
    base::LaunchOptions options;
    ASSERT_TRUE(pipes.CreatePipes(&options, command).IsOk());
    ASSERT_TRUE(peer_.Start(command.argv(), options));
    ASSERT_TRUE(pipes.CloseBrowserEnds().IsOk());
    ASSERT_TRUE(pipes.MakeConnection().IsOk());
    std::unique_ptr<PipeConnectionPosix> connection = pipes.TakeConnection();
    ASSERT_TRUE(connection->Connect(url::CanonicalURL()));
    ASSERT_TRUE(browser_.AttachChannel(std::move(connection)).IsOk());

    base::DictValue targets;
    Deadline deadline(kWait);
    ASSERT_TRUE(browser_
                    .IssueCommandForResultWithDeadline(
                        "Target.getTargets", base::DictValue(), &deadline,
                        &targets)
                    .IsOk());
    const base::ListValue* infos = base::DictFindList(targets, "targetInfos");
    ASSERT_TRUE(infos);
    for (const base::Value& info : *infos) {
      const base::DictValue& dict = base::ValueGetDict(info);
      if (*base::DictFindString(dict, "type") == "page")
        page_id_ = *base::DictFindString(dict, "targetId");
    }
    ASSERT_FALSE(page_id_.empty());
    base::DictValue attached;
    ASSERT_TRUE(browser_
                    .IssueCommandForResultWithDeadline(
                        "Target.attachToTarget",
                        base::DictValue()
                            .SetString("targetId", page_id_)
                            .SetBool("flatten", true),
                        &deadline, &attached)
                    .IsOk());
    const std::string* session = base::DictFindString(attached, "sessionId");
    ASSERT_TRUE(session);
    auto client = std::make_unique<DizIrireClientImpl>(page_id_, *session, false);
    client->SetPageRoot(true);
    view_ = WebViewImpl::CreatePageView(page_id_, true, nullptr, &info_,
                                        std::move(client), std::nullopt,
                                        "normal", false);
    ASSERT_TRUE(WebViewImpl::AttachClientToParent(view_.get(), &browser_).IsOk());
  }

  void TearDown() override {
    view_.reset();
    // The pipe's end makes the stand-in quit; the peer reaps it.
  }

  base::ThreadTaskExecutor executor_;
  base::ScopedTempDir profile_;
  base::PeerProcessForTesting peer_;
  BrowserInfo info_;
  DizIrireClientImpl browser_{"browser", "", false};
  std::string page_id_;
  std::unique_ptr<WebViewImpl> view_;
  PageServer server_;
};

TEST_F(WebViewStandinTest, NavigatesEvaluatesAndPassesElements) {
  Deadline deadline(kWait);
  ASSERT_TRUE(view_->Navigate(
      "data:text/html,<p id=a>one</p><p id=b>two</p>", deadline).IsOk());
  CommandStatus status = view_->AwaitPendingNavigations("", deadline, true);
  ASSERT_TRUE(status.IsOk()) << status.message();
  bool pending = true;
  ASSERT_TRUE(view_->HasPendingNavigation(deadline, &pending).IsOk());
  EXPECT_FALSE(pending);
  std::string url;
  ASSERT_TRUE(view_->CurrentUrl(&url).IsOk());
  EXPECT_EQ(0u, url.find("data:text/html"));

  std::unique_ptr<base::Value> value;
  status = view_->EvalScript("", "document.querySelectorAll('p').length",
                             false, &value);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ(2, base::ValueGetIfInt(*value).value_or(-1));

  // An element comes back as a reference and goes in again as an argument.
  status = view_->RunFunction(
      "", "function() { return document.getElementById('b'); }",
      base::ListValue(), &value);
  ASSERT_TRUE(status.IsOk()) << status.message();
  const base::DictValue* reference = base::ValueGetIfDict(*value);
  ASSERT_TRUE(reference);
  const std::string* id = base::DictFindString(*reference, kW3cElementKey);
  ASSERT_TRUE(id);
  EXPECT_EQ(0u, id->find("f." + page_id_ + ".d."));

  base::ListValue args;
  args.AppendDict(base::DictClone(*reference));
  std::unique_ptr<base::Value> text;
  status = view_->RunFunction("", "function(e) { return e.textContent; }",
                              args, &text);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ("two", base::ValueGetString(*text));

  // After a new document the old reference is stale.
  ASSERT_TRUE(view_->Navigate("data:text/html,<p>three</p>", deadline).IsOk());
  ASSERT_TRUE(view_->AwaitPendingNavigations("", deadline, true).IsOk());
  status = view_->RunFunction("", "function(e) { return e.textContent; }",
                              args, &text);
  EXPECT_EQ(kStaleElementReference, status.code()) << status.message();
}

// The loading state is pending while a navigation's document, or a script
// its load waits for, has not arrived, and settled once it has.
TEST_F(WebViewStandinTest, NavigationIsPendingUntilItsResponsesArrive) {
  ASSERT_TRUE(server_.Start());
  struct Case {
    const char* name;
    // Started by the navigation command, else by a click on a link.
    bool by_command;
    const char* path;
    const char* held;
  } cases[] = {
      {"a script of the new document is held", true, "/slow-script",
       "/held.js"},
      {"the document a link leads to is held", false, "/held-page",
       "/held-page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Deadline deadline(kWait);
    ASSERT_TRUE(
        view_->Navigate(server_.Url("127.0.0.1", "/start"), deadline).IsOk());
    ASSERT_TRUE(view_->AwaitPendingNavigations("", deadline, true).IsOk());
    bool pending = true;
    ASSERT_TRUE(view_->HasPendingNavigation(deadline, &pending).IsOk());
    ASSERT_FALSE(pending);

    const std::string url = server_.Url("127.0.0.1", c.path);
    std::unique_ptr<base::Value> value;
    CommandStatus status;
    if (c.by_command) {
      status = view_->Navigate(url, deadline);
    } else {
      status = view_->EvalScript("", "document.getElementById('go').click()",
                                 false, &value);
    }
    ASSERT_TRUE(status.IsOk()) << status.message();
    ASSERT_TRUE(server_.AwaitHeld(c.held));
    status = view_->HasPendingNavigation(deadline, &pending);
    ASSERT_TRUE(status.IsOk()) << status.message();
    EXPECT_TRUE(pending);

    ASSERT_TRUE(server_.Release());
    status = view_->AwaitPendingNavigations("", deadline, true);
    ASSERT_TRUE(status.IsOk()) << status.message();
    ASSERT_TRUE(view_->HasPendingNavigation(deadline, &pending).IsOk());
    EXPECT_FALSE(pending);
    status = view_->EvalScript("", "document.title", false, &value);
    ASSERT_TRUE(status.IsOk()) << status.message();
    EXPECT_EQ("released", base::ValueGetString(*value));
  }
}

// A frame of another site runs in a target of its own: the page makes a
// child view for it, scripts for the frame run there, and the view goes
// with the frame.
TEST_F(WebViewStandinTest, CrossSiteFrameHasAChildViewThatRunsItsScripts) {
  ASSERT_TRUE(server_.Start());
  Deadline deadline(kWait);
  ASSERT_TRUE(
      view_->Navigate(server_.Url("127.0.0.1", "/outer"), deadline).IsOk());
  CommandStatus status = view_->AwaitPendingNavigations("", deadline, true);
  ASSERT_TRUE(status.IsOk()) << status.message();

  std::string frame;
  status = view_->GetFrameByFunction(
      "", "function() { return document.getElementById('f'); }",
      base::ListValue(), &frame);
  ASSERT_TRUE(status.IsOk()) << status.message();
  WebView* child = view_->ViewForFrame(frame);
  ASSERT_NE(nullptr, child);
  EXPECT_NE(view_.get(), child);
  EXPECT_EQ(frame, child->IdText());

  std::unique_ptr<base::Value> value;
  status = view_->RunFunction(
      frame,
      "function() { return document.getElementById('where').textContent + "
      "' on ' + location.hostname; }",
      base::ListValue(), &value);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ("inside the frame on localhost", base::ValueGetString(*value));
  status = view_->EvalScript(frame, "document.title", false, &value);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ("inner", base::ValueGetString(*value));
  status = view_->EvalScript("", "document.title", false, &value);
  ASSERT_TRUE(status.IsOk()) << status.message();
  EXPECT_EQ("outer", base::ValueGetString(*value));

  status = view_->EvalScript("", "document.getElementById('f').remove(); 0",
                             false, &value);
  ASSERT_TRUE(status.IsOk()) << status.message();
  status = view_->PumpUntil(
      base::BindReusable([this, &frame](bool* gone) {
        *gone = view_->ViewForFrame(frame) == nullptr;
        return CommandStatus();
      }),
      deadline);
  EXPECT_TRUE(status.IsOk()) << status.message();
}

}  // namespace
}  // namespace webdriver
