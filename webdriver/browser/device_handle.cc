#include "webdriver/browser/device_handle.h"

#include <optional>
#include <utility>

#include "webdriver/browser/pdk.h"

namespace webdriver {

namespace {

// How a browser package is started and reached on the device.
struct PackageTraits {
  std::string known_activity;     // empty: the caller names the activity
  std::string device_socket;      // empty: found from the process id
  std::string command_line_file;  // empty: no command-line file
  std::string exec_name;
  bool marks_debug_app = false;
};

bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

bool IsAsciiLetters(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

PackageTraits LookUpPackage(const std::string& package,
                            const std::string& device_socket,
                            const std::string& exec_name) {
  if (package == "org.argentor.tessel_apk") {
    return {".TesselActivity", "tessel_dizirire_remote",
            "/data/local/tmp/tessel-command-line", "tessel", false};
  }
  if (Contains(package, "vellum") && !Contains(package, "webview")) {
    return {"com.talvio.pelorin.apps.vellum.Main", "vellum_dizirire_remote",
            "/data/local/tmp/vellum-command-line", "vellum", true};
  }
  if (IsAsciiLetters(exec_name)) {
    return {"", device_socket, "/data/local/tmp/" + exec_name + "_dizirire_remote",
            exec_name, true};
  }
  if (Contains(package, "webview"))
    return {"", "", "/data/local/tmp/webview-command-line", "webview", false};
  return {};
}

}  // namespace

DeviceHandle::DeviceHandle(std::string serial, Pdk* pdk,
                           base::SingleUseClosure release)
    : serial_(std::move(serial)), pdk_(pdk), release_(std::move(release)) {}

DeviceHandle::~DeviceHandle() {
  if (release_) std::move(release_).Run();
}

CommandStatus DeviceHandle::LaunchApp(
    const std::string& package, const std::string& activity,
    const std::string& process, const std::string& device_socket,
    const std::string& exec_name, const std::string& args,
    bool use_running_app, bool keep_app_data_dir, int* debugging_port,
    const std::string& prefs_file, const base::DictValue* custom_prefs,
    const std::string& local_state_file,
    const base::DictValue* custom_local_state) {
  if (!active_package_.empty()) {
    return CommandStatus::UnknownError(active_package_ +
                                       " was launched and has not been quit");
  }
  CommandStatus status = pdk_->FindInstalledPackage(serial_, package);
  if (status.IsError()) return status;
  const PackageTraits traits = LookUpPackage(package, device_socket, exec_name);
  if (!use_running_app) {
    // The names are checked before anything on the device changes, so a
    // bad request does not cost the app its data.
    if (!traits.known_activity.empty()) {
      if (!activity.empty() || !process.empty()) {
        return CommandStatus::UnknownError("known package " + package +
                                           " does not accept activity/process");
      }
    } else if (activity.empty()) {
      return CommandStatus::UnknownError("WebView apps require activity name");
    }
    if (traits.marks_debug_app) {
      status = pdk_->MarkDebugApp(serial_, package);
      if (status.IsError()) return status;
    }
    if (!keep_app_data_dir) {
      status = pdk_->WipeAppData(serial_, package);
      if (status.IsError()) return status;
    }
    if (!traits.command_line_file.empty()) {
      status = pdk_->SetCommandLineFile(serial_, traits.command_line_file,
                                        traits.exec_name, args);
      if (status.IsError()) {
        return CommandStatus(
            kUnknownError,
            "Failed to set Vellum's command line file on device " + serial_,
            status);
      }
    }
    if (custom_prefs) {
      status = pdk_->PushPreferences(serial_, prefs_file, custom_prefs);
      if (status.IsError()) {
        return CommandStatus(
            kUnknownError,
            "Failed to set Vellum's preferences file on device " + serial_,
            status);
      }
    }
    if (custom_local_state) {
      status = pdk_->PushLocalState(serial_, local_state_file,
                                    custom_local_state);
      if (status.IsError()) {
        return CommandStatus(
            kUnknownError,
            "Failed to set Vellum's local state file on device " + serial_,
            status);
      }
    }
    status = pdk_->StartActivity(
        serial_, package,
        traits.known_activity.empty() ? activity : traits.known_activity);
    if (status.IsError()) return status;
    active_package_ = package;
  }
  return ForwardDebugSocket(package, process, traits.device_socket,
                            debugging_port);
}

CommandStatus DeviceHandle::ForwardDebugSocket(const std::string& package,
                                               const std::string& process,
                                               const std::string& device_socket,
                                               int* debugging_port) {
  std::string socket_name = device_socket;
  if (socket_name.empty()) {
    int pid = 0;
    CommandStatus status = pdk_->FindProcessId(
        serial_, process.empty() ? package : process, &pid);
    if (status.IsError()) {
      if (process.empty()) {
        status.AppendStatusDetails(
            "process name must be specified if not equal to package name");
      }
      return status;
    }
    std::string found;
    status = pdk_->FindUnixSocket(
        serial_, "@webview_dizirire_remote_.*" + std::to_string(pid), &found);
    if (status.IsError()) {
      status.AppendStatusDetails(
          "make sure the app has its WebView configured for debugging");
      return status;
    }
    socket_name = found.empty() ? found : found.substr(1);
  }
  CommandStatus status =
      pdk_->OpenPortForward(serial_, socket_name, debugging_port);
  if (status.IsOk()) forwarded_port_ = *debugging_port;
  return status;
}

CommandStatus DeviceHandle::CleanUp() {
  if (!active_package_.empty()) {
    CommandStatus status = pdk_->StopApp(serial_, active_package_);
    if (status.IsError()) return status;
    active_package_.clear();
  }
  if (forwarded_port_ != 0) {
    CommandStatus status = pdk_->ClosePortForward(serial_, forwarded_port_);
    if (status.IsError()) return status;
    forwarded_port_ = 0;
  }
  return CommandStatus();
}

}  // namespace webdriver
