#include "webdriver/storage_commands.h"

#include <string>
#include <utility>

#include "webdriver/browser/web_view.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/session.h"
#include "webdriver/window_command_util.h"

namespace webdriver {

namespace {

std::string FillStorageName(std::string_view script_template,
                            const char* storage) {
  std::string script(script_template);
  const size_t slot = script.find("%s");
  if (slot != std::string::npos) script.replace(slot, 2, storage);
  return script;
}

CommandStatus RunStorageFunction(const char* storage, Session* session,
                                 WebView* web_view, std::string_view script,
                                 base::ListValue args,
                                 std::unique_ptr<base::Value>* value) {
  return web_view->RunFunction(session->GetCurrentFrameId(),
                               FillStorageName(script, storage), args, value);
}

CommandStatus EvalStorageExpression(const char* storage, Session* session,
                                    WebView* web_view, std::string_view script,
                                    std::unique_ptr<base::Value>* value) {
  return web_view->EvalScript(session->GetCurrentFrameId(),
                              FillStorageName(script, storage), false, value);
}

}  // namespace

CommandStatus ExecuteGetStorageKeys(const char* storage, Session* session,
                                    WebView* web_view, const base::DictValue&,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  return EvalStorageExpression(storage, session, web_view, js::kStorageKeys,
                               value);
}

CommandStatus ExecuteSetStorageItem(const char* storage, Session* session,
                                    WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  const std::string* key = base::DictFindString(params, "key");
  if (!key) return CommandStatus::InvalidArgument("'key' must be a string");
  const std::string* item = base::DictFindString(params, "value");
  if (!item) return CommandStatus::InvalidArgument("'value' must be a string");
  base::ListValue args;
  args.AppendString(*key);
  args.AppendString(*item);
  return RunStorageFunction(storage, session, web_view, js::kStorageSetItem,
                            std::move(args), value);
}

CommandStatus ExecuteClearStorage(const char* storage, Session* session,
                                  WebView* web_view, const base::DictValue&,
                                  std::unique_ptr<base::Value>* value,
                                  Deadline*) {
  return EvalStorageExpression(storage, session, web_view, js::kStorageClear,
                               value);
}

CommandStatus ExecuteGetStorageItem(const char* storage, Session* session,
                                    WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  const std::string* key = base::DictFindString(params, "key");
  if (!key) return CommandStatus::InvalidArgument("'key' must be a string");
  base::ListValue args;
  args.AppendString(*key);
  return RunStorageFunction(storage, session, web_view, js::kStorageGetItem,
                            std::move(args), value);
}

CommandStatus ExecuteRemoveStorageItem(const char* storage, Session* session,
                                       WebView* web_view,
                                       const base::DictValue& params,
                                       std::unique_ptr<base::Value>* value,
                                       Deadline*) {
  const std::string* key = base::DictFindString(params, "key");
  if (!key) return CommandStatus::InvalidArgument("'key' must be a string");
  base::ListValue args;
  args.AppendString(*key);
  return RunStorageFunction(storage, session, web_view,
                            js::kStorageRemoveItem, std::move(args), value);
}

CommandStatus ExecuteGetStorageSize(const char* storage, Session* session,
                                    WebView* web_view, const base::DictValue&,
                                    std::unique_ptr<base::Value>* value,
                                    Deadline*) {
  return EvalStorageExpression(storage, session, web_view, js::kStorageSize,
                               value);
}

}  // namespace webdriver
