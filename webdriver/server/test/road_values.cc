/*
 * Builds JSON values, request bodies, URL paths and BiDi messages for WebDriver tests, choosing
 * among them by draws from the fuzz input handed to Reset. Replies enter through Harvest, which
 * files the ids it finds in pools by kind; Id hands them out again, so later commands can reach
 * what earlier ones created. ClassicBody and BidiParams look up a command's "name=kind" field
 * strings, Object parses these, and Field calls the generator for each kind. Wrong types, missing
 * fields and malformed texts are mixed in on purpose. Reset must run before any call that draws,
 * because the draws go through in_.
 */
#include "webdriver/server/test/road_values.h"

#include <cstdio>
#include <utility>

namespace webdriver::test {
namespace {

// These are the WebDriver standard's fixed wrapper keys, so they must match byte for byte. The
// element and shadow keys serve both ways, for harvesting ids and for sending them; the window and
// frame keys are only sent, by ElementReference.
constexpr char kElementKey[] = "element-6066-11e4-a52e-4f735466cecf";
constexpr char kShadowKey[] = "shadow-6066-11e4-a52e-4f735466cecf";
constexpr char kWindowKey[] = "window-fcc6-11e5-b4f8-330a88ab9d7f";
constexpr char kFrameKey[] = "frame-075b-4da1-b6ba-e579c2d3230a";

// A form, a button, a link, a shadow root and a frame: what the element
// commands reach.
constexpr char kFixtureHtml[] =
    "<title>road</title><form id=f1><input id=t value=v>"
    "<input type=checkbox id=c><select id=s><option>a<option>b</select>"
    "<textarea id=a></textarea><input type=file id=u></form>"
    "<button id=b onclick=\"document.title='clicked'\">go</button>"
    "<a href=\"#x\" id=l>link</a><div id=h></div><p hidden id=n>hidden</p>"
    "<iframe id=i srcdoc=\"<p id=p>in frame</p>\"></iframe>"
    "<script>document.getElementById('h').attachShadow({mode:'open'})"
    ".innerHTML='<span id=r>shadow</span>'</script>";

// Leaves letters, digits and "-_.~" as they are and turns each other byte into "%" and two
// upper-case hex digits. It works on bytes, not characters: the two UTF-8 bytes C3 A9 become
// "%C3%A9". With keep_slash false a "/" becomes "%2F".
std::string PercentEncode(const std::string& text, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, a byte such as 0xC3 would be negative and c >>
  // 4 would not be a valid index into kHex.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~' || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The encoding is needed because the page holds "#" and quotes. A bare "#" in href="#x" would
// start the URL's fragment and cut the document off there; "%23" keeps it in the data.
std::string FixtureUrl() {
  return "data:text/html," + PercentEncode(kFixtureHtml, false);
}

// The keys under which answers carry ids, and the kinds they are kept as.
const std::map<std::string, std::string>& HarvestedKeys() {
  // Several keys are renamed on the way: "authenticatorId" is kept as "authenticator" and
  // "credentialId" as "credential". The right-hand names are what Id and the "id:" and "ids:"
  // kinds must use, or the pool is not found.
  static const std::map<std::string, std::string> keys = {
      {kElementKey, "element"},     {kShadowKey, "shadow"},
      {"handle", "handle"},         {"context", "context"},
      {"realm", "realm"},           {"sharedId", "sharedId"},
      {"script", "script"},         {"intercept", "intercept"},
      {"collector", "collector"},   {"userContext", "userContext"},
      {"clientWindow", "clientWindow"}, {"request", "request"},
      {"screencast", "screencast"}, {"navigation", "navigation"},
      {"extension", "extension"},   {"authenticatorId", "authenticator"},
      {"credentialId", "credential"},
  };
  return keys;
}

}  // namespace

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  // Read as unsigned so that bytes from 0x80 up do not turn negative and fall into the
  // control-character branch below.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Stores the pointer without taking ownership, so the input must outlive the draws made from it.
// The id pools are left as they are: ids harvested before a Reset can still be handed out after
// it.
void RoadValues::Reset(base::test::FuzzInput* in, uint16_t port) {
  in_ = in;
  port_ = port;
}

// Keeps up to eight distinct ids per kind, oldest first. A ninth id pushes out the first, while an
// id already known changes nothing, not even its place in the order. An id is added whenever a
// pool is created here, so pools do not stay empty.
void RoadValues::Remember(const std::string& kind, const std::string& id) {
  std::vector<std::string>& pool = pools_[kind];
  for (const std::string& known : pool)
    if (known == id) return;
  // Older ids go first; a handful of each kind is enough.
  if (pool.size() >= 8) pool.erase(pool.begin());
  pool.push_back(id);
}

// Files the string ids in a reply under the kinds from HarvestedKeys. A string counts by the key
// it stands under, at whatever depth; a value of another type under such a key is not filed but is
// still searched.
void RoadValues::Harvest(const base::DictValue& reply) {
  // Iterative walk: answers may nest as deep as the reader allows.
  std::vector<const base::Value*> pending;
  // The reply is a DictValue rather than a Value, so its own entries are handled here before the
  // general loop takes over. The stack holds pointers into the reply, which stays unchanged during
  // the walk.
  for (auto [key, value] : reply) {
    const auto kind = HarvestedKeys().find(key);
    if (kind != HarvestedKeys().end() && base::ValueIsString(value))
      Remember(kind->second, base::ValueGetString(value));
    pending.push_back(&value);
  }
  size_t visited = 0;
  // Bounds the work on huge replies: at most 3999 values are taken off the stack, and ids deeper
  // in what remains are not collected. The last value pushed is visited first.
  while (!pending.empty() && ++visited < 4000) {
    const base::Value* value = pending.back();
    pending.pop_back();
    if (const base::DictValue* dict = base::ValueGetIfDict(*value)) {
      for (auto [key, item] : *dict) {
        const auto kind = HarvestedKeys().find(key);
        if (kind != HarvestedKeys().end() && base::ValueIsString(item))
          Remember(kind->second, base::ValueGetString(item));
        pending.push_back(&item);
      }
    } else if (const base::ListValue* list = base::ValueGetIfList(*value)) {
      for (const base::Value& item : *list) {
        // The window handles are a list of strings.
        if (base::ValueIsString(item) &&
            base::ValueGetString(item).size() == 32)
          Remember("window", base::ValueGetString(item));
        pending.push_back(&item);
      }
    }
  }
}

std::string RoadValues::StandinOptions() const {
  // The text must end with the object's closing brace and hold at least one member, because
  // Field("standin") inserts further members, each with a leading comma, just before the last
  // character.
  return std::string("{\"binary\":") + JsonQuote(ZV_STANDIN_VELLUM) +
         ",\"args\":[\"--remote-debugging-pipe\"]}";
}

std::string RoadValues::FixtureUrlJson() const {
  return JsonQuote(FixtureUrl());
}

// Picks one entry and returns it as it stands, with no quoting. The list must not be empty, since
// size() - 1 would wrap around. The whole list is built before the pick, so generators called
// inside it use up input even when their entry is not chosen.
std::string RoadValues::Choice(const std::vector<std::string>& json_texts) {
  return json_texts[in_->UpTo(json_texts.size() - 1)];
}

// Takes plain names, not JSON, and needs at least one, because the near miss is made from
// names[0].
std::string RoadValues::Enum(const std::vector<std::string>& names) {
  // The names, an unknown one, and a near miss in case.
  const size_t pick = in_->UpTo(names.size() + 1);
  if (pick < names.size()) return JsonQuote(names[pick]);
  if (pick == names.size()) return "\"bogus\"";
  // Only the first name is ever upper-cased. A name with no lower-case letters, such as "ALL",
  // comes back unchanged and is then simply valid.
  std::string upper = names[0];
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return JsonQuote(upper);
}

// Text to type: as Text(), from the same input, but its long case is 512
// characters. Typing sends a pair of key events per character and waits
// for each, so 70,000 of them outlast the command deadline by which the
// road tells a hang.
std::string RoadValues::Keys() {
  std::string text = Text();
  // The limit separates the cases of Text() cleanly: its long case has 70,002 characters with
  // quotes, while the next longest, twelve bytes escaped to six characters each, has 74.
  if (text.size() > 1024) text = JsonQuote(std::string(512, 'a'));
  return text;
}

// Returns a quoted JSON string. Four picks in ten fall to the short ordinary texts at the end; the
// other six are the edge cases: empty, very long, escapes, a lone surrogate, percent sequences and
// raw input bytes.
std::string RoadValues::Text() {
  switch (in_->Pick(10)) {
    case 0:
      return "\"\"";
    case 1:
      return JsonQuote(std::string(70000, 'a'));
    case 2:
      // The backslashes are doubled so that the escapes reach the JSON reader: an accented letter,
      // a surrogate pair for one character beyond the 16-bit range, and an embedded NUL.
      return "\"\\u00e9\\ud83d\\ude00\\u0000\"";
    case 3:
      // Half of a surrogate pair on its own: the JSON grammar allows the escape, but it encodes no
      // character.
      return "\"\\ud800\"";
    case 4:
      return "\"%00%ff/../\"";
    case 5:
      // Up to twelve bytes straight from the input. JsonQuote keeps the string closed even if they
      // contain a quote or a backslash, but does not make them valid UTF-8.
      return JsonQuote(std::string(in_->Bytes(in_->UpTo(12))));
    default:
      return Choice({"\"a\"", "\"go\"", "\"road\"", "\"v\"", "\"#b\""});
  }
}

std::string RoadValues::Url() {
  // Links to the port given to Reset, so some of the navigations below go to a local HTTP address
  // and not to a data URL.
  const std::string here = "http://127.0.0.1:" + std::to_string(port_);
  return Choice({JsonQuote(FixtureUrl()), "\"about:blank\"",
                 "\"data:text/html,<p id=q>q</p>\"", JsonQuote(here + "/status"),
                 JsonQuote(here + "/nothing#frag"),
                 "\"http://127.0.0.1:1/\"", "\"\"", "\"not a url\"",
                 "\"javascript:1\"", "\"file:///nonexistent\"",
                 "\"data:text/html,<script>alert(1)</script>\"",
                 "\"data:text/html,<script>location.href='about:blank'</script>\"",
                 "\"#x\"", JsonQuote(here + "/" + std::string(9000, 'p'))});
}

std::string RoadValues::Bool() { return in_->Flag() ? "true" : "false"; }

// Not confined to unsigned integers: -1, 0.5 and 1e308 are there to be out of range. The others
// sit on both sides of 2^31 and 2^53 and go up to 2^64, where conversions to narrower types or to
// double tend to go wrong.
std::string RoadValues::Uint() {
  return Choice({"0", "1", "2", "10", "100", "2147483647", "2147483648",
                 "4294967296", "9007199254740991", "9007199254740992",
                 "-1", "0.5", "1e308", "18446744073709551616"});
}

// Mixes the limits of a signed 32-bit integer and values around 2^53 with fractions, a negative
// zero and a huge magnitude that no integer type holds.
std::string RoadValues::Int() {
  return Choice({"0", "1", "-1", "-2147483648", "2147483647",
                 "-9007199254740991", "9007199254740992", "1.5", "-0.0",
                 "-1e308"});
}

// Includes the largest finite double of either sign and the smallest positive one, 5e-324. 1e400
// is well-formed JSON but beyond a double's range.
std::string RoadValues::Float() {
  return Choice({"0", "0.0", "1", "-1", "0.5", "2", "1.7976931348623157e308",
                 "-1.7976931348623157e308", "5e-324", "2147483647",
                 "9007199254740992", "1e400", "-0.0", "0.0352", "0.1"});
}

// An input pause: only short ones, and those that must be refused.
std::string RoadValues::Duration() {
  return Choice({"0", "1", "50", "-1", "0.5", "9007199254740992", "1e400",
                 "\"10\"", "null"});
}

// Returns some JSON value without knowing which type was expected, so it can fit by chance. Depth
// bounds the nesting: each array or object passes depth - 1 to Any, and at 0 fixed texts end the
// recursion.
std::string RoadValues::WrongType(int depth) {
  switch (in_->Pick(9)) {
    case 0:
      return "null";
    case 1:
      return Bool();
    case 2:
      return Float();
    case 3:
      return Text();
    case 4:
      return "[]";
    case 5:
      return "{}";
    case 6:
      return depth > 0 ? "[" + Any(depth - 1) + "," + Any(depth - 1) + "]"
                       : "[null]";
    case 7:
      // Deeper than the JSON reader takes.
      return std::string(260, '[') + std::string(260, ']');
    default:
      return depth > 0 ? "{\"a\":" + Any(depth - 1) + "}" : "{\"a\":1}";
  }
}

// One time in four gives an element reference, otherwise hands on to WrongType with the same
// depth. The two call each other, and it is WrongType that counts the depth down.
std::string RoadValues::Any(int depth) {
  if (in_->Pick(4) == 0) return ElementReference();
  return WrongType(depth);
}

// Returns a quoted JSON string in every case, which FillPath relies on when it strips the quotes.
// A kind with no pool gets a made-up id.
std::string RoadValues::Id(const std::string& kind) {
  // Uses find and not pools_[kind], which would add an empty pool for each kind merely asked
  // about.
  const auto pool = pools_.find(kind);
  // Seven times in eight a remembered id is used when there is one; the eighth goes on to the
  // made-up ids, so bad ids keep coming after the pools have filled.
  if (pool != pools_.end() && !pool->second.empty() && in_->Pick(8) != 0) {
    const std::vector<std::string>& ids = pool->second;
    return JsonQuote(ids[in_->UpTo(ids.size() - 1)]);
  }
  // A made-up id, or one of another kind.
  switch (in_->Pick(6)) {
    case 0:
      return "\"\"";
    case 1:
      return JsonQuote(std::string(5000, 'F'));
    case 2:
      // Takes the newest id of a randomly chosen pool, which may turn out to be the requested
      // kind's own. With nothing harvested yet the result is "0".
      if (!pools_.empty()) {
        auto other = pools_.begin();
        std::advance(other, in_->UpTo(pools_.size() - 1));
        if (!other->second.empty()) return JsonQuote(other->second.back());
      }
      return "\"0\"";
    case 3:
      return "\"f.0.d.0.e.0\"";
    case 4:
      return "\"default\"";
    default:
      return "\"ABCDEF0123456789ABCDEF0123456789\"";
  }
}

// A JSON array of zero to three ids. Each is drawn separately, so one id can occur twice and
// made-up ids can stand beside real ones.
std::string RoadValues::Ids(const std::string& kind) {
  const size_t count = in_->UpTo(3);
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + Id(kind);
  return out + "]";
}

// Wraps an id in one of the four standard keys, with equal chances. Frame references draw from the
// "context" pool, since no kind of their own is harvested.
std::string RoadValues::ElementReference() {
  switch (in_->Pick(4)) {
    case 0:
      return std::string("{\"") + kShadowKey + "\":" + Id("shadow") + "}";
    case 1:
      return std::string("{\"") + kWindowKey + "\":" + Id("window") + "}";
    case 2:
      return std::string("{\"") + kFrameKey + "\":" + Id("context") + "}";
    default:
      return std::string("{\"") + kElementKey + "\":" + Id("element") + "}";
  }
}

// Function bodies for the classic script commands. The choices here are plain JavaScript, so
// JsonQuote is applied to the result. Scripts that look up 'b', 'h' or 'i' count on the fixture
// page being loaded; elsewhere they meet null. The cyclic array, the throwing toJSON, the symbol
// and 1n test how results are serialized, and "{" does not parse.
std::string RoadValues::Script() {
  return JsonQuote(Choice({
      "return 1", "return document.title", "return arguments",
      "return arguments[0]", "return document.getElementById('b')",
      "return document.querySelectorAll('*')", "return window",
      "return document", "throw new Error('x')", "return {a: [1, {b: null}]}",
      "return new Promise(r => r(5))", "return Promise.reject(new Error('r'))",
      "return undefined", "alert('a')", "confirm('c')", "prompt('p', 'd')",
      "location.href = 'about:blank'",
      "return document.getElementById('h').shadowRoot",
      "let a = []; a.push(a); return a", "return 2 ** 53", "return -0",
      "return NaN", "return 1e400", "return Symbol('s')", "return new Date(0)",
      "return document.getElementById('i').contentWindow",
      "document.body.innerHTML = ''", "return 1n", "{", "",
      "window.open('about:blank')", "window.close()",
      "return new Array(5000).fill('x')",
      "document.getElementById('b').remove()",
      "return {toJSON() { throw 1 }}"}));
}

std::string RoadValues::AsyncScript() {
  // The callback is the last argument, after those sent with the command. That is why
  // arguments[0]() calls back only when the argument list sent was empty; otherwise it calls the
  // first argument.
  return JsonQuote(Choice({
      "arguments[arguments.length - 1](1)",
      "setTimeout(() => arguments[arguments.length - 1]('late'), 10)",
      // Never calls back: the script timeout ends it.
      "", "arguments[arguments.length - 1](document.body)",
      "throw new Error('async')", "arguments[0]()",
      "arguments[arguments.length - 1](new Promise(() => {}))"}));
}

// Expressions for script.evaluate, so there is no "return", unlike in Script(). Several fail only
// after evaluation has worked, such as the object whose getter throws when its property is read;
// others navigate, open a dialog or do not parse.
std::string RoadValues::Expression() {
  return JsonQuote(Choice({
      "1 + 1", "document.title", "window", "document.body", "[1, {a: 2}]",
      "new Map([[1, 2]])", "new Set([1])", "Promise.resolve(3)",
      "Promise.reject(new Error('r'))", "throw 1", "document.querySelectorAll('*')",
      "({get x() { throw 1 }})", "1n", "-0", "NaN", "Infinity",
      "new Date(NaN)", "/a/g", "new WeakMap()", "globalThis",
      "location.href = 'about:blank'", "alert(1)", "Symbol.iterator",
      "document.getElementById('h').shadowRoot", "(() => { let a = []; a.push(a); return a })()",
      "new Error('e')", "document.createTextNode('t')", "{", "",
      "new Uint8Array(3)", "window.open('about:blank')"}));
}

// Texts to be taken as a function and called. "x =>" and "not a function" are syntax errors, while
// the "this" and "arguments" variants return what the call passed in.
std::string RoadValues::FunctionDeclaration() {
  return JsonQuote(Choice({
      "() => 1", "function() { return this }", "(a, b) => [a, b]",
      "async () => 2", "() => { throw new Error('x') }", "x =>",
      "not a function", "(...a) => a.length", "function() { return arguments }",
      "(e) => e && e.click && e.click()", "() => document.title = 'f'",
      "(n) => n.shadowRoot", "function() { return document.body }", ""}));
}

// A BiDi local value, the form in which script arguments are sent. Each nested value gets depth -
// 1 and depth 0 gives null, so the recursion ends; Field starts it at 3.
std::string RoadValues::LocalValue(int depth) {
  if (depth <= 0) return "{\"type\":\"null\"}";
  switch (in_->Pick(16)) {
    case 0:
      return "{\"type\":\"undefined\"}";
    case 1:
      return "{\"type\":\"string\",\"value\":" + Text() + "}";
    case 2:
      // JSON has no notation for NaN or the infinities, so these travel as strings inside a number
      // value. "bogus" and null are not valid there.
      return "{\"type\":\"number\",\"value\":" +
             Choice({"1", "-0.5", "2147483648", "9007199254740992", "\"NaN\"",
                     "\"-0\"", "\"Infinity\"", "\"-Infinity\"", "\"bogus\"",
                     "null"}) +
             "}";
    case 3:
      return "{\"type\":\"boolean\",\"value\":" + Any(0) + "}";
    case 4:
      // Big integers travel as strings. -9007199254740993 is -(2^53 + 1), which a double cannot
      // hold, so a detour through double would change its last digit.
      return "{\"type\":\"bigint\",\"value\":" +
             Choice({"\"123\"", "\"-9007199254740993\"", "\"x\"", "\"\"", "1"}) +
             "}";
    case 5:
      return "{\"type\":\"array\",\"value\":" + LocalValues(depth - 1) + "}";
    case 6:
    case 7: {
      // Objects and maps share one layout, a list of [key, value] pairs, of which one is made
      // here. The key is either plain text or a local value itself, as in [["a",{"type":"null"}]].
      const char* type = in_->Flag() ? "object" : "map";
      return std::string("{\"type\":\"") + type + "\",\"value\":[[" +
             (in_->Flag() ? Text() : LocalValue(depth - 1)) + "," +
             LocalValue(depth - 1) + "]]}";
    }
    case 8:
      return "{\"type\":\"set\",\"value\":" + LocalValues(depth - 1) + "}";
    case 9:
      return "{\"type\":\"date\",\"value\":" +
             Choice({"\"2020-01-01T00:00:00Z\"", "\"not a date\"", "0"}) + "}";
    case 10:
      return "{\"type\":\"regexp\",\"value\":{\"pattern\":" +
             Choice({"\"a\"", "\"(\"", "1"}) + ",\"flags\":" +
             Choice({"\"g\"", "\"zz\"", "null"}) + "}}";
    case 11:
      return "{\"handle\":" + Id("handle") + "}";
    case 12:
      return "{\"sharedId\":" + Id("sharedId") + "}";
    case 13:
      return "{\"type\":\"channel\",\"value\":{\"channel\":" + Text() +
             ",\"ownership\":" + Enum({"root", "none"}) + "}}";
    // Type names that Enum may also spoil, sent with no "value" member.
    case 14:
      return "{\"type\":" + Enum({"window", "node", "null"}) + "}";
    default:
      return WrongType(depth - 1);
  }
}

// An array of zero to three local values. The depth is passed on unchanged, as callers inside
// LocalValue have already lowered it.
std::string RoadValues::LocalValues(int depth) {
  const size_t count = in_->UpTo(3);
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + LocalValue(depth);
  return out + "]";
}

// An argument for the classic script commands, which take plain JSON with wrapped references
// instead of typed local values. At depth 0 the containers are empty, which ends the recursion.
std::string RoadValues::ClassicArgument(int depth) {
  switch (in_->Pick(5)) {
    case 0:
      return ElementReference();
    case 1:
      return depth > 0 ? "[" + ClassicArgument(depth - 1) + "]" : "[]";
    case 2:
      return depth > 0 ? "{\"k\":" + ClassicArgument(depth - 1) + "}" : "{}";
    default:
      return WrongType(depth);
  }
}

// Where a BiDi script runs: a realm, or a context with or without a sandbox. One pick in four is
// an arbitrary value instead.
std::string RoadValues::Target() {
  switch (in_->Pick(4)) {
    case 0:
      return "{\"realm\":" + Id("realm") + "}";
    case 1:
      return "{\"context\":" + Id("context") + ",\"sandbox\":" + Text() + "}";
    case 2:
      return WrongType(1);
    default:
      return "{\"context\":" + Id("context") + "}";
  }
}

// A BiDi locator. CSS gets two picks in seven, and the selectors include matches in the fixture
// page, one that matches nothing and some that do not parse. The "css" or "xpath" form with Any(1)
// pairs a known type with a value of unknown type.
std::string RoadValues::Locator() {
  switch (in_->Pick(7)) {
    case 0:
      return "{\"type\":\"xpath\",\"value\":" +
             Choice({"\"//button\"", "\"//*\"", "\"(\"", "\"//text()\""}) + "}";
    case 1:
      return "{\"type\":\"innerText\",\"value\":" + Text() +
             ",\"ignoreCase\":" + Bool() + ",\"matchType\":" +
             Enum({"full", "partial"}) + ",\"maxDepth\":" + Uint() + "}";
    case 2:
      return "{\"type\":\"accessibility\",\"value\":{\"role\":" +
             Choice({"\"button\"", "\"link\"", "1"}) + ",\"name\":" + Text() +
             "}}";
    case 3:
      return "{\"type\":\"context\",\"value\":{\"context\":" + Id("context") +
             "}}";
    case 4:
      return "{\"type\":" + Enum({"css", "xpath"}) + ",\"value\":" + Any(1) + "}";
    default:
      return "{\"type\":\"css\",\"value\":" +
             Choice({"\"#b\"", "\"*\"", "\"#nope\"", "\"[\"", "\"\"",
                     "\"input\"", "\"#h\""}) +
             "}";
  }
}

// Makes up to two input sources with up to four actions each. The flag decides how an element
// origin is written: as a wrapped reference for the classic protocol, or as an object with a
// sharedId for BiDi.
std::string RoadValues::Actions(bool classic) {
  const size_t sources = in_->UpTo(2);
  std::string out = "[";
  for (size_t s = 0; s < sources; ++s) {
    // The source type is drawn independently of the actions below, so a key source can hold a
    // pointerMove. The pointer parameters are added whatever the type is.
    const std::string type =
        Enum({"pointer", "key", "none", "wheel"});
    out += (s ? "," : "");
    out += "{\"type\":" + type + ",\"id\":" +
           Choice({"\"p1\"", "\"k1\"", "\"\"", "1"}) +
           ",\"parameters\":{\"pointerType\":" +
           Enum({"mouse", "pen", "touch"}) + "},\"actions\":[";
    const size_t count = in_->UpTo(4);
    for (size_t a = 0; a < count; ++a) {
      out += (a ? "," : "");
      // Drawn before the kind of action is known, so it uses up input even when the action turns
      // out to have no origin, such as a pause.
      const std::string origin =
          in_->Flag() ? Enum({"viewport", "pointer"})
                      : classic ? ElementReference()
                                : "{\"type\":\"element\",\"element\":{\"sharedId\":" +
                                      Id("sharedId") + "}}";
      switch (in_->Pick(7)) {
        case 0:
          out += "{\"type\":\"pointerMove\",\"x\":" + Int() + ",\"y\":" +
                 Int() + ",\"origin\":" + origin + ",\"duration\":" +
                 Duration() + "}";
          break;
        case 1:
          out += "{\"type\":\"pointerDown\",\"button\":" + Uint() + "}";
          break;
        case 2:
          out += "{\"type\":\"pointerUp\",\"button\":" + Uint() + "}";
          break;
        case 3:
          out += "{\"type\":\"pause\",\"duration\":" + Duration() + "}";
          break;
        case 4:
          out += "{\"type\":\"keyDown\",\"value\":" +
                 Choice({"\"a\"", "\"\\ue007\"", "\"\"", "\"ab\"",
                         "\"\\ud83d\\ude00\"", "\"\\ue009\"", "1"}) +
                 "}";
          break;
        case 5:
          out += "{\"type\":\"keyUp\",\"value\":" +
                 Choice({"\"a\"", "\"\\ue007\"", "\"\\ue009\"", "\"z\""}) + "}";
          break;
        default:
          out += "{\"type\":\"scroll\",\"x\":" + Int() + ",\"y\":" + Int() +
                 ",\"deltaX\":" + Int() + ",\"deltaY\":" + Int() +
                 ",\"origin\":" + origin + ",\"duration\":" + Duration() + "}";
      }
    }
    out += "]}";
  }
  return out + "]";
}

// The two protocols differ in the value: BiDi wraps it as {"type":...,"value":...}, the classic
// one sends a bare string.
std::string RoadValues::Cookie(bool bidi) {
  const std::string value =
      bidi ? "{\"type\":" + Enum({"string", "base64"}) + ",\"value\":" +
                 Text() + "}"
           : Text();
  // The finished value travels through Object as a "raw:" kind. For the text "a" the field is
  // value=raw:"a"!, from which Object removes the "!" and Field the prefix, leaving "a". An "="
  // inside the value does no harm, as the first one splits the field.
  return Object({"name=text!", "value=raw:" + value + "!",
                 "domain=cookiedomain", "path=text", "httpOnly=bool",
                 "secure=bool", "sameSite=samesite", "expiry=uint"});
}

std::string RoadValues::Rect() {
  return Object({"x=int", "y=int", "width=uint", "height=uint"});
}

// One time in four null and otherwise both sizes, each of which Object may still drop or spoil.
std::string RoadValues::Viewport() {
  return in_->Pick(4) == 0 ? "null" : Object({"width=uint!", "height=uint!"});
}

// The options member is marked as required, so it is left out only now and then, while each of the
// other capabilities comes about half of the time.
std::string RoadValues::Capabilities() {
  return Object({"browserName=browsername", "acceptInsecureCerts=bool",
                 "pageLoadStrategy=loadstrategy", "proxy=proxy",
                 "timeouts=timeouts", "strictFileInteractability=bool",
                 "unhandledPromptBehavior=prompt", "webSocketUrl=bool",
                 "setWindowRect=bool", "talv:loggingPrefs=logprefs",
                 "talv:vellumOptions=standin!"});
}

// One field's value by its kind (see Object).
std::string RoadValues::Field(const std::string& kind) {
  // A kind is a small notation: "raw:" is literal JSON, "e:a|b" an enumeration, "list:", "id:" and
  // "ids:" take a kind after the colon, and other words name a generator. "raw:" is tested first
  // and returned whole, so nothing inside it is interpreted.
  if (kind.compare(0, 4, "raw:") == 0) return kind.substr(4);
  if (kind.compare(0, 2, "e:") == 0) {
    std::vector<std::string> names;
    size_t start = 2;
    // Splits at each bar: "e:tab|window" gives "tab" and "window". The <= lets a bare "e:" still
    // yield one empty name, so Enum never gets an empty list.
    while (start <= kind.size()) {
      const size_t bar = kind.find('|', start);
      names.push_back(kind.substr(start, bar == std::string::npos ? bar : bar - start));
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    return Enum(names);
  }
  if (kind == "text") return Text();
  if (kind == "keys") return Keys();
  if (kind == "url") return Url();
  if (kind == "bool") return Bool();
  if (kind == "uint") return Uint();
  if (kind == "int") return Int();
  if (kind == "float") return Float();
  if (kind == "null") return "null";
  // A switch that can be turned on or cleared but has no false: the two outcomes are true and
  // null.
  if (kind == "true") return in_->Flag() ? "true" : "null";
  if (kind == "any") return Any(2);
  if (kind == "script") return Script();
  if (kind == "async") return AsyncScript();
  if (kind == "expr") return Expression();
  if (kind == "fn") return FunctionDeclaration();
  if (kind == "local") return LocalValue(3);
  if (kind == "locals") return LocalValues(3);
  if (kind == "args") {
    // Zero to three arguments, always in an array, as the classic script commands expect; only the
    // elements vary in type.
    const size_t count = in_->UpTo(3);
    std::string out = "[";
    for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + ClassicArgument(2);
    return out + "]";
  }
  if (kind == "target") return Target();
  if (kind == "locator") return Locator();
  if (kind == "actions") return Actions(false);
  if (kind == "classicactions") return Actions(true);
  if (kind == "elementref") return ElementReference();
  if (kind == "rect") return Rect();
  if (kind == "viewport") return Viewport();
  if (kind == "caps") return Capabilities();
  if (kind == "standin") {
    // Now and then a session of the legacy protocol, and options that make
    // the profile or the loggers work: extensions (no real one), the
    // performance log, device emulation.
    std::string options = StandinOptions();
    std::string extra;
    if (in_->Pick(3) == 0) extra += ",\"w3c\":false";
    if (in_->Pick(4) == 0)
      extra += ",\"extensions\":" +
               Choice({"[\"AAAA\"]", "[\"UEsDBAoAAAAAAA==\"]", "[\"\"]",
                       "[\"!!\"]", "[1]", "\"x\""});
    if (in_->Pick(4) == 0)
      extra += ",\"perfLoggingPrefs\":" +
               Object({"enableNetwork=bool", "enablePage=bool",
                       "traceCategories=text",
                       "bufferUsageReportingInterval=uint"});
    if (in_->Pick(6) == 0)
      extra += ",\"mobileEmulation\":" +
               (in_->Flag() ? "{\"deviceName\":" + Text() + "}"
                            : "{\"deviceMetrics\":" +
                                  Object({"width=uint", "height=uint",
                                          "pixelRatio=float", "touch=bool"}) +
                                  "}");
    if (in_->Pick(6) == 0) extra += ",\"windowTypes\":" + List("text");
    // Places the additions before the closing brace. Each begins with a comma, so
    // {"binary":...,"args":[...]} becomes {"binary":...,"args":[...],"w3c":false}, and with no
    // additions the options stay as they were.
    options.insert(options.size() - 1, extra);
    return options;
  }
  if (kind == "logprefs")
    return Object({"browser=e:ALL|INFO|WARNING|SEVERE|OFF",
                   "driver=e:ALL|INFO|OFF", "performance=e:ALL|INFO|OFF"});
  if (kind == "cookie") return Cookie(false);
  if (kind == "bidicookie") return Cookie(true);
  if (kind == "cookiedomain")
    return Choice({"\"127.0.0.1\"", "\"\"", "\".\"", "\"localhost\"", "1"});
  if (kind == "samesite") return Enum({"Strict", "Lax", "None", "strict", "lax", "none", "default"});
  if (kind == "browsername") return Choice({"\"vellum\"", "\"\"", "\"other\"", "1", "null"});
  if (kind == "loadstrategy") return Enum({"normal", "eager", "none"});
  if (kind == "prompt")
    return in_->Flag() ? Enum({"dismiss", "accept", "dismiss and notify",
                               "accept and notify", "ignore"})
                       : Object({"alert=e:dismiss|accept|ignore",
                                 "beforeUnload=e:accept|dismiss", "default=e:dismiss|accept",
                                 "file=e:dismiss|ignore"});
  if (kind == "proxy")
    return Object({"proxyType=e:direct|manual|pac|system|autodetect",
                   "httpProxy=raw:\"127.0.0.1:1\"", "noProxy=raw:[\"127.0.0.1\"]",
                   "proxyAutoconfigUrl=raw:\"http://127.0.0.1:1/pac\"",
                   "socksVersion=uint"});
  if (kind == "timeouts")
    return Object({"implicit=uint", "pageLoad=uint", "script=uint"});
  if (kind == "events")
    return List("e:browsingContext.load|browsingContext.contextCreated|"
                "log.entryAdded|network.beforeRequestSent|script.message|"
                "browsingContext|network|log.bogus");
  if (kind == "selectorusing")
    return Enum({"css selector", "link text", "partial link text",
                 "tag name", "xpath"});
  if (kind == "selector")
    return Choice({"\"#b\"", "\"button\"", "\"*\"", "\"#nope\"", "\"[\"",
                   "\"\"", "\"//button\"", "\"//*\"", "\"(\"", "\"link\"",
                   "\"li\"", "\"input\"", "\"#r\"", "\"span\""});
  // Two shapes, a box in coordinates or an element. A single name such as "e:box" still goes
  // through Enum, so "bogus" and "BOX" are as likely as "box".
  if (kind == "clip")
    return in_->Flag() ? Object({"type=e:box!", "x=float!", "y=float!",
                                 "width=float!", "height=float!"})
                       : Object({"type=e:element!", "element=sharedref!"});
  if (kind == "sharedref") return "{\"sharedId\":" + Id("sharedId") + "}";
  if (kind == "sharedrefs") return "[" + Field("sharedref") + "]";
  if (kind == "serial")
    return Object({"maxDomDepth=uint", "maxObjectDepth=uint",
                   "includeShadowTree=e:none|open|all"});
  if (kind == "margin")
    return Object({"bottom=float", "left=float", "right=float", "top=float"});
  if (kind == "page") return Object({"height=float", "width=float"});
  if (kind == "ranges")
    return Choice({"[]", "[1]", "[\"1-2\"]", "[\"2-1\"]", "[\"x\"]", "[0]",
                   "[\"-\"]", "[9007199254740992]"});
  if (kind == "coords")
    return in_->Flag() ? "null"
                       : Object({"latitude=float!", "longitude=float!",
                                 "accuracy=float", "altitude=float"});
  if (kind == "headers")
    return "[{\"name\":" + Text() + ",\"value\":{\"type\":\"string\",\"value\":" +
           Text() + "}}]";
  if (kind == "bytes")
    return "{\"type\":" + Enum({"string", "base64"}) + ",\"value\":" + Text() + "}";
  if (kind == "urlpatterns")
    return "[{\"type\":\"string\",\"pattern\":" + Url() + "}]";
  if (kind == "extdata")
    return Choice({"{\"type\":\"path\",\"path\":\"/nonexistent\"}",
                   "{\"type\":\"base64\",\"value\":\"AAAA\"}",
                   "{\"type\":\"archivePath\",\"path\":\"\"}", "{\"type\":\"bogus\"}"});
  // What follows the prefix is itself a kind and may have a prefix too: "list:e:response|request"
  // becomes a list whose items are each Field("e:response|request").
  if (kind.compare(0, 5, "list:") == 0) return List(kind.substr(5));
  if (kind.compare(0, 3, "id:") == 0) return Id(kind.substr(3));
  if (kind.compare(0, 4, "ids:") == 0) return Ids(kind.substr(4));
  // A kind that matches nothing above is not reported but gives an arbitrary value, so a misspelt
  // kind in a table quietly loses its intended values.
  return Any(1);
}

// Zero to three values of one kind, each drawn anew, so the items can repeat.
std::string RoadValues::List(const std::string& kind) {
  const size_t count = in_->UpTo(3);
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) out += (i ? "," : "") + Field(kind);
  return out + "]";
}

// Turns field strings of the form "name=kind" into a JSON object; a final "!" marks a field as
// required. Each string needs its "=", or the whole text would serve as both name and kind.
// Callers cannot count on an object or on a given member, as both are sometimes withheld.
std::string RoadValues::Object(const std::vector<std::string>& fields) {
  // One object in sixteen is of a wrong type altogether.
  if (in_->Pick(16) == 0) return WrongType(1);
  std::string out = "{";
  bool first = true;
  for (const std::string& field : fields) {
    // The first "=" divides name and kind, so literal values after "raw:" may contain more of
    // them.
    const size_t equals = field.find('=');
    const std::string name = field.substr(0, equals);
    std::string kind = field.substr(equals + 1);
    // The mark belongs to the field and not to its kind. It has to go before Field sees the text,
    // or in "e:tab|window!" the last name would become "window!".
    const bool required = !kind.empty() && kind.back() == '!';
    if (required) kind.pop_back();
    // Optional fields come half of the time; required ones are missing
    // now and then.
    const uint8_t roll = in_->Byte();
    // One byte decides both presence and type. A roll of 32 drops either sort of field; 14 keeps a
    // required one but drops an optional one; 3 keeps both.
    if (required ? roll % 16 == 0 : roll % 2 == 0) continue;
    // The same roll spoils the type when it leaves 1 after division by 13. A roll of 27 keeps the
    // field but gives it an arbitrary value, while 3 gives the proper kind.
    out += (first ? "" : ",") + JsonQuote(name) + ":" +
           (roll % 13 == 1 ? WrongType(1) : Field(kind));
    first = false;
  }
  // An extra member one time in ten shows how unknown names are treated. It needs no comma when
  // every listed field was dropped.
  if (in_->Pick(10) == 0)
    out += std::string(first ? "" : ",") + "\"zzUnknown\":" + Any(1);
  return out + "}";
}

// Fills the ":name" segments of a route pattern and copies the others unchanged. With
// "/session/:sessionId/url" and the id "s1" the result is "/session/s1/url".
std::string RoadValues::FillPath(const std::string& pattern,
                                 const std::string& session_id) {
  std::string out;
  size_t start = 0;
  while (start <= pattern.size()) {
    const size_t slash = pattern.find('/', start);
    const std::string segment = pattern.substr(
        start, slash == std::string::npos ? slash : slash - start);
    // The test on start keeps a leading slash: the first segment of "/session" is empty and leaves
    // out empty, yet the second still has to be preceded by "/".
    if (!out.empty() || start > 0) out += '/';
    if (segment.empty() || segment[0] != ':') {
      out += segment;
    } else {
      std::string value;
      if (segment == ":sessionId") {
        // One time in sixteen a fixed id of 32 zeros replaces the caller's session id, so commands
        // for another session occur as well.
        value = in_->Pick(16) == 0 ? "00000000000000000000000000000000"
                                   : session_id;
      } else {
        // Maps the segment name to a pool. ":id" stands for either an element or a shadow root, so
        // each also turns up where the route means the other. An empty kind sends the remaining
        // names to the fixed list below.
        const char* kind = segment == ":id"            ? (in_->Flag() ? "element" : "shadow")
                           : segment == ":windowHandle" ? "window"
                           : segment == ":authenticatorId" ? "authenticator"
                           : segment == ":credentialId"    ? "credential"
                                                           : "";
        if (*kind) {
          // Id() returns at least the two quotes, so the length cannot go below zero. Only the
          // quotes are removed; JSON escapes within an id would remain as written.
          const std::string quoted = Id(kind);
          // The id without its quotes (ids are plain text).
          value = quoted.substr(1, quoted.size() - 2);
        } else {
          value = Choice({"value", "id", "href", "class", "color", "hidden",
                          "innerHTML", "", "x y", "%", "..", "\xc3\xa9",
                          "textContent"});
        }
      }
      // Encoding "/" as well keeps a value within its own segment. "%" becomes "%25" and "x y"
      // becomes "x%20y", but ".." consists of unreserved characters and goes through unchanged.
      out += PercentEncode(value, false);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// Makes the body for a classic command by name. The table holds field strings for Object; a name
// it does not list gets a generic body rather than an error.
std::string RoadValues::ClassicBody(const std::string& name) {
  static const std::map<std::string, std::vector<std::string>> kBodies = {
      {"Navigate", {"url=url!"}},
      {"SetTimeouts", {"implicit=uint", "pageLoad=uint", "script=uint"}},
      {"ExecuteScript", {"script=script!", "args=args!"}},
      {"ExecuteAsyncScript", {"script=async!", "args=args!"}},
      {"FindElement", {"using=selectorusing!", "value=selector!"}},
      {"FindElements", {"using=selectorusing!", "value=selector!"}},
      {"FindChildElement", {"using=selectorusing!", "value=selector!"}},
      {"FindChildElements", {"using=selectorusing!", "value=selector!"}},
      {"FindChildElementFromShadowRoot", {"using=selectorusing!", "value=selector!"}},
      {"FindChildElementsFromShadowRoot", {"using=selectorusing!", "value=selector!"}},
      {"TypeElement", {"text=keys!"}},
      {"SwitchToWindow", {"handle=id:window!"}},
      {"SwitchToFrame", {"id=raw:null!"}},
      {"NewWindow", {"type=e:tab|window"}},
      {"SetWindowRect", {"x=int", "y=int", "width=uint", "height=uint"}},
      {"AddCookie", {"cookie=cookie!"}},
      {"PerformActions", {"actions=classicactions!"}},
      {"SetAlertPrompt", {"text=text!"}},
      {"PrintPage", {"orientation=e:portrait|landscape", "scale=float",
                     "background=bool", "page=page", "margin=margin",
                     "pageRanges=ranges", "shrinkToFit=bool"}},
  };
  const auto body = kBodies.find(name);
  // Handled apart from Object because the id may be null, a number, an element reference or a
  // wrong type. The reference is drawn each time, even when another entry is picked.
  if (name == "SwitchToFrame") {
    return "{\"id\":" + Choice({"null", "0", "1", "-1", "65536", "1.5",
                                ElementReference(), "\"i\"", "[]"}) + "}";
  }
  if (body == kBodies.end()) {
    // The body of a command without its own shape: often empty, else a few
    // fields any command may read.
    if (in_->Flag()) return "{}";
    // All of these fields are optional, so the body holds a random subset. The names are ones that
    // various commands read, each with a value of a fitting or an arbitrary kind.
    return Object({"value=any", "text=keys", "name=text", "id=any",
                   "parameters=any", "cmd=text", "params=any",
                   "url=url", "type=text", "x=int", "y=int",
                   "enabled=bool", "latitude=float", "longitude=float",
                   "offline=bool", "latency=uint", "protocol=text"});
  }
  return Object(body->second);
}

// Bodies sent as they are, past Object. Some are not JSON at all, some are JSON but not objects,
// and some are objects with a twist: a lone surrogate, a number beyond double, a repeated key or
// "args" that is not a list. One nests 300 levels and another 251, either side of the 260 in
// WrongType.
std::string RoadValues::RawBody() {
  return Choice({"", "{", "[]", "null", "1", "\"x\"", "{\"a\":1}{}",
                 "{\"a\":\"\\ud800\"}", std::string(300, '[') + std::string(300, ']'),
                 "{\"value\":" + std::string(250, '[') + std::string(250, ']') + "}",
                 "\xff\xfe", "{\"url\":1e400}", "{\"script\":\"return 1\",\"args\":{}}",
                 "{\"a\":1,\"a\":2}"});
}

// Makes only the "params" value for a BiDi method; the id and method around it are up to the
// caller.
std::string RoadValues::BidiParams(const std::string& method) {
  // Many commands depend on ids from earlier replies: script.disown needs handles and
  // network.removeIntercept an intercept, which Harvest has to have seen for Id to offer a real
  // one. Until then these fields carry made-up ids. Values written with "raw:" are fixed JSON, so
  // they vary only when Object drops or replaces them.
  static const std::map<std::string, std::vector<std::string>> kParams = {
      {"session.subscribe", {"events=events!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"session.unsubscribe", {"events=events", "contexts=ids:context", "subscriptions=list:text"}},
      {"session.new", {"capabilities=raw:{}!"}},
      {"browser.createUserContext", {"acceptInsecureCerts=bool", "proxy=proxy", "unhandledPromptBehavior=prompt"}},
      {"browser.removeUserContext", {"userContext=id:userContext!"}},
      {"browser.setClientWindowState", {"clientWindow=id:clientWindow!", "state=e:fullscreen|maximized|minimized|normal!", "width=uint", "height=uint", "x=int", "y=int"}},
      {"browser.setDownloadBehavior", {"downloadBehavior=raw:null!", "userContexts=ids:userContext"}},
      {"browsingContext.activate", {"context=id:context!"}},
      {"browsingContext.captureScreenshot", {"context=id:context!", "origin=e:viewport|document", "format=raw:{\"type\":\"image/png\"}", "clip=clip"}},
      {"browsingContext.close", {"context=id:context!", "promptUnload=bool"}},
      {"browsingContext.create", {"type=e:tab|window!", "referenceContext=id:context", "background=bool", "userContext=id:userContext"}},
      {"browsingContext.getTree", {"maxDepth=uint", "root=id:context"}},
      {"browsingContext.handleUserPrompt", {"context=id:context!", "accept=bool", "userText=text"}},
      {"browsingContext.locateNodes", {"context=id:context!", "locator=locator!", "maxNodeCount=uint", "serializationOptions=serial", "startNodes=sharedrefs"}},
      {"browsingContext.navigate", {"context=id:context!", "url=url!", "wait=e:none|interactive|complete"}},
      {"browsingContext.print", {"context=id:context!", "background=bool", "margin=margin", "orientation=e:portrait|landscape", "page=page", "pageRanges=ranges", "scale=float", "shrinkToFit=bool"}},
      {"browsingContext.reload", {"context=id:context!", "ignoreCache=bool", "wait=e:none|interactive|complete"}},
      {"browsingContext.setBypassCSP", {"bypass=true!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"browsingContext.setViewport", {"context=id:context", "viewport=viewport", "devicePixelRatio=float", "userContexts=ids:userContext"}},
      {"browsingContext.startScreencast", {"context=id:context!", "mimeType=text", "audio=bool"}},
      {"browsingContext.stopScreencast", {"screencast=id:screencast!"}},
      {"browsingContext.traverseHistory", {"context=id:context!", "delta=int!"}},
      {"script.addPreloadScript", {"functionDeclaration=fn!", "arguments=locals", "contexts=ids:context", "userContexts=ids:userContext", "sandbox=text"}},
      {"script.callFunction", {"functionDeclaration=fn!", "awaitPromise=bool!", "target=target!", "arguments=locals", "resultOwnership=e:root|none", "serializationOptions=serial", "this=local", "userActivation=bool"}},
      {"script.disown", {"handles=ids:handle!", "target=target!"}},
      {"script.evaluate", {"expression=expr!", "target=target!", "awaitPromise=bool!", "resultOwnership=e:root|none", "serializationOptions=serial", "userActivation=bool"}},
      {"script.getRealms", {"context=id:context", "type=e:window|dedicated-worker|shared-worker|service-worker|worker|paint-worklet|audio-worklet|worklet"}},
      {"script.removePreloadScript", {"script=id:script!"}},
      {"input.performActions", {"context=id:context!", "actions=actions!"}},
      {"input.releaseActions", {"context=id:context!"}},
      {"input.setFiles", {"context=id:context!", "element=sharedref!", "files=raw:[\"/nonexistent/file\"]!"}},
      {"network.addDataCollector", {"dataTypes=list:e:response|request!", "maxEncodedDataSize=uint!", "collectorType=e:blob", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"network.addIntercept", {"phases=list:e:beforeRequestSent|responseStarted|authRequired!", "contexts=ids:context", "urlPatterns=urlpatterns"}},
      {"network.continueRequest", {"request=id:request!", "body=bytes", "headers=headers", "method=text", "url=url"}},
      {"network.continueResponse", {"request=id:request!", "headers=headers", "reasonPhrase=text", "statusCode=uint"}},
      {"network.continueWithAuth", {"request=id:request!", "action=e:default|cancel|provideCredentials!"}},
      {"network.disownData", {"dataType=e:response|request!", "collector=id:collector!", "request=id:request!"}},
      {"network.failRequest", {"request=id:request!"}},
      {"network.getData", {"dataType=e:response|request!", "collector=id:collector", "disown=bool", "request=id:request!"}},
      {"network.provideResponse", {"request=id:request!", "body=bytes", "headers=headers", "reasonPhrase=text", "statusCode=uint"}},
      {"network.removeDataCollector", {"collector=id:collector!"}},
      {"network.removeIntercept", {"intercept=id:intercept!"}},
      {"network.setCacheBehavior", {"cacheBehavior=e:default|bypass!", "contexts=ids:context"}},
      {"network.setExtraHeaders", {"headers=headers!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"storage.getCookies", {"filter=raw:{}", "partition=raw:{\"type\":\"context\",\"context\":\"x\"}"}},
      {"storage.setCookie", {"cookie=bidicookie!", "partition=raw:{}"}},
      {"storage.deleteCookies", {"filter=raw:{\"name\":\"a\"}", "partition=raw:{\"type\":\"storageKey\"}"}},
      {"permissions.setPermission", {"descriptor=raw:{\"name\":\"geolocation\"}!", "state=e:granted|denied|prompt!", "origin=url!", "userContext=id:userContext"}},
      {"emulation.setForcedColorsModeThemeOverride", {"theme=e:light|dark!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"emulation.setGeolocationOverride", {"coordinates=coords!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"emulation.setLocaleOverride", {"locale=text!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"emulation.setMediaFeaturesOverride", {"features=raw:[{\"name\":\"prefers-color-scheme\",\"value\":\"dark\"}]!", "contexts=ids:context"}},
      {"emulation.setNetworkConditions", {"networkConditions=raw:{\"type\":\"offline\"}!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"emulation.setScreenOrientationOverride", {"screenOrientation=raw:{\"natural\":\"portrait\",\"type\":\"landscape-primary\"}!", "contexts=ids:context"}},
      {"emulation.setScreenSettingsOverride", {"screenArea=viewport!", "contexts=ids:context"}},
      {"emulation.setScriptingEnabled", {"enabled=raw:null!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"emulation.setScrollbarTypeOverride", {"scrollbarType=e:classic|overlay!", "contexts=ids:context"}},
      {"emulation.setTimezoneOverride", {"timezone=text!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"emulation.setTouchOverride", {"maxTouchPoints=uint!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"emulation.setUserAgentOverride", {"userAgent=text!", "contexts=ids:context", "userContexts=ids:userContext"}},
      {"emulation.setViewportMetaOverride", {"viewportMeta=true!", "contexts=ids:context"}},
      {"webExtension.install", {"extensionData=extdata!"}},
      {"webExtension.uninstall", {"extension=id:extension!"}},
  };
  const auto params = kParams.find(method);
  // Methods without an entry get either an empty object or one that may hold a context.
  if (params == kParams.end()) return in_->Flag() ? "{}" : Object({"context=id:context"});
  return Object(params->second);
}

// Whole messages that mostly break the envelope. The given id is used in some, but others have a
// string, negative, fractional or huge id, or none, so a caller cannot expect each message to be
// answered under its own id.
std::string RoadValues::RawBidiMessage(int64_t id) {
  const std::string n = std::to_string(id);
  return Choice({"", "{", "[]", "null", "{\"id\":" + n + "}",
                 "{\"id\":" + n + ",\"method\":\"script.evaluate\"}",
                 "{\"id\":" + n + ",\"method\":\"script.evaluate\",\"params\":[]}",
                 "{\"id\":\"" + n + "\",\"method\":\"session.status\",\"params\":{}}",
                 "{\"id\":-1,\"method\":\"session.status\",\"params\":{}}",
                 "{\"id\":9007199254740992,\"method\":\"session.status\",\"params\":{}}",
                 "{\"id\":1.5,\"method\":\"session.status\",\"params\":{}}",
                 "{\"id\":" + n + ",\"method\":\"no.such\",\"params\":{}}",
                 "{\"id\":" + n + ",\"method\":\"\",\"params\":{}}",
                 "{\"id\":" + n + ",\"method\":1,\"params\":{}}",
                 "{\"method\":\"session.status\",\"params\":{}}",
                 "{\"id\":" + n + ",\"method\":\"session.status\",\"params\":{}," +
                     "\"talv:channel\":\"/x\"}",
                 "\xff\xfe"});
}

// Three picks in seven use the ordinary alwaysMatch form. The rest are a raw body, two firstMatch
// alternatives, capabilities of an arbitrary type, and the legacy form.
std::string RoadValues::NewSessionBody() {
  switch (in_->Pick(7)) {
    case 0:
      return RawBody();
    case 1:
      // The two alternatives are drawn separately, so they can differ, and one can be valid while
      // the other is not.
      return "{\"capabilities\":{\"firstMatch\":[" + Capabilities() + "," +
             Capabilities() + "]}}";
    case 2:
      return "{\"capabilities\":" + WrongType(1) + "}";
    case 3:
      // The legacy form, whose sessions speak the legacy protocol when the
      // options ask for it.
      return "{\"desiredCapabilities\":" + Capabilities() + "}";
    default:
      return "{\"capabilities\":{\"alwaysMatch\":" + Capabilities() + "}}";
  }
}

}  // namespace webdriver::test
