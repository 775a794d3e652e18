#include "webdriver/input_source.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

#include "base/strings/utf_string_conversion_utils.h"
#include "webdriver/common/session_utils.h"
#include "webdriver/session.h"

namespace webdriver {
namespace {

constexpr char kW3cElementKey[] = "element-6066-11e4-a52e-4f735466cecf";
constexpr char kLegacyElementKey[] = "ELEMENT";

bool IsOneOf(const std::string& text,
             std::initializer_list<const char*> choices) {
  for (const char* choice : choices)
    if (text == choice) return true;
  return false;
}

bool IsSingleCodePoint(const std::string& text) {
  size_t index = 0;
  int32_t code_point = 0;
  return base::DecodeUtf8CodePoint(text, &index, &code_point) &&
         index + 1 == text.size();
}

// The pointer type of a pointer sequence: "mouse" unless its parameters
// name another.
CommandStatus ReadPointerType(const base::DictValue& sequence,
                              std::string* pointer_type) {
  *pointer_type = "mouse";
  const base::DictValue* parameters =
      base::DictFindDict(sequence, "parameters");
  if (!parameters) return CommandStatus();
  const std::string* type = base::DictFindString(*parameters, "pointerType");
  if (!type || !IsOneOf(*type, {"mouse", "pen", "touch"}))
    return CommandStatus::InvalidArgument(
        "'pointerType' must be a string and one of mouse, pen or touch");
  *pointer_type = *type;
  return CommandStatus();
}

// Finds the source with this id and type, or registers a new one.
CommandStatus RegisterSource(InputSources sources, const std::string& id,
                             const std::string& type,
                             const std::string& pointer_type) {
  for (const base::Value& entry : *sources.list) {
    const base::DictValue* source = base::ValueGetIfDict(entry);
    if (!source) continue;
    const std::string* entry_id = base::DictFindString(*source, "id");
    const std::string* entry_type = base::DictFindString(*source, "type");
    if (!entry_id || *entry_id != id || !entry_type || *entry_type != type)
      continue;
    if (type == "pointer") {
      const std::string* entry_pointer =
          base::DictFindString(*source, "pointerType");
      if (!entry_pointer || *entry_pointer != pointer_type)
        return CommandStatus::InvalidArgument(
            "'pointerType' must be a string that matches sources pointer "
            "type");
    }
    return CommandStatus();
  }
  base::DictValue source;
  base::DictSetString(source, "id", id);
  base::DictSetString(source, "type", type);
  if (type == "pointer")
    base::DictSetString(source, "pointerType", pointer_type);
  sources.list->AppendDict(std::move(source));
  base::DictSetDict(*sources.states, id,
                    MakeInitialInputState(id, type, pointer_type));
  return CommandStatus();
}

CommandStatus CheckActionType(const std::string& source_type,
                              const std::string* action_type) {
  const std::string type = action_type ? *action_type : std::string();
  if (source_type == "key") {
    if (!IsOneOf(type, {"keyDown", "keyUp", "pause"}))
      return CommandStatus::InvalidArgument(
          "type of action must be the string 'keyUp', 'keyDown' or 'pause'");
  } else if (source_type == "none") {
    if (type != "pause")
      return CommandStatus::InvalidArgument(
          "type of action must be the  string 'pause'");
  } else if (source_type == "pointer") {
    if (!IsOneOf(type, {"pointerUp", "pointerDown", "pointerMove",
                        "pointerCancel", "pause"}))
      return CommandStatus::InvalidArgument(
          "type of pointer action must be the string 'pointerUp', "
          "'pointerDown', 'pointerMove' or 'pause'");
  } else if (!IsOneOf(type, {"scroll", "pause"})) {
    return CommandStatus::InvalidArgument(
        "type of action must be the string 'scroll' or 'pause'");
  }
  return CommandStatus();
}

CommandStatus NormalizeOrigin(const base::DictValue& action, bool w3c,
                              base::DictValue* record) {
  const base::Value* origin = base::DictFind(action, "origin");
  if (!origin) {
    base::DictSetString(*record, "origin", "viewport");
    return CommandStatus();
  }
  if (const std::string* text = base::ValueGetIfString(*origin)) {
    if (*text != "viewport" && *text != "pointer")
      return CommandStatus::InvalidArgument(
          "if 'origin' is a string, it must be either 'viewport' or "
          "'pointer'");
    base::DictSetString(*record, "origin", *text);
    return CommandStatus();
  }
  if (const base::DictValue* element = base::ValueGetIfDict(*origin)) {
    const char* key = ElementReferenceKey(w3c);
    const std::string* element_id = base::DictFindString(*element, key);
    if (!element_id)
      return CommandStatus::InvalidArgument("'element' is missing");
    base::DictValue reference;
    base::DictSetString(reference, key, *element_id);
    base::DictSetDict(*record, "origin", std::move(reference));
    return CommandStatus();
  }
  return CommandStatus::InvalidArgument(
      "'origin' must be either a string or a dictionary");
}

// Reads "x"/"y" of a move as doubles, or of a scroll as integers.
CommandStatus ReadCoordinate(const base::DictValue& action, const char* key,
                             bool integer, base::DictValue* record) {
  const base::Value* value = base::DictFind(action, key);
  if (integer) {
    int32_t number = 0;
    bool present = false;
    if (!ReadOptionalInt(action, key, &number, &present) || !present)
      return CommandStatus::InvalidArgument(std::string("'") + key +
                                            "' must be an int");
    base::DictSetInt(*record, key, number);
    return CommandStatus();
  }
  std::optional<double> number =
      value ? base::ValueGetIfDouble(*value) : std::nullopt;
  if (!number)
    return CommandStatus::InvalidArgument(std::string("'") + key +
                                          "' must be a number");
  base::DictSetDouble(*record, key, *number);
  return CommandStatus();
}

CommandStatus ReadScrollDelta(const base::DictValue& action, const char* key,
                              const char* message, base::DictValue* record) {
  int32_t delta = 0;
  bool present = false;
  if (!ReadOptionalInt(action, key, &delta, &present) || !present)
    return CommandStatus::InvalidArgument(message);
  base::DictSetInt(*record, key, delta);
  return CommandStatus();
}

struct DoubleProperty {
  const char* key;
  double fallback;
  double low;
  double high;
  const char* message;
};
struct IntProperty {
  const char* key;
  int32_t fallback;
  int32_t low;
  int32_t high;
  const char* message;
};

constexpr double kUnbounded = std::numeric_limits<double>::infinity();
constexpr DoubleProperty kDoubleProperties[] = {
    {"width", 1, 0, kUnbounded, "'width' must be a non-negative number"},
    {"height", 1, 0, kUnbounded, "'height' must be a non-negative number"},
    {"pressure", 0.5, 0, 1,
     "'pressure' must be a non-negative number in the range of [0,1]"},
    {"tangentialPressure", 0, -1, 1,
     "'tangentialPressure' must be a number in the range of [-1,1]"},
};
constexpr IntProperty kIntProperties[] = {
    {"tiltX", 0, -90, 90, "'tiltX' must be an integer in the range of [-90,90]"},
    {"tiltY", 0, -90, 90, "'tiltY' must be an integer in the range of [-90,90]"},
    {"twist", 0, 0, 359, "'twist' must be an integer in the range of [0,359]"},
};

// The two angles describe the pen as tiltX and tiltY do. The browser's input
// events carry the tilt form only: angles given without a tilt are turned
// into the tilt they stand for, so that the page sees the pen as described.
constexpr double kPi = 3.14159265358979323846;
constexpr DoubleProperty kAngleProperties[] = {
    {"altitudeAngle", kPi / 2, 0, kPi / 2,
     "'altitudeAngle' must be a number in the range of [0,pi/2]"},
    {"azimuthAngle", 0, 0, 2 * kPi,
     "'azimuthAngle' must be a number in the range of [0,2*pi]"},
};

struct PenTilt {
  int32_t x;
  int32_t y;
};

// Tilt in degrees, as the Pointer Events standard converts altitude and
// azimuth: a pen lying flat (altitude 0) tilts a full 90 degrees towards
// its azimuth's quadrant.
PenTilt TiltFromAngles(double altitude, double azimuth) {
  double tilt_x = 0;
  double tilt_y = 0;
  if (altitude == 0) {
    const double quarter = kPi / 2;
    if (azimuth == 0 || azimuth == 2 * kPi) tilt_x = quarter;
    else if (azimuth == quarter) tilt_y = quarter;
    else if (azimuth == kPi) tilt_x = -quarter;
    else if (azimuth == 3 * quarter) tilt_y = -quarter;
    else {
      tilt_x = (azimuth < quarter || azimuth > 3 * quarter) ? quarter : -quarter;
      tilt_y = azimuth < kPi ? quarter : -quarter;
    }
  } else {
    const double tan_altitude = std::tan(altitude);
    tilt_x = std::atan(std::cos(azimuth) / tan_altitude);
    tilt_y = std::atan(std::sin(azimuth) / tan_altitude);
  }
  return PenTilt{static_cast<int32_t>(std::lround(tilt_x * 180 / kPi)),
                 static_cast<int32_t>(std::lround(tilt_y * 180 / kPi))};
}

CommandStatus NormalizePointerProperties(const base::DictValue& action,
                                         base::DictValue* record) {
  double angles[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    const DoubleProperty& property = kAngleProperties[i];
    angles[i] = property.fallback;
    if (!ReadOptionalDouble(action, property.key, &angles[i]) ||
        angles[i] < property.low || angles[i] > property.high)
      return CommandStatus::InvalidArgument(property.message);
  }
  for (const DoubleProperty& property : kDoubleProperties) {
    double value = property.fallback;
    if (!ReadOptionalDouble(action, property.key, &value) ||
        value < property.low || value > property.high)
      return CommandStatus::InvalidArgument(property.message);
    base::DictSetDouble(*record, property.key, value);
  }
  for (const IntProperty& property : kIntProperties) {
    int32_t value = property.fallback;
    if (!ReadOptionalInt(action, property.key, &value) ||
        value < property.low || value > property.high)
      return CommandStatus::InvalidArgument(property.message);
    base::DictSetInt(*record, property.key, value);
  }
  const bool has_tilt = base::DictFind(action, "tiltX") ||
                        base::DictFind(action, "tiltY");
  const bool has_angles = base::DictFind(action, "altitudeAngle") ||
                          base::DictFind(action, "azimuthAngle");
  if (has_angles && !has_tilt) {
    const PenTilt tilt = TiltFromAngles(angles[0], angles[1]);
    base::DictSetInt(*record, "tiltX", tilt.x);
    base::DictSetInt(*record, "tiltY", tilt.y);
  }
  return CommandStatus();
}

constexpr const char* kButtonNames[] = {"left", "middle", "right", "back",
                                        "forward"};

CommandStatus NormalizePointerAction(const base::DictValue& action,
                                     const std::string& subtype,
                                     const std::string& pointer_type, bool w3c,
                                     base::DictValue* record) {
  base::DictSetString(*record, "pointerType", pointer_type);
  CommandStatus status;
  if (subtype == "pause") {
    status = ReadActionDuration(action, record);
  } else if (subtype == "pointerDown" || subtype == "pointerUp") {
    if (pointer_type == "mouse" || pointer_type == "pen") {
      int32_t button = -1;
      bool present = false;
      if (!ReadOptionalInt(action, "button", &button, &present) || !present ||
          button < 0 || button > 4)
        return CommandStatus::InvalidArgument(
            "'button' must be a non-negative int and between 0 and 4");
      base::DictSetString(*record, "button", kButtonNames[button]);
    }
  } else if (subtype == "pointerMove" || subtype == "scroll") {
    const bool scroll = subtype == "scroll";
    status = ReadCoordinate(action, "x", scroll, record);
    if (status.IsOk()) status = ReadCoordinate(action, "y", scroll, record);
    if (status.IsOk()) status = NormalizeOrigin(action, w3c, record);
    if (status.IsOk()) status = ReadActionDuration(action, record);
    if (status.IsOk() && scroll) {
      status = ReadScrollDelta(action, "deltaX", "'delta x' must be an int",
                               record);
      if (status.IsOk())
        status = ReadScrollDelta(action, "deltaY", "'delta y' must be an int",
                                 record);
    }
  }
  if (status.IsError()) return status;
  return NormalizePointerProperties(action, record);
}

}  // namespace

const char* ElementReferenceKey(bool w3c) {
  return w3c ? kW3cElementKey : kLegacyElementKey;
}

base::DictValue MakeInitialInputState(const std::string& id,
                                      const std::string& type,
                                      const std::string& pointer_type) {
  base::DictValue state;
  base::DictSetString(state, "id", id);
  base::DictSetString(state, "type", type);
  if (type == "key") {
    base::DictSetDict(state, "pressed", base::DictValue());
    base::DictSetInt(state, "modifiers", 0);
  } else if (type == "pointer") {
    base::DictSetInt(state, "pressed", 0);
    base::DictSetString(state, "subtype", pointer_type);
    base::DictSetInt(state, "x", 0);
    base::DictSetInt(state, "y", 0);
  }
  return state;
}

CommandStatus ReadActionDuration(const base::DictValue& action,
                                 base::DictValue* record) {
  int32_t duration = 0;
  bool present = false;
  if (!ReadOptionalInt(action, "duration", &duration, &present) ||
      duration < 0)
    return CommandStatus::InvalidArgument(
        "'duration' must be a non-negative int");
  if (present) base::DictSetInt(*record, "duration", duration);
  return CommandStatus();
}

CommandStatus NormalizeActionSequence(InputSources sources,
                                      const base::DictValue& sequence,
                                      base::ListValue* actions) {
  const std::string* type = base::DictFindString(sequence, "type");
  if (!type || !IsOneOf(*type, {"key", "pointer", "wheel", "none"}))
    return CommandStatus::InvalidArgument(
        "'type' must be one of the strings 'key', 'pointer', 'wheel' or "
        "'none'");
  const std::string* id = base::DictFindString(sequence, "id");
  if (!id) return CommandStatus::InvalidArgument("'id' must be a string");

  std::string pointer_type;
  if (*type == "pointer") {
    CommandStatus status = ReadPointerType(sequence, &pointer_type);
    if (status.IsError()) return status;
  }
  CommandStatus status = RegisterSource(sources, *id, *type, pointer_type);
  if (status.IsError()) return status;

  const base::ListValue* list = base::DictFindList(sequence, "actions");
  if (!list)
    return CommandStatus::InvalidArgument(
        "'actions' in the sequence must be a list");

  for (const base::Value& item : *list) {
    const base::DictValue* action = base::ValueGetIfDict(item);
    if (!action)
      return CommandStatus::InvalidArgument(
          "each argument in the action sequence must be a dictionary");
    base::DictValue record;
    base::DictSetString(record, "id", *id);
    base::DictSetString(record, "type", *type);
    const std::string* subtype = base::DictFindString(*action, "type");
    status = CheckActionType(*type, subtype);
    if (status.IsError()) return status;
    base::DictSetString(record, "subtype", *subtype);
    // The client may ask for the dispatch not to wait for the browser.
    if (std::optional<bool> async = base::DictFindBool(*action,
                                                       "asyncDispatch"))
      base::DictSetBool(record, "asyncDispatch", *async);

    if (*type == "key" || *type == "none") {
      if (*subtype == "pause") {
        status = ReadActionDuration(*action, &record);
      } else {
        const std::string* value = base::DictFindString(*action, "value");
        if (!value || !IsSingleCodePoint(*value))
          return CommandStatus::InvalidArgument(
              "'value' must be a single Unicode code point");
        base::DictSetString(record, "value", *value);
      }
    } else {
      status = NormalizePointerAction(*action, *subtype, pointer_type,
                                      sources.w3c, &record);
    }
    if (status.IsError()) return status;
    actions->AppendDict(std::move(record));
  }
  return CommandStatus();
}

CommandStatus NormalizeActionSequence(Session* session,
                                      const base::DictValue& sequence,
                                      base::ListValue* actions) {
  return NormalizeActionSequence(
      InputSources{&session->active_input_sources,
                   &session->input_state_table, session->w3c_compliant},
      sequence, actions);
}

}  // namespace webdriver
