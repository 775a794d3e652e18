#include "webdriver/session.h"

#include <utility>

#include "base/functional/bind.h"
#include "base/json/json_writer.h"
#include "base/logging.h"
#include "base/source_location.h"
#include "base/strings/string_number_conversions.h"
#include "webdriver/browser/bidi_tunnel.h"
#include "webdriver/browser/dizirire_client.h"
#include "webdriver/browser/protocol_log.h"

namespace webdriver {

namespace {

// The session of this thread. A thread that ends without Terminate still
// destroys its session.
thread_local std::unique_ptr<Session> thread_local_session;

ClientLogBuffer* CurrentDriverLog() {
  Session* session = GetThreadLocalSession();
  return session ? session->driver_log.get() : nullptr;
}

// JSON of mapper messages: whole-number doubles without a fraction.
constexpr int kBidiWriteOptions = base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS;
constexpr size_t kBidiWriteDepth = 200;
constexpr base::TimeDelta kMapperShutdownTimeout =
    base::TimeDelta::FromSeconds(20);
// How long a session whose last page closed waits for the mapper's answers
// to the commands still outstanding.
constexpr base::TimeDelta kLastAnswersTimeout =
    base::TimeDelta::FromSeconds(5);

// The text of `payload` as writing it with its channel set to `channel`
// (left out when empty) would give, without a changed copy of the payload:
// the members in their order, each value written as the writer writes it
// one level down.
bool WriteWithChannel(const base::DictValue& payload, std::string_view channel,
                      std::string* text) {
  // Written member by member as the writer would, which holds only while
  // it lays nothing out and leaves nothing out.
  static_assert(kBidiWriteOptions == base::JSON_WRITE_INTEGRAL_DOUBLES_AS_INTS);
  text->clear();
  text->push_back('{');
  std::string piece;
  bool ok = true;
  bool wrote = false;
  for (const auto& [key, value] : payload) {
    const bool is_channel = key == std::string_view(kChannelKey);
    if (is_channel && channel.empty()) continue;
    if (wrote) text->push_back(',');
    wrote = true;
    base::JsonEscapeString(key, /*put_in_quotes=*/true, text);
    text->push_back(':');
    if (is_channel) {
      base::JsonEscapeString(channel, /*put_in_quotes=*/true, text);
      continue;
    }
    // A failing value does not stop the rest, as in the writer.
    ok &= base::JsonWriteWithOptions(kBidiWriteOptions, &piece,
                                     kBidiWriteDepth - 1, value);
    text->append(piece);
  }
  text->push_back('}');
  return ok;
}

// Closes the browser unless the session leaves it running, and appends the
// failure to `text`.
void CloseBrowserUnlessDetached(Session* session, std::string* text) {
  if (session->detach || !session->browser) return;
  CommandStatus status = session->browser->Close();
  if (status.IsError())
    *text += ", but failed to kill browser:" + status.message();
}

// The key of a BiDi message's command: its connection and the JSON text of
// its id; nothing for a message without an id.
std::optional<std::pair<int32_t, std::string>> CommandKey(
    int32_t connection_id, const base::DictValue& message) {
  const base::Value* id = base::DictFind(message, "id");
  std::string text;
  if (!id || !base::JsonWrite(&text, kBidiWriteDepth, *id)) return std::nullopt;
  return std::make_pair(connection_id, std::move(text));
}

bool IsEvent(const base::DictValue& message) {
  const std::string* type = base::DictFindString(message, "type");
  return type && *type == "event";
}

void AwaitUnansweredBidiCommands(Session* session) {
  DizIrireClient* client = session->browser->BrowserClient();
  if (!client || session->unanswered_bidi_commands.empty()) return;
  CommandStatus status = client->PumpUntil(
      base::BindReusable([session](bool* met) {
        *met = session->unanswered_bidi_commands.empty();
        return CommandStatus();
      }),
      Deadline(kLastAnswersTimeout));
  if (status.IsError())
    VLOG(0) << "BiDi commands left unanswered as the session ends: "
            << status.message();
}

}  // namespace

CommandObserverRelay::CommandObserverRelay(CommandObserver* target)
    : target_(target) {
  CHECK(target_);
}

CommandStatus CommandObserverRelay::BeforeCommand(
    const std::string& command_name) {
  return target_->BeforeCommand(command_name);
}

Session::Session(const std::string& id) : Session(id, std::string()) {}

Session::Session(const std::string& id, const std::string& host)
    : id(id), mouse_click_timestamp(base::MonotonicNow()), host(host) {}

Session::~Session() = default;

CommandStatus Session::GetTargetWindow(WebView** web_view) {
  if (!browser)
    return CommandStatus::NoSuchWindow("no vellum started in this session");
  WebView* view = nullptr;
  CommandStatus status = browser->ViewById(window, &view);
  if (status.IsError())
    return CommandStatus::NoSuchWindow("target window already closed", status);
  if (!view->IsTab()) {
    *web_view = view;
    return CommandStatus();
  }
  // A tab without its active page yet is waited for within the page-load
  // timeout: a tab that never gets a page must not hold the session.
  status = view->AwaitActivePage(Deadline(page_load_timeout));
  if (status.IsError()) return status;
  return view->FindActivePage(web_view);
}

void Session::SwitchToTopFrame() {
  frames.clear();
  ApplyCurrentFrame(true);
}

void Session::SwitchToParentFrame() {
  if (!frames.empty()) frames.pop_back();
  ApplyCurrentFrame(false);
}

void Session::SwitchToSubFrame(const std::string& frame_id,
                               const std::string& driver_frame_id) {
  std::string parent = frames.empty() ? std::string() : frames.back().frame_id;
  frames.push_back({parent, frame_id, driver_frame_id});
  ApplyCurrentFrame(false);
}

std::string Session::GetCurrentFrameId() const {
  return frames.empty() ? std::string() : frames.back().frame_id;
}

void Session::ApplyCurrentFrame(bool top) {
  WebView* view = nullptr;
  // A failure is reported by the next command that needs the page.
  if (GetTargetWindow(&view).IsError()) return;
  view->SetWatchedFrame(top || frames.empty() ? std::string()
                                              : GetCurrentFrameId());
}

std::vector<ClientLogBuffer*> Session::GetAllLogs() const {
  std::vector<ClientLogBuffer*> all;
  for (const std::unique_ptr<ClientLogBuffer>& log : logs)
    all.push_back(log.get());
  if (driver_log) all.push_back(driver_log.get());
  return all;
}

void Session::AddBidiConnection(
    int32_t connection_id,
    base::ReusableCallback<void(const std::string&)> send_response,
    base::ReusableClosure close_connection) {
  bidi_connections.push_back(BidiConnection{
      connection_id, std::move(send_response), std::move(close_connection)});
}

void Session::NoteForwardedBidiCommand(int32_t connection_id,
                                       const base::DictValue& command) {
  if (auto key = CommandKey(connection_id, command))
    unanswered_bidi_commands.insert(std::move(*key));
}

CommandStatus Session::RouteMapperMessage(const base::DictValue& payload) {
  const std::string* channel_value =
      base::DictFindString(payload, kChannelKey);
  if (!channel_value)
    return CommandStatus::UnknownError(
        "talv:channel is missing in the BiDi response");
  std::string channel = *channel_value;
  int32_t connection_id = -1;
  std::string suffix;
  CommandStatus status = ParseBidiChannel(&channel, &connection_id, &suffix);
  if (status.IsError()) return status;
  if (!channel.empty() && suffix != "/chan")
    return CommandStatus::UnknownError(
        "unexpected channel name in the BiDi response");
  if (!IsEvent(payload)) {
    if (auto key = CommandKey(connection_id, payload)) {
      auto it = unanswered_bidi_commands.find(*key);
      if (it != unanswered_bidi_commands.end())
        unanswered_bidi_commands.erase(it);
    }
  }
  std::string text;
  if (!WriteWithChannel(payload, channel, &text))
    return CommandStatus::UnknownError("unable to serialize a BiDi response");
  for (const BidiConnection& connection : bidi_connections) {
    if (connection.connection_id == connection_id) {
      connection.send_response.Run(text);
      return CommandStatus();
    }
  }
  VLOG(0) << "BiDi connection is closed. Skipping the BiDiMapper message: "
          << MapperMessageForLog(payload);
  return CommandStatus();
}

Session* GetThreadLocalSession() { return thread_local_session.get(); }

void SetThreadLocalSession(std::unique_ptr<Session> session) {
  thread_local_session = std::move(session);
  Session* current = thread_local_session.get();
  SetCurrentBidiConnections(current ? &current->bidi_connections : nullptr);
  // The driver log of a session thread receives that thread's log lines.
  SetCurrentDriverLogLookup(&CurrentDriverLog);
}

CommandStatus ParseBidiChannel(std::string* channel, int32_t* connection_id,
                               std::string* suffix) {
  size_t slash = channel->rfind('/');
  if (slash == std::string::npos)
    return CommandStatus::UnknownError(
        "talv:channel does not end with an expected suffix");
  *suffix = channel->substr(slash);
  channel->erase(slash);
  slash = channel->rfind('/');
  if (slash == std::string::npos)
    return CommandStatus::UnknownError(
        "talv:channel does not contain connection_id");
  std::string id_text = channel->substr(slash + 1);
  channel->erase(slash);
  if (!base::ParseDecimalInt32(id_text, connection_id))
    return CommandStatus::UnknownError(
        "connection_id in the channel must be integer");
  return CommandStatus();
}

CommandStatus EndMapperSession(Session* session) {
  WebView* mapper = nullptr;
  CommandStatus status =
      session->browser->ActiveViewById(session->bidi_mapper_window, &mapper,
                                       false);
  if (status.IsError()) return status;
  base::DictValue command;
  base::DictSetCString(command, "talv:channel", "/before-session-shutdown");
  base::DictSetInt(command, "id", 1);
  base::DictSetCString(command, "method", "session.end");
  base::DictSetDict(command, "params", base::DictValue());
  base::DictValue answer;
  return mapper->RelayBidiCommand(command, Deadline(kMapperShutdownTimeout),
                                  &answer);
}

void HandleBrowserMessages() {
  Session* session = GetThreadLocalSession();
  if (!session || !session->web_socket_url || !session->browser) return;
  Browser* browser = session->browser.get();
  CommandStatus status = browser->BrowserClient()
                             ? browser->BrowserClient()->PumpPendingEvents()
                             : CommandStatus::Disconnected();
  if (browser->ViewCount() < 2) {
    std::vector<std::string> ids;
    status = browser->ListViewIds(&ids, session->w3c_compliant);
    if (status.IsError())
      VLOG(0) << "error while updating top level web views: "
              << status.message();
  }
  // The hidden mapper page is one of the pages: two or more means a client
  // page is left.
  if (status.IsOk() && browser->ViewCount() >= 2) return;
  if (status.IsError() && status.code() != kDisconnected) {
    VLOG(0) << "error while processing messages from the browser: "
            << status.message();
    if (browser->ViewCount() >= 2) return;
  }
  if (status.IsOk()) {
    // The close of the last page is answered by the mapper after the
    // browser has told of it: the commands still unanswered get their
    // answers before the session and its connections go.
    AwaitUnansweredBidiCommands(session);
    CommandStatus end = EndMapperSession(session);
    if (end.IsError())
      VLOG(0) << "error while terminating a BiDi session: " << end.message();
    status = CommandStatus::InvalidSessionId();
  }
  std::string text;
  if (status.code() == kDisconnected) {
    text = "session deleted due to browser connection loss";
  } else if (status.code() == kInvalidSessionId) {
    text = "session deleted as no more views are available";
  }
  session->quit = true;
  // The clients of a session whose browser is gone learn why it ends.
  if (status.code() == kDisconnected)
    CloseBidiConnectionsWithError(&session->bidi_connections, text);
  CloseBrowserUnlessDetached(session, &text);
  VLOG(0) << text;
  Terminate();
}

void Terminate() {
  Session* session = GetThreadLocalSession();
  if (!session) return;
  for (const BidiConnection& connection : session->bidi_connections)
    connection.close_connection.Run();
  session->bidi_connections.clear();
  std::unique_ptr<Session> owned = std::move(thread_local_session);
  SetCurrentBidiConnections(nullptr);
  if (owned->session_ended_notifier && owned->cmd_task_runner) {
    owned->cmd_task_runner->PostTask(
        FROM_HERE, std::move(owned->session_ended_notifier));
  }
  owned.reset();
}

}  // namespace webdriver
