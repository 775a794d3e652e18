#include "webdriver/cookie_commands.h"

#include <string>
#include <utility>
#include <vector>

#include "webdriver/browser/web_view.h"
#include "webdriver/cookie.h"
#include "webdriver/session.h"
#include "webdriver/window_command_util.h"

namespace webdriver {

using window_command_util::SetResult;

namespace {

CommandStatus GetVisibleCookies(Session* session, WebView* web_view,
                                std::vector<BrowserCookie>* cookies) {
  std::string url;
  CommandStatus status =
      ReadDocumentUrl(web_view, session->GetCurrentFrameId(), &url);
  if (status.IsError()) return status;
  std::unique_ptr<base::Value> list;
  status = web_view->ListCookies(&list, url);
  if (status.IsError()) return status;
  const base::ListValue* entries = list ? base::ValueGetIfList(*list) : nullptr;
  if (!entries)
    return CommandStatus::UnknownError("DizIrire returns no cookie list");
  return ParseBrowserCookies(*entries, cookies);
}

}  // namespace

CommandStatus ExecuteGetCookies(Session* session, WebView* web_view,
                                const base::DictValue&,
                                std::unique_ptr<base::Value>* value,
                                Deadline*) {
  std::vector<BrowserCookie> cookies;
  CommandStatus status = GetVisibleCookies(session, web_view, &cookies);
  if (status.IsError()) return status;
  base::ListValue list;
  for (const BrowserCookie& cookie : cookies)
    list.AppendDict(MakeCookieDict(cookie));
  SetResult(value, base::ValueFromList(std::move(list)));
  return CommandStatus();
}

CommandStatus ExecuteGetNamedCookie(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  const std::string* name = base::DictFindString(params, "name");
  if (!name) return CommandStatus::InvalidArgument("missing 'cookie name'");
  std::vector<BrowserCookie> cookies;
  CommandStatus status = GetVisibleCookies(session, web_view, &cookies);
  if (status.IsError()) return status;
  const BrowserCookie* cookie = FindCookieByName(cookies, *name);
  if (!cookie) return CommandStatus::NoSuchCookie();
  SetResult(value, base::ValueFromDict(MakeCookieDict(*cookie)));
  return CommandStatus();
}

CommandStatus ExecuteAddCookie(Session* session, WebView* web_view,
                               const base::DictValue& params,
                               std::unique_ptr<base::Value>*, Deadline*) {
  const base::DictValue* cookie = nullptr;
  CommandStatus status = ReadCookieParameter(params, &cookie);
  if (status.IsError()) return status;
  std::string url;
  status = ReadDocumentUrl(web_view, session->GetCurrentFrameId(), &url);
  if (status.IsError()) return status;
  CookieToAdd add;
  status = BuildCookieToAdd(*cookie, url, session->w3c_compliant,
                            base::WallClockNow(), &add);
  if (status.IsError()) return status;
  return web_view->PutCookie(add.name, url, add.value, add.domain, add.path,
                             add.same_site, add.secure, add.http_only,
                             add.expiry);
}

CommandStatus ExecuteDeleteCookie(Session* session, WebView* web_view,
                                  const base::DictValue& params,
                                  std::unique_ptr<base::Value>*, Deadline*) {
  const std::string* name = base::DictFindString(params, "name");
  if (!name) return CommandStatus::InvalidArgument("missing 'name'");
  std::string url;
  CommandStatus status =
      ReadDocumentUrl(web_view, session->GetCurrentFrameId(), &url);
  if (status.IsError()) return status;
  std::vector<BrowserCookie> cookies;
  status = GetVisibleCookies(session, web_view, &cookies);
  if (status.IsError()) return status;
  for (const BrowserCookie& cookie : cookies) {
    if (cookie.name != *name) continue;
    status = web_view->RemoveCookie(cookie.name, url, cookie.domain,
                                    cookie.path);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

CommandStatus ExecuteDeleteAllCookies(Session* session, WebView* web_view,
                                      const base::DictValue&,
                                      std::unique_ptr<base::Value>*,
                                      Deadline*) {
  std::vector<BrowserCookie> cookies;
  CommandStatus status = GetVisibleCookies(session, web_view, &cookies);
  if (status.IsError() || cookies.empty()) return status;
  std::string url;
  status = ReadDocumentUrl(web_view, session->GetCurrentFrameId(), &url);
  if (status.IsError()) return status;
  for (const BrowserCookie& cookie : cookies) {
    status = web_view->RemoveCookie(cookie.name, url, cookie.domain,
                                    cookie.path);
    if (status.IsError()) return status;
  }
  return CommandStatus();
}

}  // namespace webdriver
