#include "webdriver/input_source.h"

#include <string>

#include "base/values.h"
#include "gtest/gtest.h"
#include "webdriver/test_json_for_testing.h"

namespace webdriver {
namespace {

using test_json::Canonical;
using test_json::Dict;
using test_json::Json;

class InputSourceTest : public testing::Test {
 protected:
  CommandStatus Normalize(const std::string& sequence, bool w3c = true) {
    records_ = base::ListValue();
    return NormalizeActionSequence(InputSources{&sources_, &states_, w3c},
                                   Dict(sequence), &records_);
  }

  base::ListValue sources_;
  base::DictValue states_;
  base::ListValue records_;
};

constexpr char kPointerDefaults[] =
    R"("width": 1.0, "height": 1.0, "pressure": 0.5,
       "tangentialPressure": 0.0, "tiltX": 0, "tiltY": 0, "twist": 0)";

TEST_F(InputSourceTest, NormalisedRecords) {
  const std::string defaults = kPointerDefaults;
  struct Case {
    std::string sequence;
    std::string records;
  } cases[] = {
      {R"({"type": "key", "id": "k", "actions": [
           {"type": "keyDown", "value": "\u00e9"}, {"type": "pause"},
           {"type": "keyUp", "value": "\uE008"},
           {"type": "pause", "duration": 20.0}]})",
       R"([{"id": "k", "type": "key", "subtype": "keyDown", "value": "\u00e9"},
           {"id": "k", "type": "key", "subtype": "pause"},
           {"id": "k", "type": "key", "subtype": "keyUp", "value": "\uE008"},
           {"id": "k", "type": "key", "subtype": "pause", "duration": 20}])"},
      {R"({"type": "pointer", "id": "m", "actions": [
           {"type": "pause"},
           {"type": "pointerDown", "button": 2, "asyncDispatch": true},
           {"type": "pointerMove", "x": 1.5, "y": 2, "duration": 7,
            "origin": {"element-6066-11e4-a52e-4f735466cecf": "e1",
                       "extra": 1}, "pressure": 1, "twist": 359}]})",
       R"([{"id": "m", "type": "pointer", "subtype": "pause",
            "pointerType": "mouse", )" + defaults + R"(},
           {"id": "m", "type": "pointer", "subtype": "pointerDown",
            "pointerType": "mouse", "button": "right", "asyncDispatch": true,
            )" + defaults + R"(},
           {"id": "m", "type": "pointer", "subtype": "pointerMove",
            "pointerType": "mouse", "x": 1.5, "y": 2.0, "duration": 7,
            "origin": {"element-6066-11e4-a52e-4f735466cecf": "e1"},
            "width": 1.0, "height": 1.0, "pressure": 1.0,
            "tangentialPressure": 0.0, "tiltX": 0, "tiltY": 0,
            "twist": 359}])"},
      {R"({"type": "pointer", "id": "t", "parameters": {"pointerType": "touch"},
           "actions": [{"type": "pointerDown"}, {"type": "pointerCancel"}]})",
       R"([{"id": "t", "type": "pointer", "subtype": "pointerDown",
            "pointerType": "touch", )" + defaults + R"(},
           {"id": "t", "type": "pointer", "subtype": "pointerCancel",
            "pointerType": "touch", )" + defaults + R"(}])"},
      {R"({"type": "wheel", "id": "w", "actions": [
           {"type": "scroll", "x": 3, "y": 4.0, "deltaX": -5, "deltaY": 6,
            "origin": "pointer"}]})",
       R"([{"id": "w", "type": "wheel", "subtype": "scroll", "pointerType": "",
            "x": 3, "y": 4, "deltaX": -5, "deltaY": 6, "origin": "pointer",
            )" + defaults + R"(}])"},
      // The pen's angles at their upper bounds are accepted: an upright
      // pen, no tilt (the browser takes tilt only).
      {R"({"type": "pointer", "id": "pen", "parameters": {"pointerType": "pen"},
           "actions": [{"type": "pause", "altitudeAngle": 1.5707963267948966,
                        "azimuthAngle": 6.283185307179586}]})",
       R"([{"id": "pen", "type": "pointer", "subtype": "pause",
            "pointerType": "pen", )" + defaults + R"(}])"},
      {R"({"type": "none", "id": "n", "actions": [{"type": "pause",
           "duration": 0}]})",
       R"([{"id": "n", "type": "none", "subtype": "pause", "duration": 0}])"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.sequence);
    CommandStatus status = Normalize(test.sequence);
    ASSERT_TRUE(status.IsOk()) << status.message();
    EXPECT_EQ(Canonical(test.records), Json(records_));
  }
}

// Angles without a tilt become the tilt they stand for; a tilt given with
// them is kept as it is.
TEST_F(InputSourceTest, PenAnglesBecomeTilt) {
  struct Case {
    std::string angles;
    int32_t tilt_x;
    int32_t tilt_y;
  } cases[] = {
      {R"("altitudeAngle": 0.7853981633974483, "azimuthAngle": 0)", 45, 0},
      {R"("altitudeAngle": 0.7853981633974483, "azimuthAngle": 1.5707963267948966)", 0, 45},
      {R"("altitudeAngle": 0.7853981633974483, "azimuthAngle": 3.141592653589793)", -45, 0},
      {R"("altitudeAngle": 1.0471975511965976, "azimuthAngle": 0.7853981633974483)", 22, 22},
      {R"("altitudeAngle": 0)", 90, 0},
      {R"("altitudeAngle": 0, "azimuthAngle": 0.7853981633974483)", 90, 90},
      {R"("altitudeAngle": 0, "azimuthAngle": 3.9269908169872414)", -90, -90},
      {R"("altitudeAngle": 0, "azimuthAngle": 4.71238898038469)", 0, -90},
      {R"("azimuthAngle": 1.5707963267948966)", 0, 0},
      {R"("altitudeAngle": 0.5, "tiltX": 10)", 10, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.angles);
    ASSERT_TRUE(Normalize(R"({"type": "pointer", "id": "pen",
        "parameters": {"pointerType": "pen"},
        "actions": [{"type": "pointerDown", "button": 0, )" + test.angles +
                          "}]}")
                    .IsOk());
    const base::DictValue& record = base::ValueGetDict(base::ListAt(records_, 0));
    EXPECT_EQ(test.tilt_x, base::DictFindInt(record, "tiltX").value_or(-1000));
    EXPECT_EQ(test.tilt_y, base::DictFindInt(record, "tiltY").value_or(-1000));
  }
}

TEST_F(InputSourceTest, LegacyElementOrigin) {
  ASSERT_TRUE(Normalize(R"({"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 0, "y": 0,
       "origin": {"ELEMENT": "e2"}}]})", /*w3c=*/false)
                  .IsOk());
  EXPECT_EQ(R"({"ELEMENT":"e2"})",
            Json(*base::DictFindByPath(
                base::ValueGetDict(base::ListAt(records_, 0)), "origin")));
  EXPECT_EQ("invalid argument: 'element' is missing",
            Normalize(R"({"type": "pointer", "id": "m", "actions": [
      {"type": "pointerMove", "x": 0, "y": 0,
       "origin": {"element-6066-11e4-a52e-4f735466cecf": "e2"}}]})",
                      /*w3c=*/false)
                .message());
}

TEST_F(InputSourceTest, Errors) {
  struct Case {
    const char* sequence;
    const char* message;
  } cases[] = {
      {R"({"type": "mouse", "id": "a", "actions": []})",
       "'type' must be one of the strings 'key', 'pointer', 'wheel' or 'none'"},
      {R"({"type": "key", "id": 1, "actions": []})", "'id' must be a string"},
      {R"({"type": "pointer", "id": "p", "parameters": {}, "actions": []})",
       "'pointerType' must be a string and one of mouse, pen or touch"},
      {R"({"type": "key", "id": "k"})",
       "'actions' in the sequence must be a list"},
      {R"({"type": "key", "id": "k", "actions": [1]})",
       "each argument in the action sequence must be a dictionary"},
      {R"({"type": "key", "id": "k", "actions": [{"type": "scroll"}]})",
       "type of action must be the string 'keyUp', 'keyDown' or 'pause'"},
      {R"({"type": "none", "id": "n", "actions": [{"type": "keyDown"}]})",
       "type of action must be the  string 'pause'"},
      {R"({"type": "pointer", "id": "p", "actions": [{"type": "keyUp"}]})",
       "type of pointer action must be the string 'pointerUp', "
       "'pointerDown', 'pointerMove' or 'pause'"},
      {R"({"type": "wheel", "id": "w", "actions": [{}]})",
       "type of action must be the string 'scroll' or 'pause'"},
      {R"({"type": "key", "id": "k", "actions": [
           {"type": "keyDown", "value": "ab"}]})",
       "'value' must be a single Unicode code point"},
      {R"({"type": "key", "id": "k", "actions": [{"type": "keyDown"}]})",
       "'value' must be a single Unicode code point"},
      {R"({"type": "key", "id": "k", "actions": [
           {"type": "pause", "duration": -1}]})",
       "'duration' must be a non-negative int"},
      {R"({"type": "key", "id": "k", "actions": [
           {"type": "pause", "duration": 1.5}]})",
       "'duration' must be a non-negative int"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pointerDown"}]})",
       "'button' must be a non-negative int and between 0 and 4"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pointerUp", "button": 5}]})",
       "'button' must be a non-negative int and between 0 and 4"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pointerMove", "y": 1}]})",
       "'x' must be a number"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pointerMove", "x": 1, "y": "1"}]})",
       "'y' must be a number"},
      {R"({"type": "wheel", "id": "w", "actions": [
           {"type": "scroll", "x": 1.5, "y": 1}]})",
       "'x' must be an int"},
      {R"({"type": "wheel", "id": "w", "actions": [
           {"type": "scroll", "x": 1, "y": 1, "deltaY": 1}]})",
       "'delta x' must be an int"},
      {R"({"type": "wheel", "id": "w", "actions": [
           {"type": "scroll", "x": 1, "y": 1, "deltaX": 1}]})",
       "'delta y' must be an int"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pointerMove", "x": 1, "y": 1, "origin": "element"}]})",
       "if 'origin' is a string, it must be either 'viewport' or 'pointer'"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pointerMove", "x": 1, "y": 1, "origin": 3}]})",
       "'origin' must be either a string or a dictionary"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "width": -0.5}]})",
       "'width' must be a non-negative number"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "height": "1"}]})",
       "'height' must be a non-negative number"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "pressure": 1.01}]})",
       "'pressure' must be a non-negative number in the range of [0,1]"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "tangentialPressure": -1.5}]})",
       "'tangentialPressure' must be a number in the range of [-1,1]"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "tiltX": 91}]})",
       "'tiltX' must be an integer in the range of [-90,90]"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "tiltY": 0.5}]})",
       "'tiltY' must be an integer in the range of [-90,90]"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "twist": 360}]})",
       "'twist' must be an integer in the range of [0,359]"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pointerDown", "button": 0, "altitudeAngle": 1.6}]})",
       "'altitudeAngle' must be a number in the range of [0,pi/2]"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "altitudeAngle": "1"}]})",
       "'altitudeAngle' must be a number in the range of [0,pi/2]"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "azimuthAngle": -0.1}]})",
       "'azimuthAngle' must be a number in the range of [0,2*pi]"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "azimuthAngle": 6.3}]})",
       "'azimuthAngle' must be a number in the range of [0,2*pi]"},
      {R"({"type": "pointer", "id": "p", "actions": [
           {"type": "pause", "azimuthAngle": null}]})",
       "'azimuthAngle' must be a number in the range of [0,2*pi]"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.sequence);
    sources_ = base::ListValue();
    CommandStatus status = Normalize(test.sequence);
    EXPECT_EQ(kInvalidArgument, status.code());
    EXPECT_EQ(std::string("invalid argument: ") + test.message,
              status.message());
  }
}

TEST_F(InputSourceTest, SourceRegistration) {
  // Registered before its actions are looked at, with a fresh state.
  EXPECT_TRUE(
      Normalize(R"({"type": "pointer", "id": "p", "actions": [1]})").IsError());
  EXPECT_EQ(R"([{"id":"p","pointerType":"mouse","type":"pointer"}])",
            Json(sources_));
  EXPECT_EQ(Canonical(R"({"p": {"id": "p", "type": "pointer", "pressed": 0,
                                "subtype": "mouse", "x": 0, "y": 0}})"),
            Json(states_));

  // The same source again keeps its state; another pointer type fails.
  base::DictSetInt(*base::DictFindDict(states_, "p"), "x", 40);
  ASSERT_TRUE(Normalize(R"({"type": "pointer", "id": "p", "actions": []})")
                  .IsOk());
  EXPECT_EQ(40, base::DictFindIntByPath(states_, "p.x"));
  EXPECT_EQ("invalid argument: 'pointerType' must be a string that matches "
            "sources pointer type",
            Normalize(R"({"type": "pointer", "id": "p", "parameters":
                          {"pointerType": "pen"}, "actions": []})")
                .message());

  // The id under another type: a second entry and a replaced state.
  ASSERT_TRUE(Normalize(R"({"type": "key", "id": "p", "actions": []})").IsOk());
  EXPECT_EQ(2u, sources_.size());
  EXPECT_EQ(Canonical(R"({"p": {"id": "p", "type": "key", "pressed": {},
                                "modifiers": 0}})"),
            Json(states_));
  ASSERT_TRUE(Normalize(R"({"type": "wheel", "id": "w", "actions": []})")
                  .IsOk());
  EXPECT_EQ(R"({"id":"w","type":"wheel"})",
            Json(*base::DictFindDict(states_, "w")));
}

}  // namespace
}  // namespace webdriver
