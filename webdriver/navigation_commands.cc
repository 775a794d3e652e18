#include "webdriver/navigation_commands.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "webdriver/browser/vellum.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/element_commands.h"
#include "webdriver/element_util.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/session.h"
#include "webdriver/window_command_util.h"

namespace webdriver {

using window_command_util::SetResult;

namespace {

constexpr char kErrorPageUrl[] = "vellum-error://vellumwebdata/";
constexpr char kErrorPageDataUrl[] = "data:text/html,vellumwebdata";
constexpr char kFrameXPathBase[] = "(/html/body//iframe|/html/frameset//frame)";

// Gives the outer deadline the page-load time-out; a retried run finds it
// already set.
void StartPageLoadDeadline(Session* session, Deadline* deadline) {
  if (!deadline->HasLimit()) deadline->ApplyDuration(session->page_load_timeout);
}

CommandStatus ResetFrameOnSuccess(Session* session, CommandStatus status) {
  if (status.IsOk()) session->SwitchToTopFrame();
  return status;
}

}  // namespace

CommandStatus ExecuteNavigate(Session* session, WebView* web_view,
                              const base::DictValue& params,
                              std::unique_ptr<base::Value>*,
                              Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  const std::string* url = base::DictFindString(params, "url");
  if (!url) return CommandStatus::InvalidArgument("'url' must be a string");
  return ResetFrameOnSuccess(session, web_view->Navigate(*url, *deadline));
}

CommandStatus ExecuteGoBack(Session* session, WebView* web_view,
                            const base::DictValue&,
                            std::unique_ptr<base::Value>*, Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return ResetFrameOnSuccess(session, web_view->StepHistory(-1, *deadline));
}

CommandStatus ExecuteGoForward(Session* session, WebView* web_view,
                               const base::DictValue&,
                               std::unique_ptr<base::Value>*,
                               Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return ResetFrameOnSuccess(session, web_view->StepHistory(1, *deadline));
}

CommandStatus ExecuteRefresh(Session* session, WebView* web_view,
                             const base::DictValue&,
                             std::unique_ptr<base::Value>*,
                             Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return ResetFrameOnSuccess(session, web_view->ReloadPage(*deadline));
}

CommandStatus ExecuteFreeze(Session* session, WebView* web_view,
                            const base::DictValue&,
                            std::unique_ptr<base::Value>*, Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return web_view->FreezePage(*deadline);
}

CommandStatus ExecuteResume(Session* session, WebView* web_view,
                            const base::DictValue&,
                            std::unique_ptr<base::Value>*, Deadline* deadline) {
  StartPageLoadDeadline(session, deadline);
  return web_view->ThawPage(*deadline);
}

CommandStatus ExecuteGetUrl(Session*, WebView* web_view,
                            const base::DictValue&,
                            std::unique_ptr<base::Value>* value, Deadline*) {
  std::string url;
  CommandStatus status = ReadDocumentUrl(web_view, std::string(), &url);
  if (status.IsError()) return status;
  // The browser's network-error page: report the URL that failed to load.
  if (url == kErrorPageUrl || url == kErrorPageDataUrl) {
    status = web_view->CurrentUrl(&url);
    if (status.IsError()) return status;
  }
  SetResult(value, base::ValueFromString(std::move(url)));
  return CommandStatus();
}

CommandStatus ExecuteGetTitle(Session*, WebView* web_view,
                              const base::DictValue&,
                              std::unique_ptr<base::Value>* value, Deadline*) {
  return web_view->RunFunction(std::string(), std::string(js::kDocumentTitle),
                               base::ListValue(), value);
}

CommandStatus ExecuteGetSource(Session* session, WebView* web_view,
                               const base::DictValue&,
                               std::unique_ptr<base::Value>* value, Deadline*) {
  return web_view->EvalScript(session->GetCurrentFrameId(),
                              std::string(js::kPageSource), true, value);
}

CommandStatus ExecuteNewWindow(Session* session, WebView*,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>* value, Deadline*) {
  const base::Value* type = base::DictFind(params, "type");
  if (type && type->kind() != base::ValueKind::kNone &&
      !base::ValueIsString(*type))
    return CommandStatus::InvalidArgument("missing or invalid 'type'");
  const bool window = type && base::ValueIsString(*type) &&
                      base::ValueGetString(*type) == "window";
  std::string handle;
  CommandStatus status = session->browser->OpenWindow(
      session->window, !window, true, session->w3c_compliant, &handle);
  if (status.IsError()) return status;
  SetResult(value, base::ValueFromDict(
                       base::DictValue()
                           .SetString("handle", std::move(handle))
                           .SetCString("type", window ? "window" : "tab")));
  return CommandStatus();
}

namespace {

// The function and arguments that find the frame element `id` names.
CommandStatus ChooseFrameLocator(Session* session, WebView* web_view,
                                 const base::Value& id, std::string* function,
                                 base::ListValue* args) {
  std::string xpath;
  switch (id.kind()) {
    case base::ValueKind::kDict: {
      const base::DictValue& reference = base::ValueGetDict(id);
      const std::string* element_id = base::DictFindString(
          reference, ElementKey(session->w3c_compliant));
      if (!element_id)
        return CommandStatus::InvalidArgument("missing 'ELEMENT'");
      bool displayed = false;
      CommandStatus status = CheckElementDisplayed(session, web_view,
                                                   *element_id, true,
                                                   &displayed);
      if (status.IsError()) return status;
      *function = std::string(js::kReturnElement);
      args->AppendDict(base::DictClone(reference));
      return CommandStatus();
    }
    case base::ValueKind::kInt: {
      const int32_t index = base::ValueGetInt(id);
      if (index < 0 || index > 65535)
        return CommandStatus::InvalidArgument("'id' out of range");
      xpath = std::string(kFrameXPathBase) + "[" + std::to_string(index + 1) +
              "]";
      break;
    }
    case base::ValueKind::kString: {
      if (session->w3c_compliant)
        return CommandStatus::InvalidArgument("'id' can not be string");
      // The id is the client's text: quoted as an XPath literal so that it
      // cannot change the expression.
      const std::string literal = XPathStringLiteral(base::ValueGetString(id));
      xpath = std::string(kFrameXPathBase) + "[@name=" + literal +
              " or @id=" + literal + "]";
      break;
    }
    default:
      return CommandStatus::InvalidArgument("invalid 'id'");
  }
  *function = std::string(js::kFindFrameByXpath);
  args->AppendString(std::move(xpath));
  return CommandStatus();
}

}  // namespace

CommandStatus ExecuteSwitchToFrame(Session* session, WebView* web_view,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>*, Deadline*) {
  const base::Value* id = base::DictFind(params, "id");
  if (!id) return CommandStatus::InvalidArgument("missing 'id'");
  if (id->kind() == base::ValueKind::kNone) {
    session->SwitchToTopFrame();
    return CommandStatus();
  }
  std::string function;
  base::ListValue args;
  CommandStatus status =
      ChooseFrameLocator(session, web_view, *id, &function, &args);
  if (status.IsError()) return status;

  const std::string frame = session->GetCurrentFrameId();
  std::string child_frame;
  status = web_view->GetFrameByFunction(frame, function, args, &child_frame);
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> element;
  status = web_view->RunFunction(frame, function, args, &element);
  if (status.IsError()) return status;
  if (!element || !base::ValueGetIfDict(*element))
    return CommandStatus::UnknownError("fail to locate the sub frame element");

  const std::string marker = MakeSessionId();
  base::ListValue mark_args;
  base::ListAppend(mark_args, base::ValueClone(*element));
  mark_args.AppendString(marker);
  std::unique_ptr<base::Value> ignored;
  status = web_view->RunFunction(frame, std::string(js::kMarkFrame), mark_args,
                                 &ignored);
  if (status.IsError()) return status;
  session->SwitchToSubFrame(child_frame, marker);
  return CommandStatus();
}

CommandStatus ExecuteSwitchToParentFrame(Session* session, WebView*,
                                         const base::DictValue&,
                                         std::unique_ptr<base::Value>*,
                                         Deadline*) {
  session->SwitchToParentFrame();
  return CommandStatus();
}

// The document-wide searches.
constexpr int kFindIntervalMs = 50;

CommandStatus ExecuteFindElement(Session* session, WebView* web_view,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>* value,
                                 Deadline*) {
  return SearchElements(kFindIntervalMs, true, std::nullopt, session,
                        web_view, params, value, false);
}

CommandStatus ExecuteFindElements(Session* session, WebView* web_view,
                                  const base::DictValue& params,
                                  std::unique_ptr<base::Value>* value,
                                  Deadline*) {
  return SearchElements(kFindIntervalMs, false, std::nullopt, session,
                        web_view, params, value, false);
}

}  // namespace webdriver
