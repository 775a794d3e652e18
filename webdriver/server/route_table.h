#ifndef WEBDRIVER_SERVER_ROUTE_TABLE_H_
#define WEBDRIVER_SERVER_ROUTE_TABLE_H_

// The WebDriver HTTP interface: 177 routes, each an HTTP method, a path
// pattern relative to the URL base and the command it runs. One table in
// route_table.cc lists them, each row naming the function that carries
// the command out; the row's kind says which frame runs that function. Patterns are
// "/"-separated segments; a segment starting with ":" is a parameter named
// by the rest of it (":sessionId", ":id", ...). The table is built once and
// tried in order; the first route whose method and pattern match runs.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/values.h"
#include "webdriver/command.h"
#include "webdriver/session_thread_map.h"
#include "webdriver/window_commands.h"

namespace webdriver {

// What a route runs; the reply is a CommandReplyCallback.
using RouteHandler = Command;

enum RouteMethod : int32_t { kGet = 0, kPost = 1, kDelete = 2 };

// How a route's command reaches its work.
enum class RouteKind {
  kServer,      // runs on the command thread without a session
  kNewSession,  // makes a session
  kSession,     // a command of the session, on its thread
  kWindow,      // a command of the session's current page
  kElement,     // a command of an element of the current page
  kAlert,       // a command of the current page's dialog
  kWebAuthn,    // a command of the current page's virtual authenticators
};

struct RouteEntry {
  int32_t method = kGet;
  std::string path_pattern;
  // `path_pattern` split at "/", once, when the entry is made (see
  // MakeRouteEntry); MatchRoute reads only these.
  std::vector<std::string> pattern_segments;
  RouteHandler handler;
  // The command's name as the session's log lines show it; "" for the
  // server routes. Points at a constant text.
  const char* command_name = "";
  RouteKind kind = RouteKind::kServer;
  // False for the older wire-protocol commands, which W3C sessions refuse.
  // Meaningless for server routes.
  bool w3c = true;
  // Replies success when the session does not exist (ending a session that
  // is already gone is not an error).
  bool ok_without_session = false;
  // What `handler` runs on the session's thread: the route's body inside
  // its kind's frame. Empty for the server and new-session routes.
  SessionCommand session_command;
};

// The commands the table binds that live outside it.
struct RouteCommands {
  SessionThreadMap* session_thread_map = nullptr;
  // "status" (and the old application-cache status path).
  Command server_status;
  // "sessions".
  Command get_sessions;
  // "shutdown".
  Command quit_all;
  // The new-session command (POST "session").
  Command create_session;
};

// The vendor prefix of the routes only this server has.
inline constexpr char kVendorPrefix[] = "talv";

// An entry with its pattern split; the other fields keep their defaults.
RouteEntry MakeRouteEntry(int32_t method, std::string path_pattern,
                          RouteHandler handler);

// The route "session/:sessionId/" + vendor prefix + "/" + suffix.
RouteEntry MakeVendorRoute(int32_t method, const char* suffix, size_t length,
                           RouteHandler handler);

// The 177 routes in table order.
std::vector<RouteEntry> BuildRouteTable(const RouteCommands& commands);

// Whether `entry` serves a request with `method` (any case; PUT serves POST
// routes) and the URL-base-relative `trimmed_path`. Parameters of the
// pattern are percent-decoded; ":sessionId" goes to `session_id` as soon as
// it is read, even when a later segment fails to match, the others into
// `params` on a match.
bool MatchRoute(const std::string& method, const std::string& trimmed_path,
                const RouteEntry& entry, std::string* session_id,
                base::DictValue* params);

// The first of `routes` that MatchRoute accepts, or null; the request
// path's segments are counted once and compared in place, without copies.
// `session_id` and `params` are left as MatchRoute leaves them.
const RouteEntry* FindRoute(const std::vector<RouteEntry>& routes,
                            const std::string& method,
                            const std::string& trimmed_path,
                            std::string* session_id, base::DictValue* params);

// A path segment percent-decoded to its bytes (UTF-8 stays whole), then
// "%%" made "%". Escapes without two hex digits stay as they are.
std::string DecodePathParameter(std::string_view segment);

// The route of a window command: it runs on the session's thread inside the
// window frame (RunWindowCommand), through ExecuteSessionCommand, and fails
// when the session does not exist. `command_name` must outlive the route.
RouteHandler BindSessionRoute(SessionThreadMap* session_thread_map,
                              const char* command_name,
                              const WindowCommand& command, bool w3c);

// The session command of the first route named `command_name`, as that
// route runs it on the session's thread (empty when no route has the
// name). Tests run commands through it the way their routes do.
SessionCommand RouteSessionCommandForTesting(std::string_view command_name);

}  // namespace webdriver

#endif  // WEBDRIVER_SERVER_ROUTE_TABLE_H_
