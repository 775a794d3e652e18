#include "webdriver/page_emulation_commands.h"

#include <string>
#include <utility>

#include "webdriver/browser/geolocation_pinner.h"
#include "webdriver/browser/network_conditions.h"
#include "webdriver/browser/vellum.h"
#include "webdriver/browser/web_view.h"
#include "webdriver/session.h"
#include "webdriver/window_command_util.h"

namespace webdriver {

using window_command_util::SetResult;

namespace {

bool IsNumber(const base::Value* value) {
  return value && (value->kind() == base::ValueKind::kInt ||
                   value->kind() == base::ValueKind::kDouble);
}

CommandStatus ReadNetworkConditions(const base::DictValue& params,
                                    NetworkConditions* conditions) {
  const base::DictValue* given =
      base::DictFindDict(params, "network_conditions");
  if (!given)
    return CommandStatus::InvalidArgument(
        "either 'network_conditions' or 'network_name' must be supplied");
  const base::Value* latency = base::DictFind(*given, "latency");
  if (!IsNumber(latency))
    return CommandStatus::InvalidArgument(
        "invalid 'network_conditions' is missing 'latency'");
  conditions->latency = *base::ValueGetIfDouble(*latency);
  const base::Value* throughput = base::DictFind(*given, "throughput");
  const base::Value* download = base::DictFind(*given, "download_throughput");
  const base::Value* upload = base::DictFind(*given, "upload_throughput");
  if (throughput) {
    if (!IsNumber(throughput))
      return CommandStatus::InvalidArgument("invalid 'throughput'");
    conditions->download_throughput = *base::ValueGetIfDouble(*throughput);
    conditions->upload_throughput = conditions->download_throughput;
  } else if (download && upload) {
    if (!IsNumber(download) || !IsNumber(upload))
      return CommandStatus::InvalidArgument(
          "invalid 'download_throughput' or 'upload_throughput'");
    conditions->download_throughput = *base::ValueGetIfDouble(*download);
    conditions->upload_throughput = *base::ValueGetIfDouble(*upload);
  } else {
    return CommandStatus::InvalidArgument(
        "invalid 'network_conditions' is missing 'throughput' or "
        "'download_throughput'/'upload_throughput' pair");
  }
  conditions->offline = false;
  if (!ReadOptionalBool(*given, "offline", &conditions->offline))
    return CommandStatus::InvalidArgument("invalid 'offline'");
  return CommandStatus();
}

CommandStatus IssueWithParams(const char* method, WebView* web_view,
                              const base::DictValue& params) {
  return web_view->IssueCommand(method, params);
}

}  // namespace

CommandStatus ExecuteSetGeolocation(Session* session, WebView* web_view,
                                    const base::DictValue& params,
                                    std::unique_ptr<base::Value>*, Deadline*) {
  const base::DictValue* location = base::DictFindDict(params, "location");
  if (!location)
    return CommandStatus::InvalidArgument("missing or invalid 'location'");
  const base::Value* latitude = base::DictFind(*location, "latitude");
  if (!IsNumber(latitude))
    return CommandStatus::InvalidArgument(
        "missing or invalid 'location.latitude'");
  const base::Value* longitude = base::DictFind(*location, "longitude");
  if (!IsNumber(longitude))
    return CommandStatus::InvalidArgument(
        "missing or invalid 'location.longitude'");
  Geoposition position;
  position.latitude = *base::ValueGetIfDouble(*latitude);
  position.longitude = *base::ValueGetIfDouble(*longitude);
  position.accuracy = 100.0;
  if (const base::Value* accuracy = base::DictFind(*location, "accuracy")) {
    if (!IsNumber(accuracy))
      return CommandStatus::InvalidArgument("invalid 'accuracy'");
    position.accuracy = *base::ValueGetIfDouble(*accuracy);
  }
  CommandStatus status = web_view->PinGeolocation(position);
  if (status.IsError()) return status;
  session->overridden_geoposition = std::make_unique<Geoposition>(position);
  return CommandStatus();
}

CommandStatus ExecuteSetNetworkConditions(Session* session, WebView* web_view,
                                          const base::DictValue& params,
                                          std::unique_ptr<base::Value>*,
                                          Deadline*) {
  NetworkConditions conditions;
  CommandStatus status;
  if (const std::string* name = base::DictFindString(params, "network_name"))
    status = FindNetworkConditions(*name, &conditions);
  else
    status = ReadNetworkConditions(params, &conditions);
  if (status.IsError()) return status;
  // Only conditions the page accepted count as in force.
  status = web_view->ApplyNetworkThrottle(conditions);
  if (status.IsError()) return status;
  session->overridden_network_conditions =
      std::make_unique<NetworkConditions>(conditions);
  return CommandStatus();
}

CommandStatus ExecuteDeleteNetworkConditions(Session* session,
                                             WebView* web_view,
                                             const base::DictValue&,
                                             std::unique_ptr<base::Value>*,
                                             Deadline*) {
  NetworkConditions conditions;
  CommandStatus status = FindNetworkConditions("No throttling", &conditions);
  if (status.IsError()) return status;
  status = web_view->ApplyNetworkThrottle(conditions);
  if (status.IsError()) return status;
  session->overridden_network_conditions.reset();
  return CommandStatus();
}

CommandStatus ExecuteSetPermission(Session* session, WebView* web_view,
                                   const base::DictValue& params,
                                   std::unique_ptr<base::Value>*, Deadline*) {
  const base::DictValue* descriptor = base::DictFindDict(params, "descriptor");
  if (!descriptor)
    return CommandStatus::InvalidArgument("no descriptor dictionary");
  if (!base::DictFindString(*descriptor, "name"))
    return CommandStatus::InvalidArgument("no name in descriptor");
  const std::string* state = base::DictFindString(params, "state");
  if (!state) return CommandStatus::InvalidArgument("no permission state");
  PermissionState permission;
  if (*state == "granted")
    permission = PermissionState::kGranted;
  else if (*state == "denied")
    permission = PermissionState::kDenied;
  else if (*state == "prompt")
    permission = PermissionState::kPrompt;
  else
    return CommandStatus::InvalidArgument("unrecognized permission state");
  return session->browser->GrantPermission(base::DictClone(*descriptor),
                                           permission, web_view,
                                           session->GetCurrentFrameId());
}

CommandStatus ExecuteSetDevicePosture(Session*, WebView* web_view,
                                      const base::DictValue& params,
                                      std::unique_ptr<base::Value>*,
                                      Deadline*) {
  const std::string* posture = base::DictFindString(params, "posture");
  if (!posture)
    return CommandStatus::InvalidArgument("'posture' must be a string");
  base::DictValue command;
  base::DictSetDict(command, "posture",
                    base::DictValue().SetString("type", *posture));
  return web_view->IssueCommand("Emulation.setDevicePostureOverride", command);
}

CommandStatus ExecuteClearDevicePosture(Session*, WebView* web_view,
                                        const base::DictValue&,
                                        std::unique_ptr<base::Value>*,
                                        Deadline*) {
  return IssueWithParams("Emulation.clearDevicePostureOverride", web_view,
                         base::DictValue());
}

namespace {

// A non-negative integer "name" of a display feature.
CommandStatus CheckFeatureLength(const base::DictValue& feature,
                                 const std::string& name) {
  const base::Value* number = base::DictFind(feature, name);
  if (!number || number->kind() != base::ValueKind::kInt)
    return CommandStatus::InvalidArgument("a feature must contain the " + name +
                                          " attribute");
  if (base::ValueGetInt(*number) < 0)
    return CommandStatus::InvalidArgument("a feature must have a positive " +
                                          name + " attribute");
  return CommandStatus();
}

}  // namespace

CommandStatus ExecuteSetDisplayFeatures(Session*, WebView* web_view,
                                        const base::DictValue& params,
                                        std::unique_ptr<base::Value>*,
                                        Deadline*) {
  const base::Value* features = base::DictFind(params, "features");
  if (!features)
    return CommandStatus::InvalidArgument("'features' must have a value");
  const base::ListValue* list = base::ValueGetIfList(*features);
  if (!list)
    return CommandStatus::InvalidArgument("'features' must be an array");
  for (const base::Value& entry : *list) {
    const base::DictValue* feature = base::ValueGetIfDict(entry);
    if (!feature)
      return CommandStatus::InvalidArgument("a feature must be a dictionary");
    CommandStatus status = CheckFeatureLength(*feature, "maskLength");
    if (status.IsError()) return status;
    status = CheckFeatureLength(*feature, "offset");
    if (status.IsError()) return status;
    if (!base::DictFindString(*feature, "orientation"))
      return CommandStatus::InvalidArgument(
          "a feature must contain the orientation attribute");
  }
  return web_view->IssueCommand("Emulation.setDisplayFeaturesOverride", params);
}

CommandStatus ExecuteClearDisplayFeatures(Session*, WebView* web_view,
                                          const base::DictValue&,
                                          std::unique_ptr<base::Value>*,
                                          Deadline*) {
  return IssueWithParams("Emulation.clearDisplayFeaturesOverride", web_view,
                         base::DictValue());
}

CommandStatus ExecuteRunBounceTrackingMitigations(
    Session*, WebView* web_view, const base::DictValue&,
    std::unique_ptr<base::Value>* value, Deadline*) {
  std::unique_ptr<base::Value> result;
  CommandStatus status = web_view->IssueCommandForResult(
      "Storage.runBounceTrackingMitigations", base::DictValue(), &result);
  if (status.IsError()) return status;
  const base::DictValue* reply = result ? base::ValueGetIfDict(*result) : nullptr;
  if (!reply || base::DictSize(*reply) == 0)
    return CommandStatus::UnsupportedOperation(
        "current remote end configuration does not support "
        "bounce tracking mitigations");
  base::ListValue sites;
  if (const base::ListValue* deleted = base::DictFindList(*reply, "deletedSites")) {
    for (const base::Value& site : *deleted) {
      const std::string* text = base::ValueGetIfString(site);
      if (!text)
        return CommandStatus::UnknownError(
            "DizIrire returns a non-string bounce tracker site");
      sites.AppendString(*text);
    }
  }
  SetResult(value, base::ValueFromList(std::move(sites)));
  return CommandStatus();
}

CommandStatus ExecuteSetRPHRegistrationMode(Session*, WebView* web_view,
                                            const base::DictValue& params,
                                            std::unique_ptr<base::Value>* value,
                                            Deadline*) {
  const std::string* mode = base::DictFindString(params, "mode");
  if (!mode) return CommandStatus::InvalidArgument("missing parameter 'mode'");
  return web_view->IssueCommandForResult(
      "Page.setRPHRegistrationMode", base::DictValue().SetString("mode", *mode),
      value);
}

CommandStatus ExecuteSetSinkToUse(Session*, WebView* web_view,
                                  const base::DictValue& params,
                                  std::unique_ptr<base::Value>*, Deadline*) {
  return IssueWithParams("Cast.setSinkToUse", web_view, params);
}

CommandStatus ExecuteStartDesktopMirroring(Session*, WebView* web_view,
                                           const base::DictValue& params,
                                           std::unique_ptr<base::Value>*,
                                           Deadline*) {
  return IssueWithParams("Cast.startDesktopMirroring", web_view, params);
}

CommandStatus ExecuteStartTabMirroring(Session*, WebView* web_view,
                                       const base::DictValue& params,
                                       std::unique_ptr<base::Value>*,
                                       Deadline*) {
  return IssueWithParams("Cast.startTabMirroring", web_view, params);
}

CommandStatus ExecuteStopCasting(Session*, WebView* web_view,
                                 const base::DictValue& params,
                                 std::unique_ptr<base::Value>*, Deadline*) {
  return IssueWithParams("Cast.stopCasting", web_view, params);
}

CommandStatus ExecuteGetSinks(Session*, WebView* web_view,
                              const base::DictValue&,
                              std::unique_ptr<base::Value>* value, Deadline*) {
  *value = web_view->CastWatcher();
  return CommandStatus();
}

CommandStatus ExecuteGetIssueMessage(Session*, WebView* web_view,
                                     const base::DictValue&,
                                     std::unique_ptr<base::Value>* value,
                                     Deadline*) {
  *value = web_view->CastIssueMessage();
  return CommandStatus();
}

}  // namespace webdriver
