/*
 * Wraps a page function and its arguments in a wrapper script's declaration, produces the
 * Runtime.callFunctionOn parameters for it, and unpacks the reply. The parameters come in two
 * forms, a dictionary tree and JSON text in pieces, which start from the same arguments literal
 * and fill the same declaration format, so a change to one form has to be made in the other. The
 * text form looks scripts up in a process-wide table of escaped texts and builds its output by
 * alternating owned and borrowed pieces. Reading the reply depends on the deep serialization that
 * both forms request.
 */
#include "webdriver/browser/script_call.h"

#include <algorithm>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/json/json_reader.h"
#include "base/json/json_writer.h"
#include "webdriver/js/page_scripts.h"
#include "webdriver/net/sync_websocket.h"

namespace webdriver {

namespace {

// Bounds nesting both for the arguments written out and for the result text parsed back.
constexpr size_t kMaxJsonDepth = 200;

// Fills each "%s" in turn and resumes the search after it in `format`, so a "%s" inside a value is
// left alone: "f(%s, %s)" with "a%s" and "b" gives "f(a%s, b)". Values beyond the last placeholder
// are dropped, and placeholders beyond the last value stay as text.
std::string ReplaceFormat(std::string format,
                          std::initializer_list<std::string_view> values) {
  std::string out;
  size_t pos = 0;
  for (std::string_view value : values) {
    size_t at = format.find("%s", pos);
    if (at == std::string::npos) break;
    out.append(format, pos, at - pos);
    out.append(value);
    pos = at + 2;
  }
  out.append(format, pos, std::string::npos);
  return out;
}

// One page script's text and its text escaped for a JSON string.
struct EscapedPageScript {
  std::string_view text;
  std::string escaped;
};

// The page scripts' texts escaped for JSON strings, kept for the life of
// the process: found by where the text lies (the embedded text itself, as
// the call wrapper is passed, without reading it) or else by its length and
// content (a copy of a page script), which needs no hash of the whole text.
struct EscapedPageScripts {
  // A multimap, since two different scripts may have the same length.
  std::unordered_multimap<size_t, const EscapedPageScript*> by_size;
  std::unordered_map<const char*, const EscapedPageScript*> by_address;
};

// A page script's text escaped for a JSON string; null for any other text.
const std::string* FindEscapedPageScript(std::string_view text) {
  // Built on the first call and never freed, so the returned pointers, and views into the strings
  // they point to, hold until the process ends.
  static const EscapedPageScripts* const kEscaped = [] {
    auto* escaped = new EscapedPageScripts();
    for (const js::PageScript& script : js::AllPageScripts()) {
      auto* entry = new EscapedPageScript{script.text, std::string()};
      base::JsonEscapeString(script.text, /*put_in_quotes=*/false,
                             &entry->escaped);
      escaped->by_size.emplace(script.text.size(), entry);
      escaped->by_address.emplace(script.text.data(), entry);
    }
    return escaped;
  }();
  auto at = kEscaped->by_address.find(text.data());
  // The address alone is not enough: a shorter view that starts where a page script starts must
  // not get the whole script's escaped text.
  if (at != kEscaped->by_address.end() && at->second->text.size() == text.size())
    return &at->second->escaped;
  // Only scripts of exactly this length are compared, so text whose length matches none of them
  // costs one lookup.
  auto [begin, end] = kEscaped->by_size.equal_range(text.size());
  for (auto it = begin; it != end; ++it) {
    if (it->second->text == text) return &it->second->escaped;
  }
  return nullptr;
}

void AppendEscaped(std::string_view text, TextPieces* out) {
  if (const std::string* escaped = FindEscapedPageScript(text)) {
    out->AppendLasting(*escaped);
  } else {
    base::JsonEscapeString(text, /*put_in_quotes=*/false, out->Tail());
  }
}

// ReplaceFormat's result, escaped and quoted for JSON. Escaping goes
// character by character, so the escaped pieces joined are the escaped
// whole.
void AppendEscapedFormat(std::string_view format,
                         std::initializer_list<std::string_view> values,
                         TextPieces* out) {
  // The pieces are escaped without quotes, so the pair around the whole string is added here and
  // at the end.
  out->Tail()->push_back('"');
  size_t pos = 0;
  for (std::string_view value : values) {
    // The scan must stay in step with ReplaceFormat, including where it stops, or the text form
    // would differ from the tree form.
    size_t at = format.find("%s", pos);
    if (at == std::string_view::npos) break;
    AppendEscaped(format.substr(pos, at - pos), out);
    AppendEscaped(value, out);
    pos = at + 2;
  }
  AppendEscaped(format.substr(pos), out);
  out->Tail()->push_back('"');
}

// The first serialisation of a node or window carries its value (a node's
// backend id, a window's context); later mentions of the same object carry
// only its weak reference number.
CommandStatus ResolveWeakReferences(base::ListValue* nodes) {
  // Maps a reference number to the index of the entry that carries its value. For entries numbered
  // 2 (full), 3 (full), 3, 2 it holds 2→0 and 3→1, so the third entry becomes a copy of the second
  // and the fourth a copy of the first. If several entries with one number carry a value, the last
  // one wins.
  std::map<int32_t, size_t> full_entries;
  size_t index = 0;
  for (const base::Value& node : *nodes) {
    if (const base::DictValue* dict = base::ValueGetIfDict(node)) {
      std::optional<int32_t> ref =
          base::DictFindInt(*dict, "weakLocalObjectReference");
      if (ref && base::DictFind(*dict, "value")) full_entries[*ref] = index;
    }
    ++index;
  }
  // A second pass, so a bare reference resolves even when it comes before its full entry. Entries
  // are replaced in place, which keeps the recorded indices valid.
  for (base::Value& node : *nodes) {
    base::DictValue* dict = base::ValueGetIfDict(node);
    if (!dict) continue;
    std::optional<int32_t> ref =
        base::DictFindInt(*dict, "weakLocalObjectReference");
    if (!ref || base::DictFind(*dict, "value")) continue;
    auto it = full_entries.find(*ref);
    if (it == full_entries.end())
      return CommandStatus::UnknownError(
          "Unable to resolve weakLocalObjectReference=" + std::to_string(*ref));
    node = base::ValueClone(base::ListAt(*nodes, it->second));
  }
  return CommandStatus();
}

// Appends the JSON string that starts at `at` in `json` and answers where
// it ends.
size_t AppendJsonString(std::string_view json, size_t at, std::string* out) {
  // Steps over a backslash together with the character after it, so an escaped quote does not end
  // the string.
  size_t end = at + 1;
  while (end < json.size() && json[end] != '"')
    end += json[end] == '\\' ? 2 : 1;
  // Moves past the closing quote. The bound keeps `end` inside the text if the closing quote is
  // absent.
  end = std::min(end + 1, json.size());
  std::string_view token = json.substr(at, end - at);
  // Only keys are followed by a colon.
  if (token == "\"__proto__\"" && end < json.size() && json[end] == ':') {
    // Turns {"__proto__":1} into {["__proto__"]:1}. The comparison takes in both quotes, so a key
    // such as "x__proto__" is copied unchanged.
    out->push_back('[');
    out->append(token);
    out->push_back(']');
  } else {
    out->append(token);
  }
  return end;
}

// The argument list as the script literal the declaration embeds: its JSON
// text, except that a member named "__proto__" gets a computed key, which
// the literal defines as a member where the plain key would set the
// object's prototype.
std::optional<std::string> WriteArgumentsLiteral(const base::ListValue& args) {
  std::optional<std::string> json =
      base::JsonWriteToString(kMaxJsonDepth, args);
  // A quick test that spares most calls the copy. It may also match the end of a longer key that
  // contains an escaped quote; that is harmless, because the walk below decides on whole strings.
  if (!json || json->find("\"__proto__\":") == std::string::npos) return json;
  std::string out;
  // Each rewritten key adds two brackets, so the spare 16 characters cover eight keys before the
  // string has to grow.
  out.reserve(json->size() + 16);
  // AppendJsonString returns the position after the closing quote, so a quote met here always
  // opens a string.
  for (size_t at = 0; at < json->size();) {
    if ((*json)[at] == '"') {
      at = AppendJsonString(*json, at, &out);
    } else {
      out.push_back((*json)[at++]);
    }
  }
  return out;
}

}  // namespace

// `params` is touched only once the arguments have been serialised, so a failure leaves it as it
// was. `function` goes into the declaration as script source, not as a quoted string.
CommandStatus BuildFunctionCall(const std::string& function,
                                const base::ListValue& args, bool w3c,
                                const std::string& context_id,
                                const base::ListValue& call_args,
                                const std::string& object_group,
                                base::DictValue* params) {
  std::optional<std::string> args_json = WriteArgumentsLiteral(args);
  if (!args_json)
    return CommandStatus::UnknownError(
        "cannot serialize the script arguments as JSON");
  std::string declaration = ReplaceFormat(
      std::string(js::kCallFunctionDeclaration),
      {js::kCallFunction, function, *args_json, w3c ? "true" : "false"});

  params->SetString("functionDeclaration", std::move(declaration));
  if (!context_id.empty()) params->SetString("uniqueContextId", context_id);
  params->SetList("arguments", base::ListClone(call_args));
  params->SetBool("awaitPromise", true);
  if (!call_args.empty()) params->SetString("objectGroup", object_group);
  // Makes the reply carry "deepSerializedValue", the part ReadFunctionCallReply reads.
  params->SetDict("serializationOptions",
                  base::DictValue().SetCString("serialization", "deep"));
  return CommandStatus();
}

// Opens a new string only if the last one has been sealed, so consecutive calls append to the same
// one. Fetch the pointer again after AppendLasting or Pieces: text added through an old one would
// not show in the sealed piece.
std::string* TextPieces::Tail() {
  if (!tail_open_) {
    own_.emplace_back();
    tail_open_ = true;
  }
  return &own_.back();
}

// The view is taken only when the string is finished, because appending can move its characters or
// change its length. An empty tail adds no piece.
void TextPieces::SealTail() {
  if (!tail_open_) return;
  tail_open_ = false;
  if (!own_.back().empty()) pieces_.push_back(own_.back());
}

// Sealing first puts the owned text written so far ahead of `text`.
void TextPieces::AppendLasting(std::string_view text) {
  SealTail();
  if (!text.empty()) pieces_.push_back(text);
}

std::span<const std::string_view> TextPieces::Pieces() {
  SealTail();
  return pieces_;
}

std::string TextPieces::Join() { return JoinMessagePieces(Pieces()); }

CommandStatus BuildFunctionCallText(const std::string& function,
                                    const base::ListValue& args, bool w3c,
                                    const std::string& context_id,
                                    const base::ListValue& call_args,
                                    const std::string& object_group,
                                    TextPieces* params_json) {
  std::optional<std::string> args_json = WriteArgumentsLiteral(args);
  if (!args_json)
    return CommandStatus::UnknownError(
        "cannot serialize the script arguments as JSON");
  // Written by the plain writer, without computed keys: this list is part of the JSON message, not
  // of the script literal.
  std::optional<std::string> call_args_json =
      base::JsonWriteToString(kMaxJsonDepth, call_args);
  if (!call_args_json)
    return CommandStatus::UnknownError("cannot serialize the argument as JSON");
  // The keys in the writer's order.
  TextPieces& out = *params_json;
  // Keys go in alphabetically, so a new parameter needs its sorted place here as well as a line in
  // BuildFunctionCall. Both lists are already serialised by now, so the error returns above leave
  // `params_json` untouched.
  out.Tail()->append("{\"arguments\":");
  out.Tail()->append(*call_args_json);
  out.Tail()->append(",\"awaitPromise\":true,\"functionDeclaration\":");
  AppendEscapedFormat(
      js::kCallFunctionDeclaration,
      {js::kCallFunction, function, *args_json, w3c ? "true" : "false"}, &out);
  // Fetched after the declaration, whose lasting pieces may have sealed the earlier tail. Only
  // owned text follows, so the pointer serves to the end.
  std::string* tail = out.Tail();
  if (!call_args.empty()) {
    tail->append(",\"objectGroup\":");
    base::JsonEscapeString(object_group, /*put_in_quotes=*/true, tail);
  }
  tail->append(",\"serializationOptions\":{\"serialization\":\"deep\"}");
  if (!context_id.empty()) {
    tail->append(",\"uniqueContextId\":");
    base::JsonEscapeString(context_id, /*put_in_quotes=*/true, tail);
  }
  tail->push_back('}');
  return CommandStatus();
}

// `result` and `nodes` are written only at the very end, so they keep their contents on every
// error and when the function gave no value. `reply` is consumed: its list is edited and then
// moved out.
CommandStatus ReadFunctionCallReply(base::DictValue& reply,
                                    std::optional<base::Value>* result,
                                    base::ListValue* nodes) {
  CommandStatus status;
  if (base::DictFind(reply, "exceptionDetails")) {
    const std::string* description =
        base::DictFindStringByPath(reply, "result.description");
    return CommandStatus::UnknownError(
        "Runtime.callFunctionOn threw exception: " +
        (description ? *description : "unknown"));
  }
  // Element 0 holds the wrapper's answer, the remaining elements the serialised nodes.
  base::ListValue* list =
      base::DictFindListByPath(reply, "result.deepSerializedValue.value");
  if (!list || list->empty())
    return CommandStatus::UnknownError(
        "result.deepSerializedValue.value list is missing or "
        "empty in Runtime.callFunctionOn response");
  const base::DictValue* first = base::ValueGetIfDict(base::ListAt(*list, 0));
  if (!first)
    return CommandStatus::UnknownError(
        "first element in result.deepSerializedValue.value "
        "list must be a dictionary");
  // This string is itself JSON, such as {"status":0,"value":[0,1]}, and is parsed a second time
  // below.
  const std::string* text = base::DictFindString(*first, "value");
  if (!text)
    return CommandStatus::UnknownError(
        "first element in result.deepSerializedValue.value "
        "list must contain a string");
  std::optional<base::Value> parsed =
      base::JsonReadValue(*text, base::JSON_READ_STRICT, kMaxJsonDepth);
  if (!parsed)
    return CommandStatus::UnknownError(
        "cannot deserialize the result value received from "
        "Runtime.callFunctionOn");
  base::DictValue* outcome = base::ValueGetIfDict(*parsed);
  if (!outcome)
    return CommandStatus::UnknownError(
        "deserialized Runtime.callFunctionOn result is not a "
        "dictionary");
  std::optional<int32_t> code = base::DictFindInt(*outcome, "status");
  if (!code)
    return CommandStatus::UnknownError(
        "call function result missing int 'status'");
  // Leaves only the nodes in the list. `first` and `text` point into the erased element, so they
  // must not be used from here on.
  base::ListErase(*list, base::ListBegin(*list));
  base::Value* result_value = base::DictFind(*outcome, "value");
  // A message that is absent or not a string becomes an empty one; the page's status code is kept
  // either way.
  if (*code != kOk) {
    const std::string* message =
        result_value ? base::ValueGetIfString(*result_value) : nullptr;
    return CommandStatus(*code, message ? *message : std::string());
  }
  if (!result_value) return CommandStatus();
  // Resolved before anything is moved out, so an unknown reference fails the call without a
  // partial result.
  status = ResolveWeakReferences(list);
  if (status.IsError()) return status;
  *result = std::move(*result_value);
  *nodes = std::move(*list);
  return CommandStatus();
}

}  // namespace webdriver
