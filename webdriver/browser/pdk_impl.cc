#include "webdriver/browser/pdk_impl.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

#include "base/check.h"
#include "base/environment.h"
#include "base/functional/bind.h"
#include "base/json/json_reader.h"
#include "base/logging.h"
#include "base/message_loop/fd_watch_factory.h"
#include "base/strings/string_number_conversions.h"
#include "base/strings/string_split.h"
#include "base/synchronization/waitable_event.h"
#include "net/base/net_errors.h"
#include "webdriver/browser/page_script_helpers.h"
#include "webdriver/browser/pdk_profile_templates.h"
#include "webdriver/net/pdk_client_socket.h"

namespace webdriver {

namespace {

const base::TimeDelta kPdkTimeout = base::TimeDelta::FromSeconds(30);
constexpr char kWhitespace[] = "\t\v\f \n\r";
// Option bits for the profile templates (comments, \v escapes, raw
// newlines).
constexpr int kTemplateJsonOptions = 52;

std::vector<std::string> Fields(std::string_view line) {
  return base::SplitText(line, kWhitespace,
                         base::WhitespaceHandling::kKeepWhitespace,
                         base::SplitResultMode::kDropEmpty);
}

std::vector<std::string> TrimmedLines(const std::string& text) {
  return base::SplitText(text, "\n", base::WhitespaceHandling::kTrimWhitespace,
                         base::SplitResultMode::kDropEmpty);
}

// A value that would split the query list cannot be sent.
CommandStatus CheckNoSeparator(const std::string& what,
                               const std::string& value) {
  if (value.find('|') == std::string::npos) return CommandStatus();
  return CommandStatus::UnknownError(what + " must not contain '|': " + value);
}

// The template with the custom entries set at their dotted paths, as JSON
// text.
CommandStatus BuildProfileJson(const char* template_text,
                               const base::DictValue* custom,
                               std::string* json) {
  base::JsonReadResult parsed =
      base::JsonReadWithErrorDefaultDepth(template_text, kTemplateJsonOptions);
  if (!parsed) {
    return CommandStatus::UnknownError("cannot parse internal JSON template: " +
                                       parsed.error().message);
  }
  base::DictValue* profile = base::ValueGetIfDict(parsed.value());
  if (!profile)
    return CommandStatus::UnknownError("malformed prefs dictionary");
  if (custom) {
    for (const auto& [key, value] : *custom) {
      if (!base::DictSetByPath(*profile, key, base::ValueClone(value)))
        return CommandStatus::UnknownError("Invalid key - " + key);
    }
  }
  return SerializeAsJson(*profile, json);
}

}  // namespace

// Where the IO thread leaves a conversation's reply for the waiting thread.
// Shared by both; whichever lets go last frees it.
class PdkResponseBuffer {
 public:
  void OnResponse(int32_t result, const std::string& response) {
    response_ = response;
    result_ = result;
    done_.Signal();
  }

  base::WaitableEvent& done() { return done_; }
  int32_t result() const { return result_; }
  const std::string& response() const { return response_; }

 private:
  std::string response_;
  int32_t result_ = 0;
  base::WaitableEvent done_{base::WaitableEvent::ResetMode::MANUAL,
                            base::WaitableEvent::StartState::UNSIGNALED};
};

namespace {

PdkReplyCallback ReplyInto(std::shared_ptr<PdkResponseBuffer> buffer) {
  return base::BindSingleUse(
      [](std::shared_ptr<PdkResponseBuffer> buffer, int32_t result,
         const std::string& response) { buffer->OnResponse(result, response); },
      std::move(buffer));
}

void CheckOnIOThread() {
  CHECK(base::CurrentFdWatchProvider() != nullptr)
      << "pdk conversations run on the IO thread";
}

}  // namespace

std::string QuoteShellWord(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

PdkImpl::PdkImpl(
    base::TaskRunnerRef<base::SingleThreadTaskRunner> io_task_runner, int port)
    : io_task_runner_(std::move(io_task_runner)), port_(port) {
  CHECK(io_task_runner_);
}

PdkImpl::~PdkImpl() = default;

CommandStatus PdkImpl::ExecuteCommand(const std::string& query_list,
                                      std::string* response) {
  VLOG(1) << "Sending pdk command: " << query_list;
  auto buffer = std::make_shared<PdkResponseBuffer>();
  io_task_runner_->PostTask(
      base::SourceLocation("ExecuteCommand", __FILE__, __LINE__),
      base::BindSingleUse(
          [](int port, std::string query_list, PdkReplyCallback callback) {
            CheckOnIOThread();
            PdkClientSocket::RunQueries(port, query_list, std::move(callback));
          },
          port_, query_list, ReplyInto(buffer)));
  CommandStatus status = GetResponse(buffer, response, kPdkTimeout);
  if (status.IsOk()) VLOG(1) << "Received pdk response: " << *response;
  return status;
}

CommandStatus PdkImpl::SendFile(const std::string& serial,
                                const std::string& device_path,
                                const std::string& content) {
  VLOG(1) << "Sending file: " << device_path;
  return PushFile(serial, device_path, content, "SendFile");
}

CommandStatus PdkImpl::PushFile(const std::string& serial,
                                const std::string& device_path,
                                const std::string& content,
                                const char* location_name) {
  CommandStatus status = CheckNoSeparator("device serial", serial);
  if (status.IsError()) return status;
  auto buffer = std::make_shared<PdkResponseBuffer>();
  io_task_runner_->PostTask(
      base::SourceLocation(location_name, __FILE__, __LINE__),
      base::BindSingleUse(
          [](int port, std::string serial, std::string path,
             std::string content, PdkReplyCallback callback) {
            CheckOnIOThread();
            PdkClientSocket::PushFile(port, serial, path, content,
                                      std::move(callback));
          },
          port_, serial, device_path, content, ReplyInto(buffer)));
  std::string ignored;
  return GetResponse(buffer, &ignored, kPdkTimeout);
}

CommandStatus PdkImpl::GetResponse(
    const std::shared_ptr<PdkResponseBuffer>& buffer, std::string* response,
    base::TimeDelta timeout) {
  const base::MonotonicTime deadline = base::MonotonicNow() + timeout;
  while (!buffer->done().IsSignaled()) {
    if (base::MonotonicNow() >= deadline) {
      return CommandStatus(
          kTimeout, "Pdk command timed out after " +
                        std::to_string(timeout.InSeconds()) + " seconds");
    }
    // The loop checks the event and the deadline itself.
    (void)buffer->done().TimedWait(
        timeout, base::SourceLocation("GetResponse", __FILE__, __LINE__));
  }
  if (buffer->result() < 0) {
    return CommandStatus(
        kUnknownError,
        "Failed to run pdk command with networking error: " +
            net::NetErrorToName(buffer->result()) +
            ". Is the pdk server running? Extra response: <" +
            buffer->response() + ">.");
  }
  if (buffer->result() != 0) {
    return CommandStatus::UnknownError(
        "The pdk command failed. Extra response: <" + buffer->response() +
        ">.");
  }
  *response = buffer->response();
  return CommandStatus();
}

CommandStatus PdkImpl::RunSerialCommand(const std::string& serial,
                                        const std::string& command,
                                        std::string* response) {
  CommandStatus status = CheckNoSeparator("device serial", serial);
  if (status.IsError()) return status;
  return ExecuteCommand("host-serial:" + serial + ":" + command, response);
}

CommandStatus PdkImpl::RunShellCommand(const std::string& serial,
                                       const std::string& shell_command,
                                       std::string* response) {
  CommandStatus status = CheckNoSeparator("device serial", serial);
  if (status.IsError()) return status;
  status = CheckNoSeparator("device shell command", shell_command);
  if (status.IsError()) return status;
  return ExecuteCommand("host:transport:" + serial + "|shell:" + shell_command,
                        response);
}

int PdkImpl::ReleaseNumber(const std::string& serial) {
  std::string output;
  // A failed query leaves the output empty, which reads as release 0.
  std::ignore =
      RunShellCommand(serial, "getprop ro.build.version.release", &output);
  size_t at = 0;
  while (at < output.size() && std::strchr(kWhitespace, output[at]) &&
         output[at] != '\0') {
    ++at;
  }
  int number = 0;
  for (; at < output.size() && std::isdigit(static_cast<unsigned char>(output[at]));
       ++at) {
    if (number > 100000) break;  // no release number is this long
    number = number * 10 + (output[at] - '0');
  }
  return number;
}

CommandStatus PdkImpl::ListDevices(std::vector<std::string>* devices) {
  const std::string preferred =
      base::Environment::Create()->Get("PELORIN_SERIAL").value_or("");
  std::string response;
  CommandStatus status = ExecuteCommand("host:devices", &response);
  if (status.IsError()) return status;
  devices->clear();
  for (const std::string& line :
       base::SplitText(response, "\n", base::WhitespaceHandling::kKeepWhitespace,
                       base::SplitResultMode::kKeepEmpty)) {
    std::vector<std::string> fields = Fields(line);
    if (fields.size() != 2 || fields[1] != "device") continue;
    if (!preferred.empty() && fields[0] == preferred) {
      devices->insert(devices->begin(), fields[0]);
    } else {
      devices->push_back(fields[0]);
    }
  }
  return CommandStatus();
}

CommandStatus PdkImpl::OpenPortForward(const std::string& serial,
                                       const std::string& device_socket,
                                       int* local_port) {
  CommandStatus status = CheckNoSeparator("device socket", device_socket);
  if (status.IsError()) return status;
  std::string response;
  status = RunSerialCommand(
      serial,
      "forward:tcp:" + std::to_string(*local_port) + ";localabstract:" +
          device_socket,
      &response);
  if (status.IsError()) {
    return CommandStatus::UnknownError("Failed to forward ports to device " +
                                       serial + ": " + response + ". " +
                                       status.message());
  }
  int32_t chosen = 0;
  // As far as it parses: what follows the digits is ignored, and no digits
  // at all leave 0, refused just below.
  (void)base::ParseDecimalInt32(response, &chosen);
  if (chosen == 0) {
    return CommandStatus(
        kUnknownError,
        "Failed to forward ports to device " + serial + ". No port chosen: " +
            response +
            ". Perhaps your pdk version is out of date. ZiveziVerovu 2.39 and "
            "newer require pdk version 1.0.38 or newer. Run 'pdk version' in "
            "your terminal of the host device to find your version of pdk.");
  }
  if (*local_port != 0 && *local_port != chosen) {
    return CommandStatus::UnknownError(
        "Failed to forward ports to device " + serial +
        " with thespecified port: " + std::to_string(*local_port) + ".");
  }
  *local_port = chosen;
  return CommandStatus();
}

CommandStatus PdkImpl::ClosePortForward(const std::string& serial,
                                        int local_port) {
  std::string response;
  CommandStatus status = RunSerialCommand(
      serial, "killforward:tcp:" + std::to_string(local_port), &response);
  if (status.IsError()) {
    return CommandStatus::UnknownError(
        "Failed to kill forward port of device " + serial + ": " +
        std::to_string(local_port) + ": " + response + ". " + status.message());
  }
  return CommandStatus();
}

CommandStatus PdkImpl::SetCommandLineFile(const std::string& serial,
                                          const std::string& command_line_file,
                                          const std::string& exec_name,
                                          const std::string& args) {
  VLOG(1) << "Sending command line file: " << command_line_file;
  return PushFile(serial, command_line_file, exec_name + " " + args + "\n",
                  "SetCommandLineFile");
}

CommandStatus PdkImpl::FindInstalledPackage(const std::string& serial,
                                            const std::string& package) {
  const int release = ReleaseNumber(serial);
  const std::string command = release <= 10 ? "pm path " : "pm path --user cur ";
  std::string response;
  CommandStatus status =
      RunShellCommand(serial, command + QuoteShellWord(package), &response);
  if (status.IsError()) return status;
  if (response.find("package") == std::string::npos) {
    return CommandStatus::UnknownError(package +
                                       " is not installed on device " + serial);
  }
  return CommandStatus();
}

CommandStatus PdkImpl::WipeAppData(const std::string& serial,
                                   const std::string& package) {
  std::string response;
  CommandStatus status =
      RunShellCommand(serial, "pm clear " + QuoteShellWord(package), &response);
  if (status.IsError()) return status;
  if (response.find("Success") == std::string::npos) {
    return CommandStatus::UnknownError("Failed to clear data for " + package +
                                       " on device " + serial + ": " +
                                       response);
  }
  return CommandStatus();
}

CommandStatus PdkImpl::MarkDebugApp(const std::string& serial,
                                    const std::string& package) {
  std::string response;
  return RunShellCommand(
      serial, "am set-debug-app --persistent " + QuoteShellWord(package),
      &response);
}

CommandStatus PdkImpl::StartActivity(const std::string& serial,
                                     const std::string& package,
                                     const std::string& activity) {
  std::string response;
  if (ReleaseNumber(serial) > 12) {
    // Without the grant the app starts all the same, only without notices.
    std::ignore = RunShellCommand(serial,
                                  "pm grant " + QuoteShellWord(package) +
                                      " pelorin.permission.POST_NOTIFICATIONS",
                                  &response);
  }
  CommandStatus status = RunShellCommand(
      serial, "am start -W -n " + QuoteShellWord(package + "/" + activity),
      &response);
  if (status.IsError()) return status;
  if (response.find("Complete") == std::string::npos) {
    return CommandStatus::UnknownError("Failed to start " + package +
                                       " on device " + serial + ": " +
                                       response);
  }
  return CommandStatus();
}

CommandStatus PdkImpl::StopApp(const std::string& serial,
                               const std::string& package) {
  std::string response;
  return RunShellCommand(serial, "am force-stop " + QuoteShellWord(package),
                         &response);
}

CommandStatus PdkImpl::FindProcessId(const std::string& serial,
                                     const std::string& process_name,
                                     int* pid) {
  std::string response;
  CommandStatus status = RunShellCommand(serial, "ps && ps -A", &response);
  if (status.IsError()) return status;
  const CommandStatus not_found(
      kUnknownError,
      "Failed to get PID for the following process: " + process_name);
  for (const std::string& line : TrimmedLines(response)) {
    std::vector<std::string> fields = Fields(line);
    if (fields.size() < 8 || fields.size() > 10) continue;
    if (fields.back() != process_name) continue;
    int32_t value = 0;
    if (!base::ParseDecimalInt32(fields[1], &value)) return not_found;
    *pid = value;
    return CommandStatus();
  }
  return not_found;
}

CommandStatus PdkImpl::FindUnixSocket(const std::string& serial,
                                      const std::string& pattern,
                                      std::string* socket_name) {
  std::string response;
  CommandStatus status = RunShellCommand(
      serial, "grep -a " + QuoteShellWord(pattern) + " /proc/net/unix",
      &response);
  if (status.IsError()) return status;
  for (const std::string& line : TrimmedLines(response)) {
    std::vector<std::string> fields = Fields(line);
    if (fields.size() != 8) continue;
    *socket_name = fields[7];
    return CommandStatus();
  }
  return CommandStatus::UnknownError("Failed to get sockets matching: " +
                                     pattern);
}

CommandStatus PdkImpl::PushPreferences(const std::string& serial,
                                       const std::string& path,
                                       const base::DictValue* custom) {
  return PushProfileJson(serial, path, kPreferencesTemplate, custom);
}

CommandStatus PdkImpl::PushLocalState(const std::string& serial,
                                      const std::string& path,
                                      const base::DictValue* custom) {
  return PushProfileJson(serial, path, kLocalStateTemplate, custom);
}

CommandStatus PdkImpl::PushProfileJson(const std::string& serial,
                                       const std::string& path,
                                       const char* template_text,
                                       const base::DictValue* custom) {
  std::string json;
  CommandStatus status = BuildProfileJson(template_text, custom, &json);
  if (status.IsError()) return status;
  status = SendFile(serial, path, json);
  if (status.IsError()) return status;
  return MakeWritable(serial, path);
}

CommandStatus PdkImpl::MakeWritable(const std::string& serial,
                                    const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return CommandStatus::UnknownError(
        "Failed to get directory name from path: " + path);
  }
  std::string response;
  return RunShellCommand(
      serial, "chmod +w " + QuoteShellWord(path.substr(0, slash)), &response);
}

}  // namespace webdriver
