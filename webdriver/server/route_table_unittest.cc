/*
 * Tests the route table from two sides: the rows that BuildRouteTable returns, and the matching
 * done by MatchRoute and FindRoute on small patterns made for a test. Rows are turned into short
 * texts, so that counts and failure messages can name them. Page commands run directly on a
 * Session over a fake browser, which records what it is sent; one test goes through the handlers
 * instead and needs a real session thread and a task executor. The session map is declared before
 * the routes built from it, since these are given its address.
 */
#include "webdriver/server/route_table.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/run_loop.h"
#include "base/source_location.h"
#include "base/task/thread_task_executor.h"
#include "gtest/gtest.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/scripted_page_for_testing.h"
#include "webdriver/session.h"
#include "webdriver/session_command.h"

namespace webdriver {
namespace {

// Gives the request text for a route's method number, both as a count key and as the method that a
// request is made with. `method` is a plain integer, so a value outside the three constants
// reaches "?" at the end.
const char* MethodName(int32_t method) {
  switch (method) {
    case kGet:
      return "GET";
    case kPost:
      return "POST";
    case kDelete:
      return "DELETE";
  }
  return "?";
}

// These texts double as count keys and as the values that FrameOf returns, so a kind renamed here
// must be renamed there too.
const char* KindName(RouteKind kind) {
  switch (kind) {
    case RouteKind::kServer:
      return "server";
    case RouteKind::kNewSession:
      return "new-session";
    case RouteKind::kSession:
      return "session";
    case RouteKind::kWindow:
      return "window";
    case RouteKind::kElement:
      return "element";
    case RouteKind::kAlert:
      return "alert";
    case RouteKind::kWebAuthn:
      return "WebAuthn";
  }
  return "?";
}

// One line per row for comparing and for failure messages, in the order method, pattern, command
// name, kind, flag. An empty command name becomes "-", and so does the flag of a server row, where
// `w3c` has no meaning. The row that ends a session reads "DELETE session/:sessionId Quit session
// w3c". `command_name` is dereferenced at once, so it must not be null.
std::string Describe(const RouteEntry& entry) {
  std::string name = *entry.command_name ? entry.command_name : "-";
  std::string flag = entry.kind == RouteKind::kServer
                         ? "-"
                         : (entry.w3c ? "w3c" : "legacy");
  return std::string(MethodName(entry.method)) + " " + entry.path_pattern +
         " " + name + " " + KindName(entry.kind) + " " + flag;
}

// Has the shape of a Command but drops the reply callback, so waiting for its answer would never
// end. It fits only rows that a test does not run.
void NoReply(const base::DictValue&, const std::string&,
             const CommandReplyCallback&) {}

// Binds the four outside commands to NoReply, for tests that look at the table or run only session
// rows. The result keeps `map` as a bare pointer, so the map must outlive the routes and their
// use.
RouteCommands FakeCommands(SessionThreadMap* map) {
  RouteCommands commands;
  commands.session_thread_map = map;
  commands.server_status = base::BindReusable(&NoReply);
  commands.get_sessions = base::BindReusable(&NoReply);
  commands.quit_all = base::BindReusable(&NoReply);
  commands.create_session = base::BindReusable(&NoReply);
  return commands;
}

// What the table holds, counted: a row lost, doubled or given the wrong
// kind or flag changes a count.
TEST(RouteTableTest, Counts) {
  SessionThreadMap map;
  std::vector<RouteEntry> routes = BuildRouteTable(FakeCommands(&map));
  ASSERT_EQ(178u, routes.size());
  std::map<std::string, int> counts;
  std::vector<std::string> ok_without_session;
  // Each row is counted once by method and once by kind, and by W3C flag unless it is a server
  // row. The expected numbers therefore check each other: 62 + 98 + 18 methods make 178, the seven
  // kinds make 178 as well, and 124 + 49 flags make 173, which is 178 less the 5 server rows. A
  // new row changes several of them together.
  for (const RouteEntry& route : routes) {
    ++counts[MethodName(route.method)];
    ++counts[KindName(route.kind)];
    if (route.kind != RouteKind::kServer) ++counts[route.w3c ? "w3c" : "legacy"];
    if (route.path_pattern.starts_with(std::string("session/:sessionId/") +
                                       kVendorPrefix + "/"))
      ++counts["vendor"];
    if (route.ok_without_session) ok_without_session.push_back(Describe(route));
  }
  EXPECT_EQ((std::map<std::string, int>{{"GET", 62},
                                        {"POST", 98},
                                        {"DELETE", 18},
                                        {"window", 88},
                                        {"session", 37},
                                        {"element", 30},
                                        {"alert", 9},
                                        {"WebAuthn", 8},
                                        {"server", 5},
                                        {"new-session", 1},
                                        {"w3c", 124},
                                        {"legacy", 49},
                                        {"vendor", 10}}),
            counts);
  // Compares whole descriptions instead of a number, so moving the flag to another row fails even
  // though the count stays at one.
  EXPECT_EQ(std::vector<std::string>{"DELETE session/:sessionId Quit session w3c"},
            ok_without_session);
}

// A session whose current page is a FakeWebView, `dialog` open on it.
struct PageSession {
  // Adds the view before the browser moves into the session. Moving the unique_ptr leaves the
  // browser object where it is, so `page` stays valid for as long as `session` holds that browser.
  // `session.window` has to carry the name given to AddView, because it selects the current page.
  explicit PageSession(bool dialog) : session("s1") {
    auto browser = std::make_unique<FakeBrowser>();
    page = browser->AddView("page");
    if (dialog) page->dialog_type = "alert";
    session.browser = std::move(browser);
    session.window = "page";
  }
  // Calls the session command on the caller's thread, with no handler, session lookup or W3C check
  // in between. The default "{}" gives no parameters at all, which FrameOf relies on to make the
  // element frame complain.
  CommandStatus Run(const RouteEntry& route, const char* params = "{}") {
    base::Value dict = ParseJsonForTesting(params);
    return route.session_command.Run(&session, base::ValueGetDict(dict),
                                     &value);
  }
  bool Sent(const std::string& method) const {
    for (const FakeWebView::SentCommand& command : page->sent)
      if (command.method == method) return true;
    return false;
  }
  Session session;
  FakeWebView* page = nullptr;
  std::unique_ptr<base::Value> value;
};

// The kind of frame a page route's command runs its body in, told from what
// the frame does before the body: the WebAuthn frame enables the domain,
// the window frame refuses to work under an open dialog while the alert
// frame goes on, and the element frame wants an element id.
const char* FrameOf(const RouteEntry& route) {
  PageSession with_dialog(true);
  CommandStatus status = with_dialog.Run(route);
  if (with_dialog.Sent("WebAuthn.enable")) return "WebAuthn";
  if (status.code() != kUnexpectedAlertOpen) return "alert";
  PageSession without_dialog(false);
  status = without_dialog.Run(route);
  if (status.code() == kInvalidArgument &&
      status.message().find("element identifier must be a string") !=
          std::string::npos)
    return "element";
  return "window";
}

TEST(RouteTableTest, EveryPageRouteRunsInTheFrameOfItsKind) {
  SessionThreadMap map;
  for (const RouteEntry& route : BuildRouteTable(FakeCommands(&map))) {
    if (route.kind == RouteKind::kServer ||
        route.kind == RouteKind::kNewSession) {
      EXPECT_FALSE(route.session_command) << Describe(route);
      continue;
    }
    // An assertion and not an expectation, because FrameOf would go on to run the empty command.
    ASSERT_TRUE(route.session_command) << Describe(route);
    if (route.kind == RouteKind::kSession) continue;  // no frame to see
    EXPECT_STREQ(KindName(route.kind), FrameOf(route)) << Describe(route);
  }
}

// Runs `route` for `session_id` on the command thread and waits for the
// reply.
CommandStatus RunThroughHandler(const RouteEntry& route,
                                const std::string& session_id) {
  // Starts with a code that none of the callers expects, so a status that was never replaced
  // cannot pass for a reply.
  CommandStatus status(kUnknownError, "no reply");
  base::RunLoop run_loop;
  // The callback holds pointers to two locals of this function. They stay alive because
  // run_loop.Run() below does not return before the callback has quit the loop. The calling thread
  // needs a task executor for that.
  route.handler.Run(
      base::DictValue(), session_id,
      base::BindReusable(
          [](CommandStatus* out, base::RunLoop* loop,
             const CommandStatus& status, std::unique_ptr<base::Value>,
             const std::string&, bool) {
            *out = status;
            loop->Quit();
          },
          &status, &run_loop));
  run_loop.Run();
  return status;
}

// The W3C flag and the success-without-session flag of each row reach the
// handler: a W3C session refuses the legacy rows before their body runs,
// and a session that is gone is an error for every row but those that may
// run without one.
TEST(RouteTableTest, FlagsReachTheHandler) {
  // Comes first because the run loops in RunThroughHandler work on this thread's executor.
  base::ThreadTaskExecutor executor;
  SessionThreadMap map;
  auto info = std::make_unique<SessionThreadInfo>("session w3c", true);
  ASSERT_TRUE(info->Start());
  // The session is thread-local, so it has to be set by a task on the session's own thread. That
  // task is posted before any route runs, so it is ahead of the commands that the routes send to
  // the same thread.
  info->task_runner()->PostTask(
      FROM_HERE, base::BindSingleUse(&SetThreadLocalSession,
                                     std::make_unique<Session>("w3c")));
  map["w3c"] = std::move(info);
  for (const RouteEntry& route : BuildRouteTable(FakeCommands(&map))) {
    if (route.kind == RouteKind::kServer ||
        route.kind == RouteKind::kNewSession)
      continue;
    // The map has no "gone" key, so no body can run here and the answer depends on the row's flag
    // alone.
    EXPECT_EQ(route.ok_without_session ? kOk : kInvalidSessionId,
              RunThroughHandler(route, "gone").code())
        << Describe(route);
    // W3C rows would be let through to their bodies, and the one that ends the session is among
    // them. Leaving them out keeps session "w3c" in place for the legacy rows still to come.
    if (route.w3c) continue;
    CommandStatus refused = RunThroughHandler(route, "w3c");
    EXPECT_EQ(kUnknownCommand, refused.code()) << Describe(route);
    EXPECT_NE(std::string::npos, refused.message().find(kNonW3cCommandInW3cMode))
        << Describe(route) << ": " << refused.message();
  }
}

// One request of each kind finds its row, and the row's command reaches
// the body that row names.
TEST(RouteTableTest, SampleRequestsReachTheirBody) {
  std::vector<std::string> ran;
  // Makes a Command that only notes its name in `ran`. It never touches the reply callback, which
  // is why the loop below can pass an empty one.
  auto record = [&ran](const char* name) {
    return base::BindReusable(
        [](std::vector<std::string>* ran, const char* name,
           const base::DictValue&, const std::string&,
           const CommandReplyCallback&) { ran->push_back(name); },
        &ran, name);
  };
  SessionThreadMap map;
  RouteCommands commands;
  commands.session_thread_map = &map;
  commands.server_status = record("status");
  commands.get_sessions = record("sessions");
  commands.quit_all = record("quit all");
  commands.create_session = record("create session");
  std::vector<RouteEntry> routes = BuildRouteTable(commands);

  struct Case {
    const char* method;
    const char* path;
    const char* body;
    const char* command_name;
    // What the body did: the server command it ran, or its result and the
    // last protocol command the page was sent.
    const char* outcome;
    // The page script that command ran, when it ran one.
    std::string_view script = {};
  } cases[] = {
      {"GET", "sessions", "{}", "", "sessions"},
      {"POST", "session", "{}", "InitSession", "create session"},
      {"GET", "session/s1/timeouts", "{}", "GetTimeouts",
       R"({"implicit":0,"pageLoad":300000,"script":30000} -)"},
      {"POST", "session/s1/url", R"({"url":"http://127.0.0.1/a"})",
       "Navigate", "<none> Page.navigate"},
      {"GET", "session/s1/element/e1/name", "{}", "GetElementTagName",
       R"("page name" Runtime.callFunctionOn)", js::kGetLowerCaseTagName},
      {"GET", "session/s1/alert/text", "{}", "GetAlertMessage",
       R"("Sure?" -)"},
      {"GET", "session/s1/webauthn/authenticator/a1/credentials", "{}",
       "GetCredentials",
       R"(<bad result> WebAuthn.getCredentials)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    std::string session_id;
    base::Value body = ParseJsonForTesting(c.body);
    // The request body and the path parameters share this dictionary. For
    // "session/s1/element/e1/name" the body is empty and FindRoute adds the element's id "e1",
    // which the element frame then reads.
    base::DictValue params = base::ValueTakeDict(body);
    const RouteEntry* route =
        FindRoute(routes, c.method, c.path, &session_id, &params);
    ASSERT_TRUE(route);
    EXPECT_STREQ(c.command_name, route->command_name);
    ran.clear();
    // Server and new-session rows have no session command, so their handler is run and `ran` must
    // hold exactly one name. It was cleared just before, so names from earlier cases don't count.
    if (!route->session_command) {
      route->handler.Run(params, session_id, CommandReplyCallback());
      EXPECT_EQ(std::vector<std::string>{c.outcome}, ran);
      continue;
    }
    PageSession page(false);
    page.page->window_name = "page name";
    // Only the alert case gets a dialog, since a window or element row would otherwise stop with
    // kUnexpectedAlertOpen before its body.
    page.page->dialog_type = std::string(c.path).find("alert") !=
                                     std::string::npos
                                 ? std::optional<std::string>("confirm")
                                 : std::nullopt;
    page.page->dialog_text = "Sure?";
    CommandStatus status =
        route->session_command.Run(&page.session, params, &page.value);
    std::string result =
        status.IsError() ? "<bad result>"
        : page.value     ? base::JsonWriteToString(10, *page.value)
                               .value_or("<bad>")
                         : "<none>";
    std::string last_sent =
        page.page->sent.empty() ? "-" : page.page->sent.back().method;
    EXPECT_EQ(c.outcome, result + " " + last_sent) << status.message();
    if (!c.script.empty()) {
      const std::string* function =
          base::DictFindString(page.page->sent.back().params, "function");
      ASSERT_TRUE(function);
      EXPECT_EQ(c.script, *function);
    }
  }
}

TEST(RouteTableTest, NoTwoRoutesOfOneMethodMatchTheSamePath) {
  SessionThreadMap map;
  std::vector<RouteEntry> routes = BuildRouteTable(FakeCommands(&map));
  // A path made from each pattern (parameters replaced by a value) must be
  // matched by its own route first.
  for (size_t i = 0; i < routes.size(); ++i) {
    std::string path = routes[i].path_pattern;
    // Each round replaces one parameter up to the next "/" or the end, so
    // "session/:sessionId/element/:id/text" becomes "session/v/element/v/text". The loop ends
    // because "v" brings in no new colon.
    for (size_t pos; (pos = path.find(':')) != std::string::npos;) {
      size_t end = path.find('/', pos);
      path.replace(pos, end == std::string::npos ? std::string::npos
                                                 : end - pos, "v");
    }
    // Compares with all rows of the method, not just earlier ones. A fixed segment that a
    // parameter of another row would also accept therefore fails wherever the two stand in the
    // table.
    for (size_t j = 0; j < routes.size(); ++j) {
      if (routes[j].method != routes[i].method) continue;
      std::string session_id;
      base::DictValue params;
      bool matched = MatchRoute(MethodName(routes[i].method), path, routes[j],
                                &session_id, &params);
      EXPECT_EQ(i == j, matched) << path << " against " << Describe(routes[j]);
    }
  }
}

RouteEntry Entry(int32_t method, const std::string& pattern) {
  // The handler stays empty because matching never runs it.
  return MakeRouteEntry(method, pattern, RouteHandler());
}

// Path and pattern are both "status", so the method alone decides. Case does not matter and "put"
// reaches a POST route, but HEAD is not taken for GET.
TEST(RouteTableTest, MatchRouteMethods) {
  struct Case {
    int32_t route_method;
    const char* request_method;
    bool matches;
  } cases[] = {
      {kGet, "GET", true},     {kGet, "Get", true},
      {kGet, "POST", false},   {kPost, "POST", true},
      {kPost, "put", true},    {kPost, "PATCH", false},
      {kDelete, "DELETE", true}, {kDelete, "GET", false},
      {kGet, "HEAD", false},
  };
  for (const Case& c : cases) {
    std::string session_id;
    base::DictValue params;
    EXPECT_EQ(c.matches, MatchRoute(c.request_method, "status",
                                    Entry(c.route_method, "status"),
                                    &session_id, &params))
        << c.request_method;
  }
}

// Decoding comes after the path is cut: "abc%2Fdef" is one segment and yields "abc/def".
// "a%25%25b" first decodes to "a%%b" and then shrinks to "a%b". A query is not removed here, so
// "status?x=1" is simply a different segment.
TEST(RouteTableTest, MatchRoutePaths) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    const char* session_id;
    const char* id;  // the ":id" parameter, when the route has one
  } cases[] = {
      {"status", "status", true, "", nullptr},
      {"status", "status/", false, "", nullptr},
      {"status", "status?x=1", false, "", nullptr},
      {"status", "Status", false, "", nullptr},
      {"session/:sessionId/url", "session/abc/url", true, "abc", nullptr},
      {"session/:sessionId/url", "session/abc%2Fdef/url", true, "abc/def",
       nullptr},
      {"session/:sessionId/url", "session/a%25%25b/url", true, "a%b", nullptr},
      {"session/:sessionId/url", "session/%zz/url", true, "%zz", nullptr},
      // UTF-8 stays whole: "é" and "日".
      {"session/:sessionId/url", "session/%C3%A9%E6%97%A5/url", true,
       "\xC3\xA9\xE6\x97\xA5", nullptr},
      // A failed attempt still leaves the session id it read.
      {"session/:sessionId/url", "session/abc/nosuch", false, "abc", nullptr},
      {"session/:sessionId/element/:id/text", "session/s/element/e%201/text",
       true, "s", "e 1"},
      {"session/:sessionId/talv/page/freeze",
       "session/s/other/page/freeze", false, "s", nullptr},
  };
  for (const Case& c : cases) {
    std::string session_id;
    base::DictValue params;
    EXPECT_EQ(c.matches, MatchRoute("GET", c.path, Entry(kGet, c.pattern),
                                    &session_id, &params))
        << c.path;
    // Checked after failed matches too. In the last case "s" is stored before "other" fails
    // against "talv".
    EXPECT_EQ(c.session_id, session_id) << c.path;
    const std::string* id = base::DictFindString(params, "id");
    if (c.id) {
      ASSERT_TRUE(id) << c.path;
      EXPECT_EQ(c.id, *id);
    } else {
      EXPECT_FALSE(id) << c.path;
    }
  }
}

// Segments are cut at every "/", trimmed of spaces, and empty ones count;
// a path of another length sets nothing. FindRoute agrees with MatchRoute.
TEST(RouteTableTest, PathSegmentEdges) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
    const char* session_id;
  } cases[] = {
      {"status", " status\t", true, ""},
      {"status", "", false, ""},
      {"status", "/status", false, ""},
      {"session/:sessionId/url", "session/ abc /url", true, "abc"},
      {"session/:sessionId/url", "session//url", true, ""},
      {"session/:sessionId/url", "session/abc/url/", false, ""},
      {"session/:sessionId/url", "session/abc", false, ""},
      {"session/:sessionId/url", "session/abc/ur", false, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string session_id;
    base::DictValue params;
    const RouteEntry entry = Entry(kGet, c.pattern);
    EXPECT_EQ(c.matches,
              MatchRoute("GET", c.path, entry, &session_id, &params));
    EXPECT_EQ(c.session_id, session_id);

    std::vector<RouteEntry> routes;
    routes.push_back(Entry(kGet, c.pattern));
    // A fresh string, because `session_id` already holds what MatchRoute wrote and would hide a
    // FindRoute that sets nothing.
    std::string found_session_id;
    // The result is compared by address: FindRoute returns a pointer into `routes`, valid only
    // while that vector is alive and unchanged.
    EXPECT_EQ(c.matches ? &routes[0] : nullptr,
              FindRoute(routes, "GET", c.path, &found_session_id, &params));
    EXPECT_EQ(c.session_id, found_session_id);
  }
}

}  // namespace
}  // namespace webdriver
