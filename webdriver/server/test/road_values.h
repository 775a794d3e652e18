// The fuzzed parts of the road fuzzer's commands, as JSON text read from
// the input: values of each parameter's type as the WebDriver standards
// define it (and of the edges of that type, and of the wrong types), path
// parameters, capabilities, and the ids earlier answers gave.
//
// What is never sent: addresses but loopback ones, browsers but the
// stand-in, waits without an end the session's timeouts would not cut
// (scripts that never settle over BiDi, endless loops, pauses past a
// moment), and "shutdown".

#ifndef WEBDRIVER_SERVER_TEST_ROAD_VALUES_H_
#define WEBDRIVER_SERVER_TEST_ROAD_VALUES_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/test/fuzz_input.h"
#include "base/values.h"

namespace webdriver::test {

class RoadValues {
 public:
  // Reads from `in` from now on; `port` is the server's (pages may load
  // from it).
  void Reset(base::test::FuzzInput* in, uint16_t port);

  // Ids earlier answers gave, by kind ("element", "context", ...).
  void ForgetAll() { pools_.clear(); }
  void Remember(const std::string& kind, const std::string& id);
  // Takes every id an answer carries.
  void Harvest(const base::DictValue& reply);

  // "talv:vellumOptions" for the stand-in browser over pipes.
  std::string StandinOptions() const;
  // The page each input starts on, as a JSON string.
  std::string FixtureUrlJson() const;

  // `pattern` ("session/:sessionId/element/:id/...") with each parameter
  // filled in, mostly with ids that exist.
  std::string FillPath(const std::string& pattern,
                       const std::string& session_id);
  // The body of a classic command, by its command name.
  std::string ClassicBody(const std::string& command_name);
  // A body that may be no JSON, or JSON but no object.
  std::string RawBody();
  // The "params" of a BiDi command.
  std::string BidiParams(const std::string& method);
  // A whole BiDi message that breaks the command shape somewhere.
  std::string RawBidiMessage(int64_t id);
  // A new-session body with fuzzed capabilities (the browser is always the
  // stand-in).
  std::string NewSessionBody();

 private:
  // One of the JSON texts of a type, or now and then of another type.
  std::string Text();
  std::string Keys();
  std::string Url();
  std::string Bool();
  std::string Uint();
  std::string Int();
  std::string Float();
  std::string Duration();
  std::string Any(int depth);
  std::string WrongType(int depth);
  std::string Id(const std::string& kind);
  std::string Ids(const std::string& kind);
  std::string Choice(const std::vector<std::string>& json_texts);
  std::string Enum(const std::vector<std::string>& names);
  std::string Script();
  std::string AsyncScript();
  std::string Expression();
  std::string FunctionDeclaration();
  std::string LocalValue(int depth);
  std::string LocalValues(int depth);
  std::string ClassicArgument(int depth);
  std::string ElementReference();
  std::string Target();
  std::string Locator();
  std::string Actions(bool classic);
  std::string Cookie(bool bidi);
  std::string Capabilities();
  std::string Rect();
  std::string Viewport();
  std::string Field(const std::string& kind);
  // An object of the named fields (each "name=kind", "!" after the kind
  // for a required one), some left out, one given a wrong type now and
  // then, an unknown one added now and then.
  std::string Object(const std::vector<std::string>& fields);
  std::string List(const std::string& kind);

  base::test::FuzzInput* in_ = nullptr;
  uint16_t port_ = 0;
  std::map<std::string, std::vector<std::string>> pools_;
};

// A JSON string of `text`.
std::string JsonQuote(const std::string& text);

}  // namespace webdriver::test

#endif  // WEBDRIVER_SERVER_TEST_ROAD_VALUES_H_
