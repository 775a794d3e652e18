#include "webdriver/emulation_commands.h"

#include <cmath>
#include <numbers>
#include <string>
#include <tuple>

#include "webdriver/session.h"

namespace webdriver {

namespace {

// The page of the current window and the "type" of the command, from the
// body for the create commands and from the path for the others (both end
// up in the parameters).
CommandStatus GetPageAndType(Session* session, const base::DictValue& params,
                             WebView** page, std::string* type) {
  CommandStatus status = session->GetTargetWindow(page);
  if (status.IsError()) return status;
  const std::string* text = base::DictFindString(params, "type");
  if (!text) return CommandStatus::InvalidArgument("'type' must be a string");
  *type = *text;
  return CommandStatus();
}

CommandStatus TranslateXyz(const base::DictValue& reading,
                           base::DictValue* out) {
  std::optional<double> x = base::DictFindDouble(reading, "x");
  std::optional<double> y = base::DictFindDouble(reading, "y");
  std::optional<double> z = base::DictFindDouble(reading, "z");
  if (!x || !y || !z)
    return CommandStatus::InvalidArgument("Could not parse XYZ fields");
  base::DictSetDict(*out, "xyz",
                    base::DictValue().SetDouble("x", *x).SetDouble("y", *y)
                        .SetDouble("z", *z));
  return CommandStatus();
}

// Intrinsic Z-X'-Y'' Euler angles (degrees) as a unit quaternion.
CommandStatus TranslateOrientation(const std::string& type,
                                   const base::DictValue& reading,
                                   base::DictValue* out) {
  std::optional<double> alpha = base::DictFindDouble(reading, "alpha");
  std::optional<double> beta = base::DictFindDouble(reading, "beta");
  std::optional<double> gamma = base::DictFindDouble(reading, "gamma");
  if (!alpha || !beta || !gamma || *alpha < 0 || *alpha >= 360 ||
      *beta < -180 || *beta >= 180 || *gamma < -90 || *gamma >= 90) {
    return CommandStatus::InvalidArgument(
        "Could not parse " + type +
        " readings. Invalid alpha/beta/gamma values");
  }
  constexpr double kHalfDegree = std::numbers::pi / 360.0;
  double a = *alpha * kHalfDegree, b = *beta * kHalfDegree,
         g = *gamma * kHalfDegree;
  double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b),
         sb = std::sin(b), cg = std::cos(g), sg = std::sin(g);
  base::DictValue quaternion;
  base::DictSetDouble(quaternion, "x", ca * sb * cg - sa * cb * sg);
  base::DictSetDouble(quaternion, "y", ca * cb * sg + sa * sb * cg);
  base::DictSetDouble(quaternion, "z", ca * sb * sg + sa * cb * cg);
  base::DictSetDouble(quaternion, "w", ca * cb * cg - sa * sb * sg);
  base::DictSetDict(*out, "quaternion", std::move(quaternion));
  return CommandStatus();
}

CommandStatus TranslateReading(const std::string& type,
                               const base::DictValue& reading,
                               base::DictValue* out) {
  if (type == "accelerometer" || type == "gravity" || type == "gyroscope" ||
      type == "linear-acceleration" || type == "magnetometer")
    return TranslateXyz(reading, out);
  if (type == "ambient-light") {
    std::optional<double> illuminance =
        base::DictFindDouble(reading, "illuminance");
    if (!illuminance)
      return CommandStatus::InvalidArgument("Could not parse illuminance");
    base::DictSetDict(*out, "single",
                      base::DictValue().SetDouble("value", *illuminance));
    return CommandStatus();
  }
  if (type == "absolute-orientation" || type == "relative-orientation")
    return TranslateOrientation(type, reading, out);
  return CommandStatus::InvalidArgument("Unexpected type " + type +
                                        " in 'type' field");
}

// The browser methods that turn the override of a virtual sensor or of a
// pressure source on and off, and the key they take its type under.
struct OverrideMethod {
  const char* method;
  const char* type_key;
};
constexpr OverrideMethod kSensorOverride = {
    "Emulation.setSensorOverrideEnabled", "type"};
constexpr OverrideMethod kPressureOverride = {
    "Emulation.setPressureSourceOverrideEnabled", "source"};

// Turns the override of `type` on, with what it reports as `metadata`, or
// off when there is no metadata.
CommandStatus SetOverride(WebView* page, const OverrideMethod& override_method,
                          const std::string& type,
                          std::optional<base::DictValue> metadata) {
  base::DictValue command;
  base::DictSetBool(command, "enabled", metadata.has_value());
  base::DictSetString(command, override_method.type_key, type);
  if (metadata) base::DictSetDict(command, "metadata", std::move(*metadata));
  return page->IssueCommand(override_method.method, command);
}

void SetResult(std::unique_ptr<base::Value>* value, base::DictValue result) {
  *value = base::ValueNewOnHeap(base::ValueFromDict(std::move(result)));
}

}  // namespace

CommandStatus ExecuteCreateVirtualSensor(Session* session,
                                         const base::DictValue& params,
                                         std::unique_ptr<base::Value>*) {
  WebView* page = nullptr;
  std::string type;
  CommandStatus status = GetPageAndType(session, params, &page, &type);
  if (status.IsError()) return status;
  base::DictValue metadata;
  std::optional<bool> connected = base::DictFindBool(params, "connected");
  base::DictSetBool(metadata, "available", connected.value_or(true));
  if (std::optional<double> min =
          base::DictFindDouble(params, "minSamplingFrequency"))
    base::DictSetDouble(metadata, "minimumFrequency", *min);
  if (std::optional<double> max =
          base::DictFindDouble(params, "maxSamplingFrequency"))
    base::DictSetDouble(metadata, "maximumFrequency", *max);
  return SetOverride(page, kSensorOverride, type, std::move(metadata));
}

CommandStatus ExecuteUpdateVirtualSensor(Session* session,
                                         const base::DictValue& params,
                                         std::unique_ptr<base::Value>*) {
  WebView* page = nullptr;
  std::string type;
  CommandStatus status = GetPageAndType(session, params, &page, &type);
  if (status.IsError()) return status;
  const base::DictValue* reading = base::DictFindDict(params, "reading");
  if (!reading)
    return CommandStatus::InvalidArgument("Missing 'reading' field");
  base::DictValue translated;
  status = TranslateReading(type, *reading, &translated);
  if (status.IsError()) return status;
  base::DictValue command;
  base::DictSetString(command, "type", type);
  base::DictSetDict(command, "reading", std::move(translated));
  return page->IssueCommand("Emulation.setSensorOverrideReadings", command);
}

CommandStatus ExecuteRemoveVirtualSensor(Session* session,
                                         const base::DictValue& params,
                                         std::unique_ptr<base::Value>*) {
  WebView* page = nullptr;
  std::string type;
  CommandStatus status = GetPageAndType(session, params, &page, &type);
  if (status.IsError()) return status;
  return SetOverride(page, kSensorOverride, type, std::nullopt);
}

CommandStatus ExecuteGetVirtualSensorInformation(
    Session* session, const base::DictValue& params,
    std::unique_ptr<base::Value>* value) {
  WebView* page = nullptr;
  std::string type;
  CommandStatus status = GetPageAndType(session, params, &page, &type);
  if (status.IsError()) return status;
  base::DictValue command;
  base::DictSetString(command, "type", type);
  status = page->IssueCommandForResult("Emulation.getOverriddenSensorInformation",
                                       command, value);
  return status;
}

CommandStatus ExecuteCreateVirtualPressureSource(Session* session,
                                                 const base::DictValue& params,
                                                 std::unique_ptr<base::Value>*) {
  WebView* page = nullptr;
  std::string type;
  CommandStatus status = GetPageAndType(session, params, &page, &type);
  if (status.IsError()) return status;
  base::DictValue metadata;
  base::DictSetBool(metadata, "available", true);
  if (const base::Value* supported = base::DictFind(params, "supported")) {
    std::optional<bool> flag = base::ValueGetIfBool(*supported);
    if (!flag)
      return CommandStatus::InvalidArgument("'supported' must be a boolean");
    base::DictSetBool(metadata, "available", *flag);
  }
  return SetOverride(page, kPressureOverride, type, std::move(metadata));
}

CommandStatus ExecuteUpdateVirtualPressureSource(Session* session,
                                                 const base::DictValue& params,
                                                 std::unique_ptr<base::Value>*) {
  WebView* page = nullptr;
  std::string type;
  CommandStatus status = GetPageAndType(session, params, &page, &type);
  if (status.IsError()) return status;
  const std::string* sample = base::DictFindString(params, "sample");
  if (!sample)
    return CommandStatus::InvalidArgument("'sample' must be a string");
  base::DictValue command;
  base::DictSetString(command, "source", type);
  base::DictSetString(command, "state", *sample);
  base::DictSetDouble(
      command, "ownContributionEstimate",
      base::DictFindDouble(params, "own_contribution_estimate").value_or(-1));
  return page->IssueCommand("Emulation.setPressureDataOverride", command);
}

CommandStatus ExecuteRemoveVirtualPressureSource(Session* session,
                                                 const base::DictValue& params,
                                                 std::unique_ptr<base::Value>*) {
  WebView* page = nullptr;
  std::string type;
  CommandStatus status = GetPageAndType(session, params, &page, &type);
  if (status.IsError()) return status;
  return SetOverride(page, kPressureOverride, type, std::nullopt);
}

CommandStatus ExecuteSetTimeZone(Session* session,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>* value) {
  WebView* page = nullptr;
  CommandStatus status = session->GetTargetWindow(&page);
  if (status.IsError()) return status;
  const std::string* zone = base::DictFindString(params, "time_zone");
  if (!zone)
    return CommandStatus::InvalidArgument("missing parameter 'time_zone'");
  base::DictValue command;
  base::DictSetString(command, "timezoneId", *zone);
  // The browser's refusal is not reported: the command answers success.
  std::ignore = page->IssueCommandForResult("Emulation.setTimezoneOverride",
                                            command, value);
  return CommandStatus();
}

CommandStatus ExecuteSetSPCTransactionMode(Session* session,
                                           const base::DictValue& params,
                                           std::unique_ptr<base::Value>* value) {
  WebView* page = nullptr;
  CommandStatus status = session->GetTargetWindow(&page);
  if (status.IsError()) return status;
  const std::string* mode = base::DictFindString(params, "mode");
  if (!mode) return CommandStatus::InvalidArgument("missing parameter 'mode'");
  base::DictValue command;
  base::DictSetString(command, "mode", *mode);
  return page->IssueCommandForResult("Page.setSPCTransactionMode", command,
                                     value);
}

CommandStatus ExecuteGenerateTestReport(Session* session,
                                        const base::DictValue& params,
                                        std::unique_ptr<base::Value>* value) {
  WebView* page = nullptr;
  CommandStatus status = session->GetTargetWindow(&page);
  if (status.IsError()) return status;
  const std::string* message = base::DictFindString(params, "message");
  if (!message)
    return CommandStatus::InvalidArgument("missing parameter 'message'");
  const std::string* group = base::DictFindString(params, "group");
  base::DictValue command;
  base::DictSetString(command, "message", *message);
  base::DictSetString(command, "group", group ? *group : "default");
  // As with the time zone, the browser's answer does not decide.
  std::ignore =
      page->IssueCommandForResult("Page.generateTestReport", command, value);
  return CommandStatus();
}

CommandStatus ExecuteSetProtectedAudienceKAnonymity(
    Session* session, const base::DictValue& params,
    std::unique_ptr<base::Value>*) {
  WebView* page = nullptr;
  CommandStatus status = session->GetTargetWindow(&page);
  if (status.IsError()) return status;
  const std::string* owner = base::DictFindString(params, "owner");
  if (!owner)
    return CommandStatus::InvalidArgument("missing parameter 'owner'");
  const std::string* name = base::DictFindString(params, "name");
  if (!name) return CommandStatus::InvalidArgument("missing parameter 'name'");
  const base::ListValue* hashes = base::DictFindList(params, "hashes");
  if (!hashes)
    return CommandStatus::InvalidArgument("missing parameter 'hashes'");
  for (const base::Value& hash : *hashes) {
    if (!base::ValueIsString(hash))
      return CommandStatus::InvalidArgument("hashes should be base64 strings");
  }
  base::DictValue command;
  base::DictSetString(command, "owner", *owner);
  base::DictSetString(command, "name", *name);
  base::DictSetList(command, "hashes", base::ListClone(*hashes));
  return page->IssueCommand("Storage.setProtectedAudienceKAnonymity", command);
}

CommandStatus ExecuteGetGeolocation(Session* session, const base::DictValue&,
                                    std::unique_ptr<base::Value>* value) {
  if (!session->overridden_geoposition)
    return CommandStatus::UnknownError(
        "Location must be set before it can be retrieved");
  const Geoposition& position = *session->overridden_geoposition;
  SetResult(value, base::DictValue()
                       .SetDouble("latitude", position.latitude)
                       .SetDouble("longitude", position.longitude)
                       .SetDouble("accuracy", position.accuracy)
                       .SetInt("altitude", 0));
  return CommandStatus();
}

CommandStatus ExecuteGetNetworkConditions(Session* session,
                                          const base::DictValue&,
                                          std::unique_ptr<base::Value>* value) {
  if (!session->overridden_network_conditions)
    return CommandStatus::UnknownError(
        "network conditions must be set before it can be "
        "retrieved");
  const NetworkConditions& conditions = *session->overridden_network_conditions;
  SetResult(value, base::DictValue()
                       .SetBool("offline", conditions.offline)
                       .SetDouble("latency", conditions.latency)
                       .SetDouble("download_throughput",
                                  conditions.download_throughput)
                       .SetDouble("upload_throughput",
                                  conditions.upload_throughput));
  return CommandStatus();
}

}  // namespace webdriver
